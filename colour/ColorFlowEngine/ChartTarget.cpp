// Target loading over Little CMS's IT8 reader, colour-space detection,
// layouts, patch order and the page layout of the chart library.
#include "ChartTarget.h"
#include <lcms2.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qvcolorflow {
namespace {

// Reads a chart target through the IT8 reader and prepares it for output. Load checks the file,
// derives colour space, device columns and layouts, and fills info_; the other steps need its
// table and patch count, so it must succeed first. LoadPatches then copies the rows into records,
// Sort sets order_, a list of row indexes, and LayOut finds how many patches fit a page. info_
// holds bare pointers into the object's strings and layouts, so Publish has to follow a change to
// them.
void ReaderError(cmsContext, cmsUInt32Number code, const char* text) {
    Log(code < 0x3000 ? kNotice : kWarning, "Invalid target definition file: %s", text ? text : "");
}

bool SameNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // uint8_t casts keep negative char values out of toupper.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(uint8_t(x)) == std::toupper(uint8_t(y)); });
}

// The fields of one column family, by channel.
struct Family {
    Family(const char* p, const char* l) : prefix(p), letters(l) {}
    std::string prefix;  // "LAB_", "RGB_", "CMYK"
    // A letter's position is its channel index: in "LABCH", L is 0 and H is 4. Empty for the ink
    // family, which takes the letters from the field name.
    std::string letters;
    // Bit c is set once channel c has a column.
    uint32_t found = 0;
    std::string fields[15];

    // Takes a data-format field when it belongs here.
    bool Offer(const std::string& field) {
        if (field.size() < 4) return false;
        if (!SameNoCase(field.substr(0, 4), prefix)) return false;
        size_t us = field.find('_');
        // Exactly one character may follow the first underscore, so "RGB_R" passes and "RGB_RED"
        // does not.
        if (us == std::string::npos || field.size() != us + 2) return false;
        char ch = char(std::toupper(uint8_t(field[us + 1])));
        std::string own = letters;
        if (own.empty()) {  // the ink family names its channels itself
            if (us > 15) return false;
            // The text before the underscore lists the inks in order: "CMYKOG_O" gives "CMYKOG",
            // and O becomes channel 4.
            own = field.substr(0, us);
            for (char& c : own) c = char(std::toupper(uint8_t(c)));
        }
        size_t at = own.find(ch);
        if (at == std::string::npos || at >= 15) return false;
        found |= 1u << at;
        fields[at] = field;
        return true;
    }
    bool Has(std::initializer_list<int> channels) const {
        for (int c : channels)
            if (!(found & (1u << c))) return false;
        return true;
    }
};

// Six channels give "6CLR"; from ten on the digit is a letter, so twelve give "CCLR".
uint32_t MultiColourCode(uint32_t n) {
    const char digit = n < 10 ? char('0' + n) : char('A' + n - 10);
    const char code[4] = {digit, 'C', 'L', 'R'};
    return FourCC(code);
}

}  // namespace

ChartTarget::~ChartTarget() {
    // The table goes before the context it was created in.
    if (it8_) cmsIT8Free(it8_);
    if (context_) cmsDeleteContext(static_cast<cmsContext>(context_));
}

cw_result ChartTarget::Invalid(const char* what, const char* why) {
    Log(kError, "Invalid target definition file: '%s' - %s %s", path_.c_str(), what, why);
    return CW_INVALID_FILE;
}

