// The master alert queue in a tray document over a secured archive: real
// local queues below real archive fragments merged into it with the
// archive's transforms; its severity event reaching advised sinks and
// script handlers; the rollup sequence through the local queues; dismissing;
// and its pop-up, a real browser window on the test desktop, opened and
// moved to a second alert.
#include <unistd.h>

#include "QVPAlert.h"
#include "QVPCtrls.h"
#include "alert_test.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "desktop.h"
#include "event_sink.h"
#include "maq_merge_transcript.h"
#include "maq_transforms.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace alert::test {
namespace {

const std::u16string kDev[] = {u"{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}", u"{1A2B3C4D-5E6F-4711-8899-AABBCCDDEEFF}",
                               u"{27D1C9A0-3B4E-4F5A-9C6D-7E8F90A1B2C3}"};
const std::u16string kModules =
    u"<Module id='AllDevices' progid='ZEZOD.DOMFXGenericObject'/>"
    u"<Module id='RollupView' progid='ZEZOD.DOMFXGenericObject'/>"
    u"<Module id='Reference' progid='ZEZOD.DOMFXReference'/>"
    u"<Module id='MasterAlertQueue' progid='ZEZOD.DSOMasterAlertQueue'/>"
    u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
    u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
    u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/>";

std::u16string Alert(const char16_t* name, int device, const char16_t* notifyBy, const char16_t* severity,
                     const char16_t* more = u"") {
    return u"<Alert id='" + std::u16string(name) + u";" + kDev[device] + u"' subscribed='true' Viewed='false' notifyBy='" +
           notifyBy + u"' severity='" + severity + u"' " + more + u"/>";
}
std::u16string AlertId(const char16_t* name, int device) { return std::u16string(name) + u";" + kDev[device]; }
// The stored fragment of one device: its settings and its queue.
std::u16string Stored(int device, const std::u16string& alerts) {
    return u"<Fragment id='frag" + std::u16string(1, u'0' + device) + u"' resource='alerts" + std::u16string(1, u'0' + device) +
           u".xml'><AlertSettings AlertsEnabled='true'/><LocalAlertQueue>" + alerts + u"</LocalAlertQueue></Fragment>";
}

// The calls a sink or handler got, as "<tag><dispid>:<text>;": "<no queue>"
// when the queue did not come first, then the text that came with it.
std::string Seen(const qv::test::EventSink& r, const std::string& tag) {
    std::string seen;
    for (const qv::test::SinkCall& c : r.Calls()) {
        std::string call = tag + std::to_string(c.id) + ":";
        if (c.types.empty() || c.types.front() != VT_DISPATCH) call += "<no queue>";
        if (c.args.size() == 2 && c.types[1] == VT_BSTR) call += c.texts[1];
        seen += call + ";";
    }
    return seen;
}

class MasterQueueTest : public ArchiveTest {
protected:
    // The tray page: the master queue, the rollup view and the devices,
    // whose fragments take their queues from the archive.
    HRESULT LoadTrayPage(const std::vector<std::u16string>& stored, const std::u16string& queueAttrs = u"filter='true'",
                         const std::u16string& countXsl = kSetAttributesXsl) {
        std::vector<std::pair<std::u16string, std::u16string>> items = {{u"transforms\\MAQ-MergeQueue.xsl", kMergeQueueXsl},
                                                                          {u"transforms\\MAQ-SetAttributes.xsl", countXsl}};
        std::u16string devices;
        for (size_t i = 0; i < stored.size(); ++i) {
            const std::u16string n(1, static_cast<char16_t>(u'0' + i));
            items.push_back({u"alerts" + n + u".xml", stored[i]});
            devices += u"<Device id='" + kDev[i] + u"' supported='TRUE'><Fragment id='frag" + n + u"' resource='alerts" + n +
                       u".xml'/></Device>";
        }
        archive_ = Archive("user.sam", items);
        doc_ = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void());
        if (FAILED(hr)) return hr;
        doc_->put_Properties(eResolveIdRefs);
        doc_->put_ModuleLoader(Loader(archive_).get());
        doc_->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>"
                                          u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                                          u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>" +
                                          kModules + u"</Modules>"));
        return doc_->Load(qv::Bstr(u"<Tray id='tray' context='alertclient'><MasterAlertQueue id='MasterAlertQueue' archive='QVPUSAM:///" +
                                   W(archive_) + u"' " + queueAttrs + u"/><RollupView id='RollupView'/><AllDevices id='AllDevices'>" +
                                   devices + u"</AllDevices></Tray>"));
    }
    qv::ComPtr<IDOMFXObject> Master() { return ById(u"MasterAlertQueue"); }
    void Watch() {
        auto m = Master();
        ASSERT_TRUE(m);
        sink_ = qv::test::EventSink::New(IID__IDSOMasterAlertQueueEvents);
        script_ = qv::test::EventSink::New();
        qv::ComPtr<IConnectionPointContainer> cpc;
        qv::ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(S_OK, m->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IDSOMasterAlertQueueEvents, cp.put()));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(sink_.get()), &cookie));
        qv::ComPtr<IDSOMasterAlertQueue> typed;
        ASSERT_EQ(S_OK, m->QueryInterface(IID_IDSOMasterAlertQueue, typed.put_void()));
        for (const char16_t* e : {u"OnHighSeverityChange", u"OnRollupAlert", u"OnUpdateAlertSettingsView"}) {
            ASSERT_EQ(S_OK, typed->attachEvent(qv::Bstr(e).get(), script_.get()));
            ASSERT_EQ(S_OK, typed->attachEvent(qv::Bstr(e).get(), script_.get()));  // once is enough
        }
        EXPECT_EQ(E_FAIL, typed->attachEvent(qv::Bstr(u"OnRollupAlert").get(), nullptr));
    }
    // The local queue's own document merged in, as the local queue merges it.
    HRESULT MergeDevice(int device, LONG allow = 1) {
        auto laq = ById((u"LAQ;" + kDev[device]).c_str());
        if (!laq) return E_POINTER;
        qv::Bstr xml;
        laq->ToXML(eRecurse, xml.put());
        return Act(u"MergeQueue", {Text(xml.get()), Long(allow)});
    }
    HRESULT Act(const char16_t* method, std::vector<VARIANT> args = {}) {
        HRESULT hr = S_OK;
        Call(Master().get(), method, DISPATCH_METHOD, std::move(args), &hr);
        return hr;
    }
    std::string Field(IDOMFXObject* o, const char16_t* name) {
        HRESULT hr = S_OK;
        return TextOf(*Call(o, u"GetAttribute", DISPATCH_METHOD, {Text(name), Long(1)}, &hr));
    }
    std::string MasterField(const char16_t* name) { return Field(Master().get(), name); }
    // The alert ids the master queue holds, in order.
    std::string Held() {
        qv::Bstr xml;
        Master()->ToXML(eRecurse | eResolveReferences, xml.put());
        std::string ids;
        for (size_t at = 0; (at = xml.view().find(u"<Alert ", at)) != std::u16string::npos; ++at) {
            const size_t id = xml.view().find(u" id='", at) + 5;
            ids += qv::test::U8(std::u16string(xml.view().substr(id, 2)).c_str()) + ",";
        }
        return ids;
    }
    // What the rollup view announces: the ids its references name.
    std::string Announced() {
        auto view = ById(u"RollupView");
        if (!view) return "<no view>";
        qv::Bstr xml;
        view->ToXML(eRecurse, xml.put());
        return qv::test::U8(xml.get());
    }
    std::string AlertField(int device, const char16_t* name, const char16_t* field) {
        auto a = ById(AlertId(name, device).c_str());
        return a ? Field(a.get(), field) : "<no alert>";
    }
    std::string SinkCalls() const { return Seen(*sink_, "sink"); }
    std::string ScriptCalls() const { return Seen(*script_, "script"); }
    std::string archive_;
    qv::ComPtr<qv::test::EventSink> sink_, script_;
};

