// The accessor's object, loading, saving, context node and reads.
#include "XMLSimpleAccessor.h"

#include <mutex>

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "common/CPComPtr.h"
#include "TicketErrors.h"
#include "TicketLog.h"

using tickets::N;
namespace dom = qv::dom;

namespace {
// Wraps one XML ticket and its parsed DOM document, and answers XPath reads against it. A document
// arrives either from a caller's ticket through SetxmlDataUnion or from text or a file id through
// LoadXML, and both routes drop the previous document, context and namespaces first. Reads then
// start from the context node chosen by XMLSetContext, or from the root element when none is set.
// Before a document is loaded, saving, selecting and reading return XMLTICKET_E_NOTLOADED. The two
// globals here are shared by all instances and serve only the object count in the log.
std::mutex gCountLock;
int gOutstanding = 0;
}  // namespace

XMLSimpleAccessor::XMLSimpleAccessor() {
    if (LogAdmits(5)) {
        // Held across the log call too, so the number printed is the one this object produced,
        // even when other threads create or destroy accessors.
        std::lock_guard<std::mutex> g(gCountLock);
        ++gOutstanding;
        QV_LOG(5, "XMLSimpleAccessor Constructor - Outstanding Objects: %d", gOutstanding);
    }
}

XMLSimpleAccessor::~XMLSimpleAccessor() {
    if (LogAdmits(5)) {
        std::lock_guard<std::mutex> g(gCountLock);
        --gOutstanding;
        QV_LOG(5, "XMLSimpleAccessor Destructor - Outstanding Objects: %d", gOutstanding);
    }
}

// Yields a null pointer for a null ticket, a failed get_xmldom or an object without
// IXMLDOMDocument2, so callers test the result alone to learn whether the ticket holds a usable
// document.
qv::ComPtr<IXMLDOMDocument2> XMLSimpleAccessor::TicketDom(IXMLDataUnion* ticket) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    qv::ComPtr<IUnknown> unk;
    if (ticket && SUCCEEDED(ticket->get_xmldom(unk.put())) && unk) unk->QueryInterface(IID_IXMLDOMDocument2, doc.put_void());
    return doc;
}

// Created once and kept across later loads. The options are set straight after creation because
// they affect parsing: synchronous loading, no validation, and whitespace-only text preserved.
void XMLSimpleAccessor::EnsureTemplateDocument() {
    if (template_) return;
    template_ = dom::CreateDocument();
    if (template_) {
        template_->put_async(VARIANT_FALSE);
        template_->put_validateOnParse(VARIANT_FALSE);
        template_->put_preserveWhiteSpace(VARIANT_TRUE);
    }
}

qv::ComPtr<IXMLDOMNode> XMLSimpleAccessor::Base() {
    if (context_) return context_;
    qv::ComPtr<IXMLDOMElement> root = dom::DocumentElement(doc_.get());
    qv::ComPtr<IXMLDOMNode> n;
    if (root) root->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}

// COM guarantees a stable pointer only for IUnknown, so both nodes are queried for it before
// comparing; two other interface pointers to one object may differ.
bool XMLSimpleAccessor::IsContext(IXMLDOMNode* node) {
    if (!context_ || !node) return false;
    qv::ComPtr<IUnknown> a, b;
    context_->QueryInterface(IID_IUnknown, a.put_void());
    node->QueryInterface(IID_IUnknown, b.put_void());
    return a.get() == b.get();
}

// The flag outlives the current ticket: SetxmlDataUnion and LoadXML read it to confine each ticket
// they take on later.
void XMLSimpleAccessor::ConfineToProductFolders() {
    confined_ = true;
    if (ticket_) tickets::ConfineToProductFolders(ticket_.get());
}

HRESULT XMLSimpleAccessor::SetDelimiter(std::u16string_view delimiter) {
    if (delimiter.empty()) return E_INVALIDARG;
    delimiter_.assign(delimiter);
    return S_OK;
}

// Filled on first request after a load, since loading clears the cached string.
std::u16string XMLSimpleAccessor::Namespaces() {
    if (namespaces_.empty()) LoadDocumentNamespaces();
    return namespaces_;
}

HRESULT XMLSimpleAccessor::SetNamespaces(std::u16string_view namespaces) {
    if (!doc_) return XMLTICKET_E_NOTLOADED;
    try {
        // The document must accept the declarations before they are cached, so a rejected string
        // leaves the earlier value in namespaces_.
        dom::SetProperty(doc_.get(), u"SelectionNamespaces", namespaces);
    } catch (const CPException&) {
        return E_FAIL;
    }
    namespaces_.assign(namespaces);
    return S_OK;
}

