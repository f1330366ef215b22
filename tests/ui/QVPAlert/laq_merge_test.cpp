// The local alert queue in the tray below a real archive fragment: status
// reads and events delivered by ProcessDeviceXML, merged with the
// installation's transforms out of a secured archive, the result checked
// against xsltproc running the same stylesheets on the same documents; the
// alerts namespace the reads ask for; the hand-over to a master queue
// stand-in; bad and large documents.
#include <chrono>
#include <map>
#include <regex>

#include "AlertNamespaces.h"
#include "QVPAlert.h"
#include "laq_page.h"
#include "master_fixture.h"
#include "xml_canonical.h"

namespace alert::test {
namespace {

using qv::test::U8;

const char16_t* const kDevice = kLaqDevice;
const std::u16string& kQueueId = kLaqId;
const char* const kItems[] = {"LAQ-MergeAlerts.xsl", "LAQ-ApplyAlertSettings.xsl", "CTLG-Alerts-DAM.xml", "CTLG-Alerts-MAM.xml"};

struct DeviceAlert {
    std::string id, severity;
};
// A status read as the device answers it, its alerts in the given namespace;
// each alert's selector names its detail, or with a text size the detail is
// the alert's own text.
std::u16string Status(const std::vector<DeviceAlert>& alerts, const std::u16string& alertsNs = alert::laq::kAlertsNamespace,
                      size_t textSize = 0) {
    std::u16string s = u"<xdm:Device xmlns:xdm='" + std::u16string(alert::laq::kXdmNamespace) + u"' xmlns:alerts='" + alertsNs +
                       u"' xmlns:dd='" + alert::laq::kDictionariesNamespace +
                       u"'><xdm:Status><xdm:StatusCollection><alerts:DeviceAlerts>";
    for (const auto& a : alerts)
        s += u"<alerts:Alert><alerts:AlertID>" + W(a.id) + u"</alerts:AlertID><alerts:Severity>" + W(a.severity) +
             u"</alerts:Severity>" +
             (textSize ? u"<alerts:Text>" + std::u16string(textSize, u'x') + u"</alerts:Text>"
                       : u"<alerts:AlertPayload><dd:Selector>/xdm:Device/xdm:Status/xdm:Details/xdm:Detail[@for='" + W(a.id) +
                             u"']</dd:Selector></alerts:AlertPayload>") +
             u"</alerts:Alert>";
    s += u"</alerts:DeviceAlerts></xdm:StatusCollection><xdm:Details>";
    for (const auto& a : alerts)
        if (!textSize) s += u"<xdm:Detail for='" + W(a.id) + u"'>Detail of " + W(a.id) + u"</xdm:Detail>";
    return s + u"</xdm:Details></xdm:Status></xdm:Device>";
}
// The same read as the merge sees it: each selector given the copy of the node it names.
std::u16string Dereferenced(const std::vector<DeviceAlert>& alerts) {
    std::u16string s = Status(alerts);
    for (const auto& a : alerts) {
        const std::u16string selector = u"[@for='" + W(a.id) + u"']</dd:Selector>";
        const std::u16string copy = u"[@for='" + W(a.id) + u"']<PayloadNode><xdm:Detail for='" + W(a.id) + u"'>Detail of " + W(a.id) +
                                    u"</xdm:Detail></PayloadNode></dd:Selector>";
        s.replace(s.find(selector), selector.size(), copy);
    }
    return s;
}
std::u16string JobEvent(const std::string& id) {
    return u"<EventPayload><Event><alerts:Alert xmlns:alerts='" + std::u16string(alert::laq::kAlertsNamespace) +
           u"'><alerts:AlertID>" + W(id) + u"</alerts:AlertID><alerts:Severity>error</alerts:Severity>"
           u"<alerts:Category>job</alerts:Category></alerts:Alert></Event></EventPayload>";
}

// The ids of the queue text's alerts, sorted, as "a,b,".
std::string Ids(const std::string& xml) {
    std::vector<std::string> ids;
    static const std::regex alert("<Alert [^>]*?\\bid='([^']*)'");
    for (std::sregex_iterator it(xml.begin(), xml.end(), alert), end; it != end; ++it) ids.push_back((*it)[1]);
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (auto& i : ids) out += i + ",";
    return out;
}
// One alert's attribute, read from the queue text.
std::string AlertAttribute(const std::string& xml, const std::string& id, const std::string& name) {
    const std::regex alert("<Alert [^>]*?\\bid='" + id + "'[^>]*>");
    std::smatch m;
    if (!std::regex_search(xml, m, alert)) return "<no alert>";
    const std::string tag = m[0];
    const std::regex attr("\\b" + name + "='([^']*)'");
    return std::regex_search(tag, m, attr) ? std::string(m[1]) : "<none>";
}

class LaqMergeTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        std::vector<std::pair<std::u16string, std::u16string>> items;
        for (const char* name : kItems) {
            const std::string text = InstallationItem(name);
            ASSERT_FALSE(text.empty()) << name;
            items.emplace_back(u"transforms\\" + W(name), W(text));
            ASSERT_TRUE(qv::test::WriteFile(dir_ + "/" + name, text));
        }
        install_ = Archive("install.sam", items);
        user_ = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    }
    std::u16string Page(const std::u16string& queueAttrs, const std::u16string& alerts,
                        const std::u16string& settings = u"AlertsEnabled='true'") {
        return u"<Tray id='tray' context='alertclient'><MasterAlertQueue id='MasterAlertQueue'/><Device id='" + std::u16string(kDevice) +
               u"' supported='TRUE' address='10.0.0.1' model='Q1'><Fragment id='frag' resource='alerts.xml'><AlertSettings " + settings +
               u"/><LocalAlertQueue archive='QVPUSAM:///" + W(install_) + u"' " + queueAttrs + u">" + alerts +
               u"</LocalAlertQueue></Fragment></Device></Tray>";
    }
    HRESULT LoadPage(const std::u16string& xml) { return LoadQueuePage(doc_, user_, xml); }
    HRESULT Deliver(const std::u16string& text) { return DeliverTo(doc_.get(), text); }
    static std::string XmlOf(IDOMFXObject* o, LONG options) {
        qv::Bstr xml;
        if (!o || o->ToXML(options, xml.put()) != S_OK) return "<no xml>";
        return U8(xml.get());
    }
    std::string Queue() { return XmlOf(ById(kQueueId.c_str()).get(), 1); }
    std::string MasterCalls() {
        qv::ComPtr<IMasterFixture> m;
        if (auto o = ById(u"MasterAlertQueue")) o->QueryInterface(IID_IMasterFixture, m.put_void());
        qv::Bstr calls;
        if (m) m->get_Calls(calls.put());
        return m ? U8(calls.get()) : "<no master>";
    }
    std::string Xsltproc(const char* sheet, const std::string& input) {
        const std::string in = dir_ + "/in.xml";
        EXPECT_TRUE(qv::test::WriteFile(in, input));
        int rc = -1;
        std::string out = qv::test::RunCommand("xsltproc " + dir_ + "/" + sheet + " " + in, &rc);
        EXPECT_EQ(0, rc) << out;
        return out;
    }
    // What xsltproc makes of the merge of the delivered text (as the merge
    // sees it) into the fragment's current text.
    std::string ExpectedMerge(const std::u16string& delivered) {
        const std::string fragment = XmlOf(ById(u"frag").get(), 0x101);
        const std::string device = XmlOf(ById(kDevice).get(), 0);
        const size_t close = fragment.rfind("</");
        std::string input = fragment.substr(0, close) + U8(delivered) + device + fragment.substr(close);
        const std::string merged = Xsltproc("LAQ-MergeAlerts.xsl", input);
        const size_t from = input.find("<LocalAlertQueue");
        const size_t to = input.find("</LocalAlertQueue>", from);
        input.erase(from, to == std::string::npos ? input.find("/>", from) + 2 - from : to + 18 - from);
        const size_t end = input.rfind("</");
        input.insert(end, merged);
        return Xsltproc("LAQ-ApplyAlertSettings.xsl", input);
    }
    std::string install_, user_;
};

