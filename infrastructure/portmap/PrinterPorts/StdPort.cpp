// Standard TCP/IP port entries, the WSD lookup and the host-name lookup.
#include <cstring>
#include "AddressInfo.h"
#include "common/Logging.h"
#include "PrinterPorts.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace {

// StdPMResolve tries these in order and stops at the first monitor that has the port, so a port
// listed under two of them is read from the earlier one.
const char16_t* const kMonitors[] = {u"QV Standard TCP/IP Port", u"QV Standard TCP/IP Monitor", u"Standard TCP/IP Port"};

// The copy includes the terminating null; whoever receives the block owns it and must free it with
// delete[].
char16_t* CopyText(const std::u16string& s) {
    auto* c = new char16_t[s.size() + 1];
    std::memcpy(c, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return c;
}

}  // namespace

std::u16string ReadPortText(HKEY key, const char16_t* name) {
    char16_t buf[1024] = {};
    // One character is held back from the size passed in, so a value stored without a terminator
    // still leaves room for one. A longer value makes the query fail and reads as empty.
    DWORD cb = sizeof buf - sizeof(char16_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return u"";
    // cb now holds the bytes returned: 10 bytes put the null at index 5.
    buf[cb / 2 < 1024 ? cb / 2 : 1023] = 0;
    return buf;
}

DWORD ReadPortDword(HKEY key, const char16_t* name) {
    DWORD v = 0, cb = sizeof v, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb) != ERROR_SUCCESS || type != REG_DWORD)
        return 0;
    return v;
}

int GetWsdPortAddress(const char16_t* portName, char16_t** address) {
    if (!portName || !address) return 0;
    HMODULE m = LoadLibraryW(u"qvWsdPort.dll");
    if (!m) return 0;
    typedef BOOL (*Fn)(LPCWSTR, LPWSTR, int);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(m, "GetPrinterPortIPAddress"));
    int result = 0;
    if (fn) {
        char16_t buf[260] = {};
        if (fn(portName, buf, 260)) {
            buf[259] = 0;
            *address = CopyText(buf);
            result = 1;
        }
    }
    FreeLibrary(m);
    return result;
}

char16_t* HostnameToAddress(const char16_t* hostName) {
    if (!hostName) {
        QV_LOG(1, "ERROR: NULL hostName");
        return nullptr;
    }
    AddressInfo info(hostName);
    BSTR addr = nullptr;
    if (FAILED(info.HostnameToIPAddress(&addr)) || !addr) return nullptr;
    // Copied into a new[] block so that callers can use delete[]; the BSTR itself has to go back
    // through SysFreeString.
    char16_t* out = CopyText(std::u16string(addr, SysStringLen(addr)));
    SysFreeString(addr);
    return out;
}

bool StdPMResolve(const char16_t* portName, std::u16string& address) {
    if (!portName || !*portName) return false;
    // For these names a WSD answer ends the lookup before the registry is touched; without one the
    // monitor entries are still tried.
    if (portName[0] == u'W' || portName[0] == u'S' || portName[0] == u'D') {
        char16_t* wsd = nullptr;
        if (GetWsdPortAddress(portName, &wsd)) {
            address = wsd;
            delete[] wsd;
            return true;
        }
        QV_LOG(2, "\nMacRegMgr::getIPfromReg() WS Resolve failed for portname: %S", portName);
    }
    HKEY key = nullptr;
    for (const char16_t* monitor : kMonitors) {
        std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
        path += monitor;
        path += u"\\Ports\\";
        path += portName;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) break;
        // The test after the loop takes a null key to mean that no monitor has the port.
        key = nullptr;
    }
    if (!key) return false;
    DWORD protocol = ReadPortDword(key, u"Protocol");
    // A missing Protocol value reads as 0 and is turned away here too.
    if (protocol != 1 && protocol != 2) {
        RegCloseKey(key);
        return false;
    }
    std::u16string host = ReadPortText(key, u"HostName"), ip = ReadPortText(key, u"IPAddress"), found;
    if (!host.empty()) {
        // A stored address wins, so the host-name lookup runs only when IPAddress is empty.
        if (!ip.empty()) {
            found = ip;
        } else if (char16_t* a = HostnameToAddress(host.c_str())) {
            found = a;
            delete[] a;
        } else {
            QV_LOG(1, "%s: StdPMResolve returning false.", "getIPfromReg");
        }
    } else {
        found = ip;
    }
    std::u16string hw = ReadPortText(key, u"HWAddress");
    RegCloseKey(key);
    if (found.empty()) {
        char16_t* wsd = nullptr;
        if (GetWsdPortAddress(portName, &wsd)) {
            found = wsd;
            delete[] wsd;
        }
    }
    if (host.empty() && found.empty() && hw.empty()) {
        QV_LOG(1, "FAILED: All Reg values came back NULL...returning false\n");
        return false;
    }
    // With a host name whose lookup failed, the result is still true and address keeps what the
    // caller had in it.
    if (!found.empty()) address = found;
    return true;
}
