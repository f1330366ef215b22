#include "PortMapFacade.h"

#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace svcfinder {
namespace {

const char kClass[] = "PortMapFacade";

// Entry and exit lines of one operation, and what an exception in it writes.
const qv::TraceTable kTrace{3, "Entering %s::%s ", "Exiting %s::%s "};
const qv::TraceTable kTraceDetail{5, "Entering %s::%s ", "Exiting %s::%s "};
const qv::TraceTable kTraceCaught{3, "Entering %s::%s ", "Exiting %s::%s ", "%s: Caught an exception!!"};
const qv::TraceTable kTraceUnhandled{3, "Entering %s::%s ", "Exiting %s::%s ",
                                     "%s:Caught an unhandled exception setting hr to E_FAIL."};

std::optional<std::u16string> Text(std::u16string_view v) { return std::u16string(v); }

template <class I> HRESULT Create(const char16_t* progId, qv::ComPtr<I>& out, const char* ok, const char* failed) {
    HRESULT hr = qv::CreateByProgId(progId, out);
    if (SUCCEEDED(hr))
        QV_LOG(3, ok, kClass);
    else
        QV_LOG(1, failed, kClass);
    return hr;
}

HRESULT NewService(qv::ComPtr<IContent>& out) {
    return Create(u"RADIZ.ServiceContent.1", out, "%s: create IContent Service is OK", "%s: Not able to create Service");
}

HRESULT NewServiceList(qv::ComPtr<IIterator>& out) {
    return Create(u"RADIZ.ServiceList.1", out, "%s: create IContent Service List is OK",
                  "%s: Not able to create Service List");
}

HRESULT PutBstr(IContent* record, HRESULT (IContent::*put)(BSTR), const std::optional<std::u16string>& text) {
    qv::Bstr b;
    if (text) {
        b = qv::Bstr(*text);
        if (b.null()) return E_OUTOFMEMORY;
    }
    return (record->*put)(b);
}

}  // namespace

PortMapFacade::PortMapFacade(IPortMap* portMap, std::u16string_view portId, std::u16string_view model,
                             std::u16string_view snippet, int connectionCode, int addressCode)
    : portMap_(portMap), snippet_(snippet), model_(model), connectionCode_(connectionCode), addressCode_(addressCode) {
    try {
        if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor_)))
            QV_LOG(1, "%s:CreateInstance IXMLSimpleAccessor FAILED", kClass);
        else
            QV_LOG(3, "%s:CreateInstance IXMLSimpleAccessor is OK", kClass);
        std::u16string text;
        if (GetElementText(u"friendlyName", text) == S_OK) friendlyName_ = text;
        if (GetElementText(u"address", text) == S_OK) address_ = text;
        if (GetElementText(u"addressType", text) == S_OK) addressType_ = text;
        if (GetElementText(u"connectionType", text) == S_OK) connectionType_ = text;
        if (GetElementText(u"hostname", text) == S_OK) hostName_ = text;
        portId_ = std::u16string(portId);
        GenerateEWSAddress();
    } catch (const std::exception&) {
        QV_LOG(1, "%s: Caught an exception. ", kClass);
    }
}

HRESULT PortMapFacade::GetElementText(std::u16string_view name, std::u16string& text) {
    if (!accessor_) return E_FAIL;
    qv::Bstr snippet(snippet_), path(name), value;
    if (snippet.null() || path.null()) return E_OUTOFMEMORY;
    if (FAILED(accessor_->LoadXML(snippet))) return E_FAIL;
    // The element's text: a name written "A &amp; B" in the snippet is the
    // name "A & B", which the record escapes once when it is stored.
    HRESULT hr = accessor_->XMLGet(path, 4, value.put());
    if (FAILED(hr)) return E_FAIL;
    if (hr != S_OK || value.view().empty()) return S_FALSE;
    text = value.str();
    return S_OK;
}

