// The component host from a root registered as scripts/setup registers the
// build (no test writes the surrogate): a user-interface process's
// initializer starts the host, which ends after that process.
#include <unistd.h>
#include <cstdio>
#include <string>
#include "component_host.h"
#include "comtest.h"
#include "qvtest.h"
#include "HostServices.h"
#include "ZivSvc.h"
#include "args.h"
#include "registration.h"
#include "script.h"

namespace {

class SetupRoot : public qv::test::ComTest {
protected:
    void TearDown() override {
        qv::test::EndComponentHosts();
        ComTest::TearDown();
    }
};

std::vector<pid_t> Hosts() { return qv::test::ProcessesOnThisRoot("QVPUHost"); }

// Announces itself as a page script would, then waits to be killed.
QV_CHILD(ui_process) {
    qv::ComPtr<IUnknown> init;
    if (FAILED(init.CoCreateInstance(VIPROGID_Initializer, CLSCTX_ALL))) return 10;
    HRESULT hr = qv::test::Script(init.get()).Call(u"Initialize", qv::test::Args().Number(static_cast<ULONG>(getpid())));
    if (hr != S_OK) {
        printf("0x%08x\n", static_cast<unsigned>(hr));
        return 11;
    }
    printf("ok\n");
    fflush(stdout);
    for (;;) pause();
}

TEST_F(SetupRoot, TheInitializerStartsTheHostWhichEndsAfterItsLastClient) {
    int rc = -1;
    std::string out = qv::test::RunCommand(qv::test::SourceDir() + "/scripts/register-modules '" + qv::test::BuildDir() + "' 2>&1", &rc);
    ASSERT_EQ(0, rc) << out;
    // Not the registration's: the host's pause before each object it makes,
    // a second unless set (its own tests check that).
    ASSERT_TRUE(qv::test::SetHostCreateWait(10));
    qv::test::Child ui = qv::test::StartChild("ui_process", {}, true);
    qv::test::WaitUntil([&] { return ui.Output() == "ok\n" || !ui.running(); }, 10000);
    ASSERT_EQ("ok\n", ui.Output()) << "exit " << ui.Wait(0);
    EXPECT_EQ(1u, Hosts().size());
    ui.Kill();
    EXPECT_TRUE(qv::test::WaitUntil([] { return Hosts().empty(); }, 5000));
    // The host's unregistration takes the shared AppID's key with it.
    OLECHAR app[40];
    StringFromGUID2(APPID_ComponentHost, app, 40);
    ASSERT_TRUE(qv::test::ClassesRootKeyExists(std::u16string(u"AppID\\") + app));
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(qv::ToUtf16(qv::test::BinDir() + "/QVPUHost").c_str(), false));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(std::u16string(u"AppID\\") + app));
}

TEST_F(SetupRoot, NoTestModuleIsRegisteredIntoTheBuildsRegistry) {
    int rc = -1;
    std::string out = qv::test::RunCommand(qv::test::SourceDir() + "/scripts/register-modules '" + qv::test::BuildDir() + "' 2>&1", &rc);
    ASSERT_EQ(0, rc) << out;
    EXPECT_TRUE(qv::test::ClassesRootKeyExists(u"RADIZ.TicketAgent"));
    // A class only the tests' stand-in agent registers.
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"CLSID\\{E010AD2B-3ABF-4E24-9910-6A94BF0FD661}"));
}

}  // namespace
