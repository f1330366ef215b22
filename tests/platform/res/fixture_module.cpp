#include <cstdlib>

// Tells the test that the module's code ran: opened as data it must not.
__attribute__((constructor)) static void MarkLoaded() { setenv("QV_RES_FIXTURE_RAN", "1", 1); }
extern "C" __attribute__((visibility("default"))) int QvResFixtureAnswer() { return 7; }
