#include "OLEDBSimpleProviderImpl.h"

#include "QVPXDH.h"
#include "ScriptHost.h"
#include "TicketInterfaces.h"
#include "common/CPComPtr.h"
#include "common/CallByName.h"
#include "common/UserLanguage.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace dso {

namespace {

void ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::u16string_view Trim(std::u16string_view s) {
    const std::u16string_view ws = u" \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::u16string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}


// The tokens of text between any of the delimiters (empty ones skipped).
std::vector<std::u16string_view> Tokens(std::u16string_view text, std::u16string_view delimiters) {
    std::vector<std::u16string_view> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(delimiters, at)) != std::u16string_view::npos) {
        size_t end = text.find_first_of(delimiters, at);
        out.push_back(text.substr(at, end == std::u16string_view::npos ? std::u16string_view::npos : end - at));
        if (end == std::u16string_view::npos) break;
        at = end + 1;
    }
    return out;
}

// name=value pairs separated by commas, up to the first empty name.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(std::u16string_view text) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t eq = text.find(u'=', at), comma = text.find(u',', at);
        std::u16string_view name = Trim(text.substr(at, std::min(eq, comma) - at));
        if (name.empty()) break;
        std::u16string_view value;
        if (eq < comma) value = Trim(text.substr(eq + 1, comma == std::u16string_view::npos ? comma : comma - eq - 1));
        out.emplace_back(name, value);
        if (comma == std::u16string_view::npos) break;
        at = comma + 1;
    }
    return out;
}

// Leading decimal digits (with a sign) of text; 0 when there are none.
LONG Number(std::u16string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && n < 0x7FFFFFFF; ++i) n = n * 10 + (text[i] - u'0');
    return static_cast<LONG>(negative ? -n : n);
}

std::u16string Xml(IDOMFXObject* o, ULONG options) {
    qv::Bstr b;
    if (o) o->ToXML(options, b.put());
    return b.str();
}

// A path for the log: the part a handler shows of it (no access token).
std::u16string Shown(IDOMFXModuleLoader* loader) {
    qv::Bstr b;
    if (loader) loader->get_FullPath(b.put());
    return b.str();
}

std::u16string ItemText(IDOMFXModuleLoader* loader, std::u16string_view name) {
    qv::Bstr text;
    if (!loader || FAILED(loader->GetItem(qv::Bstr(name).get(), 1, text.put()))) return {};
    return text.str();
}

// The evaluation of one target: the object it is read from and the log's messages.
class Target {
public:
    explicit Target(const TargetObject& o) : o_(o) {}

    void Localized(std::u16string_view rest, VARIANT* result);
    bool Transform(std::u16string_view rest, VARIANT* result);
    bool ArchiveItem(std::u16string_view rest, VARIANT* result);
    bool Scriptlet(std::u16string_view text, std::u16string_view rest, VARIANT* result);

private:
    struct Messages {
        const char* fromConfig;  // basepath, name
        const char* fromParent;  // name
    };
    // An item of the configuration content by relative name; root is the
    // loader it came from.
    std::u16string Relative(std::u16string_view name, const Messages& m, qv::ComPtr<IDOMFXModuleLoader>& root);
    // An item by absolute name, through a loader rooted there.
    std::u16string Absolute(std::u16string_view name, const char* message, qv::ComPtr<IDOMFXModuleLoader>& root);
    std::u16string ContentPath();
    bool XmlDirectives(std::u16string_view name, bool relative, const std::u16string& directives, IDOMFXModuleLoader* root,
                       std::u16string params, VARIANT* result);
    bool Stylesheet(std::u16string_view name, const std::u16string& sheet, const std::u16string& params, VARIANT* result);

    const TargetObject& o_;
};

std::u16string Target::ContentPath() {
    if (!o_.document) return {};
    qv::Variant v;
    if (FAILED(o_.document->GetAttribute(qv::Bstr(u"contentpath").get(), 2, v.put())) || v.v.vt != VT_BSTR) return {};
    return std::u16string(qv::View(v.v.bstrVal));
}