void PortMapFacade::GenerateEWSAddress() {
    QV_LOG(6, "Entering %s ", "PortMapFacade::GenerateEWSAddress");
    ewsUri_.reset();
    switch (connectionCode_) {
    case kConnNetwork:
        if (address_.find(u"DOT4") == std::u16string::npos && address_.find(u"USB") == std::u16string::npos)
            ewsUri_ = u"http://" + UrlHost(address_, addressCode_);
        break;
    case kConnUsb:
        ewsUri_ = u"qvpudcs://BIDI~" + address_ + u"~80";
        break;
    case kConnDot4:
        break;
    default:
        QV_LOG(1, "%s: EWSHomepage is empty! ", kClass);
        break;
    }
}

HRESULT PortMapFacade::PutText(IContent* record, HRESULT (IContent::*put)(BSTR), const std::optional<std::u16string>& text) {
    QV_LOG(6, "Entering %s ", "PortMapFacade::put");
    if (!text || text->empty()) return S_FALSE;
    return PutBstr(record, put, text);
}

HRESULT PortMapFacade::NewDevice(qv::ComPtr<IContent>& out) {
    return Create(u"RADIZ.DeviceContent.1", out, "%s: create IContent is OK", "%s: Not able to create IContent");
}

HRESULT PortMapFacade::AddDevice(std::u16string_view transport, const std::optional<std::u16string>& serviceId,
                                 const std::optional<std::u16string>& serviceAddress, bool raw) {
    // The services go in with the device: one write of the map, not two.
    qv::ComPtr<IIterator> services;
    bool listBuilt = false;
    {
        qv::Trace t(kTrace, kClass, "AddServices");
        try {
            listBuilt = SUCCEEDED(BuildServiceList(serviceId, serviceAddress, transport, raw, false, services));
        } catch (const CPException& e) {
            throw CPException(e.what(), e.code());
        } catch (const std::exception&) {
            QV_LOG(1, "%s: caught a loose exception", kClass);
        }
    }
    qv::Trace t(kTraceCaught, kClass, "AddDevice");
    HRESULT hr = qv::Guard(t, [&]() -> HRESULT {
        qv::ComPtr<IContent> record;
        if (FAILED(NewDevice(record))) return E_FAIL;
        if (FAILED(PutBstr(record.get(), &IContent::put_PortID, portId_))) QV_LOG(1, "%s: put_PortID failed!!", kClass);
        qv::Bstr readBack;
        record->get_PortID(readBack.put());
        QV_LOG(5, "%s: get_PortID %S", kClass, readBack.get() ? readBack.get() : u"");
        QV_LOG(5, "%s: model %S", kClass, model_.c_str());
        const std::pair<HRESULT (IContent::*)(BSTR), std::optional<std::u16string>> puts[] = {
            {&IContent::put_FriendlyName, friendlyName_}, {&IContent::put_Model, model_},
            {&IContent::put_Address, address_},           {&IContent::put_HostName, hostName_},
            {&IContent::put_AddressType, addressType_},   {&IContent::put_ConnectionType, connectionType_},
            {&IContent::put_OtherInfo, manufacturer_},    {&IContent::put_EWSHomepageURI, ewsUri_},
        };
        for (const auto& [put, text] : puts) {
            if (FAILED(PutText(record.get(), put, text))) {
                QV_LOG(1, "%s: put_* failed!!", kClass);
                QV_LOG(1, "%s: Caught an exception!!", kClass);
                return E_FAIL;
            }
        }
        if (listBuilt && FAILED(record->put_ServiceList(services.get()))) listBuilt = false;
        return portMap_->Add(record.get());
    });
    if (SUCCEEDED(hr) && !listBuilt) {
        // Added without its services, as when they could not be written after it.
        QV_LOG(1, "%s: Not able to add to the portMap", kClass);
        return E_FAIL;
    }
    return hr;
}

