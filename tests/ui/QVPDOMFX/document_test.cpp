// The DOMFX document: a page loaded from an item of a folder the test made
// into a live tree with references, text and CDATA, its scripts run in the
// document's own host with the load and unload hooks, the data-source entry
// point, and loads that fail.
#include <functional>
#include "doc_fixture.h"
#include "domfx_test.h"

namespace domfx::test {
namespace {

// Takes a document object from load to release and looks at the tree it builds on the way. SetUp
// maps element names to fixture classes and writes this page into the test's folder; LoadItem and
// LoadText then replace whatever d_ holds. The page's hooks call Note, and NotesOf reads the notes
// back through an object the test holds itself, so they can be read even after d_ is released.
constexpr char kPage[] =
    "<?xml version='1.0'?>\n"
    "<Source id='page'>"
    "<Source id='a'><Source id='b'/>text &amp; more<![CDATA[<raw>]]></Source>"
    "<Reference idref='b'/>"
    "<Script>function __On_DOMFX_Load__(){page.Note('load');}\n"
    "function __On_DOMFX_Unload__(){page.Note('unload');}</Script>"
    "</Source>";

class Document : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, d_.put_void()));
        // Elements become objects of the classes named here, so the mapping must be set before the
        // first load. Reference has no entry, and the tests still expect it to resolve its idref.
        qv::Bstr modules(u"<Modules><Module id='Script' progid='QvDOMFX.FixtureScript'/>"
                         u"<Module id='Source' progid='QvDOMFX.FixtureSource'/>"
                         u"<Module id='#cdata-section' progid='ZEZOD.DOMFXCharData'/></Modules>");
        ASSERT_EQ(S_OK, d_->put_ModuleMappings(modules.get()));
        Write("page.xml", kPage);
    }
    // The document is released while the loader and folder of the base fixture still exist.
    void TearDown() override {
        d_ = nullptr;
        TreeTest::TearDown();
    }
    HRESULT LoadItem(const std::string& name) {
        qv::Bstr item(u"FILE:///" + qv::test::W(folder_ + "/" + name));
        return d_->Load(item.get());
    }
    HRESULT LoadText(const char16_t* text) {
        qv::Bstr t(text);
        return d_->Load(t.get());
    }
    qv::ComPtr<IDOMFXObject> Top() {
        qv::ComPtr<IDOMFXObject> o;
        d_->get_DocumentObject(o.put());
        return o;
    }
    // A null object or one without IFixtureSource gives an empty string, the same as an object
    // without notes.
    static std::u16string NotesOf(IDOMFXObject* o) {
        qv::ComPtr<IFixtureSource> s;
        qv::Bstr b;
        if (o && SUCCEEDED(o->QueryInterface(IID_IFixtureSource, s.put_void()))) s->get_Notes(b.put());
        return b.str();
    }
    qv::ComPtr<IDOMFXDocument> d_;
};

