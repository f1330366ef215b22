// The script functions attached to an object's events by name, and the
// delivery of one event to the object's connection-point sinks and to those
// functions. Used on the object's own thread; a class shared between
// threads calls it under its lock and fires outside it.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>
#include "com/com.h"
#include "com/object.h"

class CEventHandlerDispContainer {
public:
    CEventHandlerDispContainer() = default;
    CEventHandlerDispContainer(const CEventHandlerDispContainer&) = delete;
    CEventHandlerDispContainer& operator=(const CEventHandlerDispContainer&) = delete;
    virtual ~CEventHandlerDispContainer() = default;

    // E_FAIL for a null handler; a function already attached to the name is not added twice.
    HRESULT AttachEvent(const std::u16string& event, IUnknown* handler);
    // S_OK also when the name or the function is unknown.
    HRESULT DetachEvent(const std::u16string& event, IUnknown* handler);
    // Invokes dispid on every sink, then DISPID 0 on every function attached
    // to the name: S_OK when a function was called, else the last sink's
    // result, else S_FALSE.
    HRESULT FireEvent(DISPID dispid, DISPPARAMS* params, VARIANT* result, const std::u16string& event,
                      const std::vector<qv::ComPtr<IDispatch>>& sinks);
    // The functions attached to a name, for a caller that fires outside its lock.
    std::vector<qv::ComPtr<IDispatch>> Handlers(const std::u16string& event) const;
    // Delivers to sinks and functions already taken out (see FireEvent).
    static HRESULT Deliver(DISPID dispid, DISPPARAMS* params, VARIANT* result, const std::vector<qv::ComPtr<IDispatch>>& sinks,
                           const std::vector<qv::ComPtr<IDispatch>>& handlers);

private:
    std::unordered_map<std::u16string, std::vector<qv::ComPtr<IDispatch>>> handlers_;
};
