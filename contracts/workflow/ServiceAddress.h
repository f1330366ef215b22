// A device service's address: device name, connection type and device
// address joined by "/". The description and the workflow service take one
// address apart here, so they always agree on the three fields.
#pragma once
#include <string>
#include <string_view>

namespace workflow {

struct ServiceAddress {
    std::u16string deviceName;
    std::u16string connectionType;
    std::u16string deviceAddress;
};

// The fields before the first "/", between the first and the second, and
// the whole rest: a device address keeps every "/" it holds ("http://a/b").
// An empty field stays empty; missing fields are empty.
ServiceAddress SplitServiceAddress(std::u16string_view text);

// name + "/" + connection type + "/" + address.
std::u16string JoinServiceAddress(const ServiceAddress& address);

}  // namespace workflow
