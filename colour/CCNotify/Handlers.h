// The alert handlers' work, apart from COM: reading an alert, marking the
// printer's queues out of date and telling or starting the colour centre,
// the subscriptions at the event manager, and the small page helpers. Every
// state lives in the user's registry (CCRegistry.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "base/types.h"

namespace ccnotify {

// What one delivered event says, read from its XML.
struct AlertEvent {
    std::string portId, address;  // the cookie's two halves
    int value = 0;                // the new media-list modification number
};
// nullopt when the text is no XML, has no cookie with both halves, or no value.
std::optional<AlertEvent> ParseAlert(std::u16string_view eventInfo);
// The first number of a text as the runtime's integer reading gives it: 0
// when it starts with no digits, clamped to the range of int.
int ReadNumber(std::string_view text);
// The friendly name of the first device of the list document whose PortID
// is portId; empty when none, or when a device before it has no PortID.
std::string FriendlyNameByPortId(std::u16string_view deviceList, const std::string& portId);

// One printer of the pages' device document.
struct DeviceEntry {
    std::string name, model, portId, address;
    std::u16string serviceId, serviceUri;
};
// The accepted "Device" elements of a "Devices" document (those whose model
// is of the product line); nullopt when it does not parse or an accepted
// device lacks an attribute.
std::optional<std::vector<DeviceEntry>> ReadDeviceList(std::u16string_view doc);
bool IsProductLine(const std::string& model);
bool IsExcludedModel(const std::string& model);

struct SubscriptionRecord {
    bool ignoreErrors = false;
    std::string consumer = "progID:RAZAD.Handlers";
    std::string duration = "P1Y2M10DT0H0M0S";
    int jobPollingRate = 0, pollingRate = 600;
    std::string eventXPath, getDataXPath;
    std::string subscriptionId, cookie, address;
    std::u16string serviceId, serviceUri;
};
extern const char kMediaXPath[];
SubscriptionRecord RecordFor(const DeviceEntry& device);
// The "EventSubscription" document; every value is character data or an
// attribute value, whatever it holds.
std::u16string BuildEventSubscription(const SubscriptionRecord& record);
// The text of the first "SubscriptionID" element of the event manager's
// answer; empty when there is none.
std::string SubscriptionIdOf(std::u16string_view results);

// The print queues, through the spooler.
namespace queues {
// Every queue on the same device as queue (queue among them).
std::vector<std::u16string> OnSameDevice(const std::u16string& queue);
// The number behind "N_" in the queue's paper-list "Version"; "-1" when the
// text has none (or it stands first), "" when there is no text.
std::string PaperListVersion(const std::u16string& queue);
// Marks the paper list of every queue of the printer out of date, making its
// "Version" and "PaperCount" when the list is missing.
void MarkOutOfDate(const std::u16string& queue);
bool Exists(const std::u16string& queue);
std::u16string DriverName(const std::u16string& queue);
}  // namespace queues

// Starts program with args, detached: no shell, no quoting; false when it
// cannot be started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);

// The message box of a missing "RunCC".
void ShowRunCCMissing();

// Deliver's answer and the decisions it took, for the log and the tests.
HRESULT Deliver(std::u16string_view eventInfo);

// The event manager's side of one printer's subscription.
class EventManager {
public:
    virtual ~EventManager() = default;
    // Both answer the HRESULT and set the id (Subscribe) or the refusal text.
    virtual HRESULT Subscribe(const SubscriptionRecord& record, std::u16string& results, std::u16string& error) = 0;
    virtual HRESULT Unsubscribe(const std::string& id, std::u16string& error) = 0;
    virtual HRESULT Renew(const std::string& id, const std::string& duration, std::u16string& error) = 0;
};

bool SubscribeDevice(EventManager& em, SubscriptionRecord& record);
bool UnsubscribeDevice(EventManager& em, const std::string& address);
HRESULT Subscribe(EventManager& em, std::u16string_view deviceList);
HRESULT Unsubscribe(EventManager& em, std::u16string_view deviceList);
HRESULT CleanUpSubscriptions(EventManager& em);

// The switches: "on" in the registry reads true.
bool NotificationsOn();
bool SetNotifications(bool on);

}  // namespace ccnotify
