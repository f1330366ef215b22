// The texts the facades make and read: the device subscription document,
// a schedule's end and the renewal for the time left until then.
#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include "com/com.h"

namespace zivevents {

// The module's own results.
inline constexpr HRESULT kNoService = static_cast<HRESULT>(0x80000065);
inline constexpr HRESULT kNoSubscription = static_cast<HRESULT>(0x80000066);
inline constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x80000067);

// The subscription document of a device notification: event name and
// consumer as element text, the filter as the caller's own markup.
std::u16string DeviceSubscription(std::u16string_view event, std::u16string_view filter, std::u16string_view consumer);

// Reads "YYYY-MM-DDThh:mm:ss" as local time fields; false for any other
// form, a year before minYear, a month outside 1..12, a day outside 1..31,
// an hour above 23 or a minute or second above 59.
bool ParseEndTime(std::u16string_view text, int minYear, std::tm* out);

// The renewal from now until the local time end, "P0Y0M%dDT%dH%dM%dS"
// rounded to the nearest second, empty when that rounds to nothing;
// false when end lies before now (or is no time at all).
bool DurationUntil(const std::tm& end, std::chrono::system_clock::time_point now, std::u16string* out);

}  // namespace zivevents
