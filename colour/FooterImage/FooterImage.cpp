// The footer strip: cairo draws it, pango places each text after the
// measured extents of what its row already holds, and libtiff lays out the
// TIFF in a buffer of ours around rows we pack ourselves. Every drawing is
// clipped to a box we keep, so the packing reads only those boxes: the rest
// of the strip is white without looking.
#include "FooterImage.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <tiffio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

namespace footer {
namespace {

constexpr int kLogoTop = 15;
constexpr int kLogoWidth = 100;
constexpr int kLogoHeight = 85;
constexpr int kTextLeft = 110;
constexpr int kBandHeight = kHeight / 2;
// After a first-column label, and between later items.
constexpr int kFirstGap = 15;
constexpr int kGap = 10;
// An em of 27 pixels gives a line of about 32 pixels, the strip's text height.
constexpr int kFontPixels = 27;
constexpr const char* kFontFamily = "Sans";

template <class T, void (*F)(T*)>
struct Freer {
    void operator()(T* p) const { F(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
using Font = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Freer<cairo_font_options_t, cairo_font_options_destroy>>;
using Tiff = std::unique_ptr<TIFF, Freer<TIFF, TIFFCleanup>>;
using Options = std::unique_ptr<TIFFOpenOptions, Freer<TIFFOpenOptions, TIFFOpenOptionsFree>>;
void Unref(void* p) { g_object_unref(p); }
using Layout = std::unique_ptr<PangoLayout, Freer<void, Unref>>;
using Loader = std::unique_ptr<GdkPixbufLoader, Freer<void, Unref>>;

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// One text row of the strip: where its band starts, and the right edge of
// what has been drawn in it.
struct TextRow {
    int top;
    int right = kTextLeft;
};

// Half-open pixel rectangle.
struct Box {
    int x0, y0, x1, y1;
};

Box Clipped(int x0, int y0, int x1, int y1) {
    return {std::max(x0, 0), std::max(y0, 0), std::min(x1, kWidth), std::min(y1, kHeight)};
}

void SpansOf(const std::vector<Box>& boxes, int y, std::vector<std::pair<int, int>>& spans);

// Whitens a box's pixels where no earlier box lies: the surface starts
// unwritten (neither cleared nor painted), and only the boxes are drawn in
// and read.
void Whiten(cairo_surface_t* surface, const std::vector<Box>& earlier, const Box& b) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Mostly no earlier box meets this one.
    std::vector<Box> meeting;
    for (const Box& e : earlier)
        if (e.x0 < b.x1 && b.x0 < e.x1 && e.y0 < b.y1 && b.y0 < e.y1) meeting.push_back(e);
    std::vector<std::pair<int, int>> spans;
    for (int y = b.y0; y < b.y1; ++y) {
        SpansOf(meeting, y, spans);
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        int x = b.x0;
        for (auto [from, to] : spans) {
            if (from >= b.x1) break;
            if (from > x) std::fill(row + x, row + from, 0xFFFFFFFFu);
            x = std::max(x, to);
        }
        if (x < b.x1) std::fill(row + x, row + b.x1, 0xFFFFFFFFu);
    }
    cairo_surface_mark_dirty_rectangle(surface, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
}

class Painter {
public:
    Painter(cairo_t* cr, const char* family, std::vector<Box>& boxes) : cr_(cr), boxes_(boxes) {
        FontOptions options(cairo_font_options_create());
        // Grey coverage only: a sub-pixel setting of the desktop would print
        // coloured fringes.
        cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
        for (int i = 0; i < 2; ++i) {
            layouts_[i].reset(pango_cairo_create_layout(cr));
            pango_cairo_context_set_font_options(pango_layout_get_context(layouts_[i].get()), options.get());
            pango_layout_context_changed(layouts_[i].get());
            Font font(pango_font_description_from_string(family));
            pango_font_description_set_absolute_size(font.get(), kFontPixels * PANGO_SCALE);
            pango_font_description_set_weight(font.get(), i ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD);
            pango_layout_set_font_description(layouts_[i].get(), font.get());
        }
    }

    // Draws text at x, centred in the row's band, and moves the row's right
    // edge past it; an empty text draws nothing.
    void Label(TextRow& row, int x, const std::string& text) { Put(row, x, text, layouts_[0].get()); }
    void Value(TextRow& row, int x, const std::string& text) { Put(row, x, text, layouts_[1].get()); }

private:
    void Put(TextRow& row, int x, const std::string& text, PangoLayout* layout) {
        if (text.empty()) return;
        const std::string& line = OneLine(text);
        pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        const int y = row.top + (kBandHeight - logical.height) / 2 - logical.y;
        // Two pixels round the ink for the antialiasing's edge.
        const Box box = Clipped(x + ink.x - 2, y + ink.y - 2, x + ink.x + ink.width + 2, y + ink.y + ink.height + 2);
        if (box.x0 < box.x1 && box.y0 < box.y1) {
            Whiten(cairo_get_target(cr_), boxes_, box);
            boxes_.push_back(box);
            cairo_save(cr_);
            cairo_rectangle(cr_, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
            cairo_clip(cr_);
            cairo_move_to(cr_, x, y);
            pango_cairo_show_layout(cr_, layout);
            cairo_restore(cr_);
        }
        // A glyph may reach past its advance: the next item starts after both.
        row.right = std::max({row.right, x + ink.x + ink.width, x + logical.x + logical.width});
    }

    // The text as valid UTF-8 with its line and paragraph breaks as blanks:
    // a footer line never wraps (cheaper than pango's single-paragraph mode).
    const std::string& OneLine(const std::string& text) {
        const std::string* t = &text;
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            scratch_ = valid;
            g_free(valid);
            t = &scratch_;
        }
        // Every mandatory line break: the four ASCII ones, NEL, LS and PS.
        constexpr std::string_view kAscii = "\r\n\v\f", kWide[] = {"\u0085", "\u2028", "\u2029"};
        auto breaks = [&](const std::string& s) {
            return s.find_first_of(kAscii) != std::string::npos ||
                   std::any_of(std::begin(kWide), std::end(kWide), [&](std::string_view w) { return s.find(w) != std::string::npos; });
        };
        if (!breaks(*t)) return *t;
        if (t != &scratch_) scratch_ = text;
        for (std::string_view w : kWide)
            for (size_t at; (at = scratch_.find(w)) != std::string::npos;) scratch_.replace(at, w.size(), " ");
        std::replace_if(scratch_.begin(), scratch_.end(), [&](char c) { return kAscii.find(c) != std::string_view::npos; }, ' ');
        return scratch_;
    }

    cairo_t* cr_;
    std::vector<Box>& boxes_;
    std::string scratch_;
    Layout layouts_[2];
};

void PaintLogo(cairo_surface_t* surface, const Logo& logo, std::vector<Box>& boxes) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int w = std::min(logo.width, kLogoWidth), h = std::min(logo.height, kLogoHeight);
    if (w > 0 && h > 0) boxes.push_back({0, kLogoTop, w, kLogoTop + h});
    for (int y = 0; y < h; ++y) {
        const uint8_t* from = logo.rgb.data() + static_cast<size_t>(y) * logo.width * 3;
        auto* to = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(kLogoTop + y) * stride);
        for (int x = 0; x < w; ++x, from += 3) to[x] = 0xFF000000u | from[0] << 16 | from[1] << 8 | from[2];
    }
    cairo_surface_mark_dirty(surface);
}

// Bytes bit-reversed, for the least-significant-bit-first fill order the
// printer reads.
struct Tables {
    uint8_t reversed[256];
    uint8_t whites[2 * (3 * kWidth / 128)];
    uint8_t greyRun[43];  // the header of a run of k grey pixels, 3k bytes
    constexpr Tables() : reversed(), whites(), greyRun() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            reversed[i] = static_cast<uint8_t>(r);
        }
        for (size_t i = 0; i < sizeof whites; i += 2) whites[i] = reversed[static_cast<uint8_t>(1 - 128)], whites[i + 1] = 0xFF;
        for (int k = 0; k < 43; ++k) greyRun[k] = reversed[static_cast<uint8_t>(1 - 3 * k)];
    }
};
constexpr Tables kTables;

// The strip's rows in PackBits, each row packed on its own. Each packer
// takes and returns the output's end, so that it stays in a register.
namespace pack {

// The most a row takes: a non-grey pixel alone costs a header and its
// three bytes.
constexpr size_t kMaxRow = 4 * kWidth + 64;

uint8_t Rev(int v) { return kTables.reversed[static_cast<uint8_t>(v)]; }
bool Grey(uint32_t p) { return ((p >> 8) & 0xFFFFu) == (p & 0xFFFFu); }

// Bit i of starts is set where pixel i begins a run: it differs from the
// pixel before it. True when every pixel is grey.
bool MarkStarts(const uint32_t* p, int n, uint64_t* starts) {
    bool grey = true;
    auto scalar = [&](int i) {
        const uint32_t v = p[i] & 0xFFFFFFu;
        grey &= Grey(v);
        if (i == 0 || v != (p[i - 1] & 0xFFFFFFu)) starts[i >> 6] |= uint64_t{1} << (i & 63);
    };
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, sixteen times a word; each group's pixels
    // before them are its own shifted up, the first from the group before.
    const __m128i colour = _mm_set1_epi32(0xFFFFFF), low = _mm_set1_epi32(0xFFFF);
    __m128i last = _mm_set1_epi32(0x1000000);  // alike no pixel: pixel 0 starts a run
    int colours = 0;
    auto group = [&](int at) {
        const __m128i cur = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), colour);
        const __m128i prev = _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(last, 12));
        last = cur;
        const __m128i greys =
            _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(cur, _mm_srli_epi32(cur, 8)), low), _mm_setzero_si128());
        colours |= ~_mm_movemask_ps(_mm_castsi128_ps(greys)) & 0xF;
        return static_cast<uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(cur, prev))) & 0xF);
    };
    for (; i + 64 <= n; i += 64) {
        uint64_t word = 0;
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) word |= group(i + 4 * j) << (4 * j);
        starts[i >> 6] = word;
    }
    for (; i + 4 <= n; i += 4) starts[i >> 6] |= group(i) << (i & 63);
    grey &= colours == 0;
