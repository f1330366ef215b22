// The local alert queue's texts that its tests check apart from the queue:
// the namespaces of device data and alerts, and the statement that hands a
// document to the tray.
#pragma once
#include <string>
#include <string_view>

#include "common/DeviceNamespaces.h"

namespace alert {
namespace laq {

// Each namespace in its one form (common/DeviceNamespaces.h): the
// selections, the transforms and the reads' prefix map all use these, so an
// alert read from the device is found where the merge looks for it.
inline constexpr const auto& kAlertsNamespace = qv::devicens::kAlerts;
inline constexpr const auto& kXdmNamespace = qv::devicens::kXdm;
inline constexpr const auto& kDictionariesNamespace = qv::devicens::kDictionaries;
// The "SelectionNamespaces" of delivered documents and catalogues.
std::u16string SelectionNamespaces();
// The prefix document the device-data reads send.
std::u16string DevicePrefixes();
// The statement that hands a document to the tray's queue of the id.
std::u16string DeliverXdmScript(std::u16string_view queueId, std::u16string_view document);

}  // namespace laq
}  // namespace alert
