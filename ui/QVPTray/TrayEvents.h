// The events of a tray class: its connection point, the script functions
// attached by name, and one call that fires to both with one object.
#pragma once
#include <string>
#include <vector>

#include "ActiveScript.h"
#include "TrayElement.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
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

// A tray element that raises events through its outgoing interface Events:
// the connection point, the class's information (the element's interface,
// Events as its source; Derived names it: kClassName, Clsid()) and the
// script functions attached by name.
template <class Derived, class Main, class Events>
class TrayEventElementImpl
    : public TrayElementImpl<Derived, Main, IProvideClassInfo2, qv::ConnectionPointContainerImpl<Derived>> {
    using Base = TrayElementImpl<Derived, Main, IProvideClassInfo2, qv::ConnectionPointContainerImpl<Derived>>;

public:
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(ClassDesc(), out); }
    HRESULT GetGUID(DWORD kind, GUID* out) override { return events_.SourceGuid(kind, out); }
    HRESULT attachEvent(BSTR Event, IDispatch* HandlerFunction) override {
        return this->Run([&] { return events_.Handlers().AttachEvent(std::u16string(qv::View(Event)), HandlerFunction); });
    }
    HRESULT detachEvent(BSTR Event, IDispatch* HandlerFunction) override {
        return this->Run([&] { return events_.Handlers().DetachEvent(std::u16string(qv::View(Event)), HandlerFunction); });
    }

protected:
    explicit TrayEventElementImpl(std::u16string_view type)
        : Base(type), events_(static_cast<IConnectionPointContainer*>(this), QV_IID_OF(Events)) {
        this->AddConnectionPoint(events_.Point());
    }

    static const qv::disp::ClassDesc& ClassDesc() {
        static const qv::disp::ClassDesc desc{Derived::kClassName, Derived::Clsid(), qv::ui::EventClassTypes<Main, Events>};
        return desc;
    }

    TrayEvents events_;
};

}  // namespace tray
