// The file system as the file-system adapter's virtual document: nested
// <child> elements with the attributes of each entry a path reaches. The
// drive "C:" is the file-system root (other drives have no entries).
// Enumerations never follow a link (a link is written as itself, with
// reparsePoint "true"); searches and expansions descend at most the
// limit's depth, and an answer that visits more entries than the limit
// fails rather than growing without bound. Sizes are 64-bit.
#pragma once
#include <string>
#include <vector>

#include "AdaptorLimits.h"
#include "AdaptorPath.h"
#include "com/com.h"

namespace qv::support::datafiles {

using qv::support::adaptor::Limits;
using qv::support::adaptor::PathStep;

class FileSystemView {
public:
    explicit FileSystemView(const Limits& limits) : limits_(limits) {}
    // The document (compact UTF-8) for the steps; deep expands folders
    // fully where the path ends. S_OK with the document when something was
    // found, S_FALSE when nothing was; kOutsideGrammar for a path the
    // grammar refuses; E_FAIL when a folder cannot be listed or a named
    // entry read; kSourceUnread past the entry limit.
    HRESULT Build(std::vector<PathStep> steps, bool deep, std::string& out) const;

private:
    Limits limits_;
};

// A path ("C:\dir\file" or "/dir/file") as the adapter's chain of steps;
// empty when a part is no step.
std::u16string StepsOfPath(std::u16string_view path);

// The fixed version information of a Windows executable file:
// "a.b.c.d" of its file and product versions; false when it has none.
bool ExecutableVersion(const std::string& path, std::u16string& fileVersion, std::u16string& productVersion);

}  // namespace qv::support::datafiles
