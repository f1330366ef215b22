// The solutions a user switched off for one client application: one sealed
// file per application, "<DisSol><Sol><SID/><CID/></Sol>...</DisSol>" in
// the order of disabling, rewritten only under the store's named mutex so
// that two writers cannot lose each other's entries.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"

namespace qv::support {

class DisabledSolutions {
public:
    static constexpr char kDescription[] = "{9C4B2E71-3F8A-4D06-B5E2-81A7C03D6F94}";
    static constexpr char kMutex[] = "Disable Access Protection";
    static constexpr HRESULT kAlreadyDisabled = 0x0004080C;
    static constexpr HRESULT kNotDisabled = 0x0004080B;

    static std::string Path(std::u16string_view application);
    // Adds the solution with its collection: S_OK, kAlreadyDisabled (nothing
    // written), E_INVALIDARG for an empty name or ID, or the store's failure.
    static HRESULT Disable(std::u16string_view application, std::u16string_view solutionId,
                           std::u16string_view collectionId);
    // Drops the solution: S_OK, kNotDisabled when it was not listed (nothing
    // written), or the store's failure.
    static HRESULT Enable(std::u16string_view application, std::u16string_view solutionId);
    // The disabled solutions' IDs in the order of disabling.
    static HRESULT List(std::u16string_view application, std::vector<std::u16string>& ids);
};

}  // namespace qv::support
