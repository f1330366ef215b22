// A program for the registration tests: writes its arguments to
// $QV_ROOT/regprog.args, then exits as QVTEST_REGPROG_MODE says ("0", "1",
// "hang": writes its pid to $QV_ROOT/regprog.pid and sleeps 20 s).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* root = std::getenv("QV_ROOT");
    std::string base = root ? root : "/tmp";
    if (FILE* f = std::fopen((base + "/regprog.args").c_str(), "w")) {
        for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
        std::fclose(f);
    }
    const char* mode = std::getenv("QVTEST_REGPROG_MODE");
    std::string m = mode ? mode : "0";
    if (m == "hang") {
        if (FILE* f = std::fopen((base + "/regprog.pid").c_str(), "w")) { std::fprintf(f, "%d", getpid()); std::fclose(f); }
        sleep(20);
        return 0;
    }
    return std::atoi(m.c_str());
}
