// Helpers of the XML services' tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "com/object.h"
#include "com/owners.h"
#include "base/strconv.h"
#include "comtest.h"
#include "qvtest.h"
#include "text.h"
#include "xml/msxml.h"

namespace xt {

using qv::Bstr;

// The VARIANT borrows the string: nothing is copied, so the BSTR's owner must outlive every use of
// it and the result must not go to VariantClear. A temporary Bstr in the same call expression
// lives long enough.
inline VARIANT Var(BSTR b) { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = b; return v; }
// No AddRef is made here, so the caller's pointer keeps the object alive and clearing this VARIANT
// would release a reference it never took.
inline VARIANT Var(IUnknown* u) { VARIANT v; VariantInit(&v); v.vt = VT_UNKNOWN; v.punkVal = u; return v; }
inline VARIANT VarI4(LONG l) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = l; return v; }
inline VARIANT Empty() { VARIANT v; VariantInit(&v); return v; }

using qv::test::U8;

// The description of the thread's error object (taken), for failure messages.
inline std::string ErrText() {
    qv::ComPtr<IErrorInfo> ei;
    // With no error object set, GetErrorInfo returns S_FALSE, which is a success code, so the test
    // is against S_OK. Taking the object also clears it, so a second call gives an empty string.
    if (GetErrorInfo(0, ei.put()) != S_OK || !ei) return {};
    BSTR d = nullptr;
    ei->GetDescription(&d);
    std::string s = U8(d);
    // GetDescription hands its string to the caller, and U8 has already converted it by now.
    SysFreeString(d);
    return s;
}

// A fresh root for each test (qvxml is registered into it by the test support).
class XmlTest : public qv::test::ComTest {
protected:
    qv::ComPtr<IXMLDOMDocument2> NewDoc(bool freeThreaded = false) {
        qv::ComPtr<IXMLDOMDocument2> d;
        HRESULT hr = d.CoCreateInstance(freeThreaded ? u"Msxml2.FreeThreadedDOMDocument.4.0" : u"Msxml2.DOMDocument.4.0");
        // EXPECT and not ASSERT, because ASSERT macros only compile in functions returning void. A
        // failed creation therefore returns a null pointer, which Load checks for.
        EXPECT_EQ(hr, S_OK);
        return d;
    }
    // A document loaded from text (asserting it parses).
    qv::ComPtr<IXMLDOMDocument2> Load(const char16_t* text, bool preserve = false, bool freeThreaded = false) {
        auto d = NewDoc(freeThreaded);
        if (!d) return d;
        // Must come before loadXML, since whitespace is kept or dropped during parsing.
        d->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(d->loadXML(Bstr(text), &ok), S_OK) << U8(text);
        EXPECT_EQ(ok, VARIANT_TRUE);
        return d;
    }
    static std::u16string Xml(IXMLDOMNode* n) {
        Bstr b;
        EXPECT_EQ(n->get_xml(b.put()), S_OK);
        return b.str();
    }
    static std::u16string Text(IXMLDOMNode* n) {
        Bstr b;
        EXPECT_EQ(n->get_text(b.put()), S_OK);
        return b.str();
    }
    static qv::ComPtr<IXMLDOMNode> One(IXMLDOMNode* n, const char16_t* xpath) {
        qv::ComPtr<IXMLDOMNode> r;
        // With no match selectSingleNode returns S_FALSE and a null node, so a miss fails the test
        // here, yet the caller still gets the null and must check before using it.
        EXPECT_EQ(n->selectSingleNode(Bstr(xpath), r.put()), S_OK) << U8(xpath);
        return r;
    }
};

}  // namespace xt