HRESULT XMLSimpleAccessor::SetxmlDataUnion(IXMLDataUnion* ticket) {
    namespaces_.clear();
    context_.reset();
    doc_.reset();
    ticket_.reset();
    // Marks the ticket as the caller's, so a later LoadXML creates a new one instead of
    // overwriting this one.
    ownTicket_ = false;
    // Passing null detaches the accessor and counts as success; the old state is already gone by
    // now.
    if (!ticket) return S_OK;
    ticket->QueryInterface(IID_IXMLDataUnion, ticket_.put_void());
    if (confined_ && ticket_) tickets::ConfineToProductFolders(ticket_.get());
    doc_ = TicketDom(ticket_.get());
    if (!doc_) {
        ticket_.reset();
        QV_LOG(1, "XMLSimpleAccessor::SetxmlDataUnion - error: unable to load XML data into XML parser!!!");
        return XMLTICKET_E_INVALIDXML;
    }
    EnsureTemplateDocument();
    return S_OK;
}

HRESULT XMLSimpleAccessor::LoadXML(std::u16string_view spec) {
    QV_LOG(5, "XMLSimpleAccessor::LoadXML Enter");
    if (spec.empty()) {
        QV_LOG(1, "XMLSimpleAccessor::LoadXML - xmlSpec is NULL or empty string!!!");
        return XMLTICKET_E_INVALIDSPEC;
    }
    context_.reset();
    doc_.reset();
    namespaces_.clear();
    // A ticket created by an earlier LoadXML is reused and keeps any confinement applied to it.
    // Otherwise a new one is created and confined before any file id reaches it.
    if (ticket_ && ownTicket_) {
        ticket_->put_type(XMLTYPE_UNINITIALIZED);
    } else {
        ticket_.reset();
        qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket_);
        if (confined_ && ticket_) tickets::ConfineToProductFolders(ticket_.get());
        ownTicket_ = true;
    }
    if (!ticket_) {
        QV_LOG(1, "XMLSimpleAccessor::LoadXML - unable to create internal XMLDataUnion object!!!");
        return XMLTICKET_E_NODATAUNION;
    }
    qv::Bstr text(spec);
    // Well-formed XML must contain '<', so a spec without one goes directly to the file id
    // attempt. A spec with one that yields no document is still tried as a file id below.
    if (spec.find(u'<') != std::u16string_view::npos) {
        ticket_->put_xml(text.get());
        doc_ = TicketDom(ticket_.get());
        if (doc_) QV_LOG(3, "XMLSimpleAccessor::LoadXML - loading xml data");
    }
    if (!doc_) {
        ticket_->put_type(XMLTYPE_UNINITIALIZED);
        ticket_->put_xmlfileid(text.get());
        doc_ = TicketDom(ticket_.get());
        if (doc_) QV_LOG(3, "XMLSimpleAccessor::LoadXML - loading file(id)");
    }
    if (!doc_) {
        ticket_->put_type(XMLTYPE_UNINITIALIZED);
        QV_LOG(1, "XMLSimpleAccessor::LoadXML - unable to load XML data into XML Parser!!!");
        return XMLTICKET_E_INVALIDXML;
    }
    EnsureTemplateDocument();
    QV_LOG(5, "XMLSimpleAccessor::LoadXML Exit");
    return S_OK;
}

HRESULT XMLSimpleAccessor::SaveXML(std::u16string_view file) {
    QV_LOG(5, "XMLSimpleAccessor::SaveXML Enter");
    if (!ticket_ || !doc_) {
        QV_LOG(1, "XMLSimpleAccessor::SaveXML - error: not initialized!!!");
        return XMLTICKET_E_NOTLOADED;
    }
    qv::Bstr id(file);
    // The target has to be set first, because setting the type to XMLTYPE_SAVE is what triggers
    // the save and supplies the result returned.
    ticket_->put_xmlfileid(id.get());
    HRESULT hr = ticket_->put_type(XMLTYPE_SAVE);
    if (FAILED(hr)) QV_LOG(1, "XMLSimpleAccessor::SaveXML - error: save failed!!!");
    QV_LOG(5, "XMLSimpleAccessor::SaveXML Exit");
    return hr;
}

