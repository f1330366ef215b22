// Byte <-> UTF-16 stream converters for XML text from files, replies and
// 8-bit APIs. Bytes (or units) are written in, converted on request, and read
// back through the stream.
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

// The character traits of the decoder's stream. Those of the standard
// library give U+FFFF the value of end-of-file, so a stream over them loses
// that character (get() and buffer growth turn it into U+FFFD); these keep
// every 16-bit unit apart from end-of-file.
struct Utf16UnitTraits : std::char_traits<char16_t> {
    using int_type = std::int_least32_t;
    static constexpr int_type eof() noexcept { return -1; }
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
    static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<int_type>(c); }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
};

// Collects bytes and decodes them into UTF-16 on DecodeUTF8. Each decode
// looks at its own input: UTF-16 is recognised by a byte-order mark or by a
// zero byte; UTF-8 may start with EF BB BF, which is skipped at the start of
// the stream only. Malformed bytes are skipped with a level-1 log line. A
// character cut off by the end of the input (a UTF-8 sequence, half a UTF-16
// unit, a high surrogate) waits for the next write and is then joined, in
// the encoding it was begun in; so does a byte-order mark cut off at the
// start of the stream.
class UTF8ToWideDecoderStream : public std::basic_istream<char16_t, Utf16UnitTraits> {
public:
    explicit UTF8ToWideDecoderStream(bool skipBOM = true);
    ~UTF8ToWideDecoderStream() override;
    void Write(const char* bytes, size_t count);
    void Write(const unsigned char* bytes, size_t count) { Write(reinterpret_cast<const char*>(bytes), count); }
    void WriteString(const char* text);
    void DecodeUTF8();
    // Returns whether the buffered input was taken as UTF-16 (and decodes it).
    bool DecodeUTF16();
    // Copies what was decoded into out. A stream with the standard char16_t
    // traits may still turn a U+FFFF that it gets into U+FFFD.
    void DecodeTo(std::basic_ostream<char16_t>& out);
    // Everything decoded and not yet read.
    std::u16string Decoded() const;
    // Bytes written and not yet decoded.
    size_t Pending() const { return mInput.size() - mPos; }

private:
    enum class Carry { None, Utf16LE, Utf16BE, Utf8 };
    bool mSkipBOM;
    std::string mInput;
    size_t mPos = 0;
    Carry mCarry = Carry::None;  // the encoding of a character cut off by the last decode
    std::basic_stringbuf<char16_t, Utf16UnitTraits> mOutput;
};

// Collects UTF-16 units and encodes them as UTF-8 on EncodeUTF8 (1 byte
// below 0x80, 2 below 0x800, else 3; a surrogate pair as one 4-byte
// sequence, a lone surrogate as U+FFFD). Each encode takes every unit
// buffered, so a pair is joined when both halves were written before it.
class WideToUTF8EncoderStream : public std::istream {
public:
    WideToUTF8EncoderStream();
    ~WideToUTF8EncoderStream() override;
    void Write(const char16_t* units, size_t count);
    void WriteString(const char16_t* text);
    void EncodeUTF8();
    void EncodeTo(std::ostream& out);
    std::string Encoded() const;

private:
    std::u16string mInput;
    std::stringbuf mOutput;
};
