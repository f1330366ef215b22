// The event listener of the test's root listens on loopback only.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "registry/registry.h"

namespace events_test {

inline void ListenOnLoopback() {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Listener", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const std::u16string loopback = u"127.0.0.1";
    RegSetValueExW(k, u"address", 0, REG_SZ, reinterpret_cast<const BYTE*>(loopback.c_str()), 20);
    RegCloseKey(k);
}

}  // namespace events_test
