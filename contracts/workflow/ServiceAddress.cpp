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

}  // namespace workflow
