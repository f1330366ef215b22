// CListener: "RADIZ.Listener", one object per process, free-threaded: the
// lock serialises Start and Stop; the listener's own threads deliver.
#pragma once
#include <memory>
#include <mutex>
#include "EventListener.h"
#include "Listener.h"
#include "common/Component.h"

namespace listener {

class CListener final : public qv::ComObject<CListener, qv::DispatchImpl<CListener, IEventListener>> {
public:
    CListener();
    QV_DECL_IEventListener

private:
    ~CListener() override;
    std::mutex lock_;
    std::unique_ptr<EventListener> listener_;
    qv::ObjectLog log_{"RADIZ.EventListener"};
};

// Hands a body to "RADIZ.EventManagerEx" on the calling thread; true when Deliver took it.
bool DeliverToEventManager(const std::string& body);
// True when the port map holds a device at this address.
bool IsKnownDevice(const qv::net::Address& peer);

}  // namespace listener
