// What the colour centre's page tests share: the plug-in folder the build
// installs (its pages archive, icon and action map), the archive's entries
// and the action names the pages run.
#pragma once
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "qvtest.h"

namespace vellmar::test {

// <build>/lib/plugins/, with its closing "/".
inline std::string PluginFolder() { return qv::test::LibDir() + "/plugins/"; }
inline std::string ArchivePath() { return PluginFolder() + "qvcc.zip"; }

// An entry of the installed archive; "" when it has none.
inline std::string Entry(const std::string& item) {
    int code = -1;
    std::string text = qv::test::RunCommand("unzip -p '" + ArchivePath() + "' '" + item + "' 2>/dev/null", &code);
    return code == 0 ? text : std::string();
}

// The archive's entries.
inline std::set<std::string> Entries() {
    int code = -1;
    const std::string out = qv::test::RunCommand("unzip -Z1 '" + ArchivePath() + "'", &code);
    std::set<std::string> names;
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) names.insert(out.substr(from, nl - from));
    return names;
}

// Every action name the pages and their script hand to the mapper
// (qvcc.run('Name'...), qvcc.follow('Name'...)).
inline std::set<std::string> PageActions() {
    std::set<std::string> names;
    const std::regex call(R"(qvcc\.(run|follow)\('([A-Za-z]+)')");
    for (const std::string& item : Entries()) {
        if (item.size() < 5 || (item.substr(item.size() - 5) != ".html" && item.substr(item.size() - 3) != ".js")) continue;
        const std::string text = Entry(item);
        for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) names.insert((*m)[2]);
    }
    return names;
}

}  // namespace vellmar::test