TEST_F(MasterQueueTest, LocalQueuesMergeInAndTheSeverityAndRollupsFollow) {
    ASSERT_EQ(S_OK, LoadTrayPage({Stored(0, Alert(u"A1", 0, u"rollup", u"Warning") + Alert(u"A2", 0, u"rollup", u"Info")),
                                  Stored(1, Alert(u"B1", 1, u"none", u"Info") + Alert(u"B2", 1, u"none", u"Fatal", u"Dismissed='true'")),
                                  Stored(2, u"")}));
    ASSERT_TRUE(Master());
    EXPECT_EQ("MasterAlertQueue", Field(Master().get(), u"id"));
    ASSERT_NO_FATAL_FAILURE(Watch());

    // The first device: its two rollup alerts, the first announced at once.
    ASSERT_EQ(S_OK, MergeDevice(0));
    EXPECT_EQ("A1,A2,", Held());
    EXPECT_EQ("2", MasterField(u"numRollups"));
    EXPECT_NE(std::string::npos, Announced().find(qv::test::U8(AlertId(u"A1", 0).c_str()))) << Announced();
    EXPECT_EQ("sink1:Warning;sink2:;", SinkCalls());
    EXPECT_EQ("script0:Warning;script0:;", ScriptCalls());

    // The others: the dismissed alert stays out, a queue without alerts adds none;
    // an announced rollup is not started again.
    sink_->Clear();
    ASSERT_EQ(S_OK, MergeDevice(1));
    ASSERT_EQ(S_OK, MergeDevice(2));
    EXPECT_EQ("A1,A2,B1,", Held());
    EXPECT_EQ("sink1:Warning;sink1:Warning;", SinkCalls());
    // A device merged again replaces its own alerts only.
    ASSERT_EQ(S_OK, MergeDevice(0));
    EXPECT_EQ("B1,A1,A2,", Held());

    // The next rollup marks the announced alert viewed in its local queue.
    sink_->Clear();
    ASSERT_EQ(S_OK, Act(u"CreateNextRollup"));
    EXPECT_EQ("true", AlertField(0, u"A1", u"Viewed"));
    EXPECT_NE(std::string::npos, Announced().find(qv::test::U8(AlertId(u"A2", 0).c_str()))) << Announced();
    EXPECT_EQ(std::string::npos, Announced().find(qv::test::U8(AlertId(u"A1", 0).c_str()))) << Announced();
    EXPECT_EQ("sink2:;", SinkCalls());
    // The last one: nothing left to announce, no event.
    ASSERT_EQ(S_OK, Act(u"CreateNextRollup"));
    EXPECT_EQ("true", AlertField(0, u"A2", u"Viewed"));
    EXPECT_EQ(std::string::npos, Announced().find("Reference")) << Announced();
    EXPECT_EQ("sink2:;", SinkCalls());

    // Dismissing takes the alert out of the master queue and dismisses it in its local queue.
    ASSERT_EQ(S_OK, Act(u"Dismiss", {Text(AlertId(u"B1", 1).c_str())}));
    EXPECT_EQ("A1,A2,", Held());
    EXPECT_EQ("true", AlertField(1, u"B1", u"Dismissed"));
    EXPECT_EQ("sink1:Warning;", SinkCalls().substr(SinkCalls().size() - 14));

    // Viewing by id reaches the local queue of the id's device; a null id looks nothing up.
    ASSERT_EQ(S_OK, Act(u"Viewed", {Text(AlertId(u"B1", 1).c_str())}));
    EXPECT_EQ("true", AlertField(1, u"B1", u"Viewed"));
    qv::ComPtr<IDSOMasterAlertQueue> typed;
    ASSERT_EQ(S_OK, Master()->QueryInterface(IID_IDSOMasterAlertQueue, typed.put_void()));
    EXPECT_EQ(S_OK, typed->Viewed(nullptr));
    EXPECT_EQ(S_FALSE, typed->Viewed(qv::Bstr(u"X;{00000000-0000-0000-0000-000000000000}").get()));

    // Removing every reference of a device, with its alerts in the local queue.
    ASSERT_EQ(S_OK, typed->RemoveAllMatchingRefs(qv::Bstr(kDev[0]).get(), 1));
    EXPECT_EQ("", Held());
    EXPECT_EQ("<no alert>", AlertField(0, u"A1", u"id"));

    script_->Clear();
    EXPECT_EQ(S_OK, typed->FireOnUpdateAlertSettingsView());
    EXPECT_EQ("script0:;", ScriptCalls());
}

