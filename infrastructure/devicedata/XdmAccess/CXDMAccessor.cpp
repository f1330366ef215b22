#include "CXDMAccessor.h"
#include "XdmTimers.h"
#include "MethodTrace.h"
#include <chrono>
#include <system_error>
#include "Content.h"
#include "Discovery.h"
#include "PortMap.h"
#include "common/ComGuard.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace xdmaccess {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.XDMAccessor", &IID_IXDMAccessor, 1, {}};

// A delivery that fails is logged; the change is not told again.
constexpr qv::FailureCase kNotDelivered{.line = "%s - Error delivering event to client"};
constexpr qv::Boundary kNotifyBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.line = "%s - %s - %x", .args = qv::LineArgs::NameWhatCode, .showThrown = true},
    .standard = kNotDelivered,
    .unknown = kNotDelivered,
};

qv::ComPtr<IXMLDOMDocument2> Load(std::u16string_view text) {
    HRESULT why = S_OK;
    auto doc = qv::dom::CreateDocument(&why);
    if (!doc) throw CPException("Could not create a DOM document", FAILED(why) ? why : E_FAIL);
    if (!qv::dom::LoadXml(doc.get(), text)) throw CPException("The document does not parse", E_FAIL);
    return doc;
}

std::u16string Field(IContent* c, HRESULT (IContent::*get)(BSTR*)) {
    qv::Bstr b;
    HRESULT hr = (c->*get)(b.put());
    return hr == S_OK ? b.str() : std::u16string();
}

}  // namespace

CXDMAccessor::~CXDMAccessor() { StopPolling(); }

HRESULT CXDMAccessor::GetData(BSTR xdmPath, BSTR xdmPrefixes, BSTR* xdmDocument) {
    qv::MethodTrace scope("CXDMAccessor::GetData");
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (!xdmDocument) return E_POINTER;
        *xdmDocument = nullptr;
        std::lock_guard lock(dataLock_);
        if (!agent_) return E_FAIL;
        qv::Bstr info, result;
        HRESULT got = agent_->GetData(xdmPath, xdmPrefixes, info.put(), result.put());
        if (FAILED(got)) {
            // The agent's own words, when it has any, tell the caller why.
            throw CPException(info.view().empty() ? std::string("GetData on TicketAgent failed") : info.utf8(), E_FAIL);
        }
        *xdmDocument = result.detach();
        return S_OK;
    });
    return scope.Exit(FAILED(hr) ? E_FAIL : hr);
}

HRESULT CXDMAccessor::ReadValue(const std::u16string& objectId, const NamespaceMap& namespaces, std::u16string& value) {
    qv::Bstr answer;
    HRESULT hr = GetData(qv::MakeBstr(objectId), qv::MakeBstr(PrefixesDocument(namespaces)), answer.put());
    if (FAILED(hr)) return hr;
    auto doc = Load(answer.view());
    const std::u16string selection = SelectionNamespaces(namespaces);
    if (!selection.empty()) qv::dom::SetProperty(doc.get(), u"SelectionNamespaces", selection);
    auto node = qv::dom::SelectSingle(doc.get(), objectId);
    if (!node) return E_FAIL;
    value = qv::dom::Text(node.get());
    return S_OK;
}

HRESULT CXDMAccessor::SetConfiguration(BSTR configXml) {
    qv::MethodTrace scope("CXDMAccessor::SetConfiguration");
    return scope.Exit(qv::Guard(kErrors, [&]() -> HRESULT {
        auto doc = Load(qv::View(configXml));
        auto prefixes = qv::dom::SelectSingle(doc.get(), u"//Configuration/Prefixes");
        if (!prefixes) throw CPException("The configuration has no Prefixes", E_FAIL);
        NamespaceMap map = ReadPrefixes(prefixes.get());
        const bool any = !map.empty();
        {
            std::lock_guard lock(triggerLock_);
            namespaces_ = std::move(map);
        }
        idleMs_ = kInfinite;
        activeMs_ = 0;
        return any ? S_OK : E_FAIL;
    }));
}

HRESULT CXDMAccessor::SelectIdleTimer(ULONG seconds) {
    qv::MethodTrace scope("CXDMAccessor::SelectIdleTimer");
    idleMs_ = PeriodMs(seconds, kInfinite, secondMs_);
    {
        // One poll at once with the new period, and the end of any faster polling.
        std::lock_guard lock(waitLock_);
        active_ = false;
        ++pulses_;
    }
    poller_.Wake();
    return scope.Exit(S_OK);
}

HRESULT CXDMAccessor::SelectActiveTimer(ULONG seconds) {
    qv::MethodTrace scope("CXDMAccessor::SelectActiveTimer");
    activeMs_ = PeriodMs(seconds, 0, secondMs_);
    return scope.Exit(S_OK);
}

