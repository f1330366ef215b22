#include "SnmpChannel.h"
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include "SnmpSession.h"

namespace linkprobe {

namespace {

using Oid = std::vector<uint32_t>;

// The device-ID object and the further objects the test reads first.
const Oid kDeviceIdOid{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const Oid kTestOids[] = {
    kDeviceIdOid,
    {1, 3, 6, 1, 2, 1, 1, 1, 0},                 // sysDescr.0
    {1, 3, 6, 1, 2, 1, 1, 2, 0},                 // sysObjectID.0
    {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16, 1},      // prtGeneralPrinterName.1
    {1, 3, 6, 1, 2, 1, 1, 5, 0},                 // sysName.0
};
constexpr size_t kValueRoom = 4096;

void SetOid(SnmpObject& o, const Oid& oid) {
    o.oidLength = static_cast<uint16_t>(oid.size());
    std::copy(oid.begin(), oid.end(), o.oid.begin());
}

void NotUsable(SnmpObject& o) {
    o.status = -1;
    o.type = kNullValue;
    o.length = 0;
}

bool Store(SnmpObject& o, uint8_t type, const void* bytes, size_t length) {
    if (length > o.value.size()) return false;
    if (length) std::memcpy(o.value.data(), bytes, length);
    o.type = type;
    o.length = static_cast<uint16_t>(length);
    o.status = 0;
    return true;
}

// One answer into its object; false when the type or length does not fit.
bool Fill(SnmpObject& o, const netsnmp_variable_list& v) {
    if (v.name_length > o.oid.size()) return false;
    o.oidLength = static_cast<uint16_t>(v.name_length);
    for (size_t i = 0; i < v.name_length; ++i) o.oid[i] = static_cast<uint32_t>(v.name[i]);
    switch (v.type) {
    case ASN_OBJECT_ID: {
        // Whole components: the low byte alone would misprint most object ids.
        size_t count = v.val_len / sizeof(oid);
        std::vector<uint32_t> parts(count);
        for (size_t i = 0; i < count; ++i) parts[i] = static_cast<uint32_t>(v.val.objid[i]);
        return Store(o, kObjectId, parts.data(), count * sizeof(uint32_t));
    }
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: {
        if (o.value.size() < 4) return false;
        int32_t n = static_cast<int32_t>(*v.val.integer);
        return Store(o, kSignedInteger, &n, 4);
    }
    case ASN_IPADDRESS:
        if (o.value.size() < 4 || v.val_len < 4) return false;
        return Store(o, kSignedInteger, v.val.string, 4);
    case ASN_OCTET_STR:
        return Store(o, kString, v.val.string, v.val_len);
    case ASN_OPAQUE:
        return Store(o, kBinary, v.val.string, v.val_len);
    case ASN_COUNTER64: {
        unsigned char b[8];
        uint64_t n = (static_cast<uint64_t>(v.val.counter64->high) << 32) | (v.val.counter64->low & 0xFFFFFFFFu);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (56 - 8 * i));
        return Store(o, kBinary, b, 8);
    }
    case ASN_BIT_STR:
        return Store(o, kCollection, v.val.string, v.val_len);
    default:
        return false;
    }
}

bool IsException(u_char type) { return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW; }

std::string OidText(const uint32_t* parts, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += "." + std::to_string(parts[i]);
    return s;
}

const char* const kTypeNames[] = {"OBJECT_ID", "ENUMERATION", "SIGNED_INTEGER", "REAL", "STRING",
                                  "BINARY", "ERROR_CODE", "NULL_VALUE_TYPE", "COLLECTION"};

}  // namespace

SnmpChannel::~SnmpChannel() {
    if (open_) Close();
}

bool SnmpChannel::SetBiDiConfiguration(const std::string& readCommunity, const std::string& writeCommunity, DWORD,
                                       DWORD timeoutMs, DWORD, DWORD retries, DWORD) {
    readCommunity_ = readCommunity;
    writeCommunity_ = writeCommunity;
    timeoutMs_ = timeoutMs;
    retries_ = retries;
    return true;
}

bool SnmpChannel::OpenSession() {
    if (io_.kind() == PortKind::Usb) {
        bool supported = false;
        if (!io_.IsThisChannelSupported(161, &supported) || !supported) return false;
        if (!proxy_.Init(&io_, 161, kUdp, 1) || !proxy_.Start()) return false;
        proxied_ = true;
        agentPort_ = proxy_.localPort();
        if (!agentPort_) {
            proxy_.Stop();
            return false;
        }
        agent_ = "127.0.0.1";
    } else if (io_.kind() == PortKind::Network) {
        agentPort_ = snmpsession::ReadSettings().port;
        agent_ = io_.address();
    } else {
        return false;
    }
    session_ = snmpsession::OpenSession(agent_, agentPort_, snmpsession::ReadSettings().version, readCommunity_,
                                        timeoutMs_, retries_);
    if (!session_) {
        if (proxied_) proxy_.Stop();
        proxied_ = false;
        return false;
    }
    open_ = true;
    return true;
}

bool SnmpChannel::Open(const std::string& port) { return !open_ && io_.Init(port) && OpenSession(); }
bool SnmpChannel::OpenPrinter(const std::string& printer) { return !open_ && io_.InitPrinter(printer) && OpenSession(); }
bool SnmpChannel::OpenAddress(const std::string& address) { return !open_ && io_.InitAddress(address) && OpenSession(); }

bool SnmpChannel::Request(int command, std::vector<SnmpObject*>& objects) {
    if (!open_ || objects.empty()) return false;
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    if (!pdu) return false;
    for (SnmpObject* o : objects) {
        std::vector<oid> name(o->oid.begin(), o->oid.begin() + o->oidLength);
        snmp_add_null_var(pdu, name.data(), name.size());
    }
    netsnmp_pdu* response = nullptr;
    int status = snmp_sess_synch_response(session_, pdu, &response);
    bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
    netsnmp_variable_list* v = ok ? response->variables : nullptr;
    for (size_t i = 0; ok && i < objects.size(); ++i, v = v->next_variable) {
        if (!v) {
            ok = false;
            break;
        }
        // A v2c agent marks the end of its MIB in the binding, not in the status.
        if (IsException(v->type)) {
            if (command == SNMP_MSG_GETNEXT) ok = false;
            else NotUsable(*objects[i]);
            continue;
        }
        if (!Fill(*objects[i], *v)) NotUsable(*objects[i]);
    }
    if (response) snmp_free_pdu(response);
    return ok;
}

bool SnmpChannel::Get(std::vector<SnmpObject*>& objects) { return Request(SNMP_MSG_GET, objects); }
bool SnmpChannel::GetNext(std::vector<SnmpObject*>& objects) { return Request(SNMP_MSG_GETNEXT, objects); }

bool SnmpChannel::Close() {
    if (!open_) return false;
    snmpsession::CloseSession(session_);
    session_ = nullptr;
    agent_.clear();
    if (proxied_) proxy_.Stop();
    proxied_ = false;
    open_ = false;
    io_.Close();
    return true;
}

void PrintSnmpObject(const SnmpObject& o) {
    std::printf("OID=%-55s TYPE=", OidText(o.oid.data(), o.oidLength).c_str());
    if (o.type == kNullValue) {
        std::printf("NULL_VALUE_TYPE\n");
        return;
    }
    if (o.type > kCollection) {
        std::printf("      PrintSnmpObject() got an invalid object type = %d\n", o.type);
        return;
    }
    std::printf("%-16s ", kTypeNames[o.type]);
    const unsigned char* b = o.value.data();
    switch (o.type) {
    case kObjectId: {
        std::vector<uint32_t> parts(o.length / 4);
        std::memcpy(parts.data(), b, parts.size() * 4);
        std::printf("VALUE=%s\n", OidText(parts.data(), parts.size()).c_str());
        break;
    }
    case kEnumeration:
    case kSignedInteger:
    case kErrorCode: {
        int32_t n = 0;
        std::memcpy(&n, b, std::min<size_t>(o.length, 4));
        std::printf("VALUE=%d\n", n);
        break;
    }
    case kReal: {
        float f = 0;
        std::memcpy(&f, b, std::min<size_t>(o.length, 4));
        std::printf("VALUE=%f\n", static_cast<double>(f));
        break;
    }
    case kString: {
        std::string text(reinterpret_cast<const char*>(b), o.length);
        std::printf("VALUE=\"%s\"\n", text.c_str());
        break;
    }
    default: {
        std::string hex;
        char two[4];
        for (size_t i = 0; i < o.length; ++i) {
            std::snprintf(two, sizeof two, "%2.2x_", b[i]);
            hex += two;
        }
        std::printf("VALUE=%s\n", hex.c_str());
        break;
    }
    }
}

void SnmpTest(const std::string& printer, const std::string& address, const std::string& port) {
    SnmpChannel snmp;
    // The wait per try is the shared SNMP setting's (2000 ms unless set).
    snmpsession::Settings settings = snmpsession::ReadSettings();
    const std::string& community = settings.communities.front();
    if (!snmp.SetBiDiConfiguration(community, community, 0, settings.timeoutMs, 2000, 3, 3)) {
        std::printf("snmp.SetBiDiConfiguration() failed\n");
        return;
    }
    if (!printer.empty()) {
        if (!snmp.OpenPrinter(printer)) return (void)std::printf("snmp.OpenPrinter() failed\n");
    } else if (!address.empty()) {
        if (!snmp.OpenAddress(address)) return (void)std::printf("snmp.OpenAddress() failed\n");
    } else if (!port.empty()) {
        if (!snmp.Open(port)) return (void)std::printf("snmp.Open() failed\n");
    } else {
        std::printf("snmp.Open() failed because there's not parameter\n");
        return;
    }
    std::vector<SnmpObject> objects(std::size(kTestOids));
    std::vector<SnmpObject*> all;
    for (size_t i = 0; i < objects.size(); ++i) {
        objects[i].value.resize(kValueRoom);
        SetOid(objects[i], kTestOids[i]);
        all.push_back(&objects[i]);
    }
    if (!snmp.Get(all)) {
        std::printf("snmp.Get() failed\n");
        snmp.Close();
        return;
    }
    std::printf("snmp.Get(DEVICE_ID) succeeded\n");
    for (const SnmpObject& o : objects) PrintSnmpObject(o);

    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SnmpObject& walk = objects[0];
    SetOid(walk, {1, 0});
    std::vector<SnmpObject*> one{&walk};
    int step = 0;
    for (; step < 1000000; ++step) {
        if (!snmp.GetNext(one)) {
            std::printf("snmp.GetNext(%d) failed\n", step);
            break;
        }
        std::printf("%-5.5d GetNext: ", step);
        PrintSnmpObject(walk);
    }
    snmp.Close();
}

bool ReadDeviceIdOverSnmp(const std::string& address, std::string* id) {
    snmpsession::Settings s = snmpsession::ReadSettings();
    void* session = snmpsession::OpenSession(address, s.port, s.version, s.communities.front(), 3000, 2);
    if (!session) return false;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    std::vector<oid> name(kDeviceIdOid.begin(), kDeviceIdOid.end());
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    bool ok = snmp_sess_synch_response(session, pdu, &response) == STAT_SUCCESS && response &&
              response->errstat == SNMP_ERR_NOERROR && response->variables &&
              response->variables->type == ASN_OCTET_STR;
    if (ok) id->assign(reinterpret_cast<const char*>(response->variables->val.string), response->variables->val_len);
    if (response) snmp_free_pdu(response);
    snmpsession::CloseSession(session);
    return ok;
}

}  // namespace linkprobe
