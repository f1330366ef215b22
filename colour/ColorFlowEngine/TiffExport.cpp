// "TIFF": renders a chart target into TIFF files, one a page, without a
// printer. Pages are written under temporary names beside the targets and
// renamed when every page is done; a failure or a cancel removes them, so
// no partial chart and no overwritten target is left behind.
#include <tiffio.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <vector>
#include "ChartProcess.h"

namespace qvcolorflow {
namespace {

// A chart is checked and loaded in Validate, then rendered page by page in Run. Export opens a
// temporary file for each page and Render passes RowProc to the rendering library, which hands
// back one line at a time for Row to mark and write. Open must precede Render, because it sets the
// TIFF handle, sample depth and row size that the line code relies on. Run closes any open file,
// then either Commit renames the temporaries or Discard removes them, and Report comes last.
constexpr const char* kRightsNotice = "Copyright (c) Corvanne. All rights reserved.";

// Returning 1 tells libtiff the message has been dealt with, so its global handler is not called
// as well. Text beyond 511 characters is cut off by vsnprintf.
int TiffError(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    Log(kError, "TIFF Error: module '%s' - %s", module ? module : "", text);
    return 1;
}

int TiffWarning(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    Log(kWarning, "TIFF Warning: module '%s' - %s", module ? module : "", text);
    return 1;
}

// target for page 0; later pages insert "_<n>" before the last extension.
std::string PageName(const std::string& target, uint32_t page) {
    // Page numbers are zero-based but the suffix counts from one, so for "out/chart.tif" page 1
    // becomes "out/chart_2.tif".
    if (page == 0) return target;
    const size_t slash = target.find_last_of("\\/");
    const size_t dot = target.rfind('.');
    const std::string suffix = "_" + std::to_string(page + 1);
    // A dot counts as an extension only inside the file name and not as its first character:
    // "/a.d/chart" becomes "/a.d/chart_2". Without a slash, slash + 1 wraps from npos to 0, so a
    // bare name that begins with its only dot is caught by the same test.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return target + suffix;
    return target.substr(0, dot) + suffix + target.substr(dot);
}

class export_colorchart_to_tiff_process final : public colorchart_process {
public:
    export_colorchart_to_tiff_process(const export_colorchart_to_tiff_spec& spec, const process_client* client,
                                      bool detached)
        : colorchart_process(spec.chart, client, detached), flags_(spec.tiff_flags), resolution_(spec.resolution) {
        Log(kDebug, "export_colorchart_to_tiff_spec:\n\ttiff_flags = \t%u\n\tresolution = \t%u\n", spec.tiff_flags,
            spec.resolution);
    }

    // Covers a process destroyed with temporaries still listed; after Run the list is already
    // empty.
    ~export_colorchart_to_tiff_process() override { Discard(); }

    bool Validate() override { return Checked(Check()); }

    // Export leaves either by a return value or by throwing Stop, and both end in one result r
    // that decides between commit and discard.
    bool Run() override {
        cw_result r;
        try {
            r = Export();
        } catch (const Stop& s) {
            r = s.result;
        }
        // An early exit from Export leaves the current page open. It is closed here, before any
        // file is renamed or removed.
        if (tif_) {
            TIFFClose(tif_);
            tif_ = nullptr;
        }
        if (r == CW_S_OK) r = Commit();
        if (r) Discard();
        // The finished status goes out only once the files have their final names. Report follows
        // because it wakes whoever waits in WaitDone.
        if (r == CW_S_OK) SendStatus(CW_STATUS_FINISHED);
        Report(r);
        return r == CW_S_OK;
    }

private:
    // Runs during validation and already loads the chart into target_, which Export then lays out.
    // Run therefore depends on a Validate that succeeded.
    cw_result Check() {
        if (!spec_.has_source) return BadArgument("colorchart_spec", "source_path", "can not be null");
        if (!spec_.has_target) return BadArgument("colorchart_spec", "target_path", "can not be null");
        if (spec_.page_width == 0 || spec_.page_units == 0)
            return BadArgument("colorchart_spec", "page_width/page_units", "can not be zero");
        if (access(spec_.source_path.c_str(), R_OK) != 0) {
            // errno is saved at once, since logging may overwrite it.
            const int e = errno;
            Log(kWarning, "Cannot %s file: '%s' - %s %u %s", "access", spec_.source_path.c_str(), "errno",
                unsigned(e), std::strerror(e));
            return CW_INVALID_ARG;
        }
        cw_result r = target_.Load(spec_.source_path, spec_.description);
        if (r) {
            Log(kWarning, "Cannot %s file: '%s' - %s %u %s", "load", spec_.source_path.c_str(), "result",
                unsigned(r), ResultText(r));
            return r;
        }
        // A resolution of 0 selects 300, and it must be settled here because the layout, the edge
        // marks and the TIFF tags all use it.
        if (resolution_ == 0) {
            resolution_ = 300;
            Log(kInfo, "Using default resolution: %u", resolution_);
        }
        return CW_S_OK;
    }

