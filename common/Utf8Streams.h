// Byte <-> UTF-16 stream converters for XML text from files, replies and
// 8-bit APIs. Bytes (or units) are written in, converted on request, and read
// back through the stream.
#pragma once
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

// Collects bytes and decodes them into UTF-16 on DecodeUTF8: UTF-16 input is
// recognised by a byte-order mark or by a zero byte; UTF-8 input may start
// with EF BB BF, which the first decode skips. Malformed bytes are skipped
// with a level-1 log line. A character split between two decodes is joined,
// and once the input was taken as UTF-16 later decodes keep its byte order.
class UTF8ToWideDecoderStream : public std::basic_istream<char16_t> {
public:
    explicit UTF8ToWideDecoderStream(bool skipBOM = true);
    ~UTF8ToWideDecoderStream() override;
    void Write(const char* bytes, size_t count);
    void Write(const unsigned char* bytes, size_t count) { Write(reinterpret_cast<const char*>(bytes), count); }
    void WriteString(const char* text);
    void DecodeUTF8();
    // Returns whether the buffered input was taken as UTF-16 (and decodes it).
    bool DecodeUTF16();
    void DecodeTo(std::basic_ostream<char16_t>& out);
    // Everything decoded and not yet read.
    std::u16string Decoded() const;
    // Bytes written and not yet decoded.
    size_t Pending() const { return mInput.size() - mPos; }

private:
    bool mSkipBOM;
    std::string mInput;
    size_t mPos = 0;
    int mUtf16Order = 0;  // 1 LE, 2 BE once the input was taken as UTF-16
    std::basic_stringbuf<char16_t> mOutput;
};

// Collects UTF-16 units and encodes them as UTF-8 on EncodeUTF8 (1 byte
// below 0x80, 2 below 0x800, else 3; a surrogate pair as one 4-byte
// sequence, a lone surrogate as U+FFFD).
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
