// How many of this process's threads carry a name (as pthread_setname_np
// gave it, at most 15 characters).
#pragma once
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// The nice values of this process's threads of that name, from their
// /proc/self/task/<tid>/stat (the 19th field; the name in parentheses may
// hold blanks, so fields are counted after its closing parenthesis).
inline std::vector<int> NiceOfThreadsNamed(const std::string& name) {
    std::vector<int> nice;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            std::ifstream comm(task + "/comm");
            std::string line;
            std::getline(comm, line);
            if (line != name) continue;
            std::ifstream stat(task + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            // After ")": state (3rd field) ... nice (19th).
            std::istringstream fields(text.substr(close + 1));
            std::string field;
            for (int i = 3; i <= 19 && fields >> field; ++i)
                if (i == 19) nice.push_back(std::stoi(field));
        }
        closedir(d);
    }
    return nice;
}

}  // namespace qv::test
