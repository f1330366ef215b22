// The registry as the registry adapter's virtual document: only the keys
// and values a path names are read, written as <root key=hive>, nested
// <key name=...> and <value name=... type=...>text</value>. Searches and
// dumps descend at most the limit's depth and an answer holds at most its
// number of entries (more fails, rather than answering from a part).
#pragma once
#include <string>
#include <vector>

#include "AdaptorLimits.h"
#include "AdaptorPath.h"
#include "com/com.h"

namespace qv::support::datareg {

using qv::support::adaptor::Limits;
using qv::support::adaptor::PathStep;

class RegistryView {
public:
    explicit RegistryView(const Limits& limits) : limits_(limits) {}
    // The document (compact UTF-8) for the steps; deep writes whole
    // subtrees where the path ends. S_OK; kOutsideGrammar for a path the
    // grammar refuses; kSourceUnread when access was denied and nothing
    // found, or the answer passed the entry limit.
    HRESULT Build(const std::vector<PathStep>& steps, bool deep, std::string& out) const;

private:
    Limits limits_;
};

// The text of a value's data by its type; false for a type without one.
bool ValueText(DWORD type, const BYTE* data, DWORD size, std::u16string& text);

}  // namespace qv::support::datareg
