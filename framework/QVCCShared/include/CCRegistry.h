// The colour centre's registry: the keys and values the program and the
// alert handlers share, and the helpers they need beyond the foundation's
// (deleting a value, listing a key's subkeys or value names, the system's
// text for an error code). Per-user state lives in HKCU; HKLM keeps only
// what the installation writes.
#pragma once
#include <string>
#include <vector>
#include "registry/registry.h"

namespace qvcc {

// HKCU: the user's switch of paper-list alerts, "on" or "off".
inline const HKEY kUserRoot = HKEY_CURRENT_USER;
// HKLM: the installation's values.
inline const HKEY kMachineRoot = HKEY_LOCAL_MACHINE;

inline constexpr char kVellmarKey[] = "SOFTWARE\\Corvanne\\Vellmar";
inline constexpr char kNotificationValue[] = "Notification";  // HKCU
inline constexpr char kRunCCValue[] = "RunCC";                // HKLM: the program's full path
inline constexpr char kFerrolinInfoValue[] = "FerrolinInfo";  // HKLM
inline constexpr char kQFXInfoValue[] = "QFXInfo";            // HKLM

// HKCU: the alert handlers' state.
inline constexpr char kAlertKey[] = "SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert";
// Value per printer address: the last media-list modification number handled.
inline constexpr char kHistoryKey[] = "SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert\\History";
// Value per printer (its friendly name in UTF-8): the address of a pending alert.
inline constexpr char kNotificationsKey[] = "SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert\\Notifications";
// Value per printer address: its subscription id at the event manager.
inline constexpr char kSubscriptionsKey[] = "SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert\\Subscriptions";

// HKLM: the colour-centre plug-in file, whose folder holds "qvcc.zip",
// "qvcc.ico" and "actionController.xml".
inline constexpr char kPluginsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";
inline constexpr char kPluginValue[] = "Vellmar";

// HKLM: the sibling profiling product.
inline constexpr char kFerrolinKey[] = "SOFTWARE\\Corvanne\\Ferrolin";
inline constexpr char kFerrolinDirValue[] = "InstallDir";

// HKLM: the spooler's queues, one subkey each (value "Printer Driver").
inline constexpr char kPrintersKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

// The access the alert keys are created with.
inline constexpr REGSAM kAlertKeyAccess = 0x1F0000;

// True when the value was there and is deleted.
bool RegistryDeleteValue(const std::string& valueName, const std::string& keyPath, HKEY root);
// Names in the registry's order; empty when the key does not open.
std::vector<std::string> RegistrySubKeys(const std::string& keyPath, HKEY root);
std::vector<std::string> RegistryValueNames(const std::string& keyPath, HKEY root);
// The same over an open key; an enumeration that ends in an error gives none.
std::vector<std::string> RegistryEnumSubKeys(HKEY key);
std::vector<std::string> RegistryEnumValueNames(HKEY key);
// The system's text for a registry or system error code; empty when it has none.
std::string RegistryErrorText(DWORD code);

}  // namespace qvcc
