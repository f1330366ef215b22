// The accessor's writes: attribute values, deletion and placement of text
// or XML fragments relative to a selected node.
#include "common/XMLDomHelpers.h"
#include "TicketErrors.h"
#include "TicketLog.h"
#include "XMLSimpleAccessor.h"

using tickets::N;
namespace dom = qv::dom;

namespace {
bool IsNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u':' || c == u'_';
}

// The document that makes new nodes for target (the target itself when it is one).
qv::ComPtr<IXMLDOMDocument> DocumentOf(IXMLDOMNode* target) {
    qv::ComPtr<IXMLDOMDocument> doc = dom::OwnerDocument(target);
    if (!doc) target->QueryInterface(IID_IXMLDOMDocument, doc.put_void());
    return doc;
}
}  // namespace

HRESULT XMLSimpleAccessor::XMLSet(std::u16string_view xpath, std::u16string_view data, ULONG options) {
    QV_LOG(5, "XMLSimpleAccessor::XMLSet Enter");
    if (!doc_) {
        QV_LOG(1, "XMLSimpleAccessor::XMLSet - error: not initialized!!!");
        return XMLTICKET_E_NOTLOADED;
    }
    HRESULT hr = E_FAIL;
    const bool remove = data.empty();
    const bool fragment = !remove && data[0] == u'<';
    try {
        qv::ComPtr<IXMLDOMNode> target;
        qv::ComPtr<IXMLDOMNode> base = Base();
        if (xpath.empty()) {
            target = base;
        } else if (base) {
            try {
                target = dom::SelectSingle(base.get(), xpath);
            } catch (const CPException&) {
                QV_LOG(1, "XMLSimpleAccessor::XMLSet - error: invalid xpath expression: %s", N(xpath).c_str());
            }
        }
        std::u16string expr(xpath), name;
        qv::ComPtr<IXMLDOMNode> owner;
        if (!target) {
            if (!remove && !fragment && GetAttributeContextNode(expr, name, owner)) {
                dom::SetAttribute(owner.get(), name, data);
                hr = S_OK;
            } else {
                QV_LOG(2, "XMLSimpleAccessor::XMLSet - warning: no match for xpath expression: %s", N(xpath).c_str());
                hr = XMLTICKET_E_NONODE;
            }
        } else {
            DOMNodeType type = dom::NodeType(target.get());
            if (type == NODE_ATTRIBUTE) {
                if (remove) {
                    if (GetAttributeContextNode(expr, name, owner)) {
                        dom::RemoveAttribute(owner.get(), name);
                        hr = S_OK;
                    }
                } else if (!fragment) {
                    dom::SetText(target.get(), data);
                    hr = S_OK;
                }
            } else if (type == NODE_ELEMENT || type == NODE_DOCUMENT || type == NODE_TEXT) {
                if (remove) {
                    if (IsContext(target.get())) context_.reset();
                    qv::ComPtr<IXMLDOMNode> parent = dom::Parent(target.get());
                    if (parent) {
                        dom::RemoveChild(parent.get(), target.get());
                        hr = S_OK;
                    }
                } else {
                    qv::ComPtr<IXMLDOMNode> node;
                    if (fragment) {
                        if (template_ && dom::LoadXml(template_.get(), u"<?xml version='1.0'?>" + std::u16string(data))) {
                            qv::ComPtr<IXMLDOMElement> root = dom::DocumentElement(template_.get());
                            if (root) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
                        }
                    } else {
                        qv::ComPtr<IXMLDOMDocument> owning = DocumentOf(target.get());
                        if (owning) node = dom::CreateTextNode(owning.get(), data);
                    }
                    hr = SetXMLNode(node.get(), target.get(), options) ? S_OK : E_FAIL;
                }
            } else {
                hr = XMLTICKET_E_BADNODETYPE;
            }
        }
    } catch (const CPException&) {
        hr = E_FAIL;
    }
    QV_LOG(5, "XMLSimpleAccessor::XMLSet Exit");
    return hr;
}

bool XMLSimpleAccessor::SetXMLNode(IXMLDOMNode* newNode, IXMLDOMNode* target, ULONG options) {
    QV_LOG(5, "XMLSimpleAccessor::SetXMLNode Enter");
    bool ok = false;
    if (newNode && target && options <= 5) {
        try {
            switch (options) {
            case 0:
                while (qv::ComPtr<IXMLDOMNode> child = dom::FirstChild(target)) dom::RemoveChild(target, child.get());
                dom::AppendChild(target, newNode);
                break;
            case 1:
                dom::InsertBefore(target, newNode, dom::FirstChild(target).get());
                break;
            case 2:
                dom::AppendChild(target, newNode);
                break;
            default: {
                qv::ComPtr<IXMLDOMNode> parent = dom::Parent(target);
                if (!parent) qv::Fail(E_FAIL);
                if (options == 3) {
                    bool wasContext = IsContext(target);
                    dom::ReplaceChild(parent.get(), newNode, target);
                    if (wasContext) context_ = newNode;
                } else if (options == 4) {
                    dom::InsertBefore(parent.get(), newNode, target);
                } else {
                    dom::InsertBefore(parent.get(), newNode, dom::NextSibling(target).get());
                }
            }
            }
            ok = true;
        } catch (const CPException&) {
            ok = false;
        }
    }
    QV_LOG(5, "XMLSimpleAccessor::SetXMLNode Exit");
    return ok;
}

bool XMLSimpleAccessor::GetAttributeContextNode(std::u16string& xpath, std::u16string& name, qv::ComPtr<IXMLDOMNode>& owner) {
    QV_LOG(5, "XMLSimpleAccessor::GetAttributeContextNode Enter");
    owner.reset();
    if (!xpath.empty() && xpath[0] == u'@') {
        name = xpath.substr(1);
        xpath.clear();
        owner = Base();
    } else {
        size_t cand = xpath.find(u"/@");
        // An attribute step inside a predicate is not the one that names the attribute.
        for (size_t open = xpath.find(u'[', 1); open != std::u16string::npos && cand != std::u16string::npos;
             open = xpath.find(u'[', open + 1)) {
            if (open >= cand) continue;
            size_t close = xpath.find(u']', open);
            if (close == std::u16string::npos || close > cand) cand = xpath.find(u"/@", cand + 1);
        }
        if (cand == std::u16string::npos) {
            QV_LOG(5, "XMLSimpleAccessor::GetAttributeContextNode Exit");
            return false;
        }
        name = xpath.substr(cand + 2);
        xpath.resize(cand);
        IXMLDOMNode* base = context_ ? context_.get() : static_cast<IXMLDOMNode*>(doc_.get());
        try {
            owner = dom::SelectSingle(base, xpath);
        } catch (const CPException&) {
            QV_LOG(1, "XMLSimpleAccessor::GetAttributeContextNode - error: exception thrown in selectSingleNode - xpath= %s", N(xpath).c_str());
        }
    }
    bool found = false;
    if (owner) {
        size_t end = 0;
        while (end < name.size() && IsNameChar(name[end])) ++end;
        name.resize(end);
        found = true;
    }
    QV_LOG(5, "XMLSimpleAccessor::GetAttributeContextNode Exit");
    return found;
}