std::u16string Target::Relative(std::u16string_view name, const Messages& m, qv::ComPtr<IDOMFXModuleLoader>& root) {
    std::u16string text;
    const std::u16string item(name);
    std::u16string content = ContentPath();
    if (!content.empty()) {
        qv::ComPtr<IDOMFXModuleLoader> made;
        if (SUCCEEDED(domfx::CreateModuleLoader(made)) && made && SUCCEEDED(made->put_RootPath(qv::Bstr(content).get()))) {
            QV_LOG(0x4000, m.fromConfig, Shown(made.get()).c_str(), item.c_str());
            text = ItemText(made.get(), name);
            root = made;
        }
    }
    if (!text.empty()) return text;
    if (o_.loader) {
        text = ItemText(o_.loader, name);
        if (!root) root = qv::ComPtr<IDOMFXModuleLoader>(o_.loader);
    }
    if (text.empty() && o_.document) {
        qv::ComPtr<IDOMFXModuleLoader> parent;
        if (o_.document->get_ModuleLoader(parent.put()) == S_OK && parent) {
            QV_LOG(0x4000, m.fromParent, item.c_str());
            text = ItemText(parent.get(), name);
            root = parent;
        }
    }
    return text;
}

std::u16string Target::Absolute(std::u16string_view name, const char* message, qv::ComPtr<IDOMFXModuleLoader>& root) {
    const std::u16string item(name);
    if (FAILED(domfx::CreateModuleLoader(root)) || !root) return {};
    QV_LOG(0x4000, message, item.c_str());
    if (FAILED(root->put_RootPath(qv::Bstr(item).get()))) return {};
    return ItemText(root.get(), name);
}

void Target::Localized(std::u16string_view rest, VARIANT* result) {
    qv::ComPtr<IStringCatalogHandler> handler;
    if (FAILED(CoCreateInstance(CLSID_StringCatalogHandler, nullptr, CLSCTX_ALL, IID_IStringCatalogHandler, handler.put_void())) ||
        !handler) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to create localizer object!!! | type=%S | id=%S",
                o_.type, o_.id);
        return;
    }
    const auto segments = Tokens(rest, u"?#;");
    std::u16string stringId, catalog;
    const bool query = rest.find(u'?') != std::u16string_view::npos && segments.size() > 1;
    if (!query) {
        if (!segments.empty()) stringId = segments[0];
    } else {
        catalog = segments[0];
        const auto pairs = Tokens(segments[1], u"&,;");
        for (std::u16string_view pair : pairs) {
            size_t eq = pair.find(u'=');
            std::u16string_view name = Trim(pair.substr(0, eq));
            if (qv::EqualsNoCaseAscii(name, u"StringId")) {
                stringId = Trim(eq == std::u16string_view::npos ? std::u16string_view() : pair.substr(eq + 1));
                break;
            }
            stringId = name;
        }
    }
    if (stringId.empty()) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: string id not specified!!! | type=%S | id=%S", o_.type,
                o_.id);
        return;
    }
    QV_LOG(0x4000,
            "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - invoking localizer GetString()!!! | type=%S | id=%S | strid=%S | catid=%S",
            o_.type, o_.id, stringId.c_str(), catalog.c_str());
    qv::Bstr value;
    if (FAILED(handler->GetString(qv::Bstr(stringId).get(), qv::Bstr(catalog).get(), qv::Bstr(u"").get(), 0, value.put()))) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: localizer returned error!!! | type=%S | id=%S| strid=%S | catid=%S",
                o_.type, o_.id, stringId.c_str(), catalog.c_str());
        return;
    }
    std::u16string text = value.str();
    ReplaceAll(text, u"&lt;", u"<");
    ReplaceAll(text, u"&gt;", u">");
    ReplaceAll(text, u"&amp;", u"&");
    ReplaceAll(text, u"&quot;", u"\"");
    ReplaceAll(text, u"&apos;", u"'");
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = qv::MakeBstr(text).detach();
}

