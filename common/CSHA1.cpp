#include "common/CSHA1.h"
#include "base/strconv.h"

void CSHA1::Reset() {
    mSha.Reset();
    mFinished = false;
}

void CSHA1::Update(const void* data, size_t count) {
    if (!data || count == 0) return;
    if (mFinished) Reset();
    mSha.Update(qv::crypto::View(data, count));
}

void CSHA1::Update(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    Update(bytes.data(), bytes.size());
}

void CSHA1::Final() {
    mDigest = mSha.Finish();
    mFinished = true;
}

std::string CSHA1::ReportHash() const { return qv::crypto::HexText(mDigest, ' '); }

std::u16string CSHA1::ReportHashWide() const { return qv::ToUtf16(ReportHash()); }

std::string Sha1Text(const void* data, size_t count) {
    return qv::crypto::HexText(qv::crypto::Sha1Of(qv::crypto::View(data, count)), ' ');
}
