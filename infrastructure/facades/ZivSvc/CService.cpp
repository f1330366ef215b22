#include "CService.h"

#include "Discovery.h"
#include "PortMap.h"
#include "ZivSvcCommon.h"
#include "common/PlatformServices.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ZIVService", &IID_IServiceCore, 1, {}};

std::u16string Read(IContent* c, HRESULT (IContent::*get)(BSTR*)) {
    qv::Bstr b;
    if (FAILED((c->*get)(b.put()))) return {};
    return b.str();
}

}  // namespace

HRESULT GetMainService(IIterator* services, std::u16string_view serviceType, qv::ComPtr<IContent>& main) {
    main.reset();
    ULONG size = 0;
    services->get_Size(&size);
    qv::ComPtr<IContent> current;
    HRESULT hr = services->First(current.put());
    if (FAILED(hr)) {
        QV_LOG(1, "GetMainService: Error - Call to First() failed.");
        return hr;
    }
    if (hr == S_FALSE || !current) {
        QV_LOG(3, "GetMainService: pServList has no services.");
        return S_FALSE;
    }
    const bool byType = !serviceType.empty();
    const std::u16string wanted = UpperAscii(byType ? serviceType : std::u16string_view(u"WSS"));
    for (ULONG i = 0; i < size; ++i) {
        if (current) {
            qv::Bstr text;
            HRESULT read = byType ? current->get_ServiceType(text.put()) : current->get_ServiceID(text.put());
            if (FAILED(read)) {
                QV_LOG(1, "GetMainService: Error - Call to get_ServiceID() failed.");
                continue;
            }
            if (UpperAscii(text.view()).find(wanted) != std::u16string::npos) {
                main = current;
                return hr;
            }
        }
        hr = services->Next(current.put());
        if (FAILED(hr)) QV_LOG(1, "GetMainService: Error - Call to Next() failed.");
        if (hr != S_OK) break;
    }
    return hr == S_OK ? S_FALSE : hr;
}

CService::CService() = default;

CService::~CService() {
    agent_.reset();
}

HRESULT CService::Self(IUnknown** ppService) { return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppService)); }

// ---- IServiceFactory ----------------------------------------------------------

HRESULT CService::CreateService(BSTR serviceDescription, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] { return FromDescription(serviceDescription, ppService); });
}

HRESULT CService::CreateServiceFromDeviceContent(IUnknown* pDeviceContent, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] { return FromDeviceContent(nullptr, pDeviceContent, ppService); });
}

HRESULT CService::CreateServiceFromDeviceContentEx(BSTR serviceType, IUnknown* pDeviceContent, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] { return FromDeviceContent(serviceType, pDeviceContent, ppService); });
}

