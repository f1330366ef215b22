// The export test: the printer's firmware revision from its device data,
// read on a worker through the device-data handler.
#include "FreshWorker.h"
#include "PUService.h"
#include "ZivSvc.h"
#include "QVPXDH.h"
#include "TicketRequest.h"
#include "common/CPComPtr.h"
#include "common/DeviceNamespaces.h"

namespace ticketcomm {

std::optional<std::string> FirmwareRevision(const std::string& xml) {
    const size_t system = xml.find("<xdm:Component id=\"dev1000\" componentType=\"system\">");
    if (system == std::string::npos) return std::nullopt;
    const std::string open = "<dd:Revision>", close = "</dd:Revision>";
    const size_t begin = xml.find(open, system);
    if (begin == std::string::npos) return std::nullopt;
    const size_t end = xml.find(close, begin + open.size());
    if (end == std::string::npos) return std::nullopt;
    return xml.substr(begin + open.size(), end - begin - open.size());
}

HRESULT TicketLink::InternalTestExport(IUnknown* params) {
    return Frame("CTicketComm::InternalTestExport", params, [&](Ticket& t) -> HRESULT {
        const std::string host = Required(t, u"host");
        qv::ComPtr<IPUListServices> list;
        if (FAILED(qv::CreateByProgId(VIPROGID_PUListServices, list))) throw Failed{"Error in CoCreateInstance"};
        qv::ComPtr<IUnknown> found;
        if (FAILED(list->GetServiceByAddress(qv::Bstr(qv::ToUtf16(host)), found.put())) || !found)
            throw Failed{"Error in GetServiceByAddress"};
        qv::ComPtr<IPUService> service;
        if (FAILED(found->QueryInterface(IID_IPUService, service.put_void())) || !service)
            throw Failed{"Error in ppService->QueryInterface"};
        qv::Bstr id, uri;
        service->get_serviceID(id.put());
        service->get_serviceURI(uri.put());
        qv::ComPtr<IASIHandler> handler;
        const HRESULT made = qv::CreateByProgId(VIPROGID_ZIVHandler, handler);
        if (FAILED(made)) {
            t.Outcome("ERROR");
            return made;
        }
        const std::u16string prefixes = std::u16string(u"<Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>") +
                                        qv::devicens::kXdm + u"</URL></PrefixMap><PrefixMap><Prefix>dd</Prefix><URL>" +
                                        qv::devicens::kDictionaries + u"</URL></PrefixMap></Prefixes>";
        qv::Bstr data;
        if (FAILED(handler->GetData(id, uri, qv::Bstr(prefixes), qv::Bstr(u"/xdm:Device/xdm:Information//*"),
                                    VARIANT_FALSE, data.put())))
            throw Failed{"Error! Unknown exception thrown!"};
        const auto revision = data.view().empty() ? std::nullopt : FirmwareRevision(qv::ToUtf8(data.view()));
        if (!revision || revision->empty()) {
            t.Outcome("ERROR");
            return S_OK;
        }
        t.Set(u"FWVersion", qv::ToUtf16(*revision));
        t.Outcome("OK", 5, "TestExport successfully executed");
        return S_OK;
    });
}

HRESULT TicketLink::TestExport(IUnknown* params) {
    const HRESULT checked = Frame("CTicketComm::TestExport", params, [&](Ticket& t) -> HRESULT {
        Required(t, u"host");
        return S_OK;
    });
    if (FAILED(checked)) return checked;
    return StartWorker(params, "CTicketComm::TestExport", "TestExport", {},
                       OnFreshObject(false, [](TicketLink& link, IUnknown* c) { return link.InternalTestExport(c); }));
}

}  // namespace ticketcomm
