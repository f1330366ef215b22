// The XML facades driven the way scripts drive them: by name through
// IDispatch, with xmlData facades passed where the services take tickets.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ZivXmlInterfaces.h"
#include "com/object.h"
#include "base/strconv.h"
#include "fs/fs.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"
#include "registry/registry.h"

namespace {

// A VARIANT owned by the test.
struct Var {
    // Public, so that a test can pass its address both as an argument and as the place for a
    // result.
    VARIANT v;
    // An empty VARIANT, ready to receive a result.
    Var() { VariantInit(&v); }
    // Allocates by length and not up to the first zero character, so the BSTR holds the whole
    // string.
    explicit Var(const std::u16string& s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    }
    explicit Var(ULONG n) { VariantInit(&v); v.vt = VT_UI4; v.ulVal = n; }
    // The destructor releases the pointer through VariantClear, so the constructor must take a
    // reference of its own. A null pointer is allowed and stays a null VT_DISPATCH.
    explicit Var(IDispatch* d) {
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = d;
        if (d) d->AddRef();
    }
    // Frees the string or releases the object held at the end, including a result that a call
    // stored here.
    ~Var() { VariantClear(&v); }
    // A copied VARIANT would share its string or pointer, and both destructors would then free it.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    std::u16string str() const { return qv::test::Str(v); }
};

// A script's view of an object: calls by member name.
class Script {
public:
    // A null object, or one without IDispatch, leaves the view empty. Tests check get() before
    // use, because the calling methods go through the pointer unconditionally.
    explicit Script(IUnknown* obj) { if (obj) obj->QueryInterface(IID_IDispatch, d_.put_void()); }
    IDispatch* get() const { return d_.get(); }
    // Looks the name up anew for each call. A name that is not found is reported but does not stop
    // the test; the value then passed on is whatever the lookup left in id.
    DISPID Id(const char16_t* name) {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR n = const_cast<LPOLESTR>(name);
        EXPECT_EQ(S_OK, d_->GetIDsOfNames(IID_NULL, &n, 1, 0, &id)) << qv::ToUtf8(name);
        return id;
    }
    // Arguments in script order (reversed into DISPPARAMS here).
    HRESULT Call(const char16_t* name, std::initializer_list<VARIANT*> args, VARIANT* result = nullptr) {
        // IDispatch expects the last argument first: id, data, expiry, options is sent as options,
        // expiry, data, id. The copies are shallow and are not cleared, so the caller's variants
        // keep ownership of strings and objects.
        std::vector<VARIANT> rev;
        for (auto it = args.end(); it != args.begin();) rev.push_back(**--it);
        DISPPARAMS p{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
        return d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_METHOD, &p, result, nullptr, nullptr);
    }
    HRESULT Get(const char16_t* name, VARIANT* result) {
        DISPPARAMS p{nullptr, nullptr, 0, 0};
        return d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_PROPERTYGET, &p, result, nullptr, nullptr);
    }
    HRESULT Put(const char16_t* name, VARIANT* value) {
        // A property put must name its single value with DISPID_PROPERTYPUT; this is the IDispatch
        // convention by which the receiver recognises the new value.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{value, &named, 1, 1};
        return d_->Invoke(Id(name), IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
    }
private:
    // Holds a reference, so the object outlives the temporary pointer it was made from. Destroying
    // the Script gives that reference up, which one of the save cases below depends on.
    qv::ComPtr<IDispatch> d_;
};

// A failed creation returns an empty pointer. The reason is lost unless the caller passes hr,
// which most tests omit and check the pointer instead.
template <class I> qv::ComPtr<I> Make(const char16_t* progId, HRESULT* hr = nullptr) {
    qv::ComPtr<I> p;
    HRESULT r = p.CoCreateInstance(progId);
    if (hr) *hr = r;
    return p;
}

class Facades : public qv::test::ComTest {
protected:
    void TearDown() override {
        // The cache makes the product folder the current directory; it goes with the root.
        if (chdir(qv::test::BuildDir().c_str()) != 0 && chdir("/") != 0) {}
        // Runs last because it removes the root: by then the process must have left any directory
        // below it.
        ComTest::TearDown();
    }
};

using qv::test::W;

// Two items told apart by attribute and text, so a query for n='2' can only be answered with two.
const char16_t kDoc[] = u"<root><item n=\"1\">one</item><item n=\"2\">two</item></root>";

// Follows one ticket through two facades: the data facade receives the XML, the accessor gets that
// facade as its xmlData, and both then work on the same document.
TEST_F(Facades, ScriptSetsXmlAndReadsItThroughAccess) {
    Script data(Make<IXMLData>(VIPROGID_ASIXMLData).get());
    Script access(Make<IXMLAccess>(VIPROGID_ASIXMLAccess).get());
    ASSERT_TRUE(data.get() && access.get());
    Var xml(kDoc);
    ASSERT_EQ(S_OK, data.Put(u"xml", &xml.v));
    // The facade is passed as a VT_DISPATCH value, the form in which a script hands over an
    // object.
    Var asData(data.get());
    ASSERT_EQ(S_OK, access.Put(u"xmlData", &asData.v));
    Var path(std::u16string(u"/root/item[@n='2']")), opts(ULONG(0)), out;
    ASSERT_EQ(S_OK, access.Call(u"XMLGet", {&path.v, &opts.v}, &out.v));
    EXPECT_EQ(u"two", out.str());

    // The ticket is shared: a write through the accessor shows in the facade.
    Var text(std::u16string(u"zwei"));
    // Writes to the path that was just read; the facade's own xml must then contain zwei although
    // nothing was put into the facade again.
    ASSERT_EQ(S_OK, access.Call(u"XMLSet", {&path.v, &text.v, &opts.v}));
    Var after;
    ASSERT_EQ(S_OK, data.Get(u"xml", &after.v));
    EXPECT_NE(std::u16string::npos, after.str().find(u"zwei")) << qv::ToUtf8(after.str());
    Var hash;
    EXPECT_EQ(S_OK, data.Get(u"hash", &hash.v));
    // Only the length of the hash text is pinned, not its value, which would change with the
    // document.
    EXPECT_EQ(59u, hash.str().size());
}

// Takes the ticket away from a data facade, checks that its members and the methods that receive
// it fail with it, and then gives it a new ticket.
TEST_F(Facades, DataFacadeWithoutTicketFailsEveryCall) {
    qv::ComPtr<IXMLData> data = Make<IXMLData>(VIPROGID_ASIXMLData);
    ASSERT_TRUE(data);
    qv::ComPtr<IXMLAccess> notTicket = Make<IXMLAccess>(VIPROGID_ASIXMLAccess);
    EXPECT_EQ(E_FAIL, data->SetXMLDataUnionObj(nullptr));  // null changes nothing
    ULONG type = 99;
    EXPECT_EQ(S_OK, data->get_type(&type));
    // An object that is no ticket is refused, but unlike null it also costs the facade the ticket
    // it had. The failures that follow all rest on this line.
    EXPECT_EQ(E_NOINTERFACE, data->SetXMLDataUnionObj(notTicket.get()));

    BSTR b = nullptr;
    IUnknown* u = nullptr;
    EXPECT_EQ(E_FAIL, data->get_type(&type));
    EXPECT_EQ(E_FAIL, data->put_type(2));
    EXPECT_EQ(E_FAIL, data->get_options(&type));
    EXPECT_EQ(E_FAIL, data->put_options(1));
    EXPECT_EQ(E_FAIL, data->get_xml(&b));
    EXPECT_EQ(E_FAIL, data->put_xml(nullptr));
    EXPECT_EQ(E_FAIL, data->get_xmldom(&u));
    EXPECT_EQ(E_FAIL, data->put_xmldom(nullptr));
    EXPECT_EQ(E_FAIL, data->get_xmlfileid(&b));
    EXPECT_EQ(E_FAIL, data->put_xmlfileid(nullptr));
    EXPECT_EQ(E_FAIL, data->get_hash(&b));
    EXPECT_EQ(E_FAIL, data->GetXMLDataUnionObj(&u));
    // Failed getters leave the out string as it was, so there is nothing to free here.
    EXPECT_EQ(nullptr, b);

    // Handed to the converting methods, it fails before the service is called.
    qv::ComPtr<IXMLAccess> access = Make<IXMLAccess>(VIPROGID_ASIXMLAccess);
    qv::ComPtr<IXMLCacheManager> cache = Make<IXMLCacheManager>(VIPROGID_ASIXMLCacheManager);
    ASSERT_TRUE(access && cache);
    EXPECT_EQ(E_FAIL, access->put_xmlData(data.get()));
    EXPECT_EQ(E_FAIL, cache->CacheDocument(data.get(), 0, 0));
    // The id is shared by the two refused calls and by the search of the document list below.
    BSTR id = SysAllocString(u"facade-doc");
    EXPECT_EQ(E_FAIL, cache->CacheDocumentWithId(id, data.get(), 0, 0));
    // A null IXMLData is refused the same way.
    EXPECT_TRUE(FAILED(access->put_xmlData(nullptr)));
    EXPECT_TRUE(FAILED(cache->CacheDocument(nullptr, 0, 0)));
    EXPECT_TRUE(FAILED(cache->CacheDocumentWithId(id, nullptr, 0, 0)));
    BSTR list = nullptr;
    ASSERT_TRUE(SUCCEEDED(cache->get_cachedDocumentList(&list)));
    // Neither refused call may have left an entry behind. A null list counts as not containing the
    // id, which avoids building a string from a null pointer.
    EXPECT_EQ(std::u16string::npos, list ? std::u16string(list).find(u"facade-doc") : std::u16string::npos);
    SysFreeString(list);
    SysFreeString(id);

    // A real ticket makes the facade whole again.
    qv::ComPtr<IXMLDataUnion> ticket = Make<IXMLDataUnion>(VIPROGID_XMLDataUnion);
    ASSERT_EQ(S_OK, data->SetXMLDataUnionObj(ticket.get()));
    ASSERT_EQ(S_OK, data->GetXMLDataUnionObj(&u));
    // The same object comes back, not a copy of it. The getter hands out a reference, which the
    // Release below returns.
    EXPECT_EQ(static_cast<IUnknown*>(ticket.get()), u);
    u->Release();
}

// Stores a document by way of one data facade and reads it back in both forms, as a new facade and
// as plain text.
TEST_F(Facades, CacheManagerWrapsCachedTicketsInDataFacades) {
    Script cache(Make<IXMLCacheManager>(VIPROGID_ASIXMLCacheManager).get());
    Script data(Make<IXMLData>(VIPROGID_ASIXMLData).get());
    ASSERT_TRUE(cache.get() && data.get());
    Var xml(kDoc);
    ASSERT_EQ(S_OK, data.Put(u"xml", &xml.v));
    Var id(std::u16string(u"facade-doc")), exp(ULONG(0)), opts(ULONG(0)), asData(data.get());
    ASSERT_EQ(S_OK, cache.Call(u"CacheDocumentWithId", {&id.v, &asData.v, &exp.v, &opts.v}));

    Var got;
    ASSERT_EQ(S_OK, cache.Call(u"GetCachedDocument", {&id.v, &opts.v}, &got.v));
    // The result may arrive as either object type. Both kinds keep their pointer in the same
    // storage of the VARIANT, so punkVal may be read in either case.
    ASSERT_TRUE(got.v.vt == VT_DISPATCH || got.v.vt == VT_UNKNOWN);
    qv::ComPtr<IXMLData> cached;
    // Asks for IXMLData to show that the cache manager hands out the facade and not the bare
    // ticket behind it.
    ASSERT_EQ(S_OK, got.v.punkVal->QueryInterface(QV_IID_OF(IXMLData), cached.put_void()));
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, cached->get_xml(&text));
    EXPECT_NE(std::u16string::npos, std::u16string(text).find(u"<item n=\"2\">two</item>"));
    SysFreeString(text);

