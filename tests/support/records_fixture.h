// What the record and list tests share: a fresh root with the four record
// libraries registered, creation by ProgID, and short property access.
#pragma once
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <string>
#include "Content.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "comtest.h"
#include "content_text.h"
#include "qvtest.h"

namespace recordstest {

using qv::Bstr;
using qv::test::Getter;
using qv::test::Put;
using qv::test::Putter;

// Builds records by ProgID and reaches them through IContent for properties and IContentXML for
// whole-record XML. The checks in the helpers are non-fatal, so a failed one marks the test and
// the helper still runs on to its return. CountMatches stands apart and examines the text Xml
// gives.
class RecordsTest : public qv::test::ComTest {
protected:

    template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
        qv::ComPtr<I> p;
        EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
        return p;
    }
    // A null portId leaves PortID unset; an empty string is still put.
    qv::ComPtr<IContent> Device(const char16_t* portId = nullptr) {
        auto d = Make<IContent>(u"RADIZ.DeviceContent");
        if (portId) Put(d.get(), &IContent::put_PortID, portId);
        return d;
    }
    // The address is put even when left out, as an empty string.
    qv::ComPtr<IContent> Service(const char16_t* id, const char16_t* address = u"") {
        auto s = Make<IContent>(u"RADIZ.ServiceContent");
        Put(s.get(), &IContent::put_ServiceID, id);
        Put(s.get(), &IContent::put_ServiceAddress, address);
        return s;
    }
    static std::u16string Get(IContent* c, Getter get) {
        Bstr b;
        EXPECT_EQ(S_OK, (c->*get)(b.put()));
        return b.str();
    }
    template <class P> static std::u16string Xml(P* p) {
        qv::ComPtr<IContentXML> x;
        EXPECT_EQ(S_OK, p->QueryInterface(IID_IContentXML, x.put_void()));
        Bstr b;
        // Accepts any success code, S_FALSE included, not just S_OK.
        EXPECT_TRUE(SUCCEEDED(x->ToXML(b.put())));
        return b.str();
    }
    template <class P> static HRESULT FromXml(P* p, std::u16string_view xml) {
        qv::ComPtr<IContentXML> x;
        EXPECT_EQ(S_OK, p->QueryInterface(IID_IContentXML, x.put_void()));
        Bstr b(xml);
        // The result goes back unchecked, so a test can expect a refusal; only the interface query
        // is checked here.
        return x->FromXML(b);
    }
};

// How many nodes an XPath selects in an XML text (-1: text or path refused).
inline int CountMatches(const std::u16string& xml, const std::u16string& xpath) {
    std::string text = qv::ToUtf8(xml), path = qv::ToUtf8(xpath);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NOERROR);
    if (!doc) return -1;
    // No namespace prefixes are registered: a path using its own prefix fails to evaluate and
    // gives -1, and plain names match only elements in no namespace.
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), ctx);
    int n = -1;
    // An empty node set may come with a null nodesetval, which counts as 0. For <a><b/><b/></a>,
    // //b gives 2, //c gives 0, and count(//b) gives -1, being a number and not a node set.
    if (r && r->type == XPATH_NODESET) n = r->nodesetval ? r->nodesetval->nodeNr : 0;
    // The node set points into doc, so the count is taken first and the document freed last.
    if (r) xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return n;
}

}  // namespace recordstest
