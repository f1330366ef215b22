// A configuration tree of element data sources, loaded into a DOMFX document
// with a module map naming the data manager's classes, as a configuration
// names them; its record sets are read as the binding reads them.
#pragma once
#include <string>
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "args.h"
#include "com/owners.h"
#include "comtest.h"
#include "common/ComText.h"
#include "ddm_test.h"
#include "script.h"
#include "text.h"

namespace ddm::test {

class TreeTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
        qv::Bstr modules(u"<Modules><Module id='Config' progid='ZEZOD.DSOXMLElement'/>"
                         u"<Module id='Device' progid='ZEZOD.DSOXMLElement'/>"
                         u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/></Modules>");
        ASSERT_EQ(S_OK, doc_->put_ModuleMappings(modules.get()));
    }
    void TearDown() override {
        EndTree();
        ComTest::TearDown();
    }
    // The tree's root element, loaded from text.
    qv::ComPtr<IDOMFXObject> LoadTree(const char16_t* xml) {
        qv::Bstr text(xml);
        EXPECT_EQ(S_OK, doc_->Load(text.get()));
        qv::ComPtr<IDOMFXObject> top;
        doc_->get_DocumentObject(top.put());
        return top;
    }
    // Empties and drops the document, as a page that goes does.
    void EndTree() {
        if (!doc_) return;
        doc_.As<IDOMFXObject>()->RemoveAll();
        doc_ = nullptr;
    }
    // The record set a page binds to with datasrc="#element" datafld="name".
    static qv::ComPtr<OLEDBSimpleProvider> RecordSet(IDOMFXObject* element, const char16_t* name) {
        qv::test::Script s(element);
        HRESULT hr = E_FAIL;
        qv::ComPtr<IUnknown> member = s.Object(u"msDataSourceObject", qv::test::Args().Text(name), &hr);
        EXPECT_EQ(S_OK, hr) << qv::test::U8(name);
        qv::ComPtr<OLEDBSimpleProvider> p;
        if (member) p = member.As<OLEDBSimpleProvider>();
        return p;
    }
    static std::u16string Cell(OLEDBSimpleProvider* p, LONG r, LONG c, HRESULT* hr = nullptr) {
        qv::Variant v;
        HRESULT got = p->getVariant(r, c, OSPFORMAT_RAW, &v.v);
        if (hr) *hr = got;
        if (v.v.vt == VT_BSTR) return std::u16string(qv::View(v.v.bstrVal));
        return v.v.vt == VT_EMPTY ? u"<empty>" : v.v.vt == VT_UNKNOWN ? u"<object>" : u"<other>";
    }
    static LONG Rows(OLEDBSimpleProvider* p) {
        LONG n = -1;
        EXPECT_EQ(S_OK, p->getRowCount(&n));
        return n;
    }
    static LONG Columns(OLEDBSimpleProvider* p) {
        LONG n = -1;
        EXPECT_EQ(S_OK, p->getColumnCount(&n));
        return n;
    }
    // Column c of every row, joined by ",".
    static std::u16string Column(OLEDBSimpleProvider* p, LONG c) {
        std::u16string s;
        for (LONG r = 1, n = Rows(p); r <= n; ++r) s += (r > 1 ? u"," : u"") + Cell(p, r, c);
        return s;
    }
    qv::ComPtr<IDOMFXObject> ById(const char16_t* id) {
        qv::ComPtr<IDOMFXObject> o;
        qv::Bstr b(id);
        doc_.As<IDOMFXObject>()->GetObjectById(b.get(), nullptr, VARIANT_FALSE, o.put());
        return o;
    }

    qv::ComPtr<IDOMFXDocument> doc_;
};

}  // namespace ddm::test
