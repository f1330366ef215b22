// The process's event service: its sources are started once per process,
// however many EventMgr objects come and go, and stopped only by Stop (the
// host controller's, when its last client has ended) or when the process ends.
#pragma once
#include "com/com.h"

namespace events {

// Starts the sources with their persisted subscriptions, once; S_OK when
// started (now or before), 0x800000D5 when the start failed (it may be tried again).
HRESULT StartService();
// Shuts the sources and the notifiers down; S_OK also when not started.
HRESULT StopService();
bool ServiceStarted();
// How many times the sources were started in this process.
unsigned ServiceStarts();

}  // namespace events
