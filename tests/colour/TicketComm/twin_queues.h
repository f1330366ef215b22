// The print queues of the ticket's end-to-end tests.
#pragma once
#include <string>
#include <utility>

#include "cupsd_peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace tickettest {

// The print system on CUPS with a private cupsd holding the two queues of
// one plotter ("PlotA", "PlotB"), whose paper lists the ticket keeps in step.
inline void StartTwinQueues(qv::test::CupsdPeer& cupsd) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    const std::u16string backend = u"cups";
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(backend.c_str()),
                   static_cast<DWORD>((backend.size() + 1) * 2));
    RegCloseKey(k);
    std::string err;
    ASSERT_TRUE(cupsd.Start(&err)) << err;
    for (const auto& [name, uri] : {std::pair{"PlotA", "socket://192.0.2.7:9100"}, {"PlotB", "socket://192.0.2.7:9101"}}) {
        std::string out;
        ASSERT_TRUE(cupsd.AddQueue(name, uri, "Corvanne Plotara T1200", &out)) << out;
    }
}

}  // namespace tickettest
