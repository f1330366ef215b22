// Script timers: window timers of the host's hidden window whose callbacks
// are script text or a callable object, and the idle garbage collection.
#include "CScriptHost.h"
#include "ScriptText.h"
#include "common/Component.h"

namespace domfx {

HRESULT CScriptHost::SetTimer(VARIANT Callback, ULONG Interval, VARIANT_BOOL Recurring, ULONG Id, BSTR NamespaceContext,
                              ULONG* IdResult) {
    HostTrace(kTraceEntry, "CScriptHost::SetTimer - Enter");
    HRESULT hr = E_FAIL;
    bool text = Callback.vt == VT_BSTR && SysStringLen(Callback.bstrVal) > 0;
    bool object = (Callback.vt == VT_DISPATCH && Callback.pdispVal) || (Callback.vt == VT_UNKNOWN && Callback.punkVal);
    std::u16string_view ns = qv::View(NamespaceContext);
    if ((!text && !object && Id != kGcTimerId) || (text && !ns.empty() && !IsScriptIdentifier(ns))) {
        hr = E_INVALIDARG;
    } else {
        if (Id == 0) {
            Id = nextTimerId_;
            while (Id == 0 || Id == kGcTimerId || timers_.count(Id)) ++Id;
            nextTimerId_ = Id + 1;
        }
        if (!window_ || !::SetTimer(window_, Id, Interval, nullptr)) {
            HostTrace(kTraceError, "CScriptHost::SetTimer - error: SetTimer() failed!!!");
        } else {
            Timer t;
            t.recurring = Recurring != VARIANT_FALSE;
            t.callback = std::make_unique<qv::Variant>();
            if (text && !ns.empty()) {
                std::u16string wrapped = u"with(" + std::u16string(ns) + u"){" + std::u16string(qv::View(Callback.bstrVal)) + u"}";
                t.callback->v.vt = VT_BSTR;
                t.callback->v.bstrVal = qv::MakeBstr(wrapped).detach();
            } else if (text || object) {
                VariantCopy(&t.callback->v, &Callback);
            }
            timers_[Id] = std::move(t);
            if (IdResult) *IdResult = Id;
            hr = S_OK;
        }
    }
    HostTrace(kTraceEntry, "CScriptHost::SetTimer - Exit | id=0x%X | hr=0x%X", static_cast<unsigned>(Id), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CScriptHost::KillTimer(ULONG Id) {
    HostTrace(kTraceEntry, "CScriptHost::KillTimer - Enter");
    auto it = timers_.find(Id);
    if (it != timers_.end()) {
        // The record may be the callback running now: it goes once the call is over.
        Timer gone = std::move(it->second);
        timers_.erase(it);
        if (window_) ::KillTimer(window_, Id);
    }
    HostTrace(kTraceEntry, "CScriptHost::KillTimer - Exit | id=0x%X", static_cast<unsigned>(Id));
    return S_OK;
}

void CScriptHost::OnTimer(ULONG id) {
    HostTrace(kTraceEntry, "CScriptHost::OnTimer - Enter | id=0x%X", static_cast<unsigned>(id));
    auto it = timers_.find(id);
    if (!engine_) {
        HostTrace(kTraceError, "CScriptHost::OnTimer - error: script engine is null!!!");
    } else if (it == timers_.end()) {
        HostTrace(kTraceWarning, "CScriptHost::OnTimer - warning: unable to timer callback for id: 0x%X", static_cast<unsigned>(id));
    } else {
        // A copy of the callback: the call may kill or replace this timer.
        qv::Variant callback;
        VariantCopy(&callback.v, &it->second.callback->v);
        if (callback.v.vt == VT_BSTR && parser_) {
            std::u16string text(qv::View(callback.v.bstrVal));
            HostTrace(kTraceInfo, "CScriptHost::OnTimer - invoking scriplet callback: %S", text.c_str());
            EXCEPINFO ei{};
            parser_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, nullptr, &ei);
            if (ei.scode != 0 || ei.wCode != 0) {
                std::u16string source(qv::View(ei.bstrSource)), description(qv::View(ei.bstrDescription));
                if (LogAdmits(kTraceError))
                    LogMessage(kTraceError, "CScriptHost::OnTimer - error: script exception | 0x%X | %S | %S | %S",
                               static_cast<unsigned>(ei.scode ? ei.scode : ei.wCode), source.c_str(), description.c_str(),
                               text.c_str());
            }
            SysFreeString(ei.bstrSource);
            SysFreeString(ei.bstrDescription);
            SysFreeString(ei.bstrHelpFile);
        } else if (callback.v.vt == VT_DISPATCH || callback.v.vt == VT_UNKNOWN) {
            qv::ComPtr<IDispatch> disp;
            if (callback.v.vt == VT_DISPATCH) disp = callback.v.pdispVal;
            else if (callback.v.punkVal) callback.v.punkVal->QueryInterface(IID_IDispatch, disp.put_void());
            if (disp) {
                HostTrace(kTraceInfo, "CScriptHost::OnTimer - invoking disp function callback");
                DISPPARAMS none{};
                EXCEPINFO ei{};
                try {
                    disp->Invoke(DISPID_VALUE, IID_NULL, 0x400, DISPATCH_METHOD, &none, nullptr, &ei, nullptr);
                } catch (...) {
                    if (LogAdmits(kTraceError))
                        LogMessage(kTraceError, "CScriptHost::OnTimer - error: exception invoking disp function callback!!! | ");
                }
                SysFreeString(ei.bstrSource);
                SysFreeString(ei.bstrDescription);
                SysFreeString(ei.bstrHelpFile);
            }
        }
        it = timers_.find(id);
        if (it != timers_.end() && !it->second.recurring) {
            KillTimer(id);
        } else if (id == kGcTimerId && it != timers_.end()) {
            MSG waiting;
            if (!PeekMessageW(&waiting, nullptr, 0, 0, PM_NOREMOVE)) {
                HostTrace(kTraceIdle, "CScriptHost::OnTimer - invoking script engine garbage collector!!!");
                RunGarbageCollector(VARIANT_FALSE);
                CoFreeUnusedLibraries();
            }
        }
    }
    HostTrace(kTraceEntry, "CScriptHost::OnTimer - Exit");
}

}  // namespace domfx