HRESULT CXDMAccessor::EnableTrigger(BSTR objectID, BSTR triggerName, IUnknown* pClient) {
    qv::MethodTrace scope("CXDMAccessor::EnableTrigger");
    return scope.Exit(qv::Guard(kErrors, [&]() -> HRESULT {
        const std::u16string id(qv::View(objectID));
        std::lock_guard lock(triggerLock_);
        if (!client_ && pClient) pClient->QueryInterface(IID_IUnknown, client_.put_void());
        for (Trigger& t : triggers_) {
            if (t.objectId == id) {
                ++t.extraUses;
                return S_OK;
            }
        }
        std::u16string value;
        HRESULT hr = ReadValue(id, namespaces_, value);
        if (FAILED(hr)) return hr;
        triggers_.push_back({id, std::u16string(qv::View(triggerName)), value, 0});
        return S_OK;
    }));
}

HRESULT CXDMAccessor::DisableTrigger(BSTR objectID, BSTR, IUnknown*) {
    qv::MethodTrace scope("CXDMAccessor::DisableTrigger");
    qv::ComPtr<IUnknown> released;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        const std::u16string_view id = qv::View(objectID);
        std::lock_guard lock(triggerLock_);
        for (auto t = triggers_.begin(); t != triggers_.end(); ++t) {
            if (t->objectId != id) continue;
            if (t->extraUses > 0) --t->extraUses;
            else triggers_.erase(t);
            break;
        }
        // The client's last reference may go here: it goes once the lock is free.
        if (triggers_.empty()) released = std::move(client_);
        return S_OK;
    });
    released = nullptr;
    return scope.Exit(hr);
}

HRESULT CXDMAccessor::ReceiveNotification(BSTR eventInfo) {
    qv::MethodTrace scope("CXDMAccessor::ReceiveNotification");
    return scope.Exit(qv::Guard(kErrors, [&]() -> HRESULT {
        auto doc = Load(qv::View(eventInfo));
        auto name = qv::dom::SelectSingle(doc.get(), u"//Name");
        if (!name) throw CPException("The notification has no Name", E_FAIL);
        const std::u16string text = qv::dom::Text(name.get());
        if (text == u"JobBoundary:Active") {
            if (activeMs_ == 0) return S_OK;
            QV_LOG(3, "Active Pollng was started!");
            {
                std::lock_guard lock(waitLock_);
                active_ = true;
            }
            poller_.Wake();
        } else if (text == u"JobBoundary:Inactive") {
            QV_LOG(3, "Active Pollng was stopped!");
            std::lock_guard lock(waitLock_);
            active_ = false;
        }
        return S_OK;
    }));
}

qv::ComPtr<ITAXDMAccess> CXDMAccessor::FindAgent() {
    constexpr const char* kName = "CXDMAccessor::PerformStart";
    qv::ComPtr<IPortMap> map;
    qv::Check(qv::CreateByProgId(PROGID_PortMap, map), "Create PortMap");
    qv::ComPtr<IContent> query;
    qv::Check(qv::CreateByProgId(u"RADIZ.DeviceContent", query), "Create DeviceContent");
    qv::Check(query->put_Address(qv::MakeBstr(deviceAddress_)), "Address of the search record");
    qv::ComPtr<IIterator> devices;
    if (FAILED(map->GetMatchingDevices(query.get(), devices.put())) || !devices) {
        QV_LOG(1, "%s - Failed to GetMatchingDevices from PortMap", kName);
        throw CPException("Failed to GetMatchingDevices from PortMap", E_FAIL);
    }
    qv::ComPtr<IContent> device;
    if (devices->First(device.put()) != S_OK || !device) throw CPException("No device at the address", E_FAIL);
    qv::ComPtr<IUnknown> listUnknown;
    qv::ComPtr<IIterator> services;
    if (device->get_ServiceList(listUnknown.put()) != S_OK || !listUnknown ||
        FAILED(listUnknown->QueryInterface(IID_IIterator, services.put_void())))
        throw CPException("The device has no service list", E_FAIL);
    // The last XDM service in list order serves.
    std::u16string serviceId, serviceAddress;
    bool found = false;
    qv::ComPtr<IContent> service;
    for (HRESULT hr = services->First(service.put()); hr == S_OK && service; hr = services->Next(service.put())) {
        if (Field(service.get(), &IContent::get_InterfaceSupported) != u"IXA") continue;
        serviceId = Field(service.get(), &IContent::get_ServiceID);
        serviceAddress = Field(service.get(), &IContent::get_ServiceAddress);
        found = true;
    }
    if (!found) throw CPException("The device has no XDM service", E_FAIL);
    qv::ComPtr<ITicketAgentFactory> factory;
    if (FAILED(qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory))) {
        QV_LOG(1, "%s - Create TicketAgentFactory failed.", kName);
        throw CPException("Create TicketAgentFactory failed.", E_FAIL);
    }
    qv::ComPtr<IUnknown> made;
    HRESULT hr = factory->CreateTicketAgent(qv::MakeBstr(serviceId), qv::MakeBstr(serviceAddress), made.put());
    if (SUCCEEDED(hr) && !made) hr = E_FAIL;
    qv::Check(hr, "CreateTicketAgent");
    qv::ComPtr<ITAXDMAccess> agent;
    qv::Check(made->QueryInterface(IID_ITAXDMAccess, agent.put_void()), "The agent's ITAXDMAccess");
    return agent;
}

