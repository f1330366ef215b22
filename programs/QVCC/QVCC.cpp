// QVCC: the colour centre, started for one printer and one action; see
// docs/colour-centre.md.
#include <string>
#include <vector>

#include "ColourCentre.h"

int main(int argc, char** argv) {
    return qvcc::Run(std::vector<std::string>(argv + 1, argv + argc));
}
