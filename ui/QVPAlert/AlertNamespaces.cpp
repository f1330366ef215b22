// The local alert queue's namespaces and its statement to the tray.
#include "AlertNamespaces.h"

#include <utility>

#include "common/ScriptletText.h"

namespace alert {
namespace laq {

std::u16string SelectionNamespaces() {
    return u"xmlns:alerts='" + std::u16string(kAlertsNamespace) + u"' xmlns:xdm='" + kXdmNamespace + u"' xmlns:dd='" +
           kDictionariesNamespace + u"'";
}

std::u16string DevicePrefixes() {
    const std::u16string host = qv::devicens::kHost;
    const std::pair<const char16_t*, std::u16string> maps[] = {
        {u"xdm", kXdmNamespace},
        {u"dd", kDictionariesNamespace},
        {u"bsi", host + u"/schemas/imaging/con/bsi/2003/08/21"},
        {u"pwg", host + u"/schemas/imaging/con/pwg/sm/1.0/"},
        {u"alert", host + u"/schemas/imaging/con/capabilities/1.1/"},
        {u"alerts", kAlertsNamespace},
    };
    std::u16string out = u"<Prefixes>";
    for (const auto& [prefix, url] : maps) out += u"<PrefixMap><Prefix>" + std::u16string(prefix) + u"</Prefix><URL>" + url + u"</URL></PrefixMap>";
    return out + u"</Prefixes> ";
}

std::u16string DeliverXdmScript(std::u16string_view queueId, std::u16string_view document) {
    return qv::ScriptCallText(u"TTMAlertClient", u"DeliverXDM", queueId, document) + u";";
}

}  // namespace laq
}  // namespace alert
