// One free-threaded document used from several threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include "xmltest.h"

using namespace xt;
using qv::ComPtr;

class ThreadsTest : public XmlTest {};

// Four readers, one transformer and three writers share one document. The workers only raise an
// atomic counter; the main thread checks it once, after joining them.
TEST_F(ThreadsTest, FreeThreadedDocumentUnderLoad) {
    std::u16string text = u"<r xmlns:p=\"urn:p\">";
    for (int i = 0; i < 50; ++i) text += u"<p:i n=\"" + qv::ToUtf16(std::to_string(i)) + u"\"><v>x</v></p:i>";
    text += u"</r>";
    auto d = Load(text.c_str(), false, true);
    // Set before the threads start, because the prefixed selections in the readers and writers
    // depend on it.
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:p='urn:p'"))), S_OK);
    auto other = Load(u"<other/>", false, true);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    auto reader = [&] {
        for (int k = 0; k < 300 && !stop; ++k) {
            ComPtr<IXMLDOMNodeList> l;
            if (FAILED(d->selectNodes(Bstr(u"//p:i[v]"), l.put()))) { ++failures; continue; }
            LONG n = 0;
            l->get_length(&n);
            for (LONG i = 0; i < n; i += 7) {
                ComPtr<IXMLDOMNode> it;
                // The list was selected earlier, so its nodes may have been removed or moved by a
                // writer since. They must still serialise and answer for their parent; the results
                // are not compared.
                if (l->get_item(i, it.put()) == S_OK && it) {
                    Bstr x;
                    it->get_xml(x.put());
                    ComPtr<IXMLDOMNode> parent;
                    it->get_parentNode(parent.put());
                }
            }
            Bstr all;
            d->get_xml(all.put());
            if (all.str().empty()) ++failures;
        }
    };
    auto writer = [&](int id) {
        for (int k = 0; k < 200; ++k) {
            ComPtr<IXMLDOMElement> root;
            d->get_documentElement(root.put());
            ComPtr<IXMLDOMNode> e;
            d->createNode(VarI4(NODE_ELEMENT), Bstr(u"p:i"), Bstr(u"urn:p"), e.put());
            ComPtr<IXMLDOMElement> ee;
            e.As(ee);
            ee->setAttribute(Bstr(u"w"), VarI4(id));
            ComPtr<IXMLDOMNode> out;
            // Each round appends before it takes at most one node away, so the document does not
            // fall below its first 50 items, however the writers interleave.
            root->appendChild(e.get(), out.put());
            // Remove an older one, sometimes moving it into the other document.
            ComPtr<IXMLDOMNode> first;
            if (d->selectSingleNode(Bstr(u"/r/p:i[1]"), first.put()) == S_OK) {
                ComPtr<IXMLDOMNode> gone;
                // Rounds 0, 3, 6 and so on, 67 of the 200, move the node into the other document.
                // That has to work even if another writer has just detached or moved the same
                // node, so a failure counts. removeChild may fail in that race, as the node is
                // then no child of this root.
                if (k % 3 == 0) {
                    ComPtr<IXMLDOMElement> oroot;
                    other->get_documentElement(oroot.put());
                    if (FAILED(oroot->appendChild(first.get(), gone.put()))) ++failures;
                } else if (FAILED(root->removeChild(first.get(), gone.put()))) {
                    // another writer took it first
                }
            }
            Bstr t;
            ee->get_xml(t.put());
        }
    };
    auto sheet = Load(u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:p=\"urn:p\">"
                      u"<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"count(//p:i)\"/></xsl:template></xsl:stylesheet>",
                      false, true);
    auto transformer = [&] {
        for (int k = 0; k < 60; ++k) {
            Bstr out;
            // The sheet writes a count as text, which has at least one digit, so an empty result
            // is a failure even when the call succeeds.
            if (FAILED(d->transformNode(sheet.get(), out.put())) || out.str().empty()) ++failures;
        }
    };
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back(reader);
    ts.emplace_back(transformer);
    for (int i = 0; i < 3; ++i) ts.emplace_back(writer, i);
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The tree is whole: it serialises and parses back.
    auto back = Load(Xml(d.get()).c_str());
    ComPtr<IXMLDOMNodeList> l;
    // The map belongs to a document, not to the markup, so the reparsed copy needs its own.
    back->setProperty(Bstr(u"SelectionNamespaces"), Var(Bstr(u"xmlns:p='urn:p'")));
    ASSERT_EQ(back->selectNodes(Bstr(u"/r/p:i"), l.put()), S_OK);
    LONG n = 0;
    l->get_length(&n);
    EXPECT_GT(n, 0);
    auto oback = Load(Xml(other.get()).c_str());
    EXPECT_TRUE(oback);
}
