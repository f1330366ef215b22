// The user's private folder of the archives component (a 0700 folder below
// the local application-data folder, not a shared temporary one), where
// archives named without a folder live, and files written and read below
// a private folder (an archive's extraction folder) without following
// links, through folders made 0700, replaced atomically so other processes
// never see half a file.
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
    // Writes data to a relative path below folder, a private folder of this
    // user ("\" or "/" between parts; every part a plain name, no ".."),
    // stamped with mtime. False on any failure.
    static bool WriteFile(const std::string& folder, const std::string& relative, qv::crypto::ByteView data, time_t mtime);
    // The bytes and modification time of a file written there; nothing when
    // missing, a link, or not a plain file.
    static std::optional<qv::crypto::Bytes> ReadFile(const std::string& folder, const std::string& relative, time_t* mtime);
};

}  // namespace archives
