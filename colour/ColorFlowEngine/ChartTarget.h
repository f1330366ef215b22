// A colour-chart target read from a CGATS/IT8 file: its colour space and
// device-value columns, its layouts, its patches and their order, and the
// pages the chart library lays it out on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Engine.h"

namespace qvcolorflow {

struct Patch {
    int32_t number = 0;
    char name[8] = {};
    float spectral[81] = {};
    float xyz[3] = {};
    float abL[3] = {};  // a, b, L
    float density[3] = {};
    float device[15] = {};
};

// Files above this are refused unread.
constexpr uintmax_t kMaxTargetBytes = 32u << 20;

class ChartTarget {
public:
    ChartTarget() = default;
    ~ChartTarget();
    ChartTarget(const ChartTarget&) = delete;
    ChartTarget& operator=(const ChartTarget&) = delete;

    // Loads path; description overrides the file's when not empty.
    cw_result Load(const std::string& path, const std::string& description);
    // One patch record per data row.
    void LoadPatches();
    // Orders the patches by a layout name or column; empty = row order.
    cw_result Sort(const std::string& rule);
    // Lays the patches out on pages of widthEmu x lengthEmu (0 = as long
    // as needed) and replaces the layouts by "automatic".
    cw_result LayOut(const Libraries& libs, const std::string& model, uint32_t resolution, uint64_t widthEmu,
                     uint64_t lengthEmu, bool a, bool b, bool c);

    const cw_target_info& info() const { return info_; }
    uint32_t colour_space() const { return info_.colour_space; }
    uint32_t channels() const { return info_.channel_count; }
    const std::vector<Patch>& patches() const { return patches_; }
    const std::vector<uint32_t>& order() const { return order_; }
    const std::vector<std::string>& device_columns() const { return deviceColumns_; }
    const std::string& description() const { return description_; }
    // After LayOut: the page layouts and the pages.
    const qvm_layout& page_layout() const { return page_; }
    const qvm_layout& last_page_layout() const { return lastPage_; }
    uint32_t per_page() const { return perPage_; }
    uint32_t pages() const { return pages_; }
    uint64_t page_length() const { return pageLength_; }

private:
    cw_result Invalid(const char* what, const char* why);
    void Publish();

    void* context_ = nullptr;  // the reader's context (its error log)
    void* it8_ = nullptr;
    std::string path_, description_, type_;
    std::vector<std::string> layoutNames_, orderColumns_;
    // The target's own layouts, which name sort orders after the page layout too.
    std::vector<std::string> sortNames_, sortColumns_;
    std::vector<cw_layout> layouts_;
    std::vector<std::string> deviceColumns_;
    int idColumn_ = -1, nameColumn_ = -1;
    std::vector<Patch> patches_;
    std::vector<uint32_t> order_;
    qvm_layout page_{}, lastPage_{};
    uint32_t perPage_ = 0, pages_ = 0;
    uint64_t pageLength_ = 0;
    cw_target_info info_{};
};

}  // namespace qvcolorflow