#endif
    for (; i < n; ++i) scalar(i);
    return grey;
}

// n bytes of v as replicate runs (n is 0 or at least 2).
uint8_t* Repeat(uint8_t* o, uint8_t v, size_t n) {
    if (n <= 128) {
        if (n) o[0] = Rev(1 - static_cast<int>(n)), o[1] = Rev(v), o += 2;
        return o;
    }
    if (v == 0xFF) {
        size_t full = n / 128;
        if (n % 128 == 1) --full;  // a run is two bytes at least
        std::memcpy(o, kTables.whites, 2 * full);
        o += 2 * full;
        n -= 128 * full;
    }
    while (n > 0) {
        const size_t c = n > 128 ? (n - 128 == 1 ? 126 : 128) : n;
        *o++ = Rev(1 - static_cast<int>(c));
        *o++ = Rev(v);
        n -= c;
    }
    return o;
}

// n pixels as literal bytes, at most 42 pixels (126 bytes) a run.
uint8_t* Literal(uint8_t* o, const uint32_t* p, int n) {
    while (n > 0) {
        const int k = std::min(n, 42);
        *o++ = Rev(3 * k - 1);
        for (int x = 0; x < k; ++x, o += 3) {
            o[0] = Rev(static_cast<int>(p[x] >> 16));
            o[1] = Rev(static_cast<int>(p[x] >> 8));
            o[2] = Rev(static_cast<int>(p[x]));
        }
        p += k;
        n -= k;
    }
    return o;
}

