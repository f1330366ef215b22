// The discovery object's texts: the Devices document and its Device
// elements, the search intents, the address list and the merge of the
// documents of several addresses.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace utils {

inline constexpr char16_t kDevicesProlog[] = u"<?xml version='1.0' encoding='UTF-8'?><Devices>";
inline constexpr char16_t kDevicesEnd[] = u"</Devices>";

// One service as the element writer reads it.
struct ServiceFields {
    std::u16string serviceId, serviceUri, portId, model, friendlyName, address, hostname, addressType, homepage;
    bool inPrintersFolder = false, supported = false;
};

// & < > and the quotes as entities, "&" first.
std::u16string EscapeAttribute(std::u16string_view text);
// The friendly name, else the model with " (address)" when there is one.
std::u16string DeviceName(const ServiceFields& s);
std::u16string DeviceElement(const ServiceFields& s);
// A fast-list row: model and address as they come.
std::u16string FastElement(std::u16string_view model, std::u16string_view address);
// The address intent with a non-empty address, else the hop-count intent.
std::u16string SearchIntent(std::u16string_view address, std::u16string_view hops);
// The addresses of a list in which each is followed by ";" (the last may
// stand without); none when the list holds no ";" after its first character.
std::vector<std::u16string> SplitAddresses(std::u16string_view list);
// The Device elements of a Devices document; false when it is none.
bool DeviceElements(std::u16string_view document, std::u16string* elements);
// The first document with the Device elements of the others added in order.
std::u16string MergeDocuments(const std::vector<std::u16string>& documents);

}  // namespace utils