// Meant for one call per object: the layout lists are appended to and the table handle is
// overwritten. A description passed in wins over those in the file.
cw_result ChartTarget::Load(const std::string& path, const std::string& description) {
    if (path.empty()) {
        Log(kWarning, "Invalid argument: '%s:%s' - %s", "colorchart_spec", "source_path", "can not be null");
        return CW_INVALID_ARG;
    }
    path_ = path;
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes > kMaxTargetBytes) {
        Log(kWarning, "Cannot open target definition file: '%s'", path.c_str());
        return CW_INVALID_FILE;
    }
    if (!context_) {
        context_ = cmsCreateContext(nullptr, nullptr);
        if (!context_) return CW_INTERNAL;
        // Installed before the file is read, so that parse errors reach the log. The handler
        // belongs to this context and leaves other users of the library alone.
        cmsSetLogErrorHandlerTHR(static_cast<cmsContext>(context_), &ReaderError);
    }
    it8_ = cmsIT8LoadFromFile(static_cast<cmsContext>(context_), path.c_str());
    if (!it8_) {
        Log(kWarning, "Cannot open target definition file: '%s'", path.c_str());
        return CW_INVALID_FILE;
    }
    const char* sets = cmsIT8GetProperty(it8_, "NUMBER_OF_SETS");
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old value
    // must not linger.
    errno = 0;
    unsigned long count = sets ? std::strtoul(sets, &end, 10) : 0;
    // The whole text must be a number from 1 to 65535. The isdigit test refuses the leading blanks
    // and signs that strtoul would accept, such as "-1". The upper limit also lets the row counts
    // below fit 16 bits.
    if (!sets || end == sets || *end || errno || count == 0 || count > 0xFFFF || !std::isdigit(uint8_t(*sets)))
        return Invalid("NUMBER_OF_SETS", "Integer value was expected");
    char** names = nullptr;
    const int fields = cmsIT8EnumDataFormat(it8_, &names);
    if (fields <= 0 || !names) return Invalid("DATA_FORMAT/NUMBER_OF_FIELDS", "Missing or invalid data format");
    // A declared count above the rows written leaves rows without a cell.
    for (unsigned long row = 0; row < count; ++row) {
        bool any = false;
        // One cell is enough for a row to pass, so single cells can still be null later on.
        for (int f = 0; f < fields && !any; ++f) any = cmsIT8GetDataRowCol(it8_, int(row), f) != nullptr;
        if (!any) return Invalid("NUMBER_OF_SETS", "Does not match the data rows");
    }

    // Colour space: every field goes to the first family that takes it.
    Family lab{"LAB_", "LABCH"}, rgb{"RGB_", "RGB"}, ink{"CMYK", ""};
    for (int f = 0; f < fields; ++f) {
        std::string field = names[f] ? names[f] : "";
        if (!lab.Offer(field) && !rgb.Offer(field)) ink.Offer(field);
    }
    uint32_t space = 0;
    std::vector<std::string> columns;
    // The order of the channel list becomes the order of the device values in each patch.
    auto take = [&](const Family& fam, std::initializer_list<int> channels, uint32_t code) {
        space = code;
        for (int c : channels) columns.push_back(fam.fields[c]);
    };
    // Counts the inks present from channel 0 without a gap. With all six columns of "CMYKOG",
    // found is 0x3F and the count 6, giving "6CLR". Without the O column found is 0x2F, the count
    // stops at 4, and the target is taken as CMYK. The order of the tests matters too: a file with
    // both ink and LAB_ columns is classed by its inks.
    uint32_t contiguous = 0;
    while (contiguous < 15 && (ink.found & (1u << contiguous))) ++contiguous;
    if (contiguous >= 5 && (ink.found >> contiguous) == 0) {
        space = MultiColourCode(contiguous);
        for (uint32_t c = 0; c < contiguous; ++c) columns.push_back(ink.fields[c]);
    } else if (ink.Has({0, 1, 2, 3})) {
        take(ink, {0, 1, 2, 3}, FourCC("CMYK"));
    } else if (ink.Has({0, 1, 2})) {
        take(ink, {0, 1, 2}, FourCC("CMY "));
    } else if (rgb.Has({0, 1, 2})) {
        take(rgb, {0, 1, 2}, FourCC("RGB "));
    } else if (ink.Has({3})) {
        take(ink, {3}, FourCC("GRAY"));
    } else if (lab.Has({0, 1, 2})) {
        take(lab, {0, 1, 2}, FourCC("Lab "));
    } else if (lab.Has({0, 3, 4})) {
        take(lab, {0, 3, 4}, 0x4A434820u);
    } else {
        return Invalid("DATA_FORMAT", "Unsupported color space");
    }
    deviceColumns_ = columns;

    // Layouts: LAYOUT_<patches per row>_<name>.
    char** props = nullptr;
    const cmsUInt32Number nprops = cmsIT8EnumProperties(it8_, &props);
    for (cmsUInt32Number i = 0; i < nprops; ++i) {
        const std::string prop = props[i] ? props[i] : "";
        if (prop.rfind("LAYOUT_", 0) != 0) continue;
        // Starts behind "LAYOUT_". "LAYOUT_24_Wide_Strip" gives 24 patches per row and the name
        // "Wide Strip". Nine digits fit a 32-bit value; a tenth fails the underscore test.
        size_t at = 7, digits = 0;
        unsigned long perRow = 0;
        while (at < prop.size() && std::isdigit(uint8_t(prop[at])) && digits < 9) perRow = perRow * 10 + (prop[at++] - '0'), ++digits;
        const bool ok = digits > 0 && perRow > 0 && perRow <= 0xFFFF && at < prop.size() && prop[at] == '_' &&
                        prop.size() > at + 1 && prop.size() - at - 1 <= 63;
        if (!ok) {
            Log(kWarning, "Ignoring unrecognized layout description: '%s'", prop.c_str());
            continue;
        }
        std::string name = prop.substr(at + 1);
        std::replace(name.begin(), name.end(), '_', ' ');
        layoutNames_.push_back(name);
        // The full property name is also the name of the data column that Sort looks up for this
        // layout.
        orderColumns_.push_back(prop);
        cw_layout l{};
        l.patches_per_row = uint16_t(perRow);
        // Rounds up: 100 patches at 24 per row make 5 rows.
        l.rows = uint16_t((count + perRow - 1) / perRow);
        l.pages = 1;
        layouts_.push_back(l);
    }
    // Kept apart because LayOut replaces the layout lists, while the file's own layout names must
    // still work as sorting rules.
    sortNames_ = layoutNames_;
    sortColumns_ = orderColumns_;
    for (size_t i = 0; i < layouts_.size(); ++i) {
        // Set only after the lists are complete, since a growing vector moves its strings and
        // would leave earlier pointers dangling.
        layouts_[i].name = layoutNames_[i].c_str();
        layouts_[i].order_column = orderColumns_[i].c_str();
    }

    // Sample columns.
    idColumn_ = cmsIT8FindDataFormat(it8_, "SAMPLE_ID");
    if (idColumn_ < 0) idColumn_ = cmsIT8FindDataFormat(it8_, "SampleID");
    nameColumn_ = cmsIT8FindDataFormat(it8_, "SAMPLE_NAME");
    if (nameColumn_ < 0) nameColumn_ = cmsIT8FindDataFormat(it8_, "SampleName");
    if (idColumn_ < 0 && nameColumn_ < 0) {
        Log(kInfo, "Target does not contain sample id's...");
        Log(kInfo, "Target does not contain sample names...");
    } else if (nameColumn_ < 0) {
        Log(kInfo, "Using sample id as sample name!");
        // With ids alone, the id text serves as the name and the patches are numbered by row, so
        // ids such as "A1" need not be numeric.
        nameColumn_ = idColumn_;
        idColumn_ = -1;
    }

    order_.resize(count);
    for (uint32_t i = 0; i < count; ++i) order_[i] = i;
    const char* type = cmsIT8GetSheetType(it8_);
    type_ = type && *type ? type : "CGATS.17";
    description_ = description;
    for (const char* key : {"DESCRIPTOR", "FILE_DESCRIPTOR", "DESCRIPTION"}) {
        if (!description_.empty()) break;
        const char* v = cmsIT8GetProperty(it8_, key);
        if (v && *v) description_ = v;
    }
    // Last resort is the file name without its extension.
    if (description_.empty()) description_ = std::filesystem::path(path).stem().string();
    info_ = {};
    std::memcpy(info_.header.id, "TARG", 4);
    info_.header.size = sizeof info_;
    info_.colour_space = space;
    info_.patch_count = uint32_t(count);
    info_.channel_count = uint32_t(columns.size());
    Publish();
    return CW_S_OK;
}