TEST_F(Document, ALoadedPageIsALiveTreeWithItsHooksInOrder) {
    ASSERT_EQ(S_OK, d_->put_Properties(eResolveIdRefs));
    ASSERT_EQ(S_OK, LoadItem("page.xml"));
    qv::ComPtr<IDOMFXObject> top = Top(), owner;
    ASSERT_TRUE(top);
    EXPECT_EQ(u"page", IdOf(top.get()));
    EXPECT_EQ(u"load;", NotesOf(top.get()));
    // Ids are found through the document's map; the reference shows b in its place.
    qv::ComPtr<IDOMFXObjectMap> map;
    ASSERT_EQ(S_OK, d_->get_IdMap(map.put()));
    ASSERT_TRUE(map);
    // The page's children are a at 0, the Reference at 1 and the Script at 2; kPage has no white
    // space between them that could count as text.
    qv::ComPtr<IDOMFXObject> self = d_.As<IDOMFXObject>(), b, a, ref = Child(top.get(), 1), shown;
    qv::Bstr bid(u"b"), aid(u"a");
    ASSERT_EQ(S_OK, self->GetObjectById(bid.get(), nullptr, VARIANT_FALSE, b.put()));
    ASSERT_EQ(S_OK, self->GetObjectById(aid.get(), nullptr, VARIANT_FALSE, a.put()));
    b->get_OwnerDocument(owner.put());
    EXPECT_EQ(self.get(), owner.get());
    // The reference yields the very object that sits inside a, not a copy, so the pointers are
    // equal.
    ASSERT_EQ(S_OK, ref->get_FirstChild(shown.put()));
    EXPECT_EQ(b.get(), shown.get());
    // Text and CDATA are children in document order; the document's XML is its tree's.
    ASSERT_EQ(3u, CountOf(a.get()));
    EXPECT_EQ(u"#CharData", TypeOf(Child(a.get(), 1).get()));
    EXPECT_EQ(u"<Source id='a'><Source id='b'></Source>text &amp; more<![CDATA[<raw>]]></Source>", Xml(a.get()));
    EXPECT_EQ(Xml(top.get()), Xml(self.get()));
    LONG state = 0;
    EXPECT_EQ(S_OK, d_->get_ReadyState(&state));
    EXPECT_EQ(4, state);
    // A second load unloads the first page before it loads; releasing unloads the second.
    ASSERT_EQ(S_OK, LoadText(u"<Source id='page'><Script>function __On_DOMFX_Load__(){page.Note('load2');}"
                             u"function __On_DOMFX_Unload__(){page.Note('unload2');}</Script></Source>"));
    // The test still holds a, so this shows that unloading takes the tree apart, children and
    // parent link alike, and does not merely drop the document's own reference.
    EXPECT_EQ(0u, CountOf(a.get()));
    qv::ComPtr<IDOMFXObject> parent;
    a->get_Parent(parent.put());
    EXPECT_FALSE(parent);
    // self and owner refer to the same document as d_. All three must let go before the last
    // release can run the unload hook, while top stays held so that the notes can be read.
    self = nullptr;
    owner = nullptr;
    d_ = nullptr;
    EXPECT_EQ(u"load;unload;load2;unload2;", NotesOf(top.get()));
}

TEST_F(Document, DataSourceObjectFollowsTheDottedContext) {
    ASSERT_EQ(S_OK, LoadItem("page.xml"));
    // The first token of the context picks the object, and the rest is joined to the qualifier
    // with a dot: "a.b" with "q" asks a for "b.q". An empty context still gives the dot, ".q".
    // With an empty qualifier and nothing left of the context the member is empty. When the first
    // token matches nothing, the top object is asked for the whole path.
    struct Case {
        const char16_t* context;
        const char16_t* qualifier;
        const char16_t* target;  // the id of the object asked
        const char16_t* member;
    } cases[] = {
        {u"a.b", u"q", u"a", u"b.q"},
        {u"", u"q", u"page", u".q"},
        {u"a", u"", u"a", u""},
        {u"nothing.x", u"q", u"page", u"nothing.x.q"},
    };
    for (const Case& c : cases) {
        qv::Bstr context(c.context), qualifier(c.qualifier);
        ASSERT_EQ(S_OK, d_->put__DSOContext(context.get()));
        qv::ComPtr<IUnknown> got;
        ASSERT_EQ(S_OK, d_->msDataSourceObject(qualifier.get(), got.put())) << qv::ToUtf8(c.context);
        qv::ComPtr<IFixtureSource> source;
        ASSERT_EQ(S_OK, got->QueryInterface(IID_IFixtureSource, source.put_void()));
        qv::ComPtr<IDOMFXObject> asObject = source.As<IDOMFXObject>();
        qv::Bstr member;
        source->get_Member(member.put());
        EXPECT_EQ(c.target, IdOf(asObject.get())) << qv::ToUtf8(c.context);
        EXPECT_EQ(c.member, member.str()) << qv::ToUtf8(c.context);
    }
    // The context object walks the tokens by id, then by type.
    struct Walk {
        const char16_t* context;
        const char16_t* found;  // null: none
    } walks[] = {{u"a.b", u"b"}, {u"", u"page"}, {u"Source..b", u"b"}, {u"a.nothing", nullptr}};
    for (const Walk& w : walks) {
        qv::Bstr context(w.context);
        d_->put__DSOContext(context.get());
        qv::ComPtr<IDOMFXObject> o;
        EXPECT_EQ(w.found ? S_OK : S_FALSE, d_->get_DSOContextObject(o.put())) << qv::ToUtf8(w.context);
        EXPECT_EQ(w.found ? std::u16string(w.found) : u"<none>", o ? IdOf(o.get()) : u"<none>") << qv::ToUtf8(w.context);
    }
    // The text form and the number are one setting, read as decimal: "10" comes back as 10, not
    // 16.
    qv::Bstr props(u"10"), back;
    d_->put__Properties(props.get());
    d_->get__Properties(back.put());
    EXPECT_EQ(u"10", back.str());
    ULONG n = 0;
    d_->get_Properties(&n);
    EXPECT_EQ(10u, n);
}

