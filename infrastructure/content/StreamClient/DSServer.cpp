// The endpoint base: its description parsing and the shared settings.
#include "DSServer.h"

#include "base/strconv.h"
#include "common/ComGuard.h"
#include "registry/registry.h"

namespace dsstreams {

int ListenTimeoutMs() { return StreamSettingMs("ListenTimeout", 60000); }

bool DSServer::ParseDescription(const char16_t* text) {
    DS_TRACE("DSServer::ParseDescription");
    if (parsed_) return true;
    if (!text || !*text) return true;
    parsed_ = true;
    desc_ = text;
    size_t colon = desc_.find(u':');
    first_ = desc_.substr(0, colon);
    if (colon != std::u16string::npos) {
        size_t slash = desc_.find(u'/', colon + 1);
        second_ = desc_.substr(colon + 1, slash == std::u16string::npos ? std::u16string::npos : slash - colon - 1);
        if (slash != std::u16string::npos) rest_ = desc_.substr(slash + 1);
    }
    QV_LOG(3, "parsing %S\r\n", desc_.c_str());
    QV_LOG(3, "Found:  %S:%S with remainder %S\r\n", first_.c_str(), second_.c_str(), rest_.c_str());
    return colon != std::u16string::npos && !second_.empty();
}

}  // namespace dsstreams
