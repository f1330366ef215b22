// The event manager made in process, where no surrogate is configured: the
// service it fronts belongs to the process.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>
#include "comtest.h"
#include "event_fixture.h"
#include "events_test.h"
#include "qvtest.h"
#include "registration.h"

namespace {

using namespace events_test;

// Each test starts with a relay client attached under the name c1, so a subscription naming it has
// somewhere to deliver before the first event is posted. Make and Post go through the interfaces
// of the real manager object, while the inherited sink_ records what the relay received.
class InProcess : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        // A fatal failure inside Attach only returns from Attach; the macro makes SetUp return as
        // well.
        ASSERT_NO_FATAL_FAILURE(Attach(u"c1"));
    }
    static qv::ComPtr<IEventManagerEx> Make() { return NewEventManager(); }
    // Events enter through the manager's other interface, IPUComBaseClient. A failed query for it
    // comes back as the result, so a caller's check covers both the query and the delivery.
    static HRESULT Post(IEventManagerEx* em, const std::u16string& doc) {
        qv::ComPtr<IPUComBaseClient> client;
        HRESULT hr = qv::ComPtr<IEventManagerEx>(em).As(client);
        if (FAILED(hr)) return hr;
        qv::Bstr d(doc.c_str());
        BSTR exc = nullptr;
        hr = client->Deliver(d.get(), &exc);
        // Freed on success and failure alike; SysFreeString accepts null, so a call that set no
        // text needs no case of its own.
        SysFreeString(exc);
        return hr;
    }
};

TEST_F(InProcess, RegistersTheClassForTheSharedHost) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_EventMgr, .description = u"ConsEventMgr Class",
                                     .progId = u"RADIZ.EventManagerEx.1", .versionIndependent = u"RADIZ.EventManagerEx",
                                     .curVer = u"RADIZ.EventManagerEx.1", .threading = u"free", .appId = &APPID_ComponentHost,
                                     .typeLib = &LIBID_EventsLib, .module = "qvliEvents"});
    EXPECT_TRUE(qv::test::ClassesRootKeyExists(u"CLSID\\" + qv::test::GuidText(CLSID_EventMgr) + u"\\Programmable"));
}

TEST_F(InProcess, ObjectsComingAndGoingNeitherRestartNorStopTheService) {
    auto a = Make();
    std::u16string id;
    // Made non-persistent because a persistent subscription would be restored by a restart, and
    // the later deliveries would not reveal that one had happened.
    ASSERT_EQ(S_OK, Subscribe(a.get(), SoftwareSubscription(u"E0", u"c1", false), &id));
    for (int i = 0; i < 3; ++i) {
        auto b = Make();  // a start would drop the non-persistent subscription
        qv::Bstr none(u"");
        EXPECT_EQ(S_OK, b->InitializeGS(none.get(), 0));
    }                     // and a final release would stop the notifiers
    ASSERT_EQ(S_OK, Post(a.get(), SoftwareEvent(u"E0", 1)));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 1; }, 5000));
    // Each b ended with its turn of the loop, so this drops the last manager object the test
    // holds. The second event is posted through a new object and must still find the subscription
    // made through the first.
    a = nullptr;
    auto c = Make();
    ASSERT_EQ(S_OK, Post(c.get(), SoftwareEvent(u"E0", 2)));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return sink_->Count() == 2; }, 5000));
    // The second document carries the ID handed out at the start, so it is the same subscription
    // and not one made anew.
    EXPECT_EQ(id, Between(sink_->Docs()[1], u"SubscriptionID"));
    EXPECT_EQ(S_OK, Unsubscribe(c.get(), id));
    // Stop (the host controller's, in its own process) may come twice.
    qv::Bstr stop(u"Stop");
    EXPECT_EQ(S_OK, c->Stop(stop.get()));
    EXPECT_EQ(S_OK, c->Stop(stop.get()));
}

