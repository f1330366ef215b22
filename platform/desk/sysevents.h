// What the system tells a process's windows about the session, power and
// devices, read from the login manager on the system bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS, else the system's) and from the device manager.
//
// Nothing is watched until a window asks for session notifications; from
// then on, on the thread that asked first (the session's own signals once
// the login manager, whenever it starts, has told which session is ours):
// - WM_WTSSESSION_CHANGE to the windows that asked (lParam 0): the session's
//   Lock and Unlock as WTS_SESSION_LOCK / WTS_SESSION_UNLOCK, the session
//   becoming active or inactive on its seat (another user's session shown)
//   as WTS_CONSOLE_CONNECT / WTS_CONSOLE_DISCONNECT;
// - WM_POWERBROADCAST to every top-level window of the process: before
//   sleep PBT_APMSUSPEND, after it PBT_APMRESUMEAUTOMATIC then
//   PBT_APMRESUMESUSPEND;
// - WM_DEVICECHANGE to every top-level window of the process: a device node
//   added or removed as DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE, lParam
//   a DEV_BROADCAST_DEVICEINTERFACE_W naming the node, valid during the call;
// - the end of the session (the system shutting down, or the session
//   removed) ends the process's session once, as qv::ui::EndSession.
#pragma once
#include <string>
#include "com/guid.h"
#include "ui/ui.h"

#define WM_POWERBROADCAST 0x0218
#define WM_DEVICECHANGE 0x0219
#define WM_WTSSESSION_CHANGE 0x02B1

#define NOTIFY_FOR_THIS_SESSION 0u
#define WTS_CONSOLE_CONNECT 0x1
#define WTS_CONSOLE_DISCONNECT 0x2
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8

#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMEAUTOMATIC 0x0012

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_W;

extern "C" {
// flags: NOTIFY_FOR_THIS_SESSION (the only session a process sees here).
// False for a window that does not exist.
BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags);
BOOL WTSUnregisterSessionNotification(HWND hwnd);
}

namespace qv::desk {

// A device node the device manager added or removed.
struct DeviceChange {
    bool arrived = false;
    std::string node;  // "/dev/..."
};

// Sends WM_DEVICECHANGE for it to the process's top-level windows.
void BroadcastDeviceChange(const DeviceChange& change);

// The device monitor of the process, started on the calling thread's main
// context (once; later calls answer as the first). False when the system's
// device events cannot be read.
bool WatchDevices();

}  // namespace qv::desk
