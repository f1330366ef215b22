// Trees loaded from items of a folder into the fixture document: structure,
// ids and their map, navigation, moves, search by type, clones and teardown.
#include "domfx_test.h"

namespace domfx::test {
namespace {

constexpr char kTree[] =
    "<?xml version='1.0'?>\n"
    "<Root id='root'>\n"
    "  <Group id='g1'><Leaf id='a'/><Leaf id='b'/><Leaf id='twin'/></Group>\n"
    "  <Group id='g2'><Leaf id='twin'/><Box><Leaf id='deep'/></Box></Group>\n"
    "</Root>\n";

class TreeLoad : public TreeTest {};

TEST_F(TreeLoad, ElementsBecomeChildrenInDocumentOrderWithTheirIds) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    ASSERT_EQ(1u, CountOf(doc_.get()));
    qv::ComPtr<IDOMFXObject> root = Child(doc_.get(), 0);
    EXPECT_EQ(u"root", IdOf(root.get()));
    ASSERT_EQ(2u, CountOf(root.get()));
    qv::ComPtr<IDOMFXObject> g1 = Child(root.get(), 0);
    EXPECT_EQ(u"Group", TypeOf(g1.get()));
    EXPECT_EQ(3u, CountOf(g1.get()));
    // Parent and owner document are set all the way down.
    qv::ComPtr<IDOMFXObject> leaf = Child(g1.get(), 1), parent, owner;
    leaf->get_Parent(parent.put());
    leaf->get_OwnerDocument(owner.put());
    EXPECT_EQ(g1.get(), parent.get());
    EXPECT_EQ(doc_.get(), owner.get());
    // Item by id string, and by position among the objects of a type.
    VARIANT id = Text(u"g2"), second = Number(1);
    qv::ComPtr<IDOMFXObject> g2, typed;
    EXPECT_EQ(S_OK, root->Item(id, nullptr, g2.put()));
    qv::Bstr leafType(u"Leaf");
    qv::ComPtr<IDOMFXObject> g2Box = Child(g2.get(), 1);
    EXPECT_EQ(S_OK, g1->Item(second, leafType.get(), typed.put()));
    EXPECT_EQ(u"b", IdOf(typed.get()));
    EXPECT_EQ(S_FALSE, g2->Item(Number(5), nullptr, typed.put()));
    VariantClear(&id);
}

TEST_F(TreeLoad, TheIdMapFindsOnceAndKeepsDuplicatesApart) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    qv::ComPtr<IDOMFXObject> deep = ById(u"deep");
    ASSERT_TRUE(deep);
    EXPECT_EQ(u"Leaf", TypeOf(deep.get()));
    // Two objects with one id: the map holds both, so the map lookup finds no single object ...
    EXPECT_FALSE(ById(u"twin"));
    // ... while the search through the children finds the first in document order.
    qv::ComPtr<IDOMFXObject> twin = ById(u"twin", true), parent;
    ASSERT_TRUE(twin);
    twin->get_Parent(parent.put());
    EXPECT_EQ(u"g1", IdOf(parent.get()));
    // Removing one twin from the tree takes exactly its entry out of the map.
    qv::ComPtr<IDOMFXIdMapContainer> container = doc_.As<IDOMFXIdMapContainer>();
    qv::ComPtr<IDOMFXObjectMap> map;
    ASSERT_EQ(S_OK, container->get_IdMap(map.put()));
    auto twins = [&] {
        VARIANT v = Empty(), key = Text(u"twin");
        map->Item(key, &v);
        VariantClear(&key);
        qv::ComPtr<IDOMFXObjectMap> nested;
        if (v.vt == VT_DISPATCH) v.pdispVal->QueryInterface(IID_IDOMFXObjectMap, nested.put_void());
        VariantClear(&v);
        LONG n = -1;
        if (nested) nested->get_Count(&n);
        return n;
    };
    EXPECT_EQ(2, twins());
    VARIANT self = Object(twin.get());
    EXPECT_EQ(S_OK, parent->Remove(self, nullptr));
    EXPECT_EQ(1, twins());
    // An id the map lacks is not searched for below.
    EXPECT_FALSE(ById(u"nothing"));
}