// Every step that cannot fill the object fails: a half-made object is never
// handed out as a success.
HRESULT CService::FromDeviceContent(BSTR serviceType, IUnknown* device, IUnknown** ppService) {
    if (!ppService) {
        QV_LOG(1, "CreateService: Error, passed NULL pointer for return variable.");
        return E_POINTER;
    }
    *ppService = nullptr;
    if (!device) {
        QV_LOG(1, "CreateService: Error, passed NULL device content.");
        return E_INVALIDARG;
    }
    qv::ComPtr<IContent> content;
    HRESULT hr = device->QueryInterface(IID_IContent, content.put_void());
    if (FAILED(hr) || !content) {
        QV_LOG(1, "CreateService: Error - Couldn't query for IContent interface.");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    qv::ComPtr<IUnknown> list;
    if (FAILED(content->get_ServiceList(list.put())) || !list) {
        QV_LOG(1, "CreateService: Error - Couldn't get service list.");
        return E_FAIL;
    }
    qv::ComPtr<IIterator> services;
    hr = list->QueryInterface(IID_IIterator, services.put_void());
    if (FAILED(hr) || !services) {
        QV_LOG(1, "CreateService: Error - Couldn't query for IIterator interface.");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    qv::ComPtr<IContent> main;
    hr = GetMainService(services.get(), qv::View(serviceType), main);
    if (FAILED(hr)) {
        QV_LOG(1, "CreateService: Error - Couldn't get the First() service content.");
        return hr;
    }
    portID_ = Read(content.get(), &IContent::get_PortID);
    model_ = Read(content.get(), &IContent::get_Model);
    friendlyName_ = Read(content.get(), &IContent::get_FriendlyName);
    address_ = Read(content.get(), &IContent::get_Address);
    hostname_ = Read(content.get(), &IContent::get_HostName);
    addressType_ = Read(content.get(), &IContent::get_AddressType);
    additionalInfo_ = Read(content.get(), &IContent::get_OtherInfo);
    homepage_ = Read(content.get(), &IContent::get_EWSHomepageURI);
    inPrintersFolder_ = !friendlyName_.empty();
    if (main) {
        serviceID_ = Read(main.get(), &IContent::get_ServiceID);
        serviceURI_ = Read(main.get(), &IContent::get_ServiceAddress);
    } else {
        serviceID_.clear();
        serviceURI_.clear();
    }
    supported_ = !serviceID_.empty();
    return Self(ppService);
}

HRESULT CService::FromDescription(BSTR description, IUnknown** ppService) {
    if (qv::View(description).empty()) {
        QV_LOG(1, "CreateService: Warning, passed serviceDescription is an empty string.");
        return E_INVALIDARG;
    }
    if (!ppService) {
        QV_LOG(1, "CreateService: Error, passed NULL pointer for return variable.");
        return E_POINTER;
    }
    *ppService = nullptr;
    qv::ComPtr<IXMLSimpleAccessor> doc;
    HRESULT hr = LoadCallerXml(qv::View(description), doc);
    if (FAILED(hr)) {
        QV_LOG(1, "CreateService: Error - the service description could not be read as an XML document.");
        return hr;
    }
    std::u16string id;
    if (FAILED(hr = ReadText(doc.get(), u"/service/serviceId", 4, id))) return hr;
    if (id.find(u"RAW:") != std::u16string::npos) {
        QV_LOG(3, "CreateService: Ignoring RAW portMap entry.");
        return E_FAIL;
    }
    struct Field {
        const char16_t* path;
        ULONG options;
        std::u16string* into;
    } fields[] = {
        {u"/service/portID", 4, &portID_},
        {u"/service/serviceURI", 4, &serviceURI_},
        {u"/service/additionalInfo/model", 4, &model_},
        {u"/service/additionalInfo/address", 4, &address_},
        {u"/service/additionalInfo/hostname", 4, &hostname_},
        {u"/service/additionalInfo/addressType", 4, &addressType_},
        {u"/service/additionalInfo/friendlyName", 4, &friendlyName_},
        {u"/service/additionalInfo", 8, &additionalInfo_},
    };
    for (const Field& f : fields)
        if (FAILED(hr = ReadText(doc.get(), f.path, f.options, *f.into))) return hr;
    serviceID_ = id;
    QV_LOG(5, "CreateService: mModel: %S mAddress %S", model_.c_str(), address_.c_str());
    if (model_ == u"0") QV_LOG(2, "CreateService: Model is 0");
    if (portID_ == u"InitializeFlag") {
        QV_LOG(3, "CreateService: Ignoring InitializeFlag portMap entry, returning E_FAIL.");
        return E_FAIL;
    }
    if (EqualsNoCaseAscii(addressType_, u"IP")) homepage_ = u"http://" + address_;
    else if (EqualsNoCaseAscii(addressType_, u"IPv6")) homepage_ = u"http://[" + address_ + u"]";
    else homepage_.clear();
    inPrintersFolder_ = !friendlyName_.empty();
    supported_ = !serviceID_.empty();
    return Self(ppService);
}

// ---- IPUService ---------------------------------------------------------------

HRESULT CService::get_portID(BSTR* pID) { return CopyOut(portID_, pID); }
HRESULT CService::get_serviceID(BSTR* pID) { return CopyOut(serviceID_, pID); }
HRESULT CService::get_serviceURI(BSTR* pURI) { return CopyOut(serviceURI_, pURI); }
HRESULT CService::get_model(BSTR* pVal) { return CopyOut(model_, pVal); }
HRESULT CService::get_friendlyName(BSTR* pVal) { return CopyOut(friendlyName_, pVal); }
HRESULT CService::get_address(BSTR* pVal) { return CopyOut(address_, pVal); }
HRESULT CService::get_addressType(BSTR* pVal) { return CopyOut(addressType_, pVal); }
HRESULT CService::get_homepage(BSTR* pVal) { return CopyOut(homepage_, pVal); }
HRESULT CService::get_hostname(BSTR* pVal) { return CopyOut(hostname_, pVal); }
HRESULT CService::get_additionalInfo(BSTR* pVal) { return CopyOut(additionalInfo_, pVal); }

HRESULT CService::IsSupported(LONG* supported) {
    if (!supported) return E_POINTER;
    *supported = supported_ ? 1 : 0;
    return S_OK;
}

HRESULT CService::InPrintersFolder(LONG* inPF) {
    if (!inPF) return E_POINTER;
    *inPF = inPrintersFolder_ ? 1 : 0;
    return S_OK;
}

HRESULT CService::get_friendlyNames(REFIID, IUnknown** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return S_OK;
}

// ---- IServiceCore: the ticket agent ---------------------------------------------

HRESULT CService::GetTicketAgent(IUnknown** ppTicketAgent) {
    return qv::Guard(kErrors, [&] {
        if (!ppTicketAgent) return E_POINTER;
        *ppTicketAgent = nullptr;
        if (!agent_) {
            QV_LOG(4, "GetTicketAgent: TicketAgent is null, creating TicketAgent.");
            HRESULT hr = MakeTicketAgent();
            if (FAILED(hr)) {
                QV_LOG(2, "GetTicketAgent: Warning - error creating TicketAgent.");
                return hr;
            }
        }
        return agent_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppTicketAgent));
    });
}

