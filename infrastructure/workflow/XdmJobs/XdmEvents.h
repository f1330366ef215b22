// The plain rules of the XDM job handler's events.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace xdmjobs {

// "2026-12-17T18:59:01+01:00": local time and the zone's whole hours.
std::u16string LocalTimeStamp(time_t when);
// "Job" matches "Job" and "Job:Completed", not "JobBoundary:Active".
bool EventMatches(std::u16string_view subscribed, std::u16string_view name);

}  // namespace xdmjobs
