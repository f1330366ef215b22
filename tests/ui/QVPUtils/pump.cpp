// The test thread's message pump, apart from the sources that see the file
// layer's window type.
#include "ui/ui.h"
#include "utils_fixture.h"

namespace ut {

void PumpMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

}  // namespace ut
