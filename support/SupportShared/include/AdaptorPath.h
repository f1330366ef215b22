// The data adapters' reading of a rule's XPath: steps split at "/", each a
// name, a name with one predicate [@attribute='value'] (or double quotes),
// or an attribute step "@attribute"; an empty step between two "/" is the
// descendant step "//". Only what an adapter reads is decided here: the
// whole XPath is still selected on the adapter's view afterwards.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv::support::adaptor {

struct PathStep {
    std::u16string name;       // "//" for the descendant step; empty for an attribute step
    std::u16string attribute;  // the predicate's or the attribute step's attribute
    std::u16string value;      // the predicate's value
    bool hasPredicate = false;
    bool IsAttribute() const { return name.empty() && !attribute.empty(); }
};

// One step, trimmed of blanks; false for any other shape.
bool ParseStep(std::u16string_view text, PathStep& step);
// A leading "/" is skipped and a trailing one ends the path; false when a
// step does not parse (steps then holds what parsed before it).
bool ParsePath(std::u16string_view path, std::vector<PathStep>& steps);

}  // namespace qv::support::adaptor
