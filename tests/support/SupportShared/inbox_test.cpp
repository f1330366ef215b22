// The prescriptions inbox and the metrics store: two processes writing at
// once, the listings, the events' order against the store's lock, the
// bounded waits and the files that cannot be read.
#include <sys/resource.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include "MetricsStore.h"
#include "PrescriptionsStore.h"
#include "RegisteredApplications.h"
#include "SupportStores.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {

using qv::support::MetricsEvent;
using qv::support::MetricsStore;
using qv::support::Prescription;
using qv::support::PrescriptionFilter;
using qv::support::PrescriptionsStore;

constexpr char16_t kApp[] = u"QvInboxProbe";

// One call of the listener. The Prescription pointer may be null, and both texts are empty then.
// lockFree tells whether another thread got the store's lock during the call.
struct Heard {
    PrescriptionsStore::Change change;
    std::u16string solution, device;
    bool lockFree;
};

class InboxTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Probe"}));
        ASSERT_EQ(S_OK, inbox.SetApplication(kApp));
        // Another thread takes the lock while the listener runs: the store
        // must have let it go by then.
        inbox.SetListener([this](PrescriptionsStore::Change c, const Prescription* p) {
            bool free = false;
            // The wait is bounded by 200, so a lock still held shows up as false and not as a
            // hang. The join ends the thread before free is read.
            std::thread([&] { free = qv::support::StoreLock(PrescriptionsStore::kMutex, 200).result() == S_OK; }).join();
            heard.push_back({c, p ? p->solutionId : u"", p ? p->deviceId : u"", free});
        });
    }
    // The default filter sets no condition and lists everything. EXPECT is used because a fatal
    // ASSERT needs a function that returns void.
    std::vector<Prescription> List(PrescriptionFilter f = {}) {
        std::vector<Prescription> out;
        EXPECT_EQ(S_OK, inbox.List(f, out));
        return out;
    }
    PrescriptionsStore inbox;
    std::vector<Heard> heard;
};

const struct {
    const char16_t *id, *model;
} kDevices[] = {{u"Dev-1", u"Model X"}, {u"DEV-2", u"model x"}, {u"dev-3", u"Model Y"}};

QV_CHILD(add_prescriptions) {
    PrescriptionsStore inbox;
    if (inbox.SetApplication(kApp) != S_OK || inbox.Initialize() != S_OK) return 1;
    for (int i = 0; i < 10; ++i)
        for (const auto& d : kDevices)
            if (inbox.Add(qv::ToUtf16(args.at(0) + std::to_string(i)), d.id, 3, d.model) != S_OK) return 2;
    return 0;
}

