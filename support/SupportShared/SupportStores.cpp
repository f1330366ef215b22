/*
 * Keeps support data in sealed files below the local data folder, at paths made of hashed words.
 * Reading tells a missing or empty store (S_FALSE) from an unreadable one (E_FAIL), and the latter
 * can be renamed away so that a new store may take its path. A named mutex lets processes take
 * turns; the file functions don't take it themselves.
 */
#include "SupportStores.h"
#include <algorithm>
#include <filesystem>
#include "SupportHelpers.h"
#include "base/strconv.h"
#include "crypto/sealed.h"
#include "fs/fs.h"
#include "sync/sync.h"

namespace qv::support {

std::string SupportDataFolder() { return qv::fs::LocalAppDataFolder() + "/Corvanne/Aurnell"; }

std::string StorePath(std::initializer_list<std::u16string_view> words) {
    std::string path = SupportDataFolder();
    for (std::u16string_view w : words) path += "/" + qv::crypto::HashedName(w);
    return path;
}

HRESULT ProtectedFile::Read(const std::string& path, std::u16string& text) const {
    qv::crypto::SealedRead r = qv::crypto::ReadSealedFile(path, description_);
    switch (r.state) {
    case qv::crypto::SealedState::Ok:
        text = qv::ToUtf16(std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
        return S_OK;
    case qv::crypto::SealedState::Missing:
    case qv::crypto::SealedState::Empty:
        text.clear();
        return S_FALSE;
    case qv::crypto::SealedState::Unreadable:
        break;
    }
    text.clear();
    return E_FAIL;
}

HRESULT ProtectedFile::Write(const std::string& path, std::string_view utf8) const {
    return qv::crypto::WriteSealedFile(path, description_, qv::crypto::View(utf8)) ? S_OK : E_FAIL;
}

// Created unowned, so that ownership comes from the wait alone and one release balances it. A
// timeout keeps a code of its own, apart from E_FAIL.
StoreLock::StoreLock(const char* name, unsigned ms) {
    handle_ = CreateMutexA(nullptr, FALSE, name);
    if (!handle_) return;
    DWORD w = WaitForSingleObject(handle_, ms);
    // An owner that died leaves the store as its atomic write left it: whole.
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) result_ = S_OK;
    else result_ = w == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : E_FAIL;
}

StoreLock::~StoreLock() {
    if (!handle_) return;
    // A mutex belongs to the thread that waited for it, so the lock must be destroyed on the
    // thread that made it.
    if (result_ == S_OK) ReleaseMutex(handle_);
    CloseHandle(handle_);
}

std::u16string ModelWord(std::u16string_view model) {
    std::u16string word = qv::LowerAscii(TrimmedCopy(model));
    return word.empty() ? u"general" : word;
}

std::vector<std::string> StoreFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // Passes over the files that ReadOrMoveAside renamed to ".unreadable".
        if (name.find('.') == std::string::npos) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

HRESULT ReadOrMoveAside(const ProtectedFile& file, const std::string& path, std::u16string& text) {
    HRESULT hr = file.Read(path, text);
    if (hr != E_FAIL) return hr;
    text.clear();
    std::error_code ec;
    // A folder not made yet holds no store.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return S_FALSE;
    // Replaces an earlier ".unreadable" file. A failed rename is E_FAIL, since the unread data
    // then still stands at path.
    std::filesystem::rename(path, path + ".unreadable", ec);
    return ec ? E_FAIL : kMovedAside;
}

}  // namespace qv::support