TEST_F(LaqMergeTest, ReadsAndEventsAreMergedAsXsltprocMergesThem) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"",
                                        u"<Alert id='old-job' source='event' severity='error' category='job' Viewed='true' Dismissed='false'/>"
                                        u"<Alert id='gone' source='device' severity='warning' Viewed='false' Dismissed='false'/>"
                                        u"<Alert id='p1' source='device' severity='error' Viewed='true' Dismissed='true'/>"))));
    const std::vector<DeviceAlert> read = {{"p1", "error"}, {"p2", "warning"}};
    const struct {
        std::u16string text, asMerged;
        const char* ids;
    } steps[] = {
        {Status(read), Dereferenced(read), "old-job,p1,p2,"},
        {JobEvent("j1"), JobEvent("j1"), "j1,old-job,p1,p2,"},
        {Status({{"p2", "warning"}}), Dereferenced({{"p2", "warning"}}), "j1,old-job,p2,"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(U8(s.text));
        const std::string expected = ExpectedMerge(s.asMerged);
        ASSERT_EQ(S_OK, Deliver(s.text));
        EXPECT_EQ(qv::test::Canonical(expected), qv::test::Canonical(Queue()));
        EXPECT_EQ(s.ids, Ids(Queue()));
    }
    // What the user did to an alert survives the reads; the detail comes from the selector.
    EXPECT_EQ("true", AlertAttribute(Queue(), "old-job", "Viewed"));
    EXPECT_EQ("Detail of p2", AlertAttribute(Queue(), "p2", "detail"));
    EXPECT_EQ("MergeQueue(1);MergeQueue(1);MergeQueue(1);", MasterCalls());

    // The same text again is not merged again.
    ASSERT_EQ(S_OK, Deliver(Status({{"p2", "warning"}})));
    EXPECT_EQ("MergeQueue(1);MergeQueue(1);MergeQueue(1);", MasterCalls());
    // The list is stored in the fragment's item.
    EXPECT_NE(std::u16string::npos, Item(user_, u"alerts.xml").find(u"id='j1'"));
    Unload(doc_);
}

