#include "CPUServiceIterator.h"

#include "Content.h"
#include "ZivSvcCommon.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ASIPUServiceIterator", &IID_IModifyPUServiceIterator, 1, {}};

}  // namespace

std::u16string GetIPFromTicket(std::u16string_view ticket) {
    qv::ComPtr<IXMLSimpleAccessor> doc;
    HRESULT hr = LoadCallerXml(ticket, doc);
    if (FAILED(hr)) {
        if (hr == E_INVALIDARG) QV_LOG(1, "PUServiceIterator::GetIPFromTicket: Failed to load the searchIntentTicket into the Accessor.");
        else QV_LOG(1, "PUServiceIterator::GetIPFromTicket: Error - Failed to create IXMLAccess instance.");
        return u"0";
    }
    std::u16string ip;
    hr = ReadText(doc.get(), u"//searchIntent/searchElement[./name = 'IP']/choice", 0, ip);
    if (hr == S_FALSE) {
        QV_LOG(5, "PUServiceIterator::GetIPFromTicket: No IP tag present in searchIntentTicket.");
    } else if (FAILED(hr)) {
        QV_LOG(2, "PUServiceIterator::GetIPFromTicket: Warning - Failed to get IP, ignoring any IP tag.");
        ip.clear();
    }
    return ip;
}

CPUServiceIterator::CPUServiceIterator() = default;

CPUServiceIterator::~CPUServiceIterator() {
    services_.clear();
}

// ---- IPUServiceIterator ---------------------------------------------------------

HRESULT CPUServiceIterator::HasNext(VARIANT_BOOL* pHasNext) {
    if (!pHasNext) {
        QV_LOG(1, "PUServiceIterator::HasNext: Error, passed NULL pointer for return variable.");
        return E_INVALIDARG;
    }
    *pHasNext = position_ < services_.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CPUServiceIterator::GetIndex(size_t index, IUnknown** ppService) {
    if (!ppService) {
        QV_LOG(1, "PUServiceIterator::GetIndex: Error, passed NULL pointer for return variable.");
        return E_INVALIDARG;
    }
    *ppService = nullptr;
    if (index >= services_.size()) {
        QV_LOG(2, "PUServiceIterator::GetIndex: Warning, index out of range.  Returning NULL pointer");
        return E_FAIL;
    }
    HRESULT hr = services_[index]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppService));
    if (FAILED(hr)) QV_LOG(1, "PUServiceIterator::GetIndex: Error getting IUnknown interface from a Service.");
    return hr;
}

HRESULT CPUServiceIterator::Next(IUnknown** ppService) {
    HRESULT hr = GetIndex(position_, ppService);
    if (SUCCEEDED(hr)) ++position_;
    return hr;
}

HRESULT CPUServiceIterator::First(IUnknown** ppService) {
    position_ = 0;
    return GetIndex(0, ppService);
}

HRESULT CPUServiceIterator::Last(IUnknown** ppService) {
    return GetIndex(services_.empty() ? 0 : services_.size() - 1, ppService);
}

// ---- IModifyPUServiceIterator -----------------------------------------------------

HRESULT CPUServiceIterator::AddService(BSTR serviceDescription) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(serviceDescription).empty()) {
            QV_LOG(2, "PUServiceIterator::AddService: Error, parameter serviceDescription is an empty string.");
            return E_INVALIDARG;
        }
        qv::ComPtr<IServiceFactory> factory;
        HRESULT hr = qv::CreateByProgId(VIPROGID_PUService, factory);
        if (FAILED(hr)) {
            QV_LOG(1, "PUServiceIterator::AddService: Error instantiating ServiceFactory");
            return hr;
        }
        qv::ComPtr<IUnknown> made;
        hr = factory->CreateService(serviceDescription, made.put());
        if (FAILED(hr) || !made) {
            QV_LOG(1, "PUServiceIterator::AddService: Error creating a Service.");
            return FAILED(hr) ? hr : E_FAIL;
        }
        qv::ComPtr<IPUService> service;
        hr = made->QueryInterface(IID_IPUService, service.put_void());
        if (FAILED(hr)) {
            QV_LOG(1, "PUServiceIterator::AddService: Error getting the IService interface.");
            return hr;
        }
        services_.push_back(std::move(service));
        QV_LOG(5, "PUServiceIterator::AddService: Successfull added service.");
        return S_OK;
    });
}