HRESULT XMLSimpleAccessor::XMLSetContext(std::u16string_view xpath) {
    QV_LOG(5, "XMLSimpleAccessor::XMLSetContext Enter");
    if (!doc_) {
        QV_LOG(1, "XMLSimpleAccessor::XMLSetContext - error: not initialized!!!");
        return XMLTICKET_E_NOTLOADED;
    }
    // An empty expression clears the context, yet the return value is E_FAIL even then.
    if (xpath.empty()) {
        if (context_) {
            context_.reset();
            QV_LOG(2, "XMLSimpleAccessor::XMLSetContext - warning: null or empty xpath expression - resetting context to root");
        }
        return E_FAIL;
    }
    HRESULT hr = E_FAIL;
    try {
        // Without a context the search starts at the document, not at the root element that Base
        // supplies for reads. For <order><item/></order>, "order" matches here and "item" does
        // not, while XMLGet with "item" does match. With a context set, a relative path moves on
        // from it.
        IXMLDOMNode* base = context_ ? context_.get() : static_cast<IXMLDOMNode*>(doc_.get());
        qv::ComPtr<IXMLDOMNode> node = dom::SelectSingle(base, xpath);
        if (!node) {
            QV_LOG(2, "XMLSimpleAccessor::XMLSetContext - warning: no match for xpath expression: %s", N(xpath).c_str());
            hr = XMLTICKET_E_INVALIDXPATH;
        } else {
            DOMNodeType t = dom::NodeType(node.get());
            // Text and attribute nodes are refused; on this and every other failure with a
            // non-empty expression, the earlier context stays in place.
            if (t != NODE_ELEMENT && t != NODE_DOCUMENT) {
                QV_LOG(1, "XMLSimpleAccessor::XMLSetContext - error: xpath expression does not specify an XML element node!!!");
                hr = XMLTICKET_E_BADNODETYPE;
            } else {
                context_ = node;
                hr = S_OK;
            }
        }
    } catch (const CPException&) {
        QV_LOG(1, "XMLSimpleAccessor::XMLSetContext - error: invalid xpath expression: %s", N(xpath).c_str());
        hr = XMLTICKET_E_INVALIDXPATH;
    }
    QV_LOG(5, "XMLSimpleAccessor::XMLSetContext Exit");
    return hr;
}

// Succeeds only for exactly one match. No match and several matches both give S_FALSE, which
// passes SUCCEEDED, so callers need to compare with S_OK or test the node. A CPException from the
// selection reaches the caller.
HRESULT XMLSimpleAccessor::SelectNode(std::u16string_view xpath, qv::ComPtr<IXMLDOMNode>& node) {
    node.reset();
    if (!doc_) return XMLTICKET_E_NOTLOADED;
    if (xpath.empty()) xpath = u".";
    qv::ComPtr<IXMLDOMNode> base = Base();
    if (!base) return S_FALSE;
    qv::ComPtr<IXMLDOMNodeList> list = dom::SelectNodes(base.get(), xpath);
    if (dom::Length(list.get()) != 1) return S_FALSE;
    node = dom::Item(list.get(), 0);
    return node ? S_OK : S_FALSE;
}

HRESULT XMLSimpleAccessor::XMLGet(std::u16string_view xpath, ULONG options, std::u16string& result) {
    QV_LOG(5, "XMLSimpleAccessor::XMLGet Enter");
    if (!doc_) {
        QV_LOG(1, "XMLSimpleAccessor::XMLGet - error: not initialized!!!");
        return XMLTICKET_E_NOTLOADED;
    }
    if (xpath.empty()) xpath = u".";
    result.clear();
    HRESULT hr = S_OK;
    try {
        qv::ComPtr<IXMLDOMNode> base = Base();
        qv::ComPtr<IXMLDOMNodeList> list;
        long count = 0;
        if (base) {
            list = dom::SelectNodes(base.get(), xpath);
            count = dom::Length(list.get());
        }
        if (count == 0) {
            QV_LOG(2, "XMLSimpleAccessor::XMLGet - warning: no match for xpath expression: %s", N(xpath).c_str());
            hr = S_FALSE;
        }
        // The delimiter goes in only once the result has text, so empty leading pieces leave no
        // trace, while later empty ones still add a delimiter.
        auto piece = [&](const std::u16string& text) {
            if (!result.empty()) result += delimiter_;
            result += text;
        };
        for (long i = 0; i < count; ++i) {
            qv::ComPtr<IXMLDOMNode> node = dom::Item(list.get(), i);
            if (!node) continue;
            // Option bits combine, and pieces follow this fixed order per node. With options 0x5
            // and delimiter "|", matches <a>1</a> and <b>2</b> give "a|1|b|2". Zero means text
            // only, the same as 0x4.
            if (options & 0x1) piece(dom::NodeName(node.get()));
            if (options & 0x2) piece(dom::NamespaceUri(node.get()));
            if ((options & 0x4) || options == 0) piece(dom::Text(node.get()));
            if (options & 0x8) piece(dom::Xml(node.get()));
        }
    } catch (const CPException&) {
        QV_LOG(1, "XMLSimpleAccessor::XMLGet - error: exception!!!");
        // Pieces gathered before the exception remain in the result.
        hr = E_FAIL;
    }
    QV_LOG(5, "XMLSimpleAccessor::XMLGet Exit");
    return hr;
}
