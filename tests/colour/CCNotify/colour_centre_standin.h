// What the alert handlers' tests share: waiting for a condition, registry
// values, the runs of the program recording its arguments in place of the
// colour centre, and a window of the colour centre's class in a process of
// its own.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/PlatformServices.h"
#include "proc/child.h"
#include "qvtest.h"
#include "ui/ui.h"

namespace cctest {

using Lines = std::vector<std::vector<std::string>>;

template <class Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

inline void SetString(HKEY root, const char* key, const std::string& name, const std::string& value) {
    HKEY k = RegistryCreateKey(key, KEY_ALL_ACCESS, root);
    ASSERT_NE(root, k);
    RegCloseKey(k);
    ASSERT_TRUE(RegistrySetString(key, name, value, root));
}

// The stand-in's runs below root ($QV_ROOT), each its arguments.
inline Lines Runs(const std::string& root) {
    Lines out;
    std::ifstream in(root + "/qvcc-argv.txt");
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> args;
        std::stringstream s(line);
        for (std::string a; std::getline(s, a, '\x1f');) args.push_back(a);
        out.push_back(args);
    }
    return out;
}

inline void OpenColourCentre(std::optional<qv::proc::Child>& window) {
    std::string error;
    window = qv::proc::Child::Spawn({qv::test::BinDir() + "/qvuitestpeer", "QVPU:QVVellmar"}, {}, &error);
    ASSERT_TRUE(window) << error;
    ASSERT_TRUE(WaitUntil([] { return FindWindowW(u"QVPU:QVVellmar", nullptr) != nullptr; }));
}

}  // namespace cctest
