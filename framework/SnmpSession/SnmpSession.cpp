/*
 * Turns registry settings into net-snmp single sessions. Settings are cached per thread and read
 * again once the registry's stamp differs, so a change takes effect without a restart. Values that
 * are missing or out of range leave the defaults in place. Opening a session first sets up the
 * library, once per process, then builds the peer name and hands it over with the community and
 * waits.
 */
#include "SnmpSession.h"
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include "registry/registry.h"
#include "registry/stamp.h"

namespace snmpsession {

namespace {

constexpr const char* kKey = "SOFTWARE\\Corvanne\\qvNetScan";

// One query for the usual short text; a longer one is read again at its size.
bool ReadText(HKEY key, const char* name, std::string& out) {
    DWORD type = 0;
    std::string buf(256, '\0');
    DWORD size = static_cast<DWORD>(buf.size());
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    // On ERROR_MORE_DATA the call has put the needed size into size, so the second read gets a
    // buffer that fits.
    if (rc == ERROR_MORE_DATA && size > buf.size()) {
        buf.assign(size, '\0');
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return false;
    // The stored size may or may not count a terminator, so trailing zeros are dropped after the
    // cut.
    buf.resize(std::min<size_t>(size, buf.size()));
    while (!buf.empty() && buf.back() == '\0') buf.pop_back();
    out = buf;
    return true;
}

bool ReadNumber(HKEY key, const char* name, DWORD& out) {
    DWORD type = 0, value = 0, size = sizeof value;
    // A value of more than four bytes does not fit and fails here. On failure out is untouched.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD) return false;
    out = value;
    return true;
}

// net-snmp's transports and defaults, set up once without reading any
// configuration or MIB files.
void InitLibrary() {
    static std::once_flag once;
    // call_once makes threads that open their first sessions together wait until the setup is
    // complete. The options and variables must be set before init_snmp, which acts on them.
    std::call_once(once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        // Objects are named by number only: no MIB modules to look for.
        ::setenv("MIBS", "", 1);
        ::setenv("MIBDIRS", "", 1);
        init_snmp("qvsnmpsession");
    });
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text, bool commasOnly) {
    std::vector<std::string> out;
    std::string cur;
    // Trims the ends of the piece and keeps blanks inside it. With commasOnly, "a b, c" gives "a
    // b" and "c"; without it, "a", "b" and "c".
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t"), e = cur.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char c : text) {
        if (c == ',' || (!commasOnly && (c == ' ' || c == '\t'))) flush();
        else cur += c;
    }
    // The last piece has no separator after it.
    flush();
    return out;
}

namespace {

Settings ReadFromRegistry(const char* alsoText, std::string* alsoValue) {
    Settings s;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::string text;
        if (alsoText && alsoValue && !ReadText(key, alsoText, *alsoValue)) alsoValue->clear();
        DWORD n = 0;
        // A community name may hold blanks; only commas separate them.
        if (ReadText(key, "Communities", text)) s.communities = SplitList(text, true);
        if (ReadNumber(key, "Version", n) && (n == 1 || n == 2)) s.version = static_cast<long>(n);
        if (ReadNumber(key, "Port", n) && n > 0 && n < 65536) s.port = n;
        // Large waits are cut to a minute and retries to 5, while a timeout of 0 is ignored and
        // leaves 2000.
        if (ReadNumber(key, "Timeout", n) && n > 0) s.timeoutMs = std::min<DWORD>(n, 60000);
        if (ReadNumber(key, "Retries", n)) s.retries = std::min<DWORD>(n, 5);
        RegCloseKey(key);
    }
    if (s.communities.empty()) s.communities.push_back("public");
    return s;
}

// The last answer of this thread, good while the registry's stamp holds.
struct Cached {
    bool valid = false;
    qv::reg::Stamp stamp;
    std::string alsoText;
    Settings settings;
    std::string alsoValue;
};

}  // namespace

Settings ReadSettings(const char* alsoText, std::string* alsoValue) {
    thread_local Cached cached;
    const char* also = alsoText && alsoValue ? alsoText : "";
    qv::reg::Stamp before;
    const bool stamped = qv::reg::ReadStamp(&before);
    // The extra value's name must match too, since the cache holds the answer for one name only.
    if (stamped && cached.valid && cached.stamp == before && cached.alsoText == also) {
        if (*also) *alsoValue = cached.alsoValue;
        return cached.settings;
    }
    cached.valid = false;
    Settings s = ReadFromRegistry(alsoText, alsoValue);
    // Kept only when nothing was committed while it was read.
    qv::reg::Stamp after;
    // An equal stamp before and after shows that the settings belong together. Otherwise they are
    // returned but not cached, and the next call reads again.
    if (stamped && qv::reg::ReadStamp(&after) && after == before) {
        cached.stamp = before;
        cached.alsoText = also;
        cached.settings = s;
        cached.alsoValue = *also ? *alsoValue : std::string();
        cached.valid = true;
    }
    return s;
}

void InitSession(netsnmp_session& s, long version, const std::string& community) {
    // This resets the whole structure, so it has to come before the fields are set.
    snmp_sess_init(&s);
    s.version = version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    s.community_len = community.size();
}

void* OpenSession(const std::string& host, unsigned port, long version, const std::string& community,
                  unsigned timeoutMs, unsigned retries) {
    InitLibrary();
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    // A colon in the name marks an IPv6 address, which needs brackets to keep its colons apart
    // from the port's. With port 161, "printer1" becomes "udp:printer1:161" and "a::b" becomes
    // "udp6:[a::b]:161".
    std::string peer = (name.find(':') != std::string::npos ? "udp6:[" + name + "]" : "udp:" + name) + ":" +
                       std::to_string(port);
    netsnmp_session s;
    InitSession(s, version, community);
    s.peername = peer.data();
    // net-snmp counts in microseconds, so 2000 ms becomes 2000000.
    s.timeout = static_cast<long>(timeoutMs) * 1000;
    s.retries = static_cast<int>(retries);
    // The library copies the session it is given, so the local peer name and the caller's
    // community need to live only until this returns.
    return snmp_sess_open(&s);
}

void CloseSession(void* session) {
    if (session) snmp_sess_close(session);
}

}  // namespace snmpsession
