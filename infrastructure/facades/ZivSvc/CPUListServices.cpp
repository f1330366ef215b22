#include "CPUListServices.h"

#include <vector>
#include "Content.h"
#include "ZivSvcCommon.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ASIPUListServices", &IID_IPUListServices, 1, {}};
constexpr char kLogName[] = "RADIZ.ZIV::PUListServices";

// The discovery methods' answer when the discovery manager could not be made.
constexpr HRESULT kNoDiscovery = CO_E_SERVER_EXEC_FAILURE;

qv::ComPtr<IContent> NewDevice() {
    qv::ComPtr<IContent> c;
    qv::Check(qv::CreateByProgId(u"RADIZ.DeviceContent", c), "the device record could not be made");
    return c;
}

}  // namespace

HRESULT CPUListServices::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    qv::ObjectLog log(kLogName);
    qv::ComPtr<IDiscoveryManager> discovery;
    if (FAILED(qv::CreateByProgId(VIPROGID_DiscoveryManager, discovery)))
        QV_LOG(1, "PUListServices::Constructor: Error Creating DiscoveryManager");
    qv::ComPtr<IPortMap> map;
    HRESULT hr = qv::CreateByProgId(VIPROGID_PortMap, map);
    if (FAILED(hr)) {
        QV_LOG(1, "PUListServices::Constructor: Error Creating PortInfo");
        return hr;
    }
    // The object, once made, ends the log opened here.
    return ComObjectBase::CreateInstance(outer, riid, ppv, std::move(discovery), std::move(map), std::move(log));
}

CPUListServices::CPUListServices(qv::ComPtr<IDiscoveryManager> discovery, qv::ComPtr<IPortMap> map, qv::ObjectLog log)
    : discovery_(std::move(discovery)), map_(std::move(map)), log_(std::move(log)) {}

CPUListServices::~CPUListServices() {
    discovery_.reset();
    map_.reset();
}

HRESULT CPUListServices::Discovery() const {
    if (discovery_) return S_OK;
    QV_LOG(1, "PUListServices: Error - no DiscoveryManager.");
    return kNoDiscovery;
}

// ---- network searches -------------------------------------------------------------

HRESULT CPUListServices::FindService(BSTR searchIntentTicket, VARIANT* pSearchResultTicket) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(searchIntentTicket).empty()) {
            QV_LOG(1, "FindService: Error, passed searchIntentTicket is an empty string.");
            return E_INVALIDARG;
        }
        if (!pSearchResultTicket) {
            QV_LOG(1, "FindService: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        HRESULT hr = Discovery();
        if (FAILED(hr)) return hr;
        qv::Bstr alt;
        return discovery_->GetServices(eServiceAgent, searchIntentTicket, alt.put(), pSearchResultTicket);
    });
}

HRESULT CPUListServices::FastRefreshServiceList(BSTR searchCriteria, VARIANT* searchResultTicket) {
    return qv::Guard(kErrors, [&] {
        if (!searchResultTicket) {
            QV_LOG(1, "FastRefreshServiceList: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        HRESULT hr = Discovery();
        if (FAILED(hr)) return hr;
        qv::Bstr alt;
        return discovery_->GetServices(eServiceAgent, searchCriteria, alt.put(), searchResultTicket);
    });
}

HRESULT CPUListServices::GetSearchParameters(BSTR searchIntentTicket, BSTR* pSearchCapabilitiesTicket) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(searchIntentTicket).empty()) {
            QV_LOG(1, "GetSearchParameters: Error, passed searchIntentTicket is an empty string.");
            return E_INVALIDARG;
        }
        if (!pSearchCapabilitiesTicket) {
            QV_LOG(1, "GetSearchParameters: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        HRESULT hr = Discovery();
        if (FAILED(hr)) return hr;
        return discovery_->GetSearchCapabilities(eServiceAgent, searchIntentTicket, pSearchCapabilitiesTicket);
    });
}

// ---- lists from the port map -------------------------------------------------------