bool Target::Transform(std::u16string_view rest, VARIANT* result) {
    const auto parts = Tokens(rest, u"?#");
    const std::u16string name(parts.empty() ? std::u16string_view() : parts[0]);
    std::u16string params(parts.size() > 1 ? parts[1] : std::u16string_view());
    const std::u16string language = GetLanguage({});
    if (!params.empty()) {
        ReplaceAll(params, u"&", u",");
        params += u",Lang=" + language;
    } else {
        params = u"Lang=" + language;
    }
    size_t dot = name.rfind(u'.');
    std::u16string_view ext = dot == std::u16string::npos ? std::u16string_view() : std::u16string_view(name).substr(dot + 1);
    if (dot == std::u16string::npos || ext.find_first_of(u"\\/") != std::u16string_view::npos ||
        (ext != u"xml" && ext != u"xsl" && ext != u"xslt")) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: invalid transform directive!!! | type=%S | id=%S | transform=%S",
                o_.type, o_.id, name.c_str());
        return false;
    }
    const bool relative = name.find(u':') == std::u16string::npos && name[0] != u'\\' && name[0] != u'/';
    qv::ComPtr<IDOMFXModuleLoader> root;
    std::u16string directives =
        relative ? Relative(name,
                            {"IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading transform directive from config archive!!! | "
                             "basepath=%S | transform=%S",
                             "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading transform directive from parent module loader!!! "
                             "| transform=%S"},
                            root)
                 : Absolute(name, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading transform directive!!! | transform=%S", root);
    if (directives.empty()) {
        QV_LOG(1,
                "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to load transform directive!!! | type=%S | id=%S | "
                "transform=%S",
                o_.type, o_.id, name.c_str());
        return false;
    }
    if (ext == u"xml") return XmlDirectives(name, relative, directives, root.get(), std::move(params), result);
    return Stylesheet(name, directives, params, result);
}

bool Target::XmlDirectives(std::u16string_view name, bool relative, const std::u16string& directives, IDOMFXModuleLoader* root,
                           std::u16string params, VARIANT* result) {
    const std::u16string transform(name);
    QV_LOG(0x4040, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - attempting to create xml ticket services objects");
    qv::ComPtr<IXMLData> d, x;
    qv::ComPtr<IDispatch> dispatcher;
    if (FAILED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, d.put_void())) || !d ||
        FAILED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, x.put_void())) || !x ||
        FAILED(qv::CreateByProgId(u"RADIZ.ASIXMLDispatch", dispatcher))) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: xml ticket manager object creation failed!!! | type=%S | id=%S",
                o_.type, o_.id);
        return false;
    }
    QV_LOG(0x4040, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - xml ticket services object creation succeeded | transform=%S",
            transform.c_str());
    d->put_xml(qv::Bstr(directives).get());
    std::u16string fileId = transform;
    if (relative) {
        qv::Bstr base;
        if (root) root->get_RootPath(base.put());
        fileId = base.str() + u"\\" + transform;
        QV_LOG(0x4040, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - xmlfileid: %S", (Shown(root) + u"\\" + transform).c_str());
    }
    d->put_xmlfileid(qv::Bstr(fileId).get());
    const std::u16string fragment = XMLFragment(o_.self, params);
    if (fragment.empty()) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: xml data is null!!! | type=%S | id=%S | transform=%S", o_.type,
                o_.id, transform.c_str());
        return false;
    }
    x->put_xml(qv::Bstr(fragment).get());
    if ((LogLevel() & 0x440) == 0x440) params += std::u16string(params.empty() ? u"" : u",") + u"Debug=true";
    QV_LOG(0x4040, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - invoking ProcessXML | paramstring=%S", params.c_str());
    HRESULT hr =
        qv::CallByName(dispatcher.get(), u"ProcessXML", qv::Args().Dispatch(d.get()).Dispatch(x.get()).Text(params).Number(0).Text(u""));
    if (FAILED(hr)) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: ProcessXML failed!!! | type=%S | id=%S | transform=%S", o_.type,
                o_.id, transform.c_str());
        return false;
    }
    QV_LOG(0x4040, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - invoking ProcessXML succeeded");
    qv::Bstr data;
    x->get_xml(data.put());
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = data.detach();
    if (!result->bstrVal) result->bstrVal = qv::MakeBstr(u"").detach();
    return true;
}

