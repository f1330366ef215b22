// The solutions manager against the simulated support server over HTTPS on
// a private loopback address, with the installation's settings in the
// test's own root: catalogues bring solutions into the cache and take
// obsolete ones out, the cache serves them offline, a tree read from it
// crosses to the component host whole, and stopped or hostile runs end
// with their codes and nothing cached that was not verified.
#include <functional>
#include <string>
#include <vector>
#include "IMetricsManager.h"
#include "RegisteredApplications.h"
#include "SolutionsManagerLib.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "component_host.h"
#include "event_sink.h"
#include "own_loopback.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "support_sim.h"
#include "tree_text.h"

// Must equal the CLSID in host_reader.cpp, or CoCreateInstance does not reach the reader class in
// the component host.
QV_DEFINE_GUID(CLSID_QvSolutionsHostReader, "5B0C7E54-3F1A-4D2B-9E6C-8A71D2F04B39");

namespace {

using qv::ComPtr;
using qv::test::EventSink;

constexpr char16_t kApp[] = u"qvtest";
// The name ends with the application's, so it has to follow kApp if that changes. The test creates
// the event under this name for the manager to find.
constexpr char16_t kStop[] = u"SessionManager_Stop_Update_Solutions_For_qvtest";

// A document with a rule, actions and texts in two languages, for the
// models and targets given.
std::string RichDoc(const std::string& id, const std::string& collection, const std::vector<std::string>& models,
                    const std::string& title, const std::string& targets = "") {
    // With "Model 1" and "Model 2" this becomes two Value elements in a row; an empty list leaves
    // Models empty.
    std::string m;
    for (const auto& model : models) m += "<Value>" + model + "</Value>";
    // The component host test looks for parts of this text: the title Stau, an And that opens with
    // a one-sided "exists" atom, and the CopyFile action, which is described as Type=2. Empty
    // targets mean that the solution suits any application, as solution b shows there.
    return "<XSD id=\"" + id + "\" collectionID=\"" + collection + "\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
           "<XMD><Severity>Critical</Severity><Languages><Value>en-us</Value></Languages><Models>" + m +
           "</Models><Products/><OperatingSystems/><Targets>" + targets + "</Targets></XMD>"
           "<XID><Title>" + title + "</Title><Summary>s</Summary><Paragraph><Head>h</Head><Body>b</Body></Paragraph>"
           "<Localization><Languages><Value>de-de</Value><Value>de-at</Value></Languages><Title>Stau</Title>"
           "<Summary>z</Summary><Paragraph><Body>b</Body></Paragraph></Localization></XID>"
           "<XRD><And><Atom type=\"any\"><Rel>exists</Rel><Var><Source>S</Source><Xpath>/a</Xpath></Var></Atom>"
           "<Not><Atom type=\"number\"><Rel>greater</Rel><Var><Source>S</Source><Xpath>/b</Xpath></Var><Ind><Value>3"
           "</Value></Ind></Atom></Not></And></XRD>"
           "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>CopyFile"
           "</Type><Parameter><Name>Target</Name><Value>/tmp</Value></Parameter></Action></XAD></XSD>";
}

// Writes each event as its id and its arguments, ended by a semicolon, so order and content are
// compared at once: "4 a;5 a;" is event 4 and then event 5, both for solution a.
std::string Texts(const EventSink& sink) {
    std::string out;
    for (const auto& c : sink.Calls()) {
        out += std::to_string(c.id);
        for (const auto& t : c.texts) out += " " + t;
        out += ";";
    }
    return out;
}

// Item indexes start at 1. An item that can't be fetched adds an empty id rather than being
// skipped, so the list keeps its length and the comparison fails visibly.
std::vector<std::string> Ids(ISolutions* list) {
    std::vector<std::string> out;
    LONG n = 0;
    if (!list || FAILED(list->get_Count(&n))) return out;
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<ISolution> s;
        qv::Bstr id;
        if (SUCCEEDED(list->get_Item(qv::Variant::I4(i).v, s.put())) && s) s->get_ID(id.put());
        out.push_back(id.utf8());
    }
    return out;
}

