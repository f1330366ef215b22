// A device service's capabilities ticket in the user's cross-process XML
// cache, under the service ID followed by "-capTicket".
#pragma once
#include <optional>
#include <string>
#include "TicketInterfaces.h"
#include "com/object.h"
#include "common/NonCopyable.h"

namespace agent {

class TASimpleCache : qv::NonCopyable {
public:
    TASimpleCache();
    virtual ~TASimpleCache();

    virtual bool ToCache(std::u16string_view serviceId, unsigned days, std::u16string_view text);
    virtual std::optional<std::u16string> FromCache(std::u16string_view serviceId);
    // 0 when removed (or not initialised), 2 when the cache refused.
    virtual int RemoveFromCache(std::u16string_view serviceId);

private:
    bool initialised_ = false;
    qv::ComPtr<IXMLCacheMgr> cache_;
};

// The cache's lifetime in days from "qvos.ini" ([Cache] CapTicket, default 1).
unsigned CapTicketCacheDays();

}  // namespace agent
