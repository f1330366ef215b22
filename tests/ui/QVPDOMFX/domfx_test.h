// What the DOMFX tests share: a loader rooted in a folder the test made, and
// a tree loaded from an item of it into the fixture document.
#pragma once
#include <string>
#include "QVPDOMFX.h"
#include "com/owners.h"
#include "comtest.h"
#include "domfx_fixture.h"
#include "qvtest.h"
#include "text.h"
#include "variant_args.h"

namespace domfx::test {

inline VARIANT Empty() { return qv::test::EmptyArg(); }
inline VARIANT Text(const char16_t* s) { return qv::test::TextArg(s); }
inline VARIANT Number(LONG n) { return qv::test::LongArg(n); }
// Borrows p (no reference of its own: the caller keeps p alive).
inline VARIANT Object(IUnknown* p) { return qv::test::BorrowedArg(p); }

inline std::u16string IdOf(IDOMFXObject* o) {
    qv::Bstr b;
    o->get_Id(b.put());
    return b.str();
}
inline std::u16string TypeOf(IDOMFXObject* o) {
    qv::Bstr b;
    o->get_Type(b.put());
    return b.str();
}
inline ULONG CountOf(IDOMFXObject* o) {
    ULONG n = 0;
    o->get_Count(&n);
    return n;
}
inline qv::ComPtr<IDOMFXObject> Child(IDOMFXObject* o, LONG i) {
    qv::ComPtr<IDOMFXObject> c;
    VARIANT v = Number(i);
    o->Item(v, nullptr, c.put());
    return c;
}
inline std::u16string Xml(IDOMFXObject* o, ULONG options = eRecurse) {
    qv::Bstr b;
    o->ToXML(options, b.put());
    return b.str();
}

class TreeTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        folder_ = MakeDir("items");
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader_.put_void()));
        qv::Bstr root(u"FILE:///" + qv::test::W(folder_));
        ASSERT_EQ(S_OK, loader_->put_RootPath(root.get()));
    }
    void TearDown() override {
        if (doc_) doc_->RemoveAll();
        doc_ = nullptr;
        loader_ = nullptr;
        ComTest::TearDown();
    }
    void Write(const std::string& name, const std::string& content) { ASSERT_TRUE(qv::test::WriteFile(folder_ + "/" + name, content)); }
    // Loads the item into a new fixture document, read as one of the
    // installation's own documents unless own is false: the document's
    // ParseXML result.
    HRESULT Load(const char16_t* item, bool own = true) {
        qv::Bstr id(item), text;
        HRESULT hr = loader_->GetItem(id.get(), eDecodeUTF8ToUnicode, text.put());
        if (FAILED(hr)) return hr;
        if (doc_) doc_->RemoveAll();
        doc_ = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FixtureDocument, nullptr, CLSCTX_ALL, IID_IDOMFXObject, doc_.put_void()));
        VARIANT x = Text(text.get()), l = Object(loader_.get()), none = Empty();
        ULONG properties = 0;
        loader_->get_LoadProperties(&properties);
        loader_->put_LoadProperties(own ? properties | eOwnDocument : properties);
        hr = doc_->ParseXML(x, nullptr, l, none);
        loader_->put_LoadProperties(properties);
        VariantClear(&x);
        return hr;
    }
    qv::ComPtr<IDOMFXObject> ById(const char16_t* id, bool childrenOnly = false) {
        qv::ComPtr<IDOMFXObject> o;
        qv::Bstr b(id);
        doc_->GetObjectById(b.get(), nullptr, childrenOnly ? VARIANT_TRUE : VARIANT_FALSE, o.put());
        return o;
    }

    std::string folder_;
    qv::ComPtr<IDOMFXModuleLoader> loader_;
    qv::ComPtr<IDOMFXObject> doc_;
};

}  // namespace domfx::test