// Gives an empty string for a null solution or one without information, so a comparison fails
// instead of crashing.
std::string TitleOf(ISolution* s) {
    ComPtr<IInformation> info;
    qv::Bstr t;
    if (s && SUCCEEDED(s->get_information(info.put()))) info->get_Title(t.put());
    return t.utf8();
}

// Each test gets its own root, simulator and registered application. Managers are made by the
// tests through Manager(), which also replaces sink_, so Texts(*sink_) covers the newest manager
// alone.
class ManagerTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // The manager is created in-process on this thread, so the apartment has to exist before
        // any test creates one.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ca_ = MakeDir("ca");
        // Starting the simulator fills base_, so this has to come before the settings that are
        // built from it.
        ASSERT_TRUE(qv::test::StartSupportSim(sim_, ca_, qv::test::OwnLoopback(), &base_));
        Control("reset");
        SetMachine(u"SupportServerUrlDefault", base_ + "/yox/YoxRequestListener");
        SetMachine(u"SupportServerCAFile", ca_ + "/ca.pem");
        SetMachine(u"SupportServerPassword", "abcd1234");
        // The manager verifies solutions with the key in this file.
        // HostileSolutionsAreRefusedAndNotCached relies on it when it expects no publicKey
        // request.
        SetMachine(u"ServerKeyFile", ca_ + "/signing.pem");
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register(
                            {kApp, u"{0C1A5E9B-6D2F-4B8A-9E37-51F0A2C4D6E8}", u"QvTest.Client"}));
    }
    void TearDown() override {
        // COM references have to be released while the apartment still exists, hence before
        // CoUninitialize.
        manager_ = nullptr;
        sink_ = nullptr;
        CoUninitialize();
        RootTest::TearDown();
    }
    static void SetMachine(const char16_t* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const std::u16string v = qv::ToUtf16(value);
        // A REG_SZ value is stored with its terminator and the size is in bytes: "abcd1234" has 8
        // characters, so (8 + 1) * 2 = 18.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    // A refused command fails the test here with the simulator's reply, instead of showing up
    // later as a puzzling result.
    std::string Control(const std::string& command) const {
        const qv::net::HttpResponse rs = qv::test::SupportSimControl(base_, ca_, command);
        EXPECT_EQ(200, rs.status) << command << ": " << rs.body;
        return rs.body;
    }
    // A new manager for the application, its events heard by sink_.
    ComPtr<ISolutionsManager> Manager(const char16_t* app = kApp, EventSink::Reader read = qv::test::ArgText) {
        ComPtr<ISolutionsManager> m;
        EXPECT_EQ(S_OK, m.CoCreateInstance(u"DIZORAZU.SolutionsManager", CLSCTX_INPROC_SERVER));
        // EXPECT_EQ does not leave the function, so a failed creation has to be caught before m is
        // used.
        if (!m) return m;
        if (app) m->put_Application(qv::Bstr(app));
        // A fresh sink for each manager, so events of an earlier run don't mix with the new ones.
        // The read function turns each argument into text and may act on it, as the stop test
        // does.
        sink_ = EventSink::New(IID__ISolutionsManagerEvents, std::move(read));
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(S_OK, m.As<IConnectionPointContainer>()->FindConnectionPoint(IID__ISolutionsManagerEvents, point.put()));
        DWORD cookie = 0;
        EXPECT_EQ(S_OK, point->Advise(sink_.As<IUnknown>().get(), &cookie));
        return m;
    }
    HRESULT Server(ISolutionsManager* m, const char16_t* model, ComPtr<ISolutions>& out) {
        return m->get_ServerSolutions(qv::Bstr(model), out.put());
    }
    HRESULT Cached(ISolutionsManager* m, const char16_t* model, ComPtr<ISolutions>& out) {
        // The temporary Bstr lives until the end of this statement, so its pointer is still valid
        // during the call.
        return m->get_CachedSolutions(model ? qv::Bstr(model).get() : nullptr, out.put());
    }

    std::string ca_, base_;
    qv::test::PeerProcess sim_;
    ComPtr<ISolutionsManager> manager_;
    ComPtr<EventSink> sink_;
};

