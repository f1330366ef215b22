// The local alert queue below a real archive fragment of a page document
// over a secured archive: parsed and read by name and through the provider;
// its alerts viewed, dismissed and removed, saved into the fragment's item
// and loaded again; a store that fails; a queue of 10,000 alerts.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "QVPAlert.h"
#include "alert_test.h"
#include "com/connpoint.h"
#include "event_sink.h"
#include "hostile_record.h"
#include "popup_window.h"

namespace alert::test {
namespace {

constexpr char16_t kDevice[] = u"{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}";
// The page gives the queue element no id. The queue is found under LAQ; followed by the id of the
// device it stands below.
const std::u16string kQueueId = u"LAQ;" + std::u16string(kDevice);

// The queue sits in a fragment bound to alerts.xml, next to the settings that say whether alerts
// are enabled. The context decides whether changes are stored: alertclient stores them, toolbox
// does not.
std::u16string Page(const char16_t* context, const std::u16string& alerts, const char16_t* enabled = u"true") {
    return u"<Tray id='tray' context='" + std::u16string(context) + u"'><Device id='" + kDevice +
           u"' supported='TRUE' address='10.0.0.1'><Fragment id='frag' resource='alerts.xml'><AlertSettings AlertsEnabled='" +
           enabled + u"'/><LocalAlertQueue pollInterval='30000' version='2'>" + alerts + u"</LocalAlertQueue></Fragment></Device></Tray>";
}
// The ids b and B differ in case alone, so a lookup that ignored case would hit the wrong alert. B
// is not subscribed, which the calls acting on all alerts must respect. No alert has a Dismissed
// attribute, so it reads as not text until one is dismissed.
const std::u16string kThree = u"<Alert id='b' subscribed='true' Viewed='false'/><Alert id='B' Viewed='false'/>"
                              u"<Alert id='a' subscribed='true' Viewed='false'/>";

// Actions go in by name through Act, Alerts reads the state back from the live document, and
// Reload shows what reached the archive. Watch has to run before AddRemoves, which reads the sink
// it creates.
class LocalAlertQueueTest : public ArchiveTest {
protected:
    qv::ComPtr<IDOMFXObject> Queue() { return ById(kQueueId.c_str()); }
    void Watch(IDOMFXObject* q) {
        IUnknown* queue = nullptr;
        q->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&queue));
        // The pointer is kept for comparison alone, so its reference is given back at once and the
        // sink does not keep the queue alive.
        queue->Release();
        // An object argument reads "queue" when it is the watched queue.
        recorder_ = qv::test::EventSink::New(IID__IDSOLocalAlertQueueEvents, [queue](const VARIANT& a) {
            // COM promises one IUnknown pointer per object, whatever interface it is asked
            // through, so comparing these pointers identifies the queue. For other arguments u
            // stays null, which never equals the queue.
            qv::ComPtr<IUnknown> u;
            if (a.vt == VT_DISPATCH && a.pdispVal) a.pdispVal->QueryInterface(IID_IUnknown, u.put_void());
            return u.get() == queue ? std::string("queue") : qv::test::ArgText(a);
        });
        qv::ComPtr<IConnectionPointContainer> cpc;
        qv::ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(S_OK, q->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IDSOLocalAlertQueueEvents, cp.put()));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(recorder_.get()), &cookie));
    }
    // Each alert as "id:Viewed/Dismissed;" in id order, read by name.
    std::string Alerts() {
        // The queue is looked up anew on each call, so this also works after a reload has replaced
        // the document.
        auto q = Queue();
        if (!q) return "<no queue>";
        qv::ComPtr<IDOMFXObjectCollection> all;
        q->GetObjectsByType(all.put(), qv::Bstr(u"Alert"), qv::Bstr(u""), 5);
        ULONG n = 0;
        if (all) all->get_Count(&n);
        std::vector<std::string> rows;
        for (ULONG i = 0; i < n; ++i) {
            qv::Variant at;
            at.v.vt = VT_UI4;
            at.v.ulVal = i;
            qv::ComPtr<IDOMFXObject> a;
            all->Item(at.v, nullptr, a.put());
            if (!a) continue;
            HRESULT hr = S_OK;  // an attribute the alert lacks is S_FALSE
            // An attribute that is missing reads as not text, which keeps it apart from one that
            // is present but empty or false.
            auto read = [&](const char16_t* n) { return TextOf(*Call(a.get(), u"GetAttribute", DISPATCH_METHOD, {Text(n), Long(1)}, &hr)); };
            rows.push_back(read(u"id") + ":" + read(u"Viewed") + "/" + read(u"Dismissed") + ";");
        }
        // Sorted by character code, capitals first: b, B, a come out as B, a, b. The result
        // therefore says nothing about the order in the queue.
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (auto& r : rows) out += r;
        return out;
    }
    // Hands the method's result back, so that tests can expect a failure or S_FALSE as well as
    // S_OK.
    HRESULT Act(const char16_t* method, std::vector<VARIANT> args) {
        HRESULT hr = S_OK;
        Call(Queue().get(), method, DISPATCH_METHOD, std::move(args), &hr);
        return hr;
    }
    // A page whose fragment names no children takes them from its stored item.
    void Reload(const std::string& archive, const char16_t* context) {
        Unload(doc_);
        ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, u"<Tray id='tray' context='" + std::u16string(context) + u"'><Device id='" + kDevice +
                                                    u"' supported='TRUE'><Fragment id='frag' resource='alerts.xml'/></Device></Tray>")));
    }
    // The OnLAQAlertAddRemove calls that named the watched queue.
    int AddRemoves() const {
        int n = 0;
        // Each call adds 1 when all four conditions hold and 0 otherwise. A call with the right id
        // but another object does not count.
        for (const qv::test::SinkCall& c : recorder_->Calls())
            n += c.id == 3 && c.args.size() == 1 && c.types[0] == VT_DISPATCH && c.texts[0] == "queue";
        return n;
    }
    qv::ComPtr<qv::test::EventSink> recorder_;
};

