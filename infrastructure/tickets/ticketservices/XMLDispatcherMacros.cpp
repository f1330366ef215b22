// Entity macros of sequences and registration files, and the stamps of a
// sequence's dependent files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "ScriptPaths.h"
#include "XMLCacheIds.h"
#include "common/XMLDomHelpers.h"
#include "TextDigest.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLDispatcher.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace d = qv::dom;

namespace {

const char16_t kCopyStylesheet[] =
    u"<?xml version='1.0' encoding='UTF-8'?><xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
    u"xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher' version='1.0'>"
    u"<xsl:output method='xml' indent='yes' encoding='UTF-8'/>"
    u"<xsl:template match='/'><xsl:apply-templates/></xsl:template>"
    u"<xsl:template match='*'><xsl:element name='{name(.)}'><xsl:for-each select='@*'><xsl:attribute name='{name(.)}'>"
    u"<xsl:value-of select='.'/></xsl:attribute></xsl:for-each><xsl:apply-templates/></xsl:element></xsl:template>"
    u"</xsl:stylesheet>";

// Dependent documents listing each other end here instead of in the stack.
const int kMaxDependentDepth = 16;

// Short form of a hash text: blanks removed, then two kept, two dropped.
std::u16string ShortForm(const std::u16string& hash) {
    std::u16string packed, out;
    for (char16_t c : hash)
        if (c != u' ') packed += c;
    for (size_t i = 0; i < packed.size(); i += 4) out += packed.substr(i, 2);
    return out;
}

// The value as literal text of an entity declaration in double quotes: it
// cannot close the declaration, add markup, or refer to other entities.
std::u16string EntityValue(const std::u16string& v) {
    std::u16string out;
    for (char16_t c : v) {
        switch (c) {
            case u'&': out += u"&#38;#38;"; break;
            case u'<': out += u"&#38;#60;"; break;
            case u'%': out += u"&#37;"; break;
            case u'"': out += u"&#34;"; break;
            default: out += c;
        }
    }
    return out;
}

bool StatTime(const std::u16string& path, long& mtime) {
    struct stat st;
    if (::stat(qv::fs::NativePath(path).c_str(), &st) != 0) return false;
    mtime = static_cast<long>(st.st_mtime);
    return true;
}

std::u16string Decimal(long n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

bool XMLDispatcher::ResolveMacro(std::u16string& name, const std::u16string& params, bool declare, bool firstPass) {
    std::u16string value;
    if (name == u"ROOTDIR") {
        if (!firstPass) return false;
        value = WorkingDirectory();
        if (!value.empty()) value.pop_back();
    } else if (name.rfind(u"TMPNAME", 0) == 0) {
        if (firstPass) return false;
        qv::Bstr id;
        if (cache_ && SUCCEEDED(cache_->GetUniqueCacheId(id.put())) && !id.str().empty()) {
            value = id.str();
        } else {
            static unsigned long counter = 0;
            std::u16string collected = qv::ToUtf16(std::to_string(reinterpret_cast<uintptr_t>(this)) + ":" +
                                                   std::to_string(++counter) + ":" + std::to_string(std::rand()));
            while (collected.size() < 64) collected += collected;
            value = ShortForm(tickets::DigestSpaced(tickets::DigestOfText(collected)));
        }
    } else {
        if (params.empty()) return false;
        size_t at = params.find(name + u"=");
        if (at == std::u16string::npos) return false;
        size_t start = at + name.size() + 1, end = params.find(u',', start);
        value = params.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (name.rfind(u"HASH", 0) == 0) {
            qv::ComPtr<IXMLDataUnion> doc;
            if (FAILED(NewTicket(doc))) return false;
            qv::Bstr id(value), hash;
            doc->put_xmlfileid(id.get());
            if (FAILED(doc->put_type(XMLTYPE_STREAM))) return false;
            doc->get_hash(hash.put());
            value = ShortForm(hash.str());
        }
    }
    name = declare ? u"<!ENTITY " + name + u" \"" + EntityValue(value) + u"\">" : value;
    return true;
}

void XMLDispatcher::ResolveEntityMacros(IXMLDataUnion* doc, const std::u16string& params, bool firstPass) {
    QV_LOG(5, "XMLDispatcher::ResolveEntityMacros() Enter");
    qv::Bstr b;
    if (doc) doc->get_xml(b.put());
    std::u16string text = b.str();
    if (text.empty() || text.find(u"<!DOCTYPE") == std::u16string::npos) {
        QV_LOG(5, "XMLDispatcher::ResolveEntityMacros() Exit");
        return;
    }
    bool changed = false;
    size_t pos = 0;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    for (;;) {
        size_t decl = text.find(u"<!ENTITY ", pos);
        if (decl == std::u16string::npos) break;
        pos = decl + 9;
        size_t n = pos;
        while (n < text.size() && blank(text[n])) ++n;
        if (n >= text.size()) break;
        size_t e = n;
        while (e < text.size() && !blank(text[e])) ++e;
        if (e >= text.size()) continue;
        std::u16string name = text.substr(n, e - n);
        if (!ResolveMacro(name, params, true, firstPass)) continue;
        size_t q1 = text.find_first_of(u"'\"", e);
        if (q1 == std::u16string::npos) continue;
        size_t q2 = text.find(text[q1], q1 + 1);
        if (q2 == std::u16string::npos) continue;
        size_t close = text.find(u'>', q2);
        if (close == std::u16string::npos) continue;
        QV_LOG(3, "XMLDispatcher::ResolveEntityMacros - macro resolution: %s", tickets::N(name).c_str());
        text.replace(decl, close + 1 - decl, name);
        pos = decl + name.size();
        changed = true;
    }
    if (changed) {
        qv::Bstr t(text);
        doc->put_xml(t.get());
    }
    if (!firstPass) {
        try {
            qv::ComPtr<IXMLDOMDocument2> dom = GetXMLDataUnionDom(doc);
            qv::ComPtr<IXMLDOMDocument2> xsl = dom ? d::CreateDocument() : nullptr;
            if (dom && xsl) {
                std::u16string sheet = kCopyStylesheet;
                qv::ComPtr<IXMLDOMElement> rootEl = d::DocumentElement(dom.get());
                qv::ComPtr<IXMLDOMNode> root;
                if (rootEl) rootEl.As(root);
                std::u16string prefix = root ? d::Prefix(root.get()) : std::u16string();
                if (!prefix.empty() && prefix != u"dispatcher") {
                    size_t at = sheet.find(u"xmlns:dispatcher");
                    sheet.replace(at, 16, u"xmlns:" + prefix);
                }
                if (d::LoadXml(xsl.get(), sheet)) {
                    qv::ComPtr<IXMLDOMElement> xslRoot = d::DocumentElement(xsl.get());
                    qv::ComPtr<IXMLDOMNode> xslNode;
                    if (xslRoot) xslRoot.As(xslNode);
                    qv::Bstr out;
                    qv::Check(dom->transformNode(xslNode.get(), out.put()));
                    doc->put_xml(out.get());
                }
            }
        } catch (const CPException&) {
            QV_LOG(1, "XMLDispatcher::ResolveEntityMacros - error: XSL transform failed!!!");
        }
    }
    QV_LOG(5, "XMLDispatcher::ResolveEntityMacros() Exit");
}

void XMLDispatcher::UpdateDependentFiles(IXMLDOMNode* node, int depth) {
    if (depth > kMaxDependentDepth) {
        QV_LOG(1, "XMLDispatcher::UpdateDependentFiles - error: dependent files nested too deeply (a cycle?)");
        return;
    }
    qv::ComPtr<IXMLDOMNodeList> list = d::SelectNodes(node, u"./dispatcher:DependentFile");
    long count = list ? d::Length(list.get()) : 0;
    for (long i = 0; i < count; ++i) {
        qv::ComPtr<IXMLDOMNode> e = d::Item(list.get(), i);
        if (!e || d::NodeType(e.get()) != NODE_ELEMENT) continue;
        qv::ComPtr<IXMLDOMElement> el;
        e.As(el);
        auto has = [&](const char16_t* a) {
            qv::ComPtr<IXMLDOMAttribute> at;
            qv::Bstr n(a);
            return el && SUCCEEDED(el->getAttributeNode(n.get(), at.put())) && at;
        };
        bool deep = has(u"dshash"), content = !deep && has(u"hash");
        std::u16string file = d::GetAttribute(e.get(), u"file");
        if (file.empty()) {
            d::Detach(e.get());
            continue;
        }
        long mtime = 0;
        // A script's sequence learns nothing of files it may not read.
        if (confined_ && tickets::NamesFile(file) && !tickets::ScriptMayRead(file)) continue;
        if (StatTime(file, mtime)) {
            d::SetAttribute(e.get(), u"modified", Decimal(mtime));
            continue;
        }
        qv::Bstr id(file), info;
        if (!cache_ || FAILED(cache_->GetCachedDocumentInfo(id.get(), info.put())) || info.str().empty()) continue;
        if (deep || content) {
            qv::ComPtr<IXMLDataUnion> aux;
            qv::Bstr hash;
            if (SUCCEEDED(NewTicket(aux))) {
                aux->put_xmlfileid(id.get());
                if (FAILED(aux->get_hash(hash.put()))) hash.put();
            }
            if (!hash.str().empty()) {
                if (content) {
                    d::SetAttribute(e.get(), u"hash", hash.str());
                    continue;
                }
                qv::Bstr x;
                aux->get_xml(x.put());
                std::u16string text = x.str(), rootDir = WorkingDirectory();
                if (!rootDir.empty()) rootDir.pop_back();
                for (size_t at = text.find(u"&ROOTDIR;"); at != std::u16string::npos; at = text.find(u"&ROOTDIR;", at + rootDir.size()))
                    text.replace(at, 9, rootDir);
                qv::Bstr t(text);
                aux->put_xml(t.get());
                std::u16string value = hash.str();
                if (qv::ComPtr<IXMLDOMDocument2> dom = GetXMLDataUnionDom(aux.get(), true))
                    if (qv::ComPtr<IXMLDOMNode> deps = d::SelectSingle(dom.get(), u"//dispatcher:DependentFiles")) {
                        UpdateDependentFiles(deps.get(), depth + 1);
                        value = ShortForm(tickets::DigestSpaced(tickets::DigestOfText(hash.str() + d::Xml(deps.get()))));
                    }
                d::SetAttribute(e.get(), u"dshash", value);
                continue;
            }
        }
        std::u16string text = info.str();
        size_t f = text.find(u"file=");
        size_t q1 = f == std::u16string::npos ? f : text.find(u'"', f);
        size_t q2 = q1 == std::u16string::npos ? q1 : text.find(u'"', q1 + 1);
        if (q2 != std::u16string::npos && q2 > q1 + 1 && (!confined_ || tickets::ScriptMayRead(text.substr(q1 + 1, q2 - q1 - 1))) &&
            StatTime(text.substr(q1 + 1, q2 - q1 - 1), mtime))
            d::SetAttribute(e.get(), u"modified", Decimal(mtime));
    }
}
