// The tray as an installation starts it, on the rig's display and private
// session bus: the test's root registered by scripts/register-modules, the
// simulated printer one of the user's devices, the tray started through the
// launcher. At its start the tray registers the utility with the support
// engine under its client's ProgID and a check of the system lists the
// printer through the client over the tray's own data manager.
#include <string>

#include "RegisteredApplications.h"
#include "SupportClient.h"
#include "component_host.h"
#include "desktop.h"
#include "installation.h"
#include "peer.h"
#include "qvtest.h"
#include "tray_launch.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace {

class TrayStart : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", "127.0.0.1", "--port", "0"}));
        int code = -1;
        const std::string out = qv::test::RunCommand(qv::test::BinDir() + "/qvsimdevice 127.0.0.1 " + std::to_string(sim_.port()) +
                                                         " '" + qv::test::BuildDir() + "/content/QVPUContent.zip' Plotter 2>&1",
                                                     &code);
        ASSERT_EQ(0, code) << out;
        int set = -1;
        const std::string logged = qv::test::RunCommand(qv::test::BinDir() + "/qvreg add 'HKLM\\SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui' /ve /d 'file," +
                                                            root() + "/ui.log,65535' /f 2>&1",
                                                        &set);
        ASSERT_EQ(0, set) << logged;
    }
    void TearDown() override {
        qv::test::EndTray(tray_);
        sim_.Stop();
        qv::test::EndComponentHosts();
        RootTest::TearDown();
    }
    std::string Log() const { return qv::test::ReadFile(root() + "/ui.log"); }

    qv::test::PeerProcess sim_;
    pid_t tray_ = 0;
};

TEST_F(TrayStart, TheTrayRegistersTheUtilityAndChecksItsPrinters) {
    tray_ = qv::test::StartTray();
    ASSERT_GT(tray_, 0);
    ASSERT_TRUE(qv::test::WaitUntil([] { return qv::support::RegisteredApplications::Find(qv::ui::kSupportApplication).has_value(); },
                                    120000))
        << Log();
    const auto app = qv::support::RegisteredApplications::Find(qv::ui::kSupportApplication);
    EXPECT_EQ(qv::ui::kSupportApplicationUuid, app->uuid);
    EXPECT_EQ(u"ZEZOD.PUAutoSupClientApp", app->progId);
    // The session asked the tray for its devices and got the printer.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Log().find("enumerating device 'Plotter'") != std::string::npos; }, 60000)) << Log();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return Log().find("Enumerate - Exiting") != std::string::npos; }, 10000));
    // The list was read on the tray's own thread, where its data manager lives.
    EXPECT_EQ(std::string::npos, Log().find("Enumerate - *Error*")) << Log();
    EXPECT_NE(std::string::npos, Log().find("CPUDevicesEnumerator::Enumerate - Exiting ( res: 00000000)")) << Log();
    EXPECT_EQ(std::string::npos, Log().find("StartSupport - error")) << Log();
}

}  // namespace