bool Target::Stylesheet(std::u16string_view name, const std::u16string& sheet, const std::u16string& params, VARIANT* result) {
    const std::u16string transform(name);
    const std::u16string fragment = XMLFragment(o_.self, params);
    if (fragment.empty()) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: target xml document is null!!! | type=%S | id=%S", o_.type,
                o_.id);
        return false;
    }
    qv::ComPtr<IXMLDOMDocument2> target = qv::dom::CreateDocument();
    if (!target) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to create target xml dom!!! | type=%S | id=%S", o_.type,
                o_.id);
        return false;
    }
    if (!qv::dom::LoadXml(target.get(), fragment)) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to load target xml data!!! | type=%S | id=%S", o_.type,
                o_.id);
        return false;
    }
    qv::ComPtr<IXMLDOMDocument2> stylesheet = qv::dom::CreateDocument();
    if (!stylesheet) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to create stylesheet xml dom!!! | type=%S | id=%S",
                o_.type, o_.id);
        return false;
    }
    if (!qv::dom::LoadXml(stylesheet.get(), sheet)) {
        QV_LOG(1,
                "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to load stylesheet xml data!!! | type=%S | id=%S | "
                "transform=%S",
                o_.type, o_.id, transform.c_str());
        return false;
    }
    try {
        SetStylesheetParameters(stylesheet.get(), params);
        qv::Bstr out;
        CPCheck(target->transformNode(stylesheet.get(), out.put()));
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = qv::MakeBstr(out.view()).detach();
        return true;
    } catch (...) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: transform threw and exception: %S", transform.c_str());
        return false;
    }
}

bool Target::ArchiveItem(std::u16string_view rest, VARIANT* result) {
    const std::u16string name(rest);
    const bool absolute = name.find(u':', 1) != std::u16string::npos || name[0] == u'\\' || name[0] == u'/';
    qv::ComPtr<IDOMFXModuleLoader> root;
    std::u16string text =
        absolute ? Absolute(name, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading resource!!! | resource=%S", root)
                 : Relative(name,
                            {"IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading resource from config archive!!! | basepath=%S | "
                             "resource=%S",
                             "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - loading resource from parent module loader!!! | resource=%S"},
                            root);
    if (text.empty()) {
        QV_LOG(1, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: unable to find archive resource | type=%S | id=%S | resource=%S",
                o_.type, o_.id, name.c_str());
        return false;
    }
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = qv::MakeBstr(text).detach();
    return true;
}

bool Target::Scriptlet(std::u16string_view text, std::u16string_view rest, VARIANT* result) {
    qv::ComPtr<IScriptHost> host;
    if (o_.loader) o_.loader->get_ScriptHost(host.put());
    if (!host) {
        QV_LOG(0x4002, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - warning: scripthost is null!!! | type=%S | id=%S", o_.type, o_.id);
    } else {
        qv::Bstr context, name;
        o_.loader->get_ScriptContext(context.put());
        if (SUCCEEDED(host->AddNamedItem(qv::Bstr(u"").get(), qv::Variant::Unknown(o_.self).v, VARIANT_FALSE, VARIANT_FALSE, name.put())) &&
            !name.view().empty()) {
            // the host's name goes in as a string literal, whatever it holds;
            // single-quoted, as "this" is replaced in the scriptlet's strings too
            std::u16string item = qv::ScriptCallText<u'\''>(u"script", u"GetNamedItem", name.view());
            std::u16string script(rest);
            ReplaceAll(script, u"this", item);
            VariantClear(result);
            host->EvaluateScript(qv::Bstr(script).get(), qv::Bstr(u"").get(), context.get(), result);
            host->ReleaseNamedItem(qv::Variant(name.view()).v);
        }
    }
    if (result->vt == VT_BSTR) return true;
    VariantClear(result);
    const std::u16string whole(text);
    QV_LOG(3, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - error: scriptlet return an invalid result!!! | type=%S | id=%S | scriptlet=%S",
            o_.type, o_.id, whole.c_str());
    return false;
}
}  // namespace

std::u16string TargetScheme(std::u16string_view text) {
    const auto tokens = Tokens(text, u":/\\");
    return tokens.empty() ? std::u16string() : qv::LowerAscii(std::u16string(Trim(tokens[0])));
}

void ResolveTarget(const TargetObject& o, std::u16string_view text, VARIANT* result) {
    const std::u16string url(text);
    QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - Enter | type=%S | id=%S | url=%S", o.type, o.id, url.c_str());
    size_t start = text.find_first_not_of(u":/\\");
    size_t end = start == std::u16string_view::npos ? start : text.find_first_of(u":/\\", start);
    const std::u16string scheme = TargetScheme(text);
    const std::u16string_view rest = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    if (!scheme.empty() && !rest.empty()) {
        Target t(o);
        bool done = true;
        if (scheme == u"jitl") t.Localized(rest, result);
        else if (scheme == u"xtp") done = t.Transform(rest, result);
        else if (scheme == u"archive") done = t.ArchiveItem(rest, result);
        else if (scheme == u"script" && o.document) done = t.Scriptlet(text, rest, result);
        // a failed evaluation shows as nothing, unless errors are logged
        if (!done && !(LogLevel() & 0x403)) {
            VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = qv::MakeBstr(u"").detach();
        }
    }
    if (result->vt == VT_EMPTY || result->vt == VT_NULL) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = qv::MakeBstr(text).detach();
    }
    QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::ResolveProtocolTarget - Exit");
}