TEST_F(LaqMergeTest, TheAlertsOfAReadAreFoundInTheNamespaceTheReadsAskFor) {
    const std::string prefixes = U8(alert::laq::DevicePrefixes());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(prefixes, m, std::regex("<Prefix>alerts</Prefix><URL>([^<]*)</URL>"))) << prefixes;
    const std::u16string asked = W(m[1].str());
    EXPECT_NE(std::u16string::npos, alert::laq::SelectionNamespaces().find(u"xmlns:alerts='" + asked + u"'"));
    const struct {
        std::u16string ns;
        const char* ids;
    } cases[] = {
        {asked, "a1,"},
        {asked + u"/", ""},  // another namespace: nothing of the merge's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.ns));
        ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"", u""))));
        ASSERT_EQ(S_OK, Deliver(Status({{"a1", "error"}}, c.ns)));
        EXPECT_EQ(c.ids, Ids(Queue()));
        Unload(doc_);
    }
}

// The device data the package's reads ask the printer for (content/xdm.xml)
// is in the namespaces the queue's reads and installed transforms name.
TEST_F(LaqMergeTest, TheReadsAndTransformsNameThePackagesDeviceNamespaces) {
    const std::string package = qv::test::ReadFile(qv::test::SourceDir() + "/content/xdm.xml");
    std::map<std::string, std::string> ns;
    const std::regex uri("<URI prefix=\"(\\w+)\">([^<]+)</URI>");
    for (auto it = std::sregex_iterator(package.begin(), package.end(), uri); it != std::sregex_iterator(); ++it) ns[(*it)[1]] = (*it)[2];
    ASSERT_EQ(2u, ns.size()) << package;
    const std::string xdm = ns["xdm"], dd = ns["d"];
    EXPECT_EQ(xdm, U8(alert::laq::kXdmNamespace));
    EXPECT_EQ(dd, U8(alert::laq::kDictionariesNamespace));
    const std::string prefixes = U8(alert::laq::DevicePrefixes());
    EXPECT_NE(std::string::npos, prefixes.find("<Prefix>xdm</Prefix><URL>" + xdm + "</URL>")) << prefixes;
    EXPECT_NE(std::string::npos, prefixes.find("<Prefix>dd</Prefix><URL>" + dd + "</URL>")) << prefixes;
    for (const char* item : {"LAQ-MergeAlerts.xsl", "CTLG-Alerts-DAM.xml", "CTLG-Alerts-MAM.xml"}) {
        SCOPED_TRACE(item);
        const std::string text = InstallationItem(item);
        EXPECT_NE(std::string::npos, text.find("xmlns:dd=\"" + dd + "\""));
        // the alerts namespace lies on the same host as the device data's
        EXPECT_NE(std::string::npos, text.find("xmlns:alerts=\"" + dd.substr(0, dd.find("/schemas/")) + "/schemas/imaging/con/alerts/2006/01/13\""));
    }
    EXPECT_NE(std::string::npos, InstallationItem("LAQ-MergeAlerts.xsl").find("xmlns:xdm=\"" + xdm + "\""));
}

