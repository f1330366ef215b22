#include "TokenHandles.h"

#include <map>
#include <mutex>
#include "base/strconv.h"
#include "crypto/crypto.h"

namespace browser {
namespace {

constexpr std::u16string_view kPrefix = u"qvh-";

struct Table {
    std::mutex lock;
    std::map<std::u16string, std::u16string> byHandle, byToken;
};
Table& Handles() {
    static Table* t = new Table;  // lives to the process's end: pages may still hold handles
    return *t;
}

}  // namespace

// Expects a token itself: a handle passed in would count as another token and get a handle of its
// own.
std::u16string HandleFor(std::u16string_view token) {
    if (token.empty()) return std::u16string();
    Table& t = Handles();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byToken.find(std::u16string(token));
    if (it != t.byToken.end()) return it->second;
    std::u16string handle = std::u16string(kPrefix) + qv::ToUtf16(qv::crypto::HexText(qv::crypto::RandomBytes(16)));
    // Both maps change under the same lock, so a handle given out can be resolved at once.
    t.byToken.emplace(std::u16string(token), handle);
    t.byHandle.emplace(handle, std::u16string(token));
    return handle;
}

std::u16string TokenFor(std::u16string_view handleOrToken) {
    if (handleOrToken.substr(0, kPrefix.size()) == kPrefix) {
        Table& t = Handles();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.byHandle.find(std::u16string(handleOrToken));
        if (it != t.byHandle.end()) return it->second;
    }
    return std::u16string(handleOrToken);
}

}  // namespace browser
