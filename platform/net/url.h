// The URL splitter: scheme, user, password, host, port, path, query and
// fragment of an absolute URL (scheme "://" authority path...), as the URL
// crackers of the original platform gave them.
#pragma once
#include <string>
#include <string_view>

namespace qv::net {

struct UrlParts {
    std::string scheme;    // as written ("http", "QVPUDCS")
    std::string user;
    std::string password;
    std::string host;      // without brackets for an IPv6 literal
    int port = 0;          // the written port, else 80 for http, 443 for https, else 0
    bool portGiven = false;
    std::string path;      // from the first "/" after the authority; "" when none
    std::string query;     // from "?" (included), "" when none
    std::string fragment;  // from "#" (included), "" when none
};

// Splits an absolute URL. False for a text without "scheme://", with an
// empty host, a port that is not 1..65535, or control characters or blanks
// anywhere (a URL carrying CR or LF never reaches a request line).
bool SplitUrl(std::string_view url, UrlParts& out);

// Whether the scheme is one of the comma-separated names, compared without
// regard to case ("http,https,qvpudcs").
bool SchemeIn(std::string_view scheme, std::string_view names);

}  // namespace qv::net
