// The simulated printer as the installation meets it: qvjcsim on a loopback
// address of the test's own at the device-data port 8090, a private
// installation whose lib folder holds qvliSoapJobs.so beside the build's own
// "Transports.xml", and the printer's device in the port map.
#pragma once
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "agent_install.h"
#include "peer.h"
#include "qvtest.h"
#include "own_loopback.h"
#include "jcsim_control.h"

namespace e2e {

inline const char kDd[] = "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";
inline const char16_t kPrefixes[] =
    u"<Prefixes><PrefixMap><Prefix>d</Prefix><URL>http://schemas.qv-imaging.example/schemas/imaging/con/"
    u"dictionaries/1.0/</URL></PrefixMap></Prefixes>";
constexpr int kDevicePort = 8090;

using qv::test::OwnLoopback;

// One row of the printer's message table.
struct Message {
    std::string path, action, session, element, body;
};

class Printer {
public:
    // Starts the printer with a small device document in folder (or the one
    // given); a second printer of one test gives another salt.
    ::testing::AssertionResult Start(const std::string& folder, const std::string& document = {}, unsigned salt = 0) {
        address_ = OwnLoopback(salt);
        const std::string device = folder + "/device.xml";
        qv::test::WriteFile(device, !document.empty() ? document
                                                      : std::string("<x:DeviceInformation xmlns:x=\"") + kDd +
                                                            "\"><x:SerialNumber>CN12345678</x:SerialNumber>"
                                                            "<x:Location>Lab</x:Location></x:DeviceInformation>");
        if (!sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", address_, "--port", std::to_string(kDevicePort),
                         "--device", device}))
            return ::testing::AssertionFailure() << "qvjcsim did not start on " << address_;
        return ::testing::AssertionSuccess();
    }
    void Stop() { sim_.Stop(); }
    const std::string& address() const { return address_; }
    // The device-data service's location as the port map's built-in list gives it.
    std::u16string Url() const { return qv::ToUtf16("http://" + address_ + ":" + std::to_string(kDevicePort) + "/"); }
    // The same service reached over the direct-connect data stream.
    std::u16string DirectUrl() const {
        return qv::ToUtf16("qvpudcs://TCP~" + address_ + "~" + std::to_string(kDevicePort) + "/");
    }
    std::string Control(const std::string& command, int waitMs = 20000) const {
        return qv::test::SimControlAt(address_, kDevicePort, command, waitMs);
    }
    // The requests received since the last look.
    std::vector<Message> Take() {
        std::vector<Message> out;
        for (auto& row : qv::test::SimTable(Control("messages")))
            if (row.size() == 6) out.push_back({row[0], row[1], row[2], row[3], row[5]});
        Control("clear");
        return out;
    }
    // The device-data reads (GetData) among them.
    size_t TakeReads() {
        size_t n = 0;
        for (const auto& m : Take()) n += m.action == "GetData";
        return n;
    }
    std::vector<std::vector<std::string>> Subscriptions() const { return qv::test::SimTable(Control("subscriptions")); }
    std::vector<std::vector<std::string>> Sessions() const { return qv::test::SimTable(Control("sessions")); }

private:
    std::string address_;
    qv::test::PeerProcess sim_;
};

// The installation: the transports' folder with qvliSoapJobs.so and the
// build's "Transports.xml", which names it for the type SOAP (and for the
// network type).
inline std::unique_ptr<qv::test::AgentInstall> InstallSoapJobs(const std::string& root) {
    auto install = std::make_unique<qv::test::AgentInstall>(root);
    std::filesystem::copy_file(qv::test::ModulePath("qvliSoapJobs"), install->folder() + "/lib/qvliSoapJobs.so");
    const auto build = std::filesystem::path(qv::test::LibDir()).parent_path();
    std::filesystem::copy_file(build / "Transports.xml", install->folder() + "/Transports.xml",
                               std::filesystem::copy_options::overwrite_existing);
    return install;
}

}  // namespace e2e