    cw_result Export() {
        // Having all bits of the compression field set is refused before any file is created.
        if ((flags_ & CW_TIFF_COMPRESSION) == CW_TIFF_COMPRESSION) return CW_NOT_IMPLEMENTED;
        const Libraries& libs = *LoadLibraries();
        // Widened before multiplying, so a large width times its units does not overflow 32 bits.
        const uint64_t width = uint64_t(spec_.page_width) * spec_.page_units;
        const uint64_t length = uint64_t(spec_.page_length) * spec_.page_units;
        // The layout, the patches and their order are prepared in this sequence before the first
        // page. Render later reads the patches through the order that Sort leaves.
        if (cw_result r = target_.LayOut(libs, spec_.printer_model, resolution_, width, length, false, false, false)) return r;
        target_.LoadPatches();
        if (cw_result r = target_.Sort(spec_.sorting_rule)) return r;
        if (!Photometric()) return CW_INVALID_ARG;
        if (SendStatus(CW_STATUS_LOCKED)) return CW_ABORT;
        pages_ = target_.pages();
        for (page_ = 0; page_ < pages_; ++page_) {
            // The separate last-page layout applies only to charts of several pages; a single page
            // uses the normal one.
            const bool last = page_ + 1 == pages_ && pages_ > 1;
            layout_ = last ? target_.last_page_layout() : target_.page_layout();
            if (cw_result r = Open(PageName(spec_.target_path, page_))) return r;
            // The ready status is sent once, after the first output file could be opened, whereas
            // the working status is repeated for each page.
            if (page_ == 0 && SendStatus(CW_STATUS_READY)) return CW_ABORT;
            if (SendStatus(CW_STATUS_WORKING)) return CW_ABORT;
            if (cw_result r = Render(libs)) return r;
            // TIFFClose returns no status, so the file is flushed first to learn of a failed
            // write. The handle is then cleared to keep Run from closing it a second time.
            const bool ok = TIFFFlush(tif_) == 1;
            TIFFClose(tif_);
            tif_ = nullptr;
            if (!ok) {
                Log(kWarning, "Unable to write output file\n");
                return CW_FAILED;
            }
        }
        // Catches a cancel that arrived after the last row was written, so the pages are discarded
        // and not renamed.
        return cancelled() ? CW_ABORT : CW_S_OK;
    }

