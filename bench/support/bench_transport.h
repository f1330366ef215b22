// A job-control transport library's exports, loaded as the agent loads them.
#pragma once
#include <string>
#include "RmtJobControl.h"
#include "fs/fs.h"

namespace qv::bench {

struct TransportEntries {
    RmtMakerFn make = nullptr;
    RmtDemakerFn unmake = nullptr;
    RmtRenewFn renew = nullptr;  // null when the library has none
};

// All null when the library does not load.
inline TransportEntries LoadTransport(const std::string& path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) return {};
    return {reinterpret_cast<RmtMakerFn>(GetProcAddress(h, "maker")),
            reinterpret_cast<RmtDemakerFn>(GetProcAddress(h, "demaker")),
            reinterpret_cast<RmtRenewFn>(GetProcAddress(h, "renew"))};
}

}  // namespace qv::bench