TEST_F(InboxTest, TwoProcessesAddAtOnceAndEveryListingFindsThem) {
    std::u16string before = u"00000000000000", after = u"99999999999999";
    std::vector<qv::test::Child> kids;
    for (const char* who : {"A", "B"}) kids.push_back(qv::test::StartChild("add_prescriptions", {who}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(60000));
    EXPECT_EQ(60u, List().size());

    // The filter takes pointers to its texts, so these variables have to outlive the listings. A
    // null pointer sets no condition, while a pointer to an empty text is one: with noDevice
    // nothing is found, since all 60 additions name a device.
    std::u16string dev1 = u"DEV-1", sol = u"B7", modelX = u" MODEL x ", modelY = u"Model Y", noDevice = u"";
    // Counts follow from 2 processes, 10 solutions and 3 devices: one device has 2 x 10 = 20
    // additions, B7 alone has 3, Model X covers two devices and has 40, and B7 with Model Y leaves
    // 1.
    struct Case {
        const char* name;
        PrescriptionFilter filter;
        size_t count;
    } cases[] = {
        {"device, in any case", {.deviceId = &dev1}, 20},
        {"solution", {.solutionId = &sol}, 3},
        {"model, trimmed and in any case", {.model = &modelX}, 40},
        {"model and solution", {.solutionId = &sol, .model = &modelY}, 1},
        {"no device", {.deviceId = &noDevice}, 0},
        {"every time", {.from = before, .to = after}, 60},
        {"before any", {.to = before}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.count, List(c.filter).size());
    }
    std::vector<Prescription> b7 = List({.solutionId = &sol});
    ASSERT_EQ(3u, b7.size());
    EXPECT_EQ(u"dev-1", b7[0].deviceId);
    EXPECT_EQ(u"Model X", b7[0].model);  // the root keeps the first adder's text
    EXPECT_EQ(3, b7[0].idType);
    EXPECT_EQ(14u, b7[0].stamp.size());
    // One stamp bounds a listing on both sides.
    EXPECT_EQ(b7[0], List({.solutionId = &sol, .from = b7[0].stamp, .to = b7[0].stamp}).at(0));

    std::vector<std::u16string> solutions;
    EXPECT_EQ(S_OK, inbox.PrescribedSolutions(solutions));
    EXPECT_EQ(20u, solutions.size());

    // Same solution and device in other letter case: the addition is refused as a duplicate and,
    // as the count of events below shows, not announced.
    EXPECT_EQ(PrescriptionsStore::kAlreadyThere, inbox.Add(u"A1", u"dEv-1", 3, u"model X"));
    EXPECT_EQ(S_OK, inbox.Remove(u"A1", u"DEV-1"));
    EXPECT_EQ(PrescriptionsStore::kNotFound, inbox.Remove(u"A1", u"dev-1"));
    EXPECT_EQ(59u, List().size());
    EXPECT_EQ(S_OK, inbox.Clear());
    EXPECT_TRUE(List().empty());
    // The removal and the clearing. The children's 60 additions went through objects of their own,
    // and the refused addition and the second removal changed nothing, so none of them reach this
    // listener.
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(PrescriptionsStore::Change::Removed, heard[0].change);
    EXPECT_EQ(u"dev-1", heard[0].device);
    EXPECT_EQ(PrescriptionsStore::Change::Cleared, heard[1].change);
    for (const Heard& h : heard) EXPECT_TRUE(h.lockFree);
}

TEST_F(InboxTest, InitializeKeepsWhatAnotherObjectStored) {
    ASSERT_EQ(S_OK, inbox.Initialize());
    EXPECT_EQ(PrescriptionsStore::kAlreadyInitialized, inbox.Initialize());
    ASSERT_EQ(S_OK, inbox.Add(u"S1", u"", 0, u""));
    PrescriptionsStore second;
    ASSERT_EQ(S_OK, second.SetApplication(kApp));
    // A second object initializes over a store that already holds S1 and must leave it there;
    // kAlreadyInitialized concerns the object, not the store.
    EXPECT_EQ(S_OK, second.Initialize());
    EXPECT_EQ(S_OK, second.Add(u"S2", u"d", 1, u"M"));
    std::vector<Prescription> all = List();
    ASSERT_EQ(2u, all.size());
    std::vector<std::u16string> solutions;
    EXPECT_EQ(S_OK, inbox.PrescribedSolutions(solutions));
    std::sort(solutions.begin(), solutions.end());
    EXPECT_EQ((std::vector<std::u16string>{u"S1", u"S2"}), solutions);
    // S2 was added through second, which has no listener, so S1 alone is heard of.
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(PrescriptionsStore::Change::Added, heard[0].change);
    EXPECT_TRUE(heard[0].lockFree);

    PrescriptionsStore stranger;
    EXPECT_EQ(PrescriptionsStore::kNotRegistered, stranger.SetApplication(u"QvNobody"));
    EXPECT_EQ(PrescriptionsStore::kNotRegistered, stranger.Add(u"S1", u"", 0, u""));
    EXPECT_EQ(S_OK, inbox.Finalize());
    EXPECT_TRUE(List().empty());
}

QV_CHILD(add_one_prescription) {
    PrescriptionsStore inbox;
    if (inbox.SetApplication(kApp) != S_OK) return 1;
    return inbox.Add(qv::ToUtf16(args.at(0)), u"d1", 1, u"M") == S_OK ? 0 : 2;
}

// An object adds twice, something else changes the model's file, and the
// object adds to an earlier solution and a new one: the file then holds
// what the other writer left with both additions, in order.
TEST_F(InboxTest, AdditionsKeepWhatAnotherWriterLeftInBetween) {
    const std::string path = inbox.ModelFile(u"M");
    PrescriptionsStore other;
    ASSERT_EQ(S_OK, other.SetApplication(kApp));
    // One record, S9 for d9, in the store's own format. Written through ProtectedFile it makes a
    // readable file; written plainly it counts as spoiled.
    const std::string replacement =
        "<In app=\"QvInboxProbe\" PM=\"M\"><Sol><SID>S9</SID><Pres><DID>d9</DID><DIDT>1</DIDT><TS>20260101120000</TS>"
        "</Pres></Sol></In>";
    // meanwhile runs between the object's second and third addition; next is what the third
    // returns, and after lists the records in file order. With S4 added in between, S1/d2 still
    // joins S1 at the front, and S3 comes last, behind S4. After a clearing S1 is made anew and
    // holds d2 alone.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        HRESULT next;
        std::vector<std::u16string> after;
    } cases[] = {
        {"nothing", [] {}, S_OK, {u"S1/d1", u"S1/d2", u"S2/d1", u"S3/d1"}},
        {"another process added", [] { EXPECT_EQ(0, qv::test::RunChild("add_one_prescription", {"S4"}, 20000)); }, S_OK,
         {u"S1/d1", u"S1/d2", u"S2/d1", u"S4/d1", u"S3/d1"}},
        {"another object removed", [&] { EXPECT_EQ(S_OK, other.Remove(u"S2", u"d1")); }, S_OK, {u"S1/d1", u"S1/d2", u"S3/d1"}},
        {"another object cleared", [&] { EXPECT_EQ(S_OK, other.Clear()); }, S_OK, {u"S1/d2", u"S3/d1"}},
        {"another writer replaced it",
         [&] { EXPECT_EQ(S_OK, qv::support::ProtectedFile(PrescriptionsStore::kDescription).Write(path, replacement)); }, S_OK,
         {u"S9/d9", u"S1/d2", u"S3/d1"}},
        {"it was spoiled", [&] { qv::test::WriteFile(path, replacement); }, qv::support::kMovedAside, {u"S1/d2", u"S3/d1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // inbox lives through all the cases, so the file goes first: with S1/d1 still in it, the
        // next addition would be refused as a duplicate.
        std::filesystem::remove(path);
        ASSERT_EQ(S_OK, inbox.Add(u"S1", u"d1", 1, u"M"));
        ASSERT_EQ(S_OK, inbox.Add(u"S2", u"d1", 1, u"M"));
        c.meanwhile();
        EXPECT_EQ(c.next, inbox.Add(u"S1", u"d2", 1, u"M"));
        // Whatever the third addition met, the fourth finds a file in order again, so even after
        // kMovedAside it returns S_OK.
        EXPECT_EQ(S_OK, inbox.Add(u"S3", u"d1", 1, u"M"));
        std::vector<std::u16string> found;
        for (const Prescription& p : List()) found.push_back(p.solutionId + u"/" + p.deviceId);
        EXPECT_EQ(c.after, found);
    }
}

// Writes beyond 1 KB fail in this process from here on.
void CapFileSize() {
    // Ignored, the signal no longer ends the process, and a write past the limit fails with an
    // error the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit alike, and for the whole process, so this belongs in a child and not in
    // the test itself.
    rlimit cap{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &cap);
}

// Tries one oversized write on each store. Exit code 2 means that the inbox returned something
// other than kWriteFailed or called its listener, 3 that the metrics store did not return
// kWriteFailed.
QV_CHILD(add_without_room) {
    PrescriptionsStore inbox;
    bool heard = false;
    inbox.SetListener([&](PrescriptionsStore::Change, const Prescription*) { heard = true; });
    if (inbox.SetApplication(kApp) != S_OK) return 1;
    // The named mutexes live in files of their own: made before the cap.
    qv::support::StoreLock inboxLock(PrescriptionsStore::kMutex), metricsLock(MetricsStore::kMutex);
    CapFileSize();
    std::u16string large(4000, u'x');
    if (inbox.Add(large, u"d", 1, u"M") != PrescriptionsStore::kWriteFailed || heard) return 2;
    MetricsStore metrics;
    return metrics.Log({.type = u"t", .locale = u"en", .collectionId = large}) == MetricsStore::kWriteFailed ? 0 : 3;
}

TEST_F(InboxTest, AFailedWriteIsReportedAndHeardOfByNobody) {
    ASSERT_EQ(S_OK, inbox.Add(u"S1", u"d", 1, u"M"));
    MetricsStore metrics;
    ASSERT_EQ(S_OK, metrics.Log({.type = u"t", .locale = u"en", .collectionId = u"c"}));
    // The child aims at the files just written, model M and the empty model, so the counts below
    // show that the old content survived the failed writes.
    EXPECT_EQ(0, qv::test::RunChild("add_without_room", {}, 20000));
    EXPECT_EQ(1u, List().size());
    std::vector<MetricsEvent> events;
    EXPECT_EQ(S_OK, metrics.Events(nullptr, events));
    EXPECT_EQ(1u, events.size());
}

TEST_F(InboxTest, WaitsOnEitherStoreAreBounded) {
    for (const char* mutex : {PrescriptionsStore::kMutex, MetricsStore::kMutex}) {
        SCOPED_TRACE(mutex);
        std::string flag = MakeDir("held") + "/flag";
        qv::test::Child holder = qv::test::StartChild("hold_store_lock", {mutex, flag});
        // Waits for the child's word that it holds the lock; without this the call below could
        // come first and succeed.
        ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(flag) == "held"; }, 5000));
        PrescriptionsStore inbox(100);
        MetricsStore metrics(100);
        ASSERT_EQ(S_OK, inbox.SetApplication(kApp));
        std::vector<MetricsEvent> events;
        // This compares pointers, not texts, which works because the loop variable holds the very
        // pointer named in the list.
        HRESULT got = mutex == PrescriptionsStore::kMutex ? inbox.Add(u"S", u"", 0, u"") : metrics.Events(nullptr, events);
        EXPECT_EQ(HRESULT_FROM_WIN32(WAIT_TIMEOUT), got);
        holder.Kill();
        // A flag left from the first round would end the next round's wait before its child holds
        // anything.
        std::filesystem::remove_all(root() + "/held");
    }
}