// The references a merge keeps follow the alerts their local queue made
// anew since the last merge.
TEST_F(MasterQueueTest, KeptReferencesFollowTheAlertsTheirQueueReplaced) {
    ASSERT_EQ(S_OK, LoadTrayPage({Stored(0, Alert(u"A1", 0, u"rollup", u"Warning") + Alert(u"A2", 0, u"popup", u"Info")),
                                  Stored(1, Alert(u"B1", 1, u"none", u"Info"))}));
    ASSERT_EQ(S_OK, MergeDevice(0, 0));
    ASSERT_EQ(S_OK, MergeDevice(1, 0));
    auto before = ById(AlertId(u"A1", 0).c_str());
    auto laq = ById((u"LAQ;" + kDev[0]).c_str());
    ASSERT_TRUE(before && laq);
    // A1 made anew, viewed now, under the same id.
    qv::ComPtr<IDOMFXObject> gone, added;
    qv::Variant id(AlertId(u"A1", 0)), made(u"<Alert id='A1;" + kDev[0] + u"' Viewed='true' notifyBy='rollup' severity='Warning'/>");
    ASSERT_EQ(S_OK, laq->Remove(id.v, gone.put()));
    ASSERT_EQ(S_OK, laq->Add(made.v, Long(0), VARIANT_FALSE, added.put()));
    auto after = ById(AlertId(u"A1", 0).c_str());
    ASSERT_TRUE(after);
    EXPECT_NE(before.get(), after.get());
    // Device 1 again: the references of device 0 lead and are kept.
    ASSERT_EQ(S_OK, MergeDevice(1, 0));
    EXPECT_EQ("A1,A2,B1,", Held());
    qv::Bstr kept;
    ASSERT_EQ(S_OK, Master()->ToXML(eRecurse | eResolveReferences, kept.put()));
    EXPECT_EQ(std::u16string::npos, kept.view().find(u"Viewed='false' notifyBy='rollup'")) << qv::test::U8(kept.get());
    EXPECT_EQ("1", MasterField(u"numRollupsViewed"));
    qv::ComPtr<IDOMFXObject> first;
    ASSERT_EQ(S_OK, Master()->get_FirstChild(first.put()));
    qv::ComPtr<IDOMFXObject> target;
    ASSERT_TRUE(first);
    ASSERT_EQ(S_OK, first->get_FirstChild(target.put()));
    EXPECT_EQ(after.get(), target.get());

}