void ChartTarget::Publish() {
    info_.path = path_.c_str();
    info_.description = description_.c_str();
    info_.type = type_.c_str();
    info_.layout = layouts_.empty() ? nullptr : &layouts_[0];
}

// Rebuilds all records from the table. Device columns are looked up by name once, not per row;
// Load admits at most 15 of them, the size of Patch::device.
void ChartTarget::LoadPatches() {
    const uint32_t n = info_.patch_count;
    patches_.assign(n, Patch{});
    std::vector<int> cols;
    for (const std::string& c : deviceColumns_) cols.push_back(cmsIT8FindDataFormat(it8_, c.c_str()));
    for (uint32_t i = 0; i < n; ++i) {
        Patch& p = patches_[i];
        p.number = idColumn_ >= 0 ? int32_t(cmsIT8GetDataRowColDbl(it8_, int(i), idColumn_)) : int32_t(i + 1);
        if (nameColumn_ >= 0) {
            const char* name = cmsIT8GetDataRowCol(it8_, int(i), nameColumn_);
            // Keeps the first 8 bytes. A name of 8 or more has no terminating zero, so readers
            // must limit the length; shorter ones are padded with zeros.
            if (name) std::memcpy(p.name, name, std::min(std::strlen(name), sizeof p.name));
        }
        for (size_t c = 0; c < cols.size(); ++c)
            p.device[c] = float(cmsIT8GetDataRowColDbl(it8_, int(i), cols[c]));
    }
}

