// Passes of the printers-folder reader over both back ends, and the rules
// they are made of.
#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include "PrintersFolderReader.h"
#include "QueueSelection.h"
#include "common/CPException.h"
#include "peer.h"
#include "prnfolder_fixture.h"

namespace prnfoldertest {
namespace {

using prnfolder::PrintersFolderReader;

void Pass(bool offlineOnly = false) {
    PrintersFolderReader reader;
    reader.GetPrintersFolderContents(offlineOnly);
}

TEST(RecordText, EveryNameComesBackWhole) {
    const std::vector<std::u16string> names = {u"Plot", u"MyPlot", u"Lab|1", u"100%|x", u"%7C", u"R&D 'Plot' <A>"};
    std::u16string text = prnfolder::RecordText(names);
    EXPECT_EQ(u"Plot|MyPlot|Lab%7C1|100%25%7Cx|%257C|R&D 'Plot' <A>|", text);
    EXPECT_EQ(names, prnfolder::RecordNames(text));
    EXPECT_TRUE(prnfolder::RecordNames(u" ").empty());  // the blank marker of an empty folder
}

TEST(AdditionalInfo, ValuesCannotChangeTheDocument) {
    std::u16string s = prnfolder::AdditionalInfo(u"Plotara <T1200>", u"h&1", u"R&D 'Plot' \"<A>\"", u"10.0.0.1", u"IP");
    EXPECT_EQ(u"<additionalInfo><model>Plotara &lt;T1200&gt;</model><hostname>h&amp;1</hostname>"
              u"<friendlyName>R&amp;D &apos;Plot&apos; &quot;&lt;A&gt;&quot;</friendlyName><address>10.0.0.1</address>"
              u"<addressType>IP</addressType><connectionType></connectionType><printModel></printModel></additionalInfo>",
              s);
}

TEST(QueueSelection, ModelNamesAndWhichQueuesOfADeviceAreHandedOn) {
    using prnfolder::SelectionEntry;
    EXPECT_EQ(u"Plotara T1200", prnfolder::NormaliseModel(u"Plotara T1200 PS3"));
    EXPECT_EQ(u"Plotara 4200 PostScript", prnfolder::NormaliseModel(u"Plotara 4200ps"));
    EXPECT_TRUE(prnfolder::IsProductLine(u"Corvanne PLOTARA x"));
    EXPECT_FALSE(prnfolder::IsProductLine(u"Brindle LaserWriter 5"));
    // Two queues of one device (actions A and B): the PostScript one wins in either order.
    for (bool psFirst : {true, false}) {
        SelectionEntry e;
        auto add = [&](const char16_t* driver, const char16_t* name) { prnfolder::ApplySelectionRules(e, driver, name); };
        if (psFirst) add(u"Plotara T1200 PS3", u"PS");
        add(u"Plotara T1200", u"Plain");
        if (!psFirst) add(u"Plotara T1200 PS3", u"PS");
        EXPECT_EQ(u"PS", e.s0) << psFirst;
        EXPECT_TRUE(e.s1.empty() && e.s2.empty()) << psFirst;
        EXPECT_TRUE(e.Chose(u"ps"));
        EXPECT_FALSE(e.Chose(u"Plain"));
    }
    // A model no rule knows leaves the entry open: every queue of it is handed on.
    SelectionEntry open;
    prnfolder::ApplySelectionRules(open, u"Plotara X9", u"Q");
    EXPECT_FALSE(open.AnySet());
}

TEST(PassWorkers, OnePerDeviceWithinThePortMapAndTheOpenFiles) {
    using namespace prnfolder;
    const size_t kept = kFilesKept, per = kFilesPerWorker;
    const struct {
        size_t devices, limit, open;
        unsigned workers;
    } cases[] = {
        {12, 20000, 40, 12},                             // one per device
        {1, 20000, 40, 1},
        {500, 20000, 40, kPassWorkersMax},               // no more than the map holds
        {100, 40 + kept + 8 * per, 40, 8},               // the files leave room for eight
        {100, 40 + kept + 8 * per + per - 1, 40, 8},
        {100, 1024, 1000, 1},                            // no room: the caller's thread alone
        {100, 10, 40, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.workers, PassWorkers(c.devices, c.limit, c.open)) << c.devices << " " << c.limit << " " << c.open;
    EXPECT_GT(OpenFiles(), 0u);
    EXPECT_GT(FileLimit(), OpenFiles());
}

const char16_t kPlot[] = u"Plotara T1200";
const char16_t kOther[] = u"Brindle LaserWriter 5";

// The queues of the issue on each back end: a raw port of the test, USB, one
// product-line queue and one outside it.
class PassTest : public PrnFolderTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        PrnFolderTest::SetUp();
        UseBackend(GetParam());
        raw_ = std::to_string(listener_.port());
        if (GetParam() == Backend::Cups) {
            std::string err, out;
            ASSERT_TRUE(cupsd_.Start(&err)) << err;
            ASSERT_TRUE(cupsd_.AddQueue("PlotRaw", "socket://127.0.0.1:" + raw_, "Plotara T1200", &out)) << out;
            ASSERT_TRUE(cupsd_.AddQueue("PlotUsb", "usb://Corvanne/Plotara%20T1200?serial=42", "Plotara T1200", &out)) << out;
            ASSERT_TRUE(cupsd_.AddQueue("Office", "socket://127.0.0.2:9", "Brindle LaserWriter 5", &out)) << out;
        } else {
            auto add = [](const char16_t* name, const std::string& uri, const char16_t* driver) {
                qv::spool::StoreQueue q;
                q.name = name;
                q.port = qv::spool::PortForDeviceUri(uri);
                q.driver = driver;
                ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
            };
            add(u"PlotRaw", "socket://127.0.0.1:" + raw_, kPlot);
            add(u"PlotUsb", "usb://Corvanne/Plotara%20T1200?serial=42", kPlot);
            add(u"Office", "socket://127.0.0.2:9", kOther);
        }
    }
    void TearDown() override {
        cupsd_.Stop();
        PrnFolderTest::TearDown();
    }
    void RemoveQueue(const char* name) {
        if (GetParam() == Backend::Cups) {
            std::string out;
            ASSERT_EQ(0, cupsd_.Run({"lpadmin", "-x", name}, &out)) << out;
        } else {
            ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(qv::ToUtf16(name)));
        }
    }
    qv::test::RawListener listener_;
    std::string raw_;
    qv::test::CupsdPeer cupsd_;
};

