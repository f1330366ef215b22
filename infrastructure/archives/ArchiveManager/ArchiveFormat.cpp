/*
 * Reads and checks the zip directory of an archive at byte level and makes and reads the password
 * records, authorization documents and timestamp tokens that go with it. ReadDirectoryData yields
 * the bytes that DirectoryDigest, SignedMessage and ParseDirectory work on, and LocalDataStart
 * then ties a parsed record to its place in the file. Password records and timestamp tokens meet
 * in one PBKDF2 result: under the fixed salt, the hash in the record is the key that opens tokens.
 * The functions keep no state between calls, though PasswordIterations reads the registry each
 * time.
 */
#include "ArchiveFormat.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include "ArchiveState.h"
#include "registry/registry.h"

namespace archives {
namespace {

constexpr char kTimestampSalt[] = "QV secured archive timestamp";

// Fills the buffer completely or fails. pread may return fewer bytes than asked, so it loops, and
// end of file before n bytes counts as failure. Asking for 0 bytes succeeds, which is how an empty
// file gets through ReadDirectoryData.
bool ReadAt(int fd, uint64_t offset, uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// After one or more blanks: name, blanks, "=", blanks, a quote, the value,
// a quote. The value when found.
std::optional<std::string> Attribute(std::string_view text, std::string_view name) {
    // A hit that does not fit the pattern is passed over and the search goes on from the next
    // character. Looking for "type" in "subtype='x' type='y'" skips the first hit, because "b"
    // stands before it, and returns y. An empty value counts as not found.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at == 0 || !Blank(text[at - 1])) continue;
        size_t i = at + name.size();
        while (i < text.size() && Blank(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && Blank(text[i])) ++i;
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) continue;
        size_t start = ++i;
        while (i < text.size() && text[i] != '\'' && text[i] != '"') ++i;
        if (i >= text.size() || i == start) continue;
        return std::string(text.substr(start, i - start));
    }
    return std::nullopt;
}

// The position in each table is the number AlgorithmText and KeyLengthText take, so 4 means "AES"
// and 5 means "256". Reordering changes what existing numbers mean, and a new entry needs the
// bounds in those two functions raised.
const char* const kAlgorithms[] = {"RC2", "RC4", "DES", "3DES", "AES"};
const char* const kKeyLengths[] = {"MAX", "40", "56", "128", "192", "256"};

}  // namespace

bool ReadDirectoryData(const std::string& nativePath, Bytes& out, bool* missing) {
    out.clear();
    if (missing) *missing = false;
    int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a path that does not exist counts as missing here; another failure, such as denied
        // access, returns false with *missing still false.
        if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok && missing) *missing = true;
    uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t start = 0;
    // One read serves most archives: a small directory lies inside the tail
    // read to find its record.
    uint8_t buf[8192];
    size_t tail = static_cast<size_t>(std::min<uint64_t>(size, sizeof buf));
    if (ok) {
        ok = ReadAt(fd, size - tail, buf, tail);
        // The record nearest the end, within the last 256 bytes, whose offset field lies inside the file.
        size_t from = tail - std::min<size_t>(tail, 256);
        // Scans backwards from the last place where a full 22-byte end record fits: with a tail of
        // 100 bytes the first i tested is 78. The lower bound keeps the search within the last 256
        // bytes, so an archive with a longer trailing comment is treated as having no record.
        for (size_t i = tail >= 22 ? tail - 22 + 1 : 0; ok && i-- > from;) {
            if (buf[i] == 0x50 && buf[i + 1] == 0x4B && buf[i + 2] == 0x05 && buf[i + 3] == 0x06) {
                uint64_t off = uint64_t(buf[i + 16]) | (uint64_t(buf[i + 17]) << 8) | (uint64_t(buf[i + 18]) << 16) |
                               (uint64_t(buf[i + 19]) << 24);
                // The scan stops at the first signature met. If its offset points past the end of
                // the file, start stays 0 and the whole file becomes the directory data.
                if (off <= size) start = off;
                break;
            }
        }
    }
    if (ok) {
        // With a file of 10000 bytes the buffer holds offsets 1808 to 9999. A directory at 9000 is
        // copied from buf + 7192, while one at 1000 needs a second read of 9000 bytes.
        if (start >= size - tail) {
            out.assign(buf + (start - (size - tail)), buf + tail);
        } else {
            out.resize(static_cast<size_t>(size - start));
            ok = ReadAt(fd, start, out.data(), out.size());
        }
    }
    close(fd);
    if (!ok) out.clear();
    return ok;
}