TEST_F(LocalAlertQueueTest, ParsedQueueIsReadByNameAndThroughTheProvider) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"alertclient", kThree))));
    auto q = Queue();
    ASSERT_TRUE(q);
    EXPECT_EQ(u"LocalAlertQueue", W(TextOf(*Call(q.get(), u"Type", DISPATCH_PROPERTYGET))));
    auto field = [&](const char16_t* name) { return TextOf(*Call(q.get(), u"GetAttribute", DISPATCH_METHOD, {Text(name), Long(1)})); };
    EXPECT_EQ(qv::test::U8(kQueueId.c_str()), field(u"id"));
    EXPECT_EQ("30000", field(u"pollInterval"));
    EXPECT_NE("", field(u"username"));
    // The text standing for a missing attribute is not empty either, so it is ruled out
    // separately.
    EXPECT_NE("<not text>", field(u"username"));
    EXPECT_NE("<not text>", field(u"machinename"));
    EXPECT_EQ(4, Call(q.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
    const std::string row = Row(q.get());
    EXPECT_NE(std::string::npos, row.find("id=" + qv::test::U8(kQueueId.c_str()) + ";")) << row;
    EXPECT_NE(std::string::npos, row.find("pollInterval=30000;")) << row;
    auto self = Call(q.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"")});
    ASSERT_TRUE(self->v.vt == VT_UNKNOWN || self->v.vt == VT_DISPATCH);
    qv::ComPtr<IUnknown> a, b;
    // VT_UNKNOWN and VT_DISPATCH keep their pointer in the same place of the variant, and
    // IDispatch derives from IUnknown, so punkVal serves for both. Equal identities show that the
    // data source object is the queue itself.
    self->v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
    q->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ("B:false/<not text>;a:false/<not text>;b:false/<not text>;", Alerts());
    Unload(doc_);
}

// The queue's element names its handler: a removal reaches it in the page's script.
TEST_F(LocalAlertQueueTest, TheHandlerTheElementNamesHearsARemoval) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    std::u16string page = Page(u"alertclient", kThree);
    // The 17 characters replaced are the tag's name with its bracket and the space after it; the
    // other attributes stay.
    page.replace(page.find(u"<LocalAlertQueue "), 17, u"<LocalAlertQueue onlaqalertaddremove='onLaq' ");
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, page)));
    auto host = PageScriptHost(doc_.get());
    ASSERT_TRUE(host);
    // The handler notes the element's id and an attribute read from its first argument, which
    // shows that the argument is the queue.
    ASSERT_EQ(S_OK, host->LoadScript(qv::Bstr(u"var seen = [];\n"
                                              u"function onLaq(id, args) { seen.push(id + ' ' + args[0].GetAttribute('pollInterval', 1)); }"),
                                     qv::Bstr(u""), qv::Bstr(u"")));
    EXPECT_EQ(S_OK, Act(u"Viewed", {Text(u"B")}));
    // Marking an alert viewed is no removal, so the list is still empty and reads as empty text.
    EXPECT_EQ("", PageScriptValue(doc_.get(), u"seen"));
    EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Text(u"b")}));
    // A script array turns into text with commas between its entries, so a second call of the
    // handler would show here.
    EXPECT_EQ(qv::test::U8(kQueueId.c_str()) + " 30000", PageScriptValue(doc_.get(), u"seen"));
    Unload(doc_);
}