// order_ is written only after each place has been found, so a failed call leaves the previous
// order standing.
cw_result ChartTarget::Sort(const std::string& rule) {
    const uint32_t n = info_.patch_count;
    if (rule.empty()) {
        for (uint32_t i = 0; i < n; ++i) order_[i] = i;
        return CW_S_OK;
    }
    // A rule that matches no layout name is tried as a column name.
    std::string column = rule;
    for (size_t i = 0; i < sortNames_.size(); ++i)
        if (SameNoCase(sortNames_[i], rule)) {
            column = sortColumns_[i];
            break;
        }
    const int col = cmsIT8FindDataFormat(it8_, column.c_str());
    if (col < 0) {
        Log(kError, "Cannot use sorting rule: '%s'", rule.c_str());
        return CW_UNSUPPORTED;
    }
    // Place number -> row, each place once.
    std::vector<int64_t> row(n, -1);
    for (uint32_t r = 0; r < n; ++r) {
        const char* v = cmsIT8GetDataRowCol(it8_, int(r), col);
        if (!v) continue;
        char* end = nullptr;
        unsigned long place = std::strtoul(v, &end, 10);
        // The first row to claim a place keeps it. There are as many rows as places, so a
        // duplicate, unreadable or out-of-range cell always leaves a gap: cells 1, 1, 2 fail with
        // patch 3 missing.
        if (end != v && !*end && place >= 1 && place <= n && row[place - 1] < 0) row[place - 1] = r;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (row[i] < 0) {
            Log(kWarning, "Missing patch: %u", i + 1);
            return CW_INVALID_FILE;
        }
    }
    // Cells 3, 1, 2 give the order 1, 2, 0: the first place goes to row 1.
    for (uint32_t i = 0; i < n; ++i) order_[i] = uint32_t(row[i]);
    return CW_S_OK;
}

cw_result ChartTarget::LayOut(const Libraries& libs, const std::string& model, uint32_t resolution, uint64_t widthEmu,
                              uint64_t lengthEmu, bool a, bool b, bool c) {
    const uint32_t flags = 0x20200510u + (a ? 0x1000000u : 0x2000000u) + (b ? 0x4000000u : 0) + (c ? 0 : 0x30000u);
    const uint32_t count = info_.patch_count;
    // The library takes 32-bit sizes. A larger length would be cut by the casts, and 2^32 would
    // turn into 0, which asks for a page as long as needed.
    if (widthEmu > 0xFFFFFFFFull || lengthEmu > 0xFFFFFFFFull) {
        Log(kError, "Page size too small");
        return CW_FAILED;
    }
    double scale = 1;
    qvm_page_size size{};
    qvm_layout layout{};
    uint32_t n = count;
    // Tries the full count first and goes down by one until the library accepts, so n ends as the
    // largest number that fits. Size, layout and scale are passed by pointer and therefore set
    // anew for each try.
    for (; n > 0; --n) {
        size = {uint32_t(widthEmu), uint32_t(lengthEmu)};
        layout = {};
        layout.size = sizeof layout;
        scale = 1;
        if (libs.InitializeColorChart(model.c_str(), &scale, flags, resolution, n, 0, &size, &layout) >= 0) break;
    }
    if (n == 0) {
        Log(kError, "Page size too small");
        return CW_FAILED;
    }
    double scaled = 0;
    if (lengthEmu == 0 && c && !a && scale > 0) {
        scaled = 540000.0 / scale;
        size.length = uint32_t(scaled * resolution / kEmuPerInch);
    }
    pageLength_ = lengthEmu ? lengthEmu : uint64_t(scaled * scale);
    page_ = layout;
    perPage_ = n;
    // 250 patches at 100 per page make 3 pages, the last with 50.
    pages_ = (count + n - 1) / n;
    // The old layouts point into the name lists, so they go before the lists are replaced.
    layouts_.clear();
    layoutNames_.assign(1, "automatic");
    orderColumns_.clear();
    cw_layout automatic{};
    automatic.name = layoutNames_[0].c_str();
    automatic.patches_per_row = uint16_t(std::min<uint32_t>(layout.patches_per_row, 0xFFFF));
    automatic.rows = uint16_t(std::min<uint32_t>(layout.rows, 0xFFFF));
    automatic.pages = pages_;
    layouts_.push_back(automatic);
    Publish();
    lastPage_ = page_;
    // A partly filled last page is arranged separately for the remainder; otherwise it shares the
    // layout of the full pages.
    if (count % n) {
        size = {uint32_t(widthEmu), uint32_t(lengthEmu)};
        lastPage_ = {};
        lastPage_.size = sizeof lastPage_;
        if (libs.InitializeColorChart(model.c_str(), &scale, flags, resolution, count % n, 0, &size, &lastPage_) < 0) {
            Log(kCritical, "Cannot arrange last page");
            return CW_INTERNAL;
        }
    }
    return CW_S_OK;
}

}  // namespace qvcolorflow
