// QvLaunchFixture: a rundll-style entry that writes what it was called
// with to the file its parameters name first.
#include <cstdio>
#include <string>
#include "com/module.h"

QV_EXPORT void QvLaunchEntry(void* window, void* instance, const char* params, int show) {
    const std::string text = params ? params : "";
    FILE* f = fopen(text.substr(0, text.find(' ')).c_str(), "w");
    if (!f) return;
    fprintf(f, "%s|%d|%d", text.c_str(), window || instance ? 1 : 0, show);
    fclose(f);
}
