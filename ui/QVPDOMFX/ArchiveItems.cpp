/*
 * Turns the names callers use for archive items into entry paths, guards an archive with a mutex
 * shared between processes, and builds filtered lists of entry names. Archive paths and contexts
 * are compared in the form LowerBackslashed gives them, so case and separator style do not matter.
 * ResolveArchiveItem fills in the path even for an item that leaves the archive, so a caller must
 * look at the safe flag first.
 */
#include "ArchiveItems.h"

#include "ItemPath.h"
#include "ItemRead.h"
#include "base/strconv.h"
#include "common/CSHA1.h"
#include "sync/sync.h"

namespace domfx {

bool ArchiveLock::Acquire(const std::u16string& name) {
    // An open handle is reused whatever name is passed, so Close must come before a change of
    // archive.
    if (!mutex_) mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (!mutex_) mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex_) return false;
    DWORD r = WaitForSingleObject(mutex_, waitMs_);
    // An abandoned mutex is owned by the waiter just like a signalled one and must be released
    // too. After a timeout the handle stays open for the next attempt.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void ArchiveLock::Release() {
    if (mutex_) ReleaseMutex(mutex_);
}

void ArchiveLock::Close() {
    if (mutex_) CloseHandle(mutex_);
    mutex_ = nullptr;
}

std::u16string LowerBackslashed(std::u16string_view text) {
    std::u16string out = qv::LowerAscii(std::u16string(text));
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

std::u16string ZipLockName(std::u16string_view archive) {
    std::u16string text = u"qvpufile:///" + LowerBackslashed(std::u16string(archive) + u":mutex");
    CSHA1 sha;
    sha.Update(std::u16string_view(text));
    sha.Final();
    return sha.ReportHashWide();
}

ArchiveItem ResolveArchiveItem(std::u16string_view item, std::u16string_view archive, std::u16string_view context,
                               std::u16string_view token, bool secured) {
    ArchiveItem out;
    out.query = QueryPart(item);
    std::u16string p(PathPart(item));
    if (p.find(u':') != std::u16string::npos && !archive.empty()) {
        std::u16string lower = LowerBackslashed(p), name = LowerBackslashed(archive);
        size_t at = lower.find(name);
        if (at != std::u16string::npos) {
            // The offset was found in the folded copy but is applied to p, so folding must keep
            // the length. With archive "C:\a\x.zip", "C:/a/X.zip/dir/b.txt" leaves "/dir/b.txt".
            p.erase(0, at + name.size());
            if (!p.empty() && p.front() == u':' && secured) {
                size_t sep = p.find_first_of(u"\\/");
                // Drops the token part after the archive name: ":tok\dir\b.txt" becomes
                // "dir\b.txt", and ":tok" alone becomes empty.
                p.erase(0, sep == std::u16string::npos ? p.size() : sep + 1);
            }
            for (char16_t& c : p)
                if (c == u'/') c = u'\\';
            if (secured && !token.empty()) {
                size_t t = p.find(token);
                if (t != std::u16string::npos) p.erase(0, t + token.size());
            }
        }
    } else if (!p.empty() && p.front() != u'\\' && p.front() != u'/' && !context.empty()) {
        p = std::u16string(context) + u"\\" + p;
    }
    for (char16_t& c : p)
        if (c == u'/') c = u'\\';
    out.safe = SafeRelative(p);
    // The top of the archive has no separator before its names.
    size_t first = p.find_first_not_of(u'\\');
    out.path = first == std::u16string::npos ? std::u16string() : p.substr(first);
    return out;
}

ArchiveListing::ArchiveListing(std::u16string_view filter, std::u16string_view context)
    : filtered_(!filter.empty()), context_(LowerBackslashed(context)) {
    if (filtered_) filter_ = CompileItemFilter(filter);
}

void ArchiveListing::Offer(std::u16string_view name) {
    // A name shorter than the context compares unequal and is dropped.
    if (!context_.empty() && LowerBackslashed(name).compare(0, context_.size(), context_) != 0) return;
    if (filtered_ && !FilterMatches(filter_, name)) return;
    if (!list_.empty()) list_ += u",";
    list_ += name;
}

std::u16string WithoutTokens(std::u16string_view text) {
    std::u16string out;
    size_t start = 0, scheme = text.find(u":///");
    if (scheme != std::u16string_view::npos) {
        start = scheme + 4;
        out.assign(text.substr(0, start));
    }
    bool inToken = false;
    for (size_t i = start; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\\' || c == u'/' || c == u'?' || c == u'#') inToken = false;
        else if (c == u':') inToken = true;
        if (!inToken) out += c;
    }
    return out;
}

}  // namespace domfx
