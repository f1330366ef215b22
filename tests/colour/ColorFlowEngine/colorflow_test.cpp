// The colour-workflow engine through its exports: chart targets, the TIFF
// export read back with libtiff, cancels at every stage, bad input, the
// engine without its libraries, and the raster job's documents.
#include <dlfcn.h>
#include <tiffio.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <cups/raster.h>
#include "JobDocuments.h"
#include "PrinterStream.h"
#include "jcsim_control.h"
#include "listener.h"
#include "peer.h"
#include <lcms2.h>
#include "qvcolorflow.h"
#include "qvtest.h"

namespace fs = std::filesystem;
using qv::test::RootTest;

namespace {

// What a process reported.
struct Recorder {
    // Guards the vectors and the result while the process thread is still reporting. A test that
    // polls a running process takes it too; tests that have seen the process end read the fields
    // without it.
    std::mutex m;
    std::vector<std::string> ids;
    std::vector<uint32_t> statuses;
    std::vector<std::pair<uint16_t, uint16_t>> pages;  // page, count of progress records
    std::vector<uint32_t> targetPatches;
    std::vector<uint32_t> notes;  // media states
    std::vector<std::pair<uint32_t, float>> progress;  // step, value
    // Starts at 1 so that a test can tell "no REST record came" from a reported result; the table
    // in BadSpecsAreRefused compares with this very value.
    cw_result result = 1;
    // Counts the REST records. It is raised after result is stored and under the same lock, so a
    // poll that sees it non-zero under m also sees the final result.
    int results = 0;
    // Answer E_ABORT to the record that matches.
    std::function<bool(const cw_header*)> abortAt;
    // Block in the record that matches until `released`.
    std::function<bool(const cw_header*)> holdAt;
    // Atomic because the test thread watches held and sets released without taking m, while the
    // process thread is blocked inside On.
    std::atomic<bool> held{false}, released{false};

    // The engine calls back through a plain function pointer, so the Recorder travels as the
    // context pointer. The cookie has to come back as the 77 that client() handed over, which is
    // checked on each record.
    static cw_result Call(void* ctx, void*, uint32_t cookie, const cw_header* info) {
        EXPECT_EQ(cookie, 77u);
        return static_cast<Recorder*>(ctx)->On(info);
    }
    // Stores the record first, then blocks if holdAt matches, then decides the answer. A record
    // that is answered with an abort is therefore still found in the vectors, which tests rely on
    // when they count records up to the cancel.
    cw_result On(const cw_header* info) {
        {
            // The scope ends before holdAt waits and before abortAt runs, so another thread can
            // read the vectors while the record is held, and abortAt may do slow work such as
            // talking to the simulator.
            std::lock_guard lock(m);
            // The id is four characters without a terminator, so the length is given here and the
            // comparisons below use memcmp over four bytes.
            ids.emplace_back(info->id, 4);
            // The id tells which larger record the header belongs to; the cast relies on the
            // header being the start of that record and is made only after the id has matched.
            if (!memcmp(info->id, "STAT", 4)) statuses.push_back(reinterpret_cast<const cw_status_info*>(info)->status);
            if (!memcmp(info->id, "PRGR", 4)) {
                auto* p = reinterpret_cast<const cw_progress_info*>(info);
                pages.emplace_back(p->page, p->page_count);
                progress.emplace_back(p->step, p->value);
            }
            if (!memcmp(info->id, "NOTE", 4)) notes.push_back(reinterpret_cast<const cw_note_info*>(info)->media_state);
            if (!memcmp(info->id, "TARG", 4))
                targetPatches.push_back(reinterpret_cast<const cw_target_info*>(info)->patch_count);
            if (!memcmp(info->id, "REST", 4)) {
                result = reinterpret_cast<const cw_result_info*>(info)->result;
                ++results;
            }
        }
        // The exchange lets just the first matching record block. A condition that matches
        // repeatedly, such as "any STAT", would otherwise stop the process again at each later
        // status.
        if (holdAt && holdAt(info) && !held.exchange(true)) {
            // The wait is bounded so that a test that fails before it sets released does not leave
            // the process thread stuck in the callback.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return abortAt && abortAt(info) ? CW_ABORT : 0;
    }
    // The client carries a raw pointer to this Recorder, so the Recorder has to outlive the
    // process that reports to it.
    process_client client() { return {this, &Recorder::Call, 77}; }
};

bool Is(const cw_header* h, const char* id) { return !memcmp(h->id, id, 4); }

// Whether done() holds within 20 seconds.
template <typename Done>
bool Eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more after the loop, so a condition that becomes true during the last sleep still
    // counts. The condition can be evaluated many times and must not have side effects that
    // matter.
    return done();
}

// A CMYK target of n patches with ids, names, and a layout "BY_ROWS" that
// numbers the patches backwards.
std::string CmykTarget(uint32_t n, const std::string& sets = "") {
    // A non-empty sets replaces the text after NUMBER_OF_SETS while n rows are still written. That
    // gives targets whose declared count is malformed or disagrees with their data, for example
    // "12x" or 14 over 12 rows.
    std::ostringstream o;
    o << "CGATS.17\nORIGINATOR \"test\"\nDESCRIPTOR \"Test chart\"\nLAYOUT_10_BY_ROWS \"\"\n";
    // Seven fields: the last is the layout column, named exactly like the LAYOUT keyword above it,
    // and the sorting rule of a request picks it by that name or by "BY ROWS".
    o << "NUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_NAME CMYK_C CMYK_M CMYK_Y CMYK_K LAYOUT_10_BY_ROWS\n"
      << "END_DATA_FORMAT\nNUMBER_OF_SETS " << (sets.empty() ? std::to_string(n) : sets) << "\nBEGIN_DATA\n";
    // Ink values are percentages, kept within 0 to 100 by the modulus 101. Row i = 15 gets C 105 %
    // 101 = 4, M 195 % 101 = 94, Y 435 % 101 = 31 and K 45. The layout number n - i runs from n in
    // the first row down to 1 in the last.
    for (uint32_t i = 0; i < n; ++i)
        o << i + 1 << " A" << i + 1 << " " << (i * 7) % 101 << " " << (i * 13) % 101 << " " << (i * 29) % 101 << " "
          << (i * 3) % 101 << " " << n - i << "\n";
    o << "END_DATA\n";
    return o.str();
}

// The device value of target row i, channel c, as CmykTarget writes it.
uint8_t Expected(uint32_t i, int c) {
    // These factors repeat the ones in CmykTarget and have to change together with them.
    const uint32_t mul[] = {7, 13, 29, 3};
    // Scales a percentage to 8 bits with rounding: for row 15, 4 % cyan is 10.2 and becomes 10,
    // and 94 % magenta is 239.7 and becomes 240.
    return uint8_t(std::lround(((i * mul[c]) % 101) * 255.0 / 100.0));
}

// The fixture gives each test a chart folder of its own under the base's test root, so that the
// full listing from Files() can prove which files a run left behind. Tiff() builds requests whose
// strings live in the fixture.
class Engine : public RootTest {
protected:
    void SetUp() override {
        // The base comes first because MakeDir belongs to it.
        RootTest::SetUp();
        dir_ = MakeDir("charts");
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string p = dir_ + "/" + name;
        EXPECT_TRUE(qv::test::WriteFile(p, text));
        return p;
    }
    // A TIFF request: 8.5 inches wide, 5 long, at 100 dpi (544 patches a page).
    export_colorchart_to_tiff_spec Tiff(const std::string& source, const std::string& target, uint32_t flags) {
        // The request holds plain char pointers, so the strings are kept in members. The next call
        // of Tiff replaces them, which means an earlier request must be finished with by then.
        source_ = source, target_ = target;
        // Zero-filled, so the options a test does not name stay null or 0.
        export_colorchart_to_tiff_spec s{};
        memcpy(s.chart.header.id, "TIFF", 4);
        // The size is that of the whole TIFF request, not of the chart part at its start.
        s.chart.header.size = sizeof s;
        s.chart.source_path = source_.c_str();
        s.chart.target_path = target_.c_str();
        s.chart.page_units = 9144;
        // 850 stands for 8.5 inches in these units, so at 100 dpi the image is 850 pixels wide, as
        // the export test checks.
        s.chart.page_width = 850;
        s.chart.page_length = 500;
        s.tiff_flags = flags;
        s.resolution = 100;
        return s;
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // A directory iterator gives no particular order, and the tests compare the list as a
        // whole.
        std::sort(names.begin(), names.end());
        return names;
    }
    // source_ and target_ back the pointers in the last request from Tiff; dir_ has no trailing
    // slash, so paths are joined with one.
    std::string dir_, source_, target_;
};

// A TIFF image's rows, read in order (the codecs read forwards only).
struct Image {
    // Reads the whole image at once, after which At can go to pixels in any order and the TIFF
    // handle is no longer needed. The three tags must be read before the rows are sized.
    explicit Image(TIFF* tif) {
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        // A row is a full packed scanline: 850 CMYK pixels take 3400 bytes at 8 bits and 6800 at
        // 16 bits.
        rows.resize(height, std::vector<uint8_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height; ++y) EXPECT_EQ(TIFFReadScanline(tif, rows[y].data(), y, 0), 1);
    }
    // Samples are interleaved, so channel c of pixel x is sample x * spp + c. With four channels,
    // pixel 37 and channel 2 give sample 150: byte 150 at 8 bits, byte 300 at 16.
    uint32_t At(uint32_t x, uint32_t y, int c) const {
        if (bps == 16) {
            uint16_t v;
            // libtiff hands 16-bit samples over in the machine's byte order, so the two bytes are
            // copied straight into a number; the copy avoids reading a byte buffer through a wider
            // pointer.
            memcpy(&v, &rows[y][(size_t(x) * spp + c) * 2], 2);
            return v;
        }
        return rows[y][size_t(x) * spp + c];
    }
    uint16_t spp = 0, bps = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> rows;
};

TEST_F(Engine, TwoPageCmykChartExportsToTiffWithEachPatchHoldingItsValues) {
    // Each case pairs a compression and bit depth with a way to name the order. An empty rule
    // keeps the file's order, while "BY ROWS" and the full column name both select the backwards
    // layout column.
    struct Case {
        uint32_t flags;
        uint16_t compression, bits;
        const char* rule;
    } cases[] = {{CW_TIFF_LZW, COMPRESSION_LZW, 8, ""},
                 {CW_TIFF_PACKBITS | CW_TIFF_16BIT, COMPRESSION_PACKBITS, 16, "BY ROWS"},
                 {0, COMPRESSION_NONE, 8, "LAYOUT_10_BY_ROWS"}};
    // More than the 544 patches that fit on a page, so 56 spill over to a second page and a second
    // file.
    const uint32_t n = 600;
    const std::string source = Write("chart.it8", CmykTarget(n));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flags);
        // Files left by the previous case would otherwise satisfy the folder check below without
        // this run having written them.
        fs::remove(dir_ + "/out.tif");
        fs::remove(dir_ + "/out_2.tif");
        Recorder rec;
        process_client client = rec.client();
        auto spec = Tiff(source, dir_ + "/out.tif", k.flags);
        spec.chart.sorting_rule = k.rule;
        // With flag 1 the process runs to its end inside the call, so the Recorder can be read
        // straight after it. Success then gives the marker 1 instead of a handle.
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), reinterpret_cast<void*>(1));
        EXPECT_EQ(rec.result, CW_S_OK);
        EXPECT_EQ(rec.results, 1);
        EXPECT_EQ(rec.statuses, (std::vector<uint32_t>{3, 4, 5, 5, 6}));
        ASSERT_FALSE(rec.pages.empty());
        // Pages are numbered from 0 in the progress records, while the count is the plain number
        // of pages.
        EXPECT_EQ(rec.pages.front(), (std::pair<uint16_t, uint16_t>{0, 2}));
        EXPECT_EQ(rec.pages.back(), (std::pair<uint16_t, uint16_t>{1, 2}));
        EXPECT_EQ(Files(), (std::vector<std::string>{"chart.it8", "out.tif", "out_2.tif"}));

        const bool reversed = *k.rule != 0;
        // Index of the current page's first patch within the whole chart; it carries over from the
        // first file to the second.
        uint32_t patch = 0;
        for (const char* page : {"out.tif", "out_2.tif"}) {
            TIFF* tif = TIFFOpen((dir_ + "/" + page).c_str(), "r");
            ASSERT_TRUE(tif);
            // TIFFGetField is variadic and writes through these pointers without a type check, so
            // each variable needs the tag's exact type: 16 bits for the enumerations and counts,
            // 32 for the width, float for the resolution.
            uint16_t photometric = 0, inkset = 0, spp = 0, bps = 0, compression = 0, unit = 0;
            uint32_t width = 0;
            float xres = 0;
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_INKSET, &inkset);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
            EXPECT_EQ(inkset, INKSET_CMYK);
            EXPECT_EQ(spp, 4);
            EXPECT_EQ(bps, k.bits);
            EXPECT_EQ(compression, k.compression);
            EXPECT_EQ(width, 850u);
            EXPECT_EQ(xres, 100.0f);
            EXPECT_EQ(unit, RESUNIT_INCH);
            // 25-pixel patches, 32 a row from x 25, rows from y 50, 544 a page.
            const uint32_t onPage = std::min<uint32_t>(544, n - patch);
            const Image image(tif);
            // Sampling every 37th patch keeps the test quick and still moves across the columns,
            // since 37 is 5 more than a row of 32.
            for (uint32_t i = 0; i < onPage; i += 37) {
                // In the reversed order position 0 shows the row with layout number 1, which is
                // the last one: row 599 of 600. Position 544, the first on page two, shows row 55.
                const uint32_t row = reversed ? n - 1 - (patch + i) : patch + i;
                // The centre of the patch, 12 pixels in from its corner, away from the edges.
                // Patch 37 is column 5 of the second row, so x is 25 + 125 + 12 = 162 and y is 50
                // + 25 + 12 = 87.
                const uint32_t x = 25 + (i % 32) * 25 + 12, y = 50 + (i / 32) * 25 + 12;
                for (int c = 0; c < 4; ++c) {
                    // 16-bit values are scaled from the percentage directly, by 65535 / 100, not
                    // widened from the 8-bit ones: 4 % must be 2621, which no repetition of the
                    // byte 10 would give.
                    const uint32_t want = k.bits == 16 ? uint32_t(std::lround(((row * std::array{7, 13, 29, 3}[c]) % 101) * 655.35))
                                                       : Expected(row, c);
                    ASSERT_EQ(image.At(x, y, c), want) << page << " patch " << i << " channel " << c;
                }
            }
            patch += onPage;
            TIFFClose(tif);
        }
        int code = 0;
        std::string info = qv::test::RunCommand("tiffinfo " + dir_ + "/out.tif 2>&1", &code);
        EXPECT_EQ(code, 0);
        EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
        // The document name is the target's DESCRIPTOR.
        EXPECT_NE(info.find("DocumentName: Test chart"), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 100, 100 pixels/inch"), std::string::npos) << info;
    }
}

