// The metrics manager by its ProgID, as the engine and the solutions
// manager use it: events of two models logged from two processes at once
// and read back whole, the required arguments, and a clear after a report
// that keeps what was logged since.
#include <ctime>
#include <functional>
#include "IMetricsManager.h"
#include "base/strconv.h"
#include "comtest.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"

namespace {

using qv::test::Str;

// The collection id is fixed and the fifth and seventh arguments are null. Null and empty strings
// must stay apart on their way through qv::Bstr, because the argument cases expect E_POINTER for a
// null type and E_INVALIDARG for an empty one.
HRESULT Log(IMetricsManager* m, const char16_t* type, const char16_t* model, const char16_t* locale = u"en-us",
            const char16_t* error = u"") {
    return m->LogEvent(qv::Bstr(type), qv::Bstr(u"coll-1"), qv::Bstr(model), qv::Bstr(locale), nullptr, qv::Bstr(error), nullptr);
}

// If get_Events hands back no collection, n stays 0 and the result is an empty vector, the same as
// for a model without events. A caller that must tell the two apart passes hr.
std::vector<qv::ComPtr<IEvent>> Read(IMetricsManager* m, const char16_t* model, HRESULT* hr = nullptr) {
    qv::ComPtr<IEvents> events;
    HRESULT got = m->get_Events(qv::Bstr(model), events.put());
    if (hr) *hr = got;
    std::vector<qv::ComPtr<IEvent>> out;
    LONG n = 0;
    if (events) {
        EXPECT_EQ(S_OK, events->get_Count(&n));
    }
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IEvent> e;
        EXPECT_EQ(S_OK, events->get_Item(i, e.put()));
        out.push_back(e);
    }
    // Items count from 1, so index 0 has to be refused, even by a collection with no events.
    if (events) {
        qv::ComPtr<IEvent> none;
        EXPECT_EQ(E_INVALIDARG, events->get_Item(0, none.put()));
    }
    return out;
}

std::u16string Text(IEvent* e, HRESULT (IEvent::*get)(BSTR*)) {
    qv::Bstr b;
    EXPECT_EQ(S_OK, (e->*get)(b.put()));
    return Str(b);
}

// Runs in its own process and so enters COM itself. The exit code tells the parent which step
// failed: 1 for COM, 2 for creating the manager, 3 for a LogEvent call, 0 for twenty events
// logged.
QV_CHILD(logger) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // The lambda's scope releases the manager before CoUninitialize, and its early returns still
    // pass through that call.
    int rc = [&] {
        qv::ComPtr<IMetricsManager> m;
        if (qv::CreateByProgId(VIPROGID_MetricsManager, m) != S_OK) return 2;
        // Odd rounds log Model X and even ones " model y ", ten each. Round 0 is even, so
        // whichever process comes first, the first text for that model is the one with blanks.
        for (int i = 0; i < 20; ++i)
            if (Log(m.get(), qv::ToUtf16(args.at(0)).c_str(), i % 2 ? u"Model X" : u" model y ") != S_OK) return 3;
        return 0;
    }();
    CoUninitialize();
    return rc;
}

class MetricsComponentTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use metrics
        // without a null check.
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_MetricsManager, metrics));
    }
    qv::ComPtr<IMetricsManager> metrics;
};

