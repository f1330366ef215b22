// The per-user solutions cache: each solution's signed document in a sealed
// file of its own, an index file per printer model saying which application
// has which solution for that model, and the date of the last catalogue per
// application and model. Every call takes the cache's named mutex, waiting
// a bounded time, so that processes caching at once keep the index whole.
// Only registered applications (RegisteredApplications) store or find.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include "SignatureCheck.h"
#include "SolutionRef.h"
#include "com/com.h"
#include "sync/sync.h"

namespace solutions {

// What the index records of a solution stored for one application.
struct CachedSolution {
    std::u16string solutionId, collectionId;
    std::vector<std::u16string> models;  // empty or "NONE": the general file
    std::u16string os, locale;
};

class SolutionsCache {
public:
    static constexpr char kDescription[] = "{8D2B4E17-5C90-4F3A-B6E1-0A7C93D41F28}";
    static constexpr char kMutex[] = "Cache Writen Protection";
    // Failures, in the solutions manager's range.
    static constexpr HRESULT kNoApplication = 0x80040400, kNotRegistered = 0x80040401, kNoFolders = 0x80040402,
                             kFailed = 0x80040404, kNotCached = 0x80040405, kBadSignature = 0x80040461;
    // A wait for the mutex that ran out: the store lock's code.
    static constexpr HRESULT kBusy = HRESULT_FROM_WIN32(WAIT_TIMEOUT);

    explicit SolutionsCache(unsigned lockMs = 10000) : lockMs_(lockMs) {}

    // Makes the solutions, configuration and index folders (S_OK, or
    // kNoFolders).
    HRESULT Initialize();
    // Stores the signed document once and indexes it under each of its
    // models (trimmed) for the application: S_OK; S_FALSE when it names no
    // model (nothing stored); kFailed when a file could not be written or
    // an index file could not be read (that file is left as it was).
    HRESULT Store(const std::u16string& application, const CachedSolution& solution, std::string_view document);
    // The cached document, verified again with check before it is handed
    // out: S_OK (tree, when given, gets the verified tree); kNotCached;
    // kBadSignature for content not as the pinned key signed it; E_FAIL for
    // a file that cannot be unsealed (changed, another user's or key).
    HRESULT Read(const std::u16string& solutionId, const qv::support::SignatureCheck& check, std::string& document,
                 qv::support::XmlDocument* tree = nullptr);
    // Removes an obsolete solution from every index file and deletes its
    // document: S_OK, S_FALSE when it was not cached, kFailed when an index
    // file could not be read (the document is gone all the same).
    HRESULT Remove(const std::u16string& solutionId);
    // Adds the application's solutions for one model, or for all models.
    // kFailed when an index file cannot be read (nothing is added from it).
    HRESULT Find(const std::u16string& application, const std::u16string& model, SolutionSet& found);
    HRESULT FindAll(const std::u16string& application, SolutionSet& found);
    // Drops every entry of the application, the documents no other entry
    // names and its last-update dates. Unreadable index files are skipped.
    HRESULT RemoveApplication(const std::u16string& application);
    // The date of the application's last catalogue for a model; an empty
    // text removes it. Read gives S_FALSE and an empty text when none.
    HRESULT SaveLastUpdate(const std::u16string& application, const std::u16string& model, const std::u16string& date);
    HRESULT ReadLastUpdate(const std::u16string& application, const std::u16string& model, std::u16string& date);

    // Where things are (for the tests and the tools).
    static std::string SolutionFile(const std::u16string& solutionId);
    static std::string IndexFile(const std::u16string& model);
    static std::string IndexFolder();

private:
    HRESULT CheckApplication(const std::u16string& application) const;
    unsigned lockMs_;
};

}  // namespace solutions