LONG EventCount() {
    ComPtr<IMetricsManager> m;
    ComPtr<IEvents> events;
    // Starts at -1, so a metrics manager that can't be reached is not mistaken for an empty log.
    LONG n = -1;
    if (SUCCEEDED(m.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL)) &&
        SUCCEEDED(m->get_Events(nullptr, events.put())) && events)
        events->get_Count(&n);
    return n;
}

TEST_F(ManagerTest, CataloguesFillTheCacheWhichServesOfflineAndItsTreesReachTheComponentHostWhole) {
    ASSERT_TRUE(qv::test::RegisterComponentHost());
    // The four solutions differ in what decides caching: a targets this application in other
    // letter case, b has no target, c is for ALL models with target "none", and d targets another
    // application.
    Control("put 20260301000000\n" + RichDoc("a", "1", {"Model 1", "Model 2"}, "first", "<Value>QVTEST</Value>"));
    Control("put 20260301000000\n" + RichDoc("b", "1", {"Model 1"}, "second"));
    Control("put 20260301000000\n" + RichDoc("c", "2", {"ALL"}, "general", "<Value>none</Value>"));
    Control("put 20260301000000\n" + RichDoc("d", "1", {"Model 1"}, "elsewhere", "<Value>another</Value>"));
    Control("eventlog auto");
    {
        ComPtr<IMetricsManager> metrics;
        ASSERT_EQ(S_OK, metrics.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL));
        // Logged before the catalogue is asked for, so that the request has an event to carry; the
        // checks below find it in the request body and the log empty afterwards.
        ASSERT_EQ(S_OK, metrics->LogEvent(qv::Bstr(u"bad_signature"), qv::Bstr(u"1"), qv::Bstr(u"Model 1"),
                                          qv::Bstr(u"en-us"), qv::Bstr(kApp), qv::Bstr(u"0x80040461"), nullptr));
    }

    auto m = Manager();
    ComPtr<ISolutions> list;
    // The blanks around the model are deliberate: they must not keep it from matching "Model 1".
    ASSERT_EQ(S_OK, Server(m.get(), u" Model 1 ", list));
    // The solution for another application is handed out but not cached.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "d", "c"}), Ids(list.get()));
    // The run opens with events 1 and 2, then each download gives 4 and 5. Solution d is
    // downloaded like the others, although it is missing from the cached lists below.
    EXPECT_EQ("1;2;4 a;5 a;4 b;5 b;4 d;5 d;4 c;5 c;", Texts(*sink_));
    EXPECT_EQ(0, EventCount()) << "cleared once the server processed them";
    EXPECT_NE(std::string::npos, Control("body 0").find("<Type>bad_signature</Type>"));

    // Cached under every model the solution names, general ones with each.
    ComPtr<ISolutions> cached;
    // Model 2 was never asked for from the server. Solution a is listed because it names the
    // model, c because it is for ALL.
    ASSERT_EQ(S_OK, Cached(m.get(), u"Model 2", cached));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Ids(cached.get()));
    ASSERT_EQ(S_OK, Cached(m.get(), u"Model 1", cached));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Ids(cached.get()));
    ASSERT_EQ(S_OK, Cached(m.get(), u"NONE", cached));
    // General solutions are not added for NONE, and an empty result is still S_OK.
    EXPECT_EQ(std::vector<std::string>{}, Ids(cached.get()));

    // The next catalogue starts at the server's date: a is updated, b obsolete.
    Control("put 20260302000000\n" + RichDoc("a", "1", {"Model 1", "Model 2"}, "first again"));
    Control("obsolete b 20260302000000");
    m = Manager();
    ASSERT_EQ(S_OK, Server(m.get(), u"Model 1", list));
    // Only a is downloaded this time, as the events show; c comes into the list from the cache.
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Ids(list.get()));
    EXPECT_EQ("1;2;7 b;4 a;5 a;", Texts(*sink_));
    const std::string messages = Control("messages");
    // The request names ALL beside the model, which is how general solutions such as c arrive.
    EXPECT_NE(std::string::npos, messages.find("\tModel 1,ALL\t")) << messages;
    ComPtr<ISolution> gone;
    EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"b"), gone.put()));
    EXPECT_FALSE(gone);

    // Offline: the cache alone, with a's new text.
    sim_.Stop();
    m = Manager();
    ASSERT_EQ(S_OK, Cached(m.get(), u"Model 1", cached));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Ids(cached.get()));
    ComPtr<ISolution> a;
    ASSERT_EQ(S_OK, m->GetSolution(qv::Bstr(u"a"), a.put()));
    // The new title proves that the second download replaced the cached text and was not ignored
    // as a duplicate.
    EXPECT_EQ("first again", TitleOf(a.get()));
    EXPECT_EQ(static_cast<HRESULT>(0x80040404), Server(m.get(), u"Model 1", list));
    // With the server gone the run gives event 1 and then event 3 with the code; event 2 is
    // missing because no catalogue arrived.
    EXPECT_EQ("1;3 0x80040404 SolutionsManager failed;", Texts(*sink_));

    // Handed to the component host, read there and handed back.
    ComPtr<ISolutions> host;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvSolutionsHostReader, nullptr, CLSCTX_LOCAL_SERVER, IID_ISolutions,
                                     host.put_void()));
    ASSERT_EQ(S_OK, host->Add(a.get()));
    // An unset text arrives as an empty one.
    std::u16string described = solutions::test::Describe(a.get());
    // Each round replaces five characters with three, so "Head=null" becomes "Head=''". The new
    // text contains no "=null", so the loop ends.
    for (size_t at; (at = described.find(u"=null")) != std::u16string::npos;) described.replace(at, 5, u"=''");
    const std::string sent = qv::test::U8(described);
    EXPECT_NE(std::string::npos, sent.find("localizations[Title='Stau'")) << sent;
    EXPECT_NE(std::string::npos, sent.find("rule=and(unary(")) << sent;
    EXPECT_NE(std::string::npos, sent.find("actions[Type=2 ")) << sent;
    const std::string read = qv::test::ReadFile(root() + "/host-read.txt");
    // The reader writes process id, tab, description and a newline. The first tab is the
    // separator, since the id contains none.
    const size_t tab = read.find('\t');
    ASSERT_NE(std::string::npos, tab) << read;
    // A different process id shows that the tree really was read in the component host and not in
    // this process.
    EXPECT_NE(std::to_string(getpid()), read.substr(0, tab));
    EXPECT_EQ(sent + "\n", read.substr(tab + 1));
    ComPtr<ISolution> back;
    ASSERT_EQ(S_OK, host->get_Item(qv::Variant::I4(1).v, back.put()));
    // The copy handed back has crossed the process boundary twice and must still describe the same
    // tree.
    EXPECT_EQ(sent, qv::test::U8(solutions::test::Describe(back.get())));
    // The proxy is released before its host process is ended.
    host = nullptr;
    qv::test::EndComponentHosts();
}

