// TIFF export of a 1,600-patch A3 chart at 300 dpi (8-bit CMYK, LZW) through
// the engine, against libtiff writing the same rows from memory; loading a
// 10,000-patch target through the engine, against cmsIT8LoadFromFile alone.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "qvcolorflow.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/colorflow-bench-XXXXXX";
        return fs::path(mkdtemp(tmpl));
    }();
    return dir;
}

std::string Target(uint32_t n) {
    const fs::path p = Folder() / ("target" + std::to_string(n) + ".it8");
    if (!fs::exists(p)) {
        std::ofstream o(p);
        o << "CGATS.17\nDESCRIPTOR \"Bench\"\nNUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\n"
             "SAMPLE_ID SAMPLE_NAME CMYK_C CMYK_M CMYK_Y CMYK_K\nEND_DATA_FORMAT\nNUMBER_OF_SETS "
          << n << "\nBEGIN_DATA\n";
        for (uint32_t i = 0; i < n; ++i)
            o << i + 1 << " A" << i + 1 << " " << (i * 7) % 101 << " " << (i * 13) % 101 << " " << (i * 29) % 101
              << " " << (i * 3) % 101 << "\n";
        o << "END_DATA\n";
    }
    return p.string();
}

bool ExportA3(const std::string& source, const std::string& out) {
    export_colorchart_to_tiff_spec s{};
    std::memcpy(s.chart.header.id, "TIFF", 4);
    s.chart.header.size = sizeof s;
    s.chart.source_path = source.c_str();
    s.chart.target_path = out.c_str();
    s.chart.page_units = 3600;  // tenths of a millimetre
    s.chart.page_width = 2970;
    s.chart.page_length = 4200;
    s.tiff_flags = CW_TIFF_LZW;
    s.resolution = 300;
    return qvcolorflow_create_process(1, &s, nullptr) != nullptr;
}

void BM_ExportTiff(benchmark::State& state) {
    const std::string source = Target(1600), out = (Folder() / "a3.tif").string();
    for (auto _ : state)
        if (!ExportA3(source, out)) state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportTiff)->Unit(benchmark::kMillisecond);

// The floor: the rows of the engine's own file, written again by libtiff
// with the same fields from memory.
void BM_LibtiffFloor(benchmark::State& state) {
    const std::string source = Target(1600), out = (Folder() / "a3.tif").string();
    if (!ExportA3(source, out)) return state.SkipWithError("export failed");
    TIFF* in = TIFFOpen(out.c_str(), "r");
    uint32_t w = 0, h = 0, perStrip = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &perStrip);
    const tmsize_t line = TIFFScanlineSize(in);
    std::vector<uint8_t> rows(size_t(line) * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(in, &rows[size_t(y) * line], y, 0);
    TIFFClose(in);
    const std::string copy = (Folder() / "floor.tif").string();
    for (auto _ : state) {
        TIFF* t = TIFFOpen(copy.c_str(), "w");
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, perStrip);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, &rows[size_t(y) * line], y, 0);
        TIFFClose(t);
    }
}
BENCHMARK(BM_LibtiffFloor)->Unit(benchmark::kMillisecond);

void BM_LoadTarget(benchmark::State& state) {
    const std::string source = Target(10000);
    colorchart_spec q{};
    std::memcpy(q.header.id, "CCEN", 4);
    q.header.size = sizeof q;
    q.source_path = source.c_str();
    for (auto _ : state)
        if (!qvcolorflow_create_process(1, &q, nullptr)) state.SkipWithError("load failed");
}
BENCHMARK(BM_LoadTarget)->Unit(benchmark::kMillisecond);

void BM_LcmsFloor(benchmark::State& state) {
    const std::string source = Target(10000);
    for (auto _ : state) {
        cmsHANDLE h = cmsIT8LoadFromFile(nullptr, source.c_str());
        benchmark::DoNotOptimize(h);
        cmsIT8Free(h);
    }
}
BENCHMARK(BM_LcmsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