TEST_P(PassTest, TheProductLineQueuesEnterThePortMapAndGoWithTheirQueues) {
    ASSERT_NO_THROW(Pass());
    std::map<std::u16string, std::u16string> want = {{u"PlotRaw", u"127.0.0.1"}, {u"PlotUsb", u"USB001"}};
    EXPECT_EQ(want, Devices());
    EXPECT_EQ(u"PlotRaw|PlotUsb|", Marker());
    // A second pass changes nothing.
    ASSERT_NO_THROW(Pass());
    EXPECT_EQ(want, Devices());
    RemoveQueue("PlotUsb");
    ASSERT_NO_THROW(Pass());
    want.erase(u"PlotUsb");
    EXPECT_EQ(want, Devices());
    EXPECT_EQ(u"PlotRaw|", Marker());
}

INSTANTIATE_TEST_SUITE_P(Backends, PassTest, ::testing::Values(Backend::Cups, Backend::Store),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

class StorePassTest : public PrnFolderTest {
protected:
    void SetUp() override {
        PrnFolderTest::SetUp();
        UseBackend(Backend::Store);
    }
    // A pass's time in ms when each lookup of an unreachable device costs
    // two attempts of attemptMs.
    long long TimedPass(DWORD attemptMs) {
        snmp_.Use(attemptMs);
        auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(Pass());
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
};

// Names that contain each other, a "|", or markup: each device goes exactly
// when its own queue goes.
TEST_F(StorePassTest, RemovalTakesExactlyTheQueueThatWent) {
    const std::u16string names[] = {u"Plot", u"MyPlot", u"Lab|1", u"Lab", u"R&D 'Plot' <A>"};
    int n = 0;
    for (const auto& name : names) {
        char16_t port[] = u"USB00x";
        port[5] = static_cast<char16_t>(u'1' + n++);
        StoreUsbQueue(name, port, kPlot);
    }
    ASSERT_NO_THROW(Pass());
    ASSERT_EQ(5u, Devices().size());
    for (const auto& gone : {u"Plot", u"Lab|1", u"R&D 'Plot' <A>"}) {
        ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(gone));
        ASSERT_NO_THROW(Pass());
        auto now = Devices();
        EXPECT_EQ(0u, now.count(gone)) << qv::ToUtf8(gone);
    }
    auto left = Devices();
    EXPECT_EQ(2u, left.size());
    EXPECT_EQ(1u, left.count(u"MyPlot"));
    EXPECT_EQ(1u, left.count(u"Lab"));
}

// A queue whose port resolves to nothing, after one that resolved, is not
// handed on with the earlier queue's address.
TEST_F(StorePassTest, AQueueThatDoesNotResolveTakesNothingFromTheQueueBefore) {
    StoreUsbQueue(u"First", u"USB001", kPlot);
    StoreUsbQueue(u"Nowhere", u"LPT7:", kPlot);
    ASSERT_NO_THROW(Pass());
    std::map<std::u16string, std::u16string> want = {{u"First", u"USB001"}};
    EXPECT_EQ(want, Devices());
    EXPECT_EQ(u"First|", Marker());
}

// A pass that brings new devices, updates and removals writes the map once:
// as many files as one change of the map outside a pass.
TEST_F(StorePassTest, APassWritesThePortMapOnce) {
    auto map = MakePortMap();
    MapWrites writes;
    ASSERT_TRUE(writes.ok());
    ASSERT_EQ(S_OK, map->Add(Device(u"P0", u"zero").get()));
    const int oneWrite = writes.Take();
    ASSERT_GT(oneWrite, 0);
    const std::pair<const char16_t*, const char16_t*> queues[] = {{u"Hall", u"USB001"}, {u"Lab", u"USB002"}, {u"Annex", u"USB003"}};
    for (const auto& [name, port] : queues) StoreUsbQueue(name, port, kPlot);
    ASSERT_NO_THROW(Pass());
    EXPECT_EQ(oneWrite, writes.Take());
    ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"Lab"));
    StoreUsbQueue(u"Yard", u"USB004", kPlot);
    ASSERT_NO_THROW(Pass());
    EXPECT_EQ(oneWrite, writes.Take());
    auto now = Devices();
    EXPECT_EQ(0u, now.count(u"Lab"));
    for (const char16_t* name : {u"Hall", u"Annex", u"Yard"}) EXPECT_EQ(1u, now.count(name)) << qv::ToUtf8(name);
}

