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

// While one lives on this thread, RegisteredConsumer reads the registry's
// state once, at its first lookup, for all it answers: the deliveries of one
// event see the registrations as they were when the first was checked.
class ConsumerCheckScope {
public:
    ConsumerCheckScope();
    ~ConsumerCheckScope();
    ConsumerCheckScope(const ConsumerCheckScope&) = delete;
    ConsumerCheckScope& operator=(const ConsumerCheckScope&) = delete;
};

}  // namespace qv