TEST_F(ManagerTest, TheApplicationDecidesWhatIsCachedAndListed) {
    Control("put 20260301000000\n" + RichDoc("a", "1", {"Model 1"}, "first"));
    Control("put 20260301000000\n" + RichDoc("o", "1", {"Model 1"}, "old"));
    auto m = Manager();
    ComPtr<ISolutions> list;
    ASSERT_EQ(S_OK, Server(m.get(), u"Model 1", list));
    // Marked obsolete after m cached it, so only a run that may change the cache would take it
    // out.
    Control("obsolete o 20260302000000");

    // Not registered: the catalogue is read, nothing cached or removed.
    ComPtr<ISolutionsManager> other;
    ASSERT_EQ(S_OK, other.CoCreateInstance(u"DIZORAZU.SolutionsManager", CLSCTX_INPROC_SERVER));
    // A success code: the name is accepted with a warning. The cache calls below return the
    // failure with the same low digits, 0x80040401.
    EXPECT_EQ(0x00040401, other->put_Application(qv::Bstr(u"stranger")));
    EXPECT_EQ(static_cast<HRESULT>(0x80040401), other->InitializeCache());
    EXPECT_EQ(static_cast<HRESULT>(0x80040401), Cached(other.get(), u"Model 1", list));
    // Without registration the run still succeeds with that warning, and its list holds what was
    // downloaded.
    ASSERT_EQ(0x00040401, Server(other.get(), u"Model 1", list));
    EXPECT_EQ(std::vector<std::string>{"a"}, Ids(list.get())) << "downloaded, not listed from the cache";
    ComPtr<ISolution> s;
    // The stranger's catalogue reported o as obsolete, yet the cache shared with m must keep it.
    EXPECT_EQ(S_OK, m->GetSolution(qv::Bstr(u"o"), s.put())) << "still cached";
    Control("put 20260303000000\n" + RichDoc("n", "1", {"Model 1"}, "new"));
    // Another success code: the solution is handed out but could not be cached, which the
    // GetSolution through m then confirms.
    EXPECT_EQ(0x00040404, other->DownloadSolution(qv::Bstr(u"n"), s.put()));
    EXPECT_TRUE(s);
    EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"n"), s.put()));

    // No application at all.
    ComPtr<ISolutionsManager> none;
    ASSERT_EQ(S_OK, none.CoCreateInstance(u"DIZORAZU.SolutionsManager", CLSCTX_INPROC_SERVER));
    EXPECT_EQ(static_cast<HRESULT>(0x80040400), Server(none.get(), u"Model 1", list));
    EXPECT_EQ(E_INVALIDARG, none->put_Application(qv::Bstr(u"")));
    // This manager has no application either, so E_POINTER shows that the null model is checked
    // first.
    EXPECT_EQ(E_POINTER, none->get_ServerSolutions(nullptr, list.put()));

    EXPECT_EQ(S_OK, m->InitializeCache());
    // A second initialization is reported by a success code of its own and is not an error.
    EXPECT_EQ(0x00040400, m->InitializeCache());
    EXPECT_EQ(E_INVALIDARG, m->GetSolution(qv::Bstr(u""), s.put()));
    ASSERT_EQ(S_OK, m->GetSolution(qv::Bstr(u"a"), s.put()));
    EXPECT_EQ(E_NOTIMPL, m->SaveSolutionToFile(s.get(), qv::Bstr(u"x.xml")));
    // Finalizing removes the application's entries. No other application names a, so its document
    // goes as well.
    EXPECT_EQ(S_OK, m->FinalizeCache());
    EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"a"), s.put())) << "dropped with its application";
}

