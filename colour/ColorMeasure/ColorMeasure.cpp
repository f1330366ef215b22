// Chart layout and rendering of qvmeasure. Patches are squares of a quarter
// inch in rows under a leader band of half an inch (where the printer feeds
// the paper and the engine draws the feed arrows), with a quarter inch free
// at each side for the edge marks.
#include "qvmeasure.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns a patch count and a page size into a pixel layout, then renders that layout as raster rows
// handed one at a time to the chart's callback. The layout call must come first, because the
// renderer takes its geometry from the filled record and only checks that it is consistent. Device
// values become samples of 8 or 16 bits, and everything outside a patch gets the paper's white.
// Before the first row goes out, the device values are stored under the chart's job, where a later
// measurement finds them.
constexpr uint32_t kEmuPerInch = 914400;

// The first character lands in the top byte, so "RGB " gives 0x52474220. The array of five forces
// exactly four characters, hence the trailing blanks.
constexpr uint32_t Code(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// Rounds down; the 64-bit product keeps large pages from overflowing. 7560000 EMU at 300 per inch
// gives 2480.
uint32_t Pixels(uint64_t emu, uint32_t resolution) { return uint32_t(emu * resolution / kEmuPerInch); }

// One device value as a sample of the chart's format.
uint32_t Sample(uint32_t space, uint32_t channel, float v, uint32_t bits) {
    const double full = bits == 16 ? 65535.0 : 255.0;
    double x;
    if (space == Code("RGB ")) {
        x = v / 255.0 * full;
    } else if (space == Code("Lab ")) {
        if (channel == 0) {
            x = v / 100.0 * full;
        } else {  // signed a and b, as TIFF's CIELab carries them
            // Two's complement: at 16 bits -1.5 becomes -384, stored as 0xFE80.
            double s = std::clamp(double(v), -128.0, 127.0) * (bits == 16 ? 256.0 : 1.0);
            long r = std::lround(s);
            return uint32_t(r) & (bits == 16 ? 0xFFFFu : 0xFFu);
        }
    } else if (space == Code("GRAY")) {
        x = (100.0 - v) / 100.0 * full;  // black is zero
    } else {
        x = v / 100.0 * full;  // inks
    }
    // Clamping comes before rounding, so an out-of-range value saturates instead of wrapping when
    // narrowed.
    return uint32_t(std::lround(std::clamp(x, 0.0, full)));
}

// The paper's own colour: no ink, full RGB, full grey, L 100.
uint32_t White(uint32_t space, uint32_t channel, uint32_t bits) {
    const uint32_t full = bits == 16 ? 65535 : 255;
    if (space == Code("RGB ") || space == Code("GRAY")) return full;
    // Zero is the neutral middle of the signed a and b.
    if (space == Code("Lab ")) return channel == 0 ? full : 0;
    return 0;
}

void Put(uint8_t* at, uint32_t value, uint32_t bits) {
    // 16-bit samples go out in the machine's own byte order; memcpy spares the target any
    // alignment demand.
    if (bits == 16) {
        uint16_t v = uint16_t(value);
        std::memcpy(at, &v, 2);
    } else {
        *at = uint8_t(value);
    }
}

}  // namespace

// Defined in MeasureJob.cpp and absent from the header, so both signatures must be changed
// together.
void QvmRemember(const qvm_chart* chart, const qvm_values* values, uint32_t patches);

