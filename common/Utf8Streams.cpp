// UTF-8 / UTF-16 stream converters.
#include "common/Utf8Streams.h"

#include <cstring>
#include "common/Logging.h"

namespace {
const char kMalformed[] = "UTF8ToWideDecoderStream::DecodeUTF8 - error - skipping malformed bytes or character too big!!!";

void SkipLog(size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) QV_LOG(1, "%s", kMalformed);
}
}  // namespace

UTF8ToWideDecoderStream::UTF8ToWideDecoderStream(bool skipBOM)
    : std::basic_istream<char16_t, Utf16UnitTraits>(nullptr), mSkipBOM(skipBOM) {
    init(&mOutput);
}

UTF8ToWideDecoderStream::~UTF8ToWideDecoderStream() = default;

void UTF8ToWideDecoderStream::Write(const char* bytes, size_t count) {
    if (!bytes || count == 0) return;
    mInput.append(bytes, count);
}

void UTF8ToWideDecoderStream::WriteString(const char* text) {
    if (text) Write(text, std::strlen(text));
}

bool UTF8ToWideDecoderStream::DecodeUTF16() {
    if (mCarry == Carry::Utf8) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(mInput.data());
    size_t i = mPos, end = mInput.size();
    int order;  // 1 little-endian, 2 big-endian
    if (mCarry != Carry::None) {
        order = mCarry == Carry::Utf16LE ? 1 : 2;
    } else if (i < end && (b[i] == 0xFF || b[i] == 0xFE)) {
        if (end - i == 1) return true;  // the rest of the mark may come with the next write
        order = b[i] == 0xFE ? 2 : 1;
        if ((b[i + 1] == 0xFF || b[i + 1] == 0xFE) && b[i] != b[i + 1]) i += 2;  // one byte-order mark
        else while (i < end && (b[i] == 0xFF || b[i] == 0xFE)) ++i;
    } else {
        if (i >= end) return false;
        size_t z = i;
        while (z + 1 < end && b[z] != 0) ++z;
        if (z + 1 >= end) return false;  // no zero, or only the last byte
        order = ((z - i + 1) % 2) ? 2 : 1;
    }
    std::u16string out;
    out.reserve((end - i) / 2);
    while (i + 1 < end) {
        char16_t u = order == 1 ? static_cast<char16_t>(b[i] | (b[i + 1] << 8)) : static_cast<char16_t>((b[i] << 8) | b[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= end) break;  // its partner has not come yet
            char16_t v = order == 1 ? static_cast<char16_t>(b[i + 2] | (b[i + 3] << 8)) : static_cast<char16_t>((b[i + 2] << 8) | b[i + 3]);
            if (v >= 0xDC00 && v <= 0xDFFF) { out += u; out += v; i += 4; }
            else i += 2;  // a lone high surrogate is dropped
            continue;
        }
        if (u < 0xDC00 || u > 0xDFFF) out += u;  // a lone low surrogate is dropped
        i += 2;
    }
    // Only a unit or pair cut off here keeps the byte order for the next decode.
    mCarry = i < end ? (order == 1 ? Carry::Utf16LE : Carry::Utf16BE) : Carry::None;
    mInput.erase(0, i);
    mPos = 0;
    if (!out.empty()) mOutput.sputn(out.data(), static_cast<std::streamsize>(out.size()));
    return true;
}