namespace {
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
// Le16 returns 32 bits unsigned so that the upper half can be shifted by 16 without running into a
// sign bit.
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
}  // namespace

// Walks the records by their own lengths: 46 fixed bytes plus name, extra field and comment, so a
// 5-letter name alone moves on by 51. After a false result out may hold the records read so far
// and must not be used.
bool ParseDirectory(ByteView d, std::vector<DirectoryRecord>& out) {
    out.clear();
    size_t at = 0;
    while (at + 4 <= d.size() && Le32(d.data() + at) == 0x02014b50) {
        if (d.size() - at < 46) return false;
        const uint8_t* r = d.data() + at;
        const size_t nameLength = Le16(r + 28), extraLength = Le16(r + 30), commentLength = Le16(r + 32);
        // Written as a subtraction, which cannot wrap because the line above made sure that 46
        // bytes are there.
        if (d.size() - at - 46 < nameLength + extraLength + commentLength) return false;
        const uint32_t compressed = Le32(r + 20), uncompressed = Le32(r + 24), offset = Le32(r + 42);
        // A size or offset of all ones means that the real value is in a zip64 extra field; the 16
        // bits at 34 are the number of the disk the entry starts on.
        if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || offset == 0xFFFFFFFFu || Le16(r + 34) != 0) return false;
        DirectoryRecord rec;
        rec.info.versionMadeBy = Le16(r + 4);
        rec.info.method = Le16(r + 10);
        rec.info.dosDate = Le32(r + 12);
        rec.info.crc = Le32(r + 16);
        rec.info.compressedSize = compressed;
        rec.info.uncompressedSize = uncompressed;
        rec.info.name.assign(reinterpret_cast<const char*>(r + 46), nameLength);
        rec.info.comment.assign(reinterpret_cast<const char*>(r + 46 + nameLength + extraLength), commentLength);
        rec.localHeader = offset;
        out.push_back(std::move(rec));
        at += 46 + nameLength + extraLength + commentLength;
    }
    // The end record follows the last record and counts them, all on this disk.
    if (d.size() - at < 22 || Le32(d.data() + at) != 0x06054b50) return false;
    const uint8_t* e = d.data() + at;
    // Both counts must equal the records found: three records under a count of 4 give false.
    // 0xFFFF is the zip64 mark for a count and is refused too.
    return Le16(e + 4) == 0 && Le16(e + 6) == 0 && Le16(e + 8) == out.size() && Le16(e + 10) == out.size() && out.size() < 0xFFFF &&
           Le32(e + 16) != 0xFFFFFFFFu;
}

bool LocalDataStart(ByteView file, const DirectoryRecord& rec, uint64_t* start) {
    const uint64_t at = rec.localHeader;
    if (at > file.size() || file.size() - at < 30) return false;
    const uint8_t* h = file.data() + at;
    // The lengths come from the local header, since its extra field may differ from the one in the
    // directory. A header at 0 with a 5-byte name and 28 extra bytes puts the data at 63.
    const size_t nameLength = Le16(h + 26), extraLength = Le16(h + 28);
    // The order matters: memcmp may run only after the lengths are known to agree and to lie
    // inside the file.
    if (Le32(h) != 0x04034b50 || Le16(h + 8) != rec.info.method || nameLength != rec.info.name.size() ||
        file.size() - at - 30 < nameLength + extraLength ||
        std::memcmp(h + 30, rec.info.name.data(), nameLength) != 0)
        return false;
    const uint64_t data = at + 30 + nameLength + extraLength;
    // On success the compressed data lie wholly inside the file, so a caller can read
    // compressedSize bytes from *start. On failure *start is left alone.
    if (file.size() - data < rec.info.compressedSize) return false;
    *start = data;
    return true;
}