TEST_F(MetricsComponentTest, TwoProcessesLogAtOnceAndEveryEventReadsBack) {
    time_t before = time(nullptr);
    std::vector<qv::test::Child> kids;
    // Both children are started before either is waited for, so that their writes can overlap.
    for (const char* who : {"found", "failed"}) kids.push_back(qv::test::StartChild("logger", {who}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(60000));
    ASSERT_EQ(S_OK, Log(metrics.get(), u"accepted", u"MODEL X", u"de-de", u"0x80004005"));

    // Two children with 20 events each and the one logged above make 41. Model X has 10 + 10 + 1 =
    // 21 under three spellings, so case does not separate models; Model Y has the remaining 20, so
    // outer blanks do not either.
    EXPECT_EQ(41u, Read(metrics.get(), nullptr).size());
    EXPECT_EQ(21u, Read(metrics.get(), u"model x").size());
    std::vector<qv::ComPtr<IEvent>> y = Read(metrics.get(), u"Model Y");
    ASSERT_EQ(20u, y.size());
    EXPECT_EQ(u" model y ", Text(y[0].get(), &IEvent::get_printerModel));  // the file keeps the first logger's text

    std::vector<qv::ComPtr<IEvent>> x = Read(metrics.get(), u"Model X");
    // The accepted event was logged after both children had ended, so it must come last. The raw
    // pointer stays valid because x holds the reference.
    IEvent* last = x.back().get();
    EXPECT_EQ(u"accepted", Text(last, &IEvent::get_type));
    EXPECT_EQ(u"coll-1", Text(last, &IEvent::get_collectionID));
    EXPECT_EQ(u"de-de", Text(last, &IEvent::get_locale));
    EXPECT_EQ(u"", Text(last, &IEvent::get_Application));
    EXPECT_EQ(u"0x80004005", Text(last, &IEvent::get_errorCode));
    EXPECT_EQ(u"", Text(last, &IEvent::get_stepFailure));
    EXPECT_NE(u"", Text(last, &IEvent::get_OperatingSystem));
    // Logged now, read back in UTC: within a minute of the clock.
    DATE stamp = 0;
    ASSERT_EQ(S_OK, last->get_TimeStamp(&stamp));
    // A DATE counts days from 1899-12-30, and 1970-01-01 is day 25569. A time of 86400 seconds
    // therefore becomes 25570.0. The clock was read before the children ran, so the minute of
    // tolerance also covers their run.
    double utc = 25569.0 + static_cast<double>(before) / 86400.0;
    EXPECT_NEAR(utc, stamp, 60.0 / 86400.0);
}

TEST_F(MetricsComponentTest, RequiredArgumentsAreCheckedAndNothingIsWritten) {
    struct Case {
        const char* name;
        // Each call is wrapped so that it runs in the loop under its own trace, not while the
        // table is built.
        std::function<HRESULT()> call;
        HRESULT want;
    } cases[] = {
        {"null type", [&] { return Log(metrics.get(), nullptr, u"M"); }, E_POINTER},
        {"null locale", [&] { return Log(metrics.get(), u"t", u"M", nullptr); }, E_POINTER},
        {"empty locale", [&] { return Log(metrics.get(), u"t", u"M", u""); }, E_INVALIDARG},
        {"empty type", [&] { return Log(metrics.get(), u"", u"M"); }, E_INVALIDARG},
        {"null listing", [&] { return metrics->get_Events(nullptr, nullptr); }, E_POINTER},
        {"clear a model without a file", [&] { return metrics->ClearEvents(qv::Bstr(u"M")); }, metrics::kDeleteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, c.call());
    }
    // Starting from E_FAIL shows that S_OK came from the call. The empty list also proves that no
    // refused call left an event behind.
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(Read(metrics.get(), nullptr, &hr).empty());
    EXPECT_EQ(S_OK, hr);
    // Clearing all models succeeds with nothing to clear, unlike clearing one named model that has
    // no file.
    EXPECT_EQ(S_OK, metrics->ClearEvents(nullptr));
}

// The solutions manager reports what it read, then clears: what another
// caller logged in between stays for the next report.
TEST_F(MetricsComponentTest, AClearAfterAReportKeepsWhatWasLoggedSince) {
    ASSERT_EQ(S_OK, Log(metrics.get(), u"reported", u"M"));
    // This read sets the limit for the clear below: metrics has now seen one event, and only that
    // one may go.
    ASSERT_EQ(1u, Read(metrics.get(), nullptr).size());
    qv::ComPtr<IMetricsManager> engine;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_MetricsManager, engine));
    ASSERT_EQ(S_OK, Log(engine.get(), u"later", u"M"));
    // A null model is accepted, unlike a null type or locale, and its event must survive the clear
    // too.
    ASSERT_EQ(S_OK, Log(engine.get(), u"later", nullptr));
    EXPECT_EQ(S_OK, metrics->ClearEvents(nullptr));
    std::vector<qv::ComPtr<IEvent>> left = Read(metrics.get(), nullptr);
    ASSERT_EQ(2u, left.size());
    for (auto& e : left) EXPECT_EQ(u"later", Text(e.get(), &IEvent::get_type));
}

TEST_F(MetricsComponentTest, RegistersAsAnApartmentClassOfItsTypeLibrary) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_MetricsManager, .description = u"MetricsManager Class",
                                     .progId = PROGID_MetricsManager, .versionIndependent = VIPROGID_MetricsManager,
                                     .threading = u"Apartment", .typeLib = &LIBID_MetricsManagerLib, .module = "qvpsMetrics",
                                     .programmable = true});
}

}  // namespace