// Blank text between the counted references is dropped as reading the
// result's text drops it: the queue holds the same.
TEST_F(MasterQueueTest, BlankTextInTheCountedResultIsNotKept) {
    const std::vector<std::u16string> stored = {Stored(0, Alert(u"A1", 0, u"rollup", u"Warning") + Alert(u"A2", 0, u"popup", u"Info"))};
    std::u16string blank = kSetAttributesXsl;
    const std::u16string each = u"<xsl:for-each select=\"$a\">";
    ASSERT_NE(std::u16string::npos, blank.find(each));
    blank.replace(blank.find(each), each.size(), each + u"<xsl:text>  </xsl:text>");
    std::u16string written[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, LoadTrayPage(stored, u"filter='true'", i ? blank : std::u16string(kSetAttributesXsl)));
        ASSERT_EQ(S_OK, MergeDevice(0, 0));
        qv::Bstr xml;
        ASSERT_EQ(S_OK, Master()->ToXML(eRecurse, xml.put()));
        written[i] = xml.str();
    }
    EXPECT_EQ(qv::test::U8(written[0].c_str()), qv::test::U8(written[1].c_str()));
    EXPECT_EQ("A1,A2,", Held());
}

// The merged queue, written with and without its references resolved,
// after each merge of a sequence: an empty queue first, a queue with an
// alert twice and a dismissed one, devices merged again in another order,
// alerts removed and made between merges, and an emptied queue.
TEST_F(MasterQueueTest, MergesKeepTheQueueTheyAlwaysMade) {
    auto viewed = [](std::u16string alert) { return alert.replace(alert.find(u"Viewed='false'"), 14, u"Viewed='true'"); };
    ASSERT_EQ(S_OK, LoadTrayPage({Stored(0, Alert(u"A1", 0, u"rollup", u"Warning") + Alert(u"A2", 0, u"popup", u"Info") +
                                               Alert(u"A3", 0, u"none", u"Fatal", u"Dismissed='true'") +
                                               Alert(u"A4", 0, u"popup", u"Error") + Alert(u"A4", 0, u"popup", u"Error")),
                                  Stored(1, Alert(u"B1", 1, u"none", u"Info") + viewed(Alert(u"B2", 1, u"popup", u"PSDiag"))),
                                  Stored(2, u"")}));
    std::string seen;
    auto note = [&](const char* step) {
        qv::Bstr resolved, bare;
        ASSERT_EQ(S_OK, Master()->ToXML(eRecurse | eResolveReferences, resolved.put()));
        ASSERT_EQ(S_OK, Master()->ToXML(eRecurse, bare.put()));
        std::string text = std::string(step) + "\n" + qv::test::U8(resolved.get()) + "\n" + qv::test::U8(bare.get()) + "\n";
        for (size_t at; (at = text.find(archive_)) != std::string::npos;) text.replace(at, archive_.size(), "<archive>");
        seen += text;
    };
    auto merge = [&](int device, const char* step) {
        ASSERT_EQ(S_OK, MergeDevice(device, 0)) << step;
        note(step);
    };
    auto laq = [&](int device) { return ById((u"LAQ;" + kDev[device]).c_str()); };
    merge(2, "empty");
    merge(0, "first");
    merge(1, "second");
    merge(0, "first again");
    merge(2, "empty again");
    // A2 gone, A5 new, A1 made anew viewed.
    qv::ComPtr<IDOMFXObject> gone, added;
    ASSERT_TRUE(laq(0));
    ASSERT_EQ(S_OK, laq(0)->Remove(qv::Variant(AlertId(u"A2", 0)).v, gone.put()));
    ASSERT_EQ(S_OK, laq(0)->Remove(qv::Variant(AlertId(u"A1", 0)).v, gone.put()));
    ASSERT_EQ(S_OK, laq(0)->Add(qv::Variant(Alert(u"A5", 0, u"rollup", u"Info")).v, Long(0), VARIANT_FALSE, added.put()));
    ASSERT_EQ(S_OK, laq(0)->Add(qv::Variant(viewed(Alert(u"A1", 0, u"rollup", u"Warning"))).v, Long(99), VARIANT_FALSE,
                                added.put()));
    merge(1, "second after the first changed");
    merge(0, "first changed");
    ASSERT_EQ(S_OK, Act(u"MergeQueue", {Text(u"<LocalAlertQueue/>"), Long(0)}));
    note("no queue");
    ASSERT_EQ(S_OK, Act(u"MergeQueue", {Text((u"<LocalAlertQueue id='LAQ;" + kDev[1] + u"'/>").c_str()), Long(0)}));
    note("second emptied");
    merge(1, "second back");
    EXPECT_EQ(kMergeTranscript, seen);
}