// Calls end(at) at the end of every run, in order.
template <class F>
void ForRuns(const uint64_t* starts, int n, F end) {
    for (int w = 0; w * 64 < n; ++w)
        for (uint64_t bits = starts[w]; bits; bits &= bits - 1)
            if (const int at = w * 64 + std::countr_zero(bits)) end(at);
    end(n);
}

// Grey runs (text, white) are byte runs; other pixels (the logo's) go out
// literally, since their bytes seldom repeat.
uint8_t* Scan(uint8_t* o, const uint32_t* p, int n) {
    if (n <= 0) return o;
    uint64_t starts[kWidth / 64 + 1];
    std::fill_n(starts, n / 64 + 1, 0);
    int from = 0, literal = -1;
    if (MarkStarts(p, n, starts)) {
        // Text only: nothing literal to keep track of, and most runs short.
        ForRuns(starts, n, [&](int to) {
            const int k = to - from;
            if (k <= 42) {
                o[0] = kTables.greyRun[k], o[1] = Rev(static_cast<int>(p[from])), o += 2;
            } else {
                o = Repeat(o, static_cast<uint8_t>(p[from]), 3 * static_cast<size_t>(k));
            }
            from = to;
        });
        return o;
    }
    ForRuns(starts, n, [&](int to) {
        const uint32_t v = p[from] & 0xFFFFFFu;
        if (Grey(v)) {
            if (literal >= 0) o = Literal(o, p + literal, from - literal), literal = -1;
            o = Repeat(o, static_cast<uint8_t>(v), 3 * static_cast<size_t>(to - from));
        } else if (literal < 0) {
            literal = from;
        }
        from = to;
    });
    if (literal >= 0) o = Literal(o, p + literal, n - literal);
    return o;
}

