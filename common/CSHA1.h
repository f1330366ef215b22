// SHA-1 over bytes with the digest as text: the 20 bytes in order as
// upper-case hexadecimal pairs separated by single blanks (59 characters).
// Adding nothing (no bytes or a count of 0) changes nothing; adding after
// Final starts a new message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include "crypto/crypto.h"

class CSHA1 {
public:
    CSHA1() = default;
    void Reset();
    void Update(const void* data, size_t count);
    // The text's UTF-16 code units, low byte first, without a terminator.
    void Update(std::u16string_view text);
    void Final();
    // The digest of everything added since the last Reset or Final.
    const uint8_t* GetHash() const { return mDigest.data(); }
    std::string ReportHash() const;
    std::u16string ReportHashWide() const;

private:
    qv::crypto::Sha1 mSha;
    qv::crypto::Sha1Digest mDigest{};
    bool mFinished = false;
};

// The digest text of bytes in one call.
std::string Sha1Text(const void* data, size_t count);
