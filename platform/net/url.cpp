// The URL splitter.
#include "net/url.h"

#include <cctype>

namespace qv::net {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

bool SchemeIn(std::string_view scheme, std::string_view names) {
    while (!names.empty()) {
        size_t comma = names.find(',');
        std::string_view one = names.substr(0, comma);
        if (EqualNoCase(scheme, one)) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

bool SplitUrl(std::string_view url, UrlParts& out) {
    out = UrlParts();
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')))) return false;
    }
    if (url.substr(colon + 1, 2) != "//") return false;
    out.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        size_t c = info.find(':');
        out.user = std::string(info.substr(0, c));
        if (c != std::string_view::npos) out.password = std::string(info.substr(c + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            port = after.substr(1);
            out.portGiven = true;
        }
    } else {
        size_t c = authority.rfind(':');
        if (c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
            out.portGiven = true;
        }
    }
    if (host.empty()) return false;
    out.host = std::string(host);
    if (out.portGiven) {
        if (port.empty() || port.size() > 5) return false;
        int v = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > 65535) return false;
        out.port = v;
    } else if (EqualNoCase(out.scheme, "http")) {
        out.port = 80;
    } else if (EqualNoCase(out.scheme, "https")) {
        out.port = 443;
    }
    size_t hash = tail.find('#');
    if (hash != std::string_view::npos) {
        out.fragment = std::string(tail.substr(hash));
        tail = tail.substr(0, hash);
    }
    size_t q = tail.find('?');
    if (q != std::string_view::npos) {
        out.query = std::string(tail.substr(q));
        tail = tail.substr(0, q);
    }
    out.path = std::string(tail);
    return true;
}

}  // namespace qv::net
