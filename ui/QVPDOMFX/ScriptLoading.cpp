// Loading script text into the host's engine, namespace contexts, and the
// copies of loaded text kept for diagnosis.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "CScriptHost.h"
#include "ScriptText.h"
#include "common/Component.h"
#include "common/Utf8Streams.h"

namespace domfx {
namespace {
const qv::ErrorSource kErrors{u"ZEZOD.DOMFXScriptHost", &IID_IScriptHost, 1, {}};
}  // namespace

HRESULT CScriptHost::LoadText(std::u16string_view input, std::u16string_view objectContext, std::u16string_view ns,
                              bool dump, VARIANT* result) {
    HostTrace(kTraceEntry, "CScriptHost::LoadScript - Enter");
    if (!parser_) {
        HostTrace(kTraceError, "CScriptHost::LoadScript - error: script engine is null!!!");
        return E_FAIL;
    }
    // The name becomes an identifier of the generated text: nothing else may pass.
    if (!ns.empty() && !IsScriptIdentifier(ns)) {
        std::u16string name(ns);
        HostTrace(kTraceError, "CScriptHost::LoadScript - error: invalid namespace context!!! | %S", name.c_str());
        return E_INVALIDARG;
    }
    bool known = !ns.empty() && std::find(namespaces_.begin(), namespaces_.end(), ns) != namespaces_.end();
    std::u16string text = NamespaceScriptText(input, ns, known);
    bool created = !ns.empty() && !known;
    if (created) namespaces_.emplace_back(ns);
    std::u16string item(objectContext);
    EXCEPINFO ei{};
    HRESULT hr = parser_->ParseScriptText(text.c_str(), item.empty() ? nullptr : item.c_str(), nullptr, nullptr, 0, 0,
                                          result ? SCRIPTTEXT_ISEXPRESSION : SCRIPTTEXT_ISVISIBLE, result, &ei);
    if (ei.scode != 0 || ei.wCode != 0) {
        std::u16string source(qv::View(ei.bstrSource)), description(qv::View(ei.bstrDescription));
        if (LogAdmits(kTraceError))
            LogMessage(kTraceError, "CScriptHost::LoadScript - error: script exception | 0x%X | %S | %S | %S",
                       static_cast<unsigned>(ei.scode ? ei.scode : ei.wCode), source.c_str(), description.c_str(), text.c_str());
    }
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    if (!dumpFolder_.empty() && dump) DumpText(ns, created, text);
    HostTrace(kTraceEntry, "CScriptHost::LoadScript - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

void CScriptHost::DumpText(std::u16string_view ns, bool created, const std::u16string& text) {
    std::filesystem::path file = std::filesystem::path(dumpFolder_) / (ns.empty() ? std::string("global.js") : qv::ToUtf8(ns) + ".js");
    std::ofstream out(file, created ? std::ios::trunc : std::ios::app);
    if (out) out << qv::ToUtf8(text);
}

HRESULT CScriptHost::LoadScript(BSTR Script, BSTR ObjectContext, BSTR NamespaceContext) {
    return EvaluateScript(Script, ObjectContext, NamespaceContext, nullptr);
}

HRESULT CScriptHost::EvaluateScript(BSTR Script, BSTR ObjectContext, BSTR NamespaceContext, VARIANT* Result) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string context(qv::View(ObjectContext)), ns(qv::View(NamespaceContext));
        HostTrace(kTraceEntry, "CScriptHost::LoadScriptEntry - Enter | context=%S | namespace=%S", context.c_str(), ns.c_str());
        HRESULT hr = E_FAIL;
        if (!parser_) HostTrace(kTraceError, "CScriptHost::LoadScriptEntry - error: script engine is null!!!");
        else hr = LoadText(qv::View(Script), context, ns, true, Result);
        HostTrace(kTraceEntry, "CScriptHost::LoadScriptEntry - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    });
}

HRESULT CScriptHost::LoadScriptFile(BSTR ScriptFile, BSTR ObjectContext, BSTR NamespaceContext) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string path(qv::View(ScriptFile)), context(qv::View(ObjectContext)), ns(qv::View(NamespaceContext));
        HostTrace(kTraceEntry, "CScriptHost::LoadScriptFileEntry - Enter | filepath=%S | context=%S | namespace=%S",
                  path.c_str(), context.c_str(), ns.c_str());
        HRESULT hr = E_FAIL;
        if (!parser_) {
            HostTrace(kTraceError, "CScriptHost::LoadScriptFileEntry - error: script engine is null!!!");
        } else if (std::ifstream in(qv::ToUtf8(path), std::ios::binary); !in) {
            hr = E_INVALIDARG;
        } else {
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            UTF8ToWideDecoderStream decoder;
            decoder.Write(bytes.data(), bytes.size());
            decoder.DecodeUTF8();
            hr = LoadText(decoder.Decoded(), context, ns, true, nullptr);
        }
        HostTrace(kTraceEntry, "CScriptHost::LoadScriptFileEntry - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    });
}

HRESULT CScriptHost::IsNamespaceContext(BSTR NamespaceContext, VARIANT_BOOL* IsValid) {
    if (!IsValid) return E_POINTER;
    std::u16string_view ns = qv::View(NamespaceContext);
    *IsValid = std::find(namespaces_.begin(), namespaces_.end(), ns) != namespaces_.end() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CScriptHost::DeleteNamespaceContext(BSTR NamespaceContext) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string ns(qv::View(NamespaceContext));
        HostTrace(kTraceEntry, "CScriptHost::DeleteNamespaceContext - Enter | context=%S", ns.c_str());
        HRESULT hr = S_OK;
        auto it = std::find(namespaces_.begin(), namespaces_.end(), ns);
        if (it == namespaces_.end()) {
            HostTrace(kTraceWarning, "CScriptHost::DeleteNamespaceContext - warning: unable to find namespace context!!! | %S",
                      ns.c_str());
        } else {
            std::u16string text = ns + u"=null;\nUnregisterNSEvents(" + ScriptStringLiteral(ns) + u");\nscript.RunGarbageCollector();\n";
            hr = parser_ ? parser_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, nullptr, nullptr)
                         : E_FAIL;
            namespaces_.erase(std::find(namespaces_.begin(), namespaces_.end(), ns));
            HostTrace(kTraceInfo, "CScriptHost::DeleteNamespaceContext - namespace context removed: %S", ns.c_str());
        }
        HostTrace(kTraceEntry, "CScriptHost::DeleteNamespaceContext - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    });
}

}  // namespace domfx