TEST_F(ManagerTest, SinksGetTheFirstFreeSlotAndAllHearEachEvent) {
    ComPtr<ISolutionsManager> m;
    ASSERT_EQ(S_OK, m.CoCreateInstance(u"DIZORAZU.SolutionsManager", CLSCTX_INPROC_SERVER));
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, m.As<IConnectionPointContainer>()->FindConnectionPoint(IID__ISolutionsManagerEvents, point.put()));
    // Cookies start at 1, so 0 names no connection even before the first Advise.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(0));
    auto first = EventSink::New(IID__ISolutionsManagerEvents), second = EventSink::New(IID__ISolutionsManagerEvents);
    auto deaf = EventSink::New(IID_NULL);
    DWORD a = 0, b = 0, c = 0;
    // This sink does not support the events interface and is refused. It must not use up a slot:
    // the next sink still gets cookie 1.
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(deaf.As<IUnknown>().get(), &c));
    ASSERT_EQ(S_OK, point->Advise(first.As<IUnknown>().get(), &a));
    ASSERT_EQ(S_OK, point->Advise(second.As<IUnknown>().get(), &b));
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
    ComPtr<ISolution> s;
    m->put_Application(qv::Bstr(kApp));
    Control("mode error 8 gone");
    // The result is ignored because the events matter here: one failed download has to reach both
    // sinks with the same texts.
    m->DownloadSolution(qv::Bstr(u"x"), s.put());
    EXPECT_EQ("4 x;6 8 gone;", Texts(*first));
    EXPECT_EQ("4 x;6 8 gone;", Texts(*second));
    ASSERT_EQ(S_OK, point->Unadvise(1));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(1));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(3));
    // The cookie is the slot number. Slot 1 was freed while the second sink kept 2, so the new
    // connection gets 1 and not 3.
    ASSERT_EQ(S_OK, point->Advise(first.As<IUnknown>().get(), &c));
    EXPECT_EQ(1u, c) << "the freed slot first";
}

