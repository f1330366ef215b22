// The footer strip's bytes decoded again with libtiff (and read by
// tiffinfo): the TIFF's fields, the logo's colours where they belong, and
// the texts' ink columns, each item clear of those before it in its row.
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FooterImage.h"
#include "program_run.h"
#include "qvtest.h"

namespace footer::test {
namespace {

// Draws footer strips, decodes the TIFF bytes with libtiff and checks the pixels. DrawAndDecode is
// the path most tests take: Draw makes the bytes, Decode reads them from memory through the
// callbacks on Source, and the result lands in a Decoded. Logo tests compare single pixels at
// known places, with the logo's top left corner at column 0, row 15. Text tests don't read
// letters: Runs turns a band of rows into stretches of inked columns, whose number and edges show
// where each text lies. The remaining tests compare Draw's bytes directly, feed it or ReadLogo bad
// input, or hand the file to tiffinfo.
struct Decoded {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, compression = 0, unit = 0;
    float xres = 0, yres = 0;
    std::vector<uint8_t> rgb;  // top row first

    // Three bytes per pixel, rows without padding. Nothing checks the range, so x and y must lie
    // inside the decoded image.
    const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    bool White(int x, int y) const {
        const uint8_t* p = At(x, y);
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
};

// The read position over bytes that belong to the caller: the vector is held by reference and must
// outlive the open TIFF.
struct Source {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    static Source& Of(thandle_t h) { return *static_cast<Source*>(h); }
};

// Returning 1 tells libtiff that the error is handled, so its global handler doesn't print it as
// well.
int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Reads the image through libtiff's own decoder, from memory.
bool Decode(const std::vector<uint8_t>& bytes, Decoded& d) {
    Source src{bytes};
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, &Silent, nullptr);
    TIFF* t = TIFFClientOpenExt(
        "footer", "r", &src,
        [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
            Source& s = Source::Of(h);
            // A seek may leave the position past the end; the comparison comes first so that the
            // unsigned subtraction can't wrap, and such a read yields 0 bytes.
            const size_t k = s.at < s.bytes.size() ? std::min<size_t>(n, s.bytes.size() - s.at) : 0;
            std::memcpy(buf, s.bytes.data() + s.at, k);
            s.at += k;
            return static_cast<tmsize_t>(k);
        },
        [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; },
        [](thandle_t h, toff_t off, int whence) -> toff_t {
            Source& s = Source::Of(h);
            // SEEK_SET falls to the last branch and counts from 0.
            s.at = (whence == SEEK_CUR ? s.at : whence == SEEK_END ? s.bytes.size() : 0) + off;
            return s.at;
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return Source::Of(h).bytes.size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {}, o);
    // The options are needed only while opening, so they are freed before the result is looked at,
    // on success and failure alike.
    TIFFOpenOptionsFree(o);
    if (!t) return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &d.photometric);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &d.unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &d.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &d.yres);
    // The scanline size must equal the row size in rgb, because TIFFReadScanline writes a whole
    // line without knowing the buffer's length. If it differs, ok is false and the loop below
    // reads nothing.
    bool ok = d.samples == 3 && d.bits == 8 && TIFFScanlineSize(t) == static_cast<tmsize_t>(d.width) * 3;
    d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
    for (uint32_t y = 0; ok && y < d.height; ++y) ok = TIFFReadScanline(t, d.rgb.data() + y * d.width * 3, y, 0) == 1;
    TIFFClose(t);
    return ok;
}

Decoded DrawAndDecode(const FooterText& text, const Logo* logo = nullptr) {
    std::string error;
    const std::vector<uint8_t> bytes = Draw(text, logo, &error);
    Decoded d;
    EXPECT_FALSE(bytes.empty()) << error;
    EXPECT_TRUE(Decode(bytes, d));
    return d;
}

// The rows where a band's text lies (its ink, the band's margins left out).
constexpr int kUpperTop = 10, kUpperBottom = 50, kLowerTop = 69, kLowerBottom = 109;

// One stretch of inked columns; a single column has left equal to right.
struct Ink {
    int left, right;  // ink columns, inclusive
};

// The band's ink from x 101 on (right of the logo), split where at least
// six white columns lie between: each run is one text when the texts hold
// no blanks.
std::vector<Ink> Runs(const Decoded& d, int top, int bottom) {
    std::vector<Ink> runs;
    for (int x = 101; x < static_cast<int>(d.width); ++x) {
        bool ink = false;
        // Stops at the first pixel that isn't white, since one is enough to mark the column.
        for (int y = top; y < bottom && !ink; ++y) ink = !d.White(x, y);
        if (!ink) continue;
        // With the last ink at column 200, ink at 206 leaves five white columns and extends the
        // run; ink at 207 leaves six and starts a new one. The limit has to exceed the gaps
        // between letters yet stay below those between texts.
        if (!runs.empty() && x - runs.back().right <= 6) {
            runs.back().right = x;
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

std::string Describe(const std::vector<Ink>& runs) {
    std::ostringstream o;
    for (const Ink& r : runs) o << " [" << r.left << ".." << r.right << "]";
    return o.str();
}

// Labels and values without blanks, so each of the ten texts can be counted as one run: four in
// the upper band and six in the lower.
FooterText Short() {
    FooterText t;
    t.paperNameLabel = "Paper:";
    t.paperName = "Gloss";
    t.profileNameLabel = "Profile:";
    t.profileName = "Mine";
    t.printerModelLabel = "Model:";
    t.printerModel = "X9";
    t.userNameLabel = "User:";
    t.userName = "ada";
    t.timeLabel = "Time:";
    t.time = "08:56";
    return t;
}

TEST(FooterImage, IsAnRgbTiffOf2362By118PixelsAt300Dpi) {
    FooterText t;
    t.paperName = "Gloss Paper 260";
    t.profileName = "Gloss RGB";
    t.userName = "ada";
    t.time = "2026-12-28 08:56";
    t.printerModel = "Plotara X9";
    const Decoded d = DrawAndDecode(t);
    EXPECT_EQ(2362u, d.width);
    EXPECT_EQ(118u, d.height);
    EXPECT_EQ(3, d.samples);
    EXPECT_EQ(8, d.bits);
    EXPECT_EQ(PHOTOMETRIC_RGB, d.photometric);
    EXPECT_EQ(PLANARCONFIG_CONTIG, d.planar);
    EXPECT_EQ(COMPRESSION_PACKBITS, d.compression);
    EXPECT_EQ(RESUNIT_INCH, d.unit);
    EXPECT_FLOAT_EQ(300.f, d.xres);
    EXPECT_FLOAT_EQ(300.f, d.yres);
    // Black text on white, in grey only: no pixel of another hue.
    size_t ink = 0, hued = 0;
    // Steps one pixel at a time. Ink is counted on the red channel alone, which suffices because
    // hued, expected to be zero, covers pixels whose channels differ.
    for (size_t i = 0; i < d.rgb.size(); i += 3) {
        ink += d.rgb[i] != 255;
        hued += d.rgb[i] != d.rgb[i + 1] || d.rgb[i] != d.rgb[i + 2];
    }
    EXPECT_GT(ink, 1000u);
    EXPECT_EQ(0u, hued);
}

// Red, green and blue marks at known places of a logo of the given size.
Logo Marked(int w, int h) {
    // Starts all white, so a mark that doesn't fit leaves no trace.
    Logo logo{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 255)};
    auto paint = [&](int x0, int y0, uint8_t r, uint8_t g, uint8_t b) {
        // The limits clip a mark at the logo's edge: in a 60x40 logo the mark at 80,70 begins
        // outside and its loops don't run, while the green one at 30,30 just fits.
        for (int y = y0; y < std::min(h, y0 + 10); ++y)
            for (int x = x0; x < std::min(w, x0 + 10); ++x) {
                uint8_t* p = logo.rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    paint(0, 0, 255, 0, 0);
    paint(30, 30, 0, 255, 0);
    paint(80, 70, 0, 0, 255);
    paint(100, 0, 255, 0, 0);  // past the logo area: never drawn
    return logo;
}

void ExpectPixel(const Decoded& d, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* p = d.At(x, y);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{p[0], p[1], p[2]})) << "at " << x << "," << y;
}

TEST(FooterImage, TheLogoKeepsItsColoursInItsArea) {
    struct Case {
        // A logo that fills the area exactly, one larger both ways that must be cropped and not
        // scaled, and one smaller that must leave the rest white.
        int w, h;
    } const cases[] = {{100, 85}, {140, 120}, {60, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Logo logo = Marked(c.w, c.h);
        const Decoded d = DrawAndDecode(Short(), &logo);
        ExpectPixel(d, 5, 15 + 5, 255, 0, 0);
        ExpectPixel(d, 0, 15, 255, 0, 0);
        ExpectPixel(d, 35, 15 + 35, 0, 255, 0);
        // The blue mark covers columns 80 to 89 and rows 70 to 79, so it is whole only from a size
        // of 90x80 on.
        if (c.w >= 90 && c.h >= 80) {
            ExpectPixel(d, 85, 15 + 75, 0, 0, 255);
        } else {
            ExpectPixel(d, 85, 15 + 75, 255, 255, 255);
        }
        // Above, below and right of the area the strip stays white.
        for (int x = 0; x < 110; ++x) {
            // The area covers strip rows 15 to 99, so 14 and 100 are the rows just outside it.
            EXPECT_TRUE(d.White(x, 14)) << x;
            EXPECT_TRUE(d.White(x, 100)) << x;
        }
        // For the 140 wide logo these columns would show the red mark painted at x 100 if the
        // cropping were off.
        for (int y = 0; y < 118; ++y) EXPECT_TRUE(d.White(100, y) && d.White(105, y)) << y;
    }
}

// Row y of this logo starts with a grey run of y + 1 pixels (every run
// length up to 85, past the 128-byte runs), then colours that repeat for a
// while, change every pixel, or repeat a shade of grey.
Logo Noisy() {
    Logo logo{100, 85, std::vector<uint8_t>(100 * 85 * 3)};
    // The fixed seed gives the same logo on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int y = 0; y < 85; ++y) {
        uint8_t* row = logo.rgb.data() + y * 100 * 3;
        // Every third row gets a grey of 40 + y, the others white. The fill counts bytes, three
        // per pixel: row 84 holds 85 equal pixels, or 255 equal bytes, more than one PackBits run
        // can carry.
        std::fill_n(row, 3 * (y + 1), static_cast<uint8_t>(y % 3 ? 255 : 40 + y));
        for (int x = y + 1; x < 100;) {
            // Kind 0 repeats one colour, kind 1 draws a new colour for each pixel and kind 2
            // repeats a grey. Each stretch is 1 to 50 pixels long and is cut at the row's end.
            const int kind = static_cast<int>(random() % 3), length = 1 + static_cast<int>(random() % 50);
            const uint8_t r = random(), g = random(), b = random();
            for (int i = 0; i < length && x < 100; ++i, ++x) {
                uint8_t* p = row + 3 * x;
                if (kind == 0) p[0] = r, p[1] = g, p[2] = b;
                if (kind == 1) p[0] = random(), p[1] = random(), p[2] = random();
                if (kind == 2) p[0] = p[1] = p[2] = r;
            }
        }
    }
    return logo;
}

TEST(FooterImage, EveryLogoPixelComesBackExactly) {
    const Logo logo = Noisy();
    const Decoded d = DrawAndDecode(Short(), &logo);
    // Counts the differing pixels and checks once, so a broken encoder gives one message instead
    // of thousands.
    size_t wrong = 0;
    for (int y = 0; y < 85; ++y)
        for (int x = 0; x < 100; ++x)
            wrong += std::memcmp(d.At(x, 15 + y), logo.rgb.data() + (y * 100 + x) * 3, 3) != 0;
    EXPECT_EQ(0u, wrong);
}

TEST(FooterImage, WithoutALogoItsAreaIsWhite) {
    const Decoded d = DrawAndDecode(Short());
    for (int y = 0; y < 118; ++y)
        for (int x = 0; x < 108; ++x) ASSERT_TRUE(d.White(x, y)) << x << "," << y;
    // The text is still drawn: the paper label and name and the model label and value make the
    // four runs.
    EXPECT_EQ(4u, Runs(d, kUpperTop, kUpperBottom).size());
}

// Each case's texts hold no blanks, so every text is one run of ink.
TEST(FooterImage, EachTextStartsClearOfWhatItsRowHolds) {
    struct Case {
        const char* name;
        FooterText text;
    };
    std::vector<Case> cases;
    cases.push_back({"short", Short()});
    FooterText longPaper = Short();
    longPaper.paperNameLabel = "Nameofthismediumasprintedhere:";
    cases.push_back({"a paper-name label past x 450", longPaper});
    FooterText longProfile = Short();
    longProfile.profileNameLabel = "Iccprofilenameoftheprintingcondition:";
    cases.push_back({"a long profile-name label", longProfile});
    FooterText longMiddle = Short();
    longMiddle.printerModelLabel = "Modelofthedevicethatprintedthischart:";
    longMiddle.userNameLabel = "U:";
    cases.push_back({"a long printer-model label", longMiddle});
    FooterText noProfile = Short();
    // Only the value is cleared and the label stays set; the lower band is still expected to lose
    // both, going from six runs to four.
    noProfile.profileName.clear();
    cases.push_back({"no profile name", noProfile});
    FooterText invalid = Short();
    // The bytes ff and fe never occur in UTF-8, and the c3 below is a lead byte with nothing after
    // it. Both texts must still leave ink, or the run counts would drop.
    invalid.paperName = "Gl\xff\xfe";
    invalid.userName = "\xc3";
    cases.push_back({"texts that are not UTF-8", invalid});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DrawAndDecode(c.text);
        const std::vector<Ink> upper = Runs(d, kUpperTop, kUpperBottom);
        const std::vector<Ink> lower = Runs(d, kLowerTop, kLowerBottom);
        const bool profile = !c.text.profileName.empty();
        // Overlapping texts would make fewer runs.
        ASSERT_EQ(4u, upper.size()) << Describe(upper);
        ASSERT_EQ(profile ? 6u : 4u, lower.size()) << Describe(lower);
        // The first label's ink starts between columns 110 and 114, which leaves room for the side
        // bearing of its first letter.
        EXPECT_LE(110, upper[0].left);
        EXPECT_GE(114, upper[0].left);
        if (profile) {
            EXPECT_GE(114, lower[0].left);
        }
        // The middle labels share an edge (within the letters' side
        // bearings), past the first column of both rows.
        const Ink& upperMiddle = upper[2];
        // Runs come in label and value pairs, so the user label is the third run after the profile
        // pair and the first one without it.
        const Ink& lowerMiddle = lower[profile ? 2 : 0];
        EXPECT_NEAR(upperMiddle.left, lowerMiddle.left, 3);
        // More than six columns must separate the middle label from the value before it, however
        // long the first column gets.
        EXPECT_GT(upperMiddle.left, upper[1].right + 6);
        if (profile) {
            EXPECT_GT(lowerMiddle.left, lower[1].right + 6);
        }
    }
    // The long label does reach past x 450, so its value's place was measured.
    const Decoded d = DrawAndDecode(cases[1].text);
    EXPECT_GT(Runs(d, kUpperTop, kUpperBottom)[0].right, 470);
}

TEST(FooterImage, AValuePastTheRightEdgeIsClipped) {
    FooterText t = Short();
    // Far wider than the strip, so the ink has to run up to the edge.
    t.printerModel = std::string(400, 'W');
    const Decoded d = DrawAndDecode(t);
    const std::vector<Ink> upper = Runs(d, kUpperTop, kUpperBottom);
    ASSERT_EQ(4u, upper.size()) << Describe(upper);
    // The last column of a strip 2362 wide. The text fills up to it, and the lower band keeps its
    // six runs, so nothing wrapped into it.
    EXPECT_EQ(2361, upper[3].right);
    EXPECT_EQ(6u, Runs(d, kLowerTop, kLowerBottom).size());
}

TEST(FooterImage, ALineBreakIsDrawnAsABlank) {
    FooterText blanks = Short(), breaks = Short();
    // Two blanks after Gloss, because the carriage return and the line feed in the other text each
    // become one.
    blanks.paperName = "Gloss  260 g m 1 2 3 4";
    breaks.paperName = "Gloss\r\n260\ng\u2029m\v1\f2\u20283\u00854";
    blanks.profileNameLabel = "Profile: ";
    breaks.profileNameLabel = "Profile:\n";
    const std::vector<uint8_t> expected = Draw(blanks);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Draw(breaks) == expected);
}

TEST(FooterImage, ThreadsDrawTheSameStrip) {
    const std::vector<uint8_t> here = Draw(Short());
    ASSERT_FALSE(here.empty());
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes an element of its own. The elements are read only after every join.
    std::vector<std::vector<uint8_t>> there(4);
    std::vector<std::thread> threads;
    for (auto& out : there) threads.emplace_back([&out] { out = Draw(Short()); });
    for (auto& t : threads) t.join();
    for (const auto& out : there) EXPECT_TRUE(out == here);
}

TEST(FooterImage, ALogoWhosePixelsDoNotMatchItsSizeIsRefused) {
    Logo logo = Marked(100, 85);
    // One byte short: 25499 instead of 100 * 85 * 3 = 25500.
    logo.rgb.pop_back();
    std::string error;
    EXPECT_TRUE(Draw(Short(), &logo, &error).empty());
    EXPECT_NE(std::string::npos, error.find("logo")) << error;
}

// A 24-bit BMP as a logo file holds it: rows bottom first, blue, green, red.
std::vector<uint8_t> Bmp(const Logo& logo) {
    // BMP rows are padded to a multiple of four bytes: 101 pixels take 303 bytes and are stored in
    // 304.
    const int rowBytes = (logo.width * 3 + 3) & ~3;
    const uint32_t pixels = static_cast<uint32_t>(rowBytes) * logo.height, size = 54 + pixels;
    std::vector<uint8_t> b(size, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        // BMP numbers are little-endian, so the lowest byte goes first.
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, size, 4);
    // The pixels start after the 14-byte file header and the 40-byte info header.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, logo.width, 4);
    // A positive height means that the bottom row is stored first, which the loop below follows.
    put(22, logo.height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    for (int y = 0; y < logo.height; ++y)
        for (int x = 0; x < logo.width; ++x) {
            const uint8_t* p = logo.rgb.data() + (static_cast<size_t>(y) * logo.width + x) * 3;
            // The logo's row 0 goes to the last row of the file; the padding bytes keep the zeros
            // from the vector.
            uint8_t* o = b.data() + 54 + static_cast<size_t>(logo.height - 1 - y) * rowBytes + x * 3;
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    return b;
}

TEST(FooterImage, ALogoReadFromABmpFileKeepsItsColours) {
    // An odd width makes row padding necessary, so a reader that ignored it would shift each row
    // further. The size is also one past the logo area both ways.
    const std::vector<uint8_t> bmp = Bmp(Marked(101, 86));
    std::string error;
    const std::optional<Logo> logo = ReadLogo(bmp, &error);
    ASSERT_TRUE(logo) << error;
    EXPECT_EQ(101, logo->width);
    EXPECT_EQ(86, logo->height);
    const Decoded d = DrawAndDecode(Short(), &*logo);
    ExpectPixel(d, 5, 15 + 5, 255, 0, 0);
    ExpectPixel(d, 35, 15 + 35, 0, 255, 0);
    ExpectPixel(d, 85, 15 + 75, 0, 0, 255);

    // No bytes at all, a BMP cut off inside its 54 bytes of headers, and plain text.
    for (const std::vector<uint8_t>& notImage : {std::vector<uint8_t>{}, std::vector<uint8_t>(bmp.begin(), bmp.begin() + 30),
                                                 std::vector<uint8_t>{'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'}}) {
        // Cleared each time, so that a message left by the previous input can't satisfy the check.
        error.clear();
        EXPECT_FALSE(ReadLogo(notImage, &error)) << notImage.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(FooterImage, TiffinfoReadsTheStrip) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/qvfooterXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string dir = folder, file = dir + "/footer.tif", out = dir + "/tiffinfo.txt";
    const std::vector<uint8_t> bytes = Draw(Short());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before tiffinfo opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // -D reads every strip too.
    const int code = qv::test::RunProgram("/bin/sh", {"-c", "exec tiffinfo -D \"$0\" >&2", file}, out);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both files go first, since rmdir removes only an empty folder. The checks come afterwards
    // and use the text already read.
    std::remove(file.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    EXPECT_EQ(0, code) << text;
    for (const char* line : {"Image Width: 2362 Image Length: 118", "Resolution: 300, 300 pixels/inch", "Bits/Sample: 8",
                             "Samples/Pixel: 3", "Photometric Interpretation: RGB color", "Compression Scheme: PackBits"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    // Leaving out the first letter matches both Error and error.
    EXPECT_EQ(std::string::npos, text.find("rror")) << text;
}

}  // namespace
}  // namespace footer::test
