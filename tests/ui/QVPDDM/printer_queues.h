// What the printers-folder tests share: the spooler back end chosen in the
// registry, queues added to it (the store, or a private cupsd started on
// the first queue), and a queue's identity value read through the spooler.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "base/strconv.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ddm::test {

// Selects the back end and adds the queues (name, device URI) with the
// driver; cupsd is the tests' CupsdPeer (cupsd_peer.h), started on the first queue.
template <class Cupsd>
void AddQueues(qv::spool::Backend backend, Cupsd& cupsd,
                      const std::vector<std::pair<std::string, std::string>>& queues,
                      const char* driver = "Corvanne Plotara T1200") {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                             nullptr));
    const std::u16string name = backend == qv::spool::Backend::Cups ? u"cups" : u"store";
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(k);
    for (const auto& [queue, uri] : queues) {
        if (backend == qv::spool::Backend::Cups) {
            if (cupsd.folder().empty()) {
                std::string err;
                ASSERT_TRUE(cupsd.Start(&err)) << err;
            }
            std::string out;
            ASSERT_TRUE(cupsd.AddQueue(queue, uri, driver, &out)) << out;
        } else {
            qv::spool::StoreQueue q;
            q.name = qv::ToUtf16(queue);
            q.port = qv::spool::PortForDeviceUri(uri);
            q.driver = qv::ToUtf16(driver);
            ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
        }
    }
}

// The queue's "QVPUCID" through the spooler; "<no queue>" when it cannot be opened.
inline std::u16string QueueIdentity(const char16_t* queue) {
    std::u16string n = queue;
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, nullptr)) return u"<no queue>";
    char16_t buf[64] = {};
    DWORD type = 0, needed = 0;
    DWORD rc = GetPrinterDataW(h, u"QVPUCID", &type, reinterpret_cast<LPBYTE>(buf), sizeof buf - 2, &needed);
    ClosePrinter(h);
    return rc == 0 ? std::u16string(buf) : std::u16string();
}

}  // namespace ddm::test