TEST_F(ManagerTest, ServerErrorsAreEventsAndCodes) {
    // Server error 8 means that there is no such solution and has its own code; other server
    // errors share 0x80040406. Both pass the server's number and text on in event 6, while an
    // unusable answer puts the manager's own code and text there.
    struct Case {
        const char* name;
        std::string mode;
        HRESULT code;
        std::string events;
    } cases[] = {
        {"no such solution", "mode error 8 not here", static_cast<HRESULT>(0x80040405), "4 x;6 8 not here;"},
        {"another error", "mode error 503 down for the night", static_cast<HRESULT>(0x80040406),
         "4 x;6 503 down for the night;"},
        {"no usable answer", "mode status 500", static_cast<HRESULT>(0x80040404),
         "4 x;6 0x80040404 SolutionsManager failed;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control(c.mode);
        auto m = Manager();
        ComPtr<ISolution> s;
        EXPECT_EQ(c.code, m->DownloadSolution(qv::Bstr(u"x"), s.put()));
        EXPECT_FALSE(s);
        EXPECT_EQ(c.events, Texts(*sink_));
    }
}

// What the server sends in place of a good solution is never handed out or
// cached, and a catalogue whose downloads fail says so.
TEST_F(ManagerTest, HostileSolutionsAreRefusedAndNotCached) {
    Control("put 20260301000000\n" + RichDoc("a", "1", {"Model 1"}, "first"));
    struct Case {
        const char* mode;
        HRESULT code;
    } cases[] = {
        {"checksum", static_cast<HRESULT>(0x80040404)}, {"lowercase", static_cast<HRESULT>(0x80040404)},
        {"otherkey", static_cast<HRESULT>(0x80040461)}, {"decoy", static_cast<HRESULT>(0x80040461)},
        {"wrapped", static_cast<HRESULT>(0x80040460)},  {"doctype", static_cast<HRESULT>(0x80040461)},
        {"deep", static_cast<HRESULT>(0x800404E2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode replaces the one before, and a new manager is made for each case, so no state
        // in the manager carries over.
        Control(std::string("mode ") + c.mode);
        auto m = Manager();
        ComPtr<ISolution> s;
        const HRESULT hr = m->DownloadSolution(qv::Bstr(u"a"), s.put());
        EXPECT_EQ(c.code, hr) << std::hex << hr;
        EXPECT_FALSE(s);
        // 0x80040405 means not cached. It is asked after each case, because a refused document
        // must leave nothing behind for offline use.
        EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"a"), s.put()));
    }
    Control("mode otherkey");
    auto m = Manager();
    ComPtr<ISolutions> list;
    // The catalogue itself was read, so this is a success code that tells of failed downloads,
    // with an empty list instead of none.
    EXPECT_EQ(0x00040403, Server(m.get(), u"Model 1", list));
    EXPECT_EQ(std::vector<std::string>{}, Ids(list.get()));
    ComPtr<IMetricsManager> metrics;
    ASSERT_EQ(S_OK, metrics.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL));
    ComPtr<IEvents> events;
    ASSERT_EQ(S_OK, metrics->get_Events(nullptr, events.put()));
    LONG n = 0;
    events->get_Count(&n);
    // Exactly one entry is expected, although seven direct downloads failed in the loop above: the
    // one from the catalogue run.
    ASSERT_EQ(1, n) << "the failed download is logged";
    ComPtr<IEvent> e;
    events->get_Item(1, e.put());
    qv::Bstr type, code;
    e->get_type(type.put());
    e->get_errorCode(code.put());
    EXPECT_EQ("failed_cache_update", type.utf8());
    // The event carries the code of the failed download, not the 0x00040403 that the whole run
    // returned.
    EXPECT_EQ("0x80040461", code.utf8());
    // The server, which offers another key in this mode, is never asked for one.
    EXPECT_EQ(std::string::npos, Control("messages").find("publicKey"));
}