// A cancel at any stage, by the callback or by another thread, leaves no
// file, and the chart already at the target stays as it was.
TEST_F(Engine, CancelAtEveryStageLeavesNoFileAndKeepsTheTarget) {
    const std::string source = Write("chart.it8", CmykTarget(600));
    // Builds a condition for one status value. The value is captured by copy because the returned
    // lambda outlives this call.
    auto status = [](uint32_t s) {
        return [s](const cw_header* h) { return Is(h, "STAT") && reinterpret_cast<const cw_status_info*>(h)->status == s; };
    };
    auto progress = [](uint16_t page) {
        return [page](const cw_header* h) { return Is(h, "PRGR") && reinterpret_cast<const cw_progress_info*>(h)->page == page; };
    };
    // Two statuses before the pages and then the progress of each page. At progress(1) the second
    // page is already being reported, so the cancel has to undo the work of both pages.
    std::vector<std::function<bool(const cw_header*)>> stages = {status(3), status(4), progress(0), progress(1)};
    for (bool fromThread : {false, true}) {
        for (size_t s = 0; s < stages.size(); ++s) {
            SCOPED_TRACE(testing::Message() << "stage " << s << (fromThread ? " from another thread" : " by callback"));
            // Known contents at the target path reveal a cancelled export that overwrote,
            // truncated or deleted the earlier chart.
            Write("out.tif", "old chart");
            fs::remove(dir_ + "/out_2.tif");
            Recorder rec;
            process_client client = rec.client();
            auto spec = Tiff(source, dir_ + "/out.tif", CW_TIFF_LZW);
            if (!fromThread) {
                rec.abortAt = stages[s];
                EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
            } else {
                // Blocking the process thread in its own callback pins down the stage at which the
                // other thread cancels, which a sleep alone could not do.
                rec.holdAt = stages[s];
                // Without flag 1 the call returns a handle while the process runs on its own
                // thread.
                void* p = qvcolorflow_create_process(0, &spec, &client);
                ASSERT_TRUE(p);
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!rec.held && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(rec.held);
                // Dispose blocks until the process ends, and the process is blocked in the
                // callback, so a third thread has to let it go. The 20 ms give dispose time to ask
                // for the cancel before the callback returns 0.
                std::thread release([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    rec.released = true;
                });
                cw_result r = 0;
                qvcolorflow_dispose_process(p, 1, 20, &r);
                // Joined before rec goes out of scope, since the thread writes to it by reference.
                release.join();
                EXPECT_EQ(r, CW_ABORT);
            }
            EXPECT_EQ(rec.result, CW_ABORT);
            EXPECT_EQ(Files(), (std::vector<std::string>{"chart.it8", "out.tif"}));
            EXPECT_EQ(qv::test::ReadFile(dir_ + "/out.tif"), "old chart");
        }
    }
}

