// The decoder and encoder streams on tables of byte sequences, checked
// against iconv.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "qvtest.h"
#include "common/PlatformServices.h"

namespace {

// Takes ints rather than chars so that values such as 0xEF can stand in a braced list without a
// narrowing error. Appending one by one keeps zero bytes, which a string built from a C literal
// would stop at; the UTF-16 cases depend on that.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// The directory is made on the first call and kept in a static, so later calls in this process get
// the same path and their files overwrite each other by name.
std::string TempDir() {
    static std::string dir = [] {
        char t[] = "/tmp/qvstreamsXXXXXX";
        return std::string(mkdtemp(t));
    }();
    return dir;
}

// iconv -c (invalid input omitted) over the bytes.
std::string Iconv(const std::string& in, const char* from, const char* to) {
    // The stream below lives in its own block: leaving the block closes the file, so all bytes are
    // on disk before iconv opens it. Each call reuses in.bin, so two calls must not overlap.
    std::string path = TempDir() + "/in.bin";
    { std::ofstream f(path, std::ios::binary); f.write(in.data(), static_cast<std::streamsize>(in.size())); }
    // Messages about malformed input go to /dev/null; the text that survives on standard output is
    // all that is compared.
    std::string cmd = std::string("iconv -c -f ") + from + " -t " + to + " " + path + " 2>/dev/null";
    return qv::test::RunCommand(cmd);
}

// Joins byte pairs, low byte first: AC 20 gives 0x20AC. The casts to unsigned char stop a byte
// above 0x7F from sign-extending into the high half. An odd last byte is ignored, and an empty
// string gives an empty result.
std::u16string FromLE(const std::string& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    return s;
}
// The inverse of FromLE, used to hand UTF-16 to iconv without a byte-order mark.
std::string ToLE(const std::u16string& s) {
    std::string b;
    for (char16_t c : s) { b += static_cast<char>(c & 0xFF); b += static_cast<char>(c >> 8); }
    return b;
}

// Runs one write and one decode on a fresh stream, so the bytes count as the start of a stream and
// a leading mark is treated as such.
std::u16string Decode(const std::string& bytes) {
    UTF8ToWideDecoderStream d(true);
    d.Write(bytes.data(), bytes.size());
    d.DecodeUTF8();
    std::u16string out;
    // A small block makes longer results span several reads. The last, short read fails but still
    // has a count, which is why the loop also tests gcount: 16 units arrive as 7, 7 and 2, and the
    // read after that, with a count of 0, ends it.
    char16_t buf[7];
    while (d.read(buf, 7) || d.gcount() > 0) out.append(buf, static_cast<size_t>(d.gcount()));
    return out;
}

// Turns units into text so that a failed comparison prints readable values, surrogate halves
// apart: U+1F600 shows as "D83D DE00 ". A unit needs at most four digits, a space and the
// terminator, which fits the eight bytes.
std::string Hex(const std::u16string& s) {
    std::ostringstream o;
    for (char16_t c : s) { char b[8]; std::snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(c)); o << b; }
    return o.str();
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    // The decoder is given no encoding and has to find it from the bytes, while iconv must be
    // told; this field is therefore also the encoding the decoder is expected to choose.
    const char* iconvFrom;  // how iconv reads the same bytes
    bool stripBom;          // iconv keeps U+FEFF from UTF-8; the first decode drops it
};

