// qvlcNotify: one delivered alert, the user's switch, and starting the
// colour centre.
#include "CCDeviceList.h"
#include "CCRegistry.h"
#include "Handlers.h"
#include "QVPUtils.h"
#include "common/PlatformServices.h"
#include "proc/child.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

namespace ccnotify {

namespace {

using qvcc::kUserRoot;

// Makes a key of the user's alert state when it is missing.
void EnsureKey(const char* key, const char* failure) {
    if (RegistryKeyExists(key, kUserRoot)) return;
    HKEY k = RegistryCreateKey(key, qvcc::kAlertKeyAccess, kUserRoot);
    // A handle equal to the root is taken as failure and must not be closed. Any other handle is
    // closed at once, since only the key's existence matters here.
    if (k == kUserRoot)
        QV_LOG(1, "%s", failure);
    else
        RegCloseKey(k);
}

void StoreHistory(const std::string& address, int value) {
    // A failed write is only logged. The old number then stays, so a repeat of this alert is not
    // recognised as one.
    if (!RegistrySetString(qvcc::kHistoryKey, address, std::to_string(value), kUserRoot))
        QV_LOG(1, "Could not set History Information in the registry!");
}

// One name per printer address, whatever characters the address has.
std::string LockName(const std::string& address) {
    uint64_t h = 1469598103934665603ull;
    // Each byte is xored in and the product wraps at 64 bits. The same address must give the same
    // name in every process that shares the lock, so the constants are fixed. The name always gets
    // 16 hex digits, which with the closing null fill hex exactly.
    for (unsigned char c : address) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("QVCCAlert_History_") + hex;
}

std::string UserLanguage(HRESULT& result) {
    qv::ComPtr<IUtilities> utilities;
    const HRESULT hr = qv::CreateByProgId(u"ZEZOD.Utilities", utilities);
    if (FAILED(hr) || !utilities) {
        // Sets the caller's code but still gives a language, so Deliver can start the program and
        // answer the failure at the end. A success code with a null pointer is turned into a
        // failure. When only GetUserLanguage fails, result is left alone.
        result = FAILED(hr) ? hr : E_NOINTERFACE;
        return "en-us";
    }
    qv::Bstr language;
    if (FAILED(utilities->GetUserLanguage(language.put())) || language.view().empty()) return "en-us";
    return language.utf8();
}

}  // namespace

void ShowRunCCMissing() {
    char text[512];
    std::snprintf(text, sizeof text, "The value %s wasn't found under the key %s!", qvcc::kRunCCValue, qvcc::kVellmarKey);
    MessageBoxW(nullptr, qv::ToUtf16(text).c_str(), u"Vellmar Registry Error", MB_OK | MB_ICONERROR);
}

bool NotificationsOn() {
    // Only the exact text "on" counts; a missing value reads as empty and therefore as off.
    return RegistryGetString(qvcc::kVellmarKey, qvcc::kNotificationValue, "", kUserRoot) == "on";
}

bool SetNotifications(bool on) {
    // The user's own key: made on the first switch.
    EnsureKey(qvcc::kVellmarKey, "Error! Could not enable Notification in the register!");
    // EnsureKey does not report a failure back, so this write alone decides the answer.
    if (RegistrySetString(qvcc::kVellmarKey, qvcc::kNotificationValue, on ? "on" : "off", kUserRoot)) return true;
    QV_LOG(1, "Error! Could not enable Notification in the register!");
    return false;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return qv::proc::StartDetached(argv);
}

HRESULT Deliver(std::u16string_view eventInfo) {
    // While switched off, alerts are dropped before they are parsed and leave no history. After
    // switching on, the next alert is compared with the number stored before.
    if (!NotificationsOn()) return S_OK;
    const std::optional<AlertEvent> event = ParseAlert(eventInfo);
    // The device list is built only for an alert that parsed. Invalid alerts and printers not in
    // the list are logged and answer S_OK.
    const std::string name = event ? FriendlyNameByPortId(qvcc::BuildDeviceListXml(), event->portId) : "";
    if (!event || name.empty()) {
        QV_LOG(3, "Received Invalid Notification");
        return S_OK;
    }
    const std::string& address = event->address;
    QV_LOG(3, "Received Notification for printer %s, address %s", name.c_str(), address.c_str());

    // Read, decide and write as one step per printer: the event manager
    // delivers on several threads, and the pages may run in another process.
    CPMutex lock(LockName(address).c_str());
    // Declared after lock and so destroyed before it, which means each return below ends the hold
    // first and the mutex object second.
    CPMutexLock hold(lock);
    EnsureKey(qvcc::kHistoryKey, "Could not create History in the register!");
    const std::string last = RegistryGetString(qvcc::kHistoryKey, address, "", kUserRoot);
    // No history counts as -1, because ReadNumber would turn the empty text into 0 and a first
    // alert with value 0 would pass for a repeat. With "5" stored, an alert with 5 stops here and
    // one with 6 goes on.
    if ((last.empty() ? -1 : ReadNumber(last)) == event->value) {
        QV_LOG(3, "Received duplicated notification");
        return S_OK;
    }
    const std::u16string queue = qv::ToUtf16(name);
    // Placed after the duplicate check and before the branches, so each new number marks the queue
    // whichever way the alert is then handled.
    queues::MarkOutOfDate(queue);

    HRESULT result = S_OK;
    // While a window of this class exists, the alert is left in the registry under the printer's
    // name and no program is started.
    if (FindWindowW(u"QVPU:QVVellmar", nullptr)) {
        EnsureKey(qvcc::kNotificationsKey, "Could not create Notifications in the register!");
        if (!RegistrySetString(qvcc::kNotificationsKey, name, address, kUserRoot))
            QV_LOG(1, "Could not set Notification Information in the registry!");
    } else {
        std::string version = queues::PaperListVersion(queue);
        QV_LOG(3, "Media List version in the registry %s", version.c_str());
        // As with the history, -1 keeps a queue without a version from matching an alert with
        // value 0.
        if (version.empty()) version = "-1";
        if (ReadNumber(version) == event->value) {
            QV_LOG(1, "No need to update paper list.");
            // Stored on this path too, so that a repeat of the number already stops at the
            // duplicate check.
            StoreHistory(address, event->value);
            return S_OK;
        }
        const std::string number = std::to_string(event->value);
        QV_LOG(3, "Showing Notification for printer %s, address %s, medium version %s", name.c_str(), address.c_str(),
               number.c_str());
        const std::string program = RegistryGetString(qvcc::kVellmarKey, qvcc::kRunCCValue, "", qvcc::kMachineRoot);
        if (program.empty()) {
            ShowRunCCMissing();
            // Returns without storing history, so the same number is handled again when it is next
            // delivered.
            return E_FAIL;
        }
        const std::string language = UserLanguage(result);
        const std::vector<std::string> args{name, language, address, "update_papers_from_alert"};
        QV_LOG(3, "Parameters for qvcc %s %s %s %s", args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str());
        // A failed start is only logged: the history is still stored below, and result keeps the
        // code from UserLanguage.
        if (!StartProgram(program, args)) QV_LOG(1, "Could not start %s", program.c_str());
    }
    StoreHistory(address, event->value);
    return result;
}

}  // namespace ccnotify
