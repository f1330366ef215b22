/*
 * Keeps small per-user files in one private folder and builds the installation's key pair on top
 * of them. Reads and writes first go through ProtectedFolder, which makes or checks the folder and
 * throws; the file functions turn that throw into false or nothing. A write fills a temporary file
 * and then publishes it under its final name in one step. The identity loaders use the exclusive
 * form of that step, so processes starting together settle on one key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>
#include <string>
#include "crypto/protected.h"
#include "fs/fs.h"

namespace qv::crypto {
namespace {

// Makes each missing folder of path (parents with the usual mode).
void MakeParents(const std::string& path) {
    // Starts at 1 to pass over the leading slash: for "/a/b/c" this makes "/a" and "/a/b" and
    // leaves "/a/b/c" to the caller, which wants a stricter mode.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
        }
}

bool WriteAll(int fd, ByteView data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ProtectedFolderPath() { return qv::fs::AppDataFolder() + "/QV/Protected"; }

std::string ProtectedFolder() {
    std::string dir = ProtectedFolderPath();
    // Folders are made only when missing: every session start reads through here.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        MakeParents(dir);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot create the protected folder");
        // Opened again even after EEXIST: what appeared meanwhile may be a link or a plain file,
        // and these flags refuse both.
        fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) throw std::runtime_error("the protected folder is not a folder");
    struct stat st;
    // Checked through the descriptor, so the checks and the fchmod concern the same folder even if
    // the path is renamed meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // A folder open to others is tightened, not refused: 0755 & 077 is 055, so it becomes 0700,
    // while 0700 gives 0 and is left alone.
    if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok) throw std::runtime_error("the protected folder is not private to this user");
    return dir;
}

bool WriteProtectedFile(const std::string& name, ByteView data, bool exclusive) {
    std::string dir;
    try {
        dir = ProtectedFolder();
    } catch (const std::exception&) {
        return false;
    }
    std::string target = dir + "/" + name;
    // In the same folder as the target, because link and rename cannot cross file systems.
    std::string tmpl = dir + "/." + name + ".tmp-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return false;
    // Flushed before it gets its final name, so that name does not come to stand for data still
    // unwritten.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
    // close comes first in the expression so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok) {
        // link() never replaces: the first writer of an exclusive file wins.
        ok = exclusive ? link(tmpl.c_str(), target.c_str()) == 0 : rename(tmpl.c_str(), target.c_str()) == 0;
    }
    // After link this drops the second name, after a failure the leftover; after rename the name
    // is already gone and the error is ignored.
    unlink(tmpl.c_str());
    return ok;
}

std::optional<Bytes> ReadProtectedFile(const std::string& name) {
    std::string path;
    try {
        path = ProtectedFolder() + "/" + name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes out;
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        // A file of 0 bytes gives an empty buffer, which callers can tell from nothing.
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

namespace {

constexpr char kIdentityFile[] = "installation.pem";

std::optional<Identity> ParseIdentity(const Bytes& pem) {
    Identity id;
    id.key = PrivateKey::FromMemory(pem);
    id.certificate = Certificate::FromMemory(pem);
    if (!id.key || !id.certificate) return std::nullopt;
    // The certificate must be the key's own.
    if (!id.certificate.IsFor(id.key)) return std::nullopt;
    return id;
}

}  // namespace

Identity LoadOrCreateInstallationIdentity() {
    if (std::optional<Bytes> pem = ReadProtectedFile(kIdentityFile)) {
        if (std::optional<Identity> id = ParseIdentity(*pem)) return *id;
        // A damaged file is not replaced by a new key, since envelopes sealed for the old one
        // could then no longer be opened.
        throw std::runtime_error("the installation key file is damaged");
    }
    Identity id;
    id.key = PrivateKey::GenerateRsa(3072);
    if (id.key) id.certificate = Certificate::SelfSigned(id.key, "QV Vandu Runtime", 36500);
    if (!id.key || !id.certificate) throw std::runtime_error("cannot make the installation key");
    std::string text = id.key.ToPem() + id.certificate.ToPem();
    if (WriteProtectedFile(kIdentityFile, View(text), true)) return id;
    // Another process made it first: use that one.
    if (std::optional<Bytes> pem = ReadProtectedFile(kIdentityFile))
        if (std::optional<Identity> other = ParseIdentity(*pem)) return *other;
    throw std::runtime_error("cannot store the installation key");
}

PrivateKey LoadOrCreateInstallationKey() {
    // Reading the certificate costs more than reading the key: it is left
    // out while the file is there.
    if (std::optional<Bytes> pem = ReadProtectedFile(kIdentityFile)) {
        PrivateKey key = PrivateKey::FromMemory(*pem);
        if (key) return key;
        throw std::runtime_error("the installation key file is damaged");
    }
    // Reads the file once more before making a key, so one stored in between is used.
    return LoadOrCreateInstallationIdentity().key;
}

}  // namespace qv::crypto
