// The user's private extraction cache: a 0700 folder below the local
// application-data folder (not a shared temporary folder). Files are
// written and read below it without following links, through folders made
// 0700, and replaced atomically so other processes never see half a file.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include "crypto/crypto.h"

namespace archives {

class CacheFolder {
public:
    // The folder's path, made and checked; throws CPException when it is
    // not a private folder of this user.
    static std::string Path();
    // Writes data to a relative path ("\" or "/" between parts; every part
    // a plain name, no ".."), stamped with mtime. False on any failure.
    static bool WriteFile(const std::string& relative, qv::crypto::ByteView data, time_t mtime);
    // The bytes and modification time of a file written there; nothing when
    // missing, a link, or not a plain file.
    static std::optional<qv::crypto::Bytes> ReadFile(const std::string& relative, time_t* mtime);
};

}  // namespace archives
