// The accessor's XSL templates with parameters, and the namespace string
// computed from the document's declarations.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "TextDigest.h"
#include "common/CPComPtr.h"
#include "TicketErrors.h"
#include "TicketLog.h"
#include "XMLSimpleAccessor.h"
#include "common/XmlText.h"
#include "fs/fs.h"

using tickets::N;
namespace dom = qv::dom;

namespace {

const char16_t kXslNs[] = u"http://www.w3.org/1999/XSL/Transform";
const char16_t kXmlNs[] = u"http://www.w3.org/XML/1998/namespace";

// "ID" and 20 hexadecimal digits from random text: a name no template uses.
std::u16string FreshIdentifier() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::u16string seed;
    while (seed.size() < 64) seed += qv::ToUtf16(std::to_string(rng()));
    return u"ID" + tickets::DigestShortHex(tickets::DigestOfText(seed));
}

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    for (size_t p = s.find(from); p != std::u16string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

qv::ComPtr<IXMLDOMNode> AsNode(IXMLDOMElement* e) {
    qv::ComPtr<IXMLDOMNode> n;
    if (e) e->QueryInterface(IID_IXMLDOMNode, n.put_void());
    return n;
}

// The file URL of a path, escaped where a URI cannot hold the character.
std::u16string FileUrl(const std::u16string& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(qv::fs::NativePath(path), ec);
    std::string bytes = ec ? qv::fs::NativePath(path) : abs.string(), out = "file://";
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return qv::ToUtf16(out);
}

// A template with imports or includes is read from its file, and the
// transform would take document('') from that file, not from the copy that
// holds the XML values. The copy goes to a document of its own without a
// file; its imports and includes keep their base through xml:base.
qv::ComPtr<IXMLDOMDocument2> WithoutOwnFile(IXMLDOMDocument2* tmpl) {
    qv::Bstr url;
    tmpl->get_url(url.put());
    if (url.str().empty()) return tmpl;
    std::u16string base = FileUrl(url.str());
    qv::ComPtr<IXMLDOMNodeList> refs = dom::SelectNodes(tmpl, u"/*/xsl:import | /*/xsl:include");
    for (long i = 0, n = dom::Length(refs.get()); i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> ref = dom::Item(refs.get(), i);
        if (ref && dom::GetAttribute(ref.get(), u"xml:base").empty()) dom::SetAttribute(ref.get(), u"xml:base", base);
    }
    qv::ComPtr<IXMLDOMDocument2> copy = dom::CreateDocument();
    if (!copy) return nullptr;
    copy->put_async(VARIANT_FALSE);
    copy->put_preserveWhiteSpace(VARIANT_TRUE);
    if (!dom::LoadXml(copy.get(), dom::Xml(tmpl))) return nullptr;
    dom::SetProperty(copy.get(), u"SelectionNamespaces", u"xmlns:xsl='http://www.w3.org/1999/XSL/Transform'");
    return copy;
}

}  // namespace

