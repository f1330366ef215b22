// The low-level SHA-256 state is copied by value in the key derivation's loop.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include "crypto/crypto.h"

namespace qv::crypto {
namespace {

// OpenSSL's clean-up at exit would leave a digest asked for in a process's
// last steps (a host making the port map while it ends) without the
// library's locks; the process's end frees the memory anyway.
[[maybe_unused]] const bool kKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

EVP_MD_CTX* NewDigest(const EVP_MD* md) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (!c || EVP_DigestInit_ex(c, md, nullptr) != 1) {
        EVP_MD_CTX_free(c);
        throw std::runtime_error("digest unavailable");
    }
    return c;
}

template <size_t N> std::array<uint8_t, N> FinishDigest(void* ctx, const EVP_MD* md) {
    auto* c = static_cast<EVP_MD_CTX*>(ctx);
    std::array<uint8_t, N> out{};
    unsigned n = 0;
    if (EVP_DigestFinal_ex(c, out.data(), &n) != 1 || n != N || EVP_DigestInit_ex(c, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return out;
}

}  // namespace

Sha1::Sha1() : ctx_(NewDigest(EVP_sha1())) {}
Sha1::~Sha1() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha1::Reset() { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha1(), nullptr); }
void Sha1::Update(ByteView b) {
    if (!b.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), b.data(), b.size());
}
Sha1Digest Sha1::Finish() { return FinishDigest<20>(ctx_, EVP_sha1()); }

Sha256::Sha256() : ctx_(NewDigest(EVP_sha256())) {}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::Update(ByteView b) {
    if (!b.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), b.data(), b.size());
}
Sha256Digest Sha256::Finish() { return FinishDigest<32>(ctx_, EVP_sha256()); }

Sha1Digest Sha1Of(ByteView b) {
    Sha1 h;
    h.Update(b);
    return h.Finish();
}

Sha256Digest Sha256Of(ByteView b) {
    // Fetched once: looking the implementation up again costs more than
    // hashing the short texts this is mostly called for.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Sha256Digest out{};
    unsigned n = 0;
    if (EVP_Digest(b.data(), b.size(), out.data(), &n, sha256 ? sha256 : EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("digest failed");
    return out;
}

Md5Digest Md5Of(ByteView b) {
    Md5Digest out{};
    unsigned n = 0;
    if (EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_md5(), nullptr) != 1) throw std::runtime_error("digest failed");
    return out;
}

uint32_t Crc32(ByteView b, uint32_t crc) {
    // zlib takes at most 4 GB per call.
    const uint8_t* p = b.data();
    size_t left = b.size();
    uLong c = crc;
    while (left > 0) {
        uInt n = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        c = crc32(c, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(c);
}

std::string HexText(ByteView b, char sep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(b.size() * 3);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i && sep) out += sep;
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

std::string Base64Encode(ByteView b) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size_t rest = b.size() - i) {
        uint32_t v = uint32_t(b[i]) << 16;
        if (rest == 2) v |= uint32_t(b[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view t) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (t.size() % 4) return std::nullopt;
    Bytes out;
    out.reserve(t.size() / 4 * 3);
    for (size_t i = 0; i < t.size(); i += 4) {
        bool last = i + 4 == t.size();
        int pad = 0;
        if (last) pad = (t[i + 3] == '=') + (t[i + 2] == '=' && t[i + 3] == '=');
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = value(t[i + k])) < 0) return std::nullopt;
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        uint32_t x = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        // Canonical form only: the bits under the padding are zero.
        if ((pad == 1 && (x & 0xFF)) || (pad == 2 && (x & 0xFFFF))) return std::nullopt;
        out.push_back(uint8_t(x >> 16));
        if (pad < 2) out.push_back(uint8_t(x >> 8));
        if (pad < 1) out.push_back(uint8_t(x));
    }
    return out;
}

Bytes RandomBytes(size_t count) {
    Bytes out(count);
    if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1) throw std::runtime_error("random generator failed");
    return out;
}

bool EqualConstantTime(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// HMAC-SHA-256 with the key's padded blocks absorbed once: each step copies
// the two states by value. The library's own loop copies its contexts on
// the heap in every step, two or three allocations per step, which under the
// sanitizers' allocator cost several times the hashing itself.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key) {
        uint8_t block[SHA256_CBLOCK] = {};
        if (key.size() > sizeof block) SHA256(reinterpret_cast<const uint8_t*>(key.data()), key.size(), block);
        else if (!key.empty()) memcpy(block, key.data(), key.size());
        uint8_t pad[SHA256_CBLOCK];
        for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
        SHA256_Init(&inner_);
        SHA256_Update(&inner_, pad, sizeof pad);
        for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
        SHA256_Init(&outer_);
        SHA256_Update(&outer_, pad, sizeof pad);
        OPENSSL_cleanse(block, sizeof block);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    ~HmacSha256() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    // out may be one of the inputs.
    void Mac(ByteView a, ByteView b, uint8_t (&out)[SHA256_DIGEST_LENGTH]) const {
        SHA256_CTX c = inner_;
        if (!a.empty()) SHA256_Update(&c, a.data(), a.size());
        if (!b.empty()) SHA256_Update(&c, b.data(), b.size());
        SHA256_Final(out, &c);
        c = outer_;
        SHA256_Update(&c, out, SHA256_DIGEST_LENGTH);
        SHA256_Final(out, &c);
        OPENSSL_cleanse(&c, sizeof c);
    }

private:
    SHA256_CTX inner_, outer_;
};

}  // namespace