TEST_F(TreeLoad, SiblingsMovesAndReplacement) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    qv::ComPtr<IDOMFXObject> g1 = ById(u"g1"), g2 = ById(u"g2"), a = ById(u"a"), b = ById(u"b"), sib;
    EXPECT_EQ(S_OK, a->get_NextSibling(sib.put()));
    EXPECT_EQ(b.get(), sib.get());
    EXPECT_EQ(S_FALSE, a->get_PreviousSibling(sib.put()));
    EXPECT_FALSE(sib);
    // Adding a child of another parent moves it; before a child by id.
    VARIANT item = Object(a.get()), before = Text(u"twin");
    ASSERT_EQ(S_OK, g2->Add(item, before, VARIANT_FALSE, nullptr));
    EXPECT_EQ(2u, CountOf(g1.get()));
    EXPECT_EQ(3u, CountOf(g2.get()));
    EXPECT_EQ(a.get(), Child(g2.get(), 0).get());
    qv::ComPtr<IDOMFXObject> parent;
    a->get_Parent(parent.put());
    EXPECT_EQ(g2.get(), parent.get());
    // Adding it again at the end moves it within the list.
    VARIANT end = Empty();
    ASSERT_EQ(S_OK, g2->Add(item, end, VARIANT_FALSE, nullptr));
    EXPECT_EQ(3u, CountOf(g2.get()));
    EXPECT_EQ(a.get(), Child(g2.get(), 2).get());
    // Replace hands the child that stood at the place to the caller, detached.
    VARIANT first = Number(0), bItem = Object(b.get());
    qv::ComPtr<IDOMFXObject> replaced, owner;
    ASSERT_EQ(S_OK, g2->Add(bItem, first, VARIANT_TRUE, replaced.put()));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(u"twin", IdOf(replaced.get()));
    replaced->get_Parent(parent.put());
    replaced->get_OwnerDocument(owner.put());
    EXPECT_FALSE(parent);
    EXPECT_FALSE(owner);
    // Remove by position: the last one, and one past the end.
    EXPECT_EQ(S_OK, g1->Remove(Number(0), nullptr));
    EXPECT_EQ(0u, CountOf(g1.get()));
    EXPECT_EQ(S_FALSE, g1->Remove(Number(0), nullptr));
    // A non-DOMFX item is refused and changes nothing.
    qv::ComPtr<IDOMFXModuleLoader> other;
    VARIANT bad = Object(loader_.get());
    EXPECT_EQ(E_INVALIDARG, g2->Add(bad, end, VARIANT_FALSE, nullptr));
    VariantClear(&before);
}

TEST_F(TreeLoad, SearchByTypeFollowsDepth) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    qv::ComPtr<IDOMFXObject> root = ById(u"root");
    struct Case {
        LONG depth;
        ULONG found;
    } cases[] = {{-1, 0}, {-2, 4}, {2, 4}, {3, 5}, {0, 0}};
    qv::Bstr leaf(u"Leaf");
    for (const Case& c : cases) {
        qv::ComPtr<IDOMFXObjectCollection> found;
        HRESULT hr = root->GetObjectsByType(found.put(), leaf.get(), nullptr, c.depth);
        ASSERT_TRUE(found) << c.depth;
        ULONG n = 0;
        found->get_Count(&n);
        EXPECT_EQ(c.found, n) << c.depth;
        EXPECT_EQ(c.found ? S_OK : S_FALSE, hr) << c.depth;
        // The collection leaves the found objects where they are.
        if (n) {
            qv::ComPtr<IDOMFXObject> first, parent;
            found->Item(Number(0), nullptr, first.put());
            first->get_Parent(parent.put());
            EXPECT_EQ(u"g1", IdOf(parent.get()));
        }
    }
    // The collection is reached by scripts only as IDispatch.
    qv::ComPtr<IDispatch> disp;
    qv::ComPtr<IDOMFXObjectDisp> script = root.As<IDOMFXObjectDisp>();
    ASSERT_TRUE(script);
    EXPECT_EQ(S_OK, script->GetObjectsByType(leaf.get(), nullptr, 2, disp.put()));
    qv::ComPtr<IDOMFXObjectCollectionDisp> dual;
    EXPECT_EQ(E_NOINTERFACE, disp->QueryInterface(IID_IDOMFXObjectCollectionDisp, dual.put_void()));
    EXPECT_EQ(E_INVALIDARG, script->GetObjectsByType(leaf.get(), nullptr, 2, nullptr));
}

