// The session manager's parts that its sessions share: the named events of
// each operation, the client application made from its stored ProgID, and
// the alerts.
#pragma once
#include <string>
#include "AutomatedSupportManagerLib.h"
#include "IPrescriptionsInbox.h"
#include "SolutionsEngineLib.h"
#include "com/owners.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "sync/sync.h"

namespace sessions {

enum class Kind { Update, Check, Accept };

// The running and stop events' names of an operation for an application.
std::u16string RunningName(Kind k, std::u16string_view app);
std::u16string StopName(Kind k, std::u16string_view app);
// Whether the named event exists and is signalled.
bool IsNamedEventSet(const std::u16string& name);
// Sets or resets the named event when it exists.
void SetNamed(const std::u16string& name, bool set);

// The client of a registered application, made afresh from its ProgID.
HRESULT CreateClient(std::u16string_view app, REFIID iid, void** out);

// The alert of one device (empty ID: the workstation), in the device-alerts vocabulary.
HRESULT BuildAlertPayload(BSTR app, BSTR deviceId, BSTR* payload);
// Hands the payload to the client's Notify, else as a software event to the outside event manager.
HRESULT PostAlert(BSTR payload, IAutomatedSupportClientApplication2* client);

// A device's model trimmed of white space at both ends.
std::u16string TrimmedModel(IDevice* d);

// What a check session's thread needs of the manager.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual void Fire(DISPID id, qv::Args& args) = 0;
    virtual HRESULT Disabled(BSTR app, ISolutions** out) = 0;
    virtual HRESULT Enable(BSTR app, BSTR solution) = 0;
};

HRESULT UpdateWorker(SessionHost& host, const std::u16string& app, IDevicesEnumerator* enumerator);
HRESULT CheckWorker(SessionHost& host, const std::u16string& app, IDevices* devices, bool deviceOnly);

}  // namespace sessions
