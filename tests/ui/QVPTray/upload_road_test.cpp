// The usage-data upload as an installation makes it, on the rig's display
// and private session bus: the test's root registered by
// scripts/register-modules, the simulated printer one of the user's devices
// with a model of the maker's, the user's consent and the administrator's
// server list and authorities set with the registry tool, the tray started
// through the launcher. The tray's data manager reads the installation's
// configuration archive, and the printer's document arrives at the test's
// HTTPS receiver on loopback.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "Uploader.h"
#include "component_host.h"
#include "desktop.h"
#include "installation.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sni_watcher.h"
#include "tls_peer.h"
#include "tray_launch.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

extern char** environ;

namespace {

const char kKej[] = "HKLM\\SOFTWARE\\Corvanne\\Tessaly\\KEJ";

class UploadRoad : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
        tls_ = MakeDir("tls");
        ASSERT_TRUE(qv::test::MakeTestAuthority(tls_));
        log_ = root() + "/received.log";
        ASSERT_TRUE(qv::test::StartTlsPeer(receiver_, tls_, "srv", log_));
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", "127.0.0.1", "--port", "0"}));
        int code = -1;
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice 127.0.0.1 " + std::to_string(sim_.port()) +
                                                         " '" + qv::test::BuildDir() + "/content/QVPUContent.zip' Plotter"
                                                         " 'Tessaly Kestrel 24' 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
    }
    void TearDown() override {
        qv::test::EndTray(tray_);
        sim_.Stop();
        receiver_.Stop();
        qv::test::EndComponentHosts();
        RootTest::TearDown();
    }
    // A setting written as an administrator writes it, with the registry tool.
    void Set(const std::string& name, const std::string& type, const std::string& data, const std::string& key = kKej) {
        int code = -1;
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvreg add '" + key + "' " + name + " /t " + type +
                                                         " /d '" + data + "' /f 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
    }
    // The uploader's lines and every failure of the logs.
    std::string Log() const {
        std::string out;
        const std::string log = qv::test::ReadFile(root() + "/ui.log");
        for (size_t at = 0; at < log.size();) {
            const size_t end = std::min(log.find('\n', at), log.size());
            const std::string line = log.substr(at, end - at);
            if (line.find("Zunder") != std::string::npos || line.find("error") != std::string::npos ||
                line.find("failed") != std::string::npos)
                out += line + "\n";
            at = end + 1;
        }
        return out;
    }
    std::string Stored(const char* name) {
        return qv::test::RunCommand(qv::test::BinDir() + "/qvreg query '" + std::string(kKej) + "' /v " + name + " 2>&1");
    }

    std::string tls_, log_;
    qv::test::PeerProcess receiver_, sim_;
    pid_t tray_ = 0;
};

TEST_F(UploadRoad, WithConsentTheTrayPostsThePrintersDocumentToTheListedServer) {
    const std::string servers = MakeDir("admin") + "/servers.xml";
    ASSERT_TRUE(qv::test::WriteFile(servers, "<Servers><Server><URL>https://localhost:" + std::to_string(receiver_.port()) +
                                                 "/echo</URL></Server></Servers>"));
    chmod(servers.c_str(), 0644);
    ASSERT_NO_FATAL_FAILURE(Set("/v ServerList", "REG_SZ", servers));
    ASSERT_NO_FATAL_FAILURE(Set("/v ServerAuthorities", "REG_SZ", tls_ + "/ca.pem"));
    ASSERT_NO_FATAL_FAILURE(Set("/v KEJState", "REG_DWORD", "1"));
    // The user interface's log, for a failure to tell where the road ended.
    for (const char* log : {"Logging-Ui", "Logging-Infra"})
        ASSERT_NO_FATAL_FAILURE(Set("/ve", "REG_SZ", "file," + root() + "/ui.log,65535", std::string("HKLM\\SOFTWARE\\Corvanne\\Tessaly\\") + log));

    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    const int64_t started = std::time(nullptr);
    tray_ = qv::test::StartTray();
    ASSERT_GT(tray_, 0);
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !qv::test::LoggedBodies(log_).empty(); }, 120000))
        << "nothing arrived; the tray " << (waitpid(tray_, nullptr, WNOHANG) == tray_ ? "ended" : "runs") << "\n" << Log();

    const std::string log = qv::test::ReadFile(log_);
    EXPECT_EQ(0u, log.find("<<request>>\nPOST /echo HTTP/1.1\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("\r\nUser-Agent: Zunder for PU/2.0\r\n")) << log;
    const std::string body = qv::test::LoggedBodies(log_)[0];
    ASSERT_EQ(0u, body.rfind("XML_string=", 0)) << body;
    const std::string document = qv::test::FormDecoded(body.substr(11));
    // The printer's own document, its serial number in the keyed form of this installation.
    EXPECT_NE(std::string::npos, document.find("<dd:ModelName>Simulated printer</dd:ModelName>")) << document;
    EXPECT_NE(std::string::npos, document.find(">Idle</dd:DeviceState>")) << document;
    EXPECT_EQ(std::string::npos, document.find("SIM0000001")) << document;
    EXPECT_NE(std::string::npos,
              document.find("<dd:SerialNumber>" + tray::SerialHash("SIM0000001", "", tray::InstallationSecret()) + "</dd:SerialNumber>"))
        << document;

    // One device, one server: once, and the next run a week on.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Stored("MainTask").find("REG_DWORD") != std::string::npos; }, 10000));
    const std::string main = Stored("MainTask");
    const size_t at = main.find("0x");
    ASSERT_NE(std::string::npos, at) << main;
    EXPECT_GE(std::stoll(main.substr(at), nullptr, 16), started + 604800) << main;
    EXPECT_EQ(1u, qv::test::LoggedBodies(log_).size());
}

}  // namespace
