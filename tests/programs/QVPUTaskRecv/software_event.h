// The software-event document the task receiver makes of its five words.
#pragma once
#include <string>

#include "base/strconv.h"

// Joins the five strings into one line of XML exactly as they stand, with no escaping, and
// converts the result to UTF-16, so the tests can compare whole documents as plain text.
inline std::u16string SoftwareEvent(const std::string& name, const std::string& sub, const std::string& cookie,
                                    const std::string& plugin, const std::string& action) {
    return qv::ToUtf16("<SoftwareEvent><Properties><EventName>" + name + "</EventName><SubscriptionID>" + sub +
                       "</SubscriptionID><ClientCookie>" + cookie + "</ClientCookie></Properties><Payload><Plugin>" + plugin +
                       "</Plugin><Action>" + action + "</Action></Payload></SoftwareEvent>");
}