HRESULT XMLSimpleAccessor::XMLGetEx(std::u16string_view xsltemplate, std::u16string_view args, std::u16string_view xpath,
                                    std::u16string& result) {
    QV_LOG(5, "XMLSimpleAccessor::XMLGetEx Enter");
    if (!doc_) {
        QV_LOG(1, "XMLSimpleAccessor::XMLGetEx - error: not initialized!!!");
        return XMLTICKET_E_NOTLOADED;
    }
    HRESULT hr = S_OK;
    try {
        qv::ComPtr<IXMLDOMNode> source = Base();
        if (!xpath.empty() && source) {
            try {
                source = dom::SelectSingle(source.get(), xpath);
            } catch (const CPException&) {
                QV_LOG(1, "XMLSimpleAccessor::XMLGetEx - error: selectSingleNode() threw an exception!!!");
                source.reset();
            }
        }
        DOMNodeType type = source ? dom::NodeType(source.get()) : NODE_INVALID;
        if (!source) {
            result.clear();
            QV_LOG(2, "XMLSimpleAccessor::XMLGetEx - warning: no match for xpath expression: %s", N(xpath).c_str());
            hr = S_FALSE;
        } else if (type != NODE_ELEMENT && type != NODE_DOCUMENT) {
            QV_LOG(1, "XMLSimpleAccessor::XMLGetEx - error: invalid node type.");
            hr = XMLTICKET_E_BADNODETYPE;
        } else if (!LoadTemplate(xsltemplate, args)) {
            hr = XMLTICKET_E_BADTRANSFORM;
        } else {
            qv::Bstr out;
            qv::ComPtr<IXMLDOMNode> style = AsNode(dom::DocumentElement(template_.get()).get());
            HRESULT t = style ? source->transformNode(style.get(), out.put()) : E_FAIL;
            if (FAILED(t)) {
                QV_LOG(1, "XMLSimpleAccessor::XMLGetEx - error: transformNode threw and exception!!!");
                hr = XMLTICKET_E_TRANSFORMFAILED;
            } else if (out.str().empty()) {
                result.clear();
                QV_LOG(2, "XMLSimpleAccessor::XMLGetEx - error: transformNode() result is empty!!!");
                hr = S_FALSE;
            } else {
                result = out.str();
            }
        }
    } catch (const CPException&) {
        hr = XMLTICKET_E_TRANSFORMFAILED;
    }
    QV_LOG(5, "XMLSimpleAccessor::XMLGetEx Exit");
    return hr;
}

HRESULT XMLSimpleAccessor::XMLSetEx(std::u16string_view xsltemplate, std::u16string_view args, std::u16string_view xpath,
                                    ULONG options) {
    QV_LOG(5, "XMLSimpleAccessor::XMLSetEx Enter");
    std::u16string output;
    HRESULT hr = XMLGetEx(xsltemplate, args, xpath, output);
    if (FAILED(hr)) return hr;
    try {
        qv::ComPtr<IXMLDOMNode> target = Base();
        if (!xpath.empty() && target) {
            try {
                target = dom::SelectSingle(target.get(), xpath);
            } catch (const CPException&) {
                QV_LOG(1, "XMLSimpleAccessor::XMLSetEx - error: invalid xpath expression: %s", N(xpath).c_str());
                target.reset();
            }
        }
        if (!target) {
            QV_LOG(1, "XMLSimpleAccessor::XMLSetEx - error: xpath expression match not found!!!");
            hr = XMLTICKET_E_NONODE;
        } else {
            qv::ComPtr<IXMLDOMNode> node;
            if (!output.empty() && output.find(u"<?xml") != std::u16string::npos) {
                if (template_ && dom::LoadXml(template_.get(), output)) node = AsNode(dom::DocumentElement(template_.get()).get());
            } else {
                qv::ComPtr<IXMLDOMDocument> owning = dom::OwnerDocument(target.get());
                if (!owning) target->QueryInterface(IID_IXMLDOMDocument, owning.put_void());
                if (owning) node = dom::CreateTextNode(owning.get(), output);
            }
            hr = SetXMLNode(node.get(), target.get(), options) ? S_OK : E_FAIL;
        }
    } catch (const CPException&) {
        hr = E_FAIL;
    }
    QV_LOG(5, "XMLSimpleAccessor::XMLSetEx Exit");
    return hr;
}