HRESULT CPUServiceIterator::AddServiceObject(IUnknown* pService) {
    return qv::Guard(kErrors, [&] {
        if (!pService) {
            QV_LOG(2, "PUServiceIterator::AddServiceObject: Error - parameter pService is NULL.");
            return E_INVALIDARG;
        }
        qv::ComPtr<IPUService> service;
        HRESULT hr = pService->QueryInterface(IID_IPUService, service.put_void());
        if (FAILED(hr)) {
            QV_LOG(1, "PUServiceIterator::AddServiceObject: Error querying for the IService interface.");
            return hr;
        }
        services_.push_back(std::move(service));
        QV_LOG(5, "PUServiceIterator::AddServiceObject: Successfully added the pService object.");
        return S_OK;
    });
}

HRESULT CPUServiceIterator::Clear() {
    services_.clear();
    position_ = 0;
    return S_OK;
}

HRESULT CPUServiceIterator::AddServices(BSTR searchIntent, BSTR altIPAddress, IUnknown* pDeviceList) {
    return qv::Guard(kErrors, [&] { return Fill(searchIntent, altIPAddress, pDeviceList); });
}

HRESULT CPUServiceIterator::Fill(BSTR searchIntent, BSTR altIPAddress, IUnknown* pDeviceList) {
    std::u16string ip;
    if (!qv::View(searchIntent).empty()) {
        ip = GetIPFromTicket(qv::View(searchIntent));
        QV_LOG(5, "PUServiceIterator::AddServices: IP in searchIntent ticket is=%S", ip.c_str());
    }
    const std::u16string_view alt = qv::View(altIPAddress);
    if (!pDeviceList) {
        QV_LOG(1, "PUServiceIterator::AddServices: Error - could not query IIterator interface");
        return E_INVALIDARG;
    }
    qv::ComPtr<IIterator> devices;
    HRESULT hr = pDeviceList->QueryInterface(IID_IIterator, devices.put_void());
    if (FAILED(hr)) {
        QV_LOG(1, "PUServiceIterator::AddServices: Error - could not query IIterator interface");
        return hr;
    }
    ULONG size = 0;
    devices->get_Size(&size);
    QV_LOG(5, "PUServiceIterator::AddServices: Iterating through %d device contents.", static_cast<int>(size));
    qv::ComPtr<IContent> device;
    hr = devices->First(device.put());
    if (FAILED(hr)) {
        QV_LOG(1, "PUServiceIterator::AddServices: Error - couldn't get the first DeviceContent.");
        return hr;
    }
    if (hr == S_FALSE) {
        QV_LOG(3, "PUServiceIterator::AddServices: PortMap contains no devices.");
        return hr;
    }
    for (ULONG i = 0; i < size && device; ++i) {
        qv::Bstr address;
        device->get_Address(address.put());
        bool passes = ip.empty();
        if (!passes && !address.view().empty())
            passes = address.view() == ip || (!alt.empty() && address.view() == alt);
        if (passes) {
            qv::ComPtr<IServiceFactory> factory;
            if (FAILED(qv::CreateByProgId(VIPROGID_PUService, factory))) {
                QV_LOG(1, "PUServiceIterator::AddServices: Error - Could not create the ServiceFactory.");
            } else {
                qv::ComPtr<IUnknown> made;
                if (FAILED(factory->CreateServiceFromDeviceContent(device.get(), made.put())) || !made) {
                    QV_LOG(2, "PUServiceIterator::AddServices: Warning - Could not create the Service from the DeviceContent, service not added to iterator.");
                } else {
                    qv::ComPtr<IPUService> service;
                    if (FAILED(made->QueryInterface(IID_IPUService, service.put_void()))) {
                        QV_LOG(1, "PUServiceIterator::AddServices: Error - getting the IService interface.");
                    } else {
                        services_.push_back(std::move(service));
                        QV_LOG(5, "PUServiceIterator::AddServices: Successfull added service.");
                    }
                }
            }
        }
        if (FAILED(devices->Next(device.put()))) QV_LOG(1, "PUServiceIterator::AddServices: Error - couldn't get the next DeviceContent.");
    }
    return S_OK;
}

}  // namespace zivsvc
