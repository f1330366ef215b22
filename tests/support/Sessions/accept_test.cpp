// Accepting a prescription through the session manager by its ProgID: the
// fix of a cached solution of the test's own run by the installation's
// engine and action handlers (a wait, a file copied within the places fixes
// may change), the follow-up its completion code asks for over the client's
// devices, the end events and alerts, stops, and what the inbox's
// listeners hear (every inbox object a session makes is heard through the
// fixture QvInboxListener).
#include <filesystem>
#include <map>

#include "PrescriptionsStore.h"
#include "fs/fs.h"
#include "sessions_fixture.h"

namespace {

using namespace sessions_test;
using qv::Bstr;
using qv::ComPtr;
namespace fs = std::filesystem;

constexpr DISPID kStart = DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStart,
                 kEnd = DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionEnd,
                 kStopped = DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStopped,
                 kActionStart = DISPID_IAutomatedSupportManagerEvents_OnIndividualActionStart,
                 kActionEnd = DISPID_IAutomatedSupportManagerEvents_OnIndividualActionEnd,
                 kReStart = DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionStart,
                 kReEnd = DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionEnd,
                 kDisabled = DISPID_IAutomatedSupportManagerEvents_OnSolutionDisabled;

std::string WaitAction(int ms) {
    return "<Action status=\"none\" critical=\"TRUE\"><Type>Wait</Type><Parameter><Name>WaitLength</Name><Value>" +
           std::to_string(ms) + "</Value></Parameter></Action>";
}
std::string CopyAction(const std::string& from, const std::string& to) {
    return "<Action status=\"none\" critical=\"TRUE\"><Type>CopyFile</Type><Parameter><Name>Source</Name><Value>file://" + from +
           "</Value></Parameter><Parameter><Name>Destination</Name><Value>file://" + to + "</Value></Parameter></Action>";
}
std::string Reboot(const char* value) { return std::string("<Attribute name=\"RebootFlag\"><Value>") + value + "</Value></Attribute>"; }
std::string Fix(const std::string& onComplete, const std::string& actions, const std::string& attributes = "") {
    std::string words;
    for (size_t at = 0; at < onComplete.size();) {
        const size_t space = onComplete.find(' ', at);
        words += "<Value>" + onComplete.substr(at, space - at) + "</Value>";
        at = space == std::string::npos ? onComplete.size() : space + 1;
    }
    return "<XAD><onComplete>" + words + "</onComplete>" + attributes + actions + "</XAD>";
}

// Every entry below folder with a digest of its content (sealed files differ in every byte once rewritten).
std::map<std::string, size_t> Listing(const std::string& folder) {
    std::map<std::string, size_t> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        out[it->path().filename().string()] = it->is_directory() ? 0 : std::hash<std::string>{}(qv::test::ReadFile(it->path().string()));
    return out;
}

class AcceptTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(S_OK, Register());
        Devices("10.0.0.1|2|Model X|a\n10.0.0.2|2|Model X|b\n10.0.0.3|2|Model X|c\n");
        const std::string data = MakeDir("fixture-data");
        for (const char* f : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "workstation"})
            ASSERT_TRUE(qv::test::WriteFile(data + "/" + f + ".xml", "<r><flag>bad</flag></r>"));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox_));
        ASSERT_EQ(S_OK, inbox_->put_Application(Bstr(kApp).get()));
        d1_ = NewDevice(u"10.0.0.1", IPAddress, u"Model X", u"a");
        d2_ = NewDevice(u"10.0.0.2", IPAddress, u"Model X", u"b");
        ASSERT_TRUE(d1_ && d2_);
    }
    void Cache(const std::vector<std::pair<std::string, std::string>>& fixes) {
        std::vector<std::pair<std::string, std::vector<std::u16string>>> docs;
        for (const auto& [id, xad] : fixes)
            docs.push_back({Document(id, "Critical", "<Value>Model X</Value>", "/r/flag", "t " + id, xad), {u"Model X"}});
        CacheSolutions(docs);
    }
    HRESULT Accept(const char16_t* solution, IDevice* device) {
        return manager_->AcceptPrescription(Bstr(kApp).get(), Bstr(solution).get(), device);
    }
    // Whether the sink heard the event within ms.
    bool Heard(DISPID id, int ms) {
        for (int i = 0; i < ms / 5 && !sink_->Count(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sink_->Count(id) > 0;
    }
    // The solution's prescriptions: the device IDs, "" for the workstation.
    std::vector<std::string> Prescribed(const char16_t* solution) {
        std::vector<std::string> out;
        ComPtr<IPrescriptions> list;
        LONG n = 0;
        if (FAILED(inbox_->get_Prescriptions(nullptr, list.put())) || !list) return out;
        list->get_Count(&n);
        for (LONG i = 1; i <= n; ++i) {
            ComPtr<IPrescription> p;
            ComPtr<IDevice> d;
            Bstr id, device;
            list->get_Item(i, p.put());
            p->get_solutionID(id.put());
            if (qv::View(id.get()) != solution) continue;
            if (SUCCEEDED(p->get_Device(d.put())) && d) d->get_ID(device.put());
            out.push_back(qv::ToUtf8(qv::View(device.get())));
        }
        return out;
    }
    std::string InboxFolder() const {
        qv::support::PrescriptionsStore store;
        store.SetApplication(kApp);
        return store.Folder();
    }
    std::vector<std::string> InboxEvents() {
        std::vector<std::string> out;
        std::string line;
        std::ifstream in(client_ + "inbox-events");
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    ComPtr<IPrescriptionsInbox> inbox_;
    ComPtr<IDevice> d1_, d2_;
};

TEST_F(AcceptTest, RefusedAcceptsLeaveTheInboxAndTheListenersAlone) {
    Cache({{"s-fix", Fix("NOEVAL", WaitAction(1))}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-fix").get(), d1_.get()));
    ComPtr<IDevices> notADevice;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Devices, notADevice));
    ComPtr<IDevice> unknownKind = NewDevice(u"10.0.0.1", UnKnown, u"Model X", u"a"),
                    unnamed = NewDevice(u"10.0.0.1", IPAddress, u"Model X", u""), blankModel = NewDevice(u"10.0.0.1", IPAddress, u" ", u"a");
    std::remove((client_ + "inbox-events").c_str());
    const auto before = Listing(InboxFolder());
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* what;
        const char16_t *app, *solution;
        IDispatch* device;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no application", nullptr, u"s-fix", d1_.get(), E_POINTER},
        {"an empty application", u"", u"s-fix", d1_.get(), E_INVALIDARG},
        {"no solution", kApp, nullptr, d1_.get(), E_POINTER},
        {"an empty solution", kApp, u"", d1_.get(), E_INVALIDARG},
        {"not a device", kApp, u"s-fix", notADevice.get(), E_INVALIDARG},
        {"a device of no kind", kApp, u"s-fix", unknownKind.get(), E_INVALIDARG},
        {"a device without a name", kApp, u"s-fix", unnamed.get(), E_INVALIDARG},
        {"a device with a blank model", kApp, u"s-fix", blankModel.get(), E_INVALIDARG},
        {"an application not registered", u"Nobody", u"s-fix", d1_.get(), sessions::kNotRegistered},
        {"a solution not prescribed", kApp, u"s-other", d1_.get(), sessions::kNotInInbox},
        {"the prescription of another device", kApp, u"s-fix", d2_.get(), sessions::kNotInInbox},
        {"no prescription for the workstation", kApp, u"s-fix", nullptr, sessions::kNotInInbox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, manager_->AcceptPrescription(c.app ? Bstr(c.app).get() : nullptr,
                                                          c.solution ? Bstr(c.solution).get() : nullptr, c.device));
    }
    EXPECT_EQ(before, Listing(InboxFolder()));
    EXPECT_TRUE(InboxEvents().empty());
    EXPECT_FALSE(Running(kAccepting));
    EXPECT_EQ(0u, sink_->Count());

    // Accepting what is there is read, not written: its listeners hear nothing of the start.
    ASSERT_EQ(S_OK, Accept(u"s-fix", d1_.get()));
    Ended(kEnd, kStopped);
    EXPECT_EQ(1u, sink_->Count(kEnd));
    EXPECT_TRUE(InboxEvents().empty());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), Prescribed(u"s-fix"));
}

