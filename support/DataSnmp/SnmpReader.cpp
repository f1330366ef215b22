#include "SnmpReader.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "SnmpSession.h"
#include "registry/registry.h"
#include "registry/stamp.h"

namespace dasnmp {

namespace {

constexpr const char* kKey = "SOFTWARE\\Corvanne\\Aurnell";
constexpr const char* kDefaultPmlRoot = "1.3.6.1.4.1.53177.1.2.5.3.7.1";

bool ReadText(HKEY key, const char* name, std::string& out) {
    char buf[512];
    DWORD type = 0, size = sizeof buf;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return false;
    out.assign(buf, size);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return !out.empty();
}

void ReadNumber(HKEY key, const char* name, unsigned& out, unsigned most) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value <= most)
        out = value;
}

}  // namespace

std::string Settings::pmlSubtree() const {
    const size_t dot = pmlRoot.rfind('.');
    return dot == std::string::npos ? std::string() : pmlRoot.substr(0, dot);
}

namespace {
Settings ReadFromRegistry() {
    Settings s;
    s.pmlRoot = kDefaultPmlRoot;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    std::string text;
    if (ReadText(key, "SnmpReadCommunity", text)) s.readCommunity = text;
    if (ReadText(key, "PmlObjectRoot", text) && text.find_first_not_of("0123456789.") == std::string::npos) s.pmlRoot = text;
    ReadNumber(key, "SnmpRetries", s.retries, 10);
    ReadNumber(key, "SnmpTimeout", s.timeoutHundredths, 6000);
    ReadNumber(key, "SnmpPort", s.port, 65535);
    ReadNumber(key, "SnmpWalkLimit", s.walkLimit, 1000000);
    if (s.port == 0) s.port = 161;
    RegCloseKey(key);
    return s;
}
}  // namespace

// Read again only when the registry has changed since this thread's last reading.
Settings ReadSettings() {
    struct Cached {
        bool valid = false;
        qv::reg::Stamp stamp;
        Settings settings;
    };
    thread_local Cached cached;
    qv::reg::Stamp before, after;
    const bool stamped = qv::reg::ReadStamp(&before);
    if (stamped && cached.valid && cached.stamp == before) return cached.settings;
    cached.valid = false;
    Settings s = ReadFromRegistry();
    if (stamped && qv::reg::ReadStamp(&after) && after == before) cached = {true, before, s};
    return s;
}

Agent::Agent(const std::string& address, const Settings& s)
    : session_(snmpsession::OpenSession(address, s.port, 1, s.readCommunity, s.timeoutHundredths * 10, s.retries)) {}

Agent::~Agent() { snmpsession::CloseSession(session_); }

Agent::Answer Agent::Request(const std::string& id, bool next, std::string* answeredId, SnmpValue* value) {
    if (!session_) return kNoAnswer;
    if (id.empty()) return kRefused;
    // Numbers only: no MIB lookup.
    oid name[MAX_OID_LEN];
    size_t length = 0;
    unsigned long long arc = 0;
    bool digits = false;
    for (size_t i = id[0] == '.' ? 1 : 0; i <= id.size(); ++i) {
        if (i < id.size() && id[i] >= '0' && id[i] <= '9') {
            arc = arc * 10 + (id[i] - '0');
            digits = true;
            if (arc > 0xFFFFFFFFull) return kRefused;
        } else if ((i == id.size() || id[i] == '.') && digits && length < MAX_OID_LEN) {
            name[length++] = static_cast<oid>(arc);
            arc = 0;
            digits = false;
        } else {
            return kRefused;
        }
    }
    // What BER cannot encode never leaves: the first arc is 0, 1 or 2.
    if (length < 2 || name[0] > 2) return kRefused;
    netsnmp_pdu* pdu = snmp_pdu_create(next ? SNMP_MSG_GETNEXT : SNMP_MSG_GET);
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session_, pdu, &response);
    if (status != STAT_SUCCESS || !response) {
        if (response) snmp_free_pdu(response);
        return kNoAnswer;
    }
    bool ok = response->errstat == SNMP_ERR_NOERROR && response->variables;
    if (ok) {
        const netsnmp_variable_list* v = response->variables;
        if (v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_ENDOFMIBVIEW) {
            ok = false;
        } else {
            answeredId->clear();
            for (size_t i = 0; i < v->name_length; ++i) {
                if (i) *answeredId += '.';
                *answeredId += std::to_string(v->name[i]);
            }
            *value = SnmpValue{};
            value->syntax = v->type;
            switch (v->type) {
            case ASN_OCTET_STR:
            case ASN_OPAQUE:
            case ASN_IPADDRESS: value->octets.assign(v->val.string, v->val.string + v->val_len); break;
            case ASN_OBJECT_ID: value->arcs.assign(v->val.objid, v->val.objid + v->val_len / sizeof(oid)); break;
            case ASN_COUNTER64: break;
            default:
                if (v->val.integer) value->number = *v->val.integer;
                break;
            }
        }
    }
    snmp_free_pdu(response);
    return ok ? kValue : kRefused;
}

}  // namespace dasnmp
