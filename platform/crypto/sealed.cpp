/*
 * Encrypts a store's bytes under one per-user key into a single file, and reads such a file back
 * as a state with its data. The file holds the magic, the nonce, the ciphertext and the tag, in
 * that order. Writing and reading both take the key from UserKey and work in place on one buffer.
 * SealedFileVersion looks only at the file's metadata and header, so it needs no key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include "crypto/protected.h"
#include "crypto/sealed.h"
#include "fs/fs.h"

namespace qv::crypto {
namespace {

constexpr char kKeyFile[] = "sealing.key";
constexpr std::string_view kMagic = "QVS1";
constexpr size_t kKeySize = 32;
constexpr size_t kHeader = kMagic.size() + kGcmNonceSize;

// The user's sealing key, made once per protected folder: several processes
// making it at once agree on the first one stored.
std::optional<Bytes> UserKey() {
    // Held through the file access too, so threads asking for the key at once do not each try to
    // make it.
    static std::mutex lock;
    // Keyed by folder because the path follows the environment: a changed environment must not get
    // the previous folder's key.
    static std::map<std::string, Bytes> known;
    std::string folder = ProtectedFolderPath();
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = known.find(folder); it != known.end()) return it->second;
    std::optional<Bytes> key = ReadProtectedFile(kKeyFile);
    if (!key) {
        // The result is ignored because false may mean another process stored its key first; the
        // read that follows decides, and takes whichever key is in the file.
        WriteProtectedFile(kKeyFile, RandomBytes(kKeySize), true);
        key = ReadProtectedFile(kKeyFile);
    }
    // A key of the wrong size is neither cached nor replaced, so each later call reads the file
    // again.
    if (!key || key->size() != kKeySize) return std::nullopt;
    known[folder] = *key;
    return key;
}

// The magic followed by the description, so "ab" gives the 6 bytes "QVS1ab". A file therefore
// opens only under the description it was written with.
Bytes AssociatedData(std::string_view description) {
    Bytes aad(kMagic.size() + description.size());
    std::memcpy(aad.data(), kMagic.data(), kMagic.size());
    if (!description.empty()) std::memcpy(aad.data() + kMagic.size(), description.data(), description.size());
    return aad;
}

}  // namespace

bool WriteSealedFile(const std::string& path, std::string_view description, ByteView data) {
    // Empty data is not sealed at all: the file is removed, and no key is needed for that.
    if (data.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
    std::optional<Bytes> key;
    try {
        key = UserKey();
    } catch (const std::exception&) {
        return false;
    }
    if (!key) return false;
    Bytes nonce = RandomBytes(kGcmNonceSize);
    // Sealed where it is written from: one buffer, the data copied once.
    Bytes out;
    // The full size at once, so neither the inserts nor the resize moves the buffer. With a
    // 12-byte nonce and a 16-byte tag, 100 bytes of data take 16 + 100 + 16 = 132.
    out.reserve(kHeader + data.size() + kGcmTagSize);
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), data.begin(), data.end());
    out.resize(kHeader + data.size() + kGcmTagSize);
    // Points into out, which must not grow from here on; the tag goes directly behind the text.
    std::span<uint8_t> text(out.data() + kHeader, data.size());
    if (!AesGcmSealInPlace(*key, nonce, AssociatedData(description), text, std::span<uint8_t>(text.data() + text.size(), kGcmTagSize)))
        return false;
    return qv::fs::WriteFileAtomic(path, out.data(), out.size(), 0600);
}

SealedRead ReadSealedFile(const std::string& path, std::string_view description) {
    SealedRead r;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an empty store; a missing folder is not.
        bool missing = errno == ENOENT;
        if (missing) {
            size_t slash = path.find_last_of('/');
            struct stat dir;
            // For "/a/b" the folder looked at is "/a", for "/b" it is "/"; a bare name lies in the
            // current folder, which needs no check.
            missing = slash == std::string::npos || (stat(path.substr(0, slash ? slash : 1).c_str(), &dir) == 0 && S_ISDIR(dir.st_mode));
        }
        r.state = missing ? SealedState::Missing : SealedState::Unreadable;
        return r;
    }
    // Set once here, so the early returns below report it unless they choose another state.
    r.state = SealedState::Unreadable;
    struct stat st;
    // Only the user's own regular files count: another's could be planted.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return r;
    }
    if (st.st_size == 0) {
        close(fd);
        r.state = SealedState::Empty;
        return r;
    }
    Bytes in(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < in.size()) {
        ssize_t n = read(fd, in.data() + done, in.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank after fstat ends early here and fails the size comparison below.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // The length test also keeps the subtraction for body from wrapping below zero, and comes
    // before memcmp so that the magic is there to compare.
    if (done != in.size() || in.size() < kHeader + kGcmTagSize || std::memcmp(in.data(), kMagic.data(), kMagic.size()) != 0)
        return r;
    std::optional<Bytes> key;
    try {
        key = UserKey();
    } catch (const std::exception&) {
        return r;
    }
    if (!key) return r;
    ByteView nonce(in.data() + kMagic.size(), kGcmNonceSize);
    size_t body = in.size() - kHeader - kGcmTagSize;
    std::span<uint8_t> text(in.data() + kHeader, body);
    ByteView tag(in.data() + kHeader + body, kGcmTagSize);
    // On failure r.data is still empty, so the caller gets no bytes that failed the tag check.
    if (!AesGcmOpenInPlace(*key, nonce, AssociatedData(description), text, tag)) return r;
    // Only after opening, since nonce, text and tag point into this buffer. Erasing the header
    // moves the text to the front, and the resize cuts off the tag.
    in.erase(in.begin(), in.begin() + kHeader);
    in.resize(body);
    r.data = std::move(in);
    r.state = SealedState::Ok;
    return r;
}

std::string SealedFileVersion(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    char header[kHeader];
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              pread(fd, header, kHeader, 0) == static_cast<ssize_t>(kHeader) && std::string_view(header, kMagic.size()) == kMagic;
    close(fd);
    if (!ok) return {};
    // Every write makes a new file with a new nonce: the nonce tells two
    // writes apart even when a reused inode, the size and a coarse clock agree.
    const long long fields[] = {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino), st.st_size,
                                st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    // The raw bytes of the numbers in this machine's own layout: good for comparing, not for
    // reading or carrying elsewhere.
    std::string version(reinterpret_cast<const char*>(fields), sizeof fields);
    return version.append(header + kMagic.size(), kGcmNonceSize);
}

std::string HashedName(std::u16string_view word) {
    Bytes units;
    units.reserve(word.size() * 2);
    for (char16_t c : word) {
        // Low byte first, whatever the machine's byte order: the unit 0x0105 gives 05 01. A
        // surrogate pair goes in as its two units.
        units.push_back(static_cast<uint8_t>(c & 0xFF));
        units.push_back(static_cast<uint8_t>(c >> 8));
    }
    return HexText(Sha1Of(units));
}

}  // namespace qv::crypto
