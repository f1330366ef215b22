// The five facades of qvliZivEvents. Each holds one reference to the event
// manager, taken when it is made, and passes its calls on with its own
// subscription type; subscriptions belong to the event manager.
#pragma once
#include "FacadeText.h"
#include "HostServices.h"
#include "ZivEvents.h"
#include "common/ComGuard.h"

namespace zivevents {

inline constexpr qv::ErrorSource kManagerErrors{u"RADIZ.ZIVEventManager", &IID_IEventManager, 1, {}};
inline constexpr qv::ErrorSource kAccessErrors{u"RADIZ.ZIVEventAccess", &IID_IEventAccess, 1, {}};
inline constexpr qv::ErrorSource kSoftwareErrors{u"RADIZ.ZIVSoftwareEventMgr", &IID_ISoftwareEventDisp, 1, {}};
inline constexpr qv::ErrorSource kTimerErrors{u"RADIZ.ZIVTimer", &IID_ITimer, 1, {}};
inline constexpr qv::ErrorSource kTimerExErrors{u"RADIZ.ZIVTimerEx", &IID_ITimerEx, 1, {}};

// The event manager, made by its ProgID; a failure is logged and thrown
// with its result, so no facade exists without it.
qv::ComPtr<IEventManagerEx> ConnectManager();

// What every facade holds: its log, opened first and closed last, and the
// event manager.
template <class C, class I> class Facade : public qv::ComObject<C, qv::DispatchImpl<C, I>> {
protected:
    explicit Facade(const char* logName) : log_(logName), em_(ConnectManager()) {}
    ~Facade() override = default;
    qv::ObjectLog log_;
    qv::ComPtr<IEventManagerEx> em_;
};

class CEventManager final : public Facade<CEventManager, IEventManager> {
public:
    CEventManager() : Facade("RADIZ.ZIV") {}
    QV_DECL_IEventManager

private:
    ~CEventManager() override = default;
};

class CEventAccess final : public Facade<CEventAccess, IEventAccess> {
public:
    CEventAccess() : Facade("RADIZ.ZIV::EventAccess") {}
    QV_DECL_IEventAccess

private:
    ~CEventAccess() override = default;
};

class CSoftwareEvent final : public Facade<CSoftwareEvent, ISoftwareEventDisp> {
public:
    CSoftwareEvent() : Facade("RADIZ.ZIV") {}
    QV_DECL_ISoftwareEventDisp

private:
    ~CSoftwareEvent() override = default;
};

class CTimerZIV final : public Facade<CTimerZIV, ITimer> {
public:
    CTimerZIV() : Facade("RADIZ.ZIV:ZIVTimer") {}
    QV_DECL_ITimer

private:
    ~CTimerZIV() override = default;
};

class CZIVTimerEx final : public Facade<CZIVTimerEx, ITimerEx> {
public:
    CZIVTimerEx() : Facade("RADIZ.ZIV") {}
    QV_DECL_ITimerEx

private:
    ~CZIVTimerEx() override = default;
};

}  // namespace zivevents