// For one scope, an open-file limit that leaves the pass room for that many
// workers beside the files open now.
class FilesFor {
public:
    explicit FilesFor(unsigned workers) {
        if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
        rlimit r = old_;
        r.rlim_cur = prnfolder::OpenFiles() + prnfolder::kFilesKept + (workers + 1) * prnfolder::kFilesPerWorker - 1;
        ok_ = r.rlim_cur <= old_.rlim_cur && setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    ~FilesFor() {
        if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
    }
    FilesFor(const FilesFor&) = delete;
    FilesFor& operator=(const FilesFor&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

void StoreFarQueues(int queues) {
    for (int i = 0; i < queues; ++i) {
        std::u16string n = qv::ToUtf16(std::to_string(i + 2));
        StoreIpQueue(u"Far" + n, u"127.0.0." + n, 9100, kPlot);
    }
}

// Unreachable network queues are discovered side by side, on no more
// workers than the open files leave room for: eight here.
TEST_F(StorePassTest, UnreachableQueuesAreDiscoveredInParallelOnBoundedWorkers) {
    snmp_.Use(300);  // one unreachable device: two attempts of 300 ms
    const unsigned workers = 8;
    const int queues = workers + 4;
    StoreFarQueues(queues);
    FilesFor files(workers);
    ASSERT_TRUE(files.ok());
    auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(Pass());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(static_cast<size_t>(queues), Devices().size());
    // Two rounds of workers, not twelve lookups one after another; the upper
    // bound leaves room for a loaded machine and still refuses one at a time.
    EXPECT_GE(ms, 2 * 550);
    EXPECT_LT(ms, queues * 600 * 3 / 4);
}

// However many devices do not answer, together they cost about one time-out
// beyond what a pass over as many queues costs anyway.
TEST_F(StorePassTest, ManyUnreachableQueuesCostAboutOneTimeOut) {
    const int queues = 40;
    StoreFarQueues(queues);
    TimedPass(1);  // the devices enter the map; the passes after it compare
    // The quickest of three: one pass slowed by a loaded machine is no floor.
    auto quick = TimedPass(1);
    for (int i = 0; i < 2; ++i) quick = std::min(quick, TimedPass(1));
    const auto slow = TimedPass(1000);  // one unreachable device: two attempts of 1000 ms
    EXPECT_EQ(static_cast<size_t>(queues), Devices().size());
    // The pass did wait out the attempts. (Measured against the quick pass
    // this fails on a loaded machine, where the other queues' work fills
    // the wait.)
    EXPECT_GE(slow, 2 * 1000);
    // Less than three unreachable devices one after the other (room for a
    // loaded machine); eight at a time would be five rounds.
    EXPECT_LT(slow - quick, 3 * 2000);
    auto recorded = prnfolder::RecordNames(Marker());
    std::set<std::u16string> want, got(recorded.begin(), recorded.end());
    for (int i = 0; i < queues; ++i) want.insert(u"Far" + qv::ToUtf16(std::to_string(i + 2)));
    EXPECT_EQ(recorded.size(), got.size());
    EXPECT_EQ(want, got);
}

// Unreachable devices that come first among many answering ones: the pass
// records what it records when every device answers at once, and the
// unreachable ones still cost about one time-out together.
TEST_F(StorePassTest, UnreachableQueuesLeaveTheAnsweringOnesTheirWorkers) {
    const int far = 16, near = 16;
    StoreFarQueues(far);
    for (int i = 0; i < near; ++i) {
        char port[16];
        snprintf(port, sizeof port, "USB%03d", i + 1);
        StoreUsbQueue(u"Near" + qv::ToUtf16(std::to_string(i + 1)), qv::ToUtf16(port), kPlot);
    }
    TimedPass(1);
    const auto quick = TimedPass(1);
    const auto devices = Devices();
    const auto marker = Marker();
    EXPECT_EQ(static_cast<size_t>(far + near), devices.size());
    const auto slow = TimedPass(600);  // one unreachable device: two attempts of 600 ms
    EXPECT_EQ(devices, Devices());
    EXPECT_EQ(marker, Marker());
    EXPECT_TRUE(snmp_.WaitRequest(0));  // the unreachable devices were asked
    EXPECT_LT(slow - quick, 3 * 1200);
}

TEST_F(StorePassTest, WithoutServiceDiscoveryThePassFailsAndKeepsTheMap) {
    StoreUsbQueue(u"First", u"USB001", kPlot);
    ASSERT_NO_THROW(Pass());
    ASSERT_TRUE(qv::test::UnregisterModule("qvliSvcFinder"));
    ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"First"));
    try {
        Pass();
        ADD_FAILURE() << "the pass did not fail";
    } catch (const CPException& e) {
        EXPECT_EQ(E_FAIL, e.code());
        EXPECT_STREQ("PFR::GetPrintersFolderContents, failCode:3", e.what());
    }
    EXPECT_EQ(1u, Devices().count(u"First"));
    EXPECT_EQ(u"First|", Marker());
}

}  // namespace
}  // namespace prnfoldertest
