// One event's road in the tray process: the tray document's icon owns
// "QVPU:ttmicon" and its script's TTMAlertClient hands what it is given to
// the local queue; the queue subscribes through the event facades, the
// printer (the scripted fixture ticket agent) posts its event to the real
// listener from another process, the event manager's receiver hands it to
// the icon, the local queue merges it and the master queue announces it.
#include <unistd.h>

#include "AlertNamespaces.h"
#include "QVPCtrls.h"
#include "QVPTray.h"
#include "alert_road.h"
#include "bsi_printer.h"
#include "desktop.h"
#include "laq_page.h"
#include "laq_printer.h"
#include "maq_transforms.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

// The printer: posts args[1] to the listener's port args[0], ends with the HTTP status.
QV_CHILD(printer_posts) { return args.size() == 2 ? static_cast<int>(events_test::Post(args[0], args[1]) / 100) : 1; }

namespace alert::test {
namespace {

const char* const kInstalled[] = {"LAQ-MergeAlerts.xsl", "LAQ-ApplyAlertSettings.xsl", "CTLG-Alerts-DAM.xml", "CTLG-Alerts-MAM.xml"};
const std::u16string kCreateSubscription =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:output method='xml' omit-xml-declaration='yes'/>"
    u"<xsl:template match='/AlertSettings'><EventSubscription><Notification><Input><URI>progID:ZEZOD.AlertReceiver</URI></Input>"
    u"</Notification><ClientCookie>alerts</ClientCookie><Event><XPath pollingRate='5'>/Device/Status</XPath></Event>"
    u"</EventSubscription></xsl:template></xsl:stylesheet>";

// The tray's script: every delivered document goes to every local queue.
const char16_t kTrayScript[] =
    u"var seen = [];"
    u"var TTMAlertClient = { Deliver: function (d) {"
    u"  var q = tray.GetObjectById('LAQ;' + DEVICE, '', false);"
    u"  if (q) q.ProcessDeviceXML(d); seen.push(q ? 'deliver' : 'no queue'); } };"
    u"function Wire() { var m = tray.GetObjectById('MasterAlertQueue', '', false);"
    u"  m.attachEvent('OnHighSeverityChange', function (q, s) { seen.push('severity ' + s); });"
    u"  m.attachEvent('OnRollupAlert', function () { seen.push('rollup'); }); return 'wired'; }";

using qv::test::alert_road::Until;

class Road : public PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        if (HasFatalFailure()) return;
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        setenv("QV_TRAY_BACKEND", "recording", 1);
    }
    void TearDown() override {
        unsetenv("QV_TRAY_BACKEND");
        PrinterTest::TearDown();
    }
    std::string Script(const std::u16string& expr) { return PageScriptValue(doc_.get(), expr); }
};