TEST_F(TreeLoad, CloneCopiesTheSubtreeWithoutParentOrDocument) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    qv::ComPtr<IDOMFXObject> g1 = ById(u"g1"), deep, shallow, parent, owner;
    ASSERT_EQ(S_OK, g1->Clone(VARIANT_TRUE, deep.put()));
    EXPECT_EQ(3u, CountOf(deep.get()));
    EXPECT_EQ(Xml(g1.get()), Xml(deep.get()));
    deep->get_Parent(parent.put());
    deep->get_OwnerDocument(owner.put());
    EXPECT_FALSE(parent);
    EXPECT_FALSE(owner);
    // True but not VARIANT_TRUE copies the object alone.
    ASSERT_EQ(S_OK, g1->Clone(static_cast<VARIANT_BOOL>(1), shallow.put()));
    EXPECT_EQ(0u, CountOf(shallow.get()));
    deep->RemoveAll();
}

TEST_F(TreeLoad, RemoveAllTakesTheWholeTreeApart) {
    Write("tree.xml", kTree);
    ASSERT_EQ(S_OK, Load(u"tree.xml"));
    qv::ComPtr<IDOMFXObject> g1 = ById(u"g1"), deep = ById(u"deep"), parent, owner;
    ASSERT_EQ(S_OK, doc_->RemoveAll());
    EXPECT_EQ(0u, CountOf(doc_.get()));
    for (IDOMFXObject* o : {g1.get(), deep.get()}) {
        o->get_Parent(parent.put());
        o->get_OwnerDocument(owner.put());
        EXPECT_FALSE(parent);
        EXPECT_FALSE(owner);
        EXPECT_EQ(0u, CountOf(o));
    }
}

TEST_F(TreeLoad, BadInputFailsClearly) {
    Write("broken.xml", "<Root><Open></Root>");
    EXPECT_EQ(E_FAIL, Load(u"broken.xml"));
    EXPECT_EQ(E_FAIL, Load(u"missing.xml"));
    // Nesting deeper than the parser allows is a parse failure, not a crash.
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    for (int i = 0; i < 20000; ++i) deep += "</a>";
    Write("deep.xml", deep);
    EXPECT_TRUE(FAILED(Load(u"deep.xml")));
    // A tree as deep as the parser takes loads whole.
    std::string tall;
    for (int i = 0; i < 200; ++i) tall += "<a id='n" + std::to_string(i) + "'>";
    for (int i = 0; i < 200; ++i) tall += "</a>";
    Write("tall.xml", tall);
    ASSERT_EQ(S_OK, Load(u"tall.xml"));
    EXPECT_TRUE(ById(u"n199"));
    // An element whose class cannot be made leaves its parent without it.
    qv::Bstr map(u"<Modules><Module id='Ghost' progid='ZEZOD.NoSuchClass'/></Modules>");
    VARIANT m = Object(nullptr);
    m.vt = VT_BSTR;
    m.bstrVal = map.get();
    ASSERT_EQ(S_OK, loader_->ParseXML(m, Empty()));
    Write("ghost.xml", "<Root><Leaf id='kept'/><Ghost id='lost'/></Root>");
    EXPECT_TRUE(FAILED(Load(u"ghost.xml")));
}

}  // namespace
}  // namespace domfx::test