HRESULT CPUListServices::GetServiceList(BSTR searchIntent, IUnknown** ppPUServiceIterator) {
    return qv::Guard(kErrors, [&] {
        if (!ppPUServiceIterator) {
            QV_LOG(1, "GetServiceList: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppPUServiceIterator = nullptr;
        return ServicesFromPortMap(searchIntent, nullptr, ppPUServiceIterator);
    });
}

HRESULT CPUListServices::RefreshServiceList(BSTR searchIntent, IUnknown** ppPUServiceIterator) {
    return qv::Guard(kErrors, [&] {
        if (!ppPUServiceIterator) {
            QV_LOG(1, "RefreshServiceList: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppPUServiceIterator = nullptr;
        HRESULT hr = Discovery();
        if (FAILED(hr)) return hr;
        qv::Bstr alt;
        qv::Variant result;
        hr = discovery_->GetServices(eServiceAgent, searchIntent, alt.put(), result.put());
        if (FAILED(hr)) {
            QV_LOG(1, "RefreshServiceList: Error - error calling discovery's GetServices().");
            return hr;
        }
        hr = ServicesFromPortMap(searchIntent, alt, ppPUServiceIterator);
        if (FAILED(hr)) QV_LOG(1, "RefreshServiceList: Error - error calling GetServiceFromPortMap().");
        return hr;
    });
}

HRESULT CPUListServices::ServicesFromPortMap(BSTR searchIntent, BSTR altIPAddress, IUnknown** ppIterator) {
    qv::ComPtr<IModifyPUServiceIterator> iterator;
    HRESULT hr = qv::CreateByProgId(VIPROGID_PUServiceIterator, iterator);
    if (FAILED(hr)) {
        QV_LOG(1, "GetServicesFromPortMap: Error - couldn't create IPUServiceIterator instance.");
        return hr;
    }
    qv::ComPtr<IContent> all;
    if (FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent", all))) {
        QV_LOG(1, "GetAllDevices: Error - error creating IContent instance.");
    }
    qv::ComPtr<IIterator> devices;
    if (all) {
        hr = map_->GetMatchingDevices(all.get(), devices.put());
        if (FAILED(hr)) QV_LOG(1, "GetAllDevices: Error - error calling GetMatchingDevices().");
    }
    if (devices) {
        if (SUCCEEDED(devices->Remove(MakeBstr(u"PFI"))))
            QV_LOG(1, "GetAllDevices: Successfully removed PFI entry from device iterator returned.");
        else
            QV_LOG(1, "GetAllDevices: Failed to remove PFI entry from device iterator returned.");
    }
    if (!devices) {
        // An empty map matches nothing: an empty list, not an error.
        if (all && hr == S_FALSE) return iterator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppIterator));
        QV_LOG(1, "GetServicesFromPortMap: Error - error calling GetMatchingDevices().");
        return E_FAIL;
    }
    hr = iterator->AddServices(searchIntent, altIPAddress, devices.get());
    if (FAILED(hr)) {
        QV_LOG(1, "GetServicesFromPortMap: Error - error calling AddServices().");
        return hr;
    }
    return iterator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppIterator));
}

// ---- finding one service -------------------------------------------------------------

HRESULT CPUListServices::FirstMatchingDevice(IContent* search, BSTR serviceType, bool byType, IUnknown** ppService) {
    qv::ComPtr<IIterator> devices;
    HRESULT hr = map_->GetMatchingDevices(search, devices.put());
    if (FAILED(hr)) {
        QV_LOG(1, "GetFirstMatchingDevice: Error - error calling GetMatchingDevices().");
        return hr;
    }
    if (hr == S_FALSE || !devices) return S_FALSE;
    qv::ComPtr<IContent> device;
    hr = devices->First(device.put());
    if (FAILED(hr)) {
        QV_LOG(1, "GetFirstMatchingDevice: Error - error calling First().");
        return hr;
    }
    if (hr == S_FALSE || !device) return S_FALSE;
    qv::ComPtr<IServiceFactory> factory;
    hr = qv::CreateByProgId(VIPROGID_PUService, factory);
    if (FAILED(hr)) {
        QV_LOG(1, "GetFirstMatchingDevice: Error - error creating instance of service factory.");
        return hr;
    }
    hr = byType ? factory->CreateServiceFromDeviceContentEx(serviceType, device.get(), ppService)
                : factory->CreateServiceFromDeviceContent(device.get(), ppService);
    if (FAILED(hr)) QV_LOG(1, "GetFirstMatchingDevice: Error - error creating service from device content.");
    return hr;
}