TEST_F(Road, APrintersEventBecomesATrayAlert) {
    std::vector<std::pair<std::u16string, std::u16string>> installed;
    for (const char* name : kInstalled) installed.emplace_back(u"transforms\\" + W(name), W(InstallationItem(name)));
    installed.emplace_back(u"transforms\\LAQ-CreateSubscription.xsl", kCreateSubscription);
    const std::string install = Archive("install.sam", installed);
    const std::string user = Archive("user.sam", {{u"transforms\\MAQ-MergeQueue.xsl", kMergeQueueXsl},
                                                  {u"transforms\\MAQ-SetAttributes.xsl", kSetAttributesXsl}});
    qv::test::AllowWebKitWithoutSandbox();
    const std::string pages = MakeDir("pages");
    qv::test::WriteFile(pages + "/popup.htm", "<html><body>alerts</body></html>");
    doc_ = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
    doc_->put_Properties(eResolveIdRefs);
    doc_->put_ModuleLoader(Loader(user).get());
    doc_->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='QvDOMFX.FixtureDataSource'/>" +
                                      std::u16string(qv::test::alert_road::kIconModules) +
                                      u"<Module id='RollupView' progid='ZEZOD.DOMFXGenericObject'/>"
                                      u"<Module id='Reference' progid='ZEZOD.DOMFXReference'/>"
                                      u"<Module id='MasterAlertQueue' progid='ZEZOD.DSOMasterAlertQueue'/>"
                                      u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                                      u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>"
                                      u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
                                      u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
                                      u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/></Modules>"));
    ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(
                        u"<Tray id='tray' context='alertclient'>"
                        u"<MasterAlertQueue id='MasterAlertQueue' filter='true' popupParms='id=alertspopup,width=300,height=200' content='file://" +
                        W(pages) + u"' archive='QVPUSAM:///" + W(user) + u"'/>"
                        u"<RollupView id='RollupView'/>"
                        u"<Device id='" + std::u16string(kDevice) + u"' supported='true' address='127.0.0.1' model='Q1'>"
                        u"<Fragment id='frag' resource='alerts.xml'><AlertSettings AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true' NotifyRollup='true'/>"
                        u"<LocalAlertQueue archive='QVPUSAM:///" + W(install) + u"' version='1'/></Fragment></Device>" +
                        qv::test::alert_road::IconElement(u"var DEVICE = '" + std::u16string(kDevice) + u"';" + kTrayScript) +
                        u"</Tray>")));
    ASSERT_EQ("wired", Script(u"Wire()"));
    auto icon = ById(u"ttmicon");
    ASSERT_TRUE(icon);
    qv::ComPtr<ITTMTaskTrayIcon> tray;
    ASSERT_EQ(S_OK, icon->QueryInterface(IID_ITTMTaskTrayIcon, tray.put_void()));
    ASSERT_EQ(S_OK, tray->Activate());
    ASSERT_TRUE(FindWindowW(u"QVPU:ttmicon", nullptr));

    // The queue subscribes the device's alerts through the facades: the printer learns where its events go.
    ASSERT_EQ(S_OK, Act(u"Start"));
    // The device's alerts are polled at the printer; its job events come
    // to the listener, which takes every event the printer posts.
    std::string listener, deviceSubscription;
    for (const auto& c : events_test::PrinterCalls()) {
        if (c.kind != 'S') continue;
        if (c.listener.empty()) deviceSubscription = c.id;
        else listener = c.listener;
    }
    ASSERT_NE("", deviceSubscription);
    ASSERT_NE("", listener);

    // The printer posts one alert from its own process.
    const std::string payload = "<EventPayload><SubscriptionID>" + deviceSubscription + "</SubscriptionID><Event><alerts:Alert xmlns:alerts='" +
                                qv::ToUtf8(alert::laq::kAlertsNamespace) +
                                "'><alerts:AlertID>a1</alerts:AlertID><alerts:Severity>error</alerts:Severity></alerts:Alert></Event>"
                                "</EventPayload>";
    qv::test::Child printer = qv::test::StartChild("printer_posts", {listener, payload});
    int code = -1;
    ASSERT_TRUE(Until([&] { return (code = printer.Wait(0)) != -1; }, 20000));
    EXPECT_EQ(2, code);
    ASSERT_TRUE(Until([&] { return Script(u"seen.join('|')").find("deliver") != std::string::npos; }, 20000))
        << Script(u"seen.join('|')");
    qv::Bstr queue;
    ById(kQueueId.c_str())->ToXML(1, queue.put());
    EXPECT_NE(std::u16string::npos, queue.view().find(u"id='a1' notifyBy='popup' severity='error' source='event' subscribed='true'")) << queue.utf8();
    // The master queue holds it, tells its severity and opens its pop-up window.
    qv::Bstr master;
    ById(u"MasterAlertQueue")->ToXML(1, master.put());
    EXPECT_NE(std::u16string::npos, master.view().find(u"idref='a1'")) << master.utf8();
    EXPECT_NE(std::u16string::npos, master.view().find(u"numPopups='1'")) << master.utf8();
    EXPECT_EQ(0u, Script(u"seen.join('|')").find("severity ")) << Script(u"seen.join('|')");
    qv::ComPtr<IBrowserWindow> finder, popup;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_BrowserWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IBrowserWindow, finder.put_void()));
    finder->GetBrowserWindow(qv::Variant(u"alertspopup").v, popup.put());
    EXPECT_TRUE(popup);
    EXPECT_EQ(S_OK, Act(u"Stop"));
    tray->Deactivate(VARIANT_FALSE, VARIANT_TRUE);
}

}  // namespace
}  // namespace alert::test