HRESULT PortMapFacade::FindDevice(std::u16string_view portId) {
    qv::ComPtr<IContent> record;
    HRESULT hr = FindDevice(portId, record);
    if (hr == S_OK && record) {
        qv::Bstr id;
        record->get_PortID(id.put());
        QV_LOG(3, "%s:Found portID %S ", kClass, id.get() ? id.get() : u"");
    }
    return hr;
}

HRESULT PortMapFacade::FindDevice(std::u16string_view portId, qv::ComPtr<IContent>& record) {
    qv::Trace t(kTrace, kClass, "FindDevice");
    record.reset();
    HRESULT hr = E_FAIL;
    try {
        std::u16string id(portId);
        QV_LOG(3, "%s: PortID = %S ", kClass, id.c_str());
        qv::ComPtr<IContent> query;
        hr = NewDevice(query);
        if (FAILED(hr)) return hr;
        hr = PutBstr(query.get(), &IContent::put_PortID, id);
        if (FAILED(hr)) return hr;
        qv::ComPtr<IIterator> list;
        hr = portMap_->GetMatchingDevices(query.get(), list.put());
        if (hr == S_OK && list) {
            HRESULT first = list->First(record.put());
            if (FAILED(first)) return first;
        }
        return hr;
    } catch (const std::exception&) {
        QV_LOG(1, "%s: Caught an exception ", kClass);
        return hr;
    }
}

HRESULT PortMapFacade::RemoveDevice(std::u16string_view portId) {
    qv::Trace t(kTraceUnhandled, kClass, "RemoveDevice");
    return qv::Guard(t, [&]() -> HRESULT {
        qv::ComPtr<IContent> found;
        HRESULT hr = FindDevice(portId, found);
        if (hr != S_OK) return hr;
        qv::ComPtr<IContent> record;
        hr = NewDevice(record);
        if (FAILED(hr)) return hr;
        hr = PutBstr(record.get(), &IContent::put_PortID, Text(portId));
        if (FAILED(hr)) return hr;
        return portMap_->Remove(record.get());
    });
}

HRESULT PortMapFacade::RemoveDevicebyFriendlyName(std::u16string_view name) {
    qv::Trace t(kTraceUnhandled, kClass, "RemoveDevicebyFriendlyName");
    return qv::Guard(t, [&]() -> HRESULT {
        qv::ComPtr<IContent> query;
        HRESULT hr = NewDevice(query);
        if (FAILED(hr)) return hr;
        hr = PutBstr(query.get(), &IContent::put_FriendlyName, Text(name));
        if (FAILED(hr)) return hr;
        qv::ComPtr<IIterator> list;
        hr = portMap_->GetMatchingDevices(query.get(), list.put());
        if (hr != S_OK) return hr;
        qv::ComPtr<IContent> record;
        hr = NewDevice(record);
        if (FAILED(hr)) return hr;
        hr = PutBstr(record.get(), &IContent::put_FriendlyName, Text(name));
        if (FAILED(hr)) return hr;
        return portMap_->Remove(record.get());
    });
}

HRESULT PortMapFacade::BuildServiceList(const std::optional<std::u16string>& serviceId,
                                        const std::optional<std::u16string>& serviceAddress, std::u16string_view transport,
                                        bool raw, bool refreshFails, qv::ComPtr<IIterator>& list) {
    HRESULT hr = NewServiceList(list);
    if (FAILED(hr)) return E_FAIL;
    qv::ComPtr<IContent> service;
    hr = NewService(service);
    if (FAILED(hr)) return E_FAIL;
    if (serviceId) {
        if (SUCCEEDED(PutBstr(service.get(), &IContent::put_ServiceID, serviceId)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_ServiceAddress, serviceAddress)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_Transport, Text(transport)))) {
            if (FAILED(list->Add(service.get()))) QV_LOG(1, "%s: Add services failed", kClass);
        } else {
            QV_LOG(1, "%s: put services failed", kClass);
        }
    }
    if (raw) {
        PrinterServices printer(address_, connectionCode_, addressCode_, model_);
        ServiceInfoList services;
        if (SUCCEEDED(printer.RefreshServiceList(services))) {
            QV_LOG(5, "%s: Able to retrieve services from device - adding to portMap", kClass);
            AddPrinterServices(list.get(), services);
            for (size_t i = 0; i < services.size(); ++i) QV_LOG(5, "%s: Deleted a ServiceInfo object", kClass);
        } else {
            QV_LOG(1, "%s: Not able to retrieve services from device", kClass);
            if (refreshFails) {
                QV_LOG(1, "%s: caught an exception", kClass);
                return E_FAIL;
            }
        }
    }
    return S_OK;
}