// The one good subscription made first stays alive through all the refused calls, and the
// successful Unsubscribe at the end shows that none of them ended it.
TEST_F(InProcess, AnswersEachCallWithItsDocumentedResult) {
    auto em = Make();
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(em.get(), SoftwareSubscription(u"E0", u"c1", false), &id));
    struct Case {
        const char16_t* type;
        // Kept unsigned because a code such as 0x800000E0 lies above the largest signed 32-bit
        // value and would be a narrowing error in a braced list; the comparison casts it back.
        uint32_t hr;
        // The defaults are the answer to a name that no manager goes by, so only the rows that
        // differ, XDM and TIM, spell theirs out.
        HRESULT caps = E_FAIL;
        const char16_t* capsText = u"Incorrect manager name passed";
    } types[] = {{u"sof", 0x800000E0},
                 {u"XDM", 0x800000D6, E_FAIL, u"Failed to get port ID"},  // no device service
                 {u"TIM", 0x8000006A, E_NOTIMPL, u"GetEventCapabilities is not implemented"},  // not a schedule
                 {u"", 0x800000E0}};
    // Manager names are matched by case: sof is refused here, while SOF is accepted below.
    for (const Case& c : types) {
        EXPECT_EQ(static_cast<HRESULT>(c.hr), Subscribe(em.get(), SoftwareSubscription(u"E0", u"c1", false), nullptr, c.type));
        qv::Bstr t(c.type);
        BSTR exc = nullptr, caps = nullptr;
        EXPECT_EQ(c.caps, em->GetEventCapabilities(nullptr, t.get(), &exc, &caps)) << qv::ToUtf8(c.type);
        EXPECT_EQ(c.capsText, Str(exc));
        SysFreeString(exc);
    }
    // The relay is a class that exists but is not listed as an event consumer, so a subscription
    // naming it is refused.
    EXPECT_EQ(E_INVALIDARG, Subscribe(em.get(), SoftwareSubscription(u"E1", u"c1", false, u"progID:RADIZ.TestEventRelay"), nullptr));
    qv::Bstr sof(u"SOF"), bsi(u"BSI"), sid(id.c_str()), empty(u""), bad(u"___"), unknown(u"Nobody_x");
    BSTR exc = nullptr, out = nullptr;
    EXPECT_EQ(E_NOTIMPL, em->GetEventCapabilities(nullptr, sof.get(), &exc, &out));
    EXPECT_EQ(u"GetEventCapabilities is not implemented", Str(exc));
    SysFreeString(exc);
    exc = nullptr;
    EXPECT_EQ(E_NOTIMPL, em->GetData(nullptr, nullptr, &exc, &out));
    // Both refused calls were given out, and it is still null, so there is nothing to free.
    EXPECT_EQ(nullptr, out);
    // The rows fix the order of the checks. For a live subscription, soon gets a code of its own
    // while PT1H gets the not-implemented answer, so the duration is read first. An ID made only
    // of separators and an ID that is well formed but unknown are told apart by their codes.
    struct Renew {
        BSTR type, id;
        const char16_t* duration;
        uint32_t hr;
    } renews[] = {
        {sof.get(), sid.get(), u"PT1H", 0x80004001},         // read, but a software subscription does not age
        {sof.get(), sid.get(), u"P1D", 0x80004001},
        {sof.get(), sid.get(), u"", 0x80004001},
        {sof.get(), sid.get(), u"soon", 0x800000E4},
        {sof.get(), empty.get(), u"", 0x800000E6},
        {sof.get(), bad.get(), u"", 0x800002C0},
        {bsi.get(), sid.get(), u"", 0x800000E0},
        {sof.get(), unknown.get(), u"", 0x800000E0},
    };
    for (const Renew& r : renews) {
        qv::Bstr d(r.duration);
        BSTR e = nullptr;
        EXPECT_EQ(static_cast<HRESULT>(r.hr), em->RenewSubscription(r.type, r.id, d.get(), &e)) << qv::ToUtf8(Str(r.id)) << " " << qv::ToUtf8(r.duration);
        SysFreeString(e);
    }
    BSTR e = nullptr;
    EXPECT_EQ(static_cast<HRESULT>(0x800000E6), em->Unsubscribe(sof.get(), empty.get(), &e));
    EXPECT_EQ(u"Invalid Subscription ID passed", Str(e));
    SysFreeString(e);
    e = nullptr;
    EXPECT_EQ(static_cast<HRESULT>(0x800000E0), em->Unsubscribe(bsi.get(), sid.get(), &e));
    SysFreeString(e);
    // S_OK from Deliver does not mean that a subscriber was found: text that is no document at all
    // is accepted too.
    EXPECT_EQ(S_OK, Post(em.get(), u"not a document"));
    EXPECT_EQ(S_OK, Unsubscribe(em.get(), id));
}

