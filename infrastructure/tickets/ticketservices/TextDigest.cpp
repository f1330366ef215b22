/*
 * Hashes text through OpenSSL's EVP interface and writes the 20-byte result as upper-case
 * hexadecimal. The single-text function passes through the multi-text one, and the three writers
 * share one helper that turns a byte into two digits. No state outlives a call.
 */
#include "TextDigest.h"

#include <openssl/evp.h>

#include <bit>
#include <memory>
#include <vector>

namespace tickets {

namespace {
const char16_t kHex[] = u"0123456789ABCDEF";
void AppendByte(std::u16string& out, uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
}
}  // namespace

Digest DigestOfText(std::u16string_view text) { return DigestOfTexts({text}); }

Digest DigestOfTexts(std::initializer_list<std::u16string_view> texts) {
    Digest d{};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // When the context cannot be made or started, the result is the digest of zeros set above.
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr)) return d;
    for (std::u16string_view text : texts) {
        if constexpr (std::endian::native == std::endian::little) {
            // The code units in memory are already the bytes to hash.
            EVP_DigestUpdate(ctx.get(), text.data(), text.size() * sizeof(char16_t));
        } else {
            // On a big-endian machine the bytes are rebuilt low byte first, so u'A' (0x0041) gives
            // 41 00 and digests agree across machines.
            std::vector<unsigned char> bytes;
            bytes.reserve(text.size() * 2);
            for (char16_t c : text) {
                bytes.push_back(static_cast<unsigned char>(c & 0xFF));
                bytes.push_back(static_cast<unsigned char>(c >> 8));
            }
            EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
        }
    }
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
    return d;
}

std::u16string DigestHex(const Digest& d) {
    std::u16string out;
    for (uint8_t b : d) AppendByte(out, b);
    return out;
}

std::u16string DigestShortHex(const Digest& d) {
    std::u16string out;
    for (size_t i = 0; i < d.size(); i += 2) AppendByte(out, d[i]);
    return out;
}

std::u16string DigestSpaced(const Digest& d) {
    std::u16string out;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i) out += u' ';
        AppendByte(out, d[i]);
    }
    return out;
}

}  // namespace tickets