HRESULT PortMapFacade::AddServices(IContent* record, std::u16string_view transport,
                                   const std::optional<std::u16string>& serviceId,
                                   const std::optional<std::u16string>& serviceAddress, bool raw) {
    qv::Trace t(kTrace, kClass, "AddServices");
    qv::ComPtr<IIterator> list;
    if (!record || FAILED(BuildServiceList(serviceId, serviceAddress, transport, raw, true, list))) return E_FAIL;
    if (FAILED(record->put_ServiceList(list.get()))) {
        QV_LOG(1, "%s: Not able to add to the portMap", kClass);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT PortMapFacade::AddPrinterServices(IIterator* serviceList, const ServiceInfoList& services) {
    qv::Trace t(kTraceDetail, kClass, "AddPrinterServices");
    HRESULT result = E_FAIL;
    for (const auto& info : services) {
        qv::ComPtr<IContent> service;
        HRESULT created = NewService(service);
        if (FAILED(created)) {
            result = created;
            continue;
        }
        if (SUCCEEDED(PutBstr(service.get(), &IContent::put_ServiceID, info->serviceUrn)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_ServiceAddress, info->locationUri)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_Transport, info->transport)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_ServiceType, info->type)) &&
            SUCCEEDED(PutBstr(service.get(), &IContent::put_InterfaceSupported, info->interfaceText)) &&
            SUCCEEDED(service->put_Raw(info->raw ? VARIANT_TRUE : VARIANT_FALSE))) {
            result = serviceList->Add(service.get());
        } else {
            QV_LOG(1, "%s: Not able to put Service entry", kClass);
            result = created;
        }
    }
    return result;
}

HRESULT PortMapFacade::UpdateDevice(std::u16string_view portId, std::u16string_view transport,
                                    const std::optional<std::u16string>& serviceId,
                                    const std::optional<std::u16string>& serviceAddress, bool raw) {
    qv::Trace t(kTraceUnhandled, kClass, "UpdateDevice");
    return qv::Guard(t, [&]() -> HRESULT {
        qv::ComPtr<IContent> found;
        HRESULT hr = FindDevice(portId, found);
        if (hr != S_OK) return hr;
        qv::ComPtr<IContent> record;
        if (FAILED(NewDevice(record))) return E_FAIL;
        // OtherInfo stays as stored.
        const std::pair<HRESULT (IContent::*)(BSTR), std::optional<std::u16string>> puts[] = {
            {&IContent::put_PortID, Text(portId)},      {&IContent::put_FriendlyName, friendlyName_},
            {&IContent::put_Model, model_},             {&IContent::put_Address, address_},
            {&IContent::put_HostName, hostName_},       {&IContent::put_AddressType, addressType_},
            {&IContent::put_ConnectionType, connectionType_}, {&IContent::put_EWSHomepageURI, ewsUri_},
        };
        for (const auto& [put, text] : puts) {
            if (FAILED(PutText(record.get(), put, text))) {
                QV_LOG(1, "%s: put_* failed!!", kClass);
                QV_LOG(1, "%s:Caught an unhandled exception setting hr to E_FAIL.", kClass);
                return E_FAIL;
            }
        }
        if (FAILED(AddServices(record.get(), transport, serviceId, serviceAddress, raw))) {
            QV_LOG(1, "%s:Update failed ", kClass);
            return E_FAIL;
        }
        return portMap_->Update(record.get());
    });
}

}  // namespace svcfinder