using MetricsTest = InboxTest;

TEST_F(MetricsTest, TwoModelsAreLoggedReadBackAndClearedAsSent) {
    MetricsStore metrics;
    // Three of the four events name a model; trimmed and without regard to case, two of them are
    // Model X. The one without a model carries the error code.
    for (const char16_t* model : {u"Model X", u"Model Y", u" model x", u""})
        ASSERT_EQ(S_OK, metrics.Log({.type = u"prescription", .locale = u"en-GB", .application = kApp, .model = model,
                                     .collectionId = u"C&1", .errorCode = model[0] ? u"" : u"0x80004005", .stepFailure = u"<2>"}));
    EXPECT_EQ(E_INVALIDARG, metrics.Log({.type = u"t", .collectionId = u"c"}));
    std::vector<MetricsEvent> x, all;
    std::u16string modelX = u"MODEL X";
    ASSERT_EQ(S_OK, metrics.Events(&modelX, x));
    ASSERT_EQ(2u, x.size());
    // This event was logged with the model in lower case and a leading space: the text of the
    // model's first event is the one kept.
    EXPECT_EQ(u"Model X", x[1].model);
    EXPECT_EQ(u"C&1", x[1].collectionId);
    EXPECT_EQ(u"<2>", x[1].stepFailure);
    EXPECT_EQ(u"", x[1].errorCode);
    EXPECT_EQ(19u, x[1].stamp.size());
    EXPECT_FALSE(x[1].os.empty());
    ASSERT_EQ(S_OK, metrics.Events(nullptr, all));
    EXPECT_EQ(4u, all.size());

    // Logged after the report was read: kept for the next one.
    MetricsStore other;
    ASSERT_EQ(S_OK, other.Log({.type = u"late", .locale = u"en", .model = u"Model Y", .collectionId = u"c"}));
    // Clear removes what this object has read, the four events of the last listing, so the late
    // one stays until it has been read too.
    EXPECT_EQ(S_OK, metrics.Clear(nullptr));
    ASSERT_EQ(S_OK, metrics.Events(nullptr, all));
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(u"late", all[0].type);
    EXPECT_EQ(S_OK, metrics.Clear(nullptr));
    EXPECT_EQ(S_OK, metrics.Events(nullptr, all));
    EXPECT_TRUE(all.empty());
    // Nothing of Model X is left to delete, and that is reported as a failure.
    EXPECT_EQ(MetricsStore::kDeleteFailed, metrics.Clear(&modelX));
}