bool XMLSimpleAccessor::LoadTemplate(std::u16string_view xsltemplate, std::u16string_view args) {
    QV_LOG(5, "XMLSimpleAccessor::LoadTemplate Enter");
    qv::ComPtr<IXMLDataUnion> ticket;
    bool ok = false;
    template_.reset();
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket))) {
        if (confined_) tickets::ConfineToProductFolders(ticket.get());
        std::u16string spec(xsltemplate);
        if (spec.find(u'<') != std::u16string::npos) {
            size_t first = spec.find_first_not_of(u" \t\r\n");
            qv::Bstr text(first == std::u16string::npos ? std::u16string() : spec.substr(first));
            ticket->put_xml(text.get());
            template_ = TicketDom(ticket.get());
        }
        if (!template_) {
            ticket->put_type(XMLTYPE_UNINITIALIZED);
            qv::Bstr id(spec);
            ticket->put_xmlfileid(id.get());
            template_ = TicketDom(ticket.get());
        }
        if (!template_ && spec.find_first_of(u"/\\") == std::u16string::npos) {
            ticket->put_type(XMLTYPE_UNINITIALIZED);
            qv::Bstr id(u"templates/" + spec);
            ticket->put_xmlfileid(id.get());
            template_ = TicketDom(ticket.get());
        }
        ok = template_ != nullptr;
    }
    if (ok && !args.empty()) {
        try {
            dom::SetProperty(template_.get(), u"SelectionNamespaces", u"xmlns:xsl='http://www.w3.org/1999/XSL/Transform'");
            size_t pos = 0;
            bool xmlValues = false;
            while (ok && pos < args.size()) {
                size_t eq = args.find(u'=', pos);
                if (eq == std::u16string_view::npos) break;
                size_t comma = args.find(u',', eq + 1);
                std::u16string name(args.substr(pos, eq - pos));
                std::u16string value(args.substr(eq + 1, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - eq - 1));
                pos = comma == std::u16string_view::npos ? args.size() : comma + 1;
                if (name.empty() || value.empty()) continue;

                std::u16string query = u"/*/xsl:param[@name=" + qv::XPathLiteral(name) + u"]";
                qv::ComPtr<IXMLDOMNode> param;
                try {
                    param = dom::SelectSingle(template_.get(), query);
                } catch (const CPException&) {
                }
                if (!param) {
                    QV_LOG(2, "XMLSimpleAccessor::LoadTemplate - no parameter matching: %s", N(query).c_str());
                    continue;
                }
                while (qv::ComPtr<IXMLDOMNode> child = dom::FirstChild(param.get())) dom::RemoveChild(param.get(), child.get());
                if (value.find(u"<?xml") == std::u16string::npos) {
                    dom::RemoveAttribute(param.get(), u"select");
                    ReplaceAll(value, u"&#44;", u",");
                    dom::SetText(param.get(), value);
                } else {
                    // An XML value travels inside the style sheet itself and is
                    // selected from there through document('').
                    qv::ComPtr<IXMLDOMDocument2> valueDoc = dom::CreateDocument();
                    if (!valueDoc || !dom::LoadXml(valueDoc.get(), value)) {
                        ok = false;
                        break;
                    }
                    std::u16string prefix = u"xsl";
                    if (qv::ComPtr<IXMLDOMNode> xsl = dom::SelectSingle(template_.get(), u"//xsl:*")) {
                        std::u16string p = dom::Prefix(xsl.get());
                        if (!p.empty()) prefix = p;
                    }
                    std::u16string id = FreshIdentifier();
                    qv::ComPtr<IXMLDOMNode> holder = dom::CreateNsElement(template_.get(), prefix + u":param", kXslNs);
                    qv::ComPtr<IXMLDOMNode> root = AsNode(dom::DocumentElement(valueDoc.get()).get());
                    qv::ComPtr<IXMLDOMNode> parent = dom::Parent(param.get());
                    if (!holder || !root || !parent || dom::NodeType(holder.get()) != NODE_ELEMENT ||
                        dom::NodeType(param.get()) != NODE_ELEMENT) {
                        ok = false;
                        break;
                    }
                    dom::AppendChild(holder.get(), root.get());
                    dom::SetAttribute(holder.get(), u"name", id);
                    dom::SetAttribute(param.get(), u"select", u"document('')/*/" + prefix + u":param[@name='" + id + u"']/*");
                    dom::InsertBefore(parent.get(), holder.get(), param.get());
                    xmlValues = true;
                }
                QV_LOG(3, "XMLSimpleAccessor::LoadTemplate - parameter resolution: %s", N(dom::Xml(param.get())).c_str());
            }
            if (ok && xmlValues) {
                template_ = WithoutOwnFile(template_.get());
                ok = template_ != nullptr;
            }
        } catch (const CPException&) {
            ok = false;
        }
    }
    if (!ok) QV_LOG(5, "XMLSimpleAccessor::LoadTemplate - error: unable to load template!!!");
    QV_LOG(5, "XMLSimpleAccessor::LoadTemplate Exit");
    return ok;
}