Bytes Pbkdf2Sha256(std::string_view password, ByteView salt, uint32_t iterations, size_t length) {
    Bytes out(length);
    // What the library refuses (no rounds, no output, more than an int) it
    // still answers itself.
    if (iterations >= 1 && length >= 1 && length <= 0x7fffffff && password.size() <= 0x7fffffff && salt.size() <= 0x7fffffff) {
        const HmacSha256 mac(password);
        uint8_t u[SHA256_DIGEST_LENGTH], t[SHA256_DIGEST_LENGTH];
        for (size_t done = 0; done < length;) {
            const uint32_t index = static_cast<uint32_t>(done / SHA256_DIGEST_LENGTH + 1);
            const uint8_t be[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
            mac.Mac(salt, ByteView(be, sizeof be), u);
            memcpy(t, u, sizeof t);
            for (uint32_t i = 1; i < iterations; ++i) {
                mac.Mac(ByteView(u, sizeof u), {}, u);
                for (size_t j = 0; j < sizeof t; ++j) t[j] ^= u[j];
            }
            const size_t n = std::min(sizeof t, length - done);
            memcpy(out.data() + done, t, n);
            done += n;
        }
        OPENSSL_cleanse(u, sizeof u);
        OPENSSL_cleanse(t, sizeof t);
        return out;
    }
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length), out.data()) != 1)
        throw std::runtime_error("key derivation failed");
    return out;
}

namespace {

struct CipherCtx {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};

// Encrypts len bytes from in to out (the same place, or apart).
bool GcmEncrypt(ByteView key, ByteView nonce, ByteView aad, const uint8_t* in, uint8_t* out, size_t len, uint8_t* tag) {
    if (key.size() != 32 || nonce.size() != kGcmNonceSize) return false;
    CipherCtx ctx;
    if (!ctx.c || EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
    int n = 0;
    if (!aad.empty() && EVP_EncryptUpdate(ctx.c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) return false;
    size_t done = 0;
    // EVP takes int lengths: large contents go in pieces.
    while (done < len) {
        int piece = static_cast<int>(std::min<size_t>(len - done, 1u << 30));
        if (EVP_EncryptUpdate(ctx.c, out + done, &n, in + done, piece) != 1) return false;
        done += static_cast<size_t>(n);
    }
    return EVP_EncryptFinal_ex(ctx.c, out + done, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
}

// Decrypts len bytes from in to out (the same place, or apart); out is wiped
// when the tag does not match, so unchecked plaintext is never left behind.
bool GcmDecrypt(ByteView key, ByteView nonce, ByteView aad, const uint8_t* in, uint8_t* out, size_t len, ByteView tag) {
    if (key.size() != 32 || nonce.size() != kGcmNonceSize || tag.size() != kGcmTagSize) return false;
    CipherCtx ctx;
    if (!ctx.c || EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
    int n = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < len) {
        int piece = static_cast<int>(std::min<size_t>(len - done, 1u << 30));
        ok = EVP_DecryptUpdate(ctx.c, out + done, &n, in + done, piece) == 1;
        done += static_cast<size_t>(n);
    }
    uint8_t expected[kGcmTagSize];
    std::copy(tag.begin(), tag.end(), expected);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, expected) == 1 &&
         EVP_DecryptFinal_ex(ctx.c, out + done, &n) == 1;
    if (!ok && len) OPENSSL_cleanse(out, len);
    return ok;
}

}  // namespace

Bytes AesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    Bytes out(plaintext.size() + kGcmTagSize);
    if (!GcmEncrypt(key, nonce, aad, plaintext.data(), out.data(), plaintext.size(), out.data() + plaintext.size())) return {};
    return out;
}

bool AesGcmSealInPlace(ByteView key, ByteView nonce, ByteView aad, std::span<uint8_t> data, std::span<uint8_t> tag) {
    return tag.size() == kGcmTagSize && GcmEncrypt(key, nonce, aad, data.data(), data.data(), data.size(), tag.data());
}

std::optional<Bytes> AesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (sealed.size() < kGcmTagSize) return std::nullopt;
    size_t len = sealed.size() - kGcmTagSize;
    Bytes out(len);
    if (!GcmDecrypt(key, nonce, aad, sealed.data(), out.data(), len, sealed.subspan(len))) return std::nullopt;
    return out;
}

bool AesGcmOpenInPlace(ByteView key, ByteView nonce, ByteView aad, std::span<uint8_t> data, ByteView tag) {
    return GcmDecrypt(key, nonce, aad, data.data(), data.data(), data.size(), tag);
}

}  // namespace qv::crypto
