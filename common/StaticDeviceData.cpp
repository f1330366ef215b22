#include "StaticDeviceData.h"

#include <algorithm>

namespace qv {

std::u16string StaticDeviceModel(std::u16string_view uri) {
    const size_t first = uri.find(u'/');
    if (first == std::u16string_view::npos) return {};
    const std::u16string_view rest = uri.substr(first + 1);
    const size_t next = rest.find(u'/');
    if (next == std::u16string_view::npos) return {};
    std::u16string model(rest.substr(0, next));
    std::replace(model.begin(), model.end(), u'_', u' ');
    const bool plain = !model.empty() && model.front() != u'.' && std::none_of(model.begin(), model.end(), [](char16_t c) {
        return c < 0x20 || c == 0x7f || c == u'\\' || c == u'/' || c == u':';
    });
    return plain ? model : std::u16string();
}

}  // namespace qv