// Generated queues merged over and over through the parsed results and, with
// a counting sheet that writes blank text, through their written texts: both
// leave the same queue after every step. The queues hold an alert twice, a
// dismissed one, an alert of another device's id, and change between merges.
TEST_F(MasterQueueTest, GeneratedMergesLeaveTheQueueTheTextPathLeaves) {
    static const char16_t* kBy[] = {u"popup", u"rollup", u"none"};
    static const char16_t* kSeverity[] = {u"Info", u"Warning", u"Fatal", u"Error", u"PSDiag"};
    unsigned seed = 7;
    auto next = [&seed](unsigned n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    auto made = [&](int device, int k) {
        const std::u16string name = u"G" + qv::ToUtf16(std::to_string(k));
        const char16_t* by = kBy[next(3)];
        const char16_t* severity = kSeverity[next(5)];
        std::u16string a = Alert(name.c_str(), device, by, severity, next(5) ? u"" : u"Dismissed='true'");
        if (next(2)) a.replace(a.find(u"Viewed='false'"), 14, u"Viewed='true'");
        return a;
    };
    std::vector<std::u16string> stored;
    for (int d = 0; d < 3; ++d) {
        std::u16string alerts;
        for (int k = 0; k < 12 + 5 * d; ++k) alerts += made(d, k);
        alerts += made(d, 3);  // the same id twice
        if (d == 1) alerts += u"<Alert id='X9;" + kDev[0] + u"' Viewed='false' notifyBy='popup' severity='Info'/>";
        stored.push_back(Stored(d, alerts));
    }
    std::u16string blank = kSetAttributesXsl;
    const std::u16string each = u"<xsl:for-each select=\"$a\">";
    ASSERT_NE(std::u16string::npos, blank.find(each));
    blank.replace(blank.find(each), each.size(), each + u"<xsl:text> </xsl:text>");
    std::string seen[2];
    for (int path = 0; path < 2; ++path) {
        seed = 7;
        ASSERT_EQ(S_OK, LoadTrayPage(stored, u"filter='true'", path ? blank : std::u16string(kSetAttributesXsl)));
        auto note = [&](int step) {
            qv::Bstr resolved, bare;
            ASSERT_EQ(S_OK, Master()->ToXML(eRecurse | eResolveReferences, resolved.put()));
            ASSERT_EQ(S_OK, Master()->ToXML(eRecurse, bare.put()));
            seen[path] += std::to_string(step) + "\n" + qv::test::U8(resolved.get()) + "\n" + qv::test::U8(bare.get()) + "\n";
        };
        const int order[] = {2, 0, 1, 1, 0, 2, 0, 1, 2, 1, 0, 0, 2, 1};
        int step = 0;
        for (int device : order) {
            auto laq = ById((u"LAQ;" + kDev[device]).c_str());
            ASSERT_TRUE(laq);
            // Between merges the queue loses an alert and gains one, first or last.
            if (step % 3 == 2) {
                qv::ComPtr<IDOMFXObject> gone, added;
                laq->Remove(qv::Variant(AlertId((u"G" + qv::ToUtf16(std::to_string(next(12)))).c_str(), device)).v, gone.put());
                ASSERT_EQ(S_OK, laq->Add(qv::Variant(made(device, 20 + step)).v, Long(step % 2 ? 0 : 999), VARIANT_FALSE, added.put()));
            }
            ASSERT_EQ(S_OK, MergeDevice(device, 0)) << step;
            note(step++);
        }
        ASSERT_EQ(S_OK, Act(u"MergeQueue", {Text((u"<LocalAlertQueue id='LAQ;" + kDev[1] + u"'/>").c_str()), Long(0)}));
        note(step++);
        ASSERT_EQ(S_OK, Act(u"MergeQueue", {Text(u"<LocalAlertQueue/>"), Long(0)}));
        note(step++);
        ASSERT_EQ(S_OK, MergeDevice(1, 0));
        note(step++);
    }
    EXPECT_NE(std::string::npos, seen[0].find("X9;")) << seen[0];
    EXPECT_NE(std::string::npos, seen[0].find("<Reference idref=")) << seen[0];
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(MasterQueueTest, BadInputAndAnUnfilteredQueueChangeNothingElse) {
    ASSERT_EQ(S_OK, LoadTrayPage({Stored(0, Alert(u"A1", 0, u"rollup", u"Warning"))}, u"filter='no'"));
    ASSERT_NO_FATAL_FAILURE(Watch());
    // Counted and reloaded, but no event, no rollup.
    ASSERT_EQ(S_OK, MergeDevice(0));
    EXPECT_EQ("A1,", Held());
    EXPECT_EQ("1", MasterField(u"numRollups"));
    EXPECT_EQ("", SinkCalls());
    EXPECT_EQ(std::string::npos, Announced().find("Reference"));
    // A local queue that is not XML: the load's S_FALSE, the queue as it was.
    EXPECT_EQ(S_FALSE, Act(u"MergeQueue", {Text(u"<LocalAlertQueue"), Long(1)}));
    EXPECT_EQ("A1,", Held());
    // Configuration text that is not XML parses to nothing, successfully.
    qv::ComPtr<IDOMFXObject> fresh;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DSOMasterAlertQueue, nullptr, CLSCTX_INPROC_SERVER, IID_IDOMFXObject, fresh.put_void()));
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(S_OK, fresh->ParseXML(qv::Variant(u"<MasterAlertQueue id='x'").v, nullptr, none, none));
    qv::Bstr type;
    fresh->get_Type(type.put());
    EXPECT_EQ(u"DSOMasterAlertQueue", type.str());
    // Without the rollup view there is no rollup.
    Unload(doc_);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
    doc_->put_ModuleLoader(Loader(archive_).get());
    doc_->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>" + kModules + u"</Modules>"));
    ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(u"<Tray id='tray'><MasterAlertQueue id='MasterAlertQueue'/></Tray>")));
    EXPECT_EQ(S_FALSE, Act(u"CreateNextRollup"));
    Unload(doc_);
}