TEST_F(LaqMergeTest, WithJobAlertsOnlyAReadReachesTheMasterQueueWithoutNotification) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"", u"", u"AlertsEnabled='true' AlertsJobOnly='true'"))));
    ASSERT_EQ(S_OK, Deliver(Status({{"p1", "error"}})));
    EXPECT_EQ("MergeQueue(0);", MasterCalls());
    ASSERT_EQ(S_OK, Deliver(JobEvent("j1")));
    EXPECT_EQ("MergeQueue(0);MergeQueue(1);", MasterCalls());
    EXPECT_EQ("false", AlertAttribute(Queue(), "p1", "subscribed"));
    EXPECT_EQ("true", AlertAttribute(Queue(), "j1", "subscribed"));
    EXPECT_EQ("popup", AlertAttribute(Queue(), "j1", "notifyBy"));
    Unload(doc_);
}

TEST_F(LaqMergeTest, AFullReadAnnouncedByAnEventMergesNothingOfTheEvent) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"version='2'", u"<Alert id='a' Viewed='false'/>"))));
    EXPECT_EQ(S_OK, Deliver(JobEvent("j1")));
    EXPECT_EQ("a,", Ids(Queue()));
    EXPECT_EQ("", MasterCalls());
    Unload(doc_);
}

TEST_F(LaqMergeTest, TheLocalizationTestMergesACatalogueAtEveryDelivery) {
    const std::u16string delivered = u"<xdm:Device xmlns:xdm='" + std::u16string(alert::laq::kXdmNamespace) + u"' xmlns:dd='" +
                                     alert::laq::kDictionariesNamespace + u"'><xdm:Status><dd:DeviceAlerts/></xdm:Status></xdm:Device>";
    const struct {
        const char16_t* catalogue;
        const char* ids;
    } cases[] = {
        {u" masterStrCtlg='dam_ctlg.xml'", "ctlg-DAM-1,ctlg-DAM-2,"},
        {u" masterStrCtlg='DAM_ctlg.xml'", "ctlg-MAM-1,ctlg-MAM-2,"},
        {u"", "ctlg-MAM-1,ctlg-MAM-2,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.catalogue));
        ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"localizationTest='true'" + std::u16string(c.catalogue), u""))));
        ASSERT_EQ(S_OK, Deliver(delivered));
        ASSERT_EQ(S_OK, Deliver(delivered));
        EXPECT_EQ(c.ids, Ids(Queue()));
        EXPECT_EQ("MergeQueue(1);MergeQueue(1);", MasterCalls());
        // A read without the device's alerts has nothing the catalogue could stand for.
        EXPECT_EQ(S_FALSE, Deliver(Status({{"p1", "error"}})));
        EXPECT_EQ(c.ids, Ids(Queue()));
        Unload(doc_);
    }
}

