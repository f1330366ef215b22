// What the benches that run other programs share: a spawn from an argument
// vector, an end by SIGTERM (SIGKILL 20 s later), resident sizes of a
// process and of the processes below it, and the median and spread of a
// few rounds.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qvtest.h"

extern char** environ;

namespace qv::bench {

// 0 when it did not start.
inline pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

inline void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (qv::test::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 20000)) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// VmRSS of pid in MB, 0 when it is gone.
inline double RssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The resident size in MB of the processes below pid (not pid itself) whose
// command name starts with name (every one for "").
inline double BelowMb(pid_t pid, const std::string& name = "") {
    std::map<pid_t, std::pair<pid_t, std::string>> all;  // parent and command name
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t p = std::atoi(e->d_name);
            if (p <= 0) continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string stat;
            std::getline(in, stat);
            size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
            all[p] = {std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
        }
        closedir(d);
    }
    double mb = 0;
    for (auto& [p, info] : all) {
        if (info.second.rfind(name, 0) != 0) continue;
        for (pid_t up = info.first; up > 1; up = all.count(up) ? all[up].first : 0)
            if (up == pid) {
                mb += RssMb(p);
                break;
            }
    }
    return mb;
}

struct Spread {
    double median, min, max;
};
inline Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace qv::bench
