// The state of a test's device in the registry of the test's root, so that
// the agents made in any process of the root and the test's control share
// it; one holder at a time, across processes.
#pragma once
#include <cstdlib>
#include <string>
#include "base/strconv.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace events_test {

class DeviceState {
public:
    DeviceState(const char16_t* key, const char16_t* mutex) : path_(key), mutex_(CreateMutexW(nullptr, FALSE, mutex)) {
        if (mutex_) WaitForSingleObject(mutex_, INFINITE);
        Open();
    }
    ~DeviceState() {
        if (key_) RegCloseKey(key_);
        if (mutex_) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;

    std::u16string Get(const std::u16string& name) {
        char16_t buf[4096] = {};
        DWORD type = 0, size = sizeof buf - sizeof(char16_t);
        if (!key_ || RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return {};
        return buf;
    }
    void Set(const std::u16string& name, const std::u16string& value) {
        if (key_)
            RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
    long Number(const std::u16string& name) { return std::atol(qv::ToUtf8(Get(name)).c_str()); }
    void SetNumber(const std::u16string& name, long n) { Set(name, qv::ToUtf16(std::to_string(n))); }

    // The open subscriptions are kept as "|id|" each.
    std::u16string Live() { return Get(u"live"); }
    void Open(const std::u16string& id) { Set(u"live", Live() + u"|" + id + u"|"); }
    // False when the id is not open.
    bool Close(const std::u16string& id) {
        std::u16string live = Live();
        const size_t at = live.find(u"|" + id + u"|");
        if (at == std::u16string::npos) return false;
        live.erase(at, id.size() + 2);
        Set(u"live", live);
        return true;
    }
    long OpenCount() {
        long n = 0;
        for (char16_t c : Live()) n += c == u'|';
        return n / 2;
    }
    void Clear() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        Open();
    }

private:
    void Open() { RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr); }
    std::u16string path_;
    HANDLE mutex_ = nullptr;
    HKEY key_ = nullptr;
};

}  // namespace events_test