// Each bad file, at the place of the model's file of each store.
TEST_F(InboxTest, AFileThatCannotBeReadIsMovedAsideAndReported) {
    // Real files of both stores for a model Other: their bytes serve below as a file to cut short
    // and as one with the wrong model.
    ASSERT_EQ(S_OK, inbox.Add(u"S0", u"d", 1, u"Other"));
    std::string otherInbox = qv::test::ReadFile(inbox.ModelFile(u"Other"));
    MetricsStore metrics;
    ASSERT_EQ(S_OK, metrics.Log({.type = u"t", .locale = u"en", .model = u"Other", .collectionId = u"c"}));
    std::string otherMetrics = qv::test::ReadFile(MetricsStore::ModelFile(u"Other"));

    // Aside: the file is moved and the addition goes into a new one. Kept: the call fails and the
    // file stays as it was. Empty: the file counts as having no records, and nothing is moved.
    enum { Aside, Kept, Empty };
    struct Case {
        const char* name;
        std::function<void(const std::string& path, bool inboxStore)> make;
        int outcome;
    } cases[] = {
        {"not sealed", [](const std::string& p, bool) { qv::test::WriteFile(p, "<In app=\"x\"/>"); }, Aside},
        {"another description", [](const std::string& p, bool) { qv::support::ProtectedFile("{other}").Write(p, "<In/>"); }, Aside},
        {"cut short", [&](const std::string& p, bool in) { qv::test::WriteFile(p, (in ? otherInbox : otherMetrics).substr(0, 30)); }, Aside},
        {"0 bytes", [](const std::string& p, bool) { qv::test::WriteFile(p, ""); }, Empty},
        {"another model's file", [&](const std::string& p, bool in) { qv::test::WriteFile(p, in ? otherInbox : otherMetrics); }, Kept},
        {"not XML", [](const std::string& p, bool in) {
             qv::support::ProtectedFile(in ? PrescriptionsStore::kDescription : MetricsStore::kDescription).Write(p, "<In><Sol>");
         }, Kept},
    };
    for (const auto& c : cases)
        for (bool inInbox : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inInbox ? " (inbox)" : " (metrics)"));
            std::string path = inInbox ? inbox.ModelFile(u"M") : MetricsStore::ModelFile(u"M");
            // Both names are cleared, so that a file moved aside in an earlier round is not taken
            // for this round's.
            std::filesystem::remove(path);
            std::filesystem::remove(path + ".unreadable");
            c.make(path, inInbox);
            std::string bad = qv::test::ReadFile(path);
            HRESULT hr = inInbox ? inbox.Add(u"S1", u"d", 1, u"M")
                                 : metrics.Log({.type = u"t", .locale = u"en", .model = u"M", .collectionId = u"c"});
            if (c.outcome == Kept) {
                EXPECT_TRUE(FAILED(hr));
                EXPECT_EQ(bad, qv::test::ReadFile(path));
                continue;
            }
            EXPECT_EQ(c.outcome == Aside ? qv::support::kMovedAside : S_OK, hr);
            EXPECT_EQ(c.outcome == Aside, std::filesystem::exists(path + ".unreadable"));
            if (c.outcome == Aside) {
                EXPECT_EQ(bad, qv::test::ReadFile(path + ".unreadable"));
            }
            std::u16string m = u"M";
            std::vector<Prescription> p;
            std::vector<MetricsEvent> e;
            EXPECT_EQ(S_OK, inInbox ? inbox.List({.model = &m}, p) : metrics.Events(&m, e));
            EXPECT_EQ(1u, inInbox ? p.size() : e.size());
        }
}

}  // namespace
