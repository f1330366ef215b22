#include "CClientAPI.h"
#include "Content.h"
#include "Discovery.h"
#include "PortMap.h"
#include "TicketAgent.h"
#include "base/strconv.h"
#include "com/owners.h"

namespace clientapi {

namespace {
const qv::ErrorSource kErrors{u"RADIZ.ClientAPI", &IID_IVanduClientAPI, 2, {}};

struct Walk {
    ITicketAgentFactory* factory;
    qv::ComPtr<IUnknown>& agent;

    // S_OK for a service that does not match or whose agent was made, else
    // the failing step's result.
    HRESULT Visit(IContent* service, bool first) {
        qv::Bstr id, address;
        HRESULT hr = service->get_ServiceID(id.put());
        if (hr != S_OK) {
            QV_LOG(2, first ? "CCA::getTicketAgentFromPort, get_ServiceID in First block failed"
                            : "CCA::getTicketAgentFromPort, get_ServiceID in Next block failed");
            return hr;
        }
        if (id.utf8().find("WSS") == std::string::npos) {
            QV_LOG(2, first ? "CCA::getTicketAgentFromPort, didn't find match to searchstring in First"
                            : "CCA::getTicketAgentFromPort, didn't find match to searchstring in Next");
            return S_OK;
        }
        QV_LOG(2, "CCA::getTicketAgentFromPort, serviceID found: %S.", id.str().c_str());
        hr = service->get_ServiceAddress(address.put());
        if (hr != S_OK) {
            QV_LOG(2, first ? "CCA::getTicketAgentFromPort, get_ServiceAddress in First failed."
                            : "CCA::getTicketAgentFromPort, get_ServiceAddress in Next failed.");
            return hr;
        }
        QV_LOG(2, "CCA::getTicketAgentFromPort, serviceAddress found: %S.", address.str().c_str());
        qv::ComPtr<IUnknown> made;
        hr = factory->CreateTicketAgent(id.get(), address.get(), made.put());
        if (hr == S_OK && !made) hr = E_FAIL;
        if (hr != S_OK) {
            QV_LOG(2, first ? "CCA::getTicketAgentFromPort, CreateTicketAgent failed in First"
                            : "CCA::getTicketAgentFromPort, CreateTicketAgent in Next failed");
            return hr;
        }
        QV_LOG(2, first ? "CCA::getTicketAgentFromPort SUCCEEDED in First" : "CCA::getTicketAgentFromPort SUCCEEDED in Next");
        agent = made;
        return S_OK;
    }
};

HRESULT Services(IIterator* list, ITicketAgentFactory* factory, qv::ComPtr<IUnknown>& agent) {
    Walk walk{factory, agent};
    qv::ComPtr<IContent> service;
    HRESULT result = list->First(service.put());
    if (result != S_OK) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, First failed");
    } else {
        result = walk.Visit(service.get(), true);
    }
    for (;;) {
        HRESULT hr = list->Next(service.put());
        if (hr != S_OK) {
            QV_LOG(2, "CCA::getTicketAgentFromPort, Next not S_OK");
            if (FAILED(hr)) result = hr;
            break;
        }
        if (walk.Visit(service.get(), false) != S_OK) break;
    }
    return result;
}
}  // namespace

HRESULT CClientAPI::TicketAgentFromPort(std::u16string_view portId, qv::ComPtr<IUnknown>& agent) {
    agent.reset();
    QV_LOG(4, "Entering CCA::getTicketAgentFromPort, looking for port: %S", std::u16string(portId).c_str());
    qv::ComPtr<ITicketAgentFactory> factory;
    HRESULT hr = qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory);
    if (FAILED(hr)) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, create TicketAgentFactory failed, hr: %X", static_cast<unsigned>(hr));
        return hr;
    }
    qv::ComPtr<IPortMap> map;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_PortMap, map))) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, create PortMap failed");
        return hr;
    }
    qv::ComPtr<IContent> search;
    if (FAILED(hr = qv::CreateByProgId(u"RADIZ.DeviceContent.1", search))) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, create device failed");
        return hr;
    }
    qv::Bstr port(portId);
    if (FAILED(hr = search->put_PortID(port.get()))) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, put_PortID failed");
        return hr;
    }
    try {
        qv::ComPtr<IIterator> devices;
        hr = map->GetMatchingDevices(search.get(), devices.put());
        if (hr != S_OK || !devices) {
            QV_LOG(2, "CCA::getTicketAgentFromPort, GetMatchingDevices() failed");
            return FAILED(hr) ? hr : CLIENTAPI_E_NOAGENT;
        }
        qv::ComPtr<IContent> device;
        qv::ComPtr<IUnknown> listUnknown;
        qv::ComPtr<IIterator> services;
        if ((hr = devices->First(device.put())) != S_OK || !device) return FAILED(hr) ? hr : CLIENTAPI_E_NOAGENT;
        if ((hr = device->get_ServiceList(listUnknown.put())) != S_OK || !listUnknown ||
            FAILED(listUnknown->QueryInterface(IID_IIterator, services.put_void()))) {
            QV_LOG(2, "CCA::getTicketAgentFromPort, get_ServiceList() failed");
            return FAILED(hr) ? hr : CLIENTAPI_E_NOAGENT;
        }
        hr = Services(services.get(), factory.get(), agent);
    } catch (...) {
        QV_LOG(2, "CCA::getTicketAgentFromPort, unexpected exception, failing!");
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !agent) hr = CLIENTAPI_E_NOAGENT;
    if (FAILED(hr)) agent.reset();
    return hr;
}

HRESULT CClientAPI::getTicketAgentFromPort(BSTR portID, IUnknown** ppTicketAgent) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!ppTicketAgent) return E_POINTER;
        *ppTicketAgent = nullptr;
        qv::ComPtr<IUnknown> agent;
        HRESULT hr = TicketAgentFromPort(qv::View(portID), agent);
        if (SUCCEEDED(hr)) *ppTicketAgent = agent.detach();
        return hr;
    });
}

HRESULT CClientAPI::getCapTicketFromPort(BSTR portID, BSTR* pCapTicket) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!pCapTicket) return E_POINTER;
        *pCapTicket = nullptr;
        QV_LOG(4, "Entering CCA::getCapTicketFromPort, looking for port: %S", std::u16string(qv::View(portID)).c_str());
        qv::ComPtr<IUnknown> agent;
        HRESULT hr = TicketAgentFromPort(qv::View(portID), agent);
        if (FAILED(hr)) {
            QV_LOG(2, "CCA::getCapTicketFromPort, getTicketAgentFromPort failed");
            return hr;
        }
        ITicketAgent* ticketAgent = nullptr;
        if (FAILED(hr = agent->QueryInterface(IID_ITicketAgent, reinterpret_cast<void**>(&ticketAgent))) || !ticketAgent) {
            QV_LOG(2, "CCA::getCapTicketFromPort, QueryInterface failed");
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        QV_LOG(2, "CCA::getCapTicketFromPort, QueryInterface succeeded");
        hr = ticketAgent->GetCapabilitiesTicket(pCapTicket);
        if (FAILED(hr)) QV_LOG(2, "CCA::getCapTicketFromPort, GetCapabilitiesTicket failed");
        else QV_LOG(4, "CCA::getCapTicketFromPort, pCapTicket: %S", std::u16string(qv::View(*pCapTicket)).c_str());
        ULONG left = ticketAgent->Release();
        QV_LOG(2, "CCA::getCapTicketFromPort, refCount on pAgent after ->Release on it is : %lu", static_cast<unsigned long>(left));
        return hr;
    });
}

}  // namespace clientapi