TEST_F(LocalAlertQueueTest, ActionsAreSavedAndReloadedWithNothingLost) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"alertclient", kThree))));
    auto q = Queue();
    ASSERT_TRUE(q);
    Watch(q.get());

    EXPECT_EQ(S_OK, Act(u"Viewed", {Text(u"B")}));
    EXPECT_EQ(S_OK, Act(u"Viewed", {Text(u"B")}));  // unchanged: nothing to store
    // An unknown id is no error: the answer is S_FALSE, which FAILED would not notice.
    EXPECT_EQ(S_FALSE, Act(u"Dismiss", {Text(u"no-such-alert")}));
    EXPECT_EQ(S_OK, Act(u"DismissAll", {Text(u"")}));  // only the subscribed ones
    EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Long(5)}));   // not an id: nothing
    EXPECT_EQ(0, AddRemoves());
    // Viewed changed B alone, and DismissAll passed over B because it is not subscribed.
    EXPECT_EQ("B:true/<not text>;a:false/true;b:false/true;", Alerts());
    EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Text(u"b")}));
    EXPECT_EQ(1, AddRemoves());
    EXPECT_EQ(S_OK, Act(u"Dismiss", {Text(u"B")}));
    // Dismissing changes an alert but not the list, so the count stays where the removal left it.
    EXPECT_EQ(1, AddRemoves());
    const std::u16string stored = Item(archive, u"alerts.xml");
    EXPECT_NE(std::u16string::npos, stored.find(u"<LocalAlertQueue")) << qv::test::U8(stored);
    // A save replaces the fragment's own item and leaves the other items of the archive alone.
    EXPECT_EQ(u"<o/>", Item(archive, u"other.xml"));

    // A new page over the same archive sees the stored list, not the configured one.
    Reload(archive, u"alertclient");
    // The alert b stays removed, and B carries both marks, each from a separate call.
    EXPECT_EQ("B:true/true;a:false/true;", Alerts());
    Unload(doc_);
}

// A record written by another process of the user: a size far past the
// data's view is not read, a capacity no mapping has keeps no new member
// out, and the queue's next save is shared with it.
TEST_F(LocalAlertQueueTest, AHostileRecordIsNotReadAndKeepsNoMemberOut) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"alertclient", kThree))));
    ASSERT_TRUE(Queue());
    // The condition is false whatever the pump returns, so the wait runs its full time and the
    // queue gets to handle messages about the record.
    auto pump = [] { qv::test::WaitUntil([] { return qv::test::PumpPending(), false; }, 300); };
    WriteRecord(kQueueId, 0x7FFFFFF0, 0);
    pump();
    // The page's own alerts are still there: the record with the impossible size replaced nothing.
    EXPECT_EQ("B:false/<not text>;a:false/<not text>;b:false/<not text>;", Alerts());
    WriteRecord(kQueueId, 0, 0x7FFFFFF0);
    pump();
    // A second member under the queue's id, standing for another process that shares the queue.
    ddm::CDMSharedMemMgr joiner;
    EXPECT_EQ(S_OK, joiner.InitSharedMemMgr(kQueueId, u"", 10000));
    EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Text(u"b")}));
    EXPECT_EQ("B:false/<not text>;a:false/<not text>;", Alerts());
    // The text as the other member sees it, which shows that the removal was shared and not just
    // made in this document.
    const std::u16string shared = joiner.DataText();
    EXPECT_NE(std::u16string::npos, shared.find(u"id='B'")) << qv::test::U8(shared);
    EXPECT_EQ(std::u16string::npos, shared.find(u"id='b'")) << qv::test::U8(shared);
    Unload(doc_);
}

TEST_F(LocalAlertQueueTest, ViewedAllNeedsEnabledAlertsAndOnlyTouchesSubscribedOnes) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    // The setting is compared with its case: 'TRUE' does not enable anything. ViewedAll returns
    // S_OK in both rows, so the alerts themselves have to tell the difference.
    const struct {
        const char16_t* enabled;
        const char* after;
    } cases[] = {
        {u"true", "B:false/<not text>;a:true/<not text>;b:true/<not text>;"},
        {u"TRUE", "B:false/<not text>;a:false/<not text>;b:false/<not text>;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.enabled));
        // Each round gets its alerts from the page text, so the marks of the first do not carry
        // over into the second.
        ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"toolbox", kThree, c.enabled))));
        EXPECT_EQ(S_OK, Act(u"ViewedAll", {Text(u"")}));
        EXPECT_EQ(c.after, Alerts());
        Unload(doc_);
    }
}

