#include "EventService.h"

#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include "EventPersistence.h"
#include "Notification.h"
#include "SourceBase.h"
#include "common/ComGuard.h"
#include "common/Logging.h"

namespace events {
namespace {

std::recursive_mutex gLock;
bool gStarted = false;
unsigned gStarts = 0;
bool gAtExit = false;

void StopAtExit() { StopService(); }

}  // namespace

constexpr qv::Boundary kStartBoundary = AnyFailure(kUnknownFailure, 5, "Scheduler::InitializeGS ~~ Unknown Error ");

HRESULT StartService() {
    std::lock_guard<std::recursive_mutex> l(gLock);
    if (gStarted) return S_OK;
    return qv::Guard(kStartBoundary, "StartService", [&]() -> HRESULT {
        for (const char16_t* code : kSourceOrder) GetSourceManager(code);
        EventPersistance store;
        std::map<std::u16string, std::list<std::u16string>> types;
        store.GetEventTypeMap(&types);
        for (const auto& [type, ids] : types) {
            QV_LOG(4, "Going to Initialize manager for %S", type.c_str());
            if (SrcManagerBase* s = GetSourceManager(type)) s->Initialize(ids);
        }
        gStarted = true;
        ++gStarts;
        // Registered once the module's own objects exist, so it runs before they go.
        if (!gAtExit) gAtExit = std::atexit(&StopAtExit) == 0;
        return S_OK;
    });
}

HRESULT StopService() {
    std::lock_guard<std::recursive_mutex> l(gLock);
    if (!gStarted) {
        QV_LOG(4, "EventMgr::Stop~~ Stop was called when event manager was not yet started");
        return S_OK;
    }
    for (const char16_t* code : kSourceOrder) {
        try {
            if (SrcManagerBase* s = GetSourceManager(code)) s->ShutDown();
        } catch (...) {
            QV_LOG(1, "EventMgr::Stop~~ Exception while trying to stop %S", code);
        }
    }
    StopNotifications();
    ClientCache::Instance().Clear();
    gStarted = false;
    return S_OK;
}

bool ServiceStarted() {
    std::lock_guard<std::recursive_mutex> l(gLock);
    return gStarted;
}

unsigned ServiceStarts() {
    std::lock_guard<std::recursive_mutex> l(gLock);
    return gStarts;
}

}  // namespace events