TEST_F(Engine, BadTargetsFailWithTheirResult) {
    // The "missing patch" case turns the last row's layout number 1 into 99, so the order has no
    // patch number 1. That only matters when the layout column is used, hence its "BY ROWS" rule.
    struct Case {
        const char* name;
        std::string text;
        const char* rule;
        cw_result want;
    } cases[] = {
        {"sets with a letter", CmykTarget(12, "12x"), "", CW_INVALID_FILE},
        {"zero sets", CmykTarget(12, "0"), "", CW_INVALID_FILE},
        {"more sets than rows", CmykTarget(12, "14"), "", CW_INVALID_FILE},
        {"no device columns",
         "CGATS.17\nNUMBER_OF_FIELDS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID XYZ_X\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2\nEND_DATA\n",
         "", CW_INVALID_FILE},
        {"only three inks of an unknown family",
         "CGATS.17\nNUMBER_OF_FIELDS 2\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_O\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2\nEND_DATA\n",
         "", CW_INVALID_FILE},
        {"not a target", "hello world\n", "", CW_INVALID_FILE},
        {"missing patch", [] { std::string t = CmykTarget(12); t.replace(t.rfind(" 1\n"), 3, " 99\n"); return t; }(),
         "BY ROWS", CW_INVALID_FILE},
        {"unknown rule", CmykTarget(12), "NO_SUCH_COLUMN", CW_UNSUPPORTED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string source = Write("bad.it8", k.text);
        Recorder rec;
        process_client client = rec.client();
        auto spec = Tiff(source, dir_ + "/out.tif", 0);
        spec.chart.sorting_rule = k.rule;
        // The request itself is well formed, so the failure arrives as a REST record as well as a
        // null return.
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
        EXPECT_EQ(rec.result, k.want);
        EXPECT_FALSE(fs::exists(dir_ + "/out.tif"));
    }
    // A file of 100 MB is refused unread.
    const std::string big = dir_ + "/big.it8";
    { std::ofstream(big) << CmykTarget(12); }
    // Growing the file pads it with zeros behind a valid 12-patch target. Its start is thus
    // acceptable and the size of 104857600 bytes is what sets it apart.
    fs::resize_file(big, 100u << 20);
    Recorder rec;
    process_client client = rec.client();
    colorchart_spec q{};
    memcpy(q.header.id, "CCEN", 4);
    q.header.size = sizeof q;
    q.source_path = big.c_str();
    EXPECT_EQ(qvcolorflow_create_process(1, &q, &client), nullptr);
    EXPECT_EQ(rec.result, CW_INVALID_FILE);
}

TEST_F(Engine, QueryReportsEveryMatchingTargetOfAFolder) {
    Write("a.it8", CmykTarget(5));
    Write("b.it8", CmykTarget(7));
    // A valid target too, so its absence from the results shows that the pattern decides, not the
    // contents.
    Write("c.txt", CmykTarget(9));
    const std::string pattern = dir_ + "/*.it8";
    colorchart_spec q{};
    memcpy(q.header.id, "CCEN", 4);
    q.header.size = sizeof q;
    q.source_path = pattern.c_str();
    Recorder rec;
    process_client client = rec.client();
    EXPECT_EQ(qvcolorflow_create_process(1, &q, &client), reinterpret_cast<void*>(1));
    // The order in which the folder is searched is not fixed, so the counts are sorted before
    // comparing.
    std::sort(rec.targetPatches.begin(), rec.targetPatches.end());
    EXPECT_EQ(rec.targetPatches, (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(rec.result, CW_S_OK);
    // A callback's E_ABORT stops the search.
    Recorder stop;
    stop.abortAt = [](const cw_header* h) { return Is(h, "TARG"); };
    client = stop.client();
    EXPECT_EQ(qvcolorflow_create_process(1, &q, &client), nullptr);
    // The one count is the record that was answered with the abort: it is stored before the answer
    // goes back.
    EXPECT_EQ(stop.targetPatches.size(), 1u);
    EXPECT_EQ(stop.result, CW_ABORT);
}

TEST_F(Engine, BadSpecsAreRefused) {
    const std::string source = Write("chart.it8", CmykTarget(12));
    const std::string out = dir_ + "/m.txt";
    // The request points into source and out, which live to the end of the test, so it can be
    // returned by value.
    auto prnt = [&](uint32_t flags, uint32_t units, uint32_t width, uint32_t length) {
        print_measure_colorchart_spec s{};
        memcpy(s.chart.header.id, "PRNT", 4);
        s.chart.header.size = sizeof s;
        s.chart.source_path = source.c_str();
        s.chart.target_path = out.c_str();
        s.chart.page_units = units, s.chart.page_width = width, s.chart.page_length = length;
        s.flags = flags;
        return s;
    };
    struct Case {
        const char* name;
        // Each case builds its request inside the lambda, where it lives only for the call. That
        // is enough because every case is expected to be refused before create returns, even
        // without flag 1.
        std::function<void*(process_client*)> create;
        // Two kinds of refusal meet here. A request whose id and size are recognised gets a REST
        // record with the reason; an unknown id, a wrong size, unknown process flags or a null
        // request gives just the null return, so result keeps its initial 1.
        cw_result want;  // 1: no record
    } cases[] = {
        {"reserved print flag", [&](process_client* c) { auto s = prnt(0x8, 9144, 0, 0); return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"zero page units", [&](process_client* c) { auto s = prnt(0x1, 0, 850, 0); return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"length without width", [&](process_client* c) { auto s = prnt(0x1, 9144, 0, 500); return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"measuring without a file", [&](process_client* c) { auto s = prnt(0x2, 9144, 0, 0); s.chart.target_path = ""; return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"TIFF without page units", [&](process_client* c) { auto s = Tiff(source, dir_ + "/o.tif", 0); s.chart.page_units = 0; return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"TIFF without target", [&](process_client* c) { auto s = Tiff(source, "", 0); s.chart.target_path = nullptr; return qvcolorflow_create_process(0, &s, c); }, CW_INVALID_ARG},
        {"TIFF compression 3", [&](process_client* c) { auto s = Tiff(source, dir_ + "/o.tif", 0x30); return qvcolorflow_create_process(1, &s, c); }, CW_NOT_IMPLEMENTED},
        {"profiling", [&](process_client* c) { profile_medium_spec s{{{'P', 'R', 'O', 'F'}, sizeof s}}; return qvcolorflow_create_process(0, &s, c); }, CW_NOT_IMPLEMENTED},
        {"query of the 32-bit size", [&](process_client* c) { colorchart_spec s{}; memcpy(s.header.id, "CCEN", 4); s.header.size = 44; s.source_path = source.c_str(); return qvcolorflow_create_process(0, &s, c); }, 1},
        {"unknown id", [&](process_client* c) { colorchart_spec s{}; memcpy(s.header.id, "XXXX", 4); s.header.size = sizeof s; return qvcolorflow_create_process(0, &s, c); }, 1},
        {"flags 4", [&](process_client* c) { colorchart_spec s{}; memcpy(s.header.id, "CCEN", 4); s.header.size = sizeof s; s.source_path = source.c_str(); return qvcolorflow_create_process(4, &s, c); }, 1},
        {"null spec", [&](process_client* c) { return qvcolorflow_create_process(0, nullptr, c); }, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Recorder rec;
        process_client client = rec.client();
        EXPECT_EQ(k.create(&client), nullptr);
        EXPECT_EQ(rec.result, k.want);
        EXPECT_FALSE(fs::exists(dir_ + "/o.tif"));
    }
}

TEST_F(Engine, DisposeWaitsOrReportsPending) {
    const std::string source = Write("chart.it8", CmykTarget(600));
    Recorder rec;
    // Matches any status, but On blocks at the first one alone, so the process runs freely once it
    // is released.
    rec.holdAt = [](const cw_header* h) { return Is(h, "STAT"); };
    process_client client = rec.client();
    auto spec = Tiff(source, dir_ + "/out.tif", 0);
    void* p = qvcolorflow_create_process(0, &spec, &client);
    ASSERT_TRUE(p);
    while (!rec.held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cw_result r = 0;
    // Not waiting while it runs: "Pending"; the process goes on and frees itself.
    EXPECT_TRUE(qvcolorflow_dispose_process(p, 0, 0, &r));
    // After this answer the handle is given up: the test does not touch p again and learns of the
    // end through the REST record.
    EXPECT_EQ(r, CW_PENDING);
    rec.released = true;
    // The loop polls results under m because no handle is left to wait on.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(rec.m);
            if (rec.results) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rec.result, CW_S_OK);
    // Null and the marker 1 are both accepted, so a caller can dispose of whatever create returned
    // without telling the cases apart.
    EXPECT_TRUE(qvcolorflow_dispose_process(nullptr, 0, 0, nullptr));
    EXPECT_TRUE(qvcolorflow_dispose_process(reinterpret_cast<void*>(1), 0, 0, nullptr));
}

// Without qvlraster and qvmeasure beside it the engine creates nothing.
TEST_F(Engine, WithoutItsLibrariesCreationFailsCleanly) {
    const std::string lonely = MakeDir("lonely");
    // Only the engine is copied, so the libraries it looks for beside itself are absent from this
    // folder.
    fs::copy_file(qv::test::BuildDir() + "/lib/qvcolorflow.so", lonely + "/qvcolorflow.so");
    void* lib = dlopen((lonely + "/qvcolorflow.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    // Taking the type from the header's declaration keeps the looked-up pointer in step with the
    // export's signature.
    auto create = reinterpret_cast<decltype(&qvcolorflow_create_process)>(dlsym(lib, "qvcolorflow_create_process"));
    ASSERT_TRUE(create);
    const std::string source = Write("chart.it8", CmykTarget(12));
    Recorder rec;
    process_client client = rec.client();
    auto spec = Tiff(source, dir_ + "/out.tif", 0);
    EXPECT_EQ(create(1, &spec, &client), nullptr);
    // No REST record either: the failure comes before the client is told anything, unlike a bad
    // target, which is reported.
    EXPECT_EQ(rec.results, 0);
    EXPECT_FALSE(fs::exists(dir_ + "/out.tif"));
}

// The log function gets no context pointer, so its lines go to globals. The mutex is needed
// because the engine logs from its process threads while a test searches the lines.
std::mutex gLogMutex;
std::vector<std::pair<int, std::string>> gLines;
// Formats at once, since the arguments are gone after the call returns. Text beyond 4095
// characters is cut off, so tests should look for strings near the start of a message.
void KeepLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(gLogMutex);
    gLines.emplace_back(level, text);
}

// Messages go to the caller's function, else to the foundation logger:
// never to a log file of a fixed name in the shared temporary folder, and
// dispose adds no wait of its own.
TEST_F(Engine, LogsThroughTheCallersFunctionAndNoFixedFile) {
    const char* tmp = getenv("TMPDIR");
    const std::string shared = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvcolorflow.log";
    // The shared folder may already hold a file of this name from elsewhere, so the test compares
    // its presence and size before and after instead of demanding that it be absent.
    const bool existed = fs::exists(shared);
    const auto before = existed ? fs::file_size(shared) : 0;
    const std::string source = Write("chart.it8", CmykTarget(12));
    auto spec = Tiff(source, dir_ + "/out.tif", 0);
    // The call returns the function now in use. The tag is not just for messages: it reappears
    // below as the TIFF's software tag.
    EXPECT_EQ(qvcolorflow_set_debugging("bench tag", &KeepLine), &KeepLine);
    // A null client is allowed; the process then simply has nobody to report to.
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, nullptr), reinterpret_cast<void*>(1));
    qvcolorflow_set_debugging(nullptr, nullptr);
    {
        std::lock_guard lock(gLogMutex);
        auto has = [&](int level, const std::string& text) {
            return std::any_of(gLines.begin(), gLines.end(), [&](auto& l) { return l.first == level && l.second.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has(6, "Status: status_finished (6)"));
        EXPECT_TRUE(has(7, "colorchart_spec:\n\tsource_path = \t" + source));
        // Emptied so that the check after the second export shows whether that run logged anything
        // here.
        gLines.clear();
    }
    TIFF* tif = TIFFOpen((dir_ + "/out.tif").c_str(), "r");
    ASSERT_TRUE(tif);
    char* software = nullptr;
    // The string belongs to the TIFF handle, so it is compared before TIFFClose.
    TIFFGetField(tif, TIFFTAG_SOFTWARE, &software);
    EXPECT_STREQ(software, "bench tag");
    TIFFClose(tif);
    // Back on the foundation logger: nothing reaches the caller's function.
    fs::remove(dir_ + "/out.tif");
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, nullptr), reinterpret_cast<void*>(1));
    EXPECT_TRUE(gLines.empty());
    EXPECT_EQ(fs::exists(shared), existed);
    if (existed) {
        EXPECT_EQ(fs::file_size(shared), before);
    }
    // Dispose of a finished process returns at once.
    void* p = qvcolorflow_create_process(0, &spec, nullptr);
    ASSERT_TRUE(p);
    const auto start = std::chrono::steady_clock::now();
    // Starts at a value other than the expected one, so the check proves that dispose wrote the
    // result.
    cw_result r = 1;
    qvcolorflow_dispose_process(p, 0, 30, &r);
    EXPECT_EQ(r, CW_S_OK);
    // Far below the wait of 30 that was allowed, so a dispose that sat out its wait would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The job ticket carries no procedure address and no control character.
TEST(JobDocuments, TicketHasNoPointersAndNoControlCharacters) {
    qvcolorflow::JobTicket t;
    // The control character is dropped, not replaced: "Model\x01 X" has to come out as "Model X".
    // In the title the tab stays, because XML permits it, while \x02 and \x1f go.
    t.model = "Model\x01 X";
    t.title = std::string("Chart\x02\x1f\t title");
    t.source = "Roll";
    t.mediumId = "M1";
    t.quality = "Best_Graphics";
    t.folder = "/lib/";
    const std::string xml = qvcolorflow::JobTicketXml(t);
    // Rules out the other way to carry such characters, as numeric character references.
    EXPECT_EQ(xml.find("&#x"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    EXPECT_EQ(xml.find("0x"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("address"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<PrinterModel>Model X</PrinterModel>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<JobTitle>Chart\t title</JobTitle>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("cadence=\"32768\""), std::string::npos) << xml;
    // Eight letters for each ink: 8 bits per channel, in the interleaved order C, M, Y, K.
    EXPECT_NE(qvcolorflow::RasterFormatXml(true, 300).find("layout=\"CCCCCCCCMMMMMMMMYYYYYYYYKKKKKKKK\""), std::string::npos);
    EXPECT_NE(qvcolorflow::PageDescriptionXml(850, 0).find("<Width>850</Width>"), std::string::npos);
}

}  // namespace

namespace {

// An RGB target of n patches.
std::string RgbTarget(uint32_t n) {
    // Device values wrap at 256, so row i = 7 reads "8 P8 3 125 115". The measuring tests
    // recompute the same three products to ask the simulator for its values, so the factors must
    // match there.
    std::ostringstream o;
    o << "CGATS.17\nDESCRIPTOR \"RGB chart\"\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_NAME RGB_R RGB_G RGB_B\n"
      << "END_DATA_FORMAT\nNUMBER_OF_SETS " << n << "\nBEGIN_DATA\n";
    for (uint32_t i = 0; i < n; ++i) o << i + 1 << " P" << i + 1 << " " << (i * 37) % 256 << " " << (i * 91) % 256 << " " << (i * 53) % 256 << "\n";
    o << "END_DATA\n";
    return o.str();
}

// The device of a print: its raster port is a connection to a listener.
class TestDevice final : public qvcf::PrinterStreamProvider {
public:
    // Port 0 for the paper or remote service means the printer has none: Open then returns null
    // for it. For the raster port, 0 makes the connection fail.
    explicit TestDevice(int rasterPort, int paperPort = 0, int remotePort = 0, bool dropped = false)
        : port_(rasterPort), paper_(paperPort), remote_(remotePort), dropped_(dropped) {}
    // A bad printer service: the paper service, and the remote service
    // after its first (SKU) query, go to the port instead.
    void Bad(int port, bool paper, bool remote) { bad_ = port, badPaper_ = paper, badRemote_ = remote; }
    // Translates the printer's port numbers to local listeners: 9100 for raster, 8085 for paper,
    // 8086 for remote management. The bad service is tried first, so it overrides a working one.
    std::unique_ptr<qvcf::PrinterStream> Open(unsigned short port, int) override {
        if (port == 8085 && badPaper_) return Connect(bad_);
        // The counter moves only when the remote service is marked bad. Its first opening sees 0
        // and falls through to the real service, and later ones go to the bad port.
        if (port == 8086 && badRemote_ && remoteOpens_++ > 0) return Connect(bad_);
        if (port == 8085 && paper_) return Connect(paper_);
        if (port == 8086 && remote_) return Connect(remote_);
        if (port != 9100) return nullptr;
        auto stream = Connect(port_);
        // A printer that drops the stream has done so before the first byte
        // goes: whatever the socket buffers hold, the engine sees it.
        if (stream && dropped_) {
            // Waits up to 10 seconds for the peer's hang-up. Without it the first writes could
            // land in the socket buffers and seem to succeed before the drop is noticed. The cast
            // holds because Connect creates nothing but Stream.
            pollfd p{static_cast<Stream*>(stream.get())->fd, POLLIN | POLLRDHUP, 0};
            poll(&p, 1, 10000);
        }
        return stream;
    }

private:
    std::unique_ptr<qvcf::PrinterStream> Connect(int to) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(to));
        // A refused connection becomes a null stream, with the descriptor closed here because no
        // Stream has taken it over yet.
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<Stream>(fd);
    }

    // Owns its descriptor and closes it on destruction, which is how the listener sees the end of
    // the data.
    struct Stream final : qvcf::PrinterStream {
        explicit Stream(int f) : fd(f) {}
        ~Stream() override { close(fd); }
        // MSG_NOSIGNAL turns writing to a closed connection into a -1 return; otherwise SIGPIPE
        // would end the whole test program.
        long Send(const char* data, size_t length, int) override { return long(send(fd, data, length, MSG_NOSIGNAL)); }
        long Receive(char* buffer, size_t size, int) override { return long(read(fd, buffer, size)); }
        int fd;
    };
    int port_, paper_, remote_;
    bool dropped_;
    int bad_ = 0;
    bool badPaper_ = false, badRemote_ = false;
    std::atomic<int> remoteOpens_{0};
};

struct Pwg {
    // headers and pages grow together, so the same index gives a page's header and its pixels.
    std::vector<cups_page_header2_t> headers;
    std::vector<std::vector<uint8_t>> pages;  // rows after rows
};

// Serves a string to the CUPS reader: the pair holds the bytes and the position reached. At the
// end it returns 0, which CUPS takes as the end of the stream.
ssize_t ReadBytes(void* ctx, unsigned char* buffer, size_t length) {
    auto* m = static_cast<std::pair<std::string, size_t>*>(ctx);
    size_t n = std::min(length, m->first.size() - m->second);
    memcpy(buffer, m->first.data() + m->second, n);
    m->second += n;
    return ssize_t(n);
}

// Turns the received bytes back into pages. Bytes that do not open as raster give an empty result,
// and the callers' page counts catch that.
Pwg Decode(const std::string& bytes) {
    Pwg pwg;
    std::pair<std::string, size_t> m{bytes, 0};
    cups_raster_t* r = cupsRasterOpenIO(&ReadBytes, &m, CUPS_RASTER_READ);
    if (!r) return pwg;
    cups_page_header2_t h;
    while (cupsRasterReadHeader2(r, &h)) {
        std::vector<uint8_t> page(size_t(h.cupsBytesPerLine) * h.cupsHeight);
        // A page cut short ends the loop before its header is stored, so a truncated stream shows
        // up as a missing page and not as one with blank rows.
        if (cupsRasterReadPixels(r, page.data(), unsigned(page.size())) != page.size()) break;
        pwg.headers.push_back(h);
        pwg.pages.push_back(std::move(page));
    }
    cupsRasterClose(r);
    return pwg;
}

// The request keeps pointers to source, target and device, so all three must outlive the process.
// Passing a temporary string as source would leave a dangling pointer.
print_measure_colorchart_spec PrintSpec(const std::string& source, const char* target, void* device, uint32_t flags) {
    print_measure_colorchart_spec s{};
    memcpy(s.chart.header.id, "PRNT", 4);
    s.chart.header.size = sizeof s;
    s.chart.source_path = source.c_str();
    s.chart.target_path = target;
    s.chart.page_units = 9144;
    s.chart.page_width = 850;
    s.chart.page_length = 500;
    s.device = device;
    // A medium as id, comma and quoted name. Tests that want an id alone, none at all or a badly
    // formed one replace it afterwards.
    s.media_type = "GLOSSY,\"Gloss paper\"";
    // In the print flags 0x1 prints and 0x2 measures; the higher bits say which values to measure
    // and in what file format.
    s.flags = flags;
    return s;
}

// The print workflow: two pages of PWG raster over the device's raster
// port, each patch centre holding its target's values, with the footer
// under the chart and the feed arrows in the leader band.
TEST_F(Engine, PrintWorkflowSendsTheChartAsPwgRasterWithFooterAndArrows) {
    const uint32_t n = 600;
    const std::string source = Write("chart.it8", CmykTarget(n));
    Listener printer;
    // No paper or remote service is given, so this printer has nobody to ask about its media and
    // the job goes straight on.
    TestDevice device(printer.port());
    Recorder rec;
    process_client client = rec.client();
    auto spec = PrintSpec(source, "", &device, 0x1);
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), reinterpret_cast<void*>(1));
    EXPECT_EQ(rec.result, CW_S_OK);
    const Pwg pwg = Decode(printer.Received());
    ASSERT_EQ(pwg.pages.size(), 2u);
    // 300 dpi: 75-pixel patches, 32 a row from x 75, rows from y 150, 544 a
    // page; a 100-row footer under the 1500 rows of the chart.
    uint32_t patch = 0;
    for (size_t p = 0; p < 2; ++p) {
        const auto& h = pwg.headers[p];
        // 8.5 inches at 300 dpi.
        EXPECT_EQ(h.cupsWidth, 2550u);
        EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_CMYK);
        EXPECT_EQ(h.HWResolution[0], 300u);
        const uint8_t* px = pwg.pages[p].data();
        const uint32_t bpl = h.cupsBytesPerLine;
        const uint32_t onPage = std::min<uint32_t>(544, n - patch);
        // Patch 29 sits in the first row at x = 75 + 29 * 75 + 37 = 2287 and y = 187. No sorting
        // rule is set, so the patches follow the file's order.
        for (uint32_t i = 0; i < onPage; i += 29) {
            const uint32_t x = 75 + (i % 32) * 75 + 37, y = 150 + (i / 32) * 75 + 37;
            for (int c = 0; c < 4; ++c) ASSERT_EQ(px[size_t(y) * bpl + x * 4 + c], Expected(patch + i, c)) << p << " " << i;
        }
        patch += onPage;
        // Tells whether any byte in rows y0 up to but not including y1 is non-zero. In CMYK zero
        // means no ink, so a false answer means blank paper.
        auto inked = [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1 && y < h.cupsHeight; ++y)
                for (uint32_t b = 0; b < bpl; ++b)
                    if (px[size_t(y) * bpl + b]) return true;
            return false;
        };
        EXPECT_EQ(h.cupsHeight, 1600u);
        EXPECT_TRUE(inked(1500, 1600)) << "footer of page " << p;
        // These rows end above the first row of patches at y = 150, so ink here cannot come from
        // the chart.
        EXPECT_TRUE(inked(40, 130)) << "arrows of page " << p;
        // The 17 rows of patches end at 150 + 17 * 75 = 1425, which leaves the last 20 rows before
        // the footer blank.
        EXPECT_FALSE(inked(1480, 1500)) << "free rows above the footer";
    }
}

// Measuring needs the printer's measuring back end: without one the
// measuring workflow says so; a cancel while printing ends the job.
TEST_F(Engine, MeasuringIsNotSupportedAndACancelEndsThePrint) {
    const std::string source = Write("chart.it8", CmykTarget(600));
    const std::string out = dir_ + "/measured.txt";
    // 0x20000 asks for Lab values. With 0x2 but no value chosen there is nothing to measure, and
    // that is an invalid argument rather than an unsupported one.
    struct Case {
        const char* name;
        uint32_t flags;
        bool abortOnPage1;
        cw_result want;
    } cases[] = {{"measure Lab", 0x1 | 0x2 | 0x20000, false, CW_UNSUPPORTED},
                 {"measure nothing", 0x1 | 0x2, false, CW_INVALID_ARG},
                 {"cancel on the second page", 0x1, true, CW_ABORT}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Listener printer;
        TestDevice device(printer.port());
        Recorder rec;
        if (k.abortOnPage1)
            rec.abortAt = [](const cw_header* h) { return Is(h, "PRGR") && reinterpret_cast<const cw_progress_info*>(h)->page == 1; };
        process_client client = rec.client();
        auto spec = PrintSpec(source, out.c_str(), &device, k.flags);
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
        EXPECT_EQ(rec.result, k.want);
        // Even the invalid-argument case must have reported a status: it is found after the
        // process has begun, unlike the refusals in BadSpecsAreRefused.
        EXPECT_EQ(rec.statuses.back(), uint32_t(CW_STATUS_ABORTED));
        EXPECT_FALSE(fs::exists(out));
    }
    // Printers that cannot take the chart or cannot measure it.
    const std::string rgb = Write("rgb.it8", RgbTarget(12));
    struct Failing {
        const char* name;
        const std::string* source;
        // open false gives the device port 0, so that connecting fails; drops makes the listener
        // hang up on the stream.
        bool open, drops;
        uint32_t flags;
        cw_result want;
    } failing[] = {{"raster port does not open", &source, false, false, 0x1, CW_IO},
                   {"printer drops the stream", &source, true, true, 0x1, CW_IO},
                   {"RGB chart on a printer without a measuring service", &rgb, true, false, 0x1 | 0x2 | 0x20000, CW_UNSUPPORTED}};
    for (const Failing& k : failing) {
        SCOPED_TRACE(k.name);
        Listener printer("", k.drops);
        // The device is told of the drop as well as the listener, so that it waits for the hang-up
        // before handing the stream to the engine.
        TestDevice device(k.open ? printer.port() : 0, 0, 0, k.drops);
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(*k.source, out.c_str(), &device, k.flags);
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
        EXPECT_EQ(rec.result, k.want);
        EXPECT_FALSE(fs::exists(out));
    }
}

// The process thread and a cancelling caller never call the raster and
// chart libraries at once: each call holds the job lock to its end.
TEST_F(Engine, CallsOnTheOpenJobNeverRunAtOnce) {
    const std::string here = MakeDir("overlap");
    const std::string built = qv::test::BuildDir();
    fs::copy_file(built + "/lib/qvcolorflow.so", here + "/qvcolorflow.so");
    // Special builds of both libraries take the place of the normal ones, since the engine looks
    // for them in its own folder. The third library keeps the count that is read through
    // OverlapCount.
    for (const char* lib : {"qvlraster.so", "qvmeasure.so", "qvcf_overlap.so"})
        fs::copy_file(built + "/tests/overlap/" + lib, here + "/" + lib);
    void* engine = dlopen((here + "/qvcolorflow.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* counter = dlopen((here + "/qvcf_overlap.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(engine && counter) << dlerror();
    auto create = reinterpret_cast<decltype(&qvcolorflow_create_process)>(dlsym(engine, "qvcolorflow_create_process"));
    auto dispose = reinterpret_cast<decltype(&qvcolorflow_dispose_process)>(dlsym(engine, "qvcolorflow_dispose_process"));
    auto overlaps = reinterpret_cast<int (*)()>(dlsym(counter, "OverlapCount"));
    ASSERT_TRUE(create && dispose && overlaps);
    const std::string source = Write("chart.it8", CmykTarget(600));
    // The delay before the cancel grows from 30 to 70 ms over the rounds, so that it meets the job
    // at different points of its work. No callback is held here, because that would stop the very
    // calls that might overlap.
    for (int round = 0; round < 5; ++round) {
        Listener printer;
        TestDevice device(printer.port());
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        void* p = create(0, &spec, &client);
        ASSERT_TRUE(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 10 * round));
        cw_result r = 0;
        dispose(p, 1, 30, &r);
        EXPECT_EQ(r, CW_ABORT);
    }
    // Read once at the end, so the count covers the five rounds together.
    EXPECT_EQ(overlaps(), 0);
}

// The measuring workflow against the simulated colour printer: the file's
// Lab values are the simulator's own for the printed patches, read back
// with Little CMS; a cancel leaves no file.
TEST_F(Engine, MeasuringWorkflowWritesTheSimulatorsValuesAsCgats) {
    qv::test::PeerProcess sim;
    ASSERT_TRUE(sim.Start({qv::test::BinDir() + "/qvcfsim", "--port-base", "0"}));
    const uint32_t n = 40;
    const std::string source = Write("rgb.it8", RgbTarget(n));
    const std::string out = dir_ + "/measured.txt";
    int remote = 0;
    // The simulator picks its own ports, so the remote-management port has to be asked for by name
    // in its table.
    for (const auto& row : qv::test::SimTable(qv::test::SimControl(sim.port(), "ports")))
        if (row.size() == 2 && row[0] == "remote") remote = std::stoi(row[1]);
    ASSERT_NE(remote, 0);
    // 216 mm: within 3 mm of the chart's 8.5-inch page.
    EXPECT_EQ(qv::test::SimControl(sim.port(), "load SOURCE-ROLL GLOSSY 216"), "loaded SOURCE-ROLL\n");
    Listener printer;
    TestDevice device(printer.port(), sim.port(), remote);
    Recorder rec;
    process_client client = rec.client();
    auto spec = PrintSpec(source, out.c_str(), &device, 0x1 | 0x2 | 0x10000 | 0x20000 | 0x80000 | 0x100000);
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), reinterpret_cast<void*>(1));
    ASSERT_EQ(rec.result, CW_S_OK);
    // State 0 is "ready": suitable paper is loaded from the start, so exactly one note comes.
    EXPECT_EQ(rec.notes, std::vector<uint32_t>{0});
    // Asks the simulator for the same colours as RgbTarget writes. In the rows it answers with,
    // column 2 is XYZ Y and columns 4 to 6 are Lab.
    std::string command = "measure";
    for (uint32_t i = 0; i < n; ++i)
        command += " " + std::to_string((i * 37) % 256) + "," + std::to_string((i * 91) % 256) + "," + std::to_string((i * 53) % 256);
    const auto want = qv::test::SimTable(qv::test::SimControl(sim.port(), command));
    ASSERT_EQ(want.size(), n);
    cmsHANDLE it8 = cmsIT8LoadFromFile(nullptr, out.c_str());
    ASSERT_TRUE(it8);
    EXPECT_EQ(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_SETS"), double(n));
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // Row i carries sample id i + 1, so the file keeps the target's order although the checks
        // go by row number.
        EXPECT_EQ(cmsIT8GetDataRowColDbl(it8, int(i), cmsIT8FindDataFormat(it8, "SAMPLE_ID")), double(i + 1));
        EXPECT_EQ(cmsIT8GetDataRowColDbl(it8, int(i), cmsIT8FindDataFormat(it8, "RGB_G")), double((i * 91) % 256));
        const char* lab[] = {"LAB_L", "LAB_A", "LAB_B"};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(cmsIT8GetDataRowColDbl(it8, int(i), cmsIT8FindDataFormat(it8, lab[k])), std::stod(want[i][4 + k]), 0.01);
        EXPECT_NEAR(cmsIT8GetDataRowColDbl(it8, int(i), cmsIT8FindDataFormat(it8, "XYZ_Y")), std::stod(want[i][2]), 0.01);
    }
    // The printer's identity comes from its SKU data.
    EXPECT_STREQ(cmsIT8GetProperty(it8, "INSTRUMENTATION"), "Corvanne, A colour printer on loopback, for tests (CF-SIM-1), SN CFSIM-0001");
    cmsIT8Free(it8);

    // A printer that answers its SKU query with garbage is taken for the
    // request record's model, and the chart is still printed and measured.
    for (const char* garble : {"garble truncated", "drop"}) {
        SCOPED_TRACE(garble);
        qv::test::SimControl(sim.port(), garble);
        Listener p2;
        TestDevice d2(p2.port(), sim.port(), remote);
        Recorder again;
        client = again.client();
        // A copy, so the original request keeps having no printer model for the cancel test below.
        auto s2 = spec;
        s2.device = &d2;
        s2.chart.printer_model = "Given model";
        EXPECT_EQ(qvcolorflow_create_process(1, &s2, &client), reinterpret_cast<void*>(1));
        EXPECT_EQ(again.result, CW_S_OK);
        cmsHANDLE m = cmsIT8LoadFromFile(nullptr, out.c_str());
        ASSERT_TRUE(m);
        // The model comes from the request, while the number and the serial, which only the
        // printer could supply, stay empty.
        EXPECT_STREQ(cmsIT8GetProperty(m, "INSTRUMENTATION"), "Corvanne, Given model (), SN ");
        cmsIT8Free(m);
        // Back to normal answers, so that the fault does not reach the next round or the cancel
        // below.
        qv::test::SimControl(sim.port(), "normal");
    }
    spec.device = &device;

    // Cancelled on its way, it leaves no measurement file.
    fs::remove(out);
    Listener again;
    TestDevice device2(again.port(), sim.port(), remote);
    Recorder stop;
    stop.abortAt = [](const cw_header* h) { return Is(h, "PRGR"); };
    client = stop.client();
    spec.device = &device2;
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
    EXPECT_EQ(stop.result, CW_ABORT);
    EXPECT_EQ(Files(), (std::vector<std::string>{"rgb.it8"}));
}

// A cancel from another thread at every stage of a print ends it with
// "Canceled" and the status "aborted".
TEST_F(Engine, PrintCancelledFromAnotherThreadAtEveryStage) {
    const std::string source = Write("chart.it8", CmykTarget(600));
    auto status = [](uint32_t st) {
        return [st](const cw_header* h) { return Is(h, "STAT") && reinterpret_cast<const cw_status_info*>(h)->status == st; };
    };
    auto progress = [](uint16_t page) {
        return [page](const cw_header* h) { return Is(h, "PRGR") && reinterpret_cast<const cw_progress_info*>(h)->page == page; };
    };
    // Print stages in the order they are reached: connecting, busy, the chart's own record, ready,
    // working and the second page's progress.
    std::vector<std::function<bool(const cw_header*)>> stages = {
        status(CW_STATUS_CONNECTING), status(CW_STATUS_BUSY), [](const cw_header* h) { return Is(h, "TARG"); },
        status(CW_STATUS_READY), status(CW_STATUS_WORKING), progress(1)};
    for (size_t k = 0; k < stages.size(); ++k) {
        SCOPED_TRACE(k);
        Listener printer;
        TestDevice device(printer.port());
        Recorder rec;
        rec.holdAt = stages[k];
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        void* p = qvcolorflow_create_process(0, &spec, &client);
        ASSERT_TRUE(p);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!rec.held && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(rec.held);
        // As in the export test, a separate thread frees the held callback while this one is
        // already blocked in dispose.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rec.released = true;
        });
        cw_result r = 0;
        qvcolorflow_dispose_process(p, 1, 20, &r);
        release.join();
        EXPECT_EQ(r, CW_ABORT);
        EXPECT_EQ(rec.statuses.back(), uint32_t(CW_STATUS_ABORTED));
    }
}

// A printer service that answers every connection with the same bytes, or
// resets it.
class BadService {
public:
    // The thread starts last, when the socket is bound and the port is known, so port() is valid
    // as soon as the object exists.
    explicit BadService(std::string answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = qv::test::BindFreePort(fd_, INADDR_LOOPBACK, 16);
        thread_ = std::thread([this] {
            while (!stop_) {
                // The short timeout lets the loop look at stop_ about every 50 ms, which bounds
                // how long the destructor waits when no client comes.
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                if (answer_.empty()) {
                    // Lingering for zero seconds makes close reset the connection instead of
                    // ending it in order, so the engine sees a failure and not an empty answer.
                    linger l{1, 0};
                    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                } else {
                    char buf[8192];
                    // The request is read before the answer is written, because closing a socket
                    // with unread data can reset it and lose the answer on its way. The 5-second
                    // limit covers a client that connects and sends nothing.
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 5000) > 0) (void)!read(c, buf, sizeof buf);
                    (void)!write(c, answer_.data(), answer_.size());
                }
                close(c);
            }
        });
    }
    // The thread is joined before the descriptor is closed; otherwise it could poll or accept on a
    // number that already belongs to another socket.
    ~BadService() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    std::string answer_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The simulated colour printer and its remote-management port.
struct ColourPrinter {
    qv::test::PeerProcess sim;
    int remote = 0;
    // False when the simulator does not start or names no remote port, so callers need a single
    // check before they use either.
    bool Start() {
        if (!sim.Start({qv::test::BinDir() + "/qvcfsim", "--port-base", "0"})) return false;
        for (const auto& row : qv::test::SimTable(qv::test::SimControl(sim.port(), "ports")))
            if (row.size() == 2 && row[0] == "remote") remote = std::stoi(row[1]);
        return remote != 0;
    }
    std::string Control(const std::string& command) { return qv::test::SimControl(sim.port(), command); }
};

// Each page waits for paper that suits the job and the client hears each
// media state; a medium named by id alone comes from the printer's list.
TEST_F(Engine, PaperIsWaitedForAndEachMediaStateIsNoted) {
    const std::string source = Write("chart.it8", CmykTarget(40));
    // The simulator starts with plain-80 (914 mm) on roll 1 and photo-gloss
    // (610 mm) on roll 2; the job's page is 215.9 mm wide.
    struct Case {
        // Widths are judged against the page's 215.9 mm: a 213 mm roll is 2.9 mm short and passes,
        // a 212 mm roll is 3.9 mm short and gives state 4. State 2 is an empty source, 3 another
        // medium and 0 ready.
        const char* name;
        const char* load;
        const char* media;            // null: none asked for
        // An empty list means the job failed before it came to wait for paper, as with a malformed
        // medium or one the printer does not know.
        std::vector<uint32_t> notes;  // the last one is answered E_ABORT unless 0
        cw_result want;
        // Null unless a case names a source; the job may then take paper from another source that
        // suits.
        const char* source = nullptr;
    } cases[] = {
        {"the source asked for is empty", "", "GLOSSY,\"Gloss paper\"", {2}, CW_ABORT, "Roll"},
        {"none asked for: another source is taken", "load SOURCE-ROLL-1 GLOSSY 216", "GLOSSY,\"Gloss paper\"", {0},
         CW_S_OK},
        {"another medium loaded", "load SOURCE-ROLL plain-80 216", "GLOSSY,\"Gloss paper\"", {3}, CW_ABORT},
        {"3 mm and more too narrow", "load SOURCE-ROLL GLOSSY 212", "GLOSSY,\"Gloss paper\"", {4}, CW_ABORT},
        {"within 3 mm", "load SOURCE-ROLL GLOSSY 213", "GLOSSY,\"Gloss paper\"", {0}, CW_S_OK},
        {"medium by id from the list", "load SOURCE-ROLL plain-80 216", "plain-80", {0}, CW_S_OK},
        {"no medium asked for: the loaded one", "load SOURCE-ROLL plain-80 216", nullptr, {0}, CW_S_OK},
        {"custom medium the printer lacks", "load SOURCE-ROLL plain-80 216", "0123456789ABCDEF0123456789ABCDEF", {},
         CW_FAILED},
        {"badly formed medium", "", "GLOSSY,\"Gloss\"x", {}, CW_INVALID_ARG},
        {"source code out of range", "load SOURCE-DEFAULT GLOSSY 216", "GLOSSY,\"Gloss paper\"", {}, CW_INVALID_DATA},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new simulator for each case, so that paper loaded for one case does not decide the
        // next.
        ColourPrinter printer;
        ASSERT_TRUE(printer.Start());
        if (*k.load) printer.Control(k.load);
        Listener raster;
        TestDevice device(raster.port(), printer.sim.port(), printer.remote);
        Recorder rec;
        // A state other than 0 would leave the job waiting for paper that never comes, so the
        // callback ends it there.
        rec.abortAt = [](const cw_header* h) { return Is(h, "NOTE") && reinterpret_cast<const cw_note_info*>(h)->media_state; };
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        spec.media_type = k.media;
        spec.media_source = k.source;
        qvcolorflow_create_process(1, &spec, &client);
        EXPECT_EQ(rec.result, k.want);
        EXPECT_EQ(rec.notes, k.notes);
    }

    // Paper that comes while the job waits: the wait goes on to "ready".
    ColourPrinter printer;
    ASSERT_TRUE(printer.Start());
    printer.Control("load SOURCE-ROLL plain-80 216");
    Listener raster;
    TestDevice device(raster.port(), printer.sim.port(), printer.remote);
    Recorder rec;
    // The abort hook serves as a trigger here: on "another medium" it loads the right paper from
    // within the callback and returns false, so the job goes on waiting and then finds it.
    rec.abortAt = [&](const cw_header* h) {
        if (Is(h, "NOTE") && reinterpret_cast<const cw_note_info*>(h)->media_state == 3)
            printer.Control("load SOURCE-ROLL GLOSSY 216");
        return false;
    };
    process_client client = rec.client();
    auto spec = PrintSpec(source, "", &device, 0x1);
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), reinterpret_cast<void*>(1));
    EXPECT_EQ(rec.result, CW_S_OK);
    EXPECT_EQ(rec.notes, (std::vector<uint32_t>{3, 0}));
}

// A printer whose media services answer garbage or drop the connection
// stops the job with the failure; one without them is taken as loaded.
TEST_F(Engine, BadMediaAnswersStopTheJob) {
    const std::string source = Write("chart.it8", CmykTarget(40));
    // The garbage answers are complete HTTP replies with a correct length, 5 bytes of broken XML
    // or 3 bytes of no XML at all. They fail as invalid data, while a reset connection fails as an
    // I/O error.
    struct Case {
        const char* name;
        const char* answer;  // "": the connection is reset
        bool paper, remote;
        const char* media;
        cw_result want;
    } cases[] = {
        {"sources answered with garbage", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<a><b", false, true,
         "GLOSSY,\"Gloss paper\"", CW_INVALID_DATA},
        {"sources query dropped", "", false, true, "GLOSSY,\"Gloss paper\"", CW_IO},
        {"medium list answered with garbage", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz", true, false, "plain-80",
         CW_INVALID_DATA},
        {"medium list dropped", "", true, false, "plain-80", CW_IO},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ColourPrinter printer;
        ASSERT_TRUE(printer.Start());
        // The paper suits the job, so nothing but the bad answer can stop it.
        printer.Control("load SOURCE-ROLL GLOSSY 216");
        BadService bad(k.answer);
        Listener raster;
        TestDevice device(raster.port(), printer.sim.port(), printer.remote);
        device.Bad(bad.port(), k.paper, k.remote);
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        spec.media_type = k.media;
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
        EXPECT_EQ(rec.result, k.want);
        EXPECT_EQ(rec.statuses.back(), uint32_t(CW_STATUS_ABORTED));
    }
}

// A cancel from the caller while the job waits for paper ends it at once:
// the printer's job manager cancels a job it knows, and one it does not
// know is left to the process thread.
TEST_F(Engine, CancelWhileWaitingForPaperEndsAtOnce) {
    const std::string source = Write("chart.it8", CmykTarget(40));
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "job known to the job manager" : "job unknown to the job manager");
        ColourPrinter printer;
        ASSERT_TRUE(printer.Start());
        Listener raster;
        TestDevice device(raster.port(), printer.sim.port(), printer.remote);
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        {
            // Lines from earlier runs must go, because the job's UUID is taken from the first line
            // that mentions one.
            std::lock_guard lock(gLogMutex);
            gLines.clear();
        }
        qvcolorflow_set_debugging(nullptr, &KeepLine);
        // Nothing is loaded for this job, so it stays waiting for its paper.
        void* p = qvcolorflow_create_process(0, &spec, &client);
        ASSERT_TRUE(p);
        // The first note shows that the job has reached the wait; a cancel before that would test
        // another path.
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(rec.m);
            return !rec.notes.empty();
        }));
        // What follows text in the first line that holds it; null when none does.
        auto logged = [&](const std::string& text) -> std::optional<std::string> {
            std::lock_guard lock(gLogMutex);
            for (const auto& l : gLines)
                if (size_t at = l.second.find(text); at != std::string::npos) return l.second.substr(at + text.size());
            return std::nullopt;
        };
        const std::string uuid = logged("job UUID: ").value_or("");
        // The usual text form of a UUID: 32 hex digits and 4 hyphens.
        EXPECT_EQ(uuid.size(), 36u);
        // Registers the job with the simulator's job manager, so that the cancel through it can
        // succeed. Without this the manager does not know the UUID.
        if (known) printer.Control("job " + uuid);
        const auto start = std::chrono::steady_clock::now();
        cw_result r = 0;
        qvcolorflow_dispose_process(p, 1, 20, &r);
        qvcolorflow_set_debugging(nullptr, nullptr);
        EXPECT_EQ(r, CW_ABORT);
        // Well under the allowed wait of 20, so the cancel must have interrupted the wait for
        // paper.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(rec.statuses.back(), uint32_t(CW_STATUS_ABORTED));
        EXPECT_EQ(printer.Control("jobs").find(uuid), std::string::npos);
        // The log line tells which of the two ways was taken, since result and status are the same
        // for both.
        EXPECT_TRUE(logged(known ? "Job manager acknowledged to cancel the job"
                                 : "Cannot cancel using job manager, deferring cancel to job's thread"));
    }
}

