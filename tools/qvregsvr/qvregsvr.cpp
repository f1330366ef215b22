// qvregsvr [/u] MODULE...: registers (with /u unregisters) each module the
// way components do it themselves: a library through DllRegisterServer /
// DllUnregisterServer, a program through "/regserver", against the registry
// QV_ROOT selects.
// qvregsvr /xmlreg FILE...: drops each dispatcher registration file into
// the user's registration folder, where the next dispatcher object enters
// its handlers.
// Every failure is reported on stderr; the exit code is 1 when a module or
// file failed, 2 for bad usage.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "com/com.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "common/PlatformServices.h"
#include "common/DispatcherRegistration.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: qvregsvr [/u] MODULE...\n"
                         "       qvregsvr /xmlreg FILE...\n"
                         "  registers each component library (/u: unregisters it), or drops each\n"
                         "  dispatcher registration file into the user's registration folder\n");
}

// The text of the thread's error object, if a module left one.
std::string errorText() {
    IErrorInfo* ei = nullptr;
    if (GetErrorInfo(0, &ei) != S_OK || !ei) return {};
    BSTR d = nullptr;
    ei->GetDescription(&d);
    std::string s = qv::ToUtf8(d ? std::u16string_view(d, SysStringLen(d)) : std::u16string_view());
    SysFreeString(d);
    ei->Release();
    return s;
}

bool process(const std::string& module, bool doRegister) {
    SetErrorInfo(0, nullptr);
    // The components' own road: a library through its entry points, a program
    // through "/regserver".
    HRESULT hr = CPComPtr<IUnknown>::RegisterComponent(qv::ToUtf16(module).c_str(), doRegister);
    if (FAILED(hr)) {
        std::string why = errorText();
        if (why.empty() && GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES) why = "no such file";
        if (why.empty()) {
            // Say why a library did not load, when that was the cause.
            std::string lower = module;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool library = lower.size() > 3 && (lower.compare(lower.size() - 3, 3, ".so") == 0 ||
                                                (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0));
            if (library && !LoadLibraryA(module.c_str())) why = "cannot load the module: " + qv::fs::LastLoadError();
        }
        std::fprintf(stderr, "qvregsvr: %s: %s failed with 0x%08X%s%s\n", module.c_str(),
                     doRegister ? "registration" : "unregistration", static_cast<unsigned>(hr),
                     why.empty() ? "" : ": ", why.c_str());
        return false;
    }
    std::printf("qvregsvr: %s: %s\n", module.c_str(), doRegister ? "registered" : "unregistered");
    return true;
}

bool dropRegistration(const std::string& file) {
    std::string why;
    if (!qv::DropDispatcherRegistration(file, &why)) {
        std::fprintf(stderr, "qvregsvr: %s: %s\n", file.c_str(), why.c_str());
        return false;
    }
    std::printf("qvregsvr: %s: dropped\n", file.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool doRegister = true, drop = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "/u" || a == "/U" || a == "-u") doRegister = false;
        else if (a == "/xmlreg") drop = true;
        else if (a == "/?" || a == "-h" || a == "--help") { usage(); return 0; }
        else if (!a.empty() && (a[0] == '/' && a.size() == 2)) { std::fprintf(stderr, "qvregsvr: unknown switch %s\n", a.c_str()); usage(); return 2; }
        // Absolute before anything runs: asking for the product folder makes
        // it the current directory.
        else modules.push_back(std::filesystem::absolute(a).string());
    }
    if (modules.empty() || (drop && !doRegister)) {
        usage();
        return 2;
    }
    if (drop) {
        bool ok = true;
        for (const std::string& f : modules) ok = dropRegistration(f) && ok;
        return ok ? 0 : 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok = true;
    for (const std::string& m : modules) ok = process(m, doRegister) && ok;
    CoUninitialize();
    return ok ? 0 : 1;
}
