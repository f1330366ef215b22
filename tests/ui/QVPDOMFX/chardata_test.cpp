// Character data: text and CDATA children of a loaded tree, their XML and
// text forms, splitting, editing and cloning.
#include <functional>
#include "common/XMLDomHelpers.h"
#include "domfx_test.h"

namespace domfx::test {
namespace {

// Each test starts from a fresh tree whose root has exactly two children, a text node and a CDATA
// node, both holding a<&.
class CharData : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // The map ties CDATA nodes to the character data class. It is parsed before the document
        // is loaded, so that it is in place when the tree is built.
        VARIANT map = Text(u"<Modules><Module id='#cdata-section' progid='ZEZOD.DOMFXCharData'/></Modules>");
        ASSERT_EQ(S_OK, loader_->ParseXML(map, Empty()));
        VariantClear(&map);
        Write("text.xml", "<Root id='r'>a&lt;&amp;<![CDATA[a<&]]></Root>");
        ASSERT_EQ(S_OK, Load(u"text.xml"));
        root_ = Child(doc_.get(), 0);
        ASSERT_EQ(2u, CountOf(root_.get()));
    }
    static std::u16string TextOf(IDOMFXObject* o) {
        qv::Bstr b;
        o->ToText(0, b.put());
        return b.str();
    }
    // The pointer stays empty when the object does not offer the interface.
    static qv::ComPtr<IDOMFXCharData> Data(IDOMFXObject* o) {
        qv::ComPtr<IDOMFXCharData> d;
        o->QueryInterface(IID_IDOMFXCharData, d.put_void());
        return d;
    }
    // Gives the text an XML parser reads from a node's output, so the two spellings can be
    // compared by meaning. The fragment is wrapped in an element because bare text is not a
    // document, and <bad> marks a parse failure.
    static std::u16string DomText(const std::u16string& xml) {
        qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
        if (!doc || !qv::dom::LoadXml(doc.get(), u"<x>" + xml + u"</x>")) return u"<bad>";
        qv::ComPtr<IXMLDOMElement> e = qv::dom::DocumentElement(doc.get());
        qv::ComPtr<IXMLDOMNode> n;
        e->QueryInterface(IID_IXMLDOMNode, n.put_void());
        return qv::dom::Text(n.get());
    }
    qv::ComPtr<IDOMFXObject> root_;
};

TEST_F(CharData, TextAndCdataKeepTheirFormsAndTheirText) {
    qv::ComPtr<IDOMFXObject> text = Child(root_.get(), 0), cdata = Child(root_.get(), 1);
    EXPECT_EQ(u"#CharData", TypeOf(text.get()));
    EXPECT_EQ(u"#CharData", TypeOf(cdata.get()));
    EXPECT_EQ(u"a&lt;&amp;", Xml(text.get()));
    EXPECT_EQ(u"<![CDATA[a<&]]>", Xml(cdata.get()));
    EXPECT_EQ(u"a<&", DomText(Xml(text.get())));
    EXPECT_EQ(u"a<&", DomText(Xml(cdata.get())));
    // The root's text is that of its children joined in order, a<& from each.
    EXPECT_EQ(u"a<&a<&", TextOf(root_.get()));
    // A clone of CDATA is plain text with the same content, outside the tree.
    qv::ComPtr<IDOMFXObject> copy, parent;
    ASSERT_EQ(S_OK, cdata->Clone(VARIANT_TRUE, copy.put()));
    EXPECT_EQ(u"a&lt;&amp;", Xml(copy.get()));
    copy->get_Parent(parent.put());
    EXPECT_FALSE(parent);
    // Character data has no children and no id of its own.
    VARIANT item = Object(text.get()), none = Empty();
    EXPECT_EQ(E_UNEXPECTED, cdata->Add(item, none, VARIANT_FALSE, nullptr));
    EXPECT_EQ(E_UNEXPECTED, cdata->RemoveAll());
    qv::Bstr id(u"x");
    EXPECT_EQ(E_UNEXPECTED, text->put_Id(id.get()));
    // Only text and CDATA nodes parse; other values fail.
    qv::ComPtr<IXMLDOMDocument2> dom = qv::dom::CreateDocument();
    ASSERT_TRUE(qv::dom::LoadXml(dom.get(), u"<e/>"));
    qv::ComPtr<IXMLDOMElement> e = qv::dom::DocumentElement(dom.get());
    // An element is a node of the wrong kind and gives E_INVALIDARG, while a number is no node or
    // text at all and gives E_FAIL.
    EXPECT_EQ(E_INVALIDARG, copy->ParseXML(Object(e.get()), nullptr, none, none));
    EXPECT_EQ(E_FAIL, copy->ParseXML(Number(3), nullptr, none, none));
}