    Var textOut;
    ASSERT_EQ(S_OK, cache.Call(u"GetCachedDocumentXML", {&id.v, &opts.v}, &textOut.v));
    EXPECT_NE(std::u16string::npos, textOut.str().find(u"two"));

    // An unknown id: the cache manager's failure, and no facade.
    qv::ComPtr<IXMLCacheManager> direct = Make<IXMLCacheManager>(VIPROGID_ASIXMLCacheManager);
    BSTR unknown = SysAllocString(u"no-such-document");
    // A dummy non-null value that is not dereferenced; it lets the test see that the failing call
    // sets the out pointer to null.
    IXMLData* none = reinterpret_cast<IXMLData*>(0x1);
    EXPECT_TRUE(FAILED(direct->GetCachedDocument(unknown, 0, &none)));
    EXPECT_EQ(nullptr, none);
    SysFreeString(unknown);

    Var uid;
    // The method takes no arguments and delivers the new id as its return value; only its being
    // non-empty is checked.
    ASSERT_EQ(S_OK, cache.Call(u"GetUniqueCacheId", {}, &uid.v));
    EXPECT_FALSE(uid.str().empty());
    EXPECT_EQ(S_OK, cache.Call(u"ClearCachedDocument", {&id.v}));
}

// Registers a handler under an id, runs a sequence that names this id, and looks for the result in
// both the returned text and the data document.
TEST_F(Facades, ScriptRunsASequenceThroughTheDispatchFacade) {
    ASSERT_TRUE(qv::test::RegisterModule("qvtestDispatchHandler"));
    Script dispatch(Make<IXMLDispatch>(VIPROGID_ASIXMLDispatch).get());
    Script seq(Make<IXMLData>(VIPROGID_ASIXMLData).get());
    Script data(Make<IXMLData>(VIPROGID_ASIXMLData).get());
    ASSERT_TRUE(dispatch.get() && seq.get() && data.get());
    Var id(std::u16string(u"h")), prog(std::u16string(u"QVTest.Handler")), opt(ULONG(0));
    // The id h is the link between this call and the handlerid='h' of the directive below; the
    // ProgID tells which class does the work.
    ASSERT_EQ(S_OK, dispatch.Call(u"RegisterHandler", {&id.v, &prog.v, &opt.v}));
    Var list;
    ASSERT_EQ(S_OK, dispatch.Get(u"handlerList", &list.v));
    EXPECT_NE(std::u16string::npos, list.str().find(u"id='h'"));
    Var seqText(std::u16string(u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                               u"<dispatcher:Directive handlerid='h'><dispatcher:DirectiveData action='append' text='S'/>"
                               u"</dispatcher:Directive></dispatcher:DirectiveSequence>"));
    Var dataText(std::u16string(u"<data></data>"));
    ASSERT_EQ(S_OK, seq.Put(u"xml", &seqText.v));
    ASSERT_EQ(S_OK, data.Put(u"xml", &dataText.v));
    // The arguments in the order of the call: sequence, data, parameters, options and async. The
    // two documents travel as data facades.
    Var s(seq.get()), x(data.get()), params(std::u16string(u"")), options(ULONG(1)), async(std::u16string(u"")), out;
    ASSERT_EQ(S_OK, dispatch.Call(u"ProcessXML", {&s.v, &x.v, &params.v, &options.v, &async.v}, &out.v));
    // The returned text reports the outcome of the run. The data itself is not in this result but
    // is changed in its ticket, which is read back next.
    EXPECT_NE(std::u16string::npos, out.str().find(u"result=\"0\"")) << qv::ToUtf8(out.str());
    Var after;
    ASSERT_EQ(S_OK, data.Get(u"xml", &after.v));
    // The handler added a step element holding S, the text attribute of the directive, to what was
    // an empty data element.
    EXPECT_NE(std::u16string::npos, after.str().find(u">S</step>")) << qv::ToUtf8(after.str());

    // A data facade without its ticket stops the call before the dispatcher runs.
    qv::ComPtr<IXMLDispatch> direct = Make<IXMLDispatch>(VIPROGID_ASIXMLDispatch);
    qv::ComPtr<IXMLData> empty = Make<IXMLData>(VIPROGID_ASIXMLData);
    // Handing over a dispatch facade in place of a ticket is refused and leaves this data facade
    // without one, the state the calls below need.
    empty->SetXMLDataUnionObj(direct.get());
    BSTR res = nullptr;
    EXPECT_EQ(E_FAIL, direct->ProcessXML(empty.get(), empty.get(), nullptr, 0, nullptr, &res));
    EXPECT_TRUE(FAILED(direct->ProcessXML(nullptr, nullptr, nullptr, 0, nullptr, &res)));
    EXPECT_EQ(E_FAIL, direct->ApplyHandler(nullptr, empty.get(), nullptr, &res));
    // None of the three refused calls touched the result, so no string has to be freed.
    EXPECT_EQ(nullptr, res);
}

