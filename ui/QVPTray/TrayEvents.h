// The events of a tray class: its connection point, the script functions
// attached by name, and one call that fires to both with one object.
#pragma once
#include <string>
#include <vector>

#include "ActiveScript.h"
#include "EventHandlerDispContainer.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "common/CallByName.h"

namespace tray {

class TrayEvents {
public:
    TrayEvents(IConnectionPointContainer* owner, const IID& iid) : point_(owner, iid), iid_(iid) {}
    qv::ConnectionPoint<IDispatch>* Point() { return &point_; }
    CEventHandlerDispContainer& Handlers() { return handlers_; }

    // Sinks first (dispid), then the functions attached to the name.
    HRESULT Fire(DISPID dispid, const std::u16string& name, IDispatch* arg) {
        std::vector<qv::ComPtr<IDispatch>> sinks;
        for (auto& s : point_.Sinks()) sinks.push_back(s);
        qv::ComPtr<IDispatch> keep(arg);
        qv::Args args;
        args.Dispatch(arg);
        qv::Variant result;
        return handlers_.FireEvent(dispid, args.Params(), result.put(), name, sinks);
    }
    HRESULT SourceGuid(DWORD kind, GUID* out) const {
        if (!out) return E_POINTER;
        *out = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? iid_ : GUID_NULL;
        return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : E_INVALIDARG;
    }

private:
    qv::ConnectionPoint<IDispatch> point_;
    IID iid_;
    CEventHandlerDispContainer handlers_;
};

}  // namespace tray