// The pop-up: a browser window on the desktop, opened minimised by the
// merge of unviewed pop-up alerts, shown on an alert asked for, moved to
// a second alert while open, hidden when nothing is left, closed at shutdown.
TEST_F(MasterQueueTest, ThePopupOpensOnItsAlertsAndMovesToTheNextAlert) {
    if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
    qv::test::AllowWebKitWithoutSandbox();
    const std::string pages = MakeDir("pages");
    qv::test::WriteFile(pages + "/popup.htm", "<html><body>alerts</body></html>");
    ASSERT_EQ(S_OK, LoadTrayPage({Stored(0, Alert(u"P1", 0, u"popup", u"Info") + Alert(u"P2", 0, u"popup", u"Info"))},
                                 u"filter='true' popupParms='id=alertspopup,width=300,height=200' content='file://" + W(pages) + u"'"));
    qv::ComPtr<IBrowserWindow> finder;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_BrowserWindow, nullptr, CLSCTX_INPROC_SERVER, IID_IBrowserWindow, finder.put_void()));
    auto popup = [&] {
        qv::ComPtr<IBrowserWindow> w;
        finder->GetBrowserWindow(qv::Variant(u"alertspopup").v, w.put());
        return w;
    };
    auto url = [&] {
        qv::Bstr u;
        if (auto w = popup()) w->get_Url(u.put());
        return qv::test::U8(u.get() ? u.get() : u"");
    };
    auto shown = [&] {
        VARIANT_BOOL s = VARIANT_FALSE;
        auto w = popup();
        return w && w->get_Show(&s) == S_OK && s == VARIANT_TRUE;
    };
    const std::string base = "file://" + root() + "/pages/popup.htm";  // the window writes the separator as "/"

    ASSERT_EQ(S_OK, MergeDevice(0, 0));  // notification not allowed: no window
    EXPECT_FALSE(popup());
    ASSERT_EQ(S_OK, MergeDevice(0, 1));
    ASSERT_TRUE(popup());
    EXPECT_TRUE(shown());
    EXPECT_EQ(base, url());
    EXPECT_EQ("true", AlertField(0, u"P1", u"Viewed"));  // opening marks them viewed

    // The open window moves to each alert asked for.
    const std::u16string p1 = AlertId(u"P1", 0), p2 = AlertId(u"P2", 0);
    ASSERT_EQ(S_OK, Act(u"LaunchAlertsPopup", {Text(p1.c_str()), Text(u"show")}));
    EXPECT_EQ(base + "?id=" + qv::test::U8(p1.c_str()), url());
    ASSERT_EQ(S_OK, Act(u"LaunchAlertsPopup", {Text(p2.c_str()), Text(u"Show")}));  // a mode in other case: no change of showing
    EXPECT_EQ(base + "?id=" + qv::test::U8(p2.c_str()), url());
    EXPECT_TRUE(shown());

    // Nothing left: hidden, not closed; shutdown closes it, twice is harmless.
    ASSERT_EQ(S_OK, Act(u"DismissAll"));
    ASSERT_EQ(S_OK, Act(u"MergeQueue", {Text(u"<LocalAlertQueue/>"), Long(1)}));
    EXPECT_TRUE(popup());
    EXPECT_FALSE(shown());
    EXPECT_EQ(S_OK, Act(u"PrepareForShutdown"));
    EXPECT_EQ(S_OK, Act(u"PrepareForShutdown"));
    EXPECT_FALSE(FindWindowW(u"QVPU:alertspopup", nullptr));
}

}  // namespace
}  // namespace alert::test
