// The machine settings that bound what the workstation's data adapters
// read, below HKLM "SOFTWARE\Corvanne\Aurnell\DataAdaptors" (each value
// optional): "MaxDepth" (levels a dump or search descends, 32),
// "MaxEntries" (keys, values, files or folders one answer may hold,
// 50000), "XmlFileMaxBytes" (the largest XML document loaded, 16 MB),
// "XmlFileRoots" (the folders below which XML files may be read: the
// installation, the user's data folders and the telemetry folder) and
// "XmlFileCAFile" (the trust anchor of https documents; the system's by
// default).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv::support::adaptor {

inline constexpr char16_t kLimitsKey[] = u"SOFTWARE\\Corvanne\\Aurnell\\DataAdaptors";

struct Limits {
    uint32_t maxDepth = 32;
    uint32_t maxEntries = 50000;
    uint64_t xmlMaxBytes = 16u << 20;
    std::vector<std::string> xmlRoots;
    std::string caFile;
    // The settings as they stand now.
    static Limits Read();
};

}  // namespace qv::support::adaptor
