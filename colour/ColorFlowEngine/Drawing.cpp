// The drawing layer over cairo (image surfaces) and pango (text).
#include "Drawing.h"
#include <cairo.h>
#include <pango/pangocairo.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvcolorflow {

// Draws pages with cairo and pango into a 32-bit image and converts them to packed RGB or CMYK
// rows. BeginPage whitens the image, Text and FillPolygon draw in black, and EndPage converts the
// result into raster_, which Row serves, so drawing becomes visible in the rows only after
// EndPage. A null impl_ marks a surface that could not be set up; the methods then do nothing or
// return false or null.
struct Surface::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoFontDescription* font = nullptr;
    ~Impl() {
        if (font) pango_font_description_free(font);
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

Surface::Surface(uint32_t resolution, uint32_t width, uint32_t height, const std::string& colourSpace)
    : resolution_(resolution), width_(width), height_(height), cmyk_(colourSpace == "CMYK") {
    // The colour space must match exactly, including the trailing blank of "RGB ". Failure shows
    // only as a null impl_, no exception is thrown for it.
    if ((colourSpace != "CMYK" && colourSpace != "RGB ") || width == 0 || height == 0 || width > 32767 ||
        height > 32767 || resolution == 0)
        return;
    auto impl = std::make_unique<Impl>();
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    // cairo returns an error object instead of null, so the status has to be asked.
    if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return;
    impl->cr = cairo_create(impl->surface);
    if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return;
    impl->font = pango_font_description_from_string("Sans 10");
    // Handed over only when complete; on the early returns above, the local Impl frees what was
    // already made.
    impl_ = std::move(impl);
    raster_.assign(size_t(width) * height * bytes_per_pixel(), 0);
}

Surface::~Surface() = default;

void Surface::BeginPage() {
    if (!impl_) return;
    cairo_save(impl_->cr);
    cairo_set_source_rgb(impl_->cr, 1, 1, 1);
    cairo_paint(impl_->cr);
    cairo_restore(impl_->cr);
}

void Surface::SetFont(const std::string& face, double points, uint32_t style) {
    if (!impl_) return;
    pango_font_description_set_family(impl_->font, face.c_str());
    // 10 points at 300 per inch are 41.67, rounded to 42 pixels. The absolute size keeps pango
    // from applying a resolution of its own.
    const double pixels = std::round(points * resolution_ / 72.0);
    pango_font_description_set_absolute_size(impl_->font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(impl_->font, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(impl_->font, (style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

bool Surface::Text(int x, int y, int alignment, const std::string& text) {
    if (!impl_ || alignment < 0 || alignment > 2) return false;
    PangoLayout* layout = pango_cairo_create_layout(impl_->cr);
    pango_layout_set_font_description(layout, impl_->font);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // x is the left edge, right edge or centre for 0, 1 and 2: with x 100 and width 41 the text
    // starts at 100, 59 or 80. y is the top of the text, not its baseline.
    const int left = alignment == 0 ? x : alignment == 1 ? x - w : x - w / 2;
    cairo_set_source_rgb(impl_->cr, 0, 0, 0);
    cairo_move_to(impl_->cr, left, y);
    pango_cairo_show_layout(impl_->cr, layout);
    g_object_unref(layout);
    return true;
}

void Surface::FillPolygon(const std::vector<std::pair<int, int>>& points, bool winding) {
    if (!impl_ || points.size() < 2) return;
    cairo_t* cr = impl_->cr;
    // Drops the current point that Text leaves behind.
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].first, points[i].second);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
}

void Surface::EndPage() {
    if (!impl_) return;
    // Pending drawing must reach the image memory before it is read directly.
    cairo_surface_flush(impl_->surface);
    const uint8_t* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    const uint32_t bpp = bytes_per_pixel();
    for (uint32_t y = 0; y < height_; ++y) {
        // Image rows may be padded, so they are stepped by stride, while raster_ rows are packed.
        const uint8_t* in = data + size_t(y) * stride;
        uint8_t* out = &raster_[size_t(y) * width_ * bpp];
        for (uint32_t x = 0; x < width_; ++x, in += 4, out += bpp) {
            const uint8_t b = in[0], g = in[1], r = in[2];
            if (cmyk_) {
                // Moves the shared darkness into black: red 200, green 100, blue 50 give 0, 100,
                // 150 and black 55. Black text therefore uses black ink alone, and white is all
                // zeros.
                const uint8_t m = std::max({r, g, b});
                out[0] = uint8_t(m - r), out[1] = uint8_t(m - g), out[2] = uint8_t(m - b), out[3] = uint8_t(255 - m);
            } else {
                out[0] = r, out[1] = g, out[2] = b;
            }
        }
    }
}

const uint8_t* Surface::Row(uint32_t y) const {
    return impl_ && y < height_ ? &raster_[size_t(y) * width_ * bytes_per_pixel()] : nullptr;
}

}  // namespace qvcolorflow
