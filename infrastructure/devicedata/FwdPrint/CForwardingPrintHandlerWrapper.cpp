#include "CForwardingPrintHandlerWrapper.h"

#include <string_view>
#include "Content.h"
#include "Discovery.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Component.h"

namespace fwdprint {

namespace {

constexpr ULONG kGetText = 4;

// Every method: the entry and exit lines, and every exception mapped to its
// code (CPException) or E_FAIL. A failure raised with a success code (an
// S_FALSE answer) is returned as E_FAIL, so no caller takes it for success.
// An ExceptionInfo given and still empty receives the exception's text.
const qv::Boundary kBoundary{
    .to = qv::FailureTo::ExceptionInfo,
    .keepInfo = true,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = {.from = qv::CodeFrom::ThrownFailed, .line = qv::kCPExceptionLine, .showThrown = true},
    .standard = {.line = "%s - %s", .args = qv::LineArgs::NameWhatCode},
    .unknown = {.line = qv::kUnexpectedLine, .text = "Unexpected Exception"},
};

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) qv::Fail(hr, what);
}

std::u16string Text(BSTR b) { return std::u16string(qv::View(b)); }

// The third "/"-separated token, empty ones skipped; empty when there is none.
std::u16string DeviceAddress(std::u16string_view serviceAddress) {
    int index = 0;
    size_t at = 0;
    while (at < serviceAddress.size()) {
        const size_t end = std::min(serviceAddress.find(u'/', at), serviceAddress.size());
        if (end > at && ++index == 3) return std::u16string(serviceAddress.substr(at, end - at));
        at = end + 1;
    }
    return {};
}

}  // namespace

CForwardingPrintHandlerWrapper::~CForwardingPrintHandlerWrapper() {
    subscriptions_.clear();
    events_ = nullptr;
}

void CForwardingPrintHandlerWrapper::FindJobControlService(const std::u16string& address) {
    qv::ComPtr<IPortMap> map;
    qv::ComPtr<IContent> query;
    Check(qv::CreateByProgId(PROGID_PortMap, map), "Could not create RADIZ.PortMap.1");
    Check(qv::CreateByProgId(u"RADIZ.DeviceContent", query), "Could not create RADIZ.DeviceContent");
    Check(query->put_Address(qv::MakeBstr(address).get()), "Could not set the device address");
    qv::ComPtr<IIterator> devices;
    Check(map->GetMatchingDevices(query.get(), devices.put()), "GetMatchingDevices failed");
    qv::ComPtr<IContent> device;
    if (devices) devices->First(device.put());
    if (!device) qv::Fail(E_FAIL, "Could not find IJobControl service for device");
    qv::ComPtr<IUnknown> list;
    Check(device->get_ServiceList(list.put()), "get_ServiceList on deviceContent failed");
    qv::ComPtr<IIterator> services;
    if (list) list.As(services);
    qv::ComPtr<IContent> service;
    if (services) services->First(service.put());
    while (service) {
        qv::Bstr supported;
        if (SUCCEEDED(service->get_InterfaceSupported(supported.put())) && supported.str() == u"IJobControl") {
            // Service records leave the port to their device.
            qv::Bstr port, id, at;
            if (FAILED(service->get_PortID(port.put())) || !port.get()) device->get_PortID(port.put());
            service->get_ServiceID(id.put());
            service->get_ServiceAddress(at.put());
            portId_ = port.str();
            serviceId_ = id.str();
            serviceAddress_ = at.str();
            return;
        }
        qv::ComPtr<IContent> next;
        if (FAILED(services->Next(next.put()))) break;
        service = next;
    }
    qv::Fail(E_FAIL, "Could not find IJobControl service for device");
}

qv::ComPtr<ITicketAgent> CForwardingPrintHandlerWrapper::MakeAgent() const {
    constexpr const char* kNone = "Unable to create ticket agent instance";
    qv::ComPtr<ITicketAgentFactory> factory;
    HRESULT hr = qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory);
    qv::ComPtr<IUnknown> made;
    if (SUCCEEDED(hr))
        hr = factory->CreateTicketAgent(qv::MakeBstr(serviceId_).get(), qv::MakeBstr(serviceAddress_).get(), made.put());
    qv::ComPtr<ITicketAgent> agent;
    if (SUCCEEDED(hr) && made) hr = made.As(agent);
    if (FAILED(hr)) qv::Fail(hr, kNone);
    if (!agent) qv::Fail(E_FAIL, kNone);
    return agent;
}

qv::ComPtr<IJobControl> CForwardingPrintHandlerWrapper::JobControl() const {
    qv::ComPtr<IJobControl> control;
    const HRESULT hr = events_ ? events_.As(control) : E_NOINTERFACE;
    if (FAILED(hr) || !control) qv::Fail(FAILED(hr) ? hr : E_FAIL, "Could not get IJobControl from TicketAgent");
    return control;
}

// --- ILoadableModule -------------------------------------------------------------