// The measurement file in each format the flags name, with the
// simulator's values; spectral data, which the printer does not measure,
// is refused before anything is printed and leaves no file.
TEST_F(Engine, MeasurementFilesInEachFormat) {
    ColourPrinter printer;
    ASSERT_TRUE(printer.Start());
    printer.Control("load SOURCE-ROLL GLOSSY 216");
    const uint32_t n = 12;
    const std::string source = Write("rgb.it8", RgbTarget(n));
    std::string command = "measure";
    for (uint32_t i = 0; i < n; ++i)
        command += " " + std::to_string((i * 37) % 256) + "," + std::to_string((i * 91) % 256) + "," + std::to_string((i * 53) % 256);
    const auto want = qv::test::SimTable(printer.Control(command));
    ASSERT_EQ(want.size(), n);
    const std::string out = dir_ + "/measured.txt";
    // Print, measure and the value flags. Together they give a file with id, name, RGB, Lab and
    // XYZ columns, as the header check below spells out.
    const uint32_t values = 0x1 | 0x2 | 0x10000 | 0x20000 | 0x80000 | 0x100000;
    struct Case {
        const char* name;
        uint32_t format;
        const char* first;       // how the file's first line starts
        const char* keyword;     // a keyword it carries ("" for none), read back with Little CMS
        const char* value;
        bool header;             // a data format and END_DATA
    } cases[] = {
        {"CGATS.17", 0, "CGATS.17", "DESCRIPTOR", "RGB chart", true},
        {"CGATS.5", 1, "CGATS.5", "FILE_DESCRIPTOR", "RGB chart", true},
        {"CTI3", 5, "CTI3", "COLOR_REP", "RGB_XYZ", true},
        {"row length 34", 4, "LGOROWLENGTH 34", "", "", true},
        {"data only", 3, "\t1\t\"P1\"\t0.000000\t0.000000\t0.000000", "", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Listener raster;
        TestDevice device(raster.port(), printer.sim.port(), printer.remote);
        Recorder rec;
        process_client client = rec.client();
        // The format is a number in the top byte of the flags: format 5 becomes 0x05000000. The
        // shift binds tighter than the |, so no brackets are needed.
        auto spec = PrintSpec(source, out.c_str(), &device, values | k.format << 24);
        EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), reinterpret_cast<void*>(1));
        ASSERT_EQ(rec.result, CW_S_OK);
        std::ifstream in(out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().substr(0, strlen(k.first)), k.first);
        // Compared with the flag and not just asserted, so the data-only file is also checked for
        // not ending in END_DATA.
        EXPECT_EQ(lines.back() == "END_DATA", k.header);
        // Format 4 spells its first column SampleID; the other columns are the same in the formats
        // that have a header.
        const bool formatted = std::find(lines.begin(), lines.end(), k.format == 4 ? "\tSampleID\tSAMPLE_NAME\tRGB_R\tRGB_G\tRGB_B\tLAB_L\tLAB_A\tLAB_B\tXYZ_X\tXYZ_Y\tXYZ_Z"
                                                                                    : "\tSAMPLE_ID\tSAMPLE_NAME\tRGB_R\tRGB_G\tRGB_B\tLAB_L\tLAB_A\tLAB_B\tXYZ_X\tXYZ_Y\tXYZ_Z") != lines.end();
        EXPECT_EQ(formatted, k.header);
        // Without a header Little CMS has no column names to go by, so these rows are read by
        // position: id, quoted name, three device values, then L. Each line is one patch.
        if (!k.header) {
            ASSERT_EQ(lines.size(), n);
            for (uint32_t i = 0; i < n; ++i) {
                std::istringstream row(lines[i]);
                std::string id, name;
                double r, g, b, L;
                row >> id >> name >> r >> g >> b >> L;
                EXPECT_EQ(id, std::to_string(i + 1));
                EXPECT_NEAR(L, std::stod(want[i][4]), 0.01);
            }
        }
        // Formats without a keyword to look up stop here and are not read back through Little CMS.
        if (!*k.keyword) continue;
        cmsHANDLE it8 = cmsIT8LoadFromFile(nullptr, out.c_str());
        ASSERT_TRUE(it8);
        EXPECT_STREQ(cmsIT8GetProperty(it8, k.keyword), k.value);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_NEAR(cmsIT8GetDataRowColDbl(it8, int(i), cmsIT8FindDataFormat(it8, "LAB_A")), std::stod(want[i][5]), 0.01);
        cmsIT8Free(it8);
    }
    // CTI3's ink limit is the largest sum of one patch's device values.
    {
        Listener raster;
        TestDevice device(raster.port(), printer.sim.port(), printer.remote);
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(source, out.c_str(), &device, values | 5u << 24);
        qvcolorflow_create_process(1, &spec, &client);
        double limit = 0;
        // For these 12 patches the largest sum is that of i = 4: 148 + 108 + 212 = 468.
        for (uint32_t i = 0; i < n; ++i) limit = std::max(limit, double((i * 37) % 256 + (i * 91) % 256 + (i * 53) % 256));
        cmsHANDLE it8 = cmsIT8LoadFromFile(nullptr, out.c_str());
        ASSERT_TRUE(it8);
        EXPECT_DOUBLE_EQ(cmsIT8GetPropertyDbl(it8, "TOTAL_INK_LIMIT"), limit);
        cmsIT8Free(it8);
    }
    // The file of the last run has to go, or the check that the refused request wrote none would
    // fail.
    fs::remove(out);
    Listener raster;
    TestDevice device(raster.port(), printer.sim.port(), printer.remote);
    Recorder rec;
    process_client client = rec.client();
    // 0x1000 adds the request for spectral data to a set of flags that has just been shown to
    // work.
    auto spec = PrintSpec(source, out.c_str(), &device, values | 0x1000);
    EXPECT_EQ(qvcolorflow_create_process(1, &spec, &client), nullptr);
    EXPECT_EQ(rec.result, CW_NOT_IMPLEMENTED);
    EXPECT_FALSE(fs::exists(out));
    // No "connecting" status means the refusal came before the engine turned to the printer.
    EXPECT_EQ(std::count(rec.statuses.begin(), rec.statuses.end(), uint32_t(CW_STATUS_CONNECTING)), 0);
}

