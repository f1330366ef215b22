// PENDING: service discovery and the printer-port helpers land on other branches.
#include "AgentLinks.h"
#include "PrinterPorts.h"
#include "common/PlatformServices.h"

namespace discovery {

HRESULT CreateServiceDiscovery(CPComPtr<IUnknown>& serviceDiscovery) {
    return PlatformServices::CreateInstance(u"RADIZ.ServiceDiscovery", nullptr, IID_IUnknown,
                                            reinterpret_cast<void**>(serviceDiscovery.Put()));
}

HRESULT FindServiceDescriptionEx(IUnknown*, const DeviceRecord&, BSTR*) { return E_NOTIMPL; }

void EnumWithPortResolver(const std::u16string& address, const std::u16string& mac) {
    MacRegMgr::EnumWithPortResolver(address.c_str(), mac.c_str());
}

}  // namespace discovery
