// The free-standing object collection: it holds objects of a tree without
// taking them out of it, and scripts reach it only as IDispatch.
#include "domfx_test.h"

namespace domfx::test {
namespace {

// Checks that a list of tree objects refers to them without owning their place in the tree. SetUp
// loads a Group g with leaves a and b into doc_ and creates the collection in c_; the base SetUp
// has to run first, because Write and Load use the folder and loader it makes. The first test adds
// and removes those objects and reads parent, owner and child count back from the tree, and the
// second looks at the interfaces handed out.
class Collection : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectCollection, nullptr, CLSCTX_ALL, IID_IDOMFXObjectCollection, c_.put_void()));
        Write("tree.xml", "<Root id='root'><Group id='g'><Leaf id='a'/><Leaf id='b'/></Group></Root>");
        ASSERT_EQ(S_OK, Load(u"tree.xml"));
    }
    // The start value 99 makes a get_Count that writes nothing show up as a wrong count.
    ULONG Count() {
        ULONG n = 99;
        c_->get_Count(&n);
        return n;
    }
    qv::ComPtr<IDOMFXObjectCollection> c_;
};

TEST_F(Collection, ItHoldsObjectsWithoutMovingThem) {
    qv::ComPtr<IDOMFXObject> o, g = ById(u"g"), a = ById(u"a"), b = ById(u"b"), parent, owner;
    EXPECT_EQ(S_FALSE, c_->Item(Number(0), nullptr, o.put()));
    EXPECT_FALSE(o);
    EXPECT_EQ(E_INVALIDARG, c_->get_Count(nullptr));
    VARIANT va = Object(a.get()), vb = Object(b.get()), vg = Object(g.get()), none = Empty();
    // Object() borrows its pointer, so these VARIANTs hold good only while a, b and g live, and
    // clearing them would release a reference they do not own.
    for (VARIANT* v : {&va, &vb, &vg}) ASSERT_EQ(S_OK, c_->Add(*v, none, VARIANT_FALSE, nullptr));
    // Adding one already held moves it to the place asked for.
    ASSERT_EQ(S_OK, c_->Add(vg, Number(0), VARIANT_FALSE, nullptr));
    // Four Adds give 3, not 4, since the second Add of g makes no second entry.
    EXPECT_EQ(3u, Count());
    EXPECT_EQ(S_OK, c_->Item(Number(0), nullptr, o.put()));
    EXPECT_EQ(g.get(), o.get());
    VARIANT byId = Text(u"b");
    EXPECT_EQ(S_OK, c_->Item(byId, nullptr, o.put()));
    EXPECT_EQ(b.get(), o.get());
    // Held or removed, the objects stay where the tree has them.
    a->get_Parent(parent.put());
    a->get_OwnerDocument(owner.put());
    EXPECT_EQ(g.get(), parent.get());
    EXPECT_EQ(doc_.get(), owner.get());
    EXPECT_EQ(2u, CountOf(g.get()));
    ASSERT_EQ(S_OK, c_->Remove(va, o.put()));
    EXPECT_EQ(a.get(), o.get());
    a->get_Parent(parent.put());
    EXPECT_EQ(g.get(), parent.get());
    // Removing what is no longer held is S_FALSE, a success code, so the exact value is compared.
    EXPECT_EQ(S_FALSE, c_->Remove(va, o.put()));
    // Emptying the collection takes nothing apart.
    ASSERT_EQ(S_OK, c_->RemoveAll());
    EXPECT_EQ(0u, Count());
    EXPECT_EQ(2u, CountOf(g.get()));
    b->get_Parent(parent.put());
    EXPECT_EQ(g.get(), parent.get());
    EXPECT_EQ(E_INVALIDARG, c_->Add(none, none, VARIANT_FALSE, nullptr));
    VariantClear(&byId);
}

TEST_F(Collection, ScriptsSeeOneDispatchAndNoObject) {
    qv::ComPtr<IDispatch> d1, d2;
    qv::ComPtr<IUnknown> other;
    ASSERT_EQ(S_OK, c_->QueryInterface(IID_IDispatch, d1.put_void()));
    ASSERT_EQ(S_OK, c_->QueryInterface(IID_IDispatch, d2.put_void()));
    // COM promises one stable pointer only for IUnknown; this asks the same of IDispatch.
    EXPECT_EQ(d1.get(), d2.get());
    EXPECT_EQ(E_NOINTERFACE, c_->QueryInterface(IID_IDOMFXObjectCollectionDisp, other.put_void()));
    EXPECT_EQ(E_NOINTERFACE, c_->QueryInterface(IID_IDOMFXObject, other.put_void()));
    EXPECT_EQ(E_NOINTERFACE, c_->QueryInterface(IID_ISupportErrorInfo, other.put_void()));
    // Count through IDispatch reads the same list.
    qv::ComPtr<IDOMFXObject> a = ById(u"a");
    VARIANT va = Object(a.get()), none = Empty();
    ASSERT_EQ(S_OK, c_->Add(va, none, VARIANT_FALSE, nullptr));
    DISPPARAMS args{};
    qv::Variant result;
    ASSERT_EQ(S_OK, d1->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &args, result.put(), nullptr, nullptr));
    VARIANT n;
    VariantInit(&n);
    ASSERT_EQ(S_OK, VariantChangeType(&n, &result.v, 0, VT_I4));
    EXPECT_EQ(1, n.lVal);
}

}  // namespace
}  // namespace domfx::test
