#include "IconScriptlet.h"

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
    IDispatch* d = target.v.pdispVal;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(method.c_str());
    hr = d->GetIDsOfNames(IID_NULL, &name, 1, 0x400, &id);
    if (FAILED(hr)) return hr;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocStringLen(argument.data(), static_cast<UINT>(argument.size()));
    if (!arg.bstrVal) return E_OUTOFMEMORY;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    qv::Variant result;
    hr = d->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr);
    VariantClear(&arg);
    return hr;
}

}  // namespace tray
