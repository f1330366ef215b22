#include "CListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include "Content.h"
#include "Events.h"
#include "PortMap.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/remote.h"

namespace listener {
namespace {
const qv::ErrorSource kErrors{u"RADIZ.Listener", &IID_IEventListener, 1, {}};

// The numeric address without its port.
std::string HostText(const qv::net::Address& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, text, sizeof text);
    else if (a.family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, text, sizeof text);
    return text;
}
}  // namespace

namespace {
// The answers that mean the manager's process has gone: a fresh one is asked.
bool Disconnected(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE_HR;
}
}  // namespace

HRESULT ManagerLink::Get(qv::ComPtr<IPUComBaseClient>* out) {
    std::lock_guard<std::mutex> l(lock_);
    if (!manager_) {
        HRESULT hr = qv::CreateByProgId(VIPROGID_EventMgr, manager_);
        if (FAILED(hr)) return hr;
    }
    *out = manager_;
    return S_OK;
}

void ManagerLink::Drop(IPUComBaseClient* stale) {
    qv::ComPtr<IPUComBaseClient> gone;
    std::lock_guard<std::mutex> l(lock_);
    if (manager_.get() == stale) gone = std::move(manager_);
}

void ManagerLink::Release() {
    qv::ComPtr<IPUComBaseClient> gone;
    std::lock_guard<std::mutex> l(lock_);
    gone = std::move(manager_);
}

bool ManagerLink::Deliver(const std::string& body) {
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    bool handed = false;
    {
        qv::Bstr info(qv::ToUtf16(body));
        for (int attempt = 0; attempt < 2; ++attempt) {
            qv::ComPtr<IPUComBaseClient> manager;
            if (FAILED(Get(&manager))) {
                QV_LOG(5, "HandlingProc : Failed to create instance of EventManager");
                break;
            }
            qv::Bstr exception;
            const HRESULT hr = manager->Deliver(info.get(), exception.put());
            handed = SUCCEEDED(hr);
            if (!Disconnected(hr)) break;
            Drop(manager.get());
        }
    }
    if (apartment) CoUninitialize();
    return handed;
}

bool IsKnownDevice(const qv::net::Address& peer) {
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    bool known = false;
    {
        qv::ComPtr<IPortMap> map;
        qv::ComPtr<IContent> search;
        if (SUCCEEDED(qv::CreateByProgId(VIPROGID_PortMap, map)) &&
            SUCCEEDED(qv::CreateByProgId(u"RADIZ.DeviceContent.1", search))) {
            qv::Bstr address(qv::ToUtf16(HostText(peer)));
            qv::ComPtr<IIterator> devices;
            qv::ComPtr<IContent> first;
            known = SUCCEEDED(search->put_Address(address.get())) &&
                    map->GetMatchingDevices(search.get(), devices.put()) == S_OK && devices &&
                    devices->First(first.put()) == S_OK && first;
        }
    }
    if (apartment) CoUninitialize();
    return known;
}

CListener::CListener() { QV_LOG(3, "Entering FinalConstruct of EVENT LISTENER"); }

CListener::~CListener() {
    QV_LOG(3, "Entering FinalRelease of EVENT LISTENER");
    listener_.reset();
    manager_.Release();
}

HRESULT CListener::Start(BSTR* listenInfo) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!listenInfo) return E_POINTER;
        std::lock_guard<std::mutex> l(lock_);
        // A listener whose accept loop ended is started afresh.
        if (listener_ && !listener_->Accepting()) listener_.reset();
        if (!listener_) {
            auto made = std::make_unique<EventListener>(
                ReadSettings(), [this](const std::string& body) { return manager_.Deliver(body); }, &IsKnownDevice);
            if (!made->Start()) {
                QV_LOG(5, "EventListenerThread::EventListenerThread: Failed to startup the listener");
                QV_LOG(1, "CListener::Start - Exiting (hr: %#x)", static_cast<unsigned>(E_FAIL));
                return E_FAIL;
            }
            listener_ = std::move(made);
        }
        return qv::ReturnText(qv::ToUtf16(listener_->Port()), listenInfo);
    });
}

HRESULT CListener::Stop() {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::unique_ptr<EventListener> running;
        {
            std::lock_guard<std::mutex> l(lock_);
            running = std::move(listener_);
        }
        running.reset();
        manager_.Release();
        return S_OK;
    });
}

}  // namespace listener
