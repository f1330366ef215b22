#include "ServiceAddress.h"

namespace workflow {

ServiceAddress SplitServiceAddress(std::u16string_view text) {
    ServiceAddress out;
    size_t first = text.find(u'/');
    out.deviceName = text.substr(0, first);
    if (first == std::u16string_view::npos) return out;
    size_t second = text.find(u'/', first + 1);
    out.connectionType = text.substr(first + 1, second == std::u16string_view::npos ? std::u16string_view::npos
                                                                                      : second - first - 1);
    if (second != std::u16string_view::npos) out.deviceAddress = text.substr(second + 1);
    return out;
}

std::u16string JoinServiceAddress(const ServiceAddress& address) {
    return address.deviceName + u"/" + address.connectionType + u"/" + address.deviceAddress;
}

ServiceUrn SplitServiceUrn(std::u16string_view text) {
    const size_t slash = text.find(u'/');
    if (slash == std::u16string_view::npos) return {std::u16string(text), {}};
    return {std::u16string(text.substr(0, slash)), std::u16string(text.substr(slash + 1))};
}

std::u16string JoinServiceUrn(std::u16string_view serviceId, std::u16string_view serviceAddress) {
    std::u16string out(serviceId);
    out += u'/';
    out += serviceAddress;
    return out;
}

}  // namespace workflow