// Holds every delivery until it is let go, so the notifiers stay busy and
// what is posted meanwhile stays queued.
class HeldSink final : public qv::ComObject<HeldSink, IPUComBaseClient> {
public:
    // Counts the arrival before waiting and records the document after, so arrived_ is never
    // behind docs_. The wait gives up lock_, which lets several notifiers be held here together.
    // Once released_ is set it stays set, and later deliveries pass straight through.
    HRESULT Deliver(BSTR info, BSTR* exc) override {
        if (exc) *exc = nullptr;
        std::unique_lock<std::mutex> l(lock_);
        ++arrived_;
        // The test thread and the held deliveries wait on the same condition variable. Waking just
        // one could wake a held delivery and leave the test asleep.
        changed_.notify_all();
        changed_.wait(l, [&] { return released_; });
        docs_.push_back(Str(info));
        changed_.notify_all();
        return S_OK;
    }
    bool WaitArrived(size_t n) { return Wait([&] { return arrived_ >= n; }); }
    bool WaitDone(size_t n) { return Wait([&] { return docs_.size() >= n; }); }
    void LetGo() {
        std::lock_guard<std::mutex> l(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::u16string> Docs() {
        std::lock_guard<std::mutex> l(lock_);
        return docs_;
    }

private:
    ~HeldSink() override = default;
    // The condition runs with lock_ held. The result is false when ten seconds pass first, so a
    // stuck notifier fails the test instead of hanging it.
    template <class P>
    bool Wait(P done) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(10), done);
    }
    std::mutex lock_;
    std::condition_variable changed_;
    size_t arrived_ = 0;
    bool released_ = false;
    std::vector<std::u16string> docs_;
};

TEST_F(InProcess, DeliverRefusesWhatWouldPassTheQueuesBoundAndLosesNothingQueued) {
    constexpr DWORD kBound = 400000;  // bytes: three of the large events below fit, four do not
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\EventManager", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"queueBytes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kBound), sizeof kBound));
    RegCloseKey(k);
    auto em = Make();
    qv::Bstr none(u""), stop(u"Stop");
    ASSERT_EQ(S_OK, em->InitializeGS(none.get(), 0));
    // The bound was written to the registry above, but notifiers already running would not see it;
    // stopping them makes the following Subscribe and posts work with new ones.
    ASSERT_EQ(S_OK, em->Stop(stop.get()));  // the next notifiers read the bound

    HeldSink* raw = new HeldSink();
    // attach takes over a reference without adding one, so this AddRef is the one that held later
    // releases.
    raw->AddRef();
    qv::ComPtr<HeldSink> held;
    held.attach(raw);
    ASSERT_EQ(S_OK, relay_.Attach(u"c2", held.get()));
    std::u16string id;
    ASSERT_EQ(S_OK, Subscribe(em.get(), SoftwareSubscription(u"Q1", u"c2", false), &id));
    for (long n = 0; n < 4; ++n) ASSERT_EQ(S_OK, Post(em.get(), SoftwareEvent(u"Q1", n)));
    // With every notifier waiting inside the sink, nothing takes from the queue, and the sums
    // below depend only on what is posted from here on.
    ASSERT_TRUE(held->WaitArrived(4));  // every notifier is held

    // 50000 characters of two bytes are 100000 bytes, plus the markup. Three such events take a
    // little over 300000 of the 400000 bytes; a fourth would pass the bound by its markup alone.
    const std::u16string large(50000, u'x');
    auto Large = [&](long n) {
        return u"<SoftwareEvent><Properties><SubscriptionID>Q1</SubscriptionID></Properties><Payload><n>" + W(std::to_string(n)) +
               u"</n><fill>" + large + u"</fill></Payload></SoftwareEvent>";
    };
    for (long n = 4; n < 7; ++n) EXPECT_EQ(S_OK, Post(em.get(), Large(n))) << n;
    EXPECT_EQ(E_OUTOFMEMORY, Post(em.get(), Large(7)));
    EXPECT_EQ(S_OK, Post(em.get(), SoftwareEvent(u"Q1", 8)));  // a small one still fits
    // As many characters as the bound has bytes makes 800000 bytes, which would not fit even into
    // an empty queue.
    EXPECT_EQ(E_OUTOFMEMORY, Post(em.get(), std::u16string(kBound, u'y')));

    held->LetGo();
    // Eight are the four held events, the three large ones and the small event 8; the refused
    // event 7 is the gap in the list below.
    ASSERT_TRUE(held->WaitDone(8));
    std::vector<std::u16string> docs = held->Docs();
    std::vector<std::u16string> seen;
    for (const std::u16string& d : docs) seen.push_back(Between(d, u"n"));
    // Four notifiers finish in no fixed order, so the numbers are sorted before comparing; as
    // single digits they sort correctly as text.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::u16string>{u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"8"}), seen);
    for (const std::u16string& d : docs) {
        if (d.find(u"<fill>") != std::u16string::npos) {
            EXPECT_EQ(large, Between(d, u"fill"));
        }
    }
    // Taken blocks make room again.
    EXPECT_EQ(S_OK, Post(em.get(), Large(9)));
    ASSERT_TRUE(held->WaitDone(9));
    EXPECT_EQ(S_OK, Unsubscribe(em.get(), id));
    relay_.Detach(u"c2");
    EXPECT_EQ(S_OK, em->Stop(stop.get()));
}

}  // namespace