TEST(DecoderStream, TableAgreesWithIconv) {
    // For malformed rows both sides must drop the bad bytes and keep what follows. The rows
    // without a mark depend on where the zeros lie: 41 00 42 00 is expected as little-endian "AB",
    // and 41 42 00 43 as the big-endian units 4142 0043. In the y-diaeresis row the first
    // character after the mark begins with FF again, and must not be taken for part of a mark.
    const DecodeCase cases[] = {
        {"ascii", "plain text 123", "UTF-8", false},
        {"utf8 bom", Bytes({0xEF, 0xBB, 0xBF, 0x41}), "UTF-8", true},
        {"two-byte", Bytes({0xC3, 0xA9}), "UTF-8", false},
        {"three-byte", Bytes({0xE2, 0x82, 0xAC}), "UTF-8", false},
        {"four-byte", Bytes({0xF0, 0x9F, 0x98, 0x80, 0x21}), "UTF-8", false},
        {"cut lead", Bytes({0xC3, 0x41}), "UTF-8", false},
        {"stray continuation", Bytes({0x80, 0xBF, 0x41}), "UTF-8", false},
        {"overlong slash", Bytes({0xC0, 0xAF, 0x41}), "UTF-8", false},
        {"overlong three", Bytes({0xE0, 0x80, 0xAF, 0x42}), "UTF-8", false},
        {"encoded surrogate", Bytes({0xED, 0xA0, 0x80, 0x43}), "UTF-8", false},
        {"beyond unicode", Bytes({0xF4, 0x90, 0x80, 0x80, 0x44}), "UTF-8", false},
        {"bad lead", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80, 0x45}), "UTF-8", false},
        {"utf16le bom", Bytes({0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00}), "UTF-16", false},
        {"utf16be bom", Bytes({0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}), "UTF-16", false},
        {"utf16le bom then y-diaeresis", Bytes({0xFF, 0xFE, 0xFF, 0x00, 0x41, 0x00}), "UTF-16", false},
        {"utf16le no bom", Bytes({0x41, 0x00, 0x42, 0x00}), "UTF-16LE", false},
        {"utf16be no bom", Bytes({0x00, 0x41, 0x00, 0x42}), "UTF-16BE", false},
        {"utf16le pair", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "UTF-16", false},
        {"zero inside 8-bit text", Bytes({0x41, 0x42, 0x00, 0x43}), "UTF-16BE", false},
    };
    for (const auto& c : cases) {
        std::u16string want = FromLE(Iconv(c.bytes, c.iconvFrom, "UTF-16LE"));
        // Drops one U+FEFF at most, and only for the row that asks for it; with "UTF-16" iconv
        // uses up the mark itself to find the byte order.
        if (c.stripBom && !want.empty() && want[0] == 0xFEFF) want.erase(0, 1);
        EXPECT_EQ(Hex(want), Hex(Decode(c.bytes))) << c.name;
    }
}

TEST(DecoderStream, ByteOrderMarkOnlyOnTheFirstDecode) {
    UTF8ToWideDecoderStream d(true);
    std::string bom = Bytes({0xEF, 0xBB, 0xBF, 0x41});
    d.Write(bom.data(), bom.size());
    d.DecodeUTF8();
    EXPECT_EQ(u"A", d.Decoded());
    d.Write(bom.data(), bom.size());
    d.DecodeUTF8();
    // Decoded() returns everything decoded so far, so the first "A" is still there. The second
    // mark is no longer at the start and stays as the character U+FEFF.
    EXPECT_EQ(u"A\uFEFFA", d.Decoded());
}