void XMLSimpleAccessor::LoadDocumentNamespaces() {
    QV_LOG(5, "XMLSimpleAccessor::LoadDocumentNamespaces Enter");
    namespaces_.clear();
    if (doc_) {
        try {
            std::map<std::u16string, std::u16string> map;
            qv::ComPtr<IXMLDOMNode> root = AsNode(dom::DocumentElement(doc_.get()).get());
            if (root) TraverseNamespaces(root.get(), map);
            for (const auto& [key, value] : map) {
                std::u16string decl;
                if (key.find(u"xmlns:") != std::u16string::npos) {
                    decl = key + u"='" + value + u"'";
                } else if (value.empty()) {
                    std::u16string query = u"//*[namespace-uri()=" + qv::XPathLiteral(key) + u"]";
                    qv::ComPtr<IXMLDOMNode> first = dom::SelectSingle(doc_.get(), query);
                    if (!first) first = dom::SelectSingle(doc_.get(), u"//@" + query.substr(2));
                    if (first) decl = u"xmlns:" + dom::NodeName(first.get()) + u"='" + key + u"'";
                }
                if (decl.empty()) continue;
                if (!namespaces_.empty()) namespaces_ += u' ';
                namespaces_ += decl;
            }
            if (!namespaces_.empty()) dom::SetProperty(doc_.get(), u"SelectionNamespaces", namespaces_);
        } catch (const CPException&) {
        }
    }
    QV_LOG(3, "XMLSimpleAccessor::LoadDocumentNamespaces - namespace string: %s", N(namespaces_).c_str());
    QV_LOG(5, "XMLSimpleAccessor::LoadDocumentNamespaces Exit");
}

// The namespaces in scope at an element are its own declarations over those
// of its ancestors; the DOM shows declarations as "xmlns" attributes.
void XMLSimpleAccessor::TraverseNamespaces(IXMLDOMNode* node, std::map<std::u16string, std::u16string>& map) {
    std::map<std::u16string, std::u16string> inherited;
    for (qv::ComPtr<IXMLDOMNode> up = dom::Parent(node); up && dom::NodeType(up.get()) == NODE_ELEMENT; up = dom::Parent(up.get())) {
        qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
        qv::Check(up->get_attributes(attrs.put()));
        LONG n = 0;
        if (attrs) attrs->get_length(&n);
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> a;
            attrs->get_item(i, a.put());
            if (!a) continue;
            std::u16string name = dom::NodeName(a.get());
            if (name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0) inherited.emplace(name, dom::Text(a.get()));
        }
    }
    TraverseInScope(node, inherited, map);
}

void XMLSimpleAccessor::TraverseInScope(IXMLDOMNode* node, std::map<std::u16string, std::u16string> scope,
                                        std::map<std::u16string, std::u16string>& map) {
    qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
    qv::Check(node->get_attributes(attrs.put()));
    LONG count = 0;
    if (attrs) attrs->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
        qv::ComPtr<IXMLDOMNode> a;
        attrs->get_item(i, a.put());
        if (!a) continue;
        std::u16string name = dom::NodeName(a.get());
        if (name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0) scope[name] = dom::Text(a.get());
    }
    for (const auto& [name, uri] : scope) {
        if (uri.empty() || uri == kXmlNs) continue;
        if (name == u"xmlns") {
            if (map.find(uri) == map.end()) map[uri] = u"";
            continue;
        }
        auto it = map.find(name);
        if (it == map.end()) {
            map[name] = uri;
            map[uri] = name;
        } else if (it->second != uri) {
            QV_LOG(1, "XMLSimpleAccessor::TraverseNamespaces - warning: same namespace prefix is used for different ns-prefix: %s | %s | %s",
                 N(name).c_str(), N(uri).c_str(), N(it->second).c_str());
        }
    }
    for (qv::ComPtr<IXMLDOMNode> child = dom::FirstChild(node); child; child = dom::NextSibling(child.get()))
        if (dom::NodeType(child.get()) == NODE_ELEMENT) TraverseInScope(child.get(), scope, map);
}
