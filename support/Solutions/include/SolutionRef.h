// One solution as a catalogue or a cache query names it, and the ordered
// set such lists are walked in: by collection ID, then by solution ID.
#pragma once
#include <set>
#include <string>
#include <tuple>

namespace solutions {

struct SolutionRef {
    std::u16string solutionId, collectionId;
    bool operator<(const SolutionRef& o) const {
        return std::tie(collectionId, solutionId) < std::tie(o.collectionId, o.solutionId);
    }
    bool operator==(const SolutionRef&) const = default;
};
using SolutionSet = std::set<SolutionRef>;

}  // namespace solutions