bool IsEmptyDirectory(ByteView d) {
    // Bytes 8 to 11 are the two entry counts. The size may exceed 22 because an archive comment
    // can follow the record.
    return d.size() >= 22 && d[0] == 0x50 && d[1] == 0x4B && d[2] == 0x05 && d[3] == 0x06 && d[8] == 0 && d[9] == 0 && d[10] == 0 &&
           d[11] == 0;
}

Bytes SignedMessage(ByteView dir, const std::vector<EntryInfo>& entries) {
    Bytes m(dir.begin(), dir.end());
    // The digests are joined without separators or names, so signer and verifier must pass the
    // entries in the same order and with sha256 already filled in.
    for (const EntryInfo& e : entries) m.insert(m.end(), e.sha256.begin(), e.sha256.end());
    return m;
}

std::string DirectoryDigest(ByteView data) { return qv::crypto::HexText(qv::crypto::Sha256Of(data)); }

std::string TrimBlanks(std::string_view t) {
    size_t a = 0, b = t.size();
    while (a < b && Space(t[a])) ++a;
    while (b > a && Space(t[b - 1])) --b;
    return std::string(t.substr(a, b - a));
}

bool IsTokenDocument(std::string_view t) {
    if (t.size() <= 6) return false;
    static const char kStart[] = "<?xml ";
    for (size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != kStart[i]) return false;
    return true;
}

Authorization ParseAuthorization(std::string_view text) {
    Authorization a;
    size_t open = text.find("<Password>");
    if (open != std::string_view::npos) {
        // The 10 is the length of "<Password>" and the 11 below that of "</Password>". The first
        // "<" after the text must begin the end tag; otherwise, or when the element is empty,
        // hasPassword stays false.
        size_t start = open + 10, end = text.find('<', start);
        if (end != std::string_view::npos && end > start && text.substr(end, 11) == "</Password>") {
            a.hasPassword = true;
            a.password = std::string(text.substr(start, end - start));
        }
    }
    std::optional<std::string> type = Attribute(text, "type");
    a.timestamp = type && *type == "timestamp";
    if (a.timestamp) {
        // Values outside the tables leave the field empty, and the comparison is case-sensitive,
        // so "aes" is not taken. Without type "timestamp" neither attribute is looked at.
        if (std::optional<std::string> alg = Attribute(text, "algorithm"))
            for (const char* known : kAlgorithms)
                if (*alg == known) a.algorithm = *alg;
        if (std::optional<std::string> len = Attribute(text, "keylength"))
            for (const char* known : kKeyLengths)
                if (*len == known) a.keyLength = *len;
    }
    return a;
}

std::string AlgorithmText(int n) { return n >= 0 && n < 5 ? kAlgorithms[n] : ""; }
std::string KeyLengthText(int n) { return n >= 0 && n < 6 ? kKeyLengths[n] : ""; }

std::string AuthorizationDocument(const Authorization& a) {
    std::string s = "<?xml version='1.0'?><SecuredArchive><Authorization ";
    if (a.timestamp) {
        s += "type='timestamp' ";
        // Each attribute needs a blank before it, or Attribute will not find it when the document
        // is read back. Empty fields are left out and read back as empty.
        if (!a.algorithm.empty()) s += "algorithm='" + a.algorithm + "' ";
        if (!a.keyLength.empty()) s += "keylength='" + a.keyLength + "' ";
    }
    s += "><Password>" + a.password + "</Password></Authorization></SecuredArchive>";
    return s;
}

uint32_t PasswordIterations() {
    DWORD value = 0, cb = sizeof value;
    // A missing or out-of-range value falls back to the default instead of being clamped. The
    // upper limit matches the one in ParsePasswordRecord, so a record written here is not refused
    // there for its count.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, u"PasswordIterations", RRF_RT_REG_DWORD, nullptr, &value, &cb) !=
            ERROR_SUCCESS ||
        value < kMinPasswordIterations || value > 10000000)
        return kPasswordIterations;
    return value;
}

