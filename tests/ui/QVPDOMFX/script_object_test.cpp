// Script elements of a real document: code from an item, then inline code,
// in the document's own host; the id as a script variable; code that
// throws; and the document embedded through its property bag.
#include <chrono>
#include <map>

#include "PropertyBag.h"
#include "common/ComText.h"
#include "ScriptHost.h"
#include "doc_fixture.h"
#include "registry/registry.h"
#include "domfx_test.h"

namespace domfx::test {
namespace {

// Loads small pages into a document created through COM and judges the result by the notes their
// script leaves, the properties of the Script objects and values asked of the script host. A test
// maps the Source tag with kModules, writes its files, loads the page, then reads Notes, which
// goes through the document's top object to the fixture. SetUp makes a new document for each test,
// but the notes outlive it, so tests compare only how they end.
class ScriptObject : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, d_.put_void()));
    }
    void TearDown() override {
        // The check is needed because GoogleTest runs TearDown even after a fatal failure in
        // SetUp, when there may be no document.
        if (d_) d_->Load(qv::Bstr(u"").get());
        d_ = nullptr;
        TreeTest::TearDown();
    }
    static constexpr const char16_t* kModules = u"<Modules><Module id='Source' progid='QvDOMFX.FixtureSource'/></Modules>";
    std::u16string Item(const std::string& name) { return u"FILE:///" + qv::test::W(folder_ + "/" + name); }
    qv::ComPtr<IDOMFXObject> Top() {
        qv::ComPtr<IDOMFXObject> o;
        d_->get_DocumentObject(o.put());
        return o;
    }
    std::u16string Notes() {
        qv::ComPtr<IFixtureSource> s;
        qv::Bstr b;
        if (auto top = Top(); top && SUCCEEDED(top->QueryInterface(IID_IFixtureSource, s.put_void()))) s->get_Notes(b.put());
        return b.str();
    }
    // The fixture's notes are the process's: a test looks at their end.
    static bool EndsWith(const std::u16string& s, std::u16string_view end) {
        // The size test must come first: with 3 characters against an end of 5 the unsigned
        // subtraction would wrap and substr would throw.
        return s.size() >= end.size() && std::u16string_view(s).substr(s.size() - end.size()) == end;
    }
    qv::ComPtr<IDOMFXDocument> d_;
};

TEST_F(ScriptObject, ItemCodeThenInlineCodeRunInTheDocumentsHost) {
    ASSERT_EQ(S_OK, d_->put_ModuleMappings(qv::Bstr(kModules).get()));
    Write("lib.js", "var seen = ['item;']; var fromLib = 'lib';");
    // The pieces run in page order and share globals: lib.js gives "item;" and fromLib, its own
    // inline code adds "inline:lib;", and s1 adds "s1:", an empty Src, its text length of 59 and
    // "true". The script whose source is missing still runs its inline code. The load function
    // joins them all.
    Write("page.xml",
          "<Source id='page'>"
          "<Script src='lib.js'>seen.push('inline:' + fromLib + ';');</Script>"
          "<Script id='s1'><![CDATA[seen.push('s1:' + s1.Src + s1.Text.length + (1 < 2) + ';');]]></Script>"
          "<Script src='missing.js'>seen.push('after missing;');</Script>"
          "<Script>function __On_DOMFX_Load__(){page.Note(seen.join(''));}</Script>"
          "<Script context='ns1'>var inNs = 'n';</Script>"
          "</Source>");
    ASSERT_EQ(S_OK, d_->Load(qv::Bstr(Item("page.xml")).get()));
    EXPECT_TRUE(EndsWith(Notes(), u"item;inline:lib;s1:59true;after missing;;")) << qv::test::U8(Notes());
    // The object behind s1 and its properties.
    qv::ComPtr<IDOMFXObject> s1 = Child(Top().get(), 1);
    ASSERT_TRUE(s1);
    qv::ComPtr<IDOMFXScript> script = s1.As<IDOMFXScript>();
    ASSERT_TRUE(script);
    qv::Bstr text, src, context;
    script->get_Text(text.put());
    EXPECT_EQ(u"seen.push('s1:' + s1.Src + s1.Text.length + (1 < 2) + ';');", text.str());
    qv::ComPtr<IDOMFXScript> first = Child(Top().get(), 0).As<IDOMFXScript>();
    first->get_Src(src.put());
    EXPECT_EQ(u"lib.js", src.str());
    qv::ComPtr<IDOMFXScript> ns = Child(Top().get(), 4).As<IDOMFXScript>();
    ns->get_Context(context.put());
    EXPECT_EQ(u"ns1", context.str());
    // Text came back without the CDATA wrapper, but the XML has to keep it, since the bare < in (1
    // < 2) would not be well formed.
    EXPECT_EQ(u"<Script id='s1'><![CDATA[seen.push('s1:' + s1.Src + s1.Text.length + (1 < 2) + ';');]]></Script>", Xml(s1.get()));
    qv::Bstr t;
    Child(Top().get(), 4)->ToText(0, t.put());
    EXPECT_EQ(u"var inNs = 'n';", t.str());
    qv::ComPtr<IDOMFXObject> copy;
    ASSERT_EQ(S_OK, s1->Clone(VARIANT_FALSE, copy.put()));
    EXPECT_EQ(u"Script", TypeOf(copy.get()));
    // The ns1 declaration went into its namespace object.
    qv::ComPtr<IDOMFXModuleLoader> loader;
    d_.As<IDOMFXObject>()->get_ModuleLoader(loader.put());
    qv::ComPtr<IScriptHost> host;
    ASSERT_TRUE(loader && loader->get_ScriptHost(host.put()) == S_OK && host);
    qv::Variant r;
    // Evaluated outside the namespace, so the qualified name finds the value only if the
    // declaration became a member of ns1.
    ASSERT_EQ(S_OK, host->EvaluateScript(qv::Bstr(u"ns1.inNs").get(), qv::Bstr(u"").get(), qv::Bstr(u"").get(), r.put()));
    EXPECT_EQ(u"n", std::u16string(qv::View(r.v.bstrVal)));
}

