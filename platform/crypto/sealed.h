// Files sealed for the user: AES-256-GCM with the user's own key (kept in the
// protected folder, made on first use), a store's description as associated
// data, written atomically with mode 0600. In place of the platform's
// data-protection blobs for the stores that name a description.
#pragma once
#include <string>
#include <string_view>
#include "crypto/crypto.h"

namespace qv::crypto {

enum class SealedState {
    Ok,          // the data, opened with the description asked for
    Missing,     // no such file
    Empty,       // a file of 0 bytes
    Unreadable,  // anything else: another owner, a link, damaged, truncated, another key or description
};

struct SealedRead {
    SealedState state = SealedState::Missing;
    Bytes data;
};

// Seals data with description and replaces path with it atomically: a
// writer killed at any moment leaves the old file or the new one. Empty
// data removes the file (a missing one is no error). False when the user's
// key or the file cannot be written; an existing file then stays.
bool WriteSealedFile(const std::string& path, std::string_view description, ByteView data);
// Reads and opens a file WriteSealedFile wrote with the same description.
SealedRead ReadSealedFile(const std::string& path, std::string_view description);

// What tells one written state of a sealed file from every other (opaque
// bytes, equal only for the same write): empty when there is no such file
// of the user's or it is not sealed. Cheap: no data is read or opened.
std::string SealedFileVersion(const std::string& path);

// The 40 upper-case hexadecimal digits of the SHA-1 of word's UTF-16LE code
// units: how the stores name their folders and files.
std::string HashedName(std::u16string_view word);

}  // namespace qv::crypto