std::string MakePasswordRecord(std::string_view password, bool timestamp) {
    // The salt leaves out the literal's final NUL. It must stay byte for byte what TimestampKey
    // uses, with the same hash length of 32, or tokens will not open under the record.
    Bytes salt = timestamp ? Bytes(kTimestampSalt, kTimestampSalt + sizeof(kTimestampSalt) - 1) : qv::crypto::RandomBytes(16);
    const uint32_t iterations = PasswordIterations();
    Bytes hash = qv::crypto::Pbkdf2Sha256(password, salt, iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + qv::crypto::Base64Encode(salt) + "$" +
           qv::crypto::Base64Encode(hash);
}

std::optional<PasswordRecord> ParsePasswordRecord(std::string_view t) {
    static const std::string_view kPrefix = "pbkdf2-sha256$";
    if (t.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    t.remove_prefix(kPrefix.size());
    size_t a = t.find('$');
    // At most 8 digits, so the sum below reaches 99999999 at the highest and cannot overflow 32
    // bits before the range is checked.
    if (a == std::string_view::npos || a == 0 || a > 8) return std::nullopt;
    uint32_t iterations = 0;
    for (char c : t.substr(0, a)) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + uint32_t(c - '0');
    }
    // Bounded, so a record cannot make every opening spin.
    if (iterations == 0 || iterations > 10000000) return std::nullopt;
    size_t b = t.find('$', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    std::optional<Bytes> salt = qv::crypto::Base64Decode(t.substr(a + 1, b - a - 1));
    std::optional<Bytes> hash = qv::crypto::Base64Decode(t.substr(b + 1));
    if (!salt || !hash || salt->empty() || hash->size() != 32) return std::nullopt;
    return PasswordRecord{iterations, std::move(*salt), std::move(*hash)};
}

bool PasswordMatches(const PasswordRecord& r, std::string_view password) {
    // Uses the count stored in the record and not the current setting, so older records still
    // match after the setting changes.
    Bytes h = qv::crypto::Pbkdf2Sha256(password, r.salt, r.iterations, r.hash.size());
    return qv::crypto::EqualConstantTime(h, r.hash);
}

Bytes TimestampKey(std::string_view password) {
    Bytes salt(kTimestampSalt, kTimestampSalt + sizeof(kTimestampSalt) - 1);
    return qv::crypto::Pbkdf2Sha256(password, salt, PasswordIterations(), 32);
}

std::string MakeTimestampToken(std::string_view password, int64_t seconds) {
    return MakeTimestampToken(TimestampKey(password), seconds);
}

std::string MakeTimestampToken(ByteView key, int64_t seconds) {
    // Each token gets a fresh nonce, as GCM loses its protection when a nonce repeats under one
    // key. It goes in front in the clear because opening needs it.
    Bytes nonce = qv::crypto::RandomBytes(qv::crypto::kGcmNonceSize);
    std::string text = std::to_string(seconds);
    Bytes sealed = qv::crypto::AesGcmSeal(key, nonce, {}, qv::crypto::View(text));
    nonce.insert(nonce.end(), sealed.begin(), sealed.end());
    return qv::crypto::Base64Encode(nonce);
}

std::optional<int64_t> TimestampOfToken(const PasswordRecord& r, std::string_view token) {
    std::optional<Bytes> raw = qv::crypto::Base64Decode(token);
    // The shortest valid token has a nonce, a tag and one byte of text; checking this first keeps
    // the two views below inside the buffer.
    if (!raw || raw->size() < qv::crypto::kGcmNonceSize + qv::crypto::kGcmTagSize + 1) return std::nullopt;
    ByteView nonce(raw->data(), qv::crypto::kGcmNonceSize);
    ByteView sealed(raw->data() + qv::crypto::kGcmNonceSize, raw->size() - qv::crypto::kGcmNonceSize);
    // The record's hash serves as the key, so this works only for records made with the timestamp
    // salt and the iteration count the token maker used. A record with a random salt gives
    // nothing.
    std::optional<Bytes> text = qv::crypto::AesGcmOpen(r.hash, nonce, {}, sealed);
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    // Leading decimal digits after optional blanks and sign, as a signed number.
    size_t i = 0;
    while (i < text->size() && Space(char((*text)[i]))) ++i;
    // The i++ steps over either sign, but only "-" makes the result negative: "-5" gives -5 and
    // "+5" gives 5.
    bool negative = i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+') && (*text)[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    // Stopping at 18 digits keeps v below 10^18, well inside int64_t.
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9' && digits < 18; ++i, ++digits) v = v * 10 + ((*text)[i] - '0');
    if (!digits) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace archives
