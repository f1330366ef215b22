#include "EventConsumers.h"
#include "base/strconv.h"
#include "registry/registry.h"
#include "registry/stamp.h"

namespace qv {

const char16_t kEventConsumersKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\EventConsumers";

namespace {

bool Listed(const std::u16string& progId) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventConsumersKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    bool listed = RegQueryValueExW(k, progId.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(k);
    return listed;
}

// The registry's state read once for the lookups of a ConsumerCheckScope.
struct CheckScope {
    int depth = 0;
    bool read = false;
    bool stamped = false;
    reg::Stamp stamp;
};
thread_local CheckScope tScope;

// Every delivery asks, and a registration changed just before must count.
bool ListedNow(const std::u16string& progId) {
    thread_local reg::StampedAnswers<bool> answers;
    reg::StampedAnswers<bool>::Lookup lookup;
    const bool* kept;
    if (tScope.depth > 0) {
        if (!tScope.read) tScope.stamped = reg::ReadStamp(&tScope.stamp);
        tScope.read = true;
        kept = answers.Find(progId, tScope.stamped ? &tScope.stamp : nullptr, &lookup);
    } else {
        kept = answers.Find(progId, &lookup);
    }
    if (kept) return *kept;
    const bool listed = Listed(progId);
    answers.Keep(progId, lookup, listed);
    return listed;
}

}  // namespace

ConsumerCheckScope::ConsumerCheckScope() { ++tScope.depth; }

ConsumerCheckScope::~ConsumerCheckScope() {
    if (--tScope.depth == 0) tScope.read = false;
}

std::u16string RegisteredConsumer(const std::u16string& address) {
    static const std::u16string kPrefix = u"progid:";
    std::u16string progId = address;
    if (qv::StartsWithNoCaseAscii(progId, kPrefix)) progId.erase(0, kPrefix.size());
    if (progId.empty() || progId.size() > 255) return {};
    return ListedNow(progId) ? progId : std::u16string();
}

}  // namespace qv