TEST_F(Document, BadInputFailsClearlyAndLeavesTheDocumentEmpty) {
    // This XML is well formed, so the failure can come only from the script, and the finished
    // element kept must go with the rest.
    Write("throws.xml", "<Source id='page'><Source id='kept'/><Script>throw new Error('boom');</Script></Source>");
    Write("cycle.xml", "<Source id='page'><Source id='x'><Reference idref='x'/></Source><Reference idref='gone'/></Source>");
    struct Case {
        const char* what;
        std::function<HRESULT()> load;
    } cases[] = {
        {"empty", [&] { return LoadText(u""); }},
        {"malformed", [&] { return LoadText(u"<Source><Open></Source>"); }},
        {"missing item", [&] { return LoadItem("missing.xml"); }},
        {"script throws", [&] { return LoadItem("throws.xml"); }},
    };
    for (const Case& c : cases) {
        // A good page is loaded before each bad one, so the empty document afterwards proves that
        // the failed load also removed the earlier tree.
        ASSERT_EQ(S_OK, LoadItem("page.xml")) << c.what;
        EXPECT_TRUE(FAILED(c.load())) << c.what;
        qv::ComPtr<IDOMFXObject> top;
        EXPECT_EQ(S_FALSE, d_->get_DocumentObject(top.put())) << c.what;
        EXPECT_FALSE(top) << c.what;
        qv::ComPtr<IUnknown> none;
        qv::Bstr q(u"q");
        EXPECT_EQ(E_UNEXPECTED, d_->msDataSourceObject(q.get(), none.put())) << c.what;
    }
    // A reference cycle and a reference to a missing id load, and their XML ends.
    ASSERT_EQ(S_OK, d_->put_Properties(eResolveIdRefs));
    ASSERT_EQ(S_OK, LoadItem("cycle.xml"));
    qv::ComPtr<IDOMFXObject> self = d_.As<IDOMFXObject>();
    // The reference inside x is expanded once to a second x; the reference in that one leads back
    // to x and is written as a plain element, which ends the recursion. The one to gone has no
    // target and is written as it stands.
    EXPECT_EQ(u"<Source id='page'><Source id='x'><Source id='x'><Reference idref='x'/></Source></Source><Reference idref='gone'/></Source>",
              Xml(self.get(), eRecurse | eResolveReferences));
    // Without scripting there is no host: Script elements are plain objects and no hook runs.
    ASSERT_EQ(S_OK, d_->put_Properties(eDisableScripting));
    ASSERT_EQ(S_OK, LoadItem("page.xml"));
    qv::ComPtr<IDOMFXObject> top = Top(), script = Child(top.get(), 2);
    EXPECT_EQ(u"Script", TypeOf(script.get()));
    // The mapping still names a class for Script, but with scripting disabled the element does not
    // get it.
    EXPECT_FALSE(script.As<IFixtureScript>());
    // Notes taken before and after the release are compared, so an unload hook that ran would show
    // as added text.
    std::u16string before = NotesOf(top.get());
    d_ = nullptr;
    EXPECT_EQ(before, NotesOf(top.get()));
}

}  // namespace
}  // namespace domfx::test
