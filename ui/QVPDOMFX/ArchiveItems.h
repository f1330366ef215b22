// What the zip and secured-archive handlers share: the archive's named lock,
// the item path inside an archive (confined to the archive), the lock
// names, and log text with every access token left out.
#pragma once
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include "QVPCtrls.h"
#include "com/com.h"

namespace domfx {

inline constexpr unsigned kArchiveLockWaitMs = 5000;
// A lock not obtained in time fails the call (kArchiveLockTimedOut): going
// on unlocked would let two writers of one cache file or archive meet.

// A named mutex shared by every process that opens one archive; the handle
// is kept from one call to the next until Close (a new root).
class ArchiveLock {
public:
    explicit ArchiveLock(unsigned waitMs) : waitMs_(waitMs) {}
    ~ArchiveLock() { Close(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    // Opens or creates the mutex of that name when none is open, then waits.
    bool Acquire(const std::u16string& name);
    void Release();
    void Close();

private:
    unsigned waitMs_;
    HANDLE mutex_ = nullptr;
};

// Holds the lock for a scope.
class ArchiveLockScope {
public:
    ArchiveLockScope(ArchiveLock& lock, const std::u16string& name) : lock_(lock), held_(lock.Acquire(name)) {}
    ~ArchiveLockScope() {
        if (held_) lock_.Release();
    }
    ArchiveLockScope(const ArchiveLockScope&) = delete;
    ArchiveLockScope& operator=(const ArchiveLockScope&) = delete;
    bool held() const { return held_; }

private:
    ArchiveLock& lock_;
    bool held_;
};

// The zip handler's lock name: the wide SHA-1 report of the UTF-16LE bytes
// of "qvpufile:///" + archive + ":mutex", lower-cased, "\" separators.
std::u16string ZipLockName(std::u16string_view archive);

// How an item names a place inside an archive.
struct ArchiveItem {
    std::u16string path;   // "\" separators, no leading one
    std::u16string query;  // without its "?"
    bool safe = false;     // false: the item leaves the archive ("..", ":", encoded separators)
};
// The item resolved against the open archive (its full path, any case and
// separators), the context path and, for secured archives, the token: a
// full path or URL of an entry becomes the entry's path; an item beginning
// with a separator is taken from the top of the archive, any other one
// below the context path.
ArchiveItem ResolveArchiveItem(std::u16string_view item, std::u16string_view archive, std::u16string_view context,
                               std::u16string_view token, bool secured);

// The text with every ":" + token of a path component after the scheme
// left out, for log lines and script-visible paths.
std::u16string WithoutTokens(std::u16string_view text);

// The names GetItemList keeps, joined with ",": those below the context
// path (any case, either separator) that the filter, when there is one,
// finds a match in. A filter that does not compile throws E_INVALIDARG.
class ArchiveListing {
public:
    ArchiveListing(std::u16string_view filter, std::u16string_view context);
    void Offer(std::u16string_view name);
    const std::u16string& list() const { return list_; }

private:
    bool filtered_;
    std::wregex filter_;
    std::u16string context_, list_;
};


// "\" separators, lower case.
std::u16string LowerBackslashed(std::u16string_view text);

}  // namespace domfx