// ---- what page scripts may reach ---------------------------------------------------

class ScriptPaths : public Facades {
protected:
    // Lays out two folders, the product folder and one elsewhere, plus a link from the first into
    // the second, and registers the handler that the sequences use.
    void SetUp() override {
        Facades::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("qvtestDispatchHandler"));
        product = qv::fs::AppDataFolder() + "/QV/Tessaly/";
        elsewhere = root() + "/elsewhere/";
        ASSERT_TRUE(qv::test::WriteFile(elsewhere + "secret.xml", "<secret>SECRET</secret>"));
        // This sequence appends IMPORTED to the data, so an import that really ran is visible in
        // the document afterwards.
        ASSERT_TRUE(qv::test::WriteFile(elsewhere + "seq.xml", qv::ToUtf8(Seq(Dir(u"append", u"IMPORTED")))));
        // The product folder must exist before the link can be created in it; writing a file there
        // takes care of that.
        ASSERT_TRUE(qv::test::WriteFile(product + "placeholder", ""));
        std::filesystem::create_directory_symlink(elsewhere, product + "link");
        qv::ComPtr<IXMLDispatcher> d = Make<IXMLDispatcher>(VIPROGID_XMLDispatcher);
        ASSERT_TRUE(d);
        BSTR id = SysAllocString(u"h"), prog = SysAllocString(u"QVTest.Handler");
        // Registered through one dispatcher object and used by the others made later in ScriptRun
        // and DirectRun, so the registration must outlast this object.
        EXPECT_EQ(S_OK, d->RegisterHandler(id, prog, 0));
        SysFreeString(id);
        SysFreeString(prog);
    }
    static std::u16string Seq(const std::u16string& directives) {
        return u"<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>" + directives +
               u"</dispatcher:DirectiveSequence>";
    }
    // extra is placed directly behind the handlerid attribute and must bring its own leading
    // space, as in \" cacheid='...'\". The values are inserted unescaped and must not contain a
    // single quote.
    static std::u16string Dir(const std::u16string& action, const std::u16string& text, const std::u16string& extra = u"") {
        return u"<dispatcher:Directive handlerid='h'" + extra + u"><dispatcher:DirectiveData action='" + action + u"' text='" + text +
               u"'/></dispatcher:Directive>";
    }
    // Addresses the directive to the id RADIZ.XMLDispatcher and not to the test handler h; the
    // tests use it for the Copy and Import elements.
    static std::u16string Own(const std::u16string& element) {
        return u"<dispatcher:Directive handlerid='RADIZ.XMLDispatcher'><dispatcher:DirectiveData>" + element +
               u"</dispatcher:DirectiveData></dispatcher:Directive>";
    }
    // lstat does not follow a link in the last part of the path, so a dangling link also counts as
    // existing. Links in the folders before it are followed as usual.
    static bool Exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    static bool Has(const std::string& path, const char* text) { return qv::test::ReadFile(path).find(text) != std::string::npos; }
    // Runs the sequence over a fresh data document as a page script does; the data after the run.
    std::u16string ScriptRun(const std::u16string& sequence) {
        Script dispatch(Make<IXMLDispatch>(VIPROGID_ASIXMLDispatch).get());
        Script seq(Make<IXMLData>(VIPROGID_ASIXMLData).get()), data(Make<IXMLData>(VIPROGID_ASIXMLData).get());
        Var seqText(sequence), dataText(std::u16string(u"<data></data>"));
        EXPECT_EQ(S_OK, seq.Put(u"xml", &seqText.v));
        EXPECT_EQ(S_OK, data.Put(u"xml", &dataText.v));
        Var sv(seq.get()), dv(data.get()), params(std::u16string(u"")), options(ULONG(1)), async(std::u16string(u"")), out;
        // The return code is ignored on purpose: a refusal may or may not fail the whole run, so
        // the cases judge by what happened to files and data.
        dispatch.Call(u"ProcessXML", {&sv.v, &dv.v, &params.v, &options.v, &async.v}, &out.v);
        Var after;
        data.Get(u"xml", &after.v);
        return after.str();
    }
    // The same run by a C++ caller.
    std::u16string DirectRun(const std::u16string& sequence) {
        // Uses the dispatcher and tickets themselves, without the facades. Sequence, start data
        // and options match ScriptRun, so a different effect comes from the way in.
        qv::ComPtr<IXMLDispatcher> d = Make<IXMLDispatcher>(VIPROGID_XMLDispatcher);
        qv::ComPtr<IXMLDataUnion> seq = Make<IXMLDataUnion>(VIPROGID_XMLDataUnion), data = Make<IXMLDataUnion>(VIPROGID_XMLDataUnion);
        BSTR s = SysAllocStringLen(sequence.data(), static_cast<UINT>(sequence.size())), x = SysAllocString(u"<data></data>");
        BSTR p = SysAllocString(u""), out = nullptr;
        seq->put_xml(s);
        data->put_xml(x);
        d->ProcessXML(seq.get(), data.get(), p, 1, nullptr, &out);
        // The inputs are freed once the run is over; the result string is not looked at, and
        // freeing a null BSTR is allowed.
        for (BSTR b : {s, x, p, out}) SysFreeString(b);
        BSTR text = nullptr;
        data->get_xml(&text);
        // Copied before the BSTR is freed below.
        std::u16string result = qv::test::Str(text);
        SysFreeString(text);
        return result;
    }
    std::string product, elsewhere;
};

