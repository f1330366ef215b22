// The printers-folder listener over the store back end, and the watcher
// component created by ProgID in the component host.
#include <signal.h>
#include <filesystem>
#include "IArchives.h"
#include "PFL.h"
#include "PrintersFolder.h"
#include "com/remote.h"
#include "prnfolder_fixture.h"
#include "sync/sync.h"
#include "wire_client.h"

namespace prnfoldertest {
namespace {

using prnfolder::PFL;

const char16_t kPlot[] = u"Plotara T1200";
const char16_t kFallback[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print";
const char16_t kLanMan[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print Services\\Servers";

class WatcherTest : public PrnFolderTest {
protected:
    void SetUp() override {
        PrnFolderTest::SetUp();
        UseBackend(Backend::Store);
    }
    void TearDown() override {
        if (pfl_) {
            pfl_->Stop();
            EXPECT_TRUE(pfl_->WaitEnded(20000));
            pfl_.reset();
        }
        PrnFolderTest::TearDown();
    }
    PFL& Start(prnfolder::ListenerTiming timing = {}) {
        pfl_ = std::make_unique<PFL>(timing);
        pfl_->Init();
        EXPECT_TRUE(pfl_->WaitWatching(20000));
        return *pfl_;
    }
    std::unique_ptr<PFL> pfl_;
};

TEST_F(WatcherTest, AQueueAddedOrRemovedIsPassedOn) {
    PFL& pfl = Start();
    StoreUsbQueue(u"Hall", u"USB001", kPlot);
    ASSERT_TRUE(qv::test::WaitUntil([] { return Devices().count(u"Hall") == 1; }, 20000));
    ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"Hall"));
    EXPECT_TRUE(qv::test::WaitUntil([] { return Devices().empty(); }, 20000));
    EXPECT_TRUE(pfl.WaitPasses(2, 20000));
    pfl.Stop();
    EXPECT_TRUE(pfl.WaitEnded(20000));
}

// A queue added while a pass runs (held up by an unanswered device lookup)
// brings a pass of its own.
TEST_F(WatcherTest, AChangeWhileAPassRunsIsNotLost) {
    snmp_.Use(800);
    PFL& pfl = Start();
    StoreIpQueue(u"Far", u"127.0.0.2", 9100, kPlot);
    ASSERT_TRUE(snmp_.WaitRequest(20000));
    StoreUsbQueue(u"Hall", u"USB001", kPlot);
    EXPECT_TRUE(qv::test::WaitUntil([] { return Devices().count(u"Hall") == 1; }, 20000));
    EXPECT_TRUE(pfl.WaitPasses(2, 20000));
}

// Passes that fail (no service discovery) leave the printers key watched.
TEST_F(WatcherTest, AFailedPassLeavesItsKeyWatched) {
    ASSERT_TRUE(qv::test::UnregisterModule("qvliSvcFinder"));
    PFL& pfl = Start();
    StoreUsbQueue(u"One", u"USB001", kPlot);
    ASSERT_TRUE(pfl.WaitPasses(1, 20000));
    // Changes made while a pass runs may fold into it; wait for quiet first.
    unsigned seen = pfl.Passes();
    StoreUsbQueue(u"Two", u"USB002", kPlot);
    EXPECT_TRUE(pfl.WaitPasses(seen + 1, 20000));
    EXPECT_TRUE(Devices().empty());
}

// Without a servers key the listener watches the fallback key; once a
// servers key appears it switches to it and keeps watching it.
TEST_F(WatcherTest, TheServersKeyIsWatchedOnceItAppears) {
    SetValue(kFallback, u"Seed", u"1");
    PFL& pfl = Start({50, 900000});
    unsigned before = pfl.Passes();
    SetValue(kLanMan, u"Made", u"1");
    // The switch pass and five retry passes.
    ASSERT_TRUE(pfl.WaitPasses(before + 6, 20000));
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        unsigned n = pfl.Passes();
        return !pfl.WaitPasses(n + 1, 500);
    }, 20000));
    unsigned settled = pfl.Passes();
    SetValue(kLanMan, u"Changed", u"2");
    EXPECT_TRUE(pfl.WaitPasses(settled + 1, 20000));
}

size_t ThreadsOfThisProcess() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

// A listener destroyed without Stop ends its thread and joins it, while it
// watches and while a pass runs (held up by an unanswered device lookup).
TEST_F(WatcherTest, ADestroyedListenerLeavesNoThreadBehind) {
    for (bool inPass : {false, true}) {
        SCOPED_TRACE(inPass ? "in a pass" : "watching");
        size_t before = ThreadsOfThisProcess();
        snmp_.Use(300);
        PFL& pfl = Start();
        if (inPass) {
            StoreIpQueue(u"Far", u"127.0.0.2", 9100, kPlot);
            ASSERT_TRUE(snmp_.WaitRequest(20000));
        }
        (void)pfl;
        pfl_.reset();
        // The registry's change watcher ends on its own once nothing is watched.
        EXPECT_TRUE(qv::test::WaitUntil([&] { return ThreadsOfThisProcess() <= before; }, 10000));
        if (inPass) {
            ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"Far"));
        }
    }
}

// The watcher by its ProgID: created in the component host (the
// ForceToOutOfProc registration), Init's pass fills the map and the host's
// listener follows the printers folder.
class HostedWatcherTest : public PrnFolderTest {
protected:
    void SetUp() override {
        PrnFolderTest::SetUp();
        UseBackend(Backend::Store);
        ASSERT_TRUE(qv::test::SetSurrogate(APPID_ComponentHost));
        // This process keeps the archive key of the first root it used; the
        // host signs the port map with this root's key.
        qv::ComPtr<ISecuredArchive> archives;
        ASSERT_EQ(S_OK, archives.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, archives->ClearCache());
    }
    void TearDown() override {
        HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, u"CompanionProcess");
        SetEvent(ev);
        CloseHandle(ev);
        for (pid_t p : qv::test::ProcessesOnThisRoot("QVPUHost"))
            if (!qv::test::WaitUntil([&] { return kill(p, 0) != 0; }, 5000)) kill(p, SIGKILL);
        PrnFolderTest::TearDown();
    }
};

TEST_F(HostedWatcherTest, RunsInTheComponentHost) {
    StoreUsbQueue(u"Hall", u"USB001", kPlot);
    qv::ComPtr<IPrintersFolder> pf;
    ASSERT_EQ(S_OK, PlatformServices::CreateInstance(PROGID_CEmpty, nullptr, IID_IPrintersFolder, pf.put_void()));
    ASSERT_TRUE(pf);
    EXPECT_FALSE(qv::test::ProcessesOnThisRoot("QVPUHost").empty());
    EXPECT_EQ(S_OK, pf->Init());
    EXPECT_EQ(1u, Devices().count(u"Hall"));
    StoreUsbQueue(u"Lab", u"USB002", kPlot);
    EXPECT_TRUE(qv::test::WaitUntil([] { return Devices().count(u"Lab") == 1; }, 20000));
    // A second Init runs a pass and starts no second listener.
    EXPECT_EQ(S_OK, pf->Init());
    EXPECT_EQ(S_OK, pf->Shutdown());
}

}  // namespace
}  // namespace prnfoldertest
