/*
 * Keeps support solutions on disk in two linked parts: a sealed document for each solution id, and
 * index files chosen by printer model whose entries tie a solution to an application. Storing
 * writes the document before its entries, searching turns an application into solution ids, and
 * reading returns a document after its signature check. Removal rewrites the index files first and
 * deletes documents afterwards. The date of the last update is kept apart, by application and
 * model. Operations on the cache's files hold one mutex for their disk work and return the lock's
 * own error when it cannot be taken.
 */
#include "SolutionsCache.h"
#include <algorithm>
#include <filesystem>
#include "CacheIndex.h"
#include "RegisteredApplications.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "base/strconv.h"

namespace solutions {
namespace {

using qv::support::ProtectedFile;
using qv::support::StoreLock;
using qv::support::StorePath;

const ProtectedFile kSealed(SolutionsCache::kDescription);

std::string ConfigFile(const std::u16string& entry) { return StorePath({u"qvpssc", u"conf", entry}); }

// An empty model and "NONE" share one file: application "App" with either gives
// "YOXLastUpdate.App.general". The model is otherwise used as given, so saving and reading must
// pass the same spelling.
std::string LastUpdateFile(const std::u16string& application, const std::u16string& model) {
    std::u16string m = model.empty() || model == u"NONE" ? u"general" : model;
    return ConfigFile(u"YOXLastUpdate." + application + u"." + m);
}

// The file keeps what was there when the write fails.
bool Rewrite(const std::string& path, const std::vector<IndexEntry>& entries) { return SUCCEEDED(SaveIndex(path, entries)); }

}  // namespace

std::string SolutionsCache::SolutionFile(const std::u16string& solutionId) { return StorePath({u"qvpssc", u"sol", solutionId}); }
std::string SolutionsCache::IndexFile(const std::u16string& model) { return StorePath({u"qvpssc", u"cif", IndexFileWord(model)}); }
std::string SolutionsCache::IndexFolder() { return StorePath({u"qvpssc", u"cif"}); }

// Looks the application up anew on each call. RemoveApplication does without it, so an application
// that is no longer registered can still be cleared from the cache.
HRESULT SolutionsCache::CheckApplication(const std::u16string& application) const {
    if (application.empty()) return kNoApplication;
    return qv::support::RegisteredApplications::Find(application) ? S_OK : kNotRegistered;
}

HRESULT SolutionsCache::Initialize() {
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    for (const char16_t* folder : {u"sol", u"conf", u"cif"})
        if (FAILED(qv::support::EnsureDirectoryExists(StorePath({u"qvpssc", folder})))) return kNoFolders;
    return S_OK;
}

// Returns S_FALSE, with nothing written, when the solution names no model. A failure part way is
// not rolled back: the document and the index files already rewritten stay.
HRESULT SolutionsCache::Store(const std::u16string& application, const CachedSolution& solution, std::string_view document) {
    if (HRESULT hr = CheckApplication(application); FAILED(hr)) return hr;
    if (solution.solutionId.empty() || document.empty()) return E_INVALIDARG;
    std::vector<std::u16string> models;
    // Names that IndexModel maps to the same word are merged, so that one index file is not loaded
    // and rewritten twice for the same entry.
    for (const std::u16string& m : solution.models) {
        std::u16string model = IndexModel(qv::support::TrimmedCopy(m));
        if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
    }
    if (models.empty()) return S_FALSE;

    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    // The document first: an entry never names a file that is not there.
    if (FAILED(qv::support::EnsureDirectoryExists(IndexFolder())) || FAILED(kSealed.Write(SolutionFile(solution.solutionId), document)))
        return kFailed;
    for (const std::u16string& model : models) {
        IndexEntry added{solution.os, solution.locale, model, application, solution.solutionId, solution.collectionId};
        std::string path = IndexFile(model);
        std::vector<IndexEntry> entries;
        if (FAILED(LoadIndex(path, entries))) return kFailed;
        auto same = std::find_if(entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.SameAs(added); });
        if (same != entries.end()) {
            // An entry that is already right costs no write. One that differs in its collection is
            // replaced in place, so storing a solution again does not add a second entry.
            if (same->collectionId == added.collectionId) continue;
            *same = added;
        } else {
            entries.push_back(added);
        }
        if (!Rewrite(path, entries)) return kFailed;
    }
    return S_OK;
}

// The caller's document is assigned on success alone; the tree is handed to the signature check
// and may have been touched even when this fails.
HRESULT SolutionsCache::Read(const std::u16string& solutionId, const qv::support::SignatureCheck& check, std::string& document,
                             qv::support::XmlDocument* tree) {
    if (solutionId.empty()) return E_INVALIDARG;
    std::u16string text;
    {
        StoreLock lock(kMutex, lockMs_);
        if (FAILED(lock.result())) return lock.result();
        if (!Present(SolutionFile(solutionId))) return kNotCached;
        HRESULT hr = kSealed.Read(SolutionFile(solutionId), text);
        if (FAILED(hr)) return E_FAIL;
        // A success code other than S_OK also means that there is no usable text, and counts as
        // not cached.
        if (hr != S_OK) return kNotCached;
    }
    // Checked outside the lock: the check is slow and needs nothing of the cache.
    std::string bytes = qv::ToUtf8(text);
    if (check.Check(bytes, tree) != qv::support::SignatureVerdict::Valid) return kBadSignature;
    document = std::move(bytes);
    return S_OK;
}

