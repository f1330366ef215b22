// "RADIZ.ZIVService": one device of the port map with its main service, and
// the ticket agent of that service made on first use. The object is its own
// factory: IServiceFactory (also its IDispatch) fills a fresh object once;
// IPUService and IServiceCore read it. Apartment-threaded, no lock.
#pragma once
#include <string>
#include "Content.h"
#include "TicketAgent.h"
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CService final
    : public qv::AggregatableComObject<CService, qv::DispatchImpl<CService, IServiceFactory>,
                                       qv::DispatchImpl<CService, IServiceCore>> {
public:
    CService();
    QV_DECL_IServiceFactory
    QV_DECL_IServiceCore

private:
    ~CService() override;
    HRESULT FromDeviceContent(BSTR serviceType, IUnknown* device, IUnknown** ppService);
    HRESULT FromDescription(BSTR description, IUnknown** ppService);
    HRESULT MakeTicketAgent();
    HRESULT FindServiceInstance(BSTR serviceType, IUnknown** ppService);
    HRESULT Self(IUnknown** ppService);

    std::u16string portID_, serviceID_, serviceURI_, model_, friendlyName_, address_, hostname_, addressType_,
        additionalInfo_, homepage_;
    bool supported_ = false;
    bool inPrintersFolder_ = false;
    qv::ComPtr<ITicketAgent> agent_;
    qv::ObjectLog log_{"RADIZ.ZIV:Service"};
};

// The main service of a device's service list: the first whose ServiceType
// (with a wanted type) or ServiceID (without, "WSS" wanted) contains the
// wanted text, compared upper-cased. S_OK with it, S_FALSE and none when
// the list has no such service, or the list's failure.
HRESULT GetMainService(IIterator* services, std::u16string_view serviceType, qv::ComPtr<IContent>& main);

}  // namespace zivsvc
