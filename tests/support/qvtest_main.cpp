// main() of every test program: a child start runs only its child entry.
#include <cstdlib>
#include "qvtest.h"

int main(int argc, char** argv) {
    // Dialogs answer without a desktop in tests and their children, also on
    // the rig's display; a test of the shown ones switches back.
    setenv("QV_DIALOGS", "headless", 0);
    int code = 0;
    if (qv::test::RunChildIfAsked(argc, argv, &code)) return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