HRESULT CService::MakeTicketAgent() {
    qv::ComPtr<ITicketAgentFactory> factory;
    HRESULT hr = qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory);
    if (FAILED(hr)) {
        QV_LOG(1, "CreateTicketAgent: Error Creating TicketAgentFactory");
        return hr;
    }
    qv::ComPtr<IUnknown> made;
    hr = factory->CreateTicketAgent(MakeBstr(serviceID_), MakeBstr(serviceURI_), made.put());
    if (SUCCEEDED(hr) && !made) hr = E_FAIL;
    if (FAILED(hr)) {
        QV_LOG(1, "CreateTicketAgent: Error Creating TicketAgent");
        return hr;
    }
    qv::ComPtr<ITicketAgent> agent;
    hr = made->QueryInterface(IID_ITicketAgent, agent.put_void());
    if (FAILED(hr) || !agent) {
        QV_LOG(1, "CreateTicketAgent: Error querying ITicketAgent interface.");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    agent_ = std::move(agent);
    return S_OK;
}

// ---- IPUService: a SOAP wrapper for one of the device's services -------------------

HRESULT CService::CreateServiceInstance(BSTR serviceType, IUnknown** ppService) {
    return qv::Guard(kErrors, [&] {
        if (!ppService) return E_POINTER;
        *ppService = nullptr;
        FindServiceInstance(serviceType, ppService);
        return *ppService ? S_OK : E_NOINTERFACE;
    });
}

HRESULT CService::FindServiceInstance(BSTR serviceType, IUnknown** ppService) {
    qv::ComPtr<IPortMap> map;
    if (FAILED(qv::CreateByProgId(PROGID_PortMap, map))) {
        QV_LOG(5, "CService::CreateServiceInstance(), map.CreateInstance)) failed!");
        return E_FAIL;
    }
    qv::ComPtr<ISoapWrapperInit> wrapper;
    if (FAILED(qv::CreateByProgId(u"RADIZ.SoapWrapper", wrapper))) {
        QV_LOG(5, "CService::CreateServiceInstance(), pResult.CreateInstance() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IIterator> unusedList;
    if (FAILED(qv::CreateByProgId(u"RADIZ.DeviceList.1", unusedList))) {
        QV_LOG(5, "CService::CreateServiceInstance(), devList.CreateInstance() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IContent> search;
    if (FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent.1", search))) {
        QV_LOG(5, "CService::CreateServiceInstance(), searchDevice.CreateInstance() failed!");
        return E_FAIL;
    }
    if (FAILED(search->put_PortID(MakeBstr(portID_)))) {
        QV_LOG(5, "CService::CreateServiceInstance(), put_PortID() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IIterator> devices;
    if (FAILED(map->GetMatchingDevices(search.get(), devices.put())) || !devices) {
        QV_LOG(5, "CService::CreateServiceInstance(), GetMatchingDevices() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IContent> device;
    if (devices->First(device.put()) != S_OK || !device) {
        QV_LOG(5, "CService::CreateServiceInstance(), devList->First() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IUnknown> list;
    if (FAILED(device->get_ServiceList(list.put())) || !list) {
        QV_LOG(5, "CService::CreateServiceInstance(), get_ServiceList() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IIterator> services;
    if (FAILED(list->QueryInterface(IID_IIterator, services.put_void())) || !services) {
        QV_LOG(5, "CService::CreateServiceInstance(), QueryInterface() failed!");
        return E_FAIL;
    }
    qv::ComPtr<IContent> service;
    if (services->First(service.put()) != S_OK || !service) {
        QV_LOG(5, "CService::CreateServiceInstance(), servList2->First() failed!");
        return E_FAIL;
    }
    for (bool first = true;; first = false) {
        qv::Bstr type;
        if (FAILED(service->get_ServiceType(type.put()))) {
            if (first) {
                QV_LOG(5, "CService::CreateServiceInstance(), get_ServiceType() failed!");
                return E_FAIL;
            }
            QV_LOG(5, "CService::CreateServiceInstance(), get_ServiceType() failed in while loop!");
        } else if (type.view() == qv::View(serviceType)) {
            qv::Bstr address;
            if (FAILED(service->get_ServiceAddress(address.put()))) {
                QV_LOG(5, "CService::CreateServiceInstance(), get_ServiceAddress() in while loop failed!");
                return E_FAIL;
            }
            if (FAILED(wrapper->Init(MakeBstr(qv::View(serviceType)), address))) {
                QV_LOG(5, "CService::CreateServiceInstance(), pResult->Init() in while loop failed!");
                return E_FAIL;
            }
            return wrapper->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppService));
        } else if (!first) {
            QV_LOG(5, "CService::CreateServiceInstance(), bstrServiceType == bstrGottenServiceType test failed in while loop!");
        }
        HRESULT hr = services->Next(service.put());
        if (FAILED(hr)) QV_LOG(5, "CService::CreateServiceInstance(), servList2->Next() failed in while loop!");
        if (hr != S_OK || !service) return E_FAIL;
    }
}

}  // namespace zivsvc
