// EventMgr, "RADIZ.EventManagerEx": a dispatcher over the process's event
// sources. Free-threaded; it holds no state of its own, the sources and the
// notification queue guard theirs.
#pragma once
#include "Events.h"
#include "HostServices.h"
#include "com/module.h"

namespace events {

class CEventMgr final
    : public qv::AggregatableComObject<CEventMgr, qv::DispatchImpl<CEventMgr, IEventManagerEx>, IPUComBaseClient, IGlobalSingle> {
public:
    // Starts the process's service (once per process) before the object is made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT InitializeGS(BSTR initGS, ULONG processID) override;
    HRESULT Stop(BSTR stopString) override;
    HRESULT Subscribe(IUnknown* pService, BSTR SubscriptionInfo, BSTR SubscriptionType, BSTR* ExceptionInfo,
                      BSTR* SubscriptionID) override;
    HRESULT Unsubscribe(BSTR SubscriptionType, BSTR SubscriptionID, BSTR* ExceptionInfo) override;
    HRESULT GetEventCapabilities(IUnknown* pService, BSTR SubscriptionType, BSTR* ExceptionInfo,
                                 BSTR* EventCapabilities) override;
    HRESULT GetData(BSTR xdmxPath, BSTR xdmxPrefixes, BSTR* ExceptionInfo, BSTR* deviceTicket) override;
    HRESULT RenewSubscription(BSTR SubscriptionType, BSTR SubscriptionID, BSTR duration, BSTR* ExceptionInfo) override;
    HRESULT Deliver(BSTR EventInfo, BSTR* ExceptionInfo) override;

private:
    ~CEventMgr() override = default;
};

}  // namespace events