std::u16string XMLFragment(IDOMFXObject* o, std::u16string_view params) {
    QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::GetXMLFragment - Enter");
    std::u16string type;
    LONG depth = 1;
    ULONG options = 3;
    for (const auto& [name, value] : Pairs(params)) {
        if (name == u"xtptype") type = value;
        else if (name == u"xtpdepth") depth = Number(value);
        else if (name == u"xtpoptions") options = static_cast<ULONG>(Number(value));
    }
    std::u16string xml;
    if (type.empty()) {
        xml = Xml(o, eRecurse | eResolveReferences);
    } else {
        qv::ComPtr<IDOMFXObjectCollection> c;
        o->GetObjectsByType(c.put(), qv::Bstr(type).get(), qv::Bstr(u"").get(), depth);
        ULONG n = 0;
        if (c) c->get_Count(&n);
        std::vector<qv::ComPtr<IDOMFXObject>> found;
        for (ULONG i = 0; i < n; ++i) {
            qv::ComPtr<IDOMFXObject> item;
            if (c->Item(qv::Variant::UI4(i).v, qv::Bstr(type).get(), item.put()) == S_OK && item) found.push_back(std::move(item));
        }
        if (options & eStartTag) {
            xml = Xml(o, eStartTag);
            for (const auto& item : found) {
                std::u16string part = Xml(item.get(), options & ~static_cast<ULONG>(eStartTag));
                qv::ComPtr<IDOMFXObject> parent;
                item->get_Parent(parent.put());
                WrapInAncestors(part, parent.get(), o, depth - 1);
                xml += part;
            }
            xml += Xml(o, eEndTag);
        } else {
            xml = u"<DOMFXCollection type=\"" + EscapeXMLText(type) + u"\"";
            if (found.empty()) {
                xml += u"/>";
            } else {
                xml += u">";
                for (const auto& item : found) xml += Xml(item.get(), options);
                xml += u"</DOMFXCollection>";
            }
        }
    }
    QV_LOG(0x4010, "IOLEDBSimpleProviderImpl::GetXMLFragment - Exit");
    return xml;
}

void WrapInAncestors(std::u16string& xml, IDOMFXObject* object, IDOMFXObject* stop, LONG levels) {
    qv::ComPtr<IDOMFXObject> at(object);
    while (at && stop && at.get() != stop && levels != 0) {
        xml = Xml(at.get(), eStartTag) + xml + Xml(at.get(), eEndTag);
        qv::ComPtr<IDOMFXObject> parent;
        at->get_Parent(parent.put());
        at = std::move(parent);
        --levels;
    }
}

void SetStylesheetParameters(IXMLDOMDocument2* stylesheet, std::u16string_view params) {
    qv::dom::SetProperty(stylesheet, u"SelectionLanguage", u"XPath");
    qv::dom::SetProperty(stylesheet, u"SelectionNamespaces", u"xmlns:xsl='http://www.w3.org/1999/XSL/Transform'");
    for (const auto& [name, value] : Pairs(params))
        if (auto param = qv::dom::SelectSingle(stylesheet, u"//xsl:param[@name=" + qv::XPathLiteral(name) + u"]"))
            qv::dom::SetText(param.get(), value);
}

std::u16string GetLanguage(std::string_view language) {
    std::u16string result = qv::ToUtf16(language);
    if (result.empty()) result = qv::StoredUserLanguage();
    else qv::StoreUserLanguage(result);
    if (result.empty()) result = u"en-us";
    return result;
}

