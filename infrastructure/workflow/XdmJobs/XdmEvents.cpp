/*
 * Turns a time into local text with its zone, and tests whether an event name falls under a
 * subscribed one.
 */
#include "XdmEvents.h"

#include <cstdio>
#include "base/strconv.h"

namespace xdmjobs {

std::u16string LocalTimeStamp(time_t when) {
    std::tm local{};
    char text[64] = {};
    if (!localtime_r(&when, &local) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local)) text[0] = 0;
    const long hours = local.tm_gmtoff / 3600;  // truncated toward zero
    char zone[16] = {};
    // The format prints a minus itself, so only positive hours get a sign here: 1 gives "+01:00",
    // -5 gives "-05:00".
    std::snprintf(zone, sizeof zone, hours > 0 ? "+%.2ld:00" : "%.2ld:00", hours);
    return qv::ToUtf16(std::string(text) + zone);
}

bool EventMatches(std::u16string_view subscribed, std::u16string_view name) {
    if (name == subscribed) return true;
    const size_t colon = name.find(u':');
    return colon != std::u16string_view::npos && name.substr(0, colon) == subscribed;
}

}  // namespace xdmjobs