// Accepts when all patches fit on the page; fills the layout.
QVM_API int32_t QVMEASURE_InitializeColorChart(const char*, double* scale, uint32_t, uint32_t resolution,
                                               uint32_t patches, uint32_t, qvm_page_size* page,
                                               qvm_layout* layout) {
    if (!page || !layout || layout->size != sizeof(qvm_layout) || resolution == 0 || patches == 0 ||
        resolution > 2400)
        return QVM_E_ARGUMENT;
    if (scale) *scale = 1.0;
    const uint32_t patch = resolution / 4, margin = resolution / 4, leader = resolution / 2;
    const uint32_t bottom = resolution / 8;
    const uint32_t width = Pixels(page->width, resolution);
    // Also keeps the unsigned subtraction below from wrapping and perRow from being zero.
    if (width <= 2 * margin + patch) return QVM_E_NO_FIT;
    const uint32_t perRow = (width - 2 * margin) / patch;
    // Rounds up: 100 patches at 32 a row need 4 rows.
    const uint32_t rows = (patches + perRow - 1) / perRow;
    uint32_t length = 0;
    if (page->length) {
        length = Pixels(page->length, resolution);
        if (length < leader + bottom + patch) return QVM_E_NO_FIT;
        if (rows > (length - leader - bottom) / patch) return QVM_E_NO_FIT;
    } else {
        // With no page length given, this caps the raster rows spent on patches.
        if (uint64_t(rows) * patch > 200000) return QVM_E_NO_FIT;
        length = leader + rows * patch + bottom;
    }
    qvm_layout l{};
    l.size = sizeof l;
    // A chart shorter than one row reports only its own columns; the renderer numbers patches by
    // this figure.
    l.patches_per_row = std::min(perRow, patches);
    l.rows = rows;
    l.patches = patches;
    l.patch = patch;
    // Centres the columns that would fit: width 2480 at 300 per inch holds 31 patches of 75, and
    // half of the 5 spare pixels moves left from 75 to 77.
    l.left = margin + (width - 2 * margin - perRow * patch) / 2;
    l.top = leader;
    l.width = width;
    l.height = length;
    l.leader_first = resolution / 8;
    l.leader_last = leader - resolution / 16;
    l.leader_left = margin;
    l.leader_width = width - 2 * margin;
    l.resolution = resolution;
    l.margin = margin;
    *layout = l;
    // The record changes from EMU to pixels here, so it must be refilled before another layout
    // call. The no-fit returns leave it untouched.
    page->width = width;
    page->length = length;
    return 0;
}

// Renders the page row by row; each patch row is built once.
QVM_API int32_t QVMEASURE_RenderColorChart(const qvm_chart* chart, const qvm_layout* layout, const qvm_values* values,
                                           void*, void*, void*) {
    // The limit of 15 channels matches the sample buffer below.
    if (!chart || !layout || !values || !chart->row || layout->size != sizeof(qvm_layout) ||
        (chart->bits != 8 && chart->bits != 16) || chart->channels == 0 || chart->channels > 15 ||
        layout->patches_per_row == 0 || layout->width == 0)
        return QVM_E_ARGUMENT;
    const uint32_t n = chart->channels, bytes = chart->bits / 8, pixel = n * bytes;
    if (uint64_t(values->count) < uint64_t(layout->patches) * n || !values->values) return QVM_E_ARGUMENT;
    // Keeps the patch copies inside the row buffer and the final height - y from wrapping.
    if (uint64_t(layout->left) + uint64_t(layout->patches_per_row) * layout->patch > layout->width ||
        uint64_t(layout->top) + uint64_t(layout->rows) * layout->patch > layout->height)
        return QVM_E_ARGUMENT;
    std::vector<uint8_t> white(size_t(layout->width) * pixel);
    for (uint32_t x = 0; x < layout->width; ++x)
        for (uint32_t c = 0; c < n; ++c) Put(&white[(size_t(x) * n + c) * bytes], White(chart->colour_space, c, chart->bits), chart->bits);
    // Must follow the count check, since it copies patches times channels floats.
    QvmRemember(chart, values, layout->patches);
    std::vector<uint8_t> row;
    uint32_t y = 0;
    // Sends one buffer count times; y counts the rows accepted so far, across all calls.
    auto send = [&](const std::vector<uint8_t>& r, uint32_t count) -> int32_t {
        for (uint32_t i = 0; i < count; ++i, ++y) {
            int32_t rc = chart->row(chart->process, r.data());
            if (rc < 0) return rc;
        }
        return 0;
    };
    if (int32_t rc = send(white, layout->top); rc < 0) return rc;
    for (uint32_t r = 0; r < layout->rows; ++r) {
        // Starting from white again leaves the unused cells of a short last row blank.
        row = white;
        for (uint32_t col = 0; col < layout->patches_per_row; ++col) {
            const uint32_t p = r * layout->patches_per_row + col;
            if (p >= layout->patches) break;
            uint8_t sample[15 * 2];
            for (uint32_t c = 0; c < n; ++c)
                Put(&sample[c * bytes], Sample(chart->colour_space, c, values->values[size_t(p) * n + c], chart->bits), chart->bits);
            uint8_t* at = &row[(size_t(layout->left) + size_t(col) * layout->patch) * pixel];
            for (uint32_t x = 0; x < layout->patch; ++x) std::memcpy(at + size_t(x) * pixel, sample, pixel);
        }
        if (int32_t rc = send(row, layout->patch); rc < 0) return rc;
    }
    // Whatever the leader and patches left over, so a full run delivers exactly height rows.
    return send(white, layout->height - y);
}