TEST(DecoderStream, CharactersSplitBetweenWritesAreJoined) {
    std::mt19937 rng(7);
    // Mixes characters of one, two, three and four UTF-8 bytes, so that the cuts below can fall
    // inside each length.
    std::u16string text = u"caf\u00e9 \u20ac \U0001F600 \u4e2d\u6587 end";
    std::string utf8 = qv::ToUtf8(text);
    // Checks the conversion helper against iconv first, so that a mismatch further down points to
    // the stream and not to the input.
    ASSERT_EQ(text, FromLE(Iconv(utf8, "UTF-8", "UTF-16LE")));
    // The generator is seeded once outside the loop: the rounds cut the text at different places,
    // yet a failing round comes back the same on the next run.
    for (int round = 0; round < 50; ++round) {
        UTF8ToWideDecoderStream d(true);
        std::basic_ostringstream<char16_t> out;
        size_t i = 0;
        while (i < utf8.size()) {
            // Pieces of one to four bytes can cut a four-byte character after its first, second or
            // third byte. The next line trims the last piece to what is left.
            size_t n = 1 + rng() % 4;
            if (i + n > utf8.size()) n = utf8.size() - i;
            d.Write(utf8.data() + i, n);
            // Decoding after each piece means that a cut character has to wait for its remaining
            // bytes. The sink would also show a unit handed out twice.
            d.DecodeTo(out);
            i += n;
        }
        EXPECT_EQ(Hex(text), Hex(out.str())) << round;
        // Nothing may stay behind: the text ends on a whole character, so an unfinished sequence
        // here would mean lost input.
        EXPECT_EQ(0u, d.Pending());
    }
    // UTF-16 split inside every unit (and so inside the surrogate pair), and
    // between the two halves of the pair
    std::string le = Bytes({0xFF, 0xFE}) + ToLE(text);
    // Byte offset of the high surrogate: its unit index times two, plus two for the mark. The
    // index is 7, so the offset is 16, and a cut at pair + 2 = 18 falls between the halves.
    size_t pair = 2 * text.find(u'\xD83D') + 2;
    // The first list holds the odd offsets from 3 on. Units begin at even offsets after the
    // two-byte mark, so each odd cut leaves half a unit for the next write. The second list has
    // one cut, between two whole units that form one character.
    const std::vector<std::vector<size_t>> splits = {
        [&] { std::vector<size_t> v; for (size_t i = 3; i < le.size(); i += 2) v.push_back(i); return v; }(),
        {pair + 2},
    };
    for (const auto& at : splits) {
        UTF8ToWideDecoderStream d(true);
        std::basic_ostringstream<char16_t> out;
        size_t from = 0;
        for (size_t to : at) {
            d.Write(le.data() + from, to - from);
            d.DecodeTo(out);
            from = to;
        }
        // The lists hold cut positions only, so the tail after the last cut is written separately.
        d.Write(le.data() + from, le.size() - from);
        d.DecodeTo(out);
        EXPECT_EQ(Hex(text), Hex(out.str())) << at.size() << " splits";
        EXPECT_EQ(0u, d.Pending());
    }
}

// Each decode looks at its own input; what carries over is only a character
// (or a byte-order mark at the start) cut off by the previous decode.
TEST(DecoderStream, EachDecodeTakesItsOwnEncoding) {
    // Two rows traced: after FF FE 41 the lone 41 waits, 00 completes it to "A", and "BC" is then
    // read as UTF-8. With 41 C3 the C3 waits for A9 and gives U+00E9, after which 00 42 gives just
    // "B", as a big-endian unit. An empty decode does not use up the start of the stream, so a
    // mark after it is still dropped.
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // each followed by a decode
        // The text of all writes together, not of the last one. The U+FFFF rows are there because
        // the end marker of char_traits<char16_t> is a 16-bit value too, so a stream buffer can
        // confuse that character with the end of its data.
        std::u16string want;
    } cases[] = {
        {"utf-8 after utf-16", {Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), "CD"}, u"ABCD"},
        {"utf-8 after utf-16 without mark", {Bytes({0x41, 0x00, 0x42, 0x00}), "CD"}, u"ABCD"},
        {"utf-8 after big-endian utf-16", {Bytes({0xFE, 0xFF, 0x00, 0x41}), "\xc3\xa9"}, u"A\u00e9"},
        {"utf-16 after utf-8", {"AB", Bytes({0xFF, 0xFE, 0x43, 0x00})}, u"ABC"},
        {"utf-8 after a cut utf-16 unit", {Bytes({0xFF, 0xFE, 0x41}), Bytes({0x00}), "BC"}, u"ABC"},
        {"utf-8 sequence cut before a zero", {Bytes({0x41, 0xC3}), Bytes({0xA9, 0x00, 0x42})}, u"A\u00e9B"},
        {"utf-8 mark split after one byte", {Bytes({0xEF}), Bytes({0xBB, 0xBF, 0x41})}, u"A"},
        {"utf-8 mark split after two bytes", {Bytes({0xEF, 0xBB}), Bytes({0xBF, 0x41})}, u"A"},
        {"utf-8 mark over three writes", {Bytes({0xEF}), Bytes({0xBB}), Bytes({0xBF, 0x41})}, u"A"},
        {"utf-8 mark after a decode of nothing", {"", Bytes({0xEF, 0xBB, 0xBF, 0x41})}, u"A"},
        {"utf-8 mark later in the stream", {"A", Bytes({0xEF, 0xBB}), Bytes({0xBF, 0x42})}, u"A\uFEFFB"},
        {"little-endian mark split", {Bytes({0xFF}), Bytes({0xFE, 0x41, 0x00})}, u"A"},
        {"big-endian mark split", {Bytes({0xFE}), Bytes({0xFF, 0x00, 0x41})}, u"A"},
        {"U+FFFF from utf-8", {Bytes({0xEF, 0xBF, 0xBF, 0x41, 0xEF, 0xBF, 0xBF})}, u"\uFFFFA\uFFFF"},
        {"U+FFFF from utf-16", {Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x41, 0x00})}, u"\uFFFFA"},
        {"U+FFFF first and after a write", {Bytes({0xEF, 0xBF, 0xBF}), Bytes({0xEF, 0xBF, 0xBF})}, u"\uFFFF\uFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // read back in blocks, unit by unit, and as the decoded text
        UTF8ToWideDecoderStream blocks(true), units(true), whole(true);
        std::u16string byBlock, byUnit;
        for (const std::string& w : c.writes) {
            for (auto* d : {&blocks, &units, &whole}) {
                d->Write(w.data(), w.size());
                d->DecodeUTF8();
            }
            char16_t buf[3];
            while (blocks.read(buf, 3) || blocks.gcount() > 0) byBlock.append(buf, static_cast<size_t>(blocks.gcount()));
            // Reading to the end leaves the stream in a failed state; without the clear, reads
            // after the next write would return nothing. The unit-by-unit stream needs the same.
            blocks.clear();
            char16_t u;
            while (units.get(u)) byUnit += u;
            units.clear();
        }
        EXPECT_EQ(Hex(c.want), Hex(byBlock));
        EXPECT_EQ(Hex(c.want), Hex(byUnit));
        // This stream is never read from, so its text is checked apart from the read position that
        // the other two move.
        EXPECT_EQ(Hex(c.want), Hex(whole.Decoded()));
    }
    // U+FFFF wherever the output buffer happens to grow
    std::string many;
    // 5000 characters of three bytes each, enough for the output to outgrow small buffers
    // repeatedly.
    for (int i = 0; i < 5000; ++i) many += Bytes({0xEF, 0xBF, 0xBF});
    // Compared as a boolean so that a failure does not print thousands of units.
    EXPECT_TRUE(Decode(many) == std::u16string(5000, u'\uFFFF'));
}

