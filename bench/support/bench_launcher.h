// The device list page as the launcher shows it: the program's root with
// the modules the page reaches registered, the component host registered
// as scripts/setup does, the launcher named as the installation's "RunPU"
// (the browser's permission check writes into its folder), and the build's
// content package with its entries extracted beside it for a minimal
// program's file URL.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "bench_root.h"
#include "component_host.h"
#include "desktop.h"
#include "registry/registry.h"

namespace qv::bench {

inline void SetRunPU(const std::string& program) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    std::u16string run = qv::ToUtf16(program);
    RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()), static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

struct LauncherSite {
    std::string zip, folder;  // the package, its entries extracted
    bool ok = false;
};

inline const LauncherSite& DeviceListSite() {
    static LauncherSite site = [] {
        const auto& root = ProgramRoot({"qvluObjects", "qvxml", "qvluDispatch", "qvluUtils", "qvluBrowser", "qvliZivStream", "qvliUrlProto",
                                        "qvluDevData", "qvliArchives", "qvliPortMap", "qvliDevContent"});
        LauncherSite s{qv::test::BuildDir() + "/content/QVPUContent.zip", root.path() + "/site"};
        int code = -1;
        qv::test::RunCommand("mkdir -p '" + s.folder + "' && cd '" + s.folder + "' && unzip -qo '" + s.zip + "'", &code);
        s.ok = code == 0 && qv::test::RegisterComponentHost();
        SetRunPU(qv::test::BinDir() + "/QVPU");
        return s;
    }();
    return site;
}

// The main of a bench of the launcher against a minimal program
// (MinimalWebView): the benchmarks run on a display of their own
// (*haveDisplay) over the site, and the component hosts they started end.
inline int LauncherBenchMain(int argc, char** argv, bool* haveDisplay) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qv::test::Desktop desktop(qv::test::kDisplay);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DeviceListSite();
    *haveDisplay = desktop.missing().empty();
    benchmark::RunSpecifiedBenchmarks();
    qv::test::EndComponentHosts();
    CoUninitialize();
    benchmark::Shutdown();
    return 0;
}

// The minimal WebKitGTK program, a program of its own linking only the
// system's libraries: one window, one view, url; with counts, reloaded.
inline std::vector<std::string> MinimalWebView(const std::string& url, int fd, const std::vector<int>& counts = {}) {
    std::vector<std::string> argv{qv::test::BuildDir() + "/bench/minimal_webview", url, std::to_string(fd)};
    for (int n : counts) argv.push_back(std::to_string(n));
    return argv;
}

}  // namespace qv::bench