HRESULT CPUListServices::Find(const char* method, IContent* search, BSTR serviceType, bool byType, IUnknown** ppService,
                              const std::u16string& what) {
    HRESULT hr = FirstMatchingDevice(search, serviceType, byType, ppService);
    if (hr == S_FALSE) QV_LOG(3, "%s: GetMatchingDevices() did not match anything with %S.", method, what.c_str());
    else if (hr != S_OK) QV_LOG(1, "%s: Error - error calling GetMatchingDevices().", method);
    return hr;
}

HRESULT CPUListServices::GetService(BSTR serviceID, BSTR serviceURI, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(serviceID).empty() || qv::View(serviceURI).empty()) {
            QV_LOG(1, "GetService: Error, passed service ID or URI is an empty or NULL string.");
            return E_INVALIDARG;
        }
        if (!ppService) {
            QV_LOG(1, "GetService: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppService = nullptr;
        qv::ComPtr<IContent> device = NewDevice();
        qv::ComPtr<IContent> service;
        qv::Check(qv::CreateByProgId(u"RADIZ.ServiceContent", service), "the service record could not be made");
        qv::ComPtr<IIterator> list;
        qv::Check(qv::CreateByProgId(u"RADIZ.ServiceList", list), "the service list could not be made");
        qv::Check(service->put_ServiceID(serviceID));
        qv::Check(service->put_ServiceAddress(serviceURI));
        qv::Check(list->Add(service.get()));
        qv::Check(device->put_ServiceList(list.get()));
        return Find("GetService", device.get(), nullptr, false, ppService,
                    u"id=" + std::u16string(qv::View(serviceID)) + u" and uri=" + std::u16string(qv::View(serviceURI)));
    });
}

HRESULT CPUListServices::GetServiceByFriendlyName(BSTR friendlyName, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(friendlyName).empty()) {
            QV_LOG(1, "GetServiceByFriendlyName: Error, passed friendly name is an empty or NULL string.");
            return E_INVALIDARG;
        }
        if (!ppService) {
            QV_LOG(1, "GetServiceByFriendlyName: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppService = nullptr;
        qv::ComPtr<IContent> device = NewDevice();
        qv::Check(device->put_FriendlyName(friendlyName));
        return Find("GetServiceByFriendlyName", device.get(), nullptr, false, ppService,
                    u"friendlyName=" + std::u16string(qv::View(friendlyName)));
    });
}

HRESULT CPUListServices::GetServiceByAddress(BSTR address, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(address).empty()) {
            QV_LOG(1, "GetServiceByAddress: Error, passed address is an empty or NULL string.");
            return E_INVALIDARG;
        }
        if (!ppService) {
            QV_LOG(1, "GetServiceByAddress: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppService = nullptr;
        qv::ComPtr<IContent> device = NewDevice();
        qv::Check(device->put_Address(address));
        return Find("GetServiceByAddress", device.get(), nullptr, false, ppService,
                    u"address=" + std::u16string(qv::View(address)));
    });
}

HRESULT CPUListServices::GetServiceByPortId(BSTR portID, BSTR serviceType, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(portID).empty() || qv::View(serviceType).empty()) {
            QV_LOG(1, "GetServiceByPortId: Error, passed parameters are empty or NULL strings.");
            return E_INVALIDARG;
        }
        if (!ppService) {
            QV_LOG(1, "GetServiceByPortId: Error, passed NULL pointer for return variable.");
            return E_INVALIDARG;
        }
        *ppService = nullptr;
        qv::ComPtr<IContent> device = NewDevice();
        qv::Check(device->put_PortID(portID));
        // A device record has no service type of its own (E_NOTIMPL): the
        // type chooses the main service below.
        device->put_ServiceType(serviceType);
        return Find("GetServiceByPortId", device.get(), serviceType, true, ppService,
                    u"portId=" + std::u16string(qv::View(portID)) + u", serviceType=" + std::u16string(qv::View(serviceType)));
    });
}

