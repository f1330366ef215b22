// The parts of the secured-archive format that are not zip: the directory
// data a signature covers, the authorization document with its password
// record, and timestamp tokens.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "ZLibWrapper.h"
#include "crypto/crypto.h"

namespace archives {

using qv::crypto::Bytes;
using qv::crypto::ByteView;

// The bytes from the start of the zip central directory (the offset at byte
// 16 of the end-of-central-directory record found in the last 256 bytes) to
// the end of the file; the whole file when no record is found there.
// *missing (when given) tells a file that is not there or not a regular file.
bool ReadDirectoryData(const std::string& nativePath, Bytes& out, bool* missing = nullptr);
// Directory data of a zip without entries (its end record alone), which
// the zip layer does not open.
bool IsEmptyDirectory(ByteView directoryData);
// One central-directory record as the zip layer reads it (digest not set)
// and where the entry's local header lies.
struct DirectoryRecord {
    EntryInfo info;
    uint64_t localHeader = 0;
};
// The records of directory data, in order, read without the zip layer;
// false for what the plain form does not hold (zip64 values, several
// disks, a record or the end record not where the sizes put them).
bool ParseDirectory(ByteView directoryData, std::vector<DirectoryRecord>& out);
// Where the data of the entry whose local header lies at `at` in file
// begin; false when the header is not one for record (signature, method, name).
bool LocalDataStart(ByteView file, const DirectoryRecord& record, uint64_t* start);

// The directory digest text: SHA-256 of the directory data, hexadecimal.
std::string DirectoryDigest(ByteView directoryData);

// What a signature covers: the directory data, then the SHA-256 of every
// entry's uncompressed data in directory order.
Bytes SignedMessage(ByteView directoryData, const std::vector<EntryInfo>& entries);

// White space (blanks, tabs, line breaks) removed at both ends.
std::string TrimBlanks(std::string_view text);
// Text longer than 6 characters that begins with "<?xml " (any case).
bool IsTokenDocument(std::string_view trimmed);

// What an authorization document (or a token document) says.
struct Authorization {
    bool hasPassword = false;
    std::string password;   // the Password element's text
    bool timestamp = false;
    std::string algorithm;  // as read back ("AES"), empty when absent or not in the table
    std::string keyLength;  // as read back ("256"), empty when absent or not in the table
};
Authorization ParseAuthorization(std::string_view text);

// The document text (before UTF-16LE encoding): plain concatenation, no escaping.
std::string AuthorizationDocument(const Authorization& a);

// The attribute texts of the algorithm and key-length numbers; empty for a
// number outside the tables.
std::string AlgorithmText(int number);
std::string KeyLengthText(int number);

// A password is stored as a salted slow hash, "pbkdf2-sha256$<iterations>$
// <salt>$<hash>" (Base64 salt and 32-byte hash). Plain passwords get a
// random salt. Under the timestamp method the hash is also the key that
// timestamp tokens are made with, so it is derived with a fixed salt that
// token makers know.
inline constexpr uint32_t kPasswordIterations = 310000;
// The iterations new records and timestamp keys use: HKLM
// "SOFTWARE\Corvanne\Tessaly\ArchiveManager" value "PasswordIterations"
// (DWORD, at least kMinPasswordIterations), else kPasswordIterations.
// Records carry their own count, so changing it leaves existing archives
// readable; timestamp tokens must be made with the same count.
inline constexpr uint32_t kMinPasswordIterations = 1000;
uint32_t PasswordIterations();
struct PasswordRecord {
    uint32_t iterations = 0;
    Bytes salt;
    Bytes hash;
};
std::string MakePasswordRecord(std::string_view password, bool timestamp);
std::optional<PasswordRecord> ParsePasswordRecord(std::string_view text);
// Compared in constant time.
bool PasswordMatches(const PasswordRecord& record, std::string_view password);

// Timestamp tokens: Base64 of a 12-byte nonce, then AES-256-GCM of the
// decimal seconds since the epoch under PBKDF2-SHA256(password, the fixed
// timestamp salt, PasswordIterations()), then the tag.
std::string MakeTimestampToken(std::string_view password, int64_t secondsSinceEpoch);
// The same in two steps: the key once (the slow part), then tokens from it.
Bytes TimestampKey(std::string_view password);
std::string MakeTimestampToken(ByteView key, int64_t secondsSinceEpoch);
// The seconds a token carries; nothing when it does not open under the record.
std::optional<int64_t> TimestampOfToken(const PasswordRecord& record, std::string_view token);
inline constexpr int64_t kTimestampWindow = 3;

}  // namespace archives
