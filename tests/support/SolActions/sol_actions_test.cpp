// The solution-state actions by ProgID: prescriptions added and withdrawn
// for the action's device or the workstation, a solution disabled with its
// device findings cleared, and bad input refused with nothing changed.
#include <algorithm>
#include <thread>

#include "DisabledSolutions.h"
#include "IPrescriptionsInbox.h"
#include "RegisteredApplications.h"
#include "SolActionsClasses.h"
#include "action_params.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "signed_solution.h"
#include "support_client.h"
#include "test_device.h"

namespace {

using qv::ComPtr;
using qv::test::ActionParam;
using Params = std::vector<ActionParam>;
using qv::support::DisabledSolutions;

constexpr char16_t kApp[] = u"QvStateClient";
constexpr HRESULT kApplicationUnknown = static_cast<HRESULT>(0x80040801);

const char kDocument[] =
    "<XSD id=\"s-1\" collectionID=\"c-7\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
    "<XMD><Severity>Critical</Severity><Languages/><Models><Value>Model X</Value></Models><Products/><OperatingSystems/>"
    "<Targets/></XMD><XID><Title>t</Title><Summary>s</Summary><Paragraph><Body>b</Body></Paragraph></XID>"
    "<XRD><Atom type=\"string\"><Rel>equal</Rel><Var><Source>QvFixture</Source><Xpath>/r/d</Xpath></Var>"
    "<Ind format=\"caseInsensitive\"><Value>bad</Value></Ind></Atom></XRD>"
    "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>Wait</Type>"
    "<Parameter><Name>n</Name><Value>1</Value></Parameter></Action></XAD></XSD>";

// "solution@device" of every prescription of the application.
std::vector<std::u16string> Inbox(const char16_t* app = kApp) {
    ComPtr<IPrescriptionsInbox> inbox;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
    inbox->put_Application(qv::Bstr(app));
    ComPtr<IPrescriptions> list;
    std::vector<std::u16string> out;
    if (FAILED(inbox->get_Prescriptions(nullptr, list.put()))) return out;
    LONG n = 0;
    list->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IPrescription> p;
        list->get_Item(i, p.put());
        qv::Bstr sid, did;
        ComPtr<IDevice> d;
        p->get_solutionID(sid.put());
        if (SUCCEEDED(p->get_Device(d.put())) && d) d->get_ID(did.put());
        out.push_back(std::u16string(qv::View(sid.get())) + u"@" + std::u16string(qv::View(did.get())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

HRESULT Execute(const char16_t* progId, const Params& params, IDevice* device, const char16_t* app = kApp) {
    ComPtr<IActionTypeHandler> h;
    HRESULT hr = qv::CreateByProgId(progId, h);
    if (FAILED(hr)) return hr;
    auto action = qv::test::MakeAction(params);
    auto solution = qv::test::MakeSolution();
    return h->Execute(qv::Bstr(app), device, action.get(), solution.get());
}

std::vector<std::u16string> Disabled(const char16_t* app = kApp) {
    std::vector<std::u16string> ids;
    EXPECT_TRUE(SUCCEEDED(DisabledSolutions::List(app, ids)));
    return ids;
}

class SolActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
        ComPtr<IPrescriptionsInbox> inbox;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
        inbox->put_Application(qv::Bstr(kApp));
        ASSERT_TRUE(SUCCEEDED(inbox->Initialize()));
        ASSERT_TRUE(qv::test::CacheSignedSolution(MakeDir("key"), kApp, {u"s-1", u"c-7", {u"Model X"}, u"", u""}, kDocument));
    }
    ComPtr<IDevice> front_ = qv::test::Device(u"10.0.0.1", IPAddress, u"Model X", u"Front desk");
};

TEST_F(SolActionsTest, SetTrueAndSetFalseMarkTheDeviceNamed) {
    const ActionParam sid{u"SolutionID", {u"s-1"}};
    using Texts = std::vector<std::u16string>;
    struct Case {
        const char16_t* handler;
        std::vector<std::u16string> forPrinter;  // empty: no "ForPrinter"
        bool device;
        HRESULT hr;
        Texts inbox;
    } cases[] = {
        {VIPROGID_AHSetTrue, {}, true, S_OK, {u"s-1@10.0.0.1"}},
        {VIPROGID_AHSetTrue, {u"%thisprinter%"}, true, S_OK, {u"s-1@10.0.0.1"}},  // already there: still S_OK
        {VIPROGID_AHSetFalse, {u"Front desk"}, true, S_OK, {}},
        {VIPROGID_AHSetFalse, {u"%THISPRINTER%"}, true, S_OK, {}},  // not there: S_OK
        {VIPROGID_AHSetTrue, {}, false, S_OK, {u"s-1@"}},           // no device: the workstation
        {VIPROGID_AHSetTrue, {u"front desk"}, true, handler::kBadParameter, {u"s-1@"}},
        {VIPROGID_AHSetTrue, {u"Back office"}, true, handler::kBadParameter, {u"s-1@"}},
        {VIPROGID_AHSetTrue, {u"Front desk"}, false, handler::kBadParameter, {u"s-1@"}},
        {VIPROGID_AHSetTrue, {u"Front desk"}, true, S_OK, {u"s-1@", u"s-1@10.0.0.1"}},
        {VIPROGID_AHSetFalse, {}, false, S_OK, {u"s-1@10.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.handler) + " " + (c.forPrinter.empty() ? "-" : qv::ToUtf8(c.forPrinter[0])));
        Params params{sid};
        if (!c.forPrinter.empty()) params.push_back({u"ForPrinter", c.forPrinter});
        EXPECT_EQ(c.hr, Execute(c.handler, params, c.device ? front_.get() : nullptr));
        EXPECT_EQ(c.inbox, Inbox());
    }
}

TEST_F(SolActionsTest, SetDisableRecordsOnceAndClearsTheDeviceFindings) {
    ASSERT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, {{u"SolutionID", {u"s-1"}}}, front_.get()));
    ASSERT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, {{u"SolutionID", {u"s-1"}}}, nullptr));
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSetDisable, {{u"SolutionID", {u"s-1"}}}, front_.get()));
    EXPECT_EQ(std::vector<std::u16string>{u"s-1"}, Disabled());
    EXPECT_EQ(std::vector<std::u16string>{u"s-1@"}, Inbox());
    // Already disabled: S_OK, and still one entry.
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSetDisable, {{u"SolutionID", {u"s-1"}}}, nullptr));
    EXPECT_EQ(std::vector<std::u16string>{u"s-1"}, Disabled());
}