TEST(DecoderStream, LargeRandomTextAgreesWithIconv) {
    std::mt19937 rng(99);
    std::u16string text;
    for (int i = 0; i < 20000; ++i) {
        uint32_t c;
        // Picks a UTF-8 length of one to four bytes with equal chance. A plain draw over all of
        // Unicode would give almost nothing but the longer forms.
        switch (rng() % 4) {
        case 0: c = 0x20 + rng() % 0x5F; break;
        case 1: c = 0x80 + rng() % 0x780; break;
        case 2: c = 0x800 + rng() % 0xD000; if (c >= 0xD800) c += 0x800; break;
        default: c = 0x10000 + rng() % 0xFFFFF; break;
        }
        // Splits a character above U+FFFF into its surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // whose upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        if (c >= 0x10000) { c -= 0x10000; text += static_cast<char16_t>(0xD800 + (c >> 10)); text += static_cast<char16_t>(0xDC00 + (c & 0x3FF)); }
        else text += static_cast<char16_t>(c);
    }
    // iconv makes the UTF-8, so the decoder and the encoder are each measured against it and not
    // just against each other; two matching mistakes would not cancel out.
    std::string utf8 = Iconv(ToLE(text), "UTF-16LE", "UTF-8");
    EXPECT_TRUE(Decode(utf8) == text);
    WideToUTF8EncoderStream e;
    // The length counts UTF-16 units, not bytes.
    e.Write(text.data(), text.size());
    e.EncodeUTF8();
    EXPECT_TRUE(e.Encoded() == utf8);
}

TEST(DecoderStream, MalformedBytesAreLoggedOncePerByte) {
    std::string log = TempDir() + "/decoder.log";
    ASSERT_NE(0u, LogConfigure(("file," + log + ",1").c_str()));
    // The result is dropped, since only the log matters here. The bytes are chosen so that one
    // good character stands between two bad runs.
    Decode(Bytes({0x80, 0x80, 0x41, 0xC0, 0xAF}));
    // The log is closed before it is read, so that the lines are in the file by then.
    LogClose();
    std::ifstream f(log);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        if (line.find("UTF8ToWideDecoderStream::DecodeUTF8 - error - skipping malformed bytes or character too big!!!") != std::string::npos) ++n;
    // Two stray continuation bytes and both bytes of the overlong C0 AF make four; 0x41 is valid
    // and adds none.
    EXPECT_EQ(4, n);
}

