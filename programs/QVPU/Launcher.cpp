// QVPU: starts one thing named by switches or by the command line stored
// in the registry: a program of the installation, or the rundll-style
// entry of a module of the installation's library folder, called in this
// process until it returns. The exit code says whether the run worked.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "CmdLine.h"
#include "LauncherLog.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "sync/sync.h"

namespace qvpu {
namespace {

constexpr char kUnit[] = "QVPRun_main";
constexpr char kDefaultAddition[] = "--regkeypath=Software\\Corvanne\\Tessaly\\QVPURun  --valuename=OpenKindra";
constexpr DWORD kWaitSeconds = 1;

typedef void (*RunDllEntry)(void* window, void* instance, const char* params, int show);

#define FAIL(condition, why) Fail(__LINE__, condition, why)

// Why the run failed, for whoever started it by hand.
std::string gWhy;

bool Fail(int line, const char* condition, const std::string& why) {
    Log().Error(kUnit, line, condition);
    if (gWhy.empty()) gWhy = why;
    return false;
}

std::string Real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The program only when it lies inside the installation ("X.exe" is X).
std::string InstalledProgram(const std::string& path) {
    std::string native = qv::fs::NativePath(path);
    if (access(native.c_str(), X_OK) != 0 && native.size() > 4 && native.compare(native.size() - 4, 4, ".exe") == 0)
        native.resize(native.size() - 4);
    const std::string real = Real(native), install = Real(qv::fs::InstallFolder());
    if (real.empty() || install.empty() || real.compare(0, install.size() + 1, install + "/") != 0) return {};
    return real;
}

// A module by plain name ("X", "X.dll" or "X.so") in the installation's library folder.
std::string LibraryModule(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\") != std::string::npos) return {};
    for (unsigned char c : name)
        if (!isalnum(c) && c != '_' && c != '-' && c != '.') return {};
    std::string stem = name;
    for (const char* ext : {".dll", ".so"}) {
        const size_t n = strlen(ext);
        if (stem.size() > n && stem.compare(stem.size() - n, n, ext) == 0) stem.resize(stem.size() - n);
    }
    return qv::fs::InstallFolder() + "/lib/" + stem + ".so";
}

bool LaunchExe(const std::string& program, const std::string& params, DWORD waitSeconds) {
    constexpr char kUtils[] = "QVPRun_utils";
    if (program.empty()) return QVPU_ERROR(kUtils, "sPathname.empty()"), false;
    const std::string line = "\"" + program + "\" " + params;
    Log().Line("sCmdLineCopy = %s", line.c_str());
    std::string writable = line;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The checked path as the application, so the line's first word cannot name another.
    if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        QVPU_ERROR(kUtils, "fCreate == FALSE");
        Log().Line("   %s - ERROR", line.c_str());
        return false;
    }
    bool ok = true;
    if (waitSeconds != 9999) {
        DWORD r = WaitForSingleObject(pi.hProcess, 1000);
        if (r == WAIT_TIMEOUT) {
            Log().Line("   Waiting...");
            r = WaitForSingleObject(pi.hProcess, waitSeconds ? waitSeconds * 1000 : INFINITE);
            if (r == WAIT_TIMEOUT) Log().Line("   Warning: %d seconds elapsed", static_cast<int>(waitSeconds));
        }
        if (r == WAIT_FAILED) {
            QVPU_ERROR(kUtils, "dwWaitResult == WAIT_FAILED");
            Log().Line("   %s - ERROR", line.c_str());
            ok = false;
        } else {
            Log().Line("   Done");
        }
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ok;
}

struct Run {
    std::string cmdLine, queryStr, regKeyPath, valueName, runExe, dllName, entry, params;
    bool queryMode = false, result = false;
};

bool Steps(Run& r) {
    if (r.cmdLine.empty()) return FAIL("sCmdLine.empty()", "no switches given");
    if (std::string bad = BadSwitch(r.cmdLine); !bad.empty()) return FAIL("unknown switch", "unknown switch " + bad);
    if (r.cmdLine.find(std::string(kQueryStr) + "=") != std::string::npos) {
        if (!FindCmdLineVar(r.cmdLine, kQueryStr, &r.queryStr) || r.queryStr.empty())
            return FAIL("sQueryStr.empty()", "--querystr has no value");
        r.queryMode = true;
        r.cmdLine += kDefaultAddition;
    }
    if (r.cmdLine.find(std::string(kRegKeyPath) + "=") != std::string::npos) {
        if (!FindCmdLineVar(r.cmdLine, kRegKeyPath, &r.regKeyPath) || r.regKeyPath.empty())
            return FAIL("sRegKeyPath.empty()", "--regkeypath has no value");
        std::string flag;
        const bool parseExe = r.cmdLine.find(std::string(kParseExe) + "=") != std::string::npos &&
                              FindCmdLineVar(r.cmdLine, kParseExe, &flag) && !flag.empty();
        if (!FindCmdLineVar(r.cmdLine, kValueName, &r.valueName))
            return FAIL("FindCmdLineVar( sCmdLine, g_sValueName, &sValueName ) == false", "--valuename is missing");
        if (r.valueName.empty()) return FAIL("sValueName.empty()", "--valuename has no value");
        if (!RegGetStringValue(r.regKeyPath, r.valueName, &r.cmdLine, true, HKEY_LOCAL_MACHINE))
            return FAIL("RegGetStringValue( sRegKeyPath, sValueName, &sCmdLine ) == false",
                        "no command line stored in HKLM\\" + r.regKeyPath + " value " + r.valueName);
        if (r.cmdLine.empty()) return FAIL("sCmdLine.empty()", "the stored command line is empty");
        if (parseExe && !ParseExe(&r.cmdLine)) return FAIL("ParseExe( &sCmdLine ) == false", "the stored command line names no program");
        if (std::string bad = BadSwitch(r.cmdLine); !bad.empty())
            return FAIL("unknown switch", "unknown switch " + bad + " in the stored command line");
    }
    if (r.cmdLine.find(std::string(kRunExe) + "=") != std::string::npos) {
        if (!FindCmdLineVar(r.cmdLine, kRunExe, &r.runExe) || r.runExe.empty()) return FAIL("sRunExe.empty()", "--runexe has no value");
        if (r.cmdLine.find(std::string(kParams) + "=") != std::string::npos) {
            if (!GetStrFromKey(r.cmdLine, kParams, &r.params))
                return FAIL("GetStrFromKey( sCmdLine, g_sParams, &sCmdLineParams ) == false", "--params has no value");
            if (r.params.empty()) return FAIL("sCmdLineParams.empty()", "--params has no value");
        }
        const std::string program = InstalledProgram(r.runExe);
        if (program.empty()) return FAIL("sRunExe outside the installation", "program " + r.runExe + " is not one of the installation's");
        if (!LaunchExe(program, r.params, kWaitSeconds))
            return FAIL("LaunchExe( sRunExe, sCmdLineParams, WaitTime ) == false", "program " + program + " did not start");
        r.result = true;
        return true;
    }
    if (!FindCmdLineVar(r.cmdLine, kDllName, &r.dllName))
        return FAIL("FindCmdLineVar( sCmdLine, g_sDllName, &sDllName ) == false", "--dllname (or --runexe) is missing");
    if (!FindCmdLineVar(r.cmdLine, kEntry, &r.entry))
        return FAIL("FindCmdLineVar( sCmdLine, g_sEntry, &sEntry ) == false", "--entry is missing");
    if (!GetStrFromKey(r.cmdLine, kParams, &r.params))
        return FAIL("GetStrFromKey( sCmdLine, g_sParams, &sCmdLineParams ) == false", "--params is missing");
    if (r.params.empty()) return FAIL("sCmdLineParams.empty()", "--params has no value");
    if (r.queryMode && !AppendQueryStr(&r.params, r.queryStr))
        return FAIL("AppendQueryStr( &sCmdLineParams, sQueryStr ) == false", "the query string cannot go into the page named by --params");
    const std::string module = LibraryModule(r.dllName);
    if (module.empty()) return FAIL("sDllName is not a plain name", "module " + r.dllName + " is not a plain name of the library folder");
    HMODULE dll = LoadLibraryA(module.c_str());
    if (!dll) return FAIL("hDll == 0", "cannot load module " + r.dllName + ": " + qv::fs::LastLoadError());
    auto* fn = reinterpret_cast<RunDllEntry>(GetProcAddress(dll, r.entry.c_str()));
    if (!fn) {
        FreeLibrary(dll);
        return FAIL("pDllFn == 0", "module " + r.dllName + " has no entry " + r.entry);
    }
    fn(nullptr, nullptr, r.params.c_str(), 0);
    r.result = true;
    FreeLibrary(dll);
    return true;
}

const char* OrNull(const std::string& s) { return s.empty() ? "NULL" : s.c_str(); }

int Main(int argc, char** argv) {
    Run r;
    for (int i = 1; i < argc; ++i) r.cmdLine += (i > 1 ? " " : "") + std::string(argv[i]);
    Log().Open("QVPURun.log");
    Log().Line("Command Line Passed = %s", OrNull(r.cmdLine));
    try {
        Steps(r);
    } catch (...) {
        FAIL("exception", "unexpected exception");
        r.result = false;
    }
    Log().Line("\nQVPU.executed...");
    Log().Line("sCmdLine = %s", OrNull(r.cmdLine));
    Log().Line("sQueryStr = %s", OrNull(r.queryStr));
    Log().Line("RegKeyPath = %s", OrNull(r.regKeyPath));
    Log().Line("ValueName = %s", OrNull(r.valueName));
    Log().Line("sRunExe = %s", OrNull(r.runExe));
    Log().Line("sDllName = %s", OrNull(r.dllName));
    Log().Line("sEntry = %s", OrNull(r.entry));
    Log().Line("sCmdLineParams = %s", OrNull(r.params));
    Log().Line(r.result ? "The QVPURUN Succeeded !" : "The QVPURUN Failed !");
    Log().Close();
    if (!r.result) fprintf(stderr, "QVPU: %s\n", gWhy.c_str());
    return r.result ? 0 : 1;
}

}  // namespace
}  // namespace qvpu

int main(int argc, char** argv) {
    const int code = qvpu::Main(argc, argv);
    // Not through exit(): a called entry's modules may have exit handlers
    // that reach the registry after this thread's data has gone.
    fflush(nullptr);
    _exit(code);
}
