// qvregsvr [/u] MODULE...: calls each module's DllRegisterServer (or, with
// /u, DllUnregisterServer) against the registry QV_ROOT selects. Every
// failure is reported on stderr; the exit code is 1 when a module failed,
// 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "com/com.h"
#include "com/strconv.h"
#include "fs/fs.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: qvregsvr [/u] MODULE...\n"
                         "  registers each component library (/u: unregisters it)\n");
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
    const char* entry = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    HMODULE h = LoadLibraryA(module.c_str());
    if (!h) {
        std::string why = qv::fs::LastLoadError();
        std::fprintf(stderr, "qvregsvr: %s: cannot load the module: %s\n", module.c_str(),
                     why.empty() ? ("error " + std::to_string(GetLastError())).c_str() : why.c_str());
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(h, entry));
    if (!fn) {
        std::fprintf(stderr, "qvregsvr: %s: the module has no %s entry point\n", module.c_str(), entry);
        return false;
    }
    SetErrorInfo(0, nullptr);
    HRESULT hr = fn();
    if (FAILED(hr)) {
        std::string why = errorText();
        std::fprintf(stderr, "qvregsvr: %s: %s failed with 0x%08X%s%s\n", module.c_str(), entry, static_cast<unsigned>(hr),
                     why.empty() ? "" : ": ", why.c_str());
        return false;
    }
    std::printf("qvregsvr: %s: %s\n", module.c_str(), doRegister ? "registered" : "unregistered");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool doRegister = true;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "/u" || a == "/U" || a == "-u") doRegister = false;
        else if (a == "/?" || a == "-h" || a == "--help") { usage(); return 0; }
        else if (!a.empty() && (a[0] == '/' && a.size() == 2)) { std::fprintf(stderr, "qvregsvr: unknown switch %s\n", a.c_str()); usage(); return 2; }
        else modules.push_back(a);
    }
    if (modules.empty()) {
        usage();
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok = true;
    for (const std::string& m : modules) ok = process(m, doRegister) && ok;
    CoUninitialize();
    return ok ? 0 : 1;
}