void UTF8ToWideDecoderStream::DecodeUTF8() {
    bool keepSkipBOM = false;
    if (!DecodeUTF16()) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(mInput.data());
        size_t i = mPos, end = mInput.size();
        if (mSkipBOM) {
            static const unsigned char kBOM[3] = {0xEF, 0xBB, 0xBF};
            size_t n = end - i < 3 ? end - i : 3;
            if (std::memcmp(b + i, kBOM, n) == 0) {
                if (n == 3) i += 3;
                else keepSkipBOM = true;  // all of the stream so far may be the start of a mark
            }
        }
        std::u16string out;
        out.reserve(end - i);
        while (i < end) {
            unsigned char c = b[i];
            if (c < 0x80) {
                if (c) out += static_cast<char16_t>(c);
                ++i;
                continue;
            }
            size_t need;
            char32_t v;
            if (c >= 0xC0 && c <= 0xDF) { need = 1; v = c & 0x1F; }
            else if (c >= 0xE0 && c <= 0xEF) { need = 2; v = c & 0x0F; }
            else if (c >= 0xF0 && c <= 0xF4) { need = 3; v = c & 0x07; }
            else { SkipLog(1); ++i; continue; }
            size_t k = 1;
            bool cut = false, broken = false;
            for (; k <= need; ++k) {
                if (i + k >= end) { cut = true; break; }
                if ((b[i + k] & 0xC0) != 0x80) { broken = true; break; }
                v = (v << 6) | (b[i + k] & 0x3F);
            }
            if (cut) break;  // the rest of the character may come with the next write
            if (broken) { SkipLog(k); i += k; continue; }
            static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
            if (v < kMin[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
                // overlong forms and encoded surrogates are refused
                SkipLog(need + 1);
                i += need + 1;
                continue;
            }
            if (v >= 0x10000) {
                v -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (v >> 10));
                out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            } else {
                out += static_cast<char16_t>(v);
            }
            i += need + 1;
        }
        mCarry = i < end ? Carry::Utf8 : Carry::None;
        mInput.erase(0, i);
        mPos = 0;
        if (!out.empty()) mOutput.sputn(out.data(), static_cast<std::streamsize>(out.size()));
    }
    mSkipBOM = mSkipBOM && keepSkipBOM;
    clear();
}

void UTF8ToWideDecoderStream::DecodeTo(std::basic_ostream<char16_t>& out) {
    DecodeUTF8();
    char16_t buf[1024];
    for (;;) {
        std::streamsize n = mOutput.sgetn(buf, 1024);
        if (n <= 0) break;
        out.write(buf, n);
    }
}

std::u16string UTF8ToWideDecoderStream::Decoded() const {
    auto& sb = const_cast<std::basic_stringbuf<char16_t, Utf16UnitTraits>&>(mOutput);
    std::streamoff pos = sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    std::basic_string<char16_t, Utf16UnitTraits> all = sb.str();
    size_t from = pos > 0 && static_cast<size_t>(pos) <= all.size() ? static_cast<size_t>(pos) : 0;
    return std::u16string(all.data() + from, all.size() - from);
}

WideToUTF8EncoderStream::WideToUTF8EncoderStream() : std::istream(nullptr) { init(&mOutput); }

WideToUTF8EncoderStream::~WideToUTF8EncoderStream() = default;

void WideToUTF8EncoderStream::Write(const char16_t* units, size_t count) {
    if (!units || count == 0) return;
    mInput.append(units, count);
}

void WideToUTF8EncoderStream::WriteString(const char16_t* text) {
    if (text) Write(text, std::char_traits<char16_t>::length(text));
}

void WideToUTF8EncoderStream::EncodeUTF8() {
    std::string out;
    out.reserve(mInput.size() * 3);
    size_t i = 0, n = mInput.size();
    for (; i < n; ++i) {
        char32_t u = mInput[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            char32_t lo = i + 1 < n ? mInput[i + 1] : 0;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                char32_t c = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
                ++i;
                continue;
            }
            u = 0xFFFD;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        if (u < 0x80) out += static_cast<char>(u);
        else if (u < 0x800) { out += static_cast<char>(0xC0 | (u >> 6)); out += static_cast<char>(0x80 | (u & 0x3F)); }
        else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    mInput.erase(0, i);
    if (!out.empty()) mOutput.sputn(out.data(), static_cast<std::streamsize>(out.size()));
    clear();
}

void WideToUTF8EncoderStream::EncodeTo(std::ostream& out) {
    EncodeUTF8();
    char buf[4096];
    for (;;) {
        std::streamsize n = mOutput.sgetn(buf, sizeof buf);
        if (n <= 0) break;
        out.write(buf, n);
    }
}

std::string WideToUTF8EncoderStream::Encoded() const {
    auto& sb = const_cast<std::stringbuf&>(mOutput);
    std::streamoff pos = sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    std::string all = sb.str();
    return pos > 0 && static_cast<size_t>(pos) <= all.size() ? all.substr(static_cast<size_t>(pos)) : all;
}
