// The initializer from user-interface processes: the component host, started
// on first use, lives until the last of them ends; a process can register
// only itself. And the friendly-name list scripts fill and walk.
#include <signal.h>
#include <unistd.h>
#include "ICHController.h"
#include "component_host.h"
#include "zivsvc_test.h"
#include "wire_client.h"

namespace zivtest {
namespace {

class InitializerTest : public ZivTest {
protected:
    void SetUp() override {
        ZivTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvHostFixture"));
        ASSERT_TRUE(qv::test::RegisterModule("qvliHostControl"));
        // What the installation writes: the host is the shared AppID's surrogate.
        ASSERT_TRUE(qv::test::SetSurrogate(APPID_ComponentHost));
        // The host's pause before each object it makes, a second unless set.
        ASSERT_TRUE(qv::test::SetHostCreateWait(10));
    }
    void TearDown() override {
        for (pid_t p : qv::test::ProcessesOnThisRoot("QVPUHost")) kill(p, SIGKILL);
        ZivTest::TearDown();
    }
    static std::vector<pid_t> Hosts() { return qv::test::ProcessesOnThisRoot("QVPUHost"); }
};

// A user-interface process: announces itself as a page script would, then waits to be killed.
QV_CHILD(ui_process) {
    qv::ComPtr<IUnknown> init;
    if (FAILED(init.CoCreateInstance(VIPROGID_Initializer, CLSCTX_ALL))) return 10;
    HRESULT hr = Script(init.get()).Call(u"Initialize", Args().Number(static_cast<ULONG>(getpid())));
    if (hr != S_OK) return 11;
    printf("ok\n");
    fflush(stdout);
    for (;;) pause();
}

TEST_F(InitializerTest, TheHostLivesUntilBothUserInterfaceProcessesEnd) {
    qv::test::Child a = qv::test::StartChild("ui_process", {}, true);
    qv::test::Child b = qv::test::StartChild("ui_process", {}, true);
    for (auto* c : {&a, &b}) ASSERT_TRUE(qv::test::WaitUntil([&] { return c->Output() == "ok\n"; }, 30000)) << c->Wait(0);
    auto hosts = Hosts();
    ASSERT_EQ(1u, hosts.size());
    a.Kill();
    // One still runs: the host keeps serving.
    qv::ComPtr<ICHController> ctl;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CHController, nullptr, CLSCTX_LOCAL_SERVER, IID_ICHController, ctl.put_void()));
    EXPECT_EQ(S_OK, ctl->Shutdown());
    ctl.reset();
    EXPECT_EQ(hosts, Hosts());
    b.Kill();
    EXPECT_TRUE(qv::test::WaitUntil([] { return Hosts().empty(); }, 30000));
}

TEST_F(InitializerTest, AScriptCannotRegisterAnotherProcess) {
    Script init(Create(VIPROGID_Initializer).get());
    EXPECT_EQ(E_ACCESSDENIED, init.Call(u"Initialize", Args().Number(static_cast<ULONG>(getppid()))));
    EXPECT_EQ(S_OK, init.Call(u"Initialize", Args().Number(static_cast<ULONG>(getpid()))));
}

TEST_F(InitializerTest, WithoutTheControllerTheCreationErrorComesBack) {
    ASSERT_TRUE(qv::test::UnregisterModule("qvliHostControl"));
    Script init(Create(VIPROGID_Initializer).get());
    EXPECT_EQ(CO_E_CLASSSTRING, init.Call(u"Initialize", Args().Number(static_cast<ULONG>(getpid()))));
    EXPECT_TRUE(Hosts().empty());
}

TEST_F(ZivTest, FriendlyNamesComeBackNewestFirst) {
    Script names(Create(VIPROGID_FriendlyNameList).get());
    for (const char16_t* n : {u"A", u"B", u"C"}) ASSERT_EQ(S_OK, names.Call(u"Add", Args().Text(n)));
    EXPECT_EQ(E_POINTER, names.Call(u"Add", Args().Null()));
    HRESULT hr = S_OK;
    EXPECT_EQ(u"", names.Text(u"First", Args(), &hr, DISPATCH_METHOD));
    EXPECT_EQ(E_FAIL, hr);
    std::vector<std::u16string> walked;
    for (;;) {
        qv::Variant more;
        ASSERT_EQ(S_OK, names.Call(u"HasNext", Args(), more.put()));
        if (more.v.boolVal != VARIANT_TRUE) break;
        walked.push_back(names.Text(u"Next", Args(), &hr, DISPATCH_METHOD));
        ASSERT_EQ(S_OK, hr);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"C", u"B", u"A"}), walked);
    names.Text(u"Next", Args(), &hr, DISPATCH_METHOD);
    EXPECT_EQ(E_FAIL, hr);
    // Only Clear starts the walk again.
    ASSERT_EQ(S_OK, names.Call(u"Clear"));
    ASSERT_EQ(S_OK, names.Call(u"Add", Args().Text(u"D")));
    EXPECT_EQ(u"D", names.Text(u"Next", Args(), &hr, DISPATCH_METHOD));
}

}  // namespace
}  // namespace zivtest
