// What the uploader's and the scheduler's tests share: the scripted HTTP peer
// over TLS, its certificate from an authority the test makes, the servers
// from the installation's file of the test's own installation folder, a
// device source of fixed documents and a recording task list.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "Uploader.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "tls_peer.h"

namespace tray::test {

// Creates the key when it is not there yet. The assertions return from this helper only, so the
// calling test goes on after a failure unless it checks for one.
inline void SetMachineValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(k);
}
inline void SetDword(const char* name, DWORD v) { SetMachineValue(name, REG_DWORD, &v, sizeof v); }
// With terminated false the size leaves out the closing zero, which stores a text as a careless
// writer might: 20 characters take 20 bytes instead of 21.
inline void SetText(const char* name, const std::string& v, bool terminated = true) {
    SetMachineValue(name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + (terminated ? 1 : 0)));
}
// A value as stored, or "<missing>".
inline std::string ReadText(const char* name) {
    // A missing key, a missing value and a value longer than the 256-byte buffer all read as
    // "<missing>".
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
    char data[256];
    DWORD type = 0, size = sizeof data;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return "<missing>";
    // The stored size may count the terminator, so the text is cut at the first zero; without one
    // it is taken whole.
    std::string s(data, size);
    return s.substr(0, s.find('\0'));
}

// Tests may change both members while an uploader holds the source, since each call answers from
// their current content.
struct Source : UploadSource {
    UploadDevices devices;
    std::map<std::string, std::string> documents;  // by device id
    HRESULT Devices(UploadDevices& out) override {
        out = devices;
        return S_OK;
    }
    HRESULT Document(const UploadDevice& d, std::string& xml) override {
        auto it = documents.find(d.id);
        // A device listed without a document stands for one that can't be read.
        if (it == documents.end()) return E_UNEXPECTED;
        xml = it->second;
        return S_OK;
    }
};

// Records what the uploader asks for and runs nothing; a test that wants a retry to run passes the
// recorded task to Launcher itself.
struct RecordingTasks : UploadTasks {
    std::vector<UploadTask> scheduled;
    std::vector<uint32_t> removed;
    int removedAll = 0;
    uint32_t Schedule(const UploadTask& t) override {
        scheduled.push_back(t);
        // Ids start at 101, apart from the small ones that the tests give to Launcher.
        return static_cast<uint32_t>(scheduled.size()) + 100;
    }
    HRESULT Remove(uint32_t id) override {
        removed.push_back(id);
        return S_OK;
    }
    void RemoveErrorTasks() override { ++removedAll; }
};

// The description mixes what an encoding could damage: XML entities, a plus, a percent sign and
// UTF-8 text beyond ASCII. The "io" component is there to be left out of the packet.
inline const std::string kDocument =
    "<xdm:Device><dd:SerialNumber>SN-4711</dd:SerialNumber><dd:HardwareAddress>00:11:22:33:44:55</dd:HardwareAddress>"
    "<xdm:Component componentType=\"io\" id=\"c1\"><dd:Description>port</dd:Description></xdm:Component>"
    "<xdm:Component componentType=\"printer\" id=\"c2\"><dd:Description>a &amp; b + 50% \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac"
    " &lt;x&gt;</dd:Description></xdm:Component></xdm:Device>";
// What the packet for kDocument decodes to: the serial number is replaced, the hardware address
// emptied but its element kept, and of the two components only the printer remains.
inline const std::string kSent =
    "<xdm:Device><dd:SerialNumber>@HASH@</dd:SerialNumber><dd:HardwareAddress></dd:HardwareAddress>"
    "<xdm:Component componentType=\"printer\" id=\"c2\"><dd:Description>a &amp; b + 50% \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac"
    " &lt;x&gt;</dd:Description></xdm:Component></xdm:Device>";

// Starts each test with everything an upload needs except a server list: consent, business values,
// one device with a document and a running peer. A test that wants its posts to arrive calls
// WriteServers first.
class UploadTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        install_ = MakeDir("install");
        // Has to be set before the uploader looks for the server list, which it finds through this
        // folder.
        setenv("QV_INSTALL_DIR", install_.c_str(), 1);
        tls_ = MakeDir("tls");
        ASSERT_TRUE(qv::test::MakeTestAuthority(tls_));
        ASSERT_TRUE(Start(peer_, "srv", log_ = root() + "/requests.log"));
        source_ = std::make_shared<Source>();
        source_->devices = {{"dev1", "http://printer-1", "svc1", "", "Model A"}};
        source_->documents["dev1"] = kDocument;
        SetDword("KEJState", 1);
        SetText("BusinessType", "print shop");
        SetText("BusinessEmployees", "10-50");
        SetText("BusinessRegion", "europe");
    }
    void TearDown() override {
        // The peer writes its log under the test's root, so it is stopped before the base class
        // tears that down.
        peer_.Stop();
        unsetenv("QV_INSTALL_DIR");
        RootTest::TearDown();
    }
    // All peers take their certificates from the folder of this test's authority; cert picks which
    // one.
    bool Start(qv::test::PeerProcess& peer, const std::string& cert, const std::string& log) {
        return qv::test::StartTlsPeer(peer, tls_, cert, log);
    }
    // Another host name reaches the same port, which lets a test address the peer by a name its
    // certificate lacks.
    std::string Url(const std::string& path, const std::string& host = "localhost") const {
        return "https://" + host + ":" + std::to_string(peer_.port()) + path;
    }
    void WriteServers(const std::vector<std::string>& urls) {
        std::string xml = "<Servers>";
        for (const auto& u : urls) xml += "<Server><URL>" + u + "</URL></Server>";
        ASSERT_TRUE(qv::test::WriteFile(install_ + "/XMLKejServers.xml", xml + "</Servers>"));
        // The mode is set explicitly so that neither the umask nor an earlier chmod decides
        // whether the list is accepted.
        chmod((install_ + "/XMLKejServers.xml").c_str(), 0644);
    }
    // The bodies of the requests the peer received.
    std::vector<std::string> Bodies() const { return qv::test::LoggedBodies(log_); }
    std::unique_ptr<CTTMZunder> Uploader() {
        return std::make_unique<CTTMZunder>(source_, CTTMZunder::Options{tls_ + "/ca.pem", 10000});
    }
    // The main task names no server and no device and has expiry 0; its interval of 604800 seconds
    // is a week.
    uint32_t RunMain(CTTMZunder& up, RecordingTasks& tasks) {
        return up.Launcher(tasks, 1, true, UploadTask{"", "", std::time(nullptr), 0, 604800}, up.devices());
    }

    std::string install_, tls_, log_;
    qv::test::PeerProcess peer_;
    std::shared_ptr<Source> source_;
};

}  // namespace tray::test
