// CListener: "RADIZ.Listener", one object per process, free-threaded: the
// lock serialises Start and Stop; the listener's own threads deliver.
#pragma once
#include <memory>
#include <mutex>
#include "EventListener.h"
#include "Events.h"
#include "Listener.h"
#include "common/Component.h"
#include "common/NonCopyable.h"

namespace listener {

// The event manager the bodies go to: made at the first delivery and kept
// until the listener stops, since in the component host every creation
// pauses and one per event would hold each printer's post that long.
class ManagerLink : qv::NonCopyable {
public:
    // On the calling thread; true when Deliver took the body.
    bool Deliver(const std::string& body);
    void Release();

private:
    HRESULT Get(qv::ComPtr<IPUComBaseClient>* out);
    void Drop(IPUComBaseClient* stale);
    std::mutex lock_;
    qv::ComPtr<IPUComBaseClient> manager_;
};

class CListener final : public qv::ComObject<CListener, qv::DispatchImpl<CListener, IEventListener>> {
public:
    CListener();
    QV_DECL_IEventListener

private:
    ~CListener() override;
    std::mutex lock_;
    ManagerLink manager_;  // outlives the listener's threads
    std::unique_ptr<EventListener> listener_;
    qv::ObjectLog log_{"RADIZ.EventListener"};
};

// True when the port map holds a device at this address.
bool IsKnownDevice(const qv::net::Address& peer);

}  // namespace listener