qv::ComPtr<IXMLDOMNode> ParsedElement(const VARIANT& xml, qv::ComPtr<IXMLDOMDocument2>& doc, const char* who) {
    qv::ComPtr<IXMLDOMNode> node;
    if (xml.vt == VT_BSTR) {
        doc = qv::dom::CreateDocument();
        if (!doc) {
            QV_LOG(1, "%s::ParseXML - error: unable to create xml dom object!!!", who);
            return node;
        }
        doc->put_validateOnParse(VARIANT_FALSE);
        if (!qv::dom::LoadXml(doc.get(), qv::View(xml.bstrVal))) {
            QV_LOG(1, "%s::ParseXML - error: dom load xml failed!!!", who);
            return node;
        }
        if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
    } else if (IUnknown* p = domfx::ObjectIn(xml)) {
        qv::ComPtr<IXMLDOMElement> element;
        if (SUCCEEDED(p->QueryInterface(IID_IXMLDOMElement, element.put_void())) && element)
            element->QueryInterface(IID_IXMLDOMNode, node.put_void());
    }
    return node;
}

void ReadXMLAttributes(IXMLDOMNode* element, std::unordered_map<std::u16string, std::u16string>& table) {
    qv::dom::ForEachAttribute(element, [&](const qv::Bstr& name, const qv::Bstr& value) { table[qv::LowerAscii(name.str())] = value.str(); });
}

bool ReadElementAttributes(IXMLDOMNode* element, const char* who, std::unordered_map<std::u16string, std::u16string>& table) {
    if (!element) {
        QV_LOG(1, "%s::ParseXML - error: element is null!!!", who);
        return false;
    }
    ReadXMLAttributes(element, table);
    return true;
}

std::u16string VariantToText(const VARIANT& value) {
    qv::Variant text;
    HRESULT hr = VariantChangeType(&text.v, &value, 0, VT_BSTR);
    if (FAILED(hr)) qv::Fail(hr, "The value has no text.");
    return std::u16string(qv::View(text.v.bstrVal));
}

std::u16string EscapeXMLText(std::u16string_view text) { return qv::EscapeMarkup(text); }
void AppendXMLText(std::u16string& out, std::u16string_view text) { qv::AppendMarkup(out, text); }

bool Bracketed(std::u16string_view text) { return !text.empty() && text.front() == u'[' && text.back() == u']'; }

std::u16string SchemeOf(std::u16string_view text) {
    size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos) return {};
    return qv::LowerAscii(std::u16string(Trim(text.substr(0, colon))));
}

bool IsSimpleNode(IXMLDOMNode* node) {
    qv::ComPtr<IXMLDOMNamedNodeMap> attrs;
    LONG n = 0;
    if (SUCCEEDED(node->get_attributes(attrs.put())) && attrs && SUCCEEDED(attrs->get_length(&n)))
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> a;
            if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
            qv::Bstr name;
            a->get_nodeName(name.put());
            std::u16string_view v = name.view();
            if (v.size() < 2 || v.front() != u'_' || v.back() != u'_') return false;
        }
    VARIANT_BOOL has = VARIANT_FALSE;
    if (FAILED(node->hasChildNodes(&has)) || !has) return true;
    qv::ComPtr<IXMLDOMNode> first, last;
    node->get_firstChild(first.put());
    node->get_lastChild(last.put());
    if (!first || first.get() != last.get()) return false;
    DOMNodeType t = NODE_INVALID;
    first->get_nodeType(&t);
    return t == NODE_TEXT || t == NODE_CDATA_SECTION;
}

void EachListener(const std::vector<qv::ComPtr<OLEDBSimpleProviderListener>>& listeners,
                  void (*f)(OLEDBSimpleProviderListener*, LONG, LONG), LONG a, LONG b, const char16_t* type, const char16_t* id) {
    for (const auto& l : listeners) {
        try {
            f(l.get(), a, b);
        } catch (...) {
            QV_LOG(1, "OLEDBSimpleProviderImpl::ChangeNotify - error: Listener threw exception!!! | type=%S | id=%S", type, id);
        }
    }
}

HRESULT InvokeDataSourceObject(IUnknown* member, std::u16string_view qualifier, IUnknown** ppUnk) {
    qv::ComPtr<IDispatch> disp;
    HRESULT hr = member->QueryInterface(IID_IDispatch, disp.put_void());
    if (FAILED(hr) || !disp) return FAILED(hr) ? hr : E_NOINTERFACE;
    qv::Variant arg(qualifier), result;
    DISPPARAMS params{&arg.v, nullptr, 1, 0};
    hr = disp->Invoke(-3900, IID_NULL, 0x400, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (result.v.vt != VT_UNKNOWN || !result.v.punkVal) return E_FAIL;
    *ppUnk = result.detach().punkVal;
    return S_OK;
}

}  // namespace dso