// ---- keeping the port map tidy -------------------------------------------------------

HRESULT CPUListServices::DeleteDevice(BSTR portID) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(portID).empty()) {
            QV_LOG(1, "DeleteDevice: Error, passed port id is an empty or NULL string.");
            return E_INVALIDARG;
        }
        qv::ComPtr<IContent> search = NewDevice();
        qv::Check(search->put_PortID(portID));
        qv::ComPtr<IIterator> devices;
        HRESULT hr = map_->GetMatchingDevices(search.get(), devices.put());
        if (hr != S_OK || !devices) return hr;
        qv::ComPtr<IContent> device;
        if (devices->First(device.put()) != S_OK || !device) return hr;
        qv::Bstr name;
        device->get_FriendlyName(name.put());
        if (name.view().empty()) map_->Remove(search.get());
        return hr;
    });
}

HRESULT CPUListServices::SyncWithPortIdList(VARIANT portIdList) {
    return qv::Guard(kErrors, [&] {
        // A copy of the caller's array of strings, by value or by reference.
        VARIANT* in = &portIdList;
        if (in->vt == (VT_BYREF | VT_VARIANT) && in->pvarVal) in = in->pvarVal;
        SAFEARRAY* source = nullptr;
        if (in->vt == (VT_ARRAY | VT_BSTR)) source = in->parray;
        else if (in->vt == (VT_ARRAY | VT_BSTR | VT_BYREF) && in->pparray) source = *in->pparray;
        else if (in->vt == (VT_ARRAY | VT_VARIANT)) source = in->parray;
        else if (in->vt == (VT_ARRAY | VT_VARIANT | VT_BYREF) && in->pparray) source = *in->pparray;
        if (!source || SafeArrayGetDim(source) != 1) {
            QV_LOG(1, "SyncWithPortIdList: Error, passed parameter is not an array of strings.");
            return E_INVALIDARG;
        }
        const bool variants = (in->vt & VT_TYPEMASK) == VT_VARIANT;
        LONG lo = 0, hi = -1;
        qv::Check(SafeArrayGetLBound(source, 1, &lo));
        qv::Check(SafeArrayGetUBound(source, 1, &hi));
        std::vector<std::u16string> keep;
        for (LONG i = lo; i <= hi; ++i) {
            if (variants) {
                qv::Variant element;
                qv::Check(SafeArrayGetElement(source, &i, &element.v));
                if (element.v.vt != VT_BSTR) {
                    QV_LOG(1, "SyncWithPortIdList: Error, passed parameter is not an array of strings.");
                    return E_INVALIDARG;
                }
                keep.emplace_back(qv::View(element.v.bstrVal));
            } else {
                qv::Bstr element;
                qv::Check(SafeArrayGetElement(source, &i, element.put()));
                keep.push_back(element.str());
            }
        }
        qv::ComPtr<IContent> search = NewDevice();
        qv::ComPtr<IContent> removal = NewDevice();
        qv::Check(search->put_FriendlyName(MakeBstr(u"")));
        qv::ComPtr<IIterator> devices;
        if (map_->GetMatchingDevices(search.get(), devices.put()) != S_OK || !devices) return S_OK;
        // Every device is visited, the first one too.
        qv::ComPtr<IContent> device;
        for (HRESULT hr = devices->First(device.put()); hr == S_OK && device; hr = devices->Next(device.put())) {
            qv::Bstr name, portId;
            device->get_FriendlyName(name.put());
            device->get_PortID(portId.put());
            if (!name.view().empty() || portId.view() == u"PFI") continue;
            bool listed = false;
            for (const auto& k : keep) listed = listed || k == portId.view();
            if (listed) continue;
            if (SUCCEEDED(removal->put_PortID(portId))) map_->Remove(removal.get());
        }
        return S_OK;
    });
}

}  // namespace zivsvc