// A row of the surface, of which only the spans (sorted, apart) may hold
// anything but white.
uint8_t* Row(uint8_t* o, const uint32_t* row, const std::vector<std::pair<int, int>>& spans) {
    int x = 0;
    for (auto [a, b] : spans) {
        o = Repeat(o, 0xFF, 3 * static_cast<size_t>(a - x));
        o = Scan(o, row + a, b - a);
        x = b;
    }
    return Repeat(o, 0xFF, 3 * static_cast<size_t>(kWidth - x));
}

}  // namespace pack

// The spans of row y that boxes cover, sorted and merged.
void SpansOf(const std::vector<Box>& boxes, int y, std::vector<std::pair<int, int>>& spans) {
    spans.clear();
    for (const Box& b : boxes)
        if (b.y0 <= y && y < b.y1) spans.emplace_back(b.x0, b.x1);
    if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
    size_t n = 0;
    for (const auto& s : spans) {
        if (n && s.first <= spans[n - 1].second) {
            spans[n - 1].second = std::max(spans[n - 1].second, s.second);
        } else {
            spans[n++] = s;
        }
    }
    spans.resize(n);
}

// The TIFF's file: a growing buffer libtiff reads, writes and seeks in.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    std::string error;

    static Sink& Of(thandle_t h) { return *static_cast<Sink*>(h); }
    static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
        Sink& s = Of(h);
        const size_t k = s.at < s.bytes.size() ? std::min(static_cast<size_t>(n), s.bytes.size() - s.at) : 0;
        if (k) std::memcpy(buf, s.bytes.data() + s.at, k);
        s.at += k;
        return static_cast<tmsize_t>(k);
    }
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
        Sink& s = Of(h);
        if (n <= 0) return 0;
        try {
            if (s.bytes.size() < s.at + n) s.bytes.resize(s.at + n);
        } catch (const std::exception&) {
            return -1;
        }
        std::memcpy(s.bytes.data() + s.at, buf, static_cast<size_t>(n));
        s.at += n;
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        Sink& s = Of(h);
        const size_t base = whence == SEEK_CUR ? s.at : whence == SEEK_END ? s.bytes.size() : 0;
        s.at = base + static_cast<size_t>(off);
        return s.at;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return Of(h).bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
    static int Report(TIFF*, void* h, const char* module, const char* format, va_list args) {
        Sink& s = Of(h);
        if (s.error.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            s.error = std::string(module ? module : "libtiff") + ": " + text;
        }
        return 1;
    }
    static int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

bool Encode(cairo_surface_t* surface, const std::vector<Box>& boxes, std::vector<uint8_t>& out, std::string* error) {
    Sink sink;
    sink.bytes.reserve(64 * 1024);
    Options options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &Sink::Report, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &Sink::Quiet, &sink);
    Tiff tif(TIFFClientOpenExt("footer", "w", &sink, &Sink::Read, &Sink::Write, &Sink::Seek, &Sink::Close, &Sink::Size,
                               &Sink::Map, &Sink::Unmap, options.get()));
    if (!tif) return Fail(error, "cannot start the TIFF: " + sink.error);
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, static_cast<uint32_t>(-1)));
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(kDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(kDpi));

    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, kHeight);
    std::vector<uint8_t> strip(rowsPerStrip * pack::kMaxRow);
    // Boxes in order of their left edges give each row's spans in order.
    std::vector<Box> sorted = boxes;
    std::sort(sorted.begin(), sorted.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0 || (a.x0 == b.x0 && a.x1 < b.x1); });
    // The spans change only where a box begins or ends.
    std::vector<int> edges;
    for (const Box& b : boxes) edges.insert(edges.end(), {b.y0, b.y1});
    std::sort(edges.begin(), edges.end());
    auto nextEdge = edges.begin();
    std::vector<std::pair<int, int>> spans;
    for (uint32_t first = 0, index = 0; first < static_cast<uint32_t>(kHeight); first += rowsPerStrip, ++index) {
        uint8_t* end = strip.data();
        for (uint32_t y = first; y < std::min<uint32_t>(first + rowsPerStrip, kHeight); ++y) {
            if (nextEdge != edges.end() && *nextEdge <= static_cast<int>(y)) {
                SpansOf(sorted, static_cast<int>(y), spans);
                while (nextEdge != edges.end() && *nextEdge <= static_cast<int>(y)) ++nextEdge;
            }
            end = pack::Row(end, reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), spans);
        }
        const tmsize_t n = end - strip.data();
        if (TIFFWriteRawStrip(t, index, strip.data(), n) != n)
            return Fail(error, "cannot write the TIFF's strip " + std::to_string(index) + ": " + sink.error);
    }
    if (!TIFFFlush(t)) return Fail(error, "cannot finish the TIFF: " + sink.error);
    tif.reset();
    out = std::move(sink.bytes);
    return true;
}

}  // namespace

