// The local alert queue's device polling: reads of the fixture printer
// through the real service list and device-data facade, handed to a tray
// window of this process as the tray's script call; the poll timer, and its
// skipping while a screen saver (served on the private session bus) runs.
#include <chrono>
#include <thread>

#include "bus_service.h"
#include "common/ScriptletText.h"
#include "desktop.h"
#include "laq_printer.h"
#include "popup_window.h"
#include "registration.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kSessionBus);

namespace alert::test {
namespace {

const char kSaverXml[] = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetActive"><arg type="b" direction="out"/></method>
</interface></node>)";

std::vector<std::u16string>* gScripts = nullptr;

LRESULT Tray(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA && gScripts) {
        gScripts->push_back(qv::test::CopiedText(lParam));
        return 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class Polling : public PrinterTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrinterTest::SetUp());
        gScripts = &scripts_;
        tray_ = qv::test::PopupWindow(u"QVPU:ttmicon", &Tray);
        ASSERT_TRUE(tray_);
        AgentScript::Answer(u"GetData", {S_OK, kDocument});
    }
    void TearDown() override {
        Unload(doc_);
        if (tray_) DestroyWindow(tray_);
        gScripts = nullptr;
        PrinterTest::TearDown();
    }
    static void Pump() { qv::test::PumpPending(); }
    // Pumps this thread's windows (the queue's and the tray's) for ms.
    static void PumpFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
        return qv::test::WaitUntil([&] { return Pump(), done(); }, ms);
    }
    HRESULT Load(const char16_t* context, const std::u16string& queueAttrs) {
        return LoadPage(Archive("user.sam", {{u"other.xml", u"<o/>"}}), context, u"AlertsEnabled='true'",
                        u"alerts-only-xpath='/Device/Alerts' alerts-getdata-xpath='/Device' " + queueAttrs);
    }
    static long Reads() { return AgentScript::Count("GetData"); }
    static void SetIdleSkipLimit(DWORD limit) { qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\Test", "IdleSkipLimit", limit); }

    static constexpr char16_t kDocument[] = u"<Device a=\"1\">C:\\path\r\n\u2028</Device>";
    std::vector<std::u16string> scripts_;
    HWND tray_ = nullptr;
};

TEST_F(Polling, AReadHandsTheDocumentToTheTrayUnchangedAndPollsOnByItsTimer) {
    const struct {
        const char16_t* context;
        const char16_t* method;
        bool polls;
    } cases[] = {
        {u"toolbox", u"DeliverXDM", true},
        {u"alertclient", u"DeliverInternal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.context));
        AgentScript::Clear();
        AgentScript::Answer(u"GetData", {S_OK, kDocument});
        scripts_.clear();
        ASSERT_TRUE(SUCCEEDED(Load(c.context, u"pollInterval='40'")));
        EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(0)}));
        ASSERT_TRUE(PumpUntil([&] { return !scripts_.empty(); }));
        qv::ScriptletCall call;
        ASSERT_TRUE(qv::ParseScriptletCall(scripts_[0], call)) << qv::test::U8(scripts_[0]);
        EXPECT_EQ(u"TTMAlertClient", call.object);
        EXPECT_EQ(c.method, call.method);
        ASSERT_EQ(2u, call.args.size());
        EXPECT_EQ(kQueueId, call.args[0].text);
        EXPECT_EQ(kDocument, call.args[1].text);
        EXPECT_EQ(0u, scripts_[0].find(u"TTMAlertClient." + std::u16string(c.method) + u"( \""));
        // The not-full read asks for the alerts only, with the six prefixes.
        EXPECT_EQ("/Device/Alerts", AgentScript::Last("GetData"));
        const std::string prefixes = AgentScript::Last("GetData", 2);
        EXPECT_EQ(6u, [&] { size_t n = 0; for (size_t at = 0; (at = prefixes.find("<PrefixMap>", at)) != std::string::npos; ++at) ++n; return n; }());
        EXPECT_NE(std::string::npos, prefixes.find("/schemas/imaging/con/alerts/2006/01/13/</URL>"));
        // Outside the tray the worker re-arms the timer; in the tray nothing does.
        if (c.polls) {
            EXPECT_TRUE(PumpUntil([&] { return Reads() >= 3; })) << Reads();
        } else {
            PumpFor(300);
            EXPECT_EQ(1, Reads());
        }
        Unload(doc_);
        PumpFor(200);  // a read the queue started may still end after it
    }
}

TEST_F(Polling, PollIntervalSetByNameStartsAndStopsPolling) {
    ASSERT_TRUE(SUCCEEDED(Load(u"toolbox", u"")));
    PumpFor(150);
    EXPECT_EQ(0, Reads());
    SetField(u"POLLINTERVAL", u"30");
    EXPECT_TRUE(PumpUntil([&] { return Reads() >= 2; })) << Reads();
    // An interval of 0 polls no more (the system would take its shortest period).
    SetField(u"pollInterval", u"0");
    PumpFor(200);
    const long stopped = Reads();
    PumpFor(300);
    EXPECT_EQ(stopped, Reads());
}