TEST_F(LaqMergeTest, BadDocumentsGetClearErrorsAndTheQueueKeepsWorking) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"", u"<Alert id='a' Viewed='false'/>"))));
    const struct {
        std::u16string text;
        HRESULT expected;
    } cases[] = {
        {u"<Event/>", E_INVALIDARG},
        {u"<SoftwareEventPayload/>", E_INVALIDARG},
        {u"<EventPayload><Event>", S_FALSE},
        {u"<EventPayload><Event>", S_OK},  // the same text again: skipped
        {u"", S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.text));
        EXPECT_EQ(c.expected, Deliver(c.text));
        EXPECT_EQ("a,", Ids(Queue()));
    }
    EXPECT_EQ("", MasterCalls());
    ASSERT_EQ(S_OK, Deliver(Status({{"p1", "error"}})));
    EXPECT_EQ("a,p1,", Ids(Queue()));

    // A read of more than 1 MB is merged whole, and the next small one after
    // it; ten times the alerts take about ten times as long, not a hundred.
    auto reading = [](int n, const char* prefix) {
        std::vector<DeviceAlert> many;
        for (int i = 0; i < n; ++i) many.push_back({prefix + std::to_string(i), "warning"});
        return Status(many, alert::laq::kAlertsNamespace, 400);
    };
    auto timed = [&](const std::u16string& text) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(S_OK, Deliver(text));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double small = timed(reading(200, "s"));
    const std::u16string big = reading(2000, "m");
    ASSERT_GT(big.size() * 2, 1u << 20);
    const double large = timed(big);
    const std::string merged = Queue();
    size_t alerts = 0;
    for (size_t at = 0; (at = merged.find("<Alert ", at)) != std::string::npos; ++at) ++alerts;
    EXPECT_EQ(2001u, alerts);
    EXPECT_LT(large, 30 * small + 1) << "the merge grows faster than its alerts";
    ASSERT_EQ(S_OK, Deliver(Status({{"p9", "error"}})));
    EXPECT_EQ("a,p9,", Ids(Queue()));
    Unload(doc_);
}

TEST_F(LaqMergeTest, ASettingsChangeAppliesTheSettingsToTheList) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(Page(u"", u"<Alert id='a' severity='error' Viewed='false'/>", u"AlertsEnabled='TRUE'"))));
    HRESULT stop = S_OK;
    Call(ById(kQueueId.c_str()).get(), u"Stop", DISPATCH_METHOD, {}, &stop);
    if (stop == E_NOTIMPL) GTEST_SKIP() << "the queue's Stop is not built in this tree";
    const std::string expected = Xsltproc("LAQ-ApplyAlertSettings.xsl", XmlOf(ById(u"frag").get(), 0x101));
    HRESULT hr = S_OK;
    Call(ById(kQueueId.c_str()).get(), u"AlertSettingsChange", DISPATCH_METHOD, {}, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("false", AlertAttribute(Queue(), "a", "subscribed"));
    EXPECT_EQ("MergeQueue(1);", MasterCalls());
    qv::ComPtr<IMasterFixture> m;
    ById(u"MasterAlertQueue")->QueryInterface(IID_IMasterFixture, m.put_void());
    qv::Bstr last;
    m->get_LastQueue(last.put());
    EXPECT_EQ(qv::test::Canonical(expected), qv::test::Canonical(U8(last.get())));
    Unload(doc_);
}

}  // namespace
}  // namespace alert::test
