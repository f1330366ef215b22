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
// The devices enumerator of a registered application's client.
HRESULT ClientEnumerator(std::u16string_view app, IDevicesEnumerator** out);

// The alert of one device (empty ID: the workstation), in the device-alerts vocabulary.
HRESULT BuildAlertPayload(BSTR app, BSTR deviceId, BSTR* payload);
// Hands the payload to the client's Notify, else as a software event to the outside event manager.
HRESULT PostAlert(BSTR payload, IAutomatedSupportClientApplication2* client);

// A device's model trimmed of white space at both ends.
std::u16string TrimmedModel(IDevice* d);

// What a session's thread needs of the manager.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual void Fire(DISPID id, qv::Args& args) = 0;
    virtual HRESULT Disabled(BSTR app, ISolutions** out) = 0;
    virtual HRESULT Enable(BSTR app, BSTR solution) = 0;
    virtual HRESULT Disable(BSTR app, BSTR solution) = 0;
};

HRESULT UpdateWorker(SessionHost& host, const std::u16string& app, IDevicesEnumerator* enumerator);
HRESULT CheckWorker(SessionHost& host, const std::u16string& app, IDevices* devices, bool deviceOnly);
HRESULT AcceptWorker(SessionHost& host, const std::u16string& app, const std::u16string& solutionId, IDevice* device);

// S_OK when the inbox holds the prescription of the solution for the device
// (none: the workstation), else kNotInInbox; the inbox is only read.
HRESULT InInbox(BSTR app, BSTR solutionId, IDevice* device);
// The solution's actions ask for a restart: attribute "RebootFlag", first value "1".
bool HasRebootFlag(ISolution* solution);

}  // namespace sessions
