#include "IconScriptlet.h"

#include <algorithm>

#include "common/CallByName.h"
#include "common/ScriptletText.h"
#include "com/owners.h"

namespace tray {

namespace {

// The alert client's calls and how many text arguments each takes: the
// receivers' document, the local alert queue's id and document; the
// support page's accept (a support alert's solution id and printer).
struct AlertCall {
    const char16_t* method;
    size_t arguments;
};
constexpr AlertCall kAlertCalls[] = {{u"Deliver", 1}, {u"DeliverXDM", 2}, {u"DeliverInternal", 2},
                                     {u"AcceptSupport", 2}};

bool IsAlertCall(const qv::ScriptletCall& call) {
    if (call.object != u"TTMAlertClient") return false;
    for (const AlertCall& c : kAlertCalls)
        if (call.method == c.method)
            return call.args.size() == c.arguments &&
                   std::all_of(call.args.begin(), call.args.end(), [](const qv::ScriptletCall::Arg& a) { return a.isString; });
    return false;
}

}  // namespace

bool ReadIconScriptlet(std::u16string_view text, std::u16string_view iconId, IconScriptlet& out) {
    qv::ScriptletCall call;
    if (!qv::ParseScriptletCall(text, call)) return false;
    if (IsAlertCall(call)) {
        out = {};
        out.object = call.object;
        out.method = call.method;
        for (qv::ScriptletCall::Arg& a : call.args) out.arguments.push_back(std::move(a.text));
        return true;
    }
    if (!iconId.empty() && call.object == iconId && call.method == u"Deactivate" && call.args.size() == 2 && !call.args[0].isString &&
        !call.args[1].isString) {
        out = {};
        out.deactivate = true;
        out.unloadModules = call.args[0].flag;
        out.force = call.args[1].flag;
        return true;
    }
    return false;
}

HRESULT CallScriptFunction(IScriptHost* host, const std::u16string& object, const std::u16string& method,
                           const std::vector<std::u16string>& arguments) {
    if (!host || !qv::IsScriptIdentifier(object) || !qv::IsScriptIdentifier(method)) return E_INVALIDARG;
    // The global's name alone is evaluated; the data never becomes script.
    qv::Variant target;
    HRESULT hr = host->EvaluateScript(qv::Bstr(object), qv::Bstr(u""), qv::Bstr(u""), target.put());
    if (FAILED(hr)) return hr;
    if (target.v.vt != VT_DISPATCH || !target.v.pdispVal) return DISP_E_TYPEMISMATCH;
    qv::Args args;
    for (const std::u16string& a : arguments) args.Text(a);
    return qv::CallByName(target.v.pdispVal, method.c_str(), args);
}

}  // namespace tray
