// The cache's index files: one sealed document per printer model,
// "<CI><CE><OS/><Loc/><PM/><App/><SID/><CID/></CE>...</CI>", an entry per
// solution stored for one application, system and locale. Read and
// rewritten whole; the caller holds the cache's mutex.
#pragma once
#include <string>
#include <vector>
#include "com/com.h"

namespace solutions {

struct IndexEntry {
    std::u16string os, locale, model, application, solutionId, collectionId;
    // The same entry whatever its collection, which a newer download replaces.
    bool SameAs(const IndexEntry& o) const {
        return os == o.os && locale == o.locale && model == o.model && application == o.application && solutionId == o.solutionId;
    }
};

// The model as the index names it: "NONE" for none, else as given.
std::u16string IndexModel(const std::u16string& model);
// The word of the model's index file: "General" for none.
std::u16string IndexFileWord(const std::u16string& model);

// S_OK with the entries, S_FALSE for a missing or empty file, E_FAIL for a
// file that cannot be unsealed or is not an index.
HRESULT LoadIndex(const std::string& path, std::vector<IndexEntry>& entries);
// Whether something (a file or a link) is at path; a missing folder is none.
bool Present(const std::string& path);
// Rewrites the file; no entries removes it.
HRESULT SaveIndex(const std::string& path, const std::vector<IndexEntry>& entries);

}  // namespace solutions