TEST_F(ScriptObject, CodeThatThrowsFailsTheElementUnlessIgnored) {
    qv::ComPtr<IScriptHost> host;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_ALL, IID_IScriptHost, host.put_void()));
    ASSERT_EQ(S_OK, loader_->put_ScriptHost(host.get()));
    // The last row's code is sound, so its failure comes from the tag name; the lower-case script
    // row shows that case does not matter there.
    struct {
        ULONG properties;
        const char16_t* xml;
        bool failed;
    } cases[] = {
        {0, u"<Script>throw new Error('boom');</Script>", true},
        {eIgnoreScriptParseErrors, u"<Script>throw new Error('boom');</Script>", false},
        {0, u"<script>var ok = 1;</script>", false},
        {0, u"<Script id='not-a-name'>var ok = 2;</Script>", false},  // the inline result replaces the id's
        {0, u"<Other>var ok = 3;</Other>", true},
    };
    for (const auto& c : cases) {
        // All cases share one loader, so the properties are set each time; otherwise the ignore
        // flag of the second case would stay on for the later ones.
        ASSERT_EQ(S_OK, loader_->put_LoadProperties(c.properties));
        qv::ComPtr<IDOMFXObject> s;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXScript, nullptr, CLSCTX_ALL, IID_IDOMFXObject, s.put_void()));
        VARIANT x = Text(c.xml), l = Object(loader_.get()), none = Empty();
        HRESULT hr = s->ParseXML(x, nullptr, l, none);
        VariantClear(&x);
        EXPECT_EQ(c.failed, FAILED(hr)) << qv::test::U8(c.xml) << " 0x" << std::hex << hr;
    }
    host->Shutdown();
}

// The host's limits come from the machine's settings: a Script element that
// loops, allocates or backtracks without end fails the document's Load
// within the time limit, and one that outgrows the memory cap fails too.
TEST_F(ScriptObject, TheHostsLimitsEndScriptsThatWouldNotReturn) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\DOMFX\\Script", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const DWORD ms = 300, mb = 32;
    RegSetValueExW(k, u"TimeLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    RegSetValueExW(k, u"MemoryLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mb), sizeof mb);
    RegCloseKey(k);
    ASSERT_EQ(S_OK, d_->put_ModuleMappings(qv::Bstr(kModules).get()));
    // The third case tests 39 a's and a b: the nested quantifier can split the a's in a number of
    // ways that doubles with each one, all inside a single call. In the last, element n is 2^n
    // characters long, so 25 pushes reach 33,554,432.
    const char* cases[] = {
        "for (;;) {}",
        "var a = []; for (;;) { try { a.push(new Array(1 << 16).join('x') + a.length); } catch (e) {} }",
        "/^(a+)+$/.test(new Array(40).join('a') + 'b');",
        "var b = ['x']; for (;;) b.push(b[b.length - 1] + b[b.length - 1]);",
    };
    for (const char* code : cases) {
        Write("page.xml", std::string("<Source id='page'><Script>") + code + "</Script></Source>");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FAILED(d_->Load(qv::Bstr(Item("page.xml")).get()))) << code;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << code;
        d_->Load(qv::Bstr(u"").get());
    }
}