// Works across applications: the solution leaves every index that can be read. S_OK means an entry
// or the document was there, S_FALSE that neither was.
HRESULT SolutionsCache::Remove(const std::u16string& solutionId) {
    if (solutionId.empty()) return E_INVALIDARG;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    bool found = false, unreadableIndex = false;
    for (const std::string& path : qv::support::StoreFiles(IndexFolder())) {
        std::vector<IndexEntry> entries;
        if (FAILED(LoadIndex(path, entries))) {
            unreadableIndex = true;
            continue;
        }
        size_t before = entries.size();
        std::erase_if(entries, [&](const IndexEntry& e) { return e.solutionId == solutionId; });
        // Index files that do not name the solution are left unwritten.
        if (entries.size() == before) continue;
        found = true;
        // Returning here keeps the document, which the entry still on disk names.
        if (!Rewrite(path, entries)) return kFailed;
    }
    std::error_code ec;
    // A missing file is no error: remove returns false and leaves ec clear.
    if (std::filesystem::remove(SolutionFile(solutionId), ec)) found = true;
    if (ec || unreadableIndex) return kFailed;
    return found ? S_OK : S_FALSE;
}

// Adds to the set without clearing it, so a caller can gather several models with repeated calls,
// as CollectCached does for a model and "ALL". The model goes through the same trimming and
// IndexModel as in Store; otherwise entries would not match.
HRESULT SolutionsCache::Find(const std::u16string& application, const std::u16string& model, SolutionSet& found) {
    if (HRESULT hr = CheckApplication(application); FAILED(hr)) return hr;
    std::u16string pm = IndexModel(qv::support::TrimmedCopy(model));
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    std::vector<IndexEntry> entries;
    if (FAILED(LoadIndex(IndexFile(pm), entries))) return kFailed;
    for (const IndexEntry& e : entries)
        if (e.application == application && e.model == pm) found.insert({e.solutionId, e.collectionId});
    return S_OK;
}

// An unreadable index does not end the search: the set then holds what the others gave, and the
// result is kFailed.
HRESULT SolutionsCache::FindAll(const std::u16string& application, SolutionSet& found) {
    if (HRESULT hr = CheckApplication(application); FAILED(hr)) return hr;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    HRESULT result = S_OK;
    for (const std::string& path : qv::support::StoreFiles(IndexFolder())) {
        std::vector<IndexEntry> entries;
        if (FAILED(LoadIndex(path, entries))) {
            result = kFailed;
            continue;
        }
        for (const IndexEntry& e : entries)
            if (e.application == application) found.insert({e.solutionId, e.collectionId});
    }
    return result;
}

HRESULT SolutionsCache::RemoveApplication(const std::u16string& application) {
    if (application.empty()) return kNoApplication;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    // A solution can belong to several applications. If this one has S1 and S2 and another has S2,
    // dropped is {S1, S2} and kept is {S2}, so S1's document alone is deleted.
    std::set<std::u16string> dropped, kept, models;
    bool unreadableIndex = false;
    HRESULT result = S_OK;
    for (const std::string& path : qv::support::StoreFiles(IndexFolder())) {
        std::vector<IndexEntry> entries;
        if (FAILED(LoadIndex(path, entries))) {
            // Its solutions may still be named there: none of them is deleted.
            result = kFailed;
            unreadableIndex = true;
            continue;
        }
        size_t before = entries.size();
        for (const IndexEntry& e : entries) {
            (e.application == application ? dropped : kept).insert(e.solutionId);
            if (e.application == application) models.insert(e.model);
        }
        std::erase_if(entries, [&](const IndexEntry& e) { return e.application == application; });
        if (entries.size() != before && !Rewrite(path, entries)) result = kFailed;
    }
    for (const std::u16string& sid : dropped) {
        if (kept.count(sid) || unreadableIndex) continue;
        std::error_code ec;
        std::filesystem::remove(SolutionFile(sid), ec);
    }
    // The dates go with the entries: a date left here would be sent with the next catalogue
    // request although the cache it describes has been emptied. Failed writes do not change the
    // result.
    for (const std::u16string& model : models) kSealed.Write(LastUpdateFile(application, model), {});
    return result;
}

HRESULT SolutionsCache::SaveLastUpdate(const std::u16string& application, const std::u16string& model, const std::u16string& date) {
    if (application.empty()) return kNoApplication;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    if (FAILED(qv::support::EnsureDirectoryExists(StorePath({u"qvpssc", u"conf"})))) return kFailed;
    return SUCCEEDED(kSealed.Write(LastUpdateFile(application, model), qv::ToUtf8(date))) ? S_OK : kFailed;
}

// The date is empty unless the result is S_OK, so a caller may ignore the result and use the date
// as it is. S_FALSE means that no date was saved.
HRESULT SolutionsCache::ReadLastUpdate(const std::u16string& application, const std::u16string& model, std::u16string& date) {
    date.clear();
    if (application.empty()) return kNoApplication;
    StoreLock lock(kMutex, lockMs_);
    if (FAILED(lock.result())) return lock.result();
    if (!Present(LastUpdateFile(application, model))) return S_FALSE;
    HRESULT hr = kSealed.Read(LastUpdateFile(application, model), date);
    if (hr != S_OK) date.clear();
    return FAILED(hr) ? kFailed : hr;
}

}  // namespace solutions
