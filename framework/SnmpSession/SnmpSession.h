// SNMP v1/v2c sessions as qvNetScan and LinkProbe open them: the access
// settings of HKLM "SOFTWARE\Corvanne\qvNetScan" (communities, version,
// agent port, waits), read again whenever the registry has changed, and
// net-snmp sessions set up from them. Communities are never logged.
#pragma once
#include <string>
#include <vector>

struct snmp_session;

namespace snmpsession {

struct Settings {
    std::vector<std::string> communities;  // at least one ("public" when unset)
    long version = 2;                      // 1: SNMP v1, 2: v2c
    unsigned port = 161;
    unsigned timeoutMs = 2000;
    unsigned retries = 1;
};

// alsoText: one more text value of the key for the caller, read with the
// others into *alsoValue ("" when missing).
Settings ReadSettings(const char* alsoText = nullptr, std::string* alsoValue = nullptr);

// Splits text at "," and blanks, dropping empty pieces.
std::vector<std::string> SplitList(const std::string& text, bool commasOnly);

// Fills s for version and community; s points into community, which must
// outlive it.
void InitSession(snmp_session& s, long version, const std::string& community);

// Opens a net-snmp single session to host:port (numeric IPv4 or IPv6, or a
// name), waiting timeoutMs per try; nullptr on failure. Close it with
// CloseSession.
void* OpenSession(const std::string& host, unsigned port, long version, const std::string& community,
                  unsigned timeoutMs, unsigned retries);
void CloseSession(void* session);

}  // namespace snmpsession
