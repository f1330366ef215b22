// A tray module's library: only its resources matter to the tests.
extern "C" __attribute__((visibility("default"))) int QvTrayModuleFixture() { return 1; }
