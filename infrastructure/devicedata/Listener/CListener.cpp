#include "CListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include "Content.h"
#include "Events.h"
#include "PortMap.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"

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

bool DeliverToEventManager(const std::string& body) {
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    bool handed = false;
    {
        qv::ComPtr<IPUComBaseClient> manager;
        if (FAILED(qv::CreateByProgId(VIPROGID_EventMgr, manager))) {
            QV_LOG(5, "HandlingProc : Failed to create instance of EventManager");
        } else {
            qv::Bstr info(qv::ToUtf16(body));
            qv::Bstr exception;
            handed = SUCCEEDED(manager->Deliver(info.get(), exception.put()));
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
}

HRESULT CListener::Start(BSTR* listenInfo) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!listenInfo) return E_POINTER;
        std::lock_guard<std::mutex> l(lock_);
        // A listener whose accept loop ended is started afresh.
        if (listener_ && !listener_->Accepting()) listener_.reset();
        if (!listener_) {
            auto made = std::make_unique<EventListener>(ReadSettings(), &DeliverToEventManager, &IsKnownDevice);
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
        return S_OK;
    });
}

}  // namespace listener
