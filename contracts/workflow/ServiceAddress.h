// A device service's address: device name, connection type and device
// address joined by "/", and a service's URN, its id and address joined by
// "/". Every group takes them apart and puts them together here, so all
// agree on the fields.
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

// A service's URN: its service id and its service address, joined by "/".
struct ServiceUrn {
    std::u16string serviceId;
    std::u16string serviceAddress;
};

// The text before the first "/" and the whole rest (the address keeps every
// "/" it holds); without a "/", all of it is the id.
ServiceUrn SplitServiceUrn(std::u16string_view text);

// id + "/" + address.
std::u16string JoinServiceUrn(std::u16string_view serviceId, std::u16string_view serviceAddress);

}  // namespace workflow