TEST(DecoderStream, WritesThatAreIgnored) {
    UTF8ToWideDecoderStream d(true);
    // A null pointer is ignored even with a length of 5, so the length alone must not cause a
    // read.
    d.Write(static_cast<const char*>(nullptr), 5);
    d.WriteString(nullptr);
    d.WriteString("");
    d.DecodeUTF8();
    EXPECT_EQ(u"", d.Decoded());
    char16_t c;
    // With nothing decoded, a read reports the end instead of producing a unit.
    EXPECT_FALSE(d.get(c));
}

TEST(EncoderStream, TableAgreesWithIconv) {
    // An empty want means that the row is checked against iconv alone; the other rows also have
    // their bytes written out, as a check that does not depend on iconv.
    struct Case { const char* name; std::u16string units; std::string want; } cases[] = {
        {"ascii", u"Az09", "Az09"},
        {"latin", u"\u00e9", Bytes({0xC3, 0xA9})},
        {"euro", u"\u20ac", Bytes({0xE2, 0x82, 0xAC})},
        {"last two-byte", u"\u07ff", Bytes({0xDF, 0xBF})},
        {"pair", u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"mixed", u"a\u00e9\u20ac\U00010348z", ""},
    };
    for (const auto& c : cases) {
        WideToUTF8EncoderStream e;
        // WriteString gets no length and relies on the terminating zero, so these rows hold no
        // zero unit.
        e.WriteString(c.units.c_str());
        std::ostringstream out;
        e.EncodeTo(out);
        EXPECT_EQ(Iconv(ToLE(c.units), "UTF-16LE", "UTF-8"), out.str()) << c.name;
        if (!c.want.empty()) { EXPECT_EQ(c.want, out.str()) << c.name; }
    }
    // lone surrogates become U+FFFD, so the output is always valid UTF-8,
    // a high half at the very end included
    const std::string fffd = Bytes({0xEF, 0xBF, 0xBD});
    // In the row with a high half before a pair, the first D83D is replaced on its own and the
    // second must still join DE00 into F0 9F 98 80; an encoder that consumed both high halves
    // would lose the character.
    struct Lone { const char* name; std::u16string units; std::string want; } lone[] = {
        {"low then high at the end", {0x41, 0xDC00, 0x42, 0xD800}, "A" + fffd + "B" + fffd},
        {"high alone", {0xD800}, fffd},
        {"high before a pair", {0xD83D, 0xD83D, 0xDE00}, fffd + Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"halves in the wrong order", {0xDE00, 0xD83D}, fffd + fffd},
        {"pair at the end", {0x41, 0xD83D, 0xDE00}, "A" + Bytes({0xF0, 0x9F, 0x98, 0x80})},
    };
    for (const Lone& c : lone) {
        WideToUTF8EncoderStream e;
        e.Write(c.units.data(), c.units.size());
        std::ostringstream out;
        e.EncodeTo(out);
        EXPECT_EQ(c.want, out.str()) << c.name;
    }
    WideToUTF8EncoderStream e;
    const char16_t units[] = {0x41, 0xD800};
    e.Write(units, 2);
    e.EncodeUTF8();
    // The high half at the end is replaced in this encode and not kept back for a later write,
    // unlike a cut character in the decoder.
    EXPECT_EQ("A" + fffd, e.Encoded());
    const char16_t after[] = {0x43};
    e.Write(after, 1);
    e.EncodeUTF8();
    // Encoded() accumulates over encodes, and the earlier replacement does not affect the "C".
    EXPECT_EQ("A" + fffd + "C", e.Encoded());
    // the stream hands the bytes out
    WideToUTF8EncoderStream r;
    r.WriteString(u"read me");
    r.EncodeUTF8();
    std::string word;
    // Formatted extraction stops at the space, which is why just the first word is expected.
    r >> word;
    EXPECT_EQ("read", word);
}

}  // namespace
