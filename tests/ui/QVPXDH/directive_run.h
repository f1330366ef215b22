// A directive sequence through the dispatcher over <doc/>, as the handlers'
// tests run one.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "QVPXDH.h"
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "text.h"

namespace xt {

// Runs the sequence's directives (its inner text) over <doc/>; the data afterwards.
inline HRESULT RunOverDoc(IXMLDispatcher* d, const std::string& directives, std::string* data) {
    qv::ComPtr<IXMLDataUnion> seq, doc;
    EXPECT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDataUnion", seq));
    EXPECT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDataUnion", doc));
    std::string s = "<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>" + directives +
                    "</dispatcher:DirectiveSequence>";
    seq->put_xml(qv::Bstr(qv::test::W(s)));
    doc->put_xml(qv::Bstr(u"<doc/>"));
    qv::Bstr result, x;
    HRESULT hr = d->ProcessXML(seq.get(), doc.get(), qv::Bstr(u""), 0, nullptr, result.put());
    doc->get_xml(x.put());
    *data = x.utf8();
    return hr;
}

}  // namespace xt
