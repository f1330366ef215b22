// Print queues for a test: the print system on CUPS with a private cupsd
// holding the queues given.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "cupsd_peer.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace qv::test {

// An aggregate, so {"a", "uri"} sets name and deviceUri and keeps the default model.
struct QueueSpec {
    std::string name, deviceUri, model = "Corvanne Plotara T1200";
};

// A failed assertion returns from this function only; a test that needs the queues checks
// HasFatalFailure() after the call.
inline void StartCupsQueues(CupsdPeer& cupsd, std::initializer_list<QueueSpec> queues) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    const std::u16string backend = u"cups";
    // The size is in bytes and counts the terminating null: (4 + 1) * 2 = 10 for "cups".
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(backend.c_str()),
                   static_cast<DWORD>((backend.size() + 1) * 2));
    RegCloseKey(k);
    std::string err;
    ASSERT_TRUE(cupsd.Start(&err)) << err;
    for (const QueueSpec& q : queues) {
        std::string out;
        // The first queue that fails ends the loop, so later ones are not tried.
        ASSERT_TRUE(cupsd.AddQueue(q.name, q.deviceUri, q.model, &out)) << q.name << ": " << out;
    }
}

}  // namespace qv::test
