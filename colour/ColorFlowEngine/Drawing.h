// The drawing layer: a surface drawn with cairo and pango and handed over in
// the chart raster's layout (packed CMYK or RGB bytes), for the chart footer
// and the feed-direction arrows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvcolorflow {

class Surface {
public:
    // colourSpace: "CMYK" or "RGB "; else the surface is not valid().
    Surface(uint32_t resolution, uint32_t width, uint32_t height, const std::string& colourSpace);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool valid() const { return impl_ != nullptr; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Fills the surface white.
    void BeginPage();
    // style bit 0 bold, bit 1 italic.
    void SetFont(const std::string& face, double points, uint32_t style);
    // alignment 0 left, 1 right, 2 centred, y the top of the text; false for
    // any other alignment (nothing drawn).
    bool Text(int x, int y, int alignment, const std::string& text);
    // A closed polygon filled black (winding or even-odd); nothing for fewer
    // than two points.
    void FillPolygon(const std::vector<std::pair<int, int>>& points, bool winding);
    // Converts the pixels into the raster layout: CMYK C = m - R, M = m - G,
    // Y = m - B, K = 255 - m (m the largest of R, G, B), or packed R, G, B.
    void EndPage();
    // Row y in the raster layout, after EndPage.
    const uint8_t* Row(uint32_t y) const;
    uint32_t bytes_per_pixel() const { return cmyk_ ? 4 : 3; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint32_t resolution_, width_, height_;
    bool cmyk_ = false;
    std::vector<uint8_t> raster_;
};

}  // namespace qvcolorflow
