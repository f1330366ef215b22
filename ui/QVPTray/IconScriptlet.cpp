#include "IconScriptlet.h"

#include "common/CallByName.h"
#include "common/ScriptletText.h"
#include "com/owners.h"

namespace tray {

bool ReadIconScriptlet(std::u16string_view text, std::u16string_view iconId, IconScriptlet& out) {
    qv::ScriptletCall call;
    if (!qv::ParseScriptletCall(text, call)) return false;
    if (call.object == u"TTMAlertClient" && call.method.starts_with(u"Deliver") && call.args.size() == 1 && call.args[0].isString) {
        out = {};
        out.object = call.object;
        out.method = call.method;
        out.argument = call.args[0].text;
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

HRESULT CallScriptFunction(IScriptHost* host, const std::u16string& object, const std::u16string& method, const std::u16string& argument) {
    if (!host || !qv::IsScriptIdentifier(object) || !qv::IsScriptIdentifier(method)) return E_INVALIDARG;
    // The global's name alone is evaluated; the data never becomes script.
    qv::Variant target;
    HRESULT hr = host->EvaluateScript(qv::Bstr(object), qv::Bstr(u""), qv::Bstr(u""), target.put());
    if (FAILED(hr)) return hr;
    if (target.v.vt != VT_DISPATCH || !target.v.pdispVal) return DISP_E_TYPEMISMATCH;
    return qv::CallByName(target.v.pdispVal, method.c_str(), qv::Args().Text(argument));
}

}  // namespace tray
