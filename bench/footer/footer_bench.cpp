// The footer strip (drawing, placing by extents, TIFF bytes) against cairo
// and pango drawing the same texts at the same places into the same
// surface, the floor. BM_FooterOverFloor times both in turn and gives the
// ratio.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <string>
#include <vector>

#include "FooterImage.h"

namespace {

// Runs three benchmarks over one fixed set of inputs: the footer's own drawing alone, a plain
// cairo and pango drawing alone, and the two in turn. Texts feeds both sides: footer::Draw takes
// it whole with the logo, while Places turns the same values into positioned strings for Floor.
// These inputs are built before the timed loops, so only drawing is measured. Floor keeps nothing
// between calls and draws no logo, so the logo's cost counts on the footer's side only.
footer::FooterText Texts() {
    footer::FooterText t;
    t.paperName = "Gloss Paper 260 g/m2";
    t.profileName = "Gloss RGB v2";
    t.userName = "ada";
    t.time = "2026-12-28 08:56";
    t.printerModel = "Plotara X9";
    return t;
}

// A logo as logos are: a coloured disc and bar with smooth edges on white.
footer::Logo MakeLogo() {
    // Cairo calls on a failed surface do nothing but keep the error.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 85);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.15);
    // 6.2832 is just over two pi, so the circle closes. The disc spans 8 to 76 both ways, and the
    // bar drawn later covers part of it.
    cairo_arc(cr, 42, 42, 34, 0, 6.2832);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    cairo_rectangle(cr, 60, 50, 38, 14);
    cairo_fill(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(s);
    footer::Logo logo{100, 85, std::vector<uint8_t>(100 * 85 * 3)};
    const unsigned char* d = cairo_image_surface_get_data(s);
    for (int y = 0; y < 85; ++y)
        for (int x = 0; x < 100; ++x) {
            // Each pixel is a native 32-bit word with red in bits 16 to 23, and rows are a stride
            // apart, which cairo chooses.
            const uint32_t p = reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x];
            // Output is packed without row padding: x 5, y 2 starts at byte 615.
            uint8_t* o = &logo.rgb[(y * 100 + x) * 3];
            // 0x00102030 becomes the bytes 0x10, 0x20, 0x30; the unused top byte is dropped.
            o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8), o[2] = static_cast<uint8_t>(p);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return logo;
}

// One string with the top left corner of its layout in pixels; bold selects the layout in Floor.
struct Placed {
    bool bold;
    int x, y;
    std::string text;
};

// The footer's texts at about the places the footer gives them.
std::vector<Placed> Places() {
    const footer::FooterText t = Texts();
    // Strings are copied, so the list outlives t. Texts sets no labels, so they keep FooterText's
    // initial values.
    return {{true, 110, 13, t.paperNameLabel},      {true, 110, 72, t.profileNameLabel},
            {false, 283, 13, t.paperName},          {false, 383, 72, t.profileName},
            {true, 620, 13, t.printerModelLabel},   {true, 620, 72, t.userNameLabel},
            {false, 845, 13, t.printerModel},       {false, 790, 72, t.userName},
            {true, 855, 72, t.timeLabel},           {false, 1025, 72, t.time}};
}

// Cairo and pango alone: the same surface, fonts and texts, no measuring and
// no encoding.
void Floor(const std::vector<Placed>& places) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, footer::kWidth, footer::kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    PangoLayout* layouts[2];
    for (int i = 0; i < 2; ++i) {
        layouts[i] = pango_cairo_create_layout(cr);
        pango_cairo_context_set_font_options(pango_layout_get_context(layouts[i]), options);
        // The layout must be told that its context changed, or it may go on using what it computed
        // with the old options.
        pango_layout_context_changed(layouts[i]);
        PangoFontDescription* f = pango_font_description_from_string("Sans");
        // Absolute size is in device units, so 27 means 27 pixels whatever the resolution.
        pango_font_description_set_absolute_size(f, 27 * PANGO_SCALE);
        // Index 0 is bold and 1 normal, the order the drawing loop relies on.
        pango_font_description_set_weight(f, i ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layouts[i], f);
        // The layout holds its own copy of the description.
        pango_font_description_free(f);
    }
    for (const Placed& p : places) {
        PangoLayout* l = layouts[p.bold ? 0 : 1];
        pango_layout_set_text(l, p.text.data(), static_cast<int>(p.text.size()));
        cairo_move_to(cr, p.x, p.y);
        pango_cairo_show_layout(cr, l);
    }
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    g_object_unref(layouts[0]);
    g_object_unref(layouts[1]);
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void BM_Footer(benchmark::State& st) {
    const footer::FooterText t = Texts();
    const footer::Logo logo = MakeLogo();
    size_t bytes = 0;
    for (auto _ : st) {
        std::vector<uint8_t> out = footer::Draw(t, &logo);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["tiff_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Footer)->Unit(benchmark::kMicrosecond);

void BM_CairoFloor(benchmark::State& st) {
    const std::vector<Placed> places = Places();
    for (auto _ : st) Floor(places);
}
BENCHMARK(BM_CairoFloor)->Unit(benchmark::kMicrosecond);

// Both in turn, so that a busy machine slows both alike.
void BM_FooterOverFloor(benchmark::State& st) {
    const footer::FooterText t = Texts();
    const footer::Logo logo = MakeLogo();
    const std::vector<Placed> places = Places();
    using Clock = std::chrono::steady_clock;
    // Sums over all iterations, in microseconds.
    std::chrono::duration<double, std::micro> own{0}, floor{0};
    for (auto _ : st) {
        const auto a = Clock::now();
        std::vector<uint8_t> out = footer::Draw(t, &logo);
        benchmark::DoNotOptimize(out.data());
        const auto b = Clock::now();
        Floor(places);
        floor += Clock::now() - b;
        // The clock is read before out is destroyed, so freeing the TIFF bytes falls in neither
        // sum.
        own += b - a;
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["footer_us"] = own.count() / n;
    st.counters["floor_us"] = floor.count() / n;
    // Ratio of the sums, not a mean of ratios: 300 over 200 gives 1.5.
    st.counters["ratio"] = floor.count() > 0 ? own.count() / floor.count() : 0;
}
// The time reported for an iteration covers both sides; the counters separate them.
BENCHMARK(BM_FooterOverFloor)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
