// What the printers-folder tests share: a root with the print-system back
// end chosen, a silent SNMP port so MAC lookups end in bounded time, queues
// on either back end, and reads of the port map's devices.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include "bound_socket.h"
#include "cupsd_peer.h"
#include "portmap_fixture.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace prnfoldertest {

using namespace portmaptest;
using qv::spool::Backend;

inline void SetValue(const char16_t* path, const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(k);
}
inline void SetDword(const char16_t* path, const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

// A UDP port on every loopback address that takes SNMP requests and never answers.
class SilentSnmp {
public:
    SilentSnmp() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ >= 0) port_ = qv::test::BindFreePort(fd_, INADDR_ANY);
    }
    ~SilentSnmp() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Points the MAC lookup here: each lookup of a device costs two
    // attempts of timeoutMs.
    void Use(DWORD timeoutMs) const {
        SetDword(u"SOFTWARE\\Corvanne\\qvNetScan", u"Port", static_cast<DWORD>(port_));
        SetDword(u"SOFTWARE\\Corvanne\\qvNetScan", u"Timeout", timeoutMs);
        SetDword(u"SOFTWARE\\Corvanne\\qvNetScan", u"Retries", 0);
    }

    // True once a request arrives within ms (it is taken and left unanswered).
    bool WaitRequest(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, ms) != 1) return false;
        char buf[1500];
        return recv(fd_, buf, sizeof buf, 0) >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A store queue on a USB port or on a raw TCP/IP port of address.
inline void StoreUsbQueue(const std::u16string& name, const std::u16string& port, const std::u16string& driver) {
    qv::spool::StoreQueue q;
    q.name = name;
    q.port = port;
    q.driver = driver;
    ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
}
inline void StoreIpQueue(const std::u16string& name, const std::u16string& address, DWORD portNumber,
                         const std::u16string& driver) {
    std::u16string port = u"IP_" + address;
    ASSERT_EQ(0u, qv::spool::StoreAddTcpPort(port, 1, portNumber, u"", address));
    StoreUsbQueue(name, port, driver);
}

// The port map's devices by friendly name (the marker left out), with their addresses.
inline std::map<std::u16string, std::u16string> Devices() {
    std::map<std::u16string, std::u16string> out;
    auto map = MakePortMap();
    qv::ComPtr<IIterator> list;
    auto all = MakeRecord(u"RADIZ.DeviceContent.1");
    if (map->GetMatchingDevices(all.get(), list.put()) != S_OK) return out;
    for (auto& d : Walk(list.get())) {
        if (Get(d.get(), &IContent::get_PortID) == u"PFI") continue;
        out[Get(d.get(), &IContent::get_FriendlyName)] = Get(d.get(), &IContent::get_Address);
    }
    return out;
}

// The marker's record text, or "<none>".
inline std::u16string Marker() {
    auto map = MakePortMap();
    qv::ComPtr<IIterator> list;
    if (map->GetMatchingDevices(Device(u"PFI").get(), list.put()) != S_OK) return u"<none>";
    auto all = Walk(list.get());
    return all.empty() ? u"<none>" : Get(all[0].get(), &IContent::get_OtherInfo);
}

class PrnFolderTest : public PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        snmp_.Use(100);
    }
    void UseBackend(Backend b) { SetValue(qv::spool::kSettingsKey, u"Backend", b == Backend::Cups ? u"cups" : u"store"); }
    SilentSnmp snmp_;
};

}  // namespace prnfoldertest