std::vector<uint8_t> Draw(const FooterText& text, const Logo* logo, std::string* error) {
    if (logo && (logo->width < 0 || logo->height < 0 ||
                 logo->rgb.size() != static_cast<size_t>(logo->width) * logo->height * 3)) {
        Fail(error, "the logo's pixels do not match its size");
        return {};
    }
    // Pixels of our own, left unwritten: clearing and painting the whole
    // strip would cost more than all the texts; outside the boxes nothing is
    // drawn or read.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, kWidth);
    std::unique_ptr<unsigned char, Freer<void, std::free>> pixels(
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(stride) * kHeight)));
    if (!pixels) {
        Fail(error, "cannot draw: out of memory");
        return {};
    }
    Surface surface(cairo_image_surface_create_for_data(pixels.get(), CAIRO_FORMAT_RGB24, kWidth, kHeight, stride));
    Cairo cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        Fail(error, std::string("cannot draw: ") + cairo_status_to_string(cairo_status(cr.get())));
        return {};
    }
    std::vector<Box> boxes;
    if (logo) PaintLogo(surface.get(), *logo, boxes);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);

    // Each item starts after what its row holds when it is drawn; the two
    // middle labels share one edge, past both rows' first column.
    Painter p(cr.get(), kFontFamily, boxes);
    TextRow upper{0}, lower{kBandHeight};
    p.Label(upper, kTextLeft, text.paperNameLabel);
    if (!text.profileName.empty()) p.Label(lower, kTextLeft, text.profileNameLabel);
    p.Value(upper, upper.right + kFirstGap, text.paperName);
    p.Value(lower, lower.right + kFirstGap, text.profileName);
    const int middle = std::max(upper.right, lower.right) + kGap;
    p.Label(upper, middle, text.printerModelLabel);
    p.Label(lower, middle, text.userNameLabel);
    p.Value(upper, upper.right + kGap, text.printerModel);
    p.Value(lower, lower.right + kGap, text.userName);
    p.Label(lower, lower.right + kGap, text.timeLabel);
    p.Value(lower, lower.right + kGap, text.time);
    cairo_status_t drawn = cairo_status(cr.get());
    if (drawn != CAIRO_STATUS_SUCCESS) {
        Fail(error, std::string("cannot draw: ") + cairo_status_to_string(drawn));
        return {};
    }
    std::vector<uint8_t> bytes;
    if (!Encode(surface.get(), boxes, bytes, error)) return {};
    return bytes;
}

std::optional<Logo> ReadLogo(std::span<const uint8_t> image, std::string* error) {
    if (image.empty()) {
        Fail(error, "not an image: no bytes");
        return std::nullopt;
    }
    Loader loader(gdk_pixbuf_loader_new());
    GError* e = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), &e);
    // A loader is closed once, whatever the write gave.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &e : nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf) {
        Fail(error, std::string("not an image: ") + (e ? e->message : "no pixels"));
        if (e) g_error_free(e);
        return std::nullopt;
    }
    Logo logo;
    logo.width = gdk_pixbuf_get_width(pixbuf);
    logo.height = gdk_pixbuf_get_height(pixbuf);
    logo.rgb.resize(static_cast<size_t>(logo.width) * logo.height * 3);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    uint8_t* o = logo.rgb.data();
    for (int y = 0; y < logo.height; ++y) {
        const guchar* px = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < logo.width; ++x, px += channels) {
            const int a = alpha ? px[3] : 255;
            for (int c = 0; c < 3; ++c) *o++ = static_cast<uint8_t>((px[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return logo;
}

}  // namespace footer
