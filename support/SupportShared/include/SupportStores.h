// The support family's stores: per-user files below one data folder, each
// path part the hashed form of a word, each file sealed for the user with
// the store's description, read and written under the store's named mutex.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"

namespace qv::support {

// The support family's data folder: the local application-data folder
// (below QV_ROOT when set) + "/Corvanne/Aurnell"; nothing is made.
std::string SupportDataFolder();
// The data folder followed by the hashed part of each word, in order.
std::string StorePath(std::initializer_list<std::u16string_view> words);

// Whole-file reads and writes of one store's text (UTF-8 inside).
class ProtectedFile {
public:
    explicit ProtectedFile(std::string description) : description_(std::move(description)) {}
    // S_OK with the text; S_FALSE with an empty text when the file is missing
    // or empty; E_FAIL when it cannot be read or opened with the description
    // (another user's, damaged, another store's, a missing folder).
    HRESULT Read(const std::string& path, std::u16string& text) const;
    // Replaces the file atomically; an empty text removes it. E_FAIL leaves
    // the file there before as it was.
    HRESULT Write(const std::string& path, std::string_view utf8) const;

private:
    std::string description_;
};

// Holds a store's named mutex for a scope, waiting at most ms for it.
class StoreLock {
public:
    explicit StoreLock(const char* name, unsigned ms = 10000);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    // S_OK when held; HRESULT_FROM_WIN32(WAIT_TIMEOUT) after the time, E_FAIL
    // when the mutex cannot be made.
    HRESULT result() const { return result_; }

private:
    HANDLE handle_ = nullptr;
    HRESULT result_ = E_FAIL;
};

// The word that names a printer model's file: the model trimmed and in
// lower case, "general" when nothing is left.
std::u16string ModelWord(std::u16string_view model);

// The files of a store folder (full paths, sorted); moved-aside files are
// not among them. A missing folder has none.
std::vector<std::string> StoreFiles(const std::string& folder);

// Reads a store file as ProtectedFile does, but a file that cannot be read
// is renamed to "<path>.unreadable" (replacing an earlier one) and reads as
// empty: S_FALSE for missing or empty, S_OK, or kMovedAside (E_FAIL when
// the file could not be moved either).
constexpr HRESULT kMovedAside = 0x00040F01;
HRESULT ReadOrMoveAside(const ProtectedFile& file, const std::string& path, std::u16string& text);

}  // namespace qv::support
