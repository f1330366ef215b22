// Cache id rules: normalisation, generated unique ids and entry file names.
#include <random>

#include "common/XMLDomHelpers.h"
#include "TextDigest.h"
#include "XMLCacheIds.h"
#include "TicketLog.h"
#include "XMLCacheMgr.h"
#include "XMLCacheState.h"

using tickets::cache::Store;

namespace {

bool HasSeparator(const std::u16string& s) { return s.find_first_of(u"\\/") != std::u16string::npos; }

bool AllowedFileChar(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u" ._-~#@=+,[]{}").find(c) != std::u16string_view::npos;
}

// A name that would not stay inside the cache folder.
bool EscapesFolder(const std::u16string& name) { return name.empty() || name == u"." || name == u".."; }

// Random text of at least 64 characters to hash into a new id.
std::u16string RandomSeed() {
    // One generator per thread, seeded at first use, so drawing a number needs no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::u16string seed;
    while (seed.size() < 64) seed += qv::ToUtf16(std::to_string(rng()));
    return seed;
}

}  // namespace

// An id ending in ":" names a group without a member. The member becomes the short digest of the
// id itself, so "news:" maps to the same "news:<20 digits>.xml" at each call. Separators become
// "/", so both spellings find one entry.
void XMLCacheMgr::NormalizeId(std::u16string& id) {
    if (id.empty()) return;
    if (id.back() == u':' && !tickets::NamesFile(id)) {
        std::u16string copy = id;
        GenUniqueId(copy, true);
        id += copy;
        id += u".xml";
    }
    for (char16_t& c : id)
        if (c == u'\\') c = u'/';
}

HRESULT XMLCacheMgr::GenUniqueId(std::u16string& id, bool shortForm) {
    const bool generate = id.empty();
    CPMutexLock guard(lock_);
    ReloadMetadataIfChanged();
    for (;;) {
        if (generate) id = RandomSeed();
        tickets::Digest d = tickets::DigestOfText(id);
        id = shortForm ? tickets::DigestShortHex(d) : tickets::DigestHex(d);
        qv::ComPtr<IXMLDOMNode> existing;
        // A given text is hashed once and accepted; a random id is drawn again while an entry or a
        // cache file already answers to it.
        if (!generate || !GetCachedDocElement(id, existing, false)) break;
    }
    return S_OK;
}

// Turns key and member name into a file path, left in name. With working folder F, "a.xml" as both
// gives F + "cache/a.xml", key "news" with name "list.xml" gives F + "cache/<20 digits>-list.xml",
// and key "data/x.xml" gives F + "data/x.xml".
void XMLCacheMgr::GenFileId(bool memberId, std::u16string& key, std::u16string& name, bool random) {
    auto& s = Store();
    const std::u16string cacheFolder = s.folder + u"cache/";
    auto generated = [&] {
        std::u16string fresh;
        GenUniqueId(fresh, true);
        name = cacheFolder + fresh + u".xml";
    };
    bool pathRule = false;
    if (!memberId && !key.empty() && HasSeparator(key)) {
        name = key;
        pathRule = true;
    } else if (!name.empty() && HasSeparator(name)) {
        // A member id names a file of the cache folder, never a path.
        if (memberId) generated();
        else pathRule = true;
    } else {
        size_t colon = key.find(u':');
        if (colon != std::u16string::npos) key.resize(colon);
        if (key.empty()) {
            name = cacheFolder;
        } else if (name == key) {
            if (EscapesFolder(name)) generated();
            else name = cacheFolder + name;
        } else if (random) {
            // CreateXMLDocumentEntry sets random for XMLCACHE_KEEP; a lookup passes no options and
            // so gets the repeatable name below.
            generated();
        } else {
            // One character outside the list sends the whole name to a generated one.
            bool allowed = !EscapesFolder(name);
            for (char16_t c : name) allowed = allowed && AllowedFileChar(c);
            // The group's digest in front: equal member ids of two groups are two files.
            if (allowed) name = cacheFolder + tickets::DigestShortHex(tickets::DigestOfText(key)) + u"-" + name;
            else generated();
        }
    }
    // Relative paths get the working folder in front; "/x/a.xml" stays as it is.
    if (pathRule && tickets::NamesFile(name) && !tickets::IsAbsolutePath(name)) name = s.folder + name;
    QV_LOG(4, "XMLCacheMgr::GenFileId - fileId=%s", tickets::N(name).c_str());
}
