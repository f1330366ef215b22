// Event consumers are created by ProgID from subscriber texts, so only the
// ProgIDs listed under HKLM "SOFTWARE\Corvanne\Tessaly\EventConsumers" may
// be one (docs/events.md).
#pragma once
#include <string>

namespace qv {

extern const char16_t kEventConsumersKey[];

// The ProgID of a consumer address ("progID:" in any letter case, or the
// whole text) when it is registered as an event consumer; empty otherwise.
std::u16string RegisteredConsumer(const std::u16string& address);

}  // namespace qv