TEST_F(ScriptPaths, SequencesFromScriptsStayInsideTheProductFolders) {
    // Wide forms of both folders, for pasting into the sequences. They end with a slash, so a file
    // name can follow directly.
    const std::u16string out = W(elsewhere), prod = W(product);
    struct Case {
        const char* what;
        std::u16string sequence;
        // Tells whether the sequence achieved its aim. Cases that write a file look at the disk
        // and ignore the argument; the others search the data document.
        std::function<bool(const std::u16string& data)> effect;
        bool scriptMay;
    } cases[] = {
        {"result id elsewhere", Seq(Dir(u"append", u"R", u" cacheid='" + out + u"r.xml'")),
         [&](const std::u16string&) { return Exists(elsewhere + "r.xml"); }, false},
        {"result id that climbs out", Seq(Dir(u"append", u"R", u" cacheid='" + prod + u"../../up.xml'")),
         [&](const std::u16string&) { return Exists(product + "../../up.xml"); }, false},
        {"result id through a link", Seq(Dir(u"append", u"R", u" cacheid='" + prod + u"link/l.xml'")),
         [&](const std::u16string&) { return Exists(elsewhere + "l.xml"); }, false},
        {"data replaced from elsewhere", Seq(Dir(u"append", u"T", u" targetid='" + out + u"secret.xml'")),
         [](const std::u16string& data) { return data.find(u"SECRET") != std::u16string::npos; }, false},
        {"copy elsewhere", Seq(Own(u"<dispatcher:Copy cacheid='.' targetid='" + out + u"c.xml'/>")),
         [&](const std::u16string&) { return Exists(elsewhere + "c.xml"); }, false},
        {"copy from elsewhere", Seq(Own(u"<dispatcher:Copy cacheid='" + out + u"secret.xml' targetid='" + prod + u"stolen.xml'/>")),
         [&](const std::u16string&) { return Has(product + "stolen.xml", "SECRET"); }, false},
        {"import from elsewhere", Seq(Own(u"<dispatcher:Import directivesequence='" + out + u"seq.xml'/>")),
         [](const std::u16string& data) { return data.find(u"IMPORTED") != std::u16string::npos; }, false},
        {"result id in the product folder", Seq(Dir(u"append", u"R", u" cacheid='" + prod + u"kept.xml'")),
         [&](const std::u16string&) { return Has(product + "kept.xml", ">R<"); }, true},
    };
    for (const Case& c : cases) {
        // The script run must come first. Files stay on disk between the two runs, so r.xml
        // written by the C++ run would otherwise make the script look as if it had got there.
        EXPECT_EQ(c.scriptMay, c.effect(ScriptRun(c.sequence))) << c.what << " (script)";
        // The counterpart of the line above: the effect must appear here, which shows that the
        // sequence itself works and that a false result for the script is a refusal and not a
        // broken test case.
        EXPECT_TRUE(c.effect(DirectRun(c.sequence))) << c.what << " (C++ caller)";
    }
}