TEST_F(SolActionsTest, BadInputChangesNothing) {
    ASSERT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, {{u"SolutionID", {u"s-1"}}}, front_.get()));
    const char16_t *t = VIPROGID_AHSetTrue, *f = VIPROGID_AHSetFalse, *d = VIPROGID_AHSetDisable;
    struct Case {
        const char16_t* handler;
        Params params;
        const char16_t* app;
        HRESULT hr;
    } cases[] = {
        {t, {}, kApp, handler::kMissingParameter},
        {f, {{u"SolutionID", {}}}, kApp, handler::kMissingParameter},
        {d, {{u"solutionid", {u"s-1"}}}, kApp, handler::kMissingParameter},
        {t, {{u"SolutionID", {u"s-9"}}}, kApp, handler::kBadParameter},
        {f, {{u"SolutionID", {u"s-9"}}}, kApp, handler::kBadParameter},
        {d, {{u"SolutionID", {u"s-9"}}}, kApp, handler::kBadParameter},
        {d, {{u"SolutionID", {u""}}}, kApp, handler::kBadParameter},
        {f, {{u"SolutionID", {u"s-1"}}, {u"ForPrinter", {u"Front desk\" or \"1\"=\"1"}}}, kApp, handler::kBadParameter},
        {d, {{u"SolutionID", {u"s-1"}}}, u"QvStranger", kApplicationUnknown},
        {f, {{u"SolutionID", {u"s-1"}}, {u"ForPrinter", {u"all"}}}, u"QvStranger", handler::kNotRegistered},
        {t, {{u"SolutionID", {u"s-1"}}}, u"", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.handler) + " " + qv::ToUtf8(c.app) + " " +
                     (c.params.empty() || c.params.back().second.empty() ? "" : qv::ToUtf8(c.params.back().second[0])));
        EXPECT_EQ(c.hr, Execute(c.handler, c.params, front_.get(), c.app));
        EXPECT_EQ(std::vector<std::u16string>{u"s-1@10.0.0.1"}, Inbox());
        EXPECT_TRUE(Disabled().empty());
        EXPECT_TRUE(Disabled(u"QvStranger").empty());
    }
    ComPtr<IActionTypeHandler> h;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_AHSetTrue, h));
    auto action = qv::test::MakeAction({{u"SolutionID", {u"s-1"}}});
    auto solution = qv::test::MakeSolution();
    EXPECT_EQ(E_POINTER, h->Execute(nullptr, nullptr, action.get(), solution.get()));
    EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(kApp), nullptr, nullptr, solution.get()));
    EXPECT_EQ(E_POINTER, h->Execute(qv::Bstr(kApp), nullptr, action.get(), nullptr));
}

// "ALL" is every device of the client application's own list, as its
// enumerator gives them, and nothing when the client cannot be reached.
TEST_F(SolActionsTest, ForAllPrintersMarksEachDeviceTheClientLists) {
    qv::test::ScopedClient client("Qv.Client");
    {
        std::lock_guard l(qv::test::TheClient().lock);
        qv::test::TheClient().devices = {front_, qv::test::Device(u"10.0.0.2", IPAddress, u"Model X", u"Back office")};
    }
    const Params all{{u"SolutionID", {u"s-1"}}, {u"ForPrinter", {u"aLL"}}};
    ASSERT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, {{u"SolutionID", {u"s-1"}}}, nullptr));
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, all, front_.get()));
    EXPECT_EQ((std::vector<std::u16string>{u"s-1@", u"s-1@10.0.0.1", u"s-1@10.0.0.2"}), Inbox());
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSetTrue, all, nullptr));  // already there: S_OK
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSetFalse, all, nullptr));
    EXPECT_EQ(std::vector<std::u16string>{u"s-1@"}, Inbox());
    EXPECT_EQ(3, qv::test::TheClient().enumerations);

    // A client that cannot be made: its failure, and nothing changes.
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({u"QvGone", u"{1}", u"Qv.NoSuchClient"}));
    EXPECT_TRUE(FAILED(Execute(VIPROGID_AHSetTrue, all, front_.get(), u"QvGone")));
    EXPECT_TRUE(Inbox(u"QvGone").empty());
    EXPECT_EQ(std::vector<std::u16string>{u"s-1@"}, Inbox());
}

// Writers in several threads: each rewrite holds the store's mutex, so no
// entry is lost to another writer's rewrite.
TEST_F(SolActionsTest, ConcurrentDisablingLosesNoEntry) {
    constexpr int kThreads = 6, kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(S_OK, DisabledSolutions::Disable(kApp, qv::ToUtf16("t" + std::to_string(t) + "-" + std::to_string(i)),
                                                           u"c"));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), Disabled().size());
    EXPECT_EQ(DisabledSolutions::kAlreadyDisabled, DisabledSolutions::Disable(kApp, u"t0-0", u"c"));
}

}  // namespace