// The printer's status as the chart library reports it: a printer that
// cancels or fails the job ends it, an earlier job's pending result is
// recovered from once, and the progress of what the printer does is passed
// on.
TEST_F(Engine, PrinterStatusEndsOrFollowsTheJob) {
    const std::string here = MakeDir("scripted");
    const std::string built = qv::test::BuildDir();
    for (const char* lib : {"qvcolorflow.so", "qvlraster.so"}) fs::copy_file(built + "/lib/" + lib, here + "/" + lib);
    // The engine and the raster library are the real ones; just the chart library is replaced, by
    // a build that plays back a script of printer states.
    fs::copy_file(built + "/tests/scripted/qvmeasure.so", here + "/qvmeasure.so");
    void* engine = dlopen((here + "/qvcolorflow.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // Opening the file the engine will load from its own folder gives the same loaded library, so
    // a script set through this handle is the one the engine's calls see.
    void* chart = dlopen((here + "/qvmeasure.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(engine && chart) << dlerror();
    auto create = reinterpret_cast<decltype(&qvcolorflow_create_process)>(dlsym(engine, "qvcolorflow_create_process"));
    auto dispose = reinterpret_cast<decltype(&qvcolorflow_dispose_process)>(dlsym(engine, "qvcolorflow_dispose_process"));
    auto script = reinterpret_cast<void (*)(const float*, int)>(dlsym(chart, "ScriptStatus"));
    ASSERT_TRUE(create && dispose && script);
    const std::string source = Write("chart.it8", CmykTarget(40));
    struct Case {
        const char* name;
        // Four numbers make one step, so {1, 0, 0, 0, 2, 11, 0, 0} is two steps: process code 0
        // first, then code 11, by which the printer cancels.
        std::vector<float> script;  // state, process code, kind, value
        cw_result want;
        uint32_t lastStatus;
        bool printingAt50;  // a "printing" step at 50 % was passed on
    } cases[] = {
        {"the printer cancels", {1, 0, 0, 0, 2, 11, 0, 0}, CW_ABORT, CW_STATUS_ABORTED, false},
        {"the printer fails", {1, 0, 0, 0, 2, 10, 0, 0}, CW_FAILED, CW_STATUS_ABORTED, false},
        {"a skew error", {1, 0, 0, 0, 2, 13, 0, 0}, CW_FAILED, CW_STATUS_ABORTED, false},
        {"an earlier job pending twice", {0, 9, 0, 0}, CW_INVALID_DATA, CW_STATUS_ABORTED, false},
        {"an earlier job pending once", {0, 12, 0, 0, 0, 0, 0, 0}, CW_S_OK, CW_STATUS_FINISHED, false},
        {"printing at 50 % when the raster is out, then done", {0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 1, 50, 2, 9, 0, 0}, CW_S_OK,
         CW_STATUS_FINISHED, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Set before the process is created, because the playback begins with its first status
        // query. The library is told the number of steps, not of floats: 16 values are 4 steps.
        script(k.script.data(), int(k.script.size() / 4));
        Listener printer;
        TestDevice device(printer.port());
        Recorder rec;
        process_client client = rec.client();
        auto spec = PrintSpec(source, "", &device, 0x1);
        create(1, &spec, &client);
        EXPECT_EQ(rec.result, k.want);
        ASSERT_FALSE(rec.statuses.empty());
        EXPECT_EQ(rec.statuses.back(), k.lastStatus);
        // Compares presence with the expected flag, so the other cases also prove that no printing
        // progress is invented. Printing is step 3 in the progress records.
        EXPECT_EQ(std::count(rec.progress.begin(), rec.progress.end(), std::pair<uint32_t, float>{3, 50.0f}) > 0,
                  k.printingAt50);
    }
    // A printer busy for ever: a cancel from the caller ends the polling at once.
    const std::vector<float> busy = {1, 0, 0, 0};
    script(busy.data(), 1);
    Listener printer;
    TestDevice device(printer.port());
    Recorder rec;
    process_client client = rec.client();
    auto spec = PrintSpec(source, "", &device, 0x1);
    void* p = create(0, &spec, &client);
    ASSERT_TRUE(p);
    // Waiting for the second "busy" makes sure the engine is in its polling loop when the cancel
    // comes.
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(rec.m);
        return std::count(rec.statuses.begin(), rec.statuses.end(), uint32_t(CW_STATUS_BUSY)) >= 2;
    }));
    const auto start = std::chrono::steady_clock::now();
    cw_result r = 0;
    dispose(p, 1, 20, &r);
    EXPECT_EQ(r, CW_ABORT);
    // Dispose may wait up to 20, so ending this early shows that the cancel broke off the polling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
