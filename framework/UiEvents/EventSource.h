// What a user-interface class with events answers for its outgoing
// interface (IProvideClassInfo2::GetGUID).
#pragma once
#include <utility>

#include "ActiveScript.h"
#include "EventHandlerDispContainer.h"
#include "com/com.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "common/ComGuard.h"
#include "common/ComText.h"

namespace qv::ui {
// The default source's IID for that kind, otherKind (and GUID_NULL) for any other.
inline HRESULT DefaultSourceGuid(DWORD kind, GUID* out, const IID& events, HRESULT otherKind = E_INVALIDARG) {
    if (!out) return E_POINTER;
    *out = kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? events : GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? S_OK : otherKind;
}

// The type information of a class whose interface is Main and whose default
// source is Events: `const qv::disp::ClassDesc kClass{u"Foo", CLSID_Foo, qv::ui::EventClassTypes<IFoo, _IFooEvents>};`
template <class Main, class Events>
inline constexpr qv::disp::ImplType EventClassTypes[] = {
    {&qv::disp::table_of<Main>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<Events>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

// What names a class with events: its class information's name and CLSID,
// and where its guarded calls report.
struct ClassNames {
    const char16_t* name;
    const CLSID& clsid;
    const qv::ErrorSource& errors;
};

// A class over Base (which derives from IProvideClassInfo2 and
// qv::ConnectionPointContainerImpl<Derived>) whose one outgoing interface is
// Events: its connection point and its class information. Derived names the
// class: `static constexpr qv::ui::ClassNames kNames{...};`.
template <class Derived, class Main, class Events, class Base>
class EventClassImpl : public Base {
public:
    static const qv::ErrorSource& Errors() { return Derived::kNames.errors; }
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(ClassDesc(), out); }
    HRESULT GetGUID(DWORD kind, GUID* out) override { return DefaultSourceGuid(kind, out, QV_IID_OF(Events)); }

protected:
    template <class... Args>
    explicit EventClassImpl(Args&&... args)
        : Base(std::forward<Args>(args)...), events_(static_cast<IConnectionPointContainer*>(this), QV_IID_OF(Events)) {
        this->AddConnectionPoint(&events_);
    }

    static const qv::disp::ClassDesc& ClassDesc() {
        static const qv::disp::ClassDesc desc{Derived::kNames.name, Derived::kNames.clsid, EventClassTypes<Main, Events>};
        return desc;
    }

    qv::ConnectionPoint<IDispatch> events_;
};

// Over Base (a class with events whose Run guards a call): the script
// functions attached to the events by name.
template <class Base>
class ScriptEventsImpl : public Base {
public:
    HRESULT attachEvent(BSTR Event, IDispatch* HandlerFunction) override {
        return this->Run([&] { return handlers_.AttachEvent(std::u16string(qv::View(Event)), HandlerFunction); });
    }
    HRESULT detachEvent(BSTR Event, IDispatch* HandlerFunction) override {
        return this->Run([&] { return handlers_.DetachEvent(std::u16string(qv::View(Event)), HandlerFunction); });
    }

protected:
    using Base::Base;

    CEventHandlerDispContainer handlers_;
};

// The same over Template<Derived, Main, IProvideClassInfo2, qv::ConnectionPointContainerImpl<Derived>>.
template <template <class, class, class...> class Template, class Derived, class Main, class Events>
using EventClass =
    EventClassImpl<Derived, Main, Events, Template<Derived, Main, IProvideClassInfo2, qv::ConnectionPointContainerImpl<Derived>>>;
}  // namespace qv::ui