HRESULT CForwardingPrintHandlerWrapper::Init(BSTR initString) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Init", nullptr, [&] {
        events_ = nullptr;
        const HRESULT base = JobHandler::Init(initString);
        if (FAILED(base)) qv::Fail(base, "Could not initialize ForwardingPrintHandler base class");
        const std::u16string device = DeviceAddress(Property(u"WSS_ServiceAddress").value_or(u""));
        // An empty address would match every device in the map.
        if (device.empty()) qv::Fail(E_FAIL, "Could not find IJobControl service for device");
        FindJobControlService(device);
        qv::ComPtr<ITicketAgent> agent = MakeAgent();
        qv::ComPtr<IPUComBaseEvent> events;
        const HRESULT hr = agent.As(events);
        if (FAILED(hr) || !events) qv::Fail(FAILED(hr) ? hr : E_FAIL, "Could not get IPUComBaseEvent on TicketAgent instance");
        events_ = events;
        return S_OK;
    });
}

HRESULT CForwardingPrintHandlerWrapper::Start() {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Start", nullptr, [] { return S_OK; });
}

HRESULT CForwardingPrintHandlerWrapper::Stop() {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Stop", nullptr, [] { return S_OK; });
}

// --- IJobHandler -----------------------------------------------------------------

HRESULT CForwardingPrintHandlerWrapper::RetrieveJobEvents(BSTR* jobEvents) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::RetrieveJobEvents", nullptr,
                   [&] { return JobHandler::RetrieveJobEvents(jobEvents); });
}

HRESULT CForwardingPrintHandlerWrapper::GetWorkflowCapabilities(BSTR, BSTR* capabilitiesTicket) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::GetWorkflowCapabilities", nullptr, [&] {
        qv::ComPtr<ITicketAgent> agent;
        const HRESULT got = events_ ? events_.As(agent) : E_NOINTERFACE;
        if (FAILED(got) || !agent) qv::Fail(FAILED(got) ? got : E_FAIL, "Could not get ITicketAgent interface");
        const HRESULT hr = agent->GetCapabilitiesTicket(capabilitiesTicket);
        if (FAILED(hr)) QV_LOG(1, "%s", "GetWorkflowCapabilities request on forwarding Workflow Service failed");
        return hr;
    });
}

HRESULT CForwardingPrintHandlerWrapper::SubmitJob(BSTR intentTicket, BSTR* responseTicket) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::SubmitJob", nullptr, [&] {
        const HRESULT hr = JobControl()->SubmitJob(intentTicket, responseTicket);
        if (hr != S_OK) QV_LOG(1, "%s", "SubmitJob request on forwarding Workflow Service failed");
        return hr;
    });
}

HRESULT CForwardingPrintHandlerWrapper::QueryJobStatus(BSTR queryJobStatusTicket, BSTR* intentTicket) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::QueryJobStatus", nullptr, [&] {
        const HRESULT hr = JobControl()->QueryJobStatus(queryJobStatusTicket, intentTicket);
        if (FAILED(hr)) QV_LOG(1, "%s", "QueryJobStatus request on forwarding Workflow Service failed");
        return hr;
    });
}

HRESULT CForwardingPrintHandlerWrapper::CancelJob(BSTR cancelJobRequestTicket) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::CancelJob", nullptr, [&] {
        constexpr const char* kInvalid = "Invalid Cancel Job Request Ticket.";
        qv::ComPtr<IJobControl> control = JobControl();
        if (!spareAccessor) qv::Fail(E_FAIL, kInvalid);
        HRESULT hr = spareAccessor->LoadXML(cancelJobRequestTicket);
        if (hr != S_OK) qv::Fail(hr, kInvalid);
        qv::Bstr jobUri, message;
        hr = spareAccessor->XMLGet(qv::MakeBstr(u"//JobUri").get(), kGetText, jobUri.put());
        if (hr != S_OK) qv::Fail(hr, kInvalid);
        hr = spareAccessor->XMLGet(qv::MakeBstr(u"//documentMessage").get(), kGetText, message.put());
        if (FAILED(hr)) qv::Fail(hr, kInvalid);
        hr = hr == S_FALSE ? control->CancelJob(jobUri.get()) : control->CancelJobWithMessage(jobUri.get(), message.get());
        if (FAILED(hr)) qv::Fail(hr, "Cancel Job failure.");
        return hr;
    });
}

HRESULT CForwardingPrintHandlerWrapper::EndJob(BSTR) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::EndJob", nullptr, [] { return E_NOTIMPL; });
}

// --- IPUComBaseEvent ---------------------------------------------------------------

