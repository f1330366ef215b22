#include "Settings.h"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <algorithm>
#include "registry/registry.h"

namespace netscan {

namespace {

constexpr const char* kKey = "SOFTWARE\\Corvanne\\qvNetScan";

// One query for the usual short text; a longer one is read again at its size.
bool ReadText(HKEY key, const char* name, std::string& out) {
    DWORD type = 0;
    std::string buf(256, '\0');
    DWORD size = static_cast<DWORD>(buf.size());
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (rc == ERROR_MORE_DATA && size > buf.size()) {
        buf.assign(size, '\0');
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return false;
    buf.resize(std::min<size_t>(size, buf.size()));
    while (!buf.empty() && buf.back() == '\0') buf.pop_back();
    out = buf;
    return true;
}

bool ReadNumber(HKEY key, const char* name, DWORD& out) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD) return false;
    out = value;
    return true;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text, bool commasOnly) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t"), e = cur.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char c : text) {
        if (c == ',' || (!commasOnly && (c == ' ' || c == '\t'))) flush();
        else cur += c;
    }
    flush();
    return out;
}

Settings ReadSettings() {
    Settings s;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::string text;
        DWORD n = 0;
        // A community name may hold blanks; only commas separate them.
        if (ReadText(key, "Communities", text)) s.communities = SplitList(text, true);
        if (ReadText(key, "Targets", text)) s.targets = SplitList(text, false);
        if (ReadNumber(key, "Version", n) && (n == 1 || n == 2)) s.version = static_cast<long>(n);
        if (ReadNumber(key, "Port", n) && n > 0 && n < 65536) s.port = n;
        if (ReadNumber(key, "Timeout", n) && n > 0) s.timeoutMs = std::min<DWORD>(n, 60000);
        if (ReadNumber(key, "Retries", n)) s.retries = std::min<DWORD>(n, 5);
        RegCloseKey(key);
    }
    if (s.communities.empty()) s.communities.push_back("public");
    return s;
}

std::vector<std::string> LocalBroadcastAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (!i->ifa_broadaddr) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace netscan