TEST_F(LocalAlertQueueTest, OutsideTheTrayChangesAreAnnouncedButNotStored) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"toolbox", kThree))));
    const std::u16string before = Item(archive, u"alerts.xml");
    auto q = Queue();
    ASSERT_TRUE(q);
    Watch(q.get());
    EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Text(u"a")}));
    EXPECT_EQ(1, AddRemoves());
    // The sink heard of the removal, yet the item in the archive is the same as before it.
    EXPECT_EQ(before, Item(archive, u"alerts.xml"));
    Unload(doc_);
}

TEST_F(LocalAlertQueueTest, AFailedStoreIsReportedAndTheAlertsKeptForTheNextSave) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"alertclient", kThree))));
    // The archive's place taken by a folder: no store can succeed, not even as root.
    const std::string aside = archive + ".aside";
    // The file is moved aside and not deleted, so it can be put back for the second attempt.
    ASSERT_EQ(0, std::rename(archive.c_str(), aside.c_str()));
    ASSERT_EQ(0, mkdir(archive.c_str(), 0700));
    const HRESULT failed = Act(u"Viewed", {Text(u"a")});
    EXPECT_TRUE(FAILED(failed)) << std::hex << failed;
    // The failed store does not undo the change: a is viewed in memory although the archive does
    // not know it yet.
    EXPECT_EQ("B:false/<not text>;a:true/<not text>;b:false/<not text>;", Alerts());
    // rmdir refuses a folder that is not empty, so this also shows that the failed store left
    // nothing inside.
    ASSERT_EQ(0, rmdir(archive.c_str()));
    ASSERT_EQ(0, std::rename(aside.c_str(), archive.c_str()));
    // Nothing changed since, yet the unsaved text is stored now.
    EXPECT_EQ(S_OK, Act(u"Viewed", {Text(u"a")}));
    // The reloaded page names no alerts, so a being viewed can come from the stored item alone.
    Reload(archive, u"alertclient");
    EXPECT_EQ("B:false/<not text>;a:true/<not text>;b:false/<not text>;", Alerts());
    Unload(doc_);
}

TEST_F(LocalAlertQueueTest, TenThousandAlertsInOneQueue) {
    // The same work for 1,000 and for 10,000 alerts: ten times the alerts
    // take about ten times as long, not a hundred.
    auto run = [&](int count) {
        const std::string archive = Archive("user" + std::to_string(count) + ".sam", {{u"other.xml", u"<o/>"}});
        std::u16string alerts;
        for (int i = 0; i < count; ++i) alerts += u"<Alert id='A" + W(std::to_string(i)) + u"' subscribed='true'/>";
        // The clock starts after the archive and the alerts' text are made, so building the input
        // is not measured.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(SUCCEEDED(LoadLocalQueuePage(archive, Page(u"alertclient", alerts))));
        auto q = Queue();
        EXPECT_TRUE(q);
        // The ASSERT macros need a function returning void, so a missing queue is reported above
        // and left with a time of zero.
        if (!q) return 0.0;
        Watch(q.get());
        const int before = AddRemoves();
        // The last id is the worst case for a lookup that walks the list from its start.
        const std::u16string last = u"A" + W(std::to_string(count - 1));
        EXPECT_EQ(S_OK, Act(u"Viewed", {Text(last.c_str())}));
        EXPECT_EQ(S_OK, Act(u"DismissAll", {Text(u"")}));
        EXPECT_EQ(S_OK, Act(u"RemoveAlert", {Text(u"A0")}));
        EXPECT_EQ(before + 1, AddRemoves());
        const std::u16string stored = Item(archive, u"alerts.xml");
        size_t n = 0;
        // The space after the name keeps AlertSettings out of the count. Moving on by one
        // character is enough to leave the match just found.
        for (size_t at = 0; (at = stored.find(u"<Alert ", at)) != std::u16string::npos; ++at) ++n;
        EXPECT_EQ(static_cast<size_t>(count - 1), n);
        Unload(doc_);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double small = run(1000);
    const double large = run(10000);
    // A generous limit for slow machines. If the small run takes 0.5 s, steady growth gives about
    // 5 s against a limit of 17 s, while work growing with the square would take about 50 s.
    EXPECT_LT(large, 30 * small + 2) << "the queue's work grows faster than its alerts";
}

}  // namespace
}  // namespace alert::test
