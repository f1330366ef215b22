// The local alert queue outside the tray: a delivered document is not
// merged but sent to the tray window "QVPU:ttmicon" as one DeliverXDM call
// whose literals give back the queue id and the document unchanged, read as
// the tray reads such calls; the tray's queue of that id merges it; the test
// switch that stops the forwarding; no tray window.
#include "QVPAlert.h"
#include "AlertNamespaces.h"
#include "laq_page.h"
#include "popup_window.h"
#include "common/ScriptletText.h"
#include "ui/ui.h"

namespace alert::test {
namespace {

using qv::test::U8;

const char16_t* const kDevice = kLaqDevice;
const std::u16string& kQueueId = kLaqId;

struct Copied {
    std::vector<std::u16string> texts;
    std::vector<WPARAM> wParams;
};
Copied gCopied;
LRESULT TrayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        gCopied.texts.push_back(qv::test::CopiedText(lp));
        gCopied.wParams.push_back(wp);
        return 1;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

class LaqIntakeTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        gCopied = {};
        user_ = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    }
    void TearDown() override {
        if (tray_) DestroyWindow(tray_);
        ArchiveTest::TearDown();
    }
    void TrayWindow() {
        tray_ = qv::test::PopupWindow(u"QVPU:ttmicon", &TrayProc);
        ASSERT_TRUE(tray_);
    }
    HRESULT LoadPage(qv::ComPtr<IDOMFXDocument>& doc, const char16_t* context) {
        return LoadQueuePage(doc, user_,
                             u"<Tray id='tray' context='" + std::u16string(context) + u"'><MasterAlertQueue id='MasterAlertQueue'/><Device id='" +
                                 kDevice + u"' address='10.0.0.1'><Fragment id='frag' resource='alerts.xml'><AlertSettings AlertsEnabled='true'/>"
                                 u"<LocalAlertQueue archive='QVPUSAM:///" + W(install_) + u"'><Alert id='old'/></LocalAlertQueue>"
                                 u"</Fragment></Device></Tray>");
    }
    static HRESULT Deliver(IDOMFXDocument* doc, const std::u16string& text) { return DeliverTo(doc, text); }
    static std::string QueueXml(IDOMFXDocument* doc) {
        qv::Bstr xml;
        auto q = ObjectById(doc, kQueueId.c_str());
        if (!q || q->ToXML(1, xml.put()) != S_OK) return "<no queue>";
        return U8(xml.get());
    }
    HWND tray_ = nullptr;
    std::string user_, install_;
};

TEST_F(LaqIntakeTest, OutsideTheTrayADocumentReachesTheTraysQueueUnchanged) {
    const char* const items[] = {"LAQ-MergeAlerts.xsl", "LAQ-ApplyAlertSettings.xsl"};
    std::vector<std::pair<std::u16string, std::u16string>> sheets;
    for (const char* name : items)
        sheets.emplace_back(u"transforms\\" + W(name), W(InstallationItem(name)));
    install_ = Archive("install.sam", sheets);
    TrayWindow();
    qv::ComPtr<IDOMFXDocument> page;
    ASSERT_TRUE(SUCCEEDED(LoadPage(page, u"toolbox")));

    // Every character a script literal needs escaped, in a document the tray can merge.
    const std::u16string read = u"<xdm:Device xmlns:xdm='" + std::u16string(alert::laq::kXdmNamespace) + u"' xmlns:alerts='" + alert::laq::kAlertsNamespace +
                                u"' note=\"quote &quot; and \\ back\\\\slash\"><xdm:Status>\r\n\t<alerts:Alert>"
                                u"<alerts:AlertID>p\"1\\</alerts:AlertID><alerts:Severity>error</alerts:Severity></alerts:Alert>"
                                u"\n\u2028\u2029'&apos;</xdm:Status></xdm:Device>";
    const std::u16string controls = u"a\x01\x1f\x7f\u0085\u2028\u2029</script>\"'\\";
    for (const std::u16string& text : {read, controls}) {
        SCOPED_TRACE(U8(text));
        gCopied = {};
        ASSERT_EQ(S_OK, Deliver(page.get(), text));
        ASSERT_EQ(1u, gCopied.texts.size());
        EXPECT_EQ(0u, gCopied.wParams[0]);
        qv::ScriptletCall call;
        ASSERT_TRUE(qv::ParseScriptletCall(gCopied.texts[0], call)) << U8(gCopied.texts[0]);
        EXPECT_EQ(u"TTMAlertClient", call.object);
        EXPECT_EQ(u"DeliverXDM", call.method);
        ASSERT_EQ(2u, call.args.size());
        EXPECT_TRUE(call.args[0].isString && call.args[1].isString);
        EXPECT_EQ(kQueueId, call.args[0].text);
        EXPECT_EQ(text, call.args[1].text);
    }
    // Nothing of it was merged here.
    EXPECT_EQ(std::string::npos, QueueXml(page.get()).find("p&quot;1"));

    // The tray's queue of that id merges what it was handed.
    gCopied = {};
    ASSERT_EQ(S_OK, Deliver(page.get(), read));
    qv::ScriptletCall call;
    ASSERT_TRUE(qv::ParseScriptletCall(gCopied.texts.at(0), call));
    qv::ComPtr<IDOMFXDocument> trayPage;
    ASSERT_TRUE(SUCCEEDED(LoadPage(trayPage, u"alertclient")));
    ASSERT_EQ(S_OK, Deliver(trayPage.get(), call.args.at(1).text));
    const std::string merged = QueueXml(trayPage.get());
    EXPECT_NE(std::string::npos, merged.find("id='p&quot;1\\'")) << merged;
    EXPECT_NE(std::string::npos, merged.find("id='old'")) << merged;
    // The page's copy of the queue takes the saved list from the shared block.
    qv::test::WaitUntil(
        [&] {
            qv::test::PumpPending();
            return QueueXml(page.get()) == merged;
        },
        10000);
    EXPECT_EQ(merged, QueueXml(page.get()));
    Unload(trayPage);
    Unload(page);
}

TEST_F(LaqIntakeTest, TheTestSwitchStopsTheForwardingAndAMissingTrayIsAFailure) {
    qv::ComPtr<IDOMFXDocument> page;
    ASSERT_TRUE(SUCCEEDED(LoadPage(page, u"toolbox")));
    EXPECT_EQ(E_FAIL, Deliver(page.get(), u"<EventPayload/>"));
    TrayWindow();
    const struct {
        DWORD value;
        size_t sent;
    } cases[] = {{0, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\Test", "GetData_Alerts", c.value);
        gCopied = {};
        EXPECT_EQ(S_OK, Deliver(page.get(), u"<EventPayload/>"));
        EXPECT_EQ(c.sent, gCopied.texts.size());
    }
    Unload(page);
}

}  // namespace
}  // namespace alert::test