TEST_F(Polling, WhileTheScreenSaverRunsEveryLimitthTickReadsAndTicksGoOn) {
    qv::test::BusService saver;
    ASSERT_TRUE(saver.Export("/org/freedesktop/ScreenSaver", kSaverXml,
                             [](const std::string&, GVariant*) -> GVariant* { return g_variant_new("(b)", TRUE); }));
    ASSERT_TRUE(saver.Own("org.freedesktop.ScreenSaver"));
    // A limit of 0 divides nothing: every tick reads.
    for (DWORD limit : {3u, 0u}) {
        SCOPED_TRACE(limit);
        AgentScript::Clear();
        AgentScript::Answer(u"GetData", {S_OK, kDocument});
        SetIdleSkipLimit(limit);
        ASSERT_TRUE(SUCCEEDED(Load(u"toolbox", u"pollInterval='20'")));
        EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(0)}));
        // The first tick reads, the next limit - 1 are skipped, and the ticks keep coming.
        EXPECT_TRUE(PumpUntil([&] { return Reads() >= 3; }, 8000)) << Reads();
        Unload(doc_);
    }
}

TEST_F(Polling, OneWorkerAtATimeAndNoneOutlivesItsQueue) {
    // A read an earlier case's queue started may still end now.
    PumpFor(500);
    scripts_.clear();
    AgentScript::Clear();
    AgentScript::Answer(u"GetData", {S_OK, kDocument});
    AgentScript::Delay(u"GetData", 400);
    ASSERT_TRUE(SUCCEEDED(Load(u"toolbox", u"")));
    EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(1)}));
    EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(1)}));  // still reading: nothing more starts
    // The queue goes while its worker waits for the printer.
    Unload(doc_);
    // Its read reaches the tray all the same, and only its.
    ASSERT_TRUE(PumpUntil([&] { return !scripts_.empty() && Reads() >= 1; }));
    PumpFor(200);
    EXPECT_EQ(1, Reads());
    EXPECT_EQ(1u, scripts_.size());
    EXPECT_EQ("/Device", AgentScript::Last("GetData"));
}

TEST_F(Polling, AFailedReadTakesTheAddressAgainAndTheTestSwitchTurnsReadingOff) {
    AgentScript::Answer(u"GetData", E_FAIL);
    ASSERT_TRUE(SUCCEEDED(Load(u"toolbox", u"")));
    EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(0)}));
    ASSERT_TRUE(PumpUntil([&] { return Reads() == 1; }));
    PumpFor(100);
    EXPECT_TRUE(scripts_.empty());
    // The request is built anew: the full read's XPath now.
    AgentScript::Answer(u"GetData", {S_OK, kDocument});
    EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(1)}));
    ASSERT_TRUE(PumpUntil([&] { return !scripts_.empty(); }));
    EXPECT_EQ("/Device", AgentScript::Last("GetData"));

    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\Test", "GetData_Alerts", 0);
    EXPECT_EQ(S_OK, Act(u"LAQGetData", {Long(1)}));
    PumpFor(200);
    EXPECT_EQ(2, Reads());
}

// With the log's stand-alone bit, the document comes from "plugins\\" + model
// + ".xdm" in the installation in place of the device; the model, taken from
// the device's "serviceuri", must be a plain name.
TEST_F(Polling, StandAloneReadsTheModelsFileOfTheInstallation) {
    const std::string install = MakeDir("install");
    setenv("QV_INSTALL_DIR", install.c_str(), 1);
    const std::u16string file = u"<Device model=\"Q1\">C:\\file\n\u2028</Device>";
    qv::test::WriteFile(install + "/plugins/Q1 Model.xdm", qv::ToUtf8(file));
    qv::test::WriteFile(root() + "/secret.xdm", "<secret/>");
    ASSERT_NO_FATAL_FAILURE(qv::test::SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", "ZEZOD.TBX.AlertClient",
                                                     "file," + root() + "/alert.log,512"));
    const struct {
        const char16_t* serviceUri;
        HRESULT hr;
    } cases[] = {
        {u"ASI/Q1_Model/svc", S_OK},
        {u"ASI/Absent/svc", E_FAIL},              // no such file
        {u"ASI/../svc", E_INVALIDARG},            // not a plain name
        {u"ASI/.hidden/svc", E_INVALIDARG},
        {u"ASI/..\\..\\secret/svc", E_INVALIDARG},
        {u"ASI/C:secret/svc", E_INVALIDARG},
        {u"ASI/Q1_Model", E_INVALIDARG},         // no name: nothing after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.serviceUri));
        scripts_.clear();
        ASSERT_TRUE(SUCCEEDED(LoadPage(Archive("user.sam", {{u"other.xml", u"<o/>"}}), u"toolbox", u"AlertsEnabled='true'",
                                       u"alerts-only-xpath='/Device/Alerts'", u"true",
                                       u"serviceuri='" + std::u16string(c.serviceUri) + u"'")));
        EXPECT_EQ(c.hr, Act(u"LAQGetData", {Long(0)}));
        if (c.hr == S_OK) {
            ASSERT_TRUE(PumpUntil([&] { return !scripts_.empty(); }));
            qv::ScriptletCall call;
            ASSERT_TRUE(qv::ParseScriptletCall(scripts_[0], call));
            ASSERT_EQ(2u, call.args.size());
            EXPECT_EQ(file, call.args[1].text);
        } else {
            PumpFor(100);
            EXPECT_TRUE(scripts_.empty());
        }
        EXPECT_EQ(0, Reads());  // the device is never asked
        Unload(doc_);
        PumpFor(100);
    }
    EXPECT_NE(std::string::npos, qv::test::ReadFile(root() + "/alert.log").find("STANDALONE SetupDone"));
    unsetenv("QV_INSTALL_DIR");
}

}  // namespace
}  // namespace alert::test