TEST_F(ScriptPaths, FacadeCallsStayInsideTheProductFolders) {
    const std::u16string secret = W(elsewhere + "secret.xml");
    // The installation folder is shared, so the process id keeps parallel runs apart. The file is
    // removed by the last line of this test.
    const std::string installed = qv::fs::InstallFolder() + "/qvzivxml-test-" + std::to_string(getpid()) + ".xml";
    ASSERT_TRUE(qv::test::WriteFile(installed, "<installed>INSTALLED</installed>"));
    // A C++ caller has read the secret document: the cache knows it by its path.
    {
        qv::ComPtr<IXMLDataUnion> t = Make<IXMLDataUnion>(VIPROGID_XMLDataUnion);
        BSTR id = SysAllocStringLen(secret.data(), static_cast<UINT>(secret.size())), text = nullptr;
        t->put_xmlfileid(id);
        t->get_xml(&text);
        // Fatal if the document could not be read, because a later case needs it to be known to
        // the cache already.
        ASSERT_NE(std::u16string::npos, std::u16string(text ? text : u"").find(u"SECRET"));
        SysFreeString(text);
        SysFreeString(id);
    }
    // These three make a new facade at each call, so no case inherits a ticket or document from
    // the one before.
    auto data = [] { return Script(Make<IXMLData>(VIPROGID_ASIXMLData).get()); };
    auto access = [] { return Script(Make<IXMLAccess>(VIPROGID_ASIXMLAccess).get()); };
    auto cache = [] { return Script(Make<IXMLCacheManager>(VIPROGID_ASIXMLCacheManager).get()); };
    auto text = [](const char16_t* s) { return std::u16string(s); };
    // Writes <w/> to the path through a data facade's ticket.
    auto writeThrough = [&](Script& d, const std::string& path) {
        // The text and the target id are put first and the type last, so both are in place when
        // the type is set. The return codes are ignored; the cases look at the file instead.
        Var xml(text(u"<w/>")), id(W(path)), save(ULONG(4));
        d.Put(u"xml", &xml.v);
        d.Put(u"xmlfileid", &id.v);
        d.Put(u"type", &save.v);
    };
    struct Case {
        const char* what;
        // Each effect runs its script steps and reports what they achieved, whatever the calls
        // returned.
        std::function<bool()> effect;  // whether the script got there
        bool scriptMay;
    } cases[] = {
        {"xmlData reads a file elsewhere", [&] {
             Script d = data();
             Var id(secret), out;
             d.Put(u"xmlfileid", &id.v);
             d.Get(u"xml", &out.v);
             return out.str().find(u"SECRET") != std::u16string::npos;
         }, false},
        {"xmlData saves elsewhere", [&] {
             Script d = data();
             writeThrough(d, elsewhere + "w1.xml");
             return Exists(elsewhere + "w1.xml");
         }, false},
        {"xmlData saves into the installation", [&] {
             Script d = data();
             writeThrough(d, installed);
             // The file exists from the start, so its existence proves nothing here. A save would
             // replace the text, and the missing word INSTALLED would show it.
             return !Has(installed, "INSTALLED");
         }, false},
        {"xmlData saves elsewhere when released", [&] {
             {
                 // The inner block matters: leaving it drops the facade, and only then may the
                 // check look for a file saved on release.
                 Script d = data();
                 Var opts(ULONG(1)), xml(text(u"<w/>")), id(W(elsewhere + "w2.xml"));
                 d.Put(u"options", &opts.v);
                 d.Put(u"xmlfileid", &id.v);
                 d.Put(u"xml", &xml.v);
             }
             return Exists(elsewhere + "w2.xml");
         }, false},
        {"the ticket behind xmlData saves elsewhere", [&] {
             Script d = data();
             Var unk;
             d.Call(u"GetXMLDataUnionObj", {}, &unk.v);
             // Getting no object counts as reaching the file, so the case fails visibly and cannot
             // pass without having tried the save.
             if (unk.v.vt != VT_UNKNOWN && unk.v.vt != VT_DISPATCH) return true;
             // Repeats the save on the ticket itself, by name, to show that the limit also holds
             // for the object behind the facade.
             Script ticket(unk.v.punkVal);
             writeThrough(ticket, elsewhere + "w3.xml");
             return Exists(elsewhere + "w3.xml");
         }, false},
        {"XMLAccess loads a file elsewhere", [&] {
             Script a = access();
             Var spec(secret), path(text(u"/")), opts(ULONG(0)), out;
             a.Call(u"LoadXML", {&spec.v});
             // The path / selects the whole document, so the word is found wherever it stands in
             // it.
             a.Call(u"XMLGet", {&path.v, &opts.v}, &out.v);
             return out.str().find(u"SECRET") != std::u16string::npos;
         }, false},
        {"XMLAccess saves elsewhere", [&] {
             Script a = access();
             Var spec(text(u"<a/>")), file(W(elsewhere + "w4.xml")), enc(text(u""));
             a.Call(u"LoadXML", {&spec.v});
             a.Call(u"SaveXML", {&file.v, &enc.v});
             return Exists(elsewhere + "w4.xml");
         }, false},
        {"XMLAccess transforms with a template elsewhere", [&] {
             // The stylesheet answers any element with SECRET. The word does not occur in the
             // input <a/>, so finding it in the output proves that the template was read.
             qv::test::WriteFile(elsewhere + "t.xsl",
                 "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
                 "<xsl:template match='*'>SECRET</xsl:template></xsl:stylesheet>");
             Script a = access();
             Var spec(text(u"<a/>")), tmpl(W(elsewhere + "t.xsl")), args(text(u"")), path(text(u"")), out;
             a.Call(u"LoadXML", {&spec.v});
             // The full path of the stylesheet is the first argument, followed by empty arguments
             // and an empty path.
             a.Call(u"XMLGetEx", {&tmpl.v, &args.v, &path.v}, &out.v);
             return out.str().find(u"SECRET") != std::u16string::npos;
         }, false},
        {"XMLCacheManager stores elsewhere", [&] {
             Script c = cache();
             Var id(W(elsewhere + "w5.xml")), xml(text(u"<w/>")), exp(ULONG(0)), opts(ULONG(0));
             // The id is a full file path, so storing under it would create the file w5.xml.
             c.Call(u"CacheDocumentXMLWithId", {&id.v, &xml.v, &exp.v, &opts.v});
             return Exists(elsewhere + "w5.xml");
         }, false},
        {"XMLCacheManager stores a data facade elsewhere", [&] {
             Script c = cache(), d = data();
             // The same attempt with a facade as the document; it takes the other storing method,
             // which converts the facade to its ticket first.
             Var xml(text(u"<w/>")), id(W(elsewhere + "w6.xml")), dv(d.get()), exp(ULONG(0)), opts(ULONG(0));
             d.Put(u"xml", &xml.v);
             c.Call(u"CacheDocumentWithId", {&id.v, &dv.v, &exp.v, &opts.v});
             return Exists(elsewhere + "w6.xml");
         }, false},
        {"XMLCacheManager hands out a document elsewhere", [&] {
             Script c = cache();
             Var id(secret), opts(ULONG(0)), out;
             // The C++ caller above has already read this document, so an empty answer cannot be
             // put down to the id being unknown.
             c.Call(u"GetCachedDocumentXML", {&id.v, &opts.v}, &out.v);
             return out.str().find(u"SECRET") != std::u16string::npos;
         }, false},
        {"xmlData saves in the product folder", [&] {
             Script d = data();
             // Uses the same helper as the refused saves, with only the folder changed. Its
             // success shows that those steps do write a file when the place is allowed.
             writeThrough(d, product + "mine.xml");
             return Exists(product + "mine.xml");
         }, true},
        {"XMLAccess loads from the installation", [&] {
             Script a = access();
             // Reading from the installation is allowed, while the earlier case shows that saving
             // to the same file is not. This also needs that case to have left the text intact.
             Var spec(W(installed)), path(text(u"/")), opts(ULONG(0)), out;
             a.Call(u"LoadXML", {&spec.v});
             a.Call(u"XMLGet", {&path.v, &opts.v}, &out.v);
             return out.str().find(u"INSTALLED") != std::u16string::npos;
         }, true},
    };
    // EXPECT goes on after a failed row, so the remaining cases still run and the file is removed
    // below.
    for (const Case& c : cases) EXPECT_EQ(c.scriptMay, c.effect()) << c.what;
    unlink(installed.c_str());
}

TEST_F(Facades, CreationFailsWithoutTheService) {
    // The facades rely on the classes of this module; without them creation must fail at once and
    // not hand out a facade that cannot work.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliTickets"));
    for (const char16_t* progId : {VIPROGID_ASIXMLData, VIPROGID_ASIXMLAccess, VIPROGID_ASIXMLCacheManager, VIPROGID_ASIXMLDispatch}) {
        // Reset to success for each class, so an error left by the previous one cannot satisfy the
        // check.
        HRESULT hr = S_OK;
        qv::ComPtr<IDispatch> p = Make<IDispatch>(progId, &hr);
        EXPECT_TRUE(FAILED(hr)) << qv::ToUtf8(progId);
        EXPECT_FALSE(p);
    }
}

TEST_F(Facades, RegistrationNamesTheModuleServices) {
    qv::test::ExpectAppIdRegistered(APPID_ASIXMLServices, u"ASIXMLServices");
    CLSID clsid;
    // Resolves the versioned name and compares the class id, so the ProgID must lead to this very
    // class.
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"RADIZ.ASIXMLData.1", &clsid));
    EXPECT_TRUE(clsid == CLSID_ASIXMLData);
}

}  // namespace
