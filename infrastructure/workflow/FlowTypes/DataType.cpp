/*
 * Turns the raw bytes of a device value into text and back, for integers, floats, strings, hex
 * data, event log codes, enumerations and bit sets. The base class owns the byte buffer and its
 * length; GetString reads from it, and SetString parses the whole text before storing, so refused
 * text leaves the old bytes in place. Enumerations and bit sets leave the byte work to an integer
 * and map its value through a table whose key "-1" is the default.
 */
#include "DataType.h"
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ValueText.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Logging.h"

namespace WFDescription {

// Reads the digits after leading white space and stops at the first other character: "12|3" gives
// 12, and text without digits, or with a sign in front, gives 0.
unsigned long ToUnsignedLong(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // A number too large for 32 bits reads as the largest one, never wrapped.
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        v = std::min<uint64_t>(v * 10 + (text[i] - u'0'), UINT32_MAX);
    return static_cast<unsigned long>(v);
}

unsigned int ToUnsignedInt(std::u16string_view text) { return static_cast<unsigned int>(ToUnsignedLong(text)); }

bool IsStandardMibOid(std::u16string_view oid) {
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    for (std::u16string_view tree : {std::u16string_view(u"1.3.6.1.2.1.43"), std::u16string_view(u"1.3.6.1.2.1.25")}) {
        // Only whole arcs count: a digit right before or after the match means a longer number, so
        // "1.3.6.1.2.1.430" does not match the tree ending in 43. A later occurrence may still
        // qualify, so the search goes on.
        for (size_t at = oid.find(tree); at != std::u16string_view::npos; at = oid.find(tree, at + 1)) {
            size_t end = at + tree.size();
            if ((at == 0 || !isDigit(oid[at - 1])) && (end == oid.size() || !isDigit(oid[end]))) return true;
        }
    }
    return false;
}

// --- base --------------------------------------------------------------------

CPXMLNodePtr DataType::GetNode() { return {}; }
void DataType::SetNode(const CPXMLNodePtr&) {}

HRESULT DataType::GetRawValue(const uint8_t*& bytes, size_t& length) {
    bytes = raw_.data();
    length = length_;
    return S_OK;
}

HRESULT DataType::SetRawValue(const uint8_t* bytes, size_t length) {
    // The buffer is zero-filled, at least 8 bytes long and one byte longer than the value, while
    // length_ keeps the length that GetRawValue reports. It is filled before the swap, so bytes
    // may point into the current buffer.
    std::vector<uint8_t> fresh(std::max<size_t>(8, length + 1), 0);
    if (bytes && length) std::memcpy(fresh.data(), bytes, length);
    raw_.swap(fresh);
    length_ = bytes ? length : 0;
    return S_OK;
}

// --- IntegerType ---------------------------------------------------------------

IntegerType::IntegerType(int size, bool isSigned, bool msbFirst) : size_(size), signed_(isSigned), msbFirst_(msbFirst) {
    if (size < 1 || size > 8) throw CPException("Integer length must be 1 to 8 bytes", E_FAIL);
}

int64_t IntegerType::Number() const {
    uint64_t v = 0;
    // i counts from the least significant byte: with two bytes 01 02 and the most significant
    // first, i = 0 takes 02 and i = 1 takes 01, giving 0x0102 = 258.
    for (int i = 0; i < size_; ++i) v |= uint64_t(At(msbFirst_ ? size_ - 1 - i : i)) << (8 * i);
    // Copies the sign bit into the unused upper bytes, so a single FF reads as -1 and not 255.
    // Eight bytes need no extension, and a shift by 64 would be undefined.
    if (signed_ && size_ < 8 && (v >> (8 * size_ - 1)) & 1) v |= ~uint64_t(0) << (8 * size_);
    return static_cast<int64_t>(v);
}

// Stores the low size_ bytes and drops the rest, so 300 in one byte becomes 44; SetString
// therefore checks the range first.
void IntegerType::SetNumber(int64_t number) {
    std::vector<uint8_t> bytes(size_);
    auto u = static_cast<uint64_t>(number);
    for (int i = 0; i < size_; ++i) bytes[msbFirst_ ? size_ - 1 - i : i] = uint8_t(u >> (8 * i));
    StoreRaw(bytes);
}

HRESULT IntegerType::GetString(std::u16string& text) {
    int64_t n = Number();
    // An unsigned 8-byte value above the int64_t range comes out of Number negative; the cast back
    // restores it.
    text = signed_ ? Decimal(n) : Decimal(static_cast<uint64_t>(n));
    return S_OK;
}

HRESULT IntegerType::SetString(const std::u16string& text) {
    std::string s = qv::ToUtf8(text);
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return kCannotConvert;
    char* end = nullptr;
    errno = 0;
    int64_t n = 0;
    unsigned bits = 8 * unsigned(size_);
    if (*p == '-') {
        long long v = std::strtoll(p, &end, 10);
        if (errno || (bits < 64 && v < -(int64_t(1) << (bits - 1)))) return kCannotConvert;
        if (!signed_) return kCannotConvert;
        n = v;
    } else {
        if (*p == '+') ++p;
        // strtoull itself would skip spaces and accept a minus sign, wrapping "+-1" to a huge
        // number, so a digit must come first.
        if (*p < '0' || *p > '9') return kCannotConvert;
        unsigned long long v = std::strtoull(p, &end, 10);
        // The largest value that fits: for one byte 127 signed and 255 unsigned. 64 bits are a
        // case of their own because shifting by the full width is undefined.
        uint64_t top = signed_ ? (uint64_t(1) << (bits - 1)) - 1 : (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
        if (errno || v > top) return kCannotConvert;
        n = static_cast<int64_t>(v);
    }
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return kCannotConvert;
    SetNumber(n);
    return S_OK;
}

// --- RealType ------------------------------------------------------------------

HRESULT RealType::GetString(std::u16string& text) {
    if (RawLength() == 0) return S_OK;
    uint32_t bits = uint32_t(At(0)) << 24 | uint32_t(At(1)) << 16 | uint32_t(At(2)) << 8 | At(3);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
    text = qv::ToUtf16(buf);
    return S_OK;
}

HRESULT RealType::SetString(const std::u16string& text) {
    std::string s = qv::ToUtf8(text);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return kCannotConvert;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || !std::isfinite(d)) return kCannotConvert;
    auto f = static_cast<float>(d);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    StoreRaw({uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
    return S_OK;
}

// --- StringType, BinaryType ------------------------------------------------------

HRESULT StringType::GetString(std::u16string& text) {
    // The two prefix bytes are skipped only when HasSymbolSetPrefix finds them, whereas SetString
    // writes them whenever the value is prefixed; "ab" is then stored as 01 15 61 62 00.
    size_t from = IsPrefixed() && HasSymbolSetPrefix(RawData(), RawLength()) ? 2 : 0;
    size_t to = from;
    while (to < RawLength() && At(to) != 0) ++to;
    text = qv::ToUtf16(std::string_view(reinterpret_cast<const char*>(RawData()) + from, to - from));
    return S_OK;
}

HRESULT StringType::SetString(const std::u16string& text) {
    std::string s = qv::ToUtf8(text);
    std::vector<uint8_t> bytes;
    if (IsPrefixed()) bytes = {0x01, 0x15};
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    StoreRaw(bytes);
    return S_OK;
}

HRESULT BinaryType::GetString(std::u16string& text) {
    // Unlike StringType this drops the first two bytes without looking at them; min keeps from
    // within a shorter value, so the length below cannot underflow.
    size_t from = IsPrefixed() ? std::min<size_t>(2, RawLength()) : 0;
    text = HexDigits(RawData() + from, RawLength() - from);
    return S_OK;
}

HRESULT BinaryType::SetString(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    if (!ParseHexDigits(text, bytes)) return kCannotConvert;
    if (IsPrefixed()) bytes.insert(bytes.begin(), {0x01, 0x15});
    StoreRaw(bytes);
    return S_OK;
}

// --- event log ---------------------------------------------------------------------

HRESULT EventLogType::GetString(std::u16string& text) {
    QV_LOG(5, "%s - Entering", "EventLogType::GetString");
    IntegerType word(4, true, false);
    word.SetRawValue(RawData(), RawLength());
    auto v = static_cast<uint32_t>(word.Number());
    unsigned h = v >> 16;
    char buf[40];
    // The upper 16 bits choose the form: bytes 34 12 44 00 read as 0x00441234, whose upper half is
    // 68, and give "68_1234"; 01 02 0D 00 give "13.02.01".
    if (h == 68 || h == 69 || h == 79 || h == 80)
        std::snprintf(buf, sizeof buf, "%u_%.4X", h, v & 0xFFFFu);
    else
        std::snprintf(buf, sizeof buf, "%u.%.2X.%.2X", h, (v >> 8) & 0xFFu, v & 0xFFu);
    text = qv::ToUtf16(buf);
    QV_LOG(5, "%s - Exiting (res: %#x)", "EventLogType::GetString", 0u);
    return S_OK;
}

HRESULT EventLogType::SetString(const std::u16string&) { return E_NOTIMPL; }

HRESULT EventLogTimeStampType::GetString(std::u16string& text) {
    QV_LOG(5, "%s - Entering", "EventLogTimeStampType::GetString");
    if (RawLength() < 5) {
        text = u"0000-00-00T00:00:00";
        return S_OK;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:00", At(0) + 2000, At(1), At(2), At(3), At(4));
    text = qv::ToUtf16(buf);
    return S_OK;
}

HRESULT EventLogTimeStampType::SetString(const std::u16string&) { return E_NOTIMPL; }

// --- EnumeratedType, CollectionType ---------------------------------------------------

HRESULT EnumeratedType::GetString(std::u16string& text) {
    std::u16string key;
    integral_.GetString(key);
    auto it = table_.find(key);
    if (it == table_.end()) it = table_.find(u"-1");
    if (it == table_.end()) throw CPException("EnumeratedType: index not found", E_FAIL);
    text = it->second;
    return S_OK;
}

HRESULT EnumeratedType::SetString(const std::u16string& text) {
    // The default entry stands for every unlisted value, so it names no value to write.
    for (const auto& [key, value] : table_)
        if (key != u"-1" && value == text) return integral_.SetString(key);
    return E_FAIL;
}

// A key lists bit numbers joined by "|", and "!" asks for a clear bit; an entry matches when all
// its conditions hold. With key "1|!3" the value 2 matches and 10 does not, as it has bit 3 set.
// The texts of matching entries are joined with "#", and the default serves only when that leaves
// nothing.
HRESULT CollectionType::GetString(std::u16string& text) {
    const int64_t v = integral_.Number();
    text.clear();
    for (const auto& [key, value] : table_) {
        if (key == u"-1") continue;
        bool any = false, all = true;
        for (size_t start = 0; start <= key.size() && all;) {
            size_t bar = key.find(u'|', start);
            std::u16string_view piece = std::u16string_view(key).substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start);
            start = bar == std::u16string::npos ? key.size() + 1 : bar + 1;
            if (piece.empty()) continue;
            bool negated = piece[0] == u'!';
            if (negated) piece.remove_prefix(1);
            auto mask = static_cast<int64_t>(static_cast<int32_t>(uint32_t(1) << (ToUnsignedInt(piece) % 32)));
            all = ((v & mask) != 0) != negated;
            any = true;
        }
        if (!any || !all) continue;  // a key that names no bit matches nothing
        if (!text.empty()) text += u'#';
        text += value;
    }
    if (text.empty()) {
        auto it = table_.find(u"-1");
        if (it != table_.end()) text = it->second;
    }
    return S_OK;
}

// Here text is a key of the table, not a display text, and the number it starts with picks the
// single bit to set: "3" stores 8 and clears the other bits.
HRESULT CollectionType::SetString(const std::u16string& text) {
    if (text == u"-1" || !table_.count(text)) return E_FAIL;
    unsigned bit = ToUnsignedInt(text) % 32;
    integral_.SetNumber(static_cast<int32_t>(uint32_t(1) << bit));
    return S_OK;
}

}  // namespace WFDescription
