// Which document ids name files and which name members of a cache group.
// The ticket, the cache store and the dispatcher apply the same rule.
#pragma once
#include <string_view>

namespace tickets {

inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// An id the file system takes as a path: it begins with a separator or has
// one before its first ":" (folder and file names may hold ":"). A drive
// letter ("C:\...") puts the colon first.
inline bool NamesFile(std::u16string_view id) {
    size_t sep = id.find_first_of(u"\\/");
    return sep != std::u16string_view::npos && sep < id.find(u':');
}

// Where "group:member" splits: the first ":" at index 2 or later of an id
// that is not a path; npos for a plain id.
inline size_t MemberColon(std::u16string_view id) {
    size_t colon = id.find(u':');
    return colon != std::u16string_view::npos && colon >= 2 && !NamesFile(id) ? colon : std::u16string_view::npos;
}

// A path that needs no folder in front: it begins with a separator or a drive letter.
inline bool IsAbsolutePath(std::u16string_view id) {
    return !id.empty() && (IsPathSeparator(id[0]) || (id.size() > 1 && id[1] == u':'));
}

}  // namespace tickets