HRESULT CXDMAccessor::PerformStart() {
    qv::MethodTrace scope("CXDMAccessor::PerformStart");
    return scope.Exit(qv::Guard(kErrors, [&]() -> HRESULT {
        StopPolling();
        auto address = Property(u"DeviceAddress");
        if (!address) throw CPException("No device address.", E_FAIL);
        deviceAddress_ = *address;
        qv::ComPtr<ITAXDMAccess> agent = FindAgent();
        {
            std::lock_guard lock(dataLock_);
            agent_ = std::move(agent);
        }
        {
            std::lock_guard lock(waitLock_);
            active_ = false;
        }
        try {
            poller_.Start([this](qv::WorkerThread::Control& poller) { PollThread(poller); });
        } catch (const std::system_error&) {
            std::lock_guard lock(dataLock_);
            agent_ = nullptr;
            return E_FAIL;
        }
        return S_OK;
    }));
}

HRESULT CXDMAccessor::PerformStop() {
    qv::MethodTrace scope("CXDMAccessor::PerformStop");
    StopPolling();
    return scope.Exit(S_OK);
}

void CXDMAccessor::StopPolling() {
    // A consumer that stops the accessor from its delivery runs on the
    // polling thread, which ends once the delivery returns.
    poller_.Stop();
    qv::ComPtr<ITAXDMAccess> agent;
    {
        std::lock_guard lock(dataLock_);
        agent = std::move(agent_);
    }
}

void CXDMAccessor::PollThread(qv::WorkerThread::Control& poller) {
    const HRESULT co = CoInitialize(nullptr);
    do {
        {
            // A wake-up that comes while this poll runs asks for one more.
            std::lock_guard lock(waitLock_);
            polledPulses_ = pulses_;
        }
        PollTriggers(poller);
    } while (WaitForNextPoll(poller));
    if (SUCCEEDED(co)) CoUninitialize();
}

bool CXDMAccessor::WaitForNextPoll(qv::WorkerThread::Control& poller) {
    using std::chrono::milliseconds;
    for (;;) {
        if (poller.StopRequested()) return false;
        bool active;
        uint64_t seen;
        {
            std::lock_guard lock(waitLock_);
            active = active_ && activeMs_ != 0;
            seen = polledPulses_;
        }
        if (active) return !poller.WaitForStop(milliseconds(activeMs_.load()));
        const uint32_t idle = idleMs_;
        if (!poller.WaitForStopOrWake(idle == kInfinite ? qv::WorkerThread::kForever : milliseconds(idle))) return true;
        if (poller.StopRequested()) return false;
        std::lock_guard lock(waitLock_);
        if (pulses_ != seen) return true;
        // Jobs run (the next poll comes after one active period), or the
        // wake-up was one this poll already answered.
    }
}

void CXDMAccessor::PollTriggers(qv::WorkerThread::Control& poller) {
    std::vector<std::u16string> ids;
    NamespaceMap namespaces;
    {
        std::lock_guard lock(triggerLock_);
        for (const Trigger& t : triggers_) ids.push_back(t.objectId);
        namespaces = namespaces_;
    }
    std::vector<Change> changes;
    qv::ComPtr<IUnknown> client;
    for (const std::u16string& id : ids) {
        if (poller.StopRequested()) return;
        std::u16string value;
        try {
            if (FAILED(ReadValue(id, namespaces, value))) continue;
        } catch (...) {
            continue;  // skipped until the next period
        }
        std::lock_guard lock(triggerLock_);
        for (Trigger& t : triggers_) {
            if (t.objectId != id) continue;
            if (t.lastValue != value) {
                t.lastValue = value;
                changes.push_back({t.name, t.objectId, value});
            }
            break;
        }
        client = client_;
    }
    for (const Change& change : changes) Notify(client.get(), change);
}

void CXDMAccessor::Notify(IUnknown* client, const Change& change) {
    constexpr const char* kName = "CXDMAccessor::notifyEvent";
    if (!client) {
        QV_LOG(2, "%s - Event fired but no client subscribed", kName);
        return;
    }
    qv::Guard(kNotifyBoundary, kName, [&] {
        qv::ComPtr<IPUComBaseClient> consumer;
        if (FAILED(client->QueryInterface(IID_IPUComBaseClient, consumer.put_void())) || !consumer) return;
        const std::u16string info = u"<EventInfo><Name>" + qv::EscapeXml(change.name) + u"</Name><oid>" +
                                    qv::EscapeXml(change.objectId) + u"</oid><Data>" + qv::EscapeXml(change.value) +
                                    u"</Data></EventInfo>";
        qv::Bstr exception;
        HRESULT hr = consumer->Deliver(qv::MakeBstr(info), exception.put());
        if (FAILED(hr)) QV_LOG(1, "%s - Event delivering failed: %X", kName, static_cast<unsigned>(hr));
    });
}

}  // namespace xdmaccess