TEST_F(CharData, SplitPutsTheHeadInFront) {
    qv::ComPtr<IDOMFXObject> text = Child(root_.get(), 0);
    // d and text are two interfaces of one object, so a split made through d shows in text.
    qv::ComPtr<IDOMFXCharData> d = Data(text.get());
    ASSERT_TRUE(d);
    // A split at 0 is allowed: an empty node goes in front and this node keeps all its text.
    EXPECT_EQ(S_OK, d->SplitData(0));
    ASSERT_EQ(3u, CountOf(root_.get()));
    EXPECT_EQ(u"", TextOf(Child(root_.get(), 0).get()));
    EXPECT_EQ(u"a<&", TextOf(text.get()));
    // Of a<& the first two characters move to a new node at index 1, and this node, now at index
    // 2, keeps the &.
    EXPECT_EQ(S_OK, d->SplitData(2));
    ASSERT_EQ(4u, CountOf(root_.get()));
    EXPECT_EQ(u"a<", TextOf(Child(root_.get(), 1).get()));
    // Comparing pointers shows that the original object is the tail, so references held to it
    // follow the end of the text.
    EXPECT_EQ(text.get(), Child(root_.get(), 2).get());
    EXPECT_EQ(u"&", TextOf(text.get()));
    // One character is left, so offset 1 equals the length and is refused.
    EXPECT_EQ(E_INVALIDARG, d->SplitData(1));
    // Without a parent nothing is split.
    VARIANT self = Object(text.get());
    ASSERT_EQ(S_OK, root_->Remove(self, nullptr));
    // Offset 0 is in range for the remaining &, so the failure comes from the missing parent.
    EXPECT_EQ(E_FAIL, d->SplitData(0));
    EXPECT_EQ(u"&", TextOf(text.get()));
}

TEST_F(CharData, EditsClampToTheText) {
    qv::ComPtr<IDOMFXCharData> d = Data(Child(root_.get(), 0).get());
    qv::ComPtr<IDOMFXObject> o = d.As<IDOMFXObject>();
    // Each edit starts from abcd. Counts are cut at the end: DeleteData(2, 10) removes cd, and
    // ReplaceData(3, 9) replaces just d, giving abcZ. An insert offset past the end appends, and
    // null text is refused.
    struct Case {
        const char* what;
        std::function<HRESULT(IDOMFXCharData*)> edit;
        HRESULT hr;
        std::u16string after;
    } cases[] = {
        {"append", [](IDOMFXCharData* c) { qv::Bstr s(u"xy"); return c->AppendData(s.get()); }, S_OK, u"abcdxy"},
        {"append null", [](IDOMFXCharData* c) { return c->AppendData(nullptr); }, E_INVALIDARG, u"abcd"},
        {"delete past the end", [](IDOMFXCharData* c) { return c->DeleteData(2, 10); }, S_OK, u"ab"},
        {"delete at the length", [](IDOMFXCharData* c) { return c->DeleteData(4, 1); }, S_OK, u"abcd"},
        {"delete inside", [](IDOMFXCharData* c) { return c->DeleteData(1, 2); }, S_OK, u"ad"},
        {"insert", [](IDOMFXCharData* c) { qv::Bstr s(u"-"); return c->InsertData(1, s.get()); }, S_OK, u"a-bcd"},
        {"insert past the end", [](IDOMFXCharData* c) { qv::Bstr s(u"!"); return c->InsertData(9, s.get()); }, S_OK, u"abcd!"},
        {"insert null", [](IDOMFXCharData* c) { return c->InsertData(0, nullptr); }, E_INVALIDARG, u"abcd"},
        {"replace", [](IDOMFXCharData* c) { qv::Bstr s(u"XY"); return c->ReplaceData(1, 2, s.get()); }, S_OK, u"aXYd"},
        {"replace past the end", [](IDOMFXCharData* c) { qv::Bstr s(u"Z"); return c->ReplaceData(3, 9, s.get()); }, S_OK, u"abcZ"},
        {"replace null", [](IDOMFXCharData* c) { return c->ReplaceData(0, 1, nullptr); }, E_INVALIDARG, u"abcd"},
    };
    for (const Case& c : cases) {
        VARIANT x = Text(u"abcd"), none = Empty();
        // Parsing plain text replaces the node's content, so no case sees the result of the one
        // before.
        ASSERT_EQ(S_OK, o->ParseXML(x, nullptr, none, none));
        VariantClear(&x);
        EXPECT_EQ(c.hr, c.edit(d.get())) << c.what;
        // The text is compared after refused edits too, which must leave abcd as it was.
        EXPECT_EQ(c.after, TextOf(o.get())) << c.what;
    }
    qv::Bstr part;
    EXPECT_EQ(S_OK, d->SubstringData(1, 9, part.put()));
    EXPECT_EQ(u"bcd", part.str());
    // A start equal to the length is refused here, whereas DeleteData(4, 1) accepts it and changes
    // nothing.
    EXPECT_EQ(E_INVALIDARG, d->SubstringData(4, 1, part.put()));
    EXPECT_EQ(E_INVALIDARG, d->SubstringData(0, 1, nullptr));
}

}  // namespace
}  // namespace domfx::test
