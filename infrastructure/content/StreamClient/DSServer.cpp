// The endpoint base: its description parsing and the shared settings.
#include "DSServer.h"

#include "base/strconv.h"
#include "common/ComGuard.h"
#include "registry/registry.h"

namespace dsstreams {

int EffectiveTimeout(int32_t timeoutMs) { return timeoutMs > 0 ? timeoutMs : 30000; }

int ListenTimeoutMs() {
    DWORD value = 0, type = 0, cb = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\DataStream", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExA(key, "ListenTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb) != ERROR_SUCCESS ||
            type != REG_DWORD)
            value = 0;
        RegCloseKey(key);
    }
    return value ? static_cast<int>(value) : 60000;
}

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