// What a fix's completion code and attributes make of the session: its events in order, the end's flags, the alert,
// the solution disabled or not.
TEST_F(AcceptTest, TheFixDecidesWhatFollows) {
    const std::string fixes = qv::fs::LocalAppDataFolder() + "/fix";
    ASSERT_TRUE(qv::test::WriteFile(fixes + "/payload/tool.cfg", "tool"));
    ASSERT_TRUE(fs::create_directories(fixes + "/out"));
    struct Case {
        const char* id;
        std::string xad;
        bool device, notifyFails;
        std::vector<DISPID> ids;
        std::string end;  // the end event's flags
        bool alerted, disabled;
    };
    const std::vector<Case> cases = {
        {"s-reboot", Fix("NOEVAL", WaitAction(10) + CopyAction(fixes + "/payload/tool.cfg", fixes + "/out/"), Reboot("1")), true,
         false, {kStart, kActionStart, kActionEnd, kActionStart, kActionEnd, kEnd}, "true true", true, false},
        {"s-noreboot", Fix("NOEVAL", WaitAction(10), Reboot("0")), true, false, {kStart, kActionStart, kActionEnd, kEnd},
         "true false", true, false},
        {"s-failed", Fix("NOEVAL", CopyAction(fixes + "/payload/missing", fixes + "/out/"), Reboot("1")), true, false,
         {kStart, kActionStart, kActionEnd, kEnd}, "false false", false, false},
        {"s-workstation", Fix("REEVALALL", WaitAction(10)), false, false, {kStart, kActionStart, kActionEnd, kReStart, kReEnd, kEnd},
         "true false", true, false},
        {"s-all-disable", Fix("REEVALALL DISABLE", WaitAction(10)), true, false,
         {kStart, kActionStart, kActionEnd, kReStart, kReEnd, kReStart, kReEnd, kReStart, kReEnd, kDisabled, kEnd}, "true false",
         true, true},
        {"s-disable", Fix("DISABLE", WaitAction(10)), true, true, {kStart, kActionStart, kActionEnd, kDisabled, kEnd}, "true false",
         true, true},
    };
    std::vector<std::pair<std::string, std::string>> docs;
    for (const Case& c : cases) docs.push_back({c.id, c.xad});
    Cache(docs);
    if (HasFatalFailure()) return;
    const std::string app = qv::ToUtf8(kApp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::u16string id = qv::ToUtf16(c.id);
        IDevice* device = c.device ? d1_.get() : nullptr;
        ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(id).get(), device));
        for (const char* f : {"notified", "outside", "notify-fails"}) std::remove((client_ + f).c_str());
        if (c.notifyFails) {
            ASSERT_TRUE(qv::test::WriteFile(client_ + "notify-fails", ""));
        }
        sink_->Clear();
        ASSERT_EQ(S_OK, Accept(id.c_str(), device));
        const auto lines = Ended(kEnd, kStopped);
        EXPECT_EQ(c.ids, sink_->Ids());
        const std::string dev = c.device ? "object" : "null";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("10 " + app + " " + dev + " object", lines.front());
        EXPECT_EQ("11 " + app + " " + dev + " object " + c.end, lines.back());
        for (const auto& line : lines) {
            if (line.rfind("14 ", 0) == 0) {
                EXPECT_EQ("14 " + app + " " + dev + " object", line);
            }
        }
        // The alert lists what the inbox holds for the device now.
        const auto alerts = Entries(c.notifyFails ? "outside" : "notified");
        EXPECT_EQ(c.alerted ? 1u : 0u, alerts.size());
        if (c.alerted && !alerts.empty()) {
            EXPECT_NE(std::string::npos, alerts[0].find(c.device ? "<deviceURI>10.0.0.1</deviceURI>" : "<deviceURI/>"));
        }
        ComPtr<ISolutions> disabled;
        ASSERT_EQ(S_OK, manager_->get_DisabledSolutions(Bstr(kApp).get(), disabled.put()));
        ComPtr<ISolution> found;
        EXPECT_EQ(c.disabled, SUCCEEDED(disabled->get_Item(qv::Variant(std::u16string_view(id)).v, found.put())) && found);
        // Disabling takes the solution's device prescriptions out of the inbox; a re-evaluation that holds puts one in
        // for every device.
        const std::vector<std::string> left = Prescribed(id.c_str());
        const std::vector<std::string> kept = c.disabled ? std::vector<std::string>{}
                                              : c.device ? std::vector<std::string>{"10.0.0.1"}
                                                         : std::vector<std::string>{""};
        EXPECT_EQ(kept, left);
    }
    EXPECT_EQ("tool", qv::test::ReadFile(fixes + "/out/tool.cfg"));
    EXPECT_FALSE(Running(kAccepting));
}

