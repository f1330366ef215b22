// References in trees loaded into the fixture document: resolution through
// the id map, pass-through of lookups and XML, cycles; and the object map
// holding object maps as plain values.
#include <functional>
#include <vector>
#include "DOMFXObjectImpl.h"
#include "domfx_test.h"

namespace domfx::test {
namespace {

constexpr char kRefs[] =
    "<Root id='root'>"
    "<Group id='g1'><Leaf id='a'/></Group>"
    "<Reference id='ignored' idref='g1'/>"
    "<Reference IDREF='later'/>"
    "<Group id='later'><Reference idref='later'/></Group>"
    "<Leaf id='twin'/><Leaf id='twin'/>"
    "<Reference idref='twin'/>"
    "<Reference idref='missing'/>"
    "</Root>";

// Records the change notifications that reach it as an owner document.
class Recorder final : public DOMFXObjectImpl<Recorder, IFixtureElement> {
public:
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;
    static const qv::ErrorSource& Errors() {
        static const qv::ErrorSource e{u"Recorder", &IID_IFixtureElement, 1, {}};
        return e;
    }
    explicit Recorder(std::vector<std::string>* seen) : DOMFXObjectImpl(u"Recorder"), seen_(seen) {}
    HRESULT ParseXML(VARIANT, BSTR, VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT ToXML(ULONG, BSTR* out) override { return qv::ReturnText(u"", out); }
    HRESULT ChangeNotify(IDOMFXObject*, BSTR Attribute, ULONG Action) override {
        qv::Bstr name(Attribute);
        seen_->push_back(name.view().empty() ? std::to_string(Action) : name.utf8() + ":" + std::to_string(Action));
        return S_OK;
    }

private:
    ~Recorder() override = default;
    std::vector<std::string>* seen_;
};

class References : public TreeTest {
protected:
    qv::ComPtr<IDOMFXObject> Ref(LONG position) { return Child(Child(doc_.get(), 0).get(), position); }
    static std::u16string Attr(IDOMFXObject* o, const char16_t* name) {
        qv::Bstr n(name);
        qv::Variant v;
        if (o->GetAttribute(n.get(), 0, v.put()) != S_OK || v.v.vt != VT_BSTR) return u"<none>";
        return std::u16string(qv::View(v.v.bstrVal));
    }
};

TEST_F(References, ResolveThroughTheIdMapAndLeaveTheTargetInPlace) {
    Write("refs.xml", kRefs);
    ASSERT_EQ(S_OK, Load(u"refs.xml"));
    qv::ComPtr<IDOMFXObject> root = Child(doc_.get(), 0), g1 = ById(u"g1"), later = ById(u"later");
    ASSERT_TRUE(g1 && later);
    qv::ComPtr<IDOMFXObject> early = Ref(1), forward = Ref(2), twin = Ref(6), missing = Ref(7), first, parent;
    ASSERT_EQ(u"Reference", TypeOf(early.get()));
    // An object parsed before is resolved at once, and the reference takes no id.
    EXPECT_EQ(u"Group", Attr(early.get(), u"REFTYPE"));
    EXPECT_EQ(u"", IdOf(early.get()));
    EXPECT_EQ(S_OK, early->get_FirstChild(first.put()));
    EXPECT_EQ(g1.get(), first.get());
    g1->get_Parent(parent.put());
    EXPECT_EQ(root.get(), parent.get());
    // One parsed later is resolved on first use; the attribute name is read in any case.
    EXPECT_EQ(u"later", Attr(forward.get(), u"idref"));
    EXPECT_EQ(u"", Attr(forward.get(), u"RefType"));
    EXPECT_EQ(1u, CountOf(forward.get()));
    EXPECT_EQ(later.get(), Child(forward.get(), 0).get());
    EXPECT_EQ(u"Group", Attr(forward.get(), u"RefType"));
    // Two objects under one id, or none, never resolve; the XML is the bare form.
    EXPECT_EQ(0u, CountOf(twin.get()));
    EXPECT_EQ(0u, CountOf(missing.get()));
    EXPECT_EQ(u"<Reference idref='missing'/>", Xml(missing.get(), eRecurse | eResolveReferences));
    EXPECT_EQ(u"<Group id='g1'><Leaf id='a'></Leaf></Group>", Xml(early.get(), eResolveReferences | eRecurse));
    EXPECT_EQ(u"<Reference idref='g1'/>", Xml(early.get(), eRecurse));
    // Unknown attributes, removal and emptying are refused; the target stays.
    EXPECT_EQ(u"<none>", Attr(early.get(), u"id"));
    EXPECT_EQ(u"<none>", Attr(early.get(), u""));
    VARIANT pos = Number(0);
    EXPECT_EQ(E_UNEXPECTED, early->Remove(pos, nullptr));
    EXPECT_EQ(E_UNEXPECTED, early->RemoveAll());
    EXPECT_EQ(1u, CountOf(early.get()));
    qv::Bstr idName(u"Id");
    EXPECT_EQ(E_UNEXPECTED, early->put_Id(idName.get()));
    // Search by type goes through to the target: the two leaves of the root and the one of g1.
    qv::ComPtr<IDOMFXObjectCollection> leaves;
    qv::Bstr leaf(u"Leaf");
    root->GetObjectsByType(leaves.put(), leaf.get(), nullptr, 0);
    ASSERT_TRUE(leaves);
    ULONG n = 0;
    leaves->get_Count(&n);
    EXPECT_EQ(3u, n);
}

// A reference inside the object it names: XML, text and searches end.
TEST_F(References, ACycleIsWalkedOnce) {
    Write("refs.xml", kRefs);
    ASSERT_EQ(S_OK, Load(u"refs.xml"));
    qv::ComPtr<IDOMFXObject> later = ById(u"later"), inner = Child(later.get(), 0);
    ASSERT_TRUE(inner);
    EXPECT_EQ(u"<Group id='later'><Reference idref='later'/></Group>", Xml(inner.get(), eRecurse | eResolveReferences));
    qv::Bstr text;
    EXPECT_EQ(S_OK, later->ToText(eRecurse, text.put()));
    qv::ComPtr<IDOMFXObject> none;
    qv::Bstr nothing(u"nothing"), group(u"Group");
    EXPECT_EQ(S_FALSE, doc_->GetObjectById(nothing.get(), nullptr, VARIANT_TRUE, none.put()));
    qv::ComPtr<IDOMFXObjectCollection> found;
    for (LONG depth : {0, 3, -3}) EXPECT_TRUE(SUCCEEDED(later->GetObjectsByType(found.put(), group.get(), nullptr, depth))) << depth;
}

TEST_F(References, IdRefChangesNotifyTheDocumentAndAddReplacesTheTarget) {
    Write("refs.xml", kRefs);
    ASSERT_EQ(S_OK, Load(u"refs.xml"));
    qv::ComPtr<IDOMFXObject> ref;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXReference, nullptr, CLSCTX_ALL, IID_IDOMFXObject, ref.put_void()));
    std::vector<std::string> seen;
    qv::ComPtr<IDOMFXObject> recorder = Recorder::Make<IDOMFXObject>(&seen);
    ref->put_OwnerDocument(recorder.get());
    qv::ComPtr<IDOMFXReference> r = ref.As<IDOMFXReference>();
    qv::Bstr g1(u"g1"), same(u"g1"), a(u"a");
    r->put_IdRef(g1.get());
    r->put_IdRef(same.get());
    r->put_IdRef(a.get());
    qv::Variant empty;
    qv::Bstr idRef(u"idref"), other(u"Other");
    EXPECT_EQ(S_OK, ref->SetAttribute(idRef.get(), empty.v));
    qv::Variant number;
    number.v.vt = VT_I4;
    EXPECT_EQ(S_FALSE, ref->SetAttribute(idRef.get(), number.v));
    EXPECT_EQ(S_FALSE, ref->SetAttribute(other.get(), empty.v));
    EXPECT_EQ((std::vector<std::string>{"IdRef:3", "IdRef:3", "IdRef:3"}), seen);
    // Add puts the object in, takes its id and type, and hands back the one before.
    qv::ComPtr<IDOMFXObject> first = ById(u"g1"), second = ById(u"a"), back;
    VARIANT v1 = Object(first.get()), v2 = Object(second.get()), none = Empty();
    EXPECT_EQ(S_OK, ref->Add(v1, none, VARIANT_FALSE, back.put()));
    EXPECT_FALSE(back);
    EXPECT_EQ(E_FAIL, ref->Add(v1, none, VARIANT_FALSE, back.put()));
    EXPECT_EQ(E_FAIL, ref->Add(none, none, VARIANT_FALSE, back.put()));
    EXPECT_EQ(S_OK, ref->Add(v2, none, VARIANT_FALSE, back.put()));
    EXPECT_EQ(first.get(), back.get());
    qv::Bstr now;
    r->get_IdRef(now.put());
    EXPECT_EQ(u"a", now.str());
    EXPECT_EQ(u"Leaf", Attr(ref.get(), u"RefType"));
    EXPECT_EQ("1", seen.back());
    qv::ComPtr<IDOMFXObject> parent;
    second->get_Parent(parent.put());
    EXPECT_EQ(first.get(), parent.get());
    ref->put_OwnerDocument(nullptr);
}

// A reference looked up again after its id moved in the id map, left it,
// came back under another object or was crowded out of its old place finds
// what the map holds now, never the object it held before.
TEST_F(References, ALookUpAgainFindsWhatTheIdMapHoldsNow) {
    Write("refs.xml", kRefs);
    ASSERT_EQ(S_OK, Load(u"refs.xml"));
    qv::ComPtr<IDOMFXObject> early = Ref(1), document, g1 = ById(u"g1"), leaf = ById(u"a");
    ASSERT_TRUE(early && g1 && leaf);
    early->get_OwnerDocument(document.put());
    qv::ComPtr<IDOMFXObjectMap> map = IdMapOf(document.get());
    ASSERT_TRUE(map);
    auto target = [&]() -> IDOMFXObject* {
        early->put_OwnerDocument(nullptr);  // lets go of the target, as a merge does
        early->put_OwnerDocument(document.get());
        return CountOf(early.get()) ? Child(early.get(), 0).get() : nullptr;
    };
    ASSERT_EQ(g1.get(), target());
    VARIANT key = Text(u"g1");
    const qv::Bstr id(u"g1");
    std::vector<qv::Bstr> fillers;
    for (int i = 0; i < 100; ++i) fillers.emplace_back(u"filler" + qv::ToUtf16(std::to_string(i)));
    struct Step {
        const char* what;
        std::function<void()> change;
        IDOMFXObject* expected;
    } steps[] = {
        {"removed", [&] { map->Remove(key, Empty()); }, nullptr},
        {"another id in its place",
         [&] {
             for (auto& f : fillers) map->Add(f.get(), Number(1));
         },
         nullptr},
        {"back under another object", [&] { map->Add(id.get(), Object(leaf.get())); }, leaf.get()},
        {"moved by a compaction",
         [&] {
             for (auto& f : fillers) map->Remove(qv::Variant(f.view()).v, Empty());
         },
         leaf.get()},
        {"a second object under it", [&] { map->Add(id.get(), Object(g1.get())); }, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(step.expected, target());
    }
    VariantClear(&key);
}

// An object map stored as a value is a value like any other, not the list
// of an id's duplicates: adding it twice keeps it once and leaves it empty.
TEST_F(References, AnObjectMapValueIsNoListOfDuplicates) {
    qv::ComPtr<IDOMFXObjectMap> map, value;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map.put_void()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, value.put_void()));
    qv::Bstr id(u"env");
    VARIANT v = Object(value.get());
    v.vt = VT_DISPATCH;
    ASSERT_EQ(S_OK, map->Add(id.get(), v));
    ASSERT_EQ(S_OK, map->Add(id.get(), v));
    LONG n = -1;
    value->get_Count(&n);
    ASSERT_EQ(0, n);
    // A second value makes a list of the two; each leaves by itself.
    ASSERT_EQ(S_OK, map->Add(id.get(), Number(5)));
    value->get_Count(&n);
    EXPECT_EQ(0, n);
    qv::Variant held;
    VARIANT key = Text(u"env");
    map->Item(key, held.put());
    qv::ComPtr<IDOMFXObjectMap> list;
    ASSERT_EQ(VT_DISPATCH, held.v.vt);
    held.v.pdispVal->QueryInterface(IID_IDOMFXObjectMap, list.put_void());
    ASSERT_TRUE(list && list.get() != value.get());
    list->get_Count(&n);
    EXPECT_EQ(2, n);
    map->Remove(key, v);
    list->get_Count(&n);
    EXPECT_EQ(1, n);
    map->Remove(key, Number(5));
    map->get_Count(&n);
    EXPECT_EQ(0, n);
    // Alone under its id, the map leaves on Remove as a single value does.
    ASSERT_EQ(S_OK, map->Add(id.get(), v));
    map->Remove(key, v);
    map->get_Count(&n);
    EXPECT_EQ(0, n);
    VariantClear(&key);
}

}  // namespace
}  // namespace domfx::test
