// "RADIZ.ASIPUListServices": finds printer services in the port map and on
// the network and keeps the port map free of devices that are no print
// queues. Holds the discovery manager (may be missing) and the port map for
// its lifetime; every call builds its own search records. Apartment-
// threaded, no lock (the port map serialises its own calls).
#pragma once
#include "Discovery.h"
#include "PortMap.h"
#include "ZivSvc.h"
#include "common/Logging.h"

namespace zivsvc {

class CPUListServices final
    : public qv::AggregatableComObject<CPUListServices, qv::DispatchImpl<CPUListServices, IPUListServices>> {
public:
    // Fails with the port map's creation result when it cannot be made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    CPUListServices(qv::ComPtr<IDiscoveryManager> discovery, qv::ComPtr<IPortMap> map, qv::ObjectLog log);
    QV_DECL_IPUListServices

private:
    ~CPUListServices() override;
    HRESULT Discovery() const;
    HRESULT ServicesFromPortMap(BSTR searchIntent, BSTR altIPAddress, IUnknown** ppIterator);
    // S_OK with a service object for the first matching device, S_FALSE and none, or the failure.
    HRESULT FirstMatchingDevice(IContent* search, BSTR serviceType, bool byType, IUnknown** ppService);
    HRESULT Find(const char* method, IContent* search, BSTR serviceType, bool byType, IUnknown** ppService,
                 const std::u16string& what);

    qv::ComPtr<IDiscoveryManager> discovery_;
    qv::ComPtr<IPortMap> map_;
    qv::ObjectLog log_;
};

}  // namespace zivsvc
