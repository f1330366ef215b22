// Exports one function under its unmangled name for lookup at run time.
extern "C" __attribute__((visibility("default"))) int QvFsFixtureAnswer() { return 42; }