// A bag of the page's params: what Load reads, in order, and what Save writes.
class Bag final : public qv::ComObject<Bag, IPropertyBag> {
public:
    HRESULT Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        // The name is recorded before the lookup, so order also shows the entries Load asked for
        // and did not find.
        order += std::u16string(name) + u";";
        auto it = values.find(name);
        if (it == values.end()) return E_INVALIDARG;
        // The variant is the caller's: its old value is freed before being overwritten, and the
        // new string is the caller's to free.
        VariantClear(v);
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString(it->second.c_str());
        return S_OK;
    }
    HRESULT Write(LPCOLESTR name, VARIANT* v) override {
        // A null pointer or any type but a string is recorded as "<vt>", so a test can tell text
        // from other values.
        written[name] = v && v->vt == VT_BSTR ? std::u16string(qv::View(v->bstrVal)) : u"<vt>";
        return S_OK;
    }
    std::map<std::u16string, std::u16string> values, written;
    std::u16string order;

private:
    ~Bag() override = default;
};

TEST_F(ScriptObject, ThePropertyBagSetsOptionsContextMappingsThenLoads) {
    Write("page.xml", "<Source id='page'><Source id='inner'/><Script>function __On_DOMFX_Load__(){page.Note(']loaded;');}</Script></Source>");
    qv::ComPtr<IPersistPropertyBag> persist = d_.As<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    CLSID id{};
    ASSERT_EQ(S_OK, persist->GetClassID(&id));
    EXPECT_TRUE(IsEqualGUID(id, CLSID_DOMFXDocument));
    ASSERT_EQ(S_OK, persist->InitNew());
    qv::ComPtr<Bag> bag(new Bag);
    // The map sorts its keys and would put document first, so the order checked below can only be
    // that of Load's own calls. The context is named before the page holding it is loaded, and the
    // mappings come before the page that uses the Source tag.
    bag->values = {{u"properties", u"8"}, {u"dsocontext", u"inner"}, {u"mappings", kModules}, {u"document", Item("page.xml")}};
    ASSERT_EQ(S_OK, persist->Load(bag.get(), nullptr));
    EXPECT_EQ(u"properties;dsocontext;mappings;document;", bag->order);
    EXPECT_TRUE(EndsWith(Notes(), u"]loaded;;")) << qv::test::U8(Notes());
    ULONG props = 0;
    d_->get_Properties(&props);
    EXPECT_EQ(8u, props);
    qv::ComPtr<IDOMFXObject> context;
    ASSERT_EQ(S_OK, d_->get_DSOContextObject(context.put()));
    ASSERT_TRUE(context);
    EXPECT_EQ(u"inner", IdOf(context.get()));
    ASSERT_EQ(S_OK, persist->Save(bag.get(), TRUE, TRUE));
    // The option was read back above as a ULONG, yet Save must hand it over as a string; a numeric
    // variant would show as "<vt>".
    EXPECT_EQ(u"8", bag->written[u"properties"]);
    EXPECT_EQ(u"inner", bag->written[u"dsocontext"]);
    // A bag without entries changes nothing; a document that fails to load fails the bag.
    qv::ComPtr<Bag> none(new Bag);
    // Each Read of this bag returns E_INVALIDARG, which Load must take as an entry left out and
    // not as a failure.
    EXPECT_EQ(S_OK, persist->Load(none.get(), nullptr));
    EXPECT_TRUE(EndsWith(Notes(), u"]loaded;;")) << qv::test::U8(Notes());
    qv::ComPtr<Bag> bad(new Bag);
    bad->values = {{u"document", Item("missing.xml")}};
    EXPECT_TRUE(FAILED(persist->Load(bad.get(), nullptr)));
}

}  // namespace
}  // namespace domfx::test
