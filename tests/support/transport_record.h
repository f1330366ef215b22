// The field escaping of the transport fixture's call record and answer
// table: backslash, tab and line ends as \\, \t, \n and \r.
#pragma once
#include <string>
#include <vector>

namespace transportfixture {

inline std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

inline std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) { out += s[i]; continue; }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The unescaped fields of one record line.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    for (size_t f = 0;;) {
        size_t tab = line.find('\t', f);
        out.push_back(Unescape(line.substr(f, tab == std::string::npos ? tab : tab - f)));
        if (tab == std::string::npos) return out;
        f = tab + 1;
    }
}

}  // namespace transportfixture
