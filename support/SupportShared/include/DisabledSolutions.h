// The solutions that the user switched off, per client application: each
// a solution ID and the collection it came from. Every read and rewrite
// holds the named mutex, across processes.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"

namespace qv::support {

class DisabledSolutions {
public:
    static constexpr char kMutex[] = "Disable Access Protection";
    static constexpr HRESULT kAlreadyDisabled = 0x0004080C;
    static constexpr HRESULT kNotDisabled = 0x0004080B;
    explicit DisabledSolutions(std::u16string application) : app_(std::move(application)) {}
    std::string Path() const;
    // kAlreadyDisabled when the solution is listed (nothing written).
    HRESULT Disable(std::u16string_view solutionId, std::u16string_view collectionId) const;
    // kNotDisabled when it was not listed (nothing written).
    HRESULT Enable(std::u16string_view solutionId) const;
    // The listed solution IDs in the order of disabling.
    HRESULT List(std::vector<std::u16string>& ids) const;

private:
    std::u16string app_;
};

}  // namespace qv::support
