// The user name and password of workflow-service sessions: per-user
// settings in the file "wss-credentials" of the user's protected folder
// (0700, the file 0600), lines "UserName=..." and "Password=...". There is
// no built-in account: without both settings a session is asked for as the
// guest, with no password.
#pragma once
#include <sys/stat.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include "common/NonCopyable.h"
#include "crypto/crypto.h"

namespace wssjobs {

inline constexpr char kCredentialsFile[] = "wss-credentials";
inline constexpr char16_t kGuestUser[] = u"Guest";

struct Credentials {
    std::u16string userName, password;
};

// One file of the user's protected folder, as ReadProtectedFile reads it,
// for callers that read it often: each read checks the folder as the
// protected folder checks it and looks at the file, and reads the file's
// bytes again only when the file changed (identity, size, mode, owner or
// times). A file changed less than `settle` before it was read is read
// again every time, since a rewrite within one tick of the file system's
// clock can keep all of these.
//
// While a change notification watches the file, the folder and the
// folders above it, a read whose answer was settled and that heard of no
// change since answers that without looking at the file system; a watch
// that cannot be set, or that lost events, leaves every read to look.
class ProtectedFileCache : qv::NonCopyable {
public:
    explicit ProtectedFileCache(std::string name, std::chrono::nanoseconds settle = std::chrono::seconds(1),
                                bool watch = true);
    ~ProtectedFileCache();
    std::optional<qv::crypto::Bytes> Read();
    // Whether the next read can be answered from the watch: false once a
    // change was heard.
    bool Watched();

private:
    struct Held {
        std::string path;
        struct stat seen;
        qv::crypto::Bytes bytes;
    };
    class Watch;
    enum class Settled { kNone, kMissing, kHeld };
    std::optional<qv::crypto::Bytes> Look(const std::string& dir);
    std::optional<qv::crypto::Bytes> ReadAndKeep(const std::string& path, const struct stat* before);

    const std::string name_;
    const std::chrono::nanoseconds settle_;
    const bool watch_;
    std::mutex lock_;
    std::optional<Held> held_;
    std::unique_ptr<Watch> watching_;
    // The answer the watch vouches for: set by a look that found the file
    // missing or kept it, cleared by any change heard.
    Settled settled_ = Settled::kNone;
    // The place where a watch could not be set, tried again only elsewhere.
    std::string unwatchable_;
};

// The settings; nothing when the file is missing, unreadable or lacks a
// user name or a password line.
std::optional<Credentials> ReadCredentials();
// The settings, or the guest with an empty password.
Credentials SessionCredentials();

}  // namespace wssjobs
