/*
 * Builds the subscription document and turns a schedule's end text into a renewal duration in two
 * steps: ParseEndTime fills the time fields, and DurationUntil subtracts the current time from
 * them. Both report failure by returning false.
 */
#include "FacadeText.h"

#include <cstdio>
#include "common/XmlText.h"

namespace zivevents {

std::u16string DeviceSubscription(std::u16string_view event, std::u16string_view filter, std::u16string_view consumer) {
    std::u16string doc = u"<SubscriptionInfo><EventName>";
    doc += qv::EscapeXml(event);
    doc += u"</EventName><ReliabilityOption>ON</ReliabilityOption><ClientCookie>Dont care</ClientCookie><ConsumerInterface>";
    doc += qv::EscapeXml(consumer);
    doc += u"</ConsumerInterface>";
    doc += filter;
    doc += u"</SubscriptionInfo>";
    return doc;
}

bool ParseEndTime(std::u16string_view text, int minYear, std::tm* out) {
    // Entry i is the separator expected before field i; the first is never read.
    const char16_t kSeparators[] = {0, u'-', u'-', u'T', u':', u':'};
    const long kMin[] = {minYear, 1, 1, 0, 0, 0};
    const long kMax[] = {9999, 12, 31, 23, 59, 59};
    long fields[6] = {};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != kSeparators[i]) return false;
            ++pos;
        }
        size_t start = pos;
        // At most five digits are taken, so v cannot overflow, and a year such as 12026 fails the
        // upper limit.
        long v = 0;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && pos - start < 5) v = v * 10 + (text[pos++] - u'0');
        if (pos == start || v < kMin[i] || v > kMax[i]) return false;
        fields[i] = v;
    }
    if (pos != text.size()) return false;
    std::tm t{};
    t.tm_year = static_cast<int>(fields[0]) - 1900;
    t.tm_mon = static_cast<int>(fields[1]) - 1;
    t.tm_mday = static_cast<int>(fields[2]);
    t.tm_hour = static_cast<int>(fields[3]);
    t.tm_min = static_cast<int>(fields[4]);
    t.tm_sec = static_cast<int>(fields[5]);
    // Lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    *out = t;
    return true;
}

bool DurationUntil(const std::tm& end, std::chrono::system_clock::time_point now, std::u16string* out) {
    // mktime rewrites its argument, so it works on a copy.
    std::tm local = end;
    std::time_t at = std::mktime(&local);
    if (at == static_cast<std::time_t>(-1)) return false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::from_time_t(at) - now).count();
    if (ms < 0) return false;
    // Adding half a second rounds: 1499 ms gives 1, 1500 ms gives 2, and 499 ms gives 0 and so an
    // empty text.
    long long s = (ms + 500) / 1000;
    out->clear();
    if (s == 0) return true;
    char buf[96];
    // Days take all that exceeds 24 hours, since years and months have no fixed length: 90061 s
    // gives "P0Y0M1DT1H1M1S".
    std::snprintf(buf, sizeof buf, "P%dY%dM%dDT%dH%dM%dS", 0, 0, static_cast<int>(s / 86400), static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    for (const char* p = buf; *p; ++p) out->push_back(static_cast<char16_t>(*p));
    return true;
}

}  // namespace zivevents
