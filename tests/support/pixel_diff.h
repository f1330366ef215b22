// Pictures of pages compared as the page tests compare them: ARGB pixels,
// and the count of pixels whose channels differ by more than a step of
// antialiasing.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // cairo ARGB32, rows of width pixels
};

// SIZE_MAX for pictures of different sizes.
inline size_t Differing(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a.pixels[i] >> shift) & 0xFF) - static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            if (d > 40 || d < -40) {
                ++n;
                break;
            }
        }
    return n;
}

// A PNG file's pixels; none when it cannot be read.
inline std::optional<Image> ImageFromPng(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    Image i;
    i.width = cairo_image_surface_get_width(s);
    i.height = cairo_image_surface_get_height(s);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, i.width, i.height);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < i.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        i.pixels.insert(i.pixels.end(), row, row + i.width);
    }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(s);
    return i;
}

}  // namespace qv::test
