// Digests, checksums, Base64, random bytes, password-derived keys and
// authenticated encryption over OpenSSL 3 and zlib. Keys, certificates,
// signatures and envelopes are in crypto/keys.h; the per-user protected
// folder and the installation's key pair in crypto/protected.h.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView View(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline ByteView View(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;
using Md5Digest = std::array<uint8_t, 16>;

// SHA-1 over bytes added in pieces. Finish hands out the digest and starts
// over, so adding after it begins a new message.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void Reset();
    void Update(ByteView bytes);
    Sha1Digest Finish();

private:
    void* ctx_;  // EVP_MD_CTX
};

// SHA-256 over bytes added in pieces; Finish starts over like Sha1's.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(ByteView bytes);
    Sha256Digest Finish();

private:
    void* ctx_;
};

Sha1Digest Sha1Of(ByteView bytes);
Sha256Digest Sha256Of(ByteView bytes);
// MD5, for checksums a peer's protocol names; never for trust.
Md5Digest Md5Of(ByteView bytes);

// The standard zip CRC-32; crc continues an earlier value.
uint32_t Crc32(ByteView bytes, uint32_t crc = 0);

// Upper-case hexadecimal pairs, with sep between them when it is not 0.
std::string HexText(ByteView bytes, char sep = 0);

// Standard Base64 with padding. Decoding refuses anything that is not
// canonical Base64 (white space, wrong padding, stray characters).
std::string Base64Encode(ByteView bytes);
std::optional<Bytes> Base64Decode(std::string_view text);

// Cryptographically strong random bytes; throws std::runtime_error when the
// generator fails.
Bytes RandomBytes(size_t count);

// Equal length and contents, in time that does not depend on where they differ.
bool EqualConstantTime(ByteView a, ByteView b);

// PBKDF2 with HMAC-SHA-256.
Bytes Pbkdf2Sha256(std::string_view password, ByteView salt, uint32_t iterations, size_t length);

// AES-256-GCM: key 32 bytes, nonce 12 bytes; the result is the ciphertext
// followed by the 16-byte tag. Open gives nothing when the tag does not match.
Bytes AesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
std::optional<Bytes> AesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);
// The same without a second buffer: data holds the ciphertext and becomes the
// plaintext. When the tag does not match, data is wiped and false returned.
bool AesGcmOpenInPlace(ByteView key, ByteView nonce, ByteView aad, std::span<uint8_t> data, ByteView tag);
// Seal without a second buffer: data holds the plaintext and becomes the
// ciphertext, tag (16 bytes) gets the tag. False on a bad key or nonce.
bool AesGcmSealInPlace(ByteView key, ByteView nonce, ByteView aad, std::span<uint8_t> data, std::span<uint8_t> tag);

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

}  // namespace qv::crypto