    // The photometric fields of the colour space; false when not carried.
    bool Photometric() {
        const uint32_t cs = target_.colour_space();
        const uint32_t n = target_.channels();
        // Reset first, because only some branches below set them; Open writes the number of inks
        // only when it is not 0.
        inkSet_ = 0, inks_ = 0;
        if (cs == FourCC("RGB ")) photometric_ = PHOTOMETRIC_RGB;
        else if (cs == FourCC("GRAY")) photometric_ = PHOTOMETRIC_MINISBLACK;
        else if (cs == FourCC("Lab ")) photometric_ = PHOTOMETRIC_CIELAB;
        else if (cs == FourCC("CMYK")) photometric_ = PHOTOMETRIC_SEPARATED, inkSet_ = INKSET_CMYK;
        else if (cs == FourCC("CMY ")) photometric_ = PHOTOMETRIC_SEPARATED, inkSet_ = 0, inks_ = 3;
        else if ((cs & 0xFFFFFFu) == 0x434C52u && n >= 5) photometric_ = PHOTOMETRIC_SEPARATED, inkSet_ = INKSET_CMYK, inks_ = n;
        else {
            Log(kWarning, "unsupported color space");
            return false;
        }
        return true;
    }

    // Creates the temporary file for one page and sets every tag before the first scanline is
    // written. It also fixes bits_ and rowBytes_, which Render and Row depend on.
    cw_result Open(const std::string& name) {
        std::string temp;
        const int fd = CreateBeside(name, &temp);
        if (fd < 0) {
            Log(kError, "TIFF Error: module '%s' - %s", name.c_str(), "Cannot open");
            return CW_FILESYSTEM;
        }
        // Recorded before libtiff opens the file, so Discard can remove it if anything after this
        // point fails.
        temps_.push_back({temp, name});
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffError, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffWarning, nullptr);
        tif_ = TIFFFdOpenExt(fd, temp.c_str(), "w", opts);
        TIFFOpenOptionsFree(opts);
        // libtiff takes over the descriptor only when the open succeeds, and TIFFClose then closes
        // it. On failure it still has to be closed here.
        if (!tif_) {
            close(fd);
            return CW_FILESYSTEM;
        }
        const uint32_t n = target_.channels();
        bits_ = (flags_ & CW_TIFF_16BIT) ? 16 : 8;
        rowBytes_ = size_t(layout_.width) * n * (bits_ / 8);
        // Aims at strips of about 256 KiB, with at least one row and at most the page. A row of
        // 2480 RGB pixels at 8 bits takes 7440 bytes, so a strip holds 262144 / 7440 = 35 rows.
        const uint32_t perStrip = uint32_t(std::clamp<size_t>(262144 / rowBytes_, 1, layout_.height));
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, layout_.width);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, layout_.height);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits_);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, n);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric_);
        if (photometric_ == PHOTOMETRIC_SEPARATED) {
            TIFFSetField(tif_, TIFFTAG_INKSET, inkSet_);
            if (inks_) TIFFSetField(tif_, TIFFTAG_NUMBEROFINKS, inks_);
            // Channels beyond the first four are declared as extra samples of unspecified meaning;
            // six channels give two of them.
            if (n > 4) {
                std::vector<uint16_t> extra(n - 4, EXTRASAMPLE_UNSPECIFIED);
                TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
            }
        }
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, perStrip);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        switch (flags_ & CW_TIFF_COMPRESSION) {
        case CW_TIFF_PACKBITS: TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS); break;
        case CW_TIFF_LZW:
            // The predictor tag belongs to the LZW codec, so libtiff accepts it only after the
            // compression has been set.
            TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
        default: TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        }
        TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(resolution_));
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(resolution_));
        TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif_, TIFFTAG_DOCUMENTNAME, target_.description().c_str());
        TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        const std::string tag = DebugTag();
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, tag.empty() ? kVersionBanner : tag.c_str());
        TIFFSetField(tif_, TIFFTAG_COPYRIGHT, kRightsNotice);
        if (!spec_.printer_model.empty()) TIFFSetField(tif_, TIFFTAG_TARGETPRINTER, spec_.printer_model.c_str());
        return CW_S_OK;
    }

    cw_result Render(const Libraries& libs) {
        const uint32_t n = target_.channels();
        // The last page may be partly filled: with 1200 patches at 500 a page, page 2 starts at
        // 1000 and count is 200.
        const uint32_t first = page_ * target_.per_page();
        const uint32_t count = std::min<uint32_t>(target_.per_page(), target_.info().patch_count - first);
        values_.resize(size_t(count) * n);
        for (uint32_t i = 0; i < count; ++i) {
            // The order maps a position on the chart to a patch index, so the values go to the
            // renderer in sorted sequence, n floats for each patch.
            const Patch& p = target_.patches()[target_.order()[first + i]];
            std::copy(p.device, p.device + n, &values_[size_t(i) * n]);
        }
        // Needs the bits_ and layout_ of the current page, so it runs after Open and again for
        // every page.
        BuildEdges();
        row_.assign(rowBytes_, 0);
        y_ = 0;
        // Finds the smallest mask of the form 2^k - 1 that is not below height / 128, which limits
        // progress to about 128 reports a page. A height of 7016 gives 54, so the mask is 63 and
        // Row reports every 64 rows.
        mask_ = 1;
        while (mask_ - 1 < layout_.height / 128) mask_ <<= 1;
        mask_ -= 1;
        qvm_chart chart{target_.colour_space(), n, bits_, &RowProc, this, nullptr, nullptr};
        qvm_values vals{uint32_t(values_.size()), values_.data(), target_.colour_space() == FourCC("RGB ")};
        const int32_t rc = libs.RenderColorChart(&chart, &layout_, &vals, nullptr, nullptr, nullptr);
        if (rc < 0) {
            Log(kWarning, "Unable to render color chart - error %d %s\n", int(rc), rc == -54 ? "aborted" : "");
            // The code Row returns for a cancel comes back through the library. Cancel records it
            // on the process, so later checks of cancelled() agree with the CW_ABORT returned
            // here.
            if (rc == -54) {
                Cancel();
                return CW_ABORT;
            }
            // writeFailed_ separates a scanline that could not be written from a failure inside
            // the renderer, since Row returns -55 for more than one cause.
            return writeFailed_ ? CW_FAILED : CW_INTERNAL;
        }
        return CW_S_OK;
    }

    // The edge marks: a dark sample of this chart's format, and where it goes.
    void BuildEdges() {
        const uint32_t n = target_.channels(), bytes = bits_ / 8;
        const uint32_t full = bits_ == 16 ? 65535 : 255;
        // All-zero samples are already dark where 0 means black. Ink spaces work the other way
        // round, so there channels are raised to full below.
        dark_.assign(size_t(n) * bytes, 0);
        const uint32_t cs = target_.colour_space();
        auto set = [&](uint32_t c, uint32_t v) {
            if (bytes == 2) {
                uint16_t s = uint16_t(v);
                std::memcpy(&dark_[c * 2], &s, 2);
            } else {
                dark_[c] = uint8_t(v);
            }
        };
        // CMY has no black channel and gets all three inks at full; the other separated spaces use
        // only the fourth channel.
        if (cs == FourCC("CMY ")) for (uint32_t c = 0; c < 3; ++c) set(c, full);
        else if (photometric_ == PHOTOMETRIC_SEPARATED) set(3, full);
        markWidth_ = std::max<uint32_t>(1, resolution_ / 16);
        markLeft_ = layout_.margin / 4;
        // Row draws the side marks in runs of 2^shift_ rows, the largest power of two not above
        // this value. At 300 it is 3000 / 127 = 23, so shift_ becomes 4 and a run is 16 rows.
        uint32_t perMm = std::max<uint32_t>(1, resolution_ * 10 / 127);
        shift_ = 0;
        while ((2u << shift_) <= perMm) ++shift_;
        lineRow_ = resolution_ / 16;
    }

    // The library calls a plain function, so the object travels as the opaque self pointer given
    // to the chart in Render.
    static int32_t RowProc(void* self, const uint8_t* row) {
        return static_cast<export_colorchart_to_tiff_process*>(self)->Row(row);
    }

    // Handles one rendered line, top to bottom, with y_ counting the lines of the page. A negative
    // return stops the rendering: -54 for a cancel, -55 for a surplus line or a failed write.
    int32_t Row(const uint8_t* in) {
        if (cancelled()) return -54;
        if (y_ >= layout_.height) return -55;
        // The marks are drawn into a copy because the library's line is read-only.
        std::memcpy(row_.data(), in, rowBytes_);
        const size_t pixel = dark_.size();
        auto mark = [&](uint32_t x0, uint32_t w) {
            for (uint32_t x = x0; x < x0 + w && x < layout_.width; ++x) std::memcpy(&row_[x * pixel], dark_.data(), pixel);
        };
        if (y_ == lineRow_) {
            mark(0, layout_.width);
        } else if ((y_ >> shift_) & 1) {
            // Reached when the run number is odd: with shift_ 4, rows 16 to 31 are marked and rows
            // 32 to 47 are not, which gives a dashed line.
            mark(markLeft_, markWidth_);
            // The width test keeps the unsigned subtraction from wrapping on a very narrow page;
            // the right-hand mark is then left out.
            if (layout_.width > markLeft_ + markWidth_) mark(layout_.width - markLeft_ - markWidth_, markWidth_);
        }
        if (TIFFWriteScanline(tif_, row_.data(), y_, 0) != 1) {
            writeFailed_ = true;
            return -55;
        }
        ++y_;
        // y_ has already been advanced, so the last row always reports 100 percent even when the
        // height is not a multiple of the interval.
        if ((y_ & mask_) == 0 || y_ == layout_.height) {
            cw_progress_info p{};
            std::memcpy(p.header.id, "PRGR", 4);
            p.header.size = sizeof p;
            p.step = 2;
            p.kind = 1;
            p.value = float(y_) * 100.0f / float(layout_.height);
            // Finished pages count as 100 each: halfway through the second of four pages gives (50
            // + 100) / 4 = 37.5.
            p.overall = (p.value + float(page_) * 100.0f) / float(pages_);
            p.page = uint16_t(page_);
            p.page_count = uint16_t(pages_);
            // The client can stop the export from its progress callback, and a cancel from
            // elsewhere is noticed at the same point.
            if (Callback(&p.header) == CW_ABORT || cancelled()) return -54;
        }
        return 0;
    }

    // Every page done: the temporary files take their names.
    cw_result Commit() {
        for (auto& t : temps_) {
            std::error_code ec;
            // The error_code overload reports failure without throwing, which matters because Run
            // calls this outside its try block.
            std::filesystem::rename(t.first, t.second, ec);
            if (ec) {
                Log(kError, "TIFF Error: module '%s' - %s", t.second.c_str(), "Cannot open");
                return CW_FILESYSTEM;
            }
            // The temporary name no longer exists after the rename; clearing it makes Discard pass
            // over this entry if a later rename fails.
            t.first.clear();
        }
        temps_.clear();
        return CW_S_OK;
    }

    // Emptying the list makes a repeated call harmless, as happens when the destructor follows a
    // failed Run.
    void Discard() {
        for (const auto& t : temps_)
            if (!t.first.empty()) unlink(t.first.c_str());
        temps_.clear();
    }

    uint32_t flags_, resolution_;
    TIFF* tif_ = nullptr;
    std::vector<std::pair<std::string, std::string>> temps_;  // temporary -> final
    uint16_t photometric_ = 0, inkSet_ = 0, inks_ = 0;
    uint32_t bits_ = 8, page_ = 0, pages_ = 0, y_ = 0, mask_ = 0;
    size_t rowBytes_ = 0;
    qvm_layout layout_{};
    std::vector<float> values_;
    std::vector<uint8_t> row_, dark_;
    uint32_t markWidth_ = 0, markLeft_ = 0, shift_ = 0, lineRow_ = 0;
    bool writeFailed_ = false;
};

}  // namespace

// The caller receives a bare pointer; create_process deletes the object if validation fails and
// otherwise leaves its lifetime to the reference count.
cw_process* MakeTiffExport(const export_colorchart_to_tiff_spec& spec, const process_client* client, bool detached) {
    return new export_colorchart_to_tiff_process(spec, client, detached);
}

}  // namespace qvcolorflow
