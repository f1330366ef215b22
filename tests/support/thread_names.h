// How many of this process's threads carry a name (as pthread_setname_np
// gave it, at most 15 characters).
#pragma once
#include <dirent.h>

#include <fstream>
#include <string>

namespace qv::test {

inline int ThreadsNamed(const std::string& name) {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            std::getline(comm, line);
            n += line == name;
        }
        closedir(d);
    }
    return n;
}

}  // namespace qv::test
