#include "EventHandlerDispContainer.h"

#include <algorithm>
#include "UiLog.h"

namespace {
qv::ComPtr<IDispatch> DispatchOf(IUnknown* handler) {
    qv::ComPtr<IDispatch> d;
    if (handler) handler->QueryInterface(IID_IDispatch, d.put_void());
    return d;
}
}  // namespace

HRESULT CEventHandlerDispContainer::AttachEvent(const std::u16string& event, IUnknown* handler) {
    if (!handler) return E_FAIL;
    qv::ComPtr<IDispatch> d = DispatchOf(handler);
    if (!d) return E_FAIL;
    auto& list = handlers_[event];
    if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
    return S_OK;
}

HRESULT CEventHandlerDispContainer::DetachEvent(const std::u16string& event, IUnknown* handler) {
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return S_OK;
    qv::ComPtr<IDispatch> d = DispatchOf(handler);
    auto at = std::find(it->second.begin(), it->second.end(), d);
    if (d && at != it->second.end()) it->second.erase(at);
    return S_OK;
}

std::vector<qv::ComPtr<IDispatch>> CEventHandlerDispContainer::Handlers(const std::u16string& event) const {
    auto it = handlers_.find(event);
    return it == handlers_.end() ? std::vector<qv::ComPtr<IDispatch>>() : it->second;
}

HRESULT CEventHandlerDispContainer::FireEvent(DISPID dispid, DISPPARAMS* params, VARIANT* result, const std::u16string& event,
                                              const std::vector<qv::ComPtr<IDispatch>>& sinks) {
    // A copy: a function may attach or detach while the event is delivered.
    return Deliver(dispid, params, result, sinks, Handlers(event));
}

HRESULT CEventHandlerDispContainer::Deliver(DISPID dispid, DISPPARAMS* params, VARIANT* result,
                                            const std::vector<qv::ComPtr<IDispatch>>& sinks,
                                            const std::vector<qv::ComPtr<IDispatch>>& handlers) {
    HRESULT hr = S_FALSE;
    for (const auto& s : sinks) {
        if (!s) continue;
        try {
            hr = s->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, params, result, nullptr, nullptr);
        } catch (...) {
            QV_LOG(1, "CEventHandlerDispContainer::FireEvent - error: connection point callback threw an exception!!!");
        }
    }
    for (const auto& h : handlers) {
        if (!h) continue;
        try {
            h->Invoke(DISPID_VALUE, IID_NULL, 0x400, DISPATCH_METHOD, params, result, nullptr, nullptr);
        } catch (...) {
            QV_LOG(1, "CEventHandlerDispContainer::FireEvent - error: disp function callback threw an exception!!!");
        }
        hr = S_OK;
    }
    return hr;
}