TEST_F(ManagerTest, TheStopEventEndsARunBeforeOrBetweenEntries) {
    for (const char* id : {"a", "b", "c"})
        Control("put 20260301000000\n" + RichDoc(id, "1", {"Model 1"}, id));
    auto m = Manager();
    ComPtr<ISolutions> list;
    ASSERT_EQ(S_OK, Server(m.get(), u"Model 1", list));
    Control("obsolete a 20260302000000");
    Control("obsolete b 20260302000000");
    Control("put 20260302000000\n" + RichDoc("d", "1", {"Model 1"}, "d"));
    // Manual reset and set from the start: the event stays signalled however often the manager
    // looks at it, until ResetEvent clears it.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, kStop);
    ASSERT_TRUE(stop);

    // Set before: one obsolete entry, no download.
    m = Manager();
    EXPECT_EQ(static_cast<HRESULT>(0x80040404), Server(m.get(), u"Model 1", list));
    EXPECT_FALSE(list);
    // The stop takes effect after an entry, not before the first one: a is handled, while b and
    // the download of d are not reached.
    EXPECT_EQ("1;2;7 a;", Texts(*sink_));

    // Set during the first download: that one is kept, no other is made.
    ResetEvent(stop);
    Control("put 20260303000000\n" + RichDoc("e", "1", {"Model 1"}, "e"));
    m = Manager(kApp, [&](const VARIANT& v) {
        // Event 4 for d brings this text first, so the stop is set while that download is under
        // way. Event 5 sets it once more, which changes nothing.
        if (qv::test::ArgText(v) == "d") SetEvent(stop);
        return qv::test::ArgText(v);
    });
    EXPECT_EQ(static_cast<HRESULT>(0x80040404), Server(m.get(), u"Model 1", list));
    // The obsolete a is reported again, so the stopped run must not have moved the date from which
    // the next catalogue starts. Otherwise b and d, not reached then, would be missed.
    EXPECT_EQ("1;2;7 a;7 b;4 d;5 d;", Texts(*sink_));
    ComPtr<ISolution> s;
    EXPECT_EQ(S_OK, m->GetSolution(qv::Bstr(u"d"), s.put()));
    // e came after d in the catalogue, so the stop kept it from being downloaded at all.
    EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"e"), s.put()));
    EXPECT_EQ(static_cast<HRESULT>(0x80040405), m->GetSolution(qv::Bstr(u"b"), s.put()));
    CloseHandle(stop);
}

}  // namespace