// A solution the cache no longer holds: the session still starts and ends, both flags false, and alerts.
TEST_F(AcceptTest, AnUncachedSolutionEndsWithNothingDone) {
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-gone").get(), d1_.get()));
    ASSERT_EQ(S_OK, Accept(u"s-gone", d1_.get()));
    const std::string app = qv::ToUtf8(kApp);
    EXPECT_EQ((std::vector<std::string>{"10 " + app + " object null", "11 " + app + " object null false false"}), Ended(kEnd, kStopped));
    EXPECT_EQ(1u, Entries("notified").size());
}

// A stop during a long wait ends the session at once; while it runs, no other session of the application starts.
TEST_F(AcceptTest, AStopDuringALongWaitEndsTheSessionWithinASecond) {
    Cache({{"s-wait", Fix("REEVALALL DISABLE", WaitAction(30000))}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-wait").get(), nullptr));
    EXPECT_EQ(sessions::kNoAccept, manager_->StopAcceptPrescription(Bstr(kApp).get()));
    ASSERT_EQ(S_OK, Accept(u"s-wait", nullptr));
    ASSERT_TRUE(Heard(kActionStart, 10000));
    EXPECT_TRUE(Running(kAccepting));
    EXPECT_EQ(sessions::kAcceptRunning, Accept(u"s-wait", nullptr));
    EXPECT_EQ(sessions::kAcceptRunning, manager_->CheckSystem(Bstr(kApp).get()));
    EXPECT_EQ(sessions::kAcceptRunning, manager_->UpdateSolutions(Bstr(kApp).get()));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, manager_->StopAcceptPrescription(Bstr(kApp).get()));
    ASSERT_TRUE(Heard(kStopped, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1100));
    Ended(kEnd, kStopped);
    EXPECT_EQ((std::vector<DISPID>{kStart, kActionStart, kActionEnd, kStopped}), sink_->Ids());
    EXPECT_TRUE(Entries("notified").empty());
    EXPECT_FALSE(Running(kAccepting));
    EXPECT_EQ(sessions::kNoAccept, manager_->StopAcceptPrescription(Bstr(kApp).get()));
}

// A stop while the second of three devices is evaluated again: the third is not, nor is the solution disabled.
TEST_F(AcceptTest, AStopDuringTheDevicesLeavesTheRestUndone) {
    std::atomic<bool> reached{false}, asked{false};
    Listen([&](const VARIANT& v) {
        ComPtr<IDevice> d;
        Bstr id;
        if (v.vt == VT_DISPATCH && v.pdispVal && SUCCEEDED(v.pdispVal->QueryInterface(IID_IDevice, d.put_void())) &&
            SUCCEEDED(d->get_ID(id.put())) && qv::View(id.get()) == u"10.0.0.2" && !reached.exchange(true))
            for (int i = 0; i < 1000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return qv::test::ArgText(v);
    });
    Cache({{"s-all", Fix("REEVALALL DISABLE", WaitAction(10))}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-all").get(), d1_.get()));
    ASSERT_EQ(S_OK, Accept(u"s-all", d1_.get()));
    for (int i = 0; i < 2000 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reached);
    EXPECT_EQ(S_OK, manager_->StopAcceptPrescription(Bstr(kApp).get()));
    asked = true;
    Ended(kEnd, kStopped);
    EXPECT_EQ((std::vector<DISPID>{kStart, kActionStart, kActionEnd, kReStart, kReEnd, kReStart, kReEnd, kStopped}), sink_->Ids());
    ComPtr<ISolutions> disabled;
    ASSERT_EQ(S_OK, manager_->get_DisabledSolutions(Bstr(kApp).get(), disabled.put()));
    LONG n = -1;
    disabled->get_Count(&n);
    EXPECT_EQ(0, n);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), Prescribed(u"s-all"));
    // The actions had succeeded: the device's alert still goes out.
    EXPECT_EQ(1u, Entries("notified").size());
    // The stop stays set after the session; the next accept clears it before its thread starts.
    sink_->Clear();
    ASSERT_EQ(S_OK, Accept(u"s-all", d1_.get()));
    Ended(kEnd, kStopped);
    EXPECT_EQ(1u, sink_->Count(kEnd));
    EXPECT_EQ(1u, sink_->Count(kDisabled));
}

// An accept may run beside an update of the application, not beside a check.
TEST_F(AcceptTest, AcceptBesideAnUpdateButNotBesideACheck) {
    Cache({{"s-quick", Fix("NOEVAL", WaitAction(1))}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-quick").get(), d1_.get()));
    ASSERT_TRUE(qv::test::WriteFile(client_ + "hold", ""));
    ASSERT_EQ(S_OK, manager_->UpdateSolutions(Bstr(kApp).get()));
    EXPECT_TRUE(Running(kUpdating));
    ASSERT_EQ(S_OK, Accept(u"s-quick", d1_.get()));
    EXPECT_TRUE(Heard(kEnd, 10000));
    EXPECT_EQ(sessions::kUpdateRunning, manager_->CheckSystem(Bstr(kApp).get()));
    std::remove((client_ + "hold").c_str());
    EXPECT_TRUE(Heard(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd, 20000));
    WaitIdle();

    sink_->Clear();
    ASSERT_TRUE(qv::test::WriteFile(client_ + "hold", ""));
    ASSERT_EQ(S_OK, manager_->CheckSystem(Bstr(kApp).get()));
    EXPECT_EQ(sessions::kCheckRunning, Accept(u"s-quick", d1_.get()));
    std::remove((client_ + "hold").c_str());
    Ended();
    EXPECT_EQ(0u, sink_->Count(kStart));
}

// Of accepts started at once from several manager objects exactly one runs.
TEST_F(AcceptTest, AcceptsStartedAtOnceRunOneSession) {
    Cache({{"s-long", Fix("NOEVAL", WaitAction(30000))}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, inbox_->AddPrescription(Bstr(u"s-long").get(), nullptr));
    constexpr int kStarts = 6;
    const auto results = AtOnce(kStarts, [](IAutomatedSupportManager* m, int) {
        return m->AcceptPrescription(Bstr(kApp).get(), Bstr(u"s-long").get(), nullptr);
    });
    EXPECT_EQ(1, std::count(results.begin(), results.end(), S_OK));
    EXPECT_EQ(kStarts - 1, std::count(results.begin(), results.end(), sessions::kAcceptRunning));
    EXPECT_TRUE(Running(kAccepting));
    EXPECT_EQ(S_OK, manager_->StopAcceptPrescription(Bstr(kApp).get()));
    for (int i = 0; i < 300 && Running(kAccepting); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(kAccepting));
}

}  // namespace