HRESULT CForwardingPrintHandlerWrapper::Subscribe(BSTR SubscriptionInfo, BSTR FilterProperties, BSTR ConsumerInterface,
                                                  BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* SubscriptionID) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Subscribe", ExceptionInfo, [&] {
        if (!SubscriptionID) qv::Fail(E_POINTER, "Could not subscribe for event on device: Subscribe failed.");
        qv::ComPtr<ITicketAgent> agent = MakeAgent();
        qv::ComPtr<IPUComBaseEvent> events;
        const HRESULT got = agent.As(events);
        if (FAILED(got) || !events) qv::Fail(FAILED(got) ? got : E_FAIL, "Could not get IPUComBaseEvent from TicketAgent.");
        const HRESULT hr =
            events->Subscribe(SubscriptionInfo, FilterProperties, ConsumerInterface, SessionInfo, ExceptionInfo, SubscriptionID);
        const HRESULT failure = hr == S_OK ? E_FAIL : hr;
        const bool none = hr != S_OK || !*SubscriptionID;
        if (none || SysStringLen(*SubscriptionID) == 0) {
            // A failed subscription hands out no id.
            SysFreeString(*SubscriptionID);
            *SubscriptionID = nullptr;
            qv::Fail(failure, none ? "Could not subscribe for event on device: Subscribe failed."
                                   : "Could not get Subscription ID.");
        }
        subscriptions_[Text(*SubscriptionID)] = qv::ComPtr<IUnknown>(agent.get());
        return hr;
    });
}

HRESULT CForwardingPrintHandlerWrapper::Unsubscribe(BSTR SubscriptionID, BSTR SessionInfo, BSTR* ExceptionInfo) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Unsubscribe", ExceptionInfo, [&] {
        const std::u16string id = Text(SubscriptionID);
        const auto it = subscriptions_.find(id);
        qv::ComPtr<IUnknown> agent = it != subscriptions_.end() ? it->second : qv::ComPtr<IUnknown>(MakeAgent().get());
        qv::ComPtr<IPUComBaseEvent> events;
        const HRESULT got = agent.As(events);
        if (FAILED(got) || !events)
            qv::Fail(FAILED(got) ? got : E_FAIL, "Could not get IPUComBaseEvent interface from TicketAgent");
        const HRESULT hr = events->Unsubscribe(SubscriptionID, SessionInfo, ExceptionInfo);
        if (hr != S_OK) qv::Fail(hr, "Unsubscription Failed");
        subscriptions_.erase(id);
        return S_OK;
    });
}

// Forwards one query to the agent Init made; any answer but S_OK fails with failed.
#define QV_FORWARD_QUERY(method, failed, call)                                                              \
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::" #method, ExceptionInfo, [&] {                        \
        if (!events_) qv::Fail(E_FAIL, "IPUComBaseEvent pointer not initialized");                         \
        const HRESULT hr = events_->call;                                                                   \
        if (hr != S_OK) qv::Fail(hr, failed);                                                               \
        return S_OK;                                                                                        \
    })

HRESULT CForwardingPrintHandlerWrapper::GetSupportedEvents(BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* EventList) {
    QV_FORWARD_QUERY(GetSupportedEvents, "GetSupportedEvents failed",
                     GetSupportedEvents(SessionInfo, ExceptionInfo, EventList));
}

HRESULT CForwardingPrintHandlerWrapper::GetSubscriptionIDList(BSTR SessionInfo, BSTR* ExceptionInfo,
                                                              BSTR* SubscriptionIDList) {
    QV_FORWARD_QUERY(GetSubscriptionIDList, "GetSubscriptionIDList failed",
                     GetSubscriptionIDList(SessionInfo, ExceptionInfo, SubscriptionIDList));
}

HRESULT CForwardingPrintHandlerWrapper::GetSubscriptionDetails(BSTR SubscriptionID, BSTR SessionInfo, BSTR* ExceptionInfo,
                                                               BSTR* SubscriptionDetails) {
    QV_FORWARD_QUERY(GetSubscriptionDetails, "GetSubscriptionDetails failed",
                     GetSubscriptionDetails(SubscriptionID, SessionInfo, ExceptionInfo, SubscriptionDetails));
}

HRESULT CForwardingPrintHandlerWrapper::GetEventProperties(BSTR EventName, BSTR SessionInfo, BSTR* ExceptionInfo,
                                                           BSTR* EventPropertyList) {
    QV_FORWARD_QUERY(GetEventProperties, "GetEventProperties failed",
                     GetEventProperties(EventName, SessionInfo, ExceptionInfo, EventPropertyList));
}

HRESULT CForwardingPrintHandlerWrapper::GetEventSystemCapabilities(BSTR SessionInfo, BSTR* ExceptionInfo,
                                                                   BSTR* EventCapabilities) {
    QV_FORWARD_QUERY(GetEventSystemCapabilities, "GetEventSystemCapabilities failed",
                     GetEventSystemCapabilities(SessionInfo, ExceptionInfo, EventCapabilities));
}

#undef QV_FORWARD_QUERY

// --- IPUComBaseClient --------------------------------------------------------------

HRESULT CForwardingPrintHandlerWrapper::Deliver(BSTR, BSTR*) {
    return qv::Guard(kBoundary, "CForwardingPrintHandlerWrapper::Deliver", nullptr, [] { return E_NOTIMPL; });
}

}  // namespace fwdprint
