// "PRNT": prints a colour chart through our raster library over the
// device's port-9100 stream, with a footer and, for print-only jobs, feed
// arrows; measuring needs the chart library's measuring back end and ends
// "Unsupported" ("measurement not supported") without one.
//
// Every call on the open job holds the job lock for the whole call, so the
// process thread and a cancelling caller never call the libraries at once.
#include <unistd.h>
#include <strings.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <ctime>
#include <lcms2.h>
#include <cstdio>
#include <filesystem>
#include <random>
#include "ChartProcess.h"
#include "Drawing.h"
#include "JobDocuments.h"
#include "PrinterServices.h"
#include "PrinterStream.h"

namespace qvcolorflow {
namespace {

// Prints a colour chart page by page, can have it measured, and writes the readings to a file. Run
// calls Print, which settles printer, source, medium and paper size, opens the job, lays out the
// chart and then handles the pages. The raster library's output leaves through Data on stream_,
// while chart rows come back through RowProc on their way to it. Failures travel as returned
// results or as a thrown Stop, and Run turns either into one report. Three kinds of thread meet
// here, the process thread, the tracking thread and cancelling callers; they share atomics and
// state under separate mutexes.
constexpr uint32_t kReservedFlags = 0xC8E0CC88u;
constexpr uint32_t kPrint = 0x1u, kMeasure = 0x2u;
constexpr const char* kDefaultModel = "Large-format printer";
constexpr uint16_t kRasterPort = 9100;
constexpr auto kPollInterval = std::chrono::seconds(5);

// Used for log lines alone; a code without a text logs an empty one.
const char* RasterText(int32_t rc) {
    switch (rc) {
    case -52: return "The printer refused the job";
    case -53: return "Requested operation is not currently supported";
    case -54: return "The call was aborted by either the printer or the user";
    case -55: return "A required precondition is not met";
    case -61: return "The request could not be performed because of an I/O error";
    default: return "";
    }
}

// The result a failed library call stops with.
cw_result Mapped(int32_t rc) {
    switch (rc) {
    case -61: return CW_IO;
    case -60:
    case -54: return CW_ABORT;
    case -55: return CW_INVALID_DATA;
    case -53: return CW_UNSUPPORTED;
    // Code -52 has a text in RasterText but no result of its own, so it ends here with the unknown
    // codes.
    default: return CW_INTERNAL;
    }
}

std::string Uuid() {
    std::random_device rd;
    uint8_t b[16];
    for (auto& x : b) x = uint8_t(rd());
    // Sets the version and variant bits of a random (version 4) UUID: a byte 0x3A at index 6
    // becomes 0x4A, and 0xFF at index 8 becomes 0xBF.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40), b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    // 32 hexadecimal digits, 4 dashes and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Bits 4 to 6 of the flags choose the name: 0x41 gives index 4, Normal_Graphics. Index 7 gives
// null, which Print rejects for printing jobs; OpenJob and WriteMeasurements fall back to
// Best_Graphics.
const char* Quality(uint32_t flags) {
    static const char* const kNames[] = {"Best_Graphics",       "Premium_Graphics", "Best_Graphics",
                                         "Enhanced_Graphics",   "Normal_Graphics",  "Production_Graphics",
                                         "Fast_Graphics",       nullptr};
    return kNames[(flags >> 4) & 7];
}

// One print or measure request from check to report. The job handle job_ is used under jobLock_
// and is null whenever no job is open, and each method that needs a job relies on that.
class print_measure_colorchart_process final : public colorchart_process {
public:
    // Null texts become empty ones, which later mean "not asked for", and the source name is cut
    // to 20 bytes. Bits 8 and 9 of the flags are the gloss choice, so 0x300 gives 3; a 0 can still
    // be replaced by ResolveMedium. The device is kept as a plain pointer and is not deleted here.
    print_measure_colorchart_process(const print_measure_colorchart_spec& spec, const process_client* client,
                                     bool detached)
        : colorchart_process(spec.chart, client, detached), flags_(spec.flags), delay_(spec.delay),
          device_(static_cast<qvcf::PrinterStreamProvider*>(spec.device)),
          mediaType_(spec.media_type ? spec.media_type : ""),
          mediaSource_(spec.media_source ? std::string(spec.media_source).substr(0, 20) : ""),
          gloss_((spec.flags >> 8) & 3) {}

    ~print_measure_colorchart_process() override {
        // The thread must be joined before tracker_ is destroyed, as a joinable std::thread ends
        // the program. After a finished Run both calls find nothing left to do.
        StopTracking();
        EndJob(true);
    }

    bool Validate() override { return Checked(Check()); }

    // Marks the cancel and asks the printer's job manager to drop the job;
    // when it cannot, a caller's thread leaves the rest to the process
    // thread, which sees the mark at its next check and asks the chart
    // library itself.
    void Cancel() override {
        // exchange lets exactly one caller through, so the printer is asked to cancel once.
        if (cancel_.exchange(true)) {
            Log(kWarning, "Ignoring second cancel request");
            return;
        }
        // Ends the pauses of up to five seconds in WaitForPaper and PollStatus, which wait on this
        // variable.
        waitCv_.notify_all();
        std::string uuid;
        {
            // Copied under the mutex because Print sets it on the process thread; the lock is gone
            // before the slower call to the printer. An empty value means Print has not yet given
            // the job an identity.
            std::lock_guard lock(uuidMutex_);
            uuid = uuid_;
        }
        if (!uuid.empty() && CancelJob(device_, uuid) == CW_S_OK) {
            Log(kInfo, "Job manager acknowledged to cancel the job");
            return;
        }
        if (thread.load() != std::this_thread::get_id()) {
            Log(kWarning, "Cannot cancel using job manager, deferring cancel to job's thread");
            return;
        }
        Log(kWarning, "Cannot cancel using job manager, trying PDL interface...");
        // Tries the lock instead of waiting for it. When it is taken, this attempt is given up,
        // but cancel_ stays set and later checks still stop the run.
        std::unique_lock lock(jobLock_, std::try_to_lock);
        if (!lock.owns_lock()) {
            Log(kCritical, "Cannot acquire lock");
            return;
        }
        if (!job_) {
            Log(kInfo, "No job currently open ready to cancel");
            return;
        }
        const int32_t rc = LoadLibraries()->Cancel(job_);
        if (rc < 0) Log(kError, "Tentative cancel failed: %s", RasterText(rc));
        else Log(kInfo, rc == 0 ? "Cancel sent and acknowledged" : "No action being performed to be cancelled");
    }

    bool Run() override {
        cw_result r;
        try {
            r = Print();
        } catch (const Stop& s) {
            // A Stop carrying zero would read as success, so it becomes CW_INTERNAL.
            r = s.result ? s.result : CW_INTERNAL;
        }
        if (r) {
            // A failed run drops its job before the result is reported. A good run reports first
            // and closes the job afterwards, so an error in closing is logged but no longer
            // changes the result.
            EndJob(true);
            Status(CW_STATUS_ABORTED);
        }
        // Joined before Report, so that no progress record from the tracking thread follows the
        // final result.
        StopTracking();
        Report(r);
        if (!r) EndJob(false);
        // Released last, since ending or aborting a job can still call Data, which answers 0 once
        // the stream is gone.
        stream_.reset();
        return r == CW_S_OK;
    }

private:
    cw_result Check() {
        Log(kInfo, "Loading target '%s'", spec_.source_path.c_str());
        // The first failing check decides the result, and the target is loaded before the flags
        // are looked at, so an unreadable target is reported ahead of bad flags.
        if (cw_result r = target_.Load(spec_.source_path, spec_.description)) return r;
        if (flags_ & kReservedFlags)
            return BadArgument("print_measure_colorchart_spec", "flags", "can not use reserved flags");
        if (flags_ & kMeasure) {
            if (spec_.target_path.empty())
                return BadArgument("colorchart_spec", "target_path", "can not be empty for measuring jobs");
            // An existing file must be writable. One that does not exist is accepted, since the
            // job creates it; another error, such as a path running through a plain file, is
            // refused.
            if (access(spec_.target_path.c_str(), F_OK) == 0) {
                if (access(spec_.target_path.c_str(), W_OK) != 0) {
                    Log(kWarning, "Invalid argument: '%s:%s' - %s", "colorchart_spec", "target_path", "access is denied");
                    return CW_ACCESS;
                }
            } else if (errno != ENOENT) {
                return BadArgument("colorchart_spec", "target_path", "invalid path");
            }
        }
        if ((flags_ & kMeasure) && (flags_ & 0x3000)) {
            Log(kWarning, "Invalid argument: '%s:%s' - %s", "print_measure_colorchart_spec", "flags",
                "spectral data cannot be measured");
            return CW_NOT_IMPLEMENTED;
        }
        // A width needs units, and a length needs a width. A width with length 0 passes, and so do
        // all zeros, where Print takes the size of the loaded paper.
        if (spec_.page_width && !spec_.page_units)
            return BadArgument("colorchart_spec", "page_units", "cannot be zero if page_width/page_length are not zero");
        if (!spec_.page_width && spec_.page_length)
            return BadArgument("colorchart_spec", "page_length", "must be zero if no page size is specified");
        return CW_S_OK;
    }

    const char* GlossName() const {
        static const char* const kNames[] = {"Unknown", "Off", "FullPage", "EconoMode"};
        // A printing job with no gloss choice is described as "Off", a measuring-only job as
        // "Unknown".
        return (flags_ & kPrint) && gloss_ == 0 ? "Off" : kNames[gloss_ & 3];
    }

    // The one way a cancel becomes a Stop. Callers pass in whether the client has just asked to
    // stop; Stopping(false) tests the cancel mark alone.
    void Stopping(bool stop) {
        if (stop || cancelled()) throw Stop{CW_ABORT};
    }

    // A media-information call's failure: logged, then the stop.
    void CheckMedia(int32_t rc) {
        if (rc >= 0) return;
        Log(kError, "QVMEASURE Error (%ld) - %s: %s", long(rc), "Cannot query media info", RasterText(rc));
        throw Stop{Mapped(rc)};
    }

    // A library call's failure: logged, then the stop.
    void Check(int32_t rc, const char* what) {
        if (rc >= 0) return;
        Log(kError, "QVRASTER Error (%ld) - %s: %s", long(rc), what, RasterText(rc));
        throw Stop{Mapped(rc)};
    }

    // Expected failures are returned, while cancels and failing library calls are thrown as Stop
    // from any depth. Cleaning up is left to Run, so an early return here need not close the job.
    cw_result Print() {
        const Libraries& libs = *LoadLibraries();
        const bool printing = flags_ & kPrint, measuring = flags_ & kMeasure;
        Stopping(Status(CW_STATUS_CONNECTING));
        std::map<std::string, std::string> sku;
        // When the printer answers, all three values are required, and its own model name wins
        // over the requested one. When it does not, the requested model or the default is used,
        // and number and serial stay empty.
        if (ReadSku(device_, &sku) == CW_S_OK) {
            for (const char* key : {"SKU-MODEL-DESCRIPTION", "SKU-MODEL-NUMBER", "SKU-SERIAL-NUMBER"})
                if (!sku.count(key)) {
                    Log(kError, "printer didn't reply with expected SKU information");
                    return CW_INVALID_DATA;
                }
            model_ = sku["SKU-MODEL-DESCRIPTION"];
            number_ = sku["SKU-MODEL-NUMBER"];
            serial_ = sku["SKU-SERIAL-NUMBER"];
            if (!spec_.printer_model.empty() && spec_.printer_model != model_)
                Log(kWarning, "provided model_name doesn't match - specified: \"%s\", detected: \"%s\" - ignored model_name",
                    spec_.printer_model.c_str(), model_.c_str());
        } else {
            Log(kWarning, "Cannot query SKU information - assuming default model");
            model_ = spec_.printer_model.empty() ? kDefaultModel : spec_.printer_model;
        }
        info_ = {};
        info_.size = sizeof info_;
        if (int32_t rc = libs.QueryPrinterInfo(model_.c_str(), &info_, 0); rc < 0) {
            Log(kError, "QVRASTER Error (%ld) - %s: %s", long(rc), "Cannot collect printer informatiion", RasterText(rc));
            return rc == -4 ? CW_UNSUPPORTED : CW_INTERNAL;
        }
        if (cw_result r = ChooseSource(printing)) return r;
        sourceName_ = info_.sources[source_].name;
        stream_ = device_ ? device_->Open(kRasterPort, 300) : nullptr;
        if (!stream_) {
            Log(kWarning, "Cannot open stream to port '%hu'", kRasterPort);
            return CW_IO;
        }
        Log(kDebug, "printer connected");

        // Taken once, so the footers on all pages and the measurement file carry the same time.
        const std::time_t now = std::time(nullptr);
        if (!localtime_r(&now, &time_)) {
            Log(kError, "Cannot create timestamp");
            return CW_INTERNAL;
        }
        {
            // From here on Cancel can name the job to the printer; it reads the value from other
            // threads, hence the lock.
            std::lock_guard lock(uuidMutex_);
            uuid_ = Uuid();
        }
        Log(kDebug, "job UUID: %s", uuid_.c_str());
        // Widened before multiplying: 120000 units of 36000 make 4320000000, which does not fit in
        // 32 bits. The products are lengths at kEmuPerInch to the inch.
        pageWidth_ = uint64_t(spec_.page_width) * spec_.page_units;
        pageLength_ = uint64_t(spec_.page_length) * spec_.page_units;
        // Must come before OpenJob, because the ticket carries the source, the medium and the
        // gloss setting, and resolving the medium can change all of them.
        if (!mediaType_.empty()) {
            if (cw_result r = ResolveMedium(mediaType_)) return r;
        } else if (cw_result r = LoadedMedium()) {
            return r;
        }
        Log(kDebug, "job initialized");

        if (printing && !Quality(flags_)) return BadArgument("print_measure_colorchart_spec", "flags", "print quality is missing");
        if (cw_result r = OpenJob(libs)) return r;
        Log(kDebug, "job opened");

        // Without a requested size the wait also supplies one: MediaState stores the size of the
        // loaded paper, which LayOut needs below.
        if (!pageWidth_) WaitForPaper();
        const uint32_t res = info_.resolution ? info_.resolution : 300;
        target_.LoadPatches();
        // One record per patch, indexed like patches() and not by printed position, so the
        // readings keep their place when the patches are sorted again for the file.
        measured_.assign(target_.patches().size(), Patch{});
        const uint64_t width = pageWidth_, length = pageLength_;
        if (cw_result r = target_.LayOut(libs, model_, res, width, length, (flags_ & 7) == 3, false, false)) return r;
        if (cw_result r = target_.Sort(spec_.sorting_rule)) {
            Log(kError, "Cannot sort patches: %s (%d)", ResultText(r), int(r));
            return CW_INVALID_FILE;
        }
        // Shows the client the finished chart data; answering CW_ABORT stops the job before the
        // first page.
        Stopping(Callback(&target_.info().header) == CW_ABORT);
        const uint32_t cs = target_.colour_space();
        cmyk_ = cs == FourCC("CMYK");
        // This limit holds for printing. A measuring-only job may continue with another colour
        // space.
        if (printing && !cmyk_ && cs != FourCC("RGB ")) {
            Log(kWarning, "unsupported color space");
            return CW_UNSUPPORTED;
        }
        // The mask joins the XYZ, Lab and density bits with the two spectral ones. Check has
        // already refused the spectral bits for measuring jobs, so one of the other three must be
        // set.
        if (measuring && !(flags_ & 0x73000u))
            return BadArgument("print_measure_colorchart_spec", "flags", "no measurement data asked for");
        const qvm_layout& page = target_.page_layout();
        if (printing) {
            // At 300 pixels per inch the footer is at most 2362 pixels wide (300 x 7.874, rounded)
            // and 100 high, and never wider than the page. If the surface cannot be made, the
            // chart prints without a footer.
            const uint32_t w = std::min<uint32_t>(page.width, uint32_t(std::lround(res * 7.874)));
            footer_ = std::make_unique<Surface>(res, w, res / 3, cmyk_ ? "CMYK" : "RGB ");
            if (!footer_->valid()) {
                Log(kWarning, "Cannot create graphics context for label rendering");
                footer_.reset();
            }
            if ((flags_ & 7) == 1) DrawArrows(page);
        }
        Log(kDebug, "chart initialized");
        // Comes before StartTracking, since the tracking thread reads the weights through
        // Progress.
        BuildWeights(res);
        if (printing) StartTracking();
        Log(kDebug, "progress initialized");

        const uint32_t pages = target_.pages();
        for (uint32_t p = 0; p < pages; ++p) {
            page_ = p;
            // The last of several pages can hold fewer patches and has its own layout; a single
            // page uses the ordinary one.
            layout_ = p + 1 == pages && pages > 1 ? target_.last_page_layout() : target_.page_layout();
            WaitForPaper();
            Log(kDebug, "paper is loaded");
            Stopping(Status(CW_STATUS_READY));
            // Converts to 9600 units per inch: 8.5 inches are 7772400, and 7772400 x 96 / 9144 =
            // 81600. The height is given for print-only jobs and is 0 otherwise.
            const std::string description =
                PageDescriptionXml(uint32_t(std::lround(double(width) * 96 / 9144)),
                                   (flags_ & 7) == 1 ? uint32_t(std::lround(double(target_.page_length()) * 96 / 9144)) : 0);
            Log(kDebug, "QVRASTER_PageStart:\n%s", description.c_str());
            Stopping(false);
            Check(Locked([&] { return libs.PageStart(job_, description.c_str()); }), "Cannot open page");
            Stopping(Status(CW_STATUS_WORKING));
            Progress(1, 1, 0);
            if (printing) PrintPage(libs, res);
            if (measuring) {
                Log(kInfo, "Scanning %u patches in rows of %u...", layout_.patches, layout_.patches_per_row);
                const int32_t rc = Locked([&] {
                    return libs.MeasurementStart(job_, &layout_, 0, 0, 0, 0, layout_.patches_per_row, layout_.patches,
                                                 MeasurementKind(), delay_);
                });
                // Tested ahead of Check, which would log its general error; here the log names the
                // missing measuring support and the job ends as unsupported.
                if (rc == -53) {
                    Log(kError, "measurement not supported");
                    return CW_UNSUPPORTED;
                }
                Check(rc, "Cannot trigger measurements");
                // Waits until the printer has finished scanning; the readings are fetched after
                // that.
                PollStatus();
                if (cw_result r = ReadMeasurements(libs)) return r;
            }
            const int32_t rc = Locked([&] { return libs.PageEnd(job_); });
            // The page is closed even after a cancel, but then its error is ignored, so that the
            // job ends as cancelled and not with a follow-up failure.
            if (!cancelled()) Check(rc, "Cannot close page");
        }
        Stopping(false);
        // Printing progress ends here, before the file is written and the finished status goes
        // out.
        StopTracking();
        if (measuring)
            if (cw_result r = WriteMeasurements()) return r;
        Status(CW_STATUS_FINISHED);
        return CW_S_OK;
    }

    // The page's measurements into its patch records.
    cw_result ReadMeasurements(const Libraries& libs) {
        const char* text = nullptr;
        uint32_t length = 0;
        const int32_t rc = Locked([&] { return libs.MeasurementEnd(job_, &text, &length); });
        Check(rc, "Cannot retrieve measurements");
        cmsContext context = cmsCreateContext(nullptr, nullptr);
        cmsHANDLE it8 = text && length ? cmsIT8LoadFromMem(context, text, length) : nullptr;
        // The one way out once the context exists: it frees the table and then the context, and
        // logs any failure.
        auto done = [&](cw_result r) {
            if (it8) cmsIT8Free(it8);
            cmsDeleteContext(context);
            if (r) Log(kError, "Invalid measurement data");
            return r;
        };
        if (!it8) return done(CW_INVALID_DATA);
        struct Column {
            uint32_t bit;
            const char* name;
            float Patch::*field;
            int index;
        };
        // The index is the place in the patch record: 0 to 2 go to xyz, 3 to 5 to abL, 6 to 8 to
        // density. Lab is stored as a, b, L, so index 5 is abL[2].
        static const Column kColumns[] = {
            {0x10000, "XYZ_X", nullptr, 0}, {0x10000, "XYZ_Y", nullptr, 1}, {0x10000, "XYZ_Z", nullptr, 2},
            {0x20000, "LAB_A", nullptr, 3}, {0x20000, "LAB_B", nullptr, 4}, {0x20000, "LAB_L", nullptr, 5},
            {0x40000, "D_RED", nullptr, 6}, {0x40000, "D_GREEN", nullptr, 7}, {0x40000, "D_BLUE", nullptr, 8}};
        if (flags_ & 0x3000) return done(CW_INVALID_DATA);  // no spectral data from this back end
        // The page's first position in print order: with 400 patches to a page, page_ 2 starts at
        // 800. This needs each page before the last to be full.
        const uint32_t first = page_ * target_.per_page();
        const uint32_t rows = uint32_t(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_SETS"));
        // A row more or less would assign the readings to the wrong patches, so the whole page is
        // refused.
        if (rows != layout_.patches) return done(CW_INVALID_DATA);
        for (const Column& c : kColumns) {
            if (!(flags_ & c.bit)) continue;
            const int col = cmsIT8FindDataFormat(it8, c.name);
            if (col < 0) return done(CW_INVALID_DATA);
            for (uint32_t r = 0; r < rows; ++r) {
                // Row r of the answer is the r-th printed patch of this page, and order() turns
                // that position into the index of the patch.
                Patch& p = measured_[target_.order()[first + r]];
                float* slot = c.index < 3 ? &p.xyz[c.index] : c.index < 6 ? &p.abL[c.index - 3] : &p.density[c.index - 6];
                *slot = float(cmsIT8GetDataRowColDbl(it8, int(r), col));
            }
        }
        return done(CW_S_OK);
    }

    // The measurement file in the format the flags ask for, written beside
    // the target and renamed when whole, so no partial file is left.
    cw_result WriteMeasurements() {
        // Bits 24 to 26 choose the format: 0x03000000 gives 3, the data-only file. Values without
        // a format of their own give CGATS.17.
        const uint32_t format = (flags_ >> 24) & 7;
        enum { kCgats17, kCgats5, kDataOnly, kRowLength, kCti3 };
        const int kind = format == 1 ? kCgats5 : format == 3 ? kDataOnly : format == 4 ? kRowLength
                         : format == 5 ? kCti3 : kCgats17;
        cw_result sorted = target_.Sort(kind == kDataOnly ? "MONACO" : spec_.sorting_rule);
        if (sorted == CW_UNSUPPORTED) {
            Log(kWarning, "Assuming default order");
            // A data-only file is sorted by the MONACO rule; if that is unsupported for this
            // chart, the requested rule gets a second try.
            if (kind == kDataOnly) sorted = target_.Sort(spec_.sorting_rule);
        }
        if (sorted) {
            Log(kError, "Cannot sort patches: %s (%d)", ResultText(sorted), int(sorted));
            return CW_INVALID_FILE;
        }
        std::vector<std::string> columns;
        const uint32_t cs = target_.colour_space();
        const bool cmyk = cs == FourCC("CMYK");
        if (flags_ & 0x80000) {
            if (cmyk) columns = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
            else if (cs == FourCC("RGB ")) columns = {"RGB_R", "RGB_G", "RGB_B"};
            else {
                Log(kError, "Cannot handle color charts defined in spaces other than RGB or CMYK");
                return CW_UNSUPPORTED;
            }
        }
        // The columns are named in the order device, density, Lab, XYZ. The row loop below appends
        // its values in the same order, so both lists must change together.
        if (flags_ & 0x40000) columns.insert(columns.end(), {"D_RED", "D_GREEN", "D_BLUE"});
        if (flags_ & 0x20000) columns.insert(columns.end(), {"LAB_L", "LAB_A", "LAB_B"});
        if (flags_ & 0x10000) columns.insert(columns.end(), {"XYZ_X", "XYZ_Y", "XYZ_Z"});
        const bool samples = flags_ & 0x100000;
        // Quotes and line breaks would end a quoted field early, so they become apostrophes: A "B"
        // is written as A 'B'.
        auto quoted = [](std::string t) {
            for (char& c : t)
                if (c == '"' || c == '\n' || c == '\r') c = '\'';
            return t;
        };
        std::string temp;
        const int fd = CreateBeside(spec_.target_path, &temp);
        FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!f) {
            // Saved first, because close and unlink can overwrite errno before it is logged.
            const int e = errno;
            if (fd >= 0) close(fd), unlink(temp.c_str());
            Log(kWarning, "Cannot open file '%s': %d - %s", spec_.target_path.c_str(), e, std::strerror(e));
            return CW_FILESYSTEM;
        }
        const uint32_t n = target_.channels();
        const uint32_t count = target_.info().patch_count;
        if (kind != kDataOnly) {
            const std::string description = quoted(target_.description());
            char created[96];
            // Both tables are indexed by kind and must follow the order of the enum above. The
            // empty entries belong to the data-only format, which skips this block.
            static const char* const kHead[] = {"CGATS.17\nDESCRIPTOR\t\"%s\"\n", "CGATS.5\nFILE_DESCRIPTOR\t\"%s\"\n", "",
                                                "LGOROWLENGTH 34\n", "CTI3\nDESCRIPTOR\t\"%s\"\n"};
            static const char* const kCreated[] = {"CREATED\t\"%Y-%m-%dT%H:%M:%S\"\n", "CREATED\t\"%B %d, %Y\"\n", "",
                                                   "CREATED\t\"%m/%d/%Y\" # Time: %H:%M\n", "CREATED\t\"%B %d, %Y\"\n"};
            std::strftime(created, sizeof created, kCreated[kind], &time_);
            // This header has no place for a description, so it is written as it stands.
            if (kind == kRowLength) std::fputs(kHead[kind], f);
            else std::fprintf(f, kHead[kind], description.c_str());
            std::fputs(created, f);
            if (kind == kRowLength) {
                std::fputs("MEASUREMENT_SOURCE\t\"Illumination=Unknown ObserverAngle=Unknown WhiteBase=Abs Filter=Unknown\"\n"
                           "ILLUMINATION_NAME\t\"D50\"\nOBSERVER_ANGLE\t\"2\"\nKEYWORD\t\"SampleID\"\nKEYWORD\t\"SAMPLE_NAME\"\n",
                           f);
            } else {
                const std::string tag = DebugTag();
                std::fprintf(f,
                             "ORIGINATOR\t\"%s\"\nSERIAL\t\"%s\"\nINSTRUMENTATION\t\"Corvanne, %s (%s), SN %s\"\n"
                             "MEASUREMENT_GEOMETRY\t45/0\nMEASUREMENT_SOURCE\t\"white LED\"\nFILTER\t\"uv\"\n"
                             "POLARIZATION\t\"no\"\nSAMPLE_BACKING\t\"black\"\n"
                             "PRINT_CONDITIONS\t\"Print Quality: %s, Gloss Enhancer: %s\"\nMANUFACTURER\t\"\"\n"
                             "MATERIAL\t\"%s\"\nTARGET_TYPE\t\"%s\"\n",
                             quoted(tag.empty() ? kVersionBanner : tag).c_str(), uuid_.c_str(), quoted(model_).c_str(),
                             quoted(number_).c_str(), quoted(serial_).c_str(),
                             Quality(flags_) ? Quality(flags_) : "Best_Graphics", GlossName(),
                             quoted(mediumName_).c_str(), description.c_str());
            }
            if (kind == kCgats17)
                std::fputs("WEIGHTING_FUNCTION\t\"ILLUMINANT, D50\"\nWEIGHTING_FUNCTION\t\"OBSERVER, 2 degree\"\n"
                           "WEIGHTING_FUNCTION\t\"DENSITY, ISO Status E\"\n",
                           f);
            if (kind == kCti3) {
                // The limit is the largest channel sum of any patch: device values 100, 80, 60 and
                // 20 add up to 260.
                double limit = 0;
                for (const Patch& p : target_.patches()) {
                    double sum = 0;
                    for (uint32_t c = 0; c < n; ++c) sum += p.device[c];
                    limit = std::max(limit, sum);
                }
                // With both XYZ and Lab in the file, XYZ is the one named here.
                const char* measured = flags_ & 0x10000 ? "XYZ" : flags_ & 0x20000 ? "LAB" : "";
                std::fprintf(f, "DEVICE_CLASS\t\"OUTPUT\"\nTOTAL_INK_LIMIT\t%f\nCOLOR_REP\t\"%s_%s\"\n", limit,
                             cmyk ? "CMYK" : "RGB", measured);
            }
            // The two sample columns are counted separately as they are not in the list: CMYK with
            // Lab and samples makes 4 + 3 + 2 = 9 fields.
            std::fprintf(f, "NUMBER_OF_SETS\t%u\nNUMBER_OF_FIELDS\t%u\n\nBEGIN_DATA_FORMAT\n", count,
                         unsigned(columns.size() + (samples ? 2 : 0)));
            if (samples) std::fputs(kind == kRowLength ? "\tSampleID\tSAMPLE_NAME" : "\tSAMPLE_ID\tSAMPLE_NAME", f);
            for (const std::string& c : columns) std::fprintf(f, "\t%s", c.c_str());
            std::fputs("\nEND_DATA_FORMAT\n\nBEGIN_DATA\n", f);
        }
        for (uint32_t i = 0; i < count; ++i) {
            // The same index serves both records, so device values and readings on a line belong
            // to the same patch.
            const uint32_t row = target_.order()[i];
            const Patch& p = target_.patches()[row];
            const Patch& m = measured_[row];
            if (samples) {
                // The length is bounded because a name can fill its array without a closing zero.
                std::string sample(p.name, strnlen(p.name, sizeof p.name));
                std::fprintf(f, "\t%d\t\"%s\"", p.number, quoted(sample).c_str());
            }
            std::vector<float> values;
            if (flags_ & 0x80000) values.insert(values.end(), p.device, p.device + n);
            if (flags_ & 0x40000) values.insert(values.end(), m.density, m.density + 3);
            // Back to the column order L, a, b from the stored a, b, L.
            if (flags_ & 0x20000) values.insert(values.end(), {m.abL[2], m.abL[0], m.abL[1]});
            if (flags_ & 0x10000) values.insert(values.end(), m.xyz, m.xyz + 3);
            for (float v : values) std::fprintf(f, "\t%f", double(v));
            std::fputs("\n", f);
        }
        if (kind != kDataOnly) std::fputs("END_DATA\n", f);
        // Buffered text may fail to reach the disk only now, so the flush is tested together with
        // the stream's error mark before the file counts as whole.
        const bool ok = std::fflush(f) == 0 && !std::ferror(f);
        std::fclose(f);
        std::error_code ec;
        // The target keeps its earlier content until this step; on a failure the temporary file is
        // removed and the target stays as it was.
        if (ok) std::filesystem::rename(temp, spec_.target_path, ec);
        if (!ok || ec) {
            unlink(temp.c_str());
            Log(kWarning, "Cannot open file '%s': %d - %s", spec_.target_path.c_str(), ec.value(), ec.message().c_str());
            return CW_FILESYSTEM;
        }
        return CW_S_OK;
    }

    // The printer's service at port: the request sent, the whole answer read.
    static int32_t Exchange(void* self, uint16_t port, const char* request, uint32_t length, char* answer, uint32_t size) {
        // Opens a connection of its own for each request, apart from the job's stream. Returns the
        // number of bytes read, or -1 on failure. Reading ends when the other side has no more or
        // the buffer is full, and no closing zero is added.
        auto* p = static_cast<print_measure_colorchart_process*>(self);
        std::unique_ptr<qvcf::PrinterStream> s = p->device_ ? p->device_->Open(port, 15) : nullptr;
        if (!s) return -1;
        for (uint32_t sent = 0; sent < length;) {
            const long n = s->Send(request + sent, length - sent, 15);
            if (n <= 0) return -1;
            sent += uint32_t(n);
        }
        uint32_t got = 0;
        while (got < size) {
            const long n = s->Receive(answer + got, size - got, 15);
            if (n < 0) return -1;
            if (n == 0) break;
            got += uint32_t(n);
        }
        return int32_t(got);
    }

    // Runs one library call under jobLock_, or answers -55 without calling when no job is open.
    // The mutex is not recursive, so the call must not lead back into Locked or EndJob on the same
    // thread.
    template <typename F>
    int32_t Locked(F call) {
        std::lock_guard lock(jobLock_);
        return job_ ? call() : -55;
    }

    cw_result ChooseSource(bool printing) {
        // No more than eight sources are looked at, even if the library counts more.
        const uint32_t n = std::min<uint32_t>(info_.source_count, 8);
        if (n == 0) return CW_INTERNAL;
        bool multiRoll = false;
        for (uint32_t i = 0; i < n; ++i) multiRoll |= !strcasecmp(info_.sources[i].name, "Roll1");
        source_ = 0;
        if (!mediaSource_.empty()) {
            std::string want = mediaSource_;
            // "Roll" and "Roll1" mean the same source on different models, so the request is
            // translated to the name this printer uses.
            if (multiRoll && !strcasecmp(want.c_str(), "Roll")) want = "Roll1";
            if (!multiRoll && !strcasecmp(want.c_str(), "Roll1")) want = "Roll";
            for (uint32_t i = 0; i < n; ++i)
                if (!strcasecmp(info_.sources[i].name, want.c_str())) return source_ = i, CW_S_OK;
            Log(kWarning, "invalid media source: '%s'", mediaSource_.c_str());
            return CW_FAILED;
        }
        // A measuring-only job prefers the first source that holds paper; a printing job without a
        // request starts from the first source listed.
        if (!printing)
            for (uint32_t i = 0; i < n; ++i)
                if (info_.sources[i].loaded == 1) return source_ = i, CW_S_OK;
        return CW_S_OK;
    }

    // A medium text: id[:short id][,"name"]. An id alone, or a custom
    // medium's 32 hexadecimal digits, is looked up in the printer's list.
    cw_result ResolveMedium(const std::string& text) {
        if (text.empty()) {
            mediumId_.clear(), mediumName_.clear(), mediumBuiltin_.clear();
            return CW_S_OK;
        }
        const size_t comma = text.find(',');
        // Example: PLAIN:7,"Plain paper" gives the id PLAIN, the short id 7 and the name Plain
        // paper. Without a comma or colon, the whole text is the id.
        std::string id = text.substr(0, comma);
        std::string name;
        bool ok = !id.empty() && id.size() <= 39;
        if (comma != std::string::npos) {
            const std::string rest = text.substr(comma + 1);
            // The name needs an opening quote and a closing one as the last character, with none
            // in between, and holds at most 79 bytes.
            ok = ok && rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
                 rest.find('"', 1) == rest.size() - 1 && rest.size() - 2 <= 79;
            if (ok) name = rest.substr(1, rest.size() - 2);
        }
        const size_t colon = id.find(':');
        const std::string shortId = colon == std::string::npos ? "" : id.substr(colon + 1);
        id = id.substr(0, colon);
        ok = ok && !id.empty() && shortId.size() <= 15;
        if (!ok) {
            Log(kWarning, "Invalid argument: '%s:%s' - %s", "print_measure_colorchart_spec", "media_type",
                "is incorrectly formatted");
            return CW_INVALID_ARG;
        }
        // Already resolved, so the stored name and short id stay and the printer is not asked
        // again.
        if (id == mediumId_) return CW_S_OK;
        const bool custom = id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
        // A name supplied with an ordinary id is taken as given; otherwise the printer's list must
        // know the id, or the job fails.
        if (name.empty() || custom) {
            if (cw_result r = GetMediumList(device_, &mediumList_)) return r;
            auto it = mediumList_.media.find(id);
            if (it == mediumList_.media.end()) {
                Log(kWarning, "custom paper type doesn't exist: '%s'", id.c_str());
                return CW_FAILED;
            }
            mediumId_ = id;
            mediumBuiltin_ = it->second.builtin;
            mediumName_ = it->second.name;
            // An explicit gloss choice stands. Without one, a medium that takes gloss gets 3
            // (EconoMode) and others get 1 (Off).
            if (gloss_ == 0) gloss_ = it->second.flags & kMediumGloss ? 3 : 1;
            return CW_S_OK;
        }
        mediumId_ = id;
        mediumBuiltin_ = shortId;
        mediumName_ = name;
        return CW_S_OK;
    }

    // Without a medium asked for: the printer's loaded one, or the first
    // it reports after waiting for paper.
    cw_result LoadedMedium() {
        Log(kInfo, "media not provided");
        std::map<std::string, MediaSource> sources;
        bool unreachable = false;
        if (cw_result r = EnumMediaSources(device_, &sources, &unreachable)) {
            // When the printer cannot be asked, the job goes on with no medium set; other errors
            // end it.
            if (!unreachable) return r;
            Log(kWarning, "printer reports no media sources - assuming the loaded medium");
            return CW_S_OK;
        }
        // The source asked for when it is loaded, else (none asked for) the
        // first loaded one.
        const MediaSource* loaded = nullptr;
        std::string loadedName;
        for (const auto& [name, source] : sources)
            if (source.loaded && (!loaded || !strcasecmp(name.c_str(), sourceName_.c_str())))
                loaded = &source, loadedName = name;
        // Without a requested source any loaded one will do, and sourceName_ follows it into the
        // ticket. With a request, a different source does not count.
        if (loaded && (mediaSource_.empty() || !strcasecmp(loadedName.c_str(), sourceName_.c_str()))) {
            sourceName_ = loadedName;
            return ResolveMedium(loaded->medium);
        }
        Log(kInfo, "no media loaded or source mismatch");
        // Called for its side effects: it can fill mediumList_, where MediaState later finds the
        // name of the medium. The medium itself is cleared again below.
        if (!sources.empty())
            if (cw_result r = ResolveMedium(sources.begin()->second.medium)) return r;
        // An empty id lets MediaState accept whatever medium is loaded and record it.
        mediumId_.clear(), mediumName_.clear();
        WaitForPaper();
        return CW_S_OK;
    }

    // What the printer has loaded: the chart library's view, else the
    // printer's media sources; false when neither can tell.
    bool ReadMedia(qvm_media_list* list) {
        const int32_t rc = Locked([&] { return LoadLibraries()->GetMediaInfo(job_, list); });
        // -53 means the library cannot tell, and -55 is also what Locked answers while no job is
        // open, as when LoadedMedium waits for paper. Both lead to the printer's own list; other
        // errors stop the job.
        if (rc != -53 && rc != -55) {
            CheckMedia(rc);
            return true;
        }
        std::map<std::string, MediaSource> sources;
        bool unreachable = false;
        if (cw_result r = EnumMediaSources(device_, &sources, &unreachable)) {
            if (unreachable) return false;
            throw Stop{r};
        }
        *list = {};
        for (const auto& [name, source] : sources) {
            if (list->count == 8) break;
            qvm_media& m = list->media[list->count++];
            std::snprintf(m.source, sizeof m.source, "%s", name.c_str());
            std::snprintf(m.medium, sizeof m.medium, "%s", source.medium.c_str());
            m.loaded = source.loaded ? 1 : 0;
            // With a unit of 1 the sizes below are already full lengths, as MediaState multiplies
            // by the unit. They are capped at 32 bits so that a huge value does not wrap to a
            // small one.
            m.unit = 1;
            m.width = uint32_t(std::min<uint64_t>(source.width, UINT32_MAX));
            m.length = uint32_t(std::min<uint64_t>(source.length, UINT32_MAX));
        }
        return true;
    }

    // The media state of what is loaded (0 ready), taking its size, source
    // and medium when it is ready.
    uint32_t MediaState(const qvm_media_list& list) {
        // The printer's word on what is loaded where stands over the raster
        // library's model description: the chosen source when it is loaded,
        // else the first loaded one, unless the job asked for a source.
        const qvm_media* m = nullptr;
        auto sourceOf = [](const qvm_media& e) { return std::string(e.source, strnlen(e.source, sizeof e.source)); };
        for (uint32_t i = 0; i < std::min<uint32_t>(list.count, 8); ++i)
            if (list.media[i].loaded == 1 && (!m || !strcasecmp(sourceOf(list.media[i]).c_str(), sourceName_.c_str())))
                m = &list.media[i];
        // The codes, in the order tested: 1 nothing loaded, 2 another source than requested, 3
        // another medium, 4 the wrong size, 5 too small for a job without a size, 0 ready.
        if (!m) return 1;
        const std::string source = sourceOf(*m);
        const std::string medium(m->medium, strnlen(m->medium, sizeof m->medium));
        if (!mediaSource_.empty() && strcasecmp(source.c_str(), sourceName_.c_str())) return 2;
        if (!mediumId_.empty() && strcasecmp(medium.c_str(), mediumId_.c_str())) return 3;
        const uint64_t w = uint64_t(m->unit) * m->width, l = uint64_t(m->unit) * m->length;
        // Sizes count as equal up to a difference of 108000, about 0.118 inch: 7650000 suits a
        // page of 7560000.
        auto near = [](uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= 108000; };
        if (pageWidth_) {
            // Either the width fits or the length does; a length of 0 is not compared.
            if (!near(w, pageWidth_) && !(l != 0 && near(l, pageLength_))) return 4;
        } else if (w < 7452000 || (l != 0 && l < 9950400)) {
            return 5;
        }
        // The first suitable paper fixes the size of the job, so later pages are held to it by the
        // test above.
        if (!pageWidth_) pageWidth_ = w, pageLength_ = l;
        sourceName_ = source;
        if (mediumId_.empty()) {
            mediumId_ = medium;
            // The id stands in for a name the list does not have.
            auto it = mediumList_.media.find(medium);
            mediumName_ = it != mediumList_.media.end() ? it->second.name : medium;
        }
        return 0;
    }

    // Polls what is loaded until it suits the job, telling the client each
    // change of the media state; a printer that cannot tell is taken as
    // ready.
    void WaitForPaper() {
        for (;;) {
            Stopping(false);
            qvm_media_list list{};
            if (!ReadMedia(&list)) {
                if (mediaState_ != 0) Log(kInfo, "printer reports no media - assuming paper is loaded");
                mediaState_ = 0;
                return;
            }
            const uint32_t state = MediaState(list);
            // mediaState_ starts at a value no state uses, so the first state is always told. It
            // is kept between pages, so paper that stays ready is not announced again.
            if (state != mediaState_) {
                mediaState_ = state;
                cw_note_info note{};
                std::memcpy(note.header.id, "NOTE", 4);
                note.header.size = sizeof note;
                note.media_state = state;
                Stopping(Callback(&note.header) == CW_ABORT);
            }
            if (state == 0) return;
            std::unique_lock lock(waitMutex_);
            // Looks again after five seconds, or at once on a cancel, which the check at the top
            // of the loop turns into a stop.
            waitCv_.wait_for(lock, kPollInterval, [&] { return cancelled(); });
        }
    }

    // Sends the job's bytes, going on after a partial send until all are out. Answers 1 for
    // success and 0 for failure; it cannot throw a Stop through the library.
    static int Data(const char* bytes, uint32_t length, void* self) {
        auto* p = static_cast<print_measure_colorchart_process*>(self);
        if (!p->stream_) {
            Log(kCritical, "Cannot send data: Connection released");
            return 0;
        }
        uint32_t sent = 0;
        while (sent < length) {
            const long n = p->stream_->Send(bytes + sent, length - sent, p->streamTimeout_);
            if (n <= 0) {
                Log(kWarning, "I/O Error - unable to send data");
                return 0;
            }
            sent += uint32_t(n);
        }
        return 1;
    }

    static int Response(char* buffer, uint32_t size, uint32_t* length, void* self) {
        auto* p = static_cast<print_measure_colorchart_process*>(self);
        if (!p->stream_) {
            Log(kCritical, "Cannot recv data: Connection released");
            return 0;
        }
        // Receiving nothing counts as success with a length of 0; a negative count is the failure.
        const long n = p->stream_->Receive(buffer, size, p->streamTimeout_);
        if (n < 0) {
            Log(kWarning, "I/O Error - unable to receive data");
            return 0;
        }
        *length = uint32_t(n);
        return 1;
    }

    static int Control(uint32_t code, const void* value, uint32_t size, void* self) {
        auto* p = static_cast<print_measure_colorchart_process*>(self);
        // Takes one setting, the stream's time limit as four bytes; anything else is refused with
        // 0. The bytes are copied because the pointer need not be aligned, and the limit is capped
        // at 3600.
        if (code != 1 || size != 4 || !value) return 0;
        uint32_t t;
        std::memcpy(&t, value, 4);
        p->streamTimeout_ = int(std::min<uint32_t>(t, 3600));
        p->legacy_ = false;
        return 1;
    }

    cw_result OpenJob(const Libraries& libs) {
        JobTicket t;
        t.model = model_;
        t.title = target_.description();
        t.source = sourceName_;
        t.mediumId = mediumId_;
        t.builtinUniqueId = mediumBuiltin_;
        t.glossSupported = info_.caps_a & 0x4000000u;
        t.gloss = GlossName();
        t.quality = Quality(flags_) ? Quality(flags_) : "Best_Graphics";
        t.jobUuid = uuid_;
        t.tag = DebugTag();
        t.folder = ModuleFolder();
        // Every colour space other than RGB gets a CMYK ticket; printing jobs in a third space are
        // refused later in Print.
        t.cmyk = target_.colour_space() != FourCC("RGB ");
        const std::string ticket = JobTicketXml(t);
        Stopping(Status(CW_STATUS_BUSY));
        Log(kDebug, "QVRASTER_JobStart:\n%s", ticket.c_str());
        qvr_job_procs procs{sizeof(qvr_job_procs), 32768, &Data, &Response, &Control, this, nullptr};
        for (int attempt = 0;; ++attempt) {
            Stopping(false);
            int32_t rc;
            {
                // Locked cannot be used here, because it answers -55 while job_ is null and would
                // never make the call that sets it.
                std::lock_guard lock(jobLock_);
                rc = libs.JobStart(&job_, ticket.c_str(), &procs);
            }
            if (rc < 0) {
                Log(kError, "QVRASTER Error (%ld) - %s: %s", long(rc), "Cannot open job", RasterText(rc));
                return rc == -61 ? CW_IO : CW_INTERNAL;
            }
            int32_t state = 0, code = 0, kind = 0;
            float value = 0;
            rc = Locked([&] { return libs.GetStatus(job_, &state, &code, &kind, &value); });
            if (rc < 0) {
                EndJob(false);
                Log(kError, "QVMEASURE Error (%ld) - %s: %s", long(rc), "Cannot retrieve status", RasterText(rc));
                return Mapped(rc);
            }
            // Codes 9 to 14 are outcomes such as succeeded, failed or time out, which a job just
            // opened cannot have reached. The job is closed and opened once more; a second such
            // answer ends the run.
            if (code < 9 || code > 14) break;
            // An earlier job's result is still pending on the printer.
            EndJob(false);
            if (attempt) return CW_INVALID_DATA;
            Log(kInfo, "Recovering after previous unsucceeded job");
        }
        PollStatus();
        return CW_S_OK;
    }

    void DrawArrows(const qvm_layout& page) {
        const uint32_t h = page.leader_last > page.leader_first ? page.leader_last - page.leader_first + 1 : 0;
        // A leader strip under four rows has no room for an arrow; arrows_ then stays null and Row
        // copies the chart unchanged.
        if (h < 4) return;
        const uint32_t w = h / 2;
        arrows_ = std::make_unique<Surface>(info_.resolution ? info_.resolution : 300, w, h, cmyk_ ? "CMYK" : "RGB ");
        if (!arrows_->valid()) {
            arrows_.reset();
            return;
        }
        const int W = int(w), H = int(h);
        arrows_->BeginPage();
        // An arrow pointing to the first row: for 32 x 64 pixels the tip is at (16,0), the head
        // ends at row 32, and the shaft runs from x 14 to 18 down to row 63.
        arrows_->FillPolygon({{W / 2, 0}, {W - 1, H / 2}, {9 * W / 16, H / 2}, {9 * W / 16, H - 1}, {7 * W / 16, H - 1},
                              {7 * W / 16, H / 2}, {0, H / 2}},
                             true);
        arrows_->EndPage();
    }

    void PrintPage(const Libraries& libs, uint32_t res) {
        const uint32_t n = target_.channels();
        const uint32_t footerH = footer_ ? footer_->height() : 0;
        const std::string format = RasterFormatXml(cmyk_, res);
        Log(kDebug, "QVRASTER_RasterStart: [%ldx%ld]\n%s", long(layout_.width), long(layout_.height + footerH),
            format.c_str());
        // The raster is opened tall enough for chart and footer together, since the footer's rows
        // follow the chart's in the same raster.
        Check(Locked([&] {
                  return libs.RasterStart(job_, format.c_str(), 0, 0, 0, layout_.width, layout_.height + footerH,
                                          layout_.width, layout_.height + footerH);
              }),
              "Cannot open raster");
        const uint32_t first = page_ * target_.per_page();
        // The last page takes what is left: of 1000 patches at 400 to a page, the third holds 200.
        const uint32_t count = std::min<uint32_t>(target_.per_page(), target_.info().patch_count - first);
        std::vector<float> values(size_t(count) * n);
        // The device values go out in print order, n to a patch without gaps, so patch i starts at
        // i * n.
        for (uint32_t i = 0; i < count; ++i) {
            const Patch& patch = target_.patches()[target_.order()[first + i]];
            std::copy(patch.device, patch.device + n, &values[size_t(i) * n]);
        }
        // Reset before the tracking thread is woken, which takes its starting count from y_.
        y_ = 0;
        rowsTotal_ = layout_.height + footerH;
        WakeTracking();
        row_.assign(size_t(layout_.width) * n, 0);
        Log(kDebug, "starting to render chart...");
        qvm_chart chart{target_.colour_space(), n, 8, &RowProc, this, job_, &Exchange};
        qvm_values vals{uint32_t(values.size()), values.data(), !cmyk_};
        // Not wrapped in Locked: the rows come back through RowProc on the way, and Row takes the
        // lock itself for each one. Holding it here would block the thread on its own mutex.
        const int32_t rc = libs.RenderColorChart(&chart, &layout_, &vals, nullptr, nullptr, nullptr);
        if (rc < 0) {
            Log(kError, "Cannot render/send chart");
            // The raster is closed before the stop; the outcome of that call is ignored because
            // the job is dropped anyway.
            Locked([&] { return libs.RasterEnd(job_); });
            throw Stop{rc == -54 ? CW_ABORT : rc == -61 ? CW_IO : CW_INTERNAL};
        }
        Log(kDebug, "chart rendered successfuly, start drawing footer...");
        if (footer_) {
            DrawFooter();
            Log(kDebug, "start rendering footer");
            // The footer lines up with the chart's left edge unless it would run past the right
            // one: for a width of 7200, a left of 6000 and a footer of 2362 it starts at 4838.
            const uint32_t left = std::min(layout_.left, layout_.width - footer_->width());
            for (uint32_t y = 0; y < footerH; ++y) {
                // White is no ink in CMYK, hence 0, and full light in RGB, hence 255. The row
                // still holds the previous line, so it is cleared each time.
                std::fill(row_.begin(), row_.end(), cmyk_ ? 0 : 255);
                std::memcpy(&row_[size_t(left) * n], footer_->Row(y), size_t(footer_->width()) * n);
                Stopping(false);
                Check(Locked([&] { return libs.RasterRow(job_, row_.data()); }), "Cannot print label");
            }
            Log(kDebug, "footer rendered");
        }
        Log(kDebug, "closing raster");
        Check(Locked([&] { return libs.RasterEnd(job_); }), "Cannot close raster");
        Log(kDebug, "raster closed");
        // A wake in the middle of tracking makes TrackPage return and Track start it afresh, now
        // from the final row count.
        WakeTracking();
        Log(kDebug, "synchronizing...");
        // Waits for the printer to become ready before the page is measured or closed.
        PollStatus();
        Log(kDebug, "...synchronized");
        Progress(3, 1, 100);
    }

    void DrawFooter() {
        Surface& f = *footer_;
        const int w = int(f.width()), h = int(f.height());
        f.BeginPage();
        // Drawn anew for each page because of the page number. Text starts at the left edge and at
        // five eighths of the width, or ends at the right edge, on two lines; at 2362 x 100 pixels
        // those positions are x 1476 and y 62.
        f.SetFont("Helvetica", 18, 0);
        f.Text(0, 0, 0, target_.description());
        f.SetFont("Helvetica", 8, 0);
        if (target_.pages() > 1) f.Text(0, 5 * h / 8, 0, std::to_string(page_ + 1) + "/" + std::to_string(target_.pages()));
        f.Text(5 * w / 8, 0, 0, model_ + " (" + number_ + ")");
        f.Text(5 * w / 8, 5 * h / 8, 0, mediumName_);
        f.Text(w - 1, 0, 1, serial_);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &time_);
        f.Text(w - 1, 5 * h / 8, 1, when);
        // The pixels are converted here, so this must come before PrintPage reads the rows.
        f.EndPage();
    }

    static int32_t RowProc(void* self, const uint8_t* row) {
        return static_cast<print_measure_colorchart_process*>(self)->Row(row);
    }

    int32_t Row(const uint8_t* in) {
        // Answers with a code instead of throwing, as the caller is the library. PrintPage turns a
        // rendering that ends in -54 into CW_ABORT.
        if (cancelled()) return -54;
        const Libraries& libs = *LoadLibraries();
        const uint32_t n = target_.channels();
        // Copies as many bytes as PrintPage sized row_ for, giving a row that the arrows can be
        // drawn into.
        std::memcpy(row_.data(), in, row_.size());
        // The first test keeps the unsigned subtraction from wrapping above the strip.
        if (arrows_ && y_ >= layout_.leader_first && y_ - layout_.leader_first < arrows_->height()) {
            // Nine arrows for CMYK and six for RGB, as i starts at 1 and stays below count.
            const uint32_t count = cmyk_ ? 10 : 7, aw = arrows_->width();
            const uint8_t* arrow = arrows_->Row(y_ - layout_.leader_first);
            for (uint32_t i = 1; i < count; ++i) {
                // Centres are evenly spaced: a strip from 100 with width 6000 puts the first CMYK
                // arrow at 700. An arrow that would cross either edge of the row is left out.
                const uint32_t centre = layout_.leader_left + i * layout_.leader_width / count;
                if (centre < aw / 2 || centre - aw / 2 + aw > layout_.width) continue;
                std::memcpy(&row_[size_t(centre - aw / 2) * n], arrow, size_t(aw) * n);
            }
        }
        ++y_;
        return Locked([&] { return libs.RasterRow(job_, row_.data()); });
    }

    bool Status(uint32_t status) {
        // Stored before the client is told, because the tracking thread decides by this value
        // whether to go on. The return value is true when the client wants to stop, which callers
        // hand to Stopping.
        status_ = status;
        return SendStatus(status);
    }

    uint32_t MeasurementKind() const {
        const bool spectral = flags_ & 0x3000, xyz = flags_ & 0x10000, lab = flags_ & 0x20000, density = flags_ & 0x40000;
        // The library takes one kind at a time: Lab alone gives 3, while Lab with XYZ gives 0.
        if (spectral + xyz + lab + density != 1) return 0;
        return spectral ? 1 : xyz ? 2 : lab ? 3 : 4;
    }

    // Polls the printer's status until it is ready, telling the client its
    // state and the progress of what it does.
    void PollStatus() {
        static const char* const kProcess[] = {"idle",      "preparing",  "finishing", "processing", "printing",
                                               "drying",    "calibrating", "scanning", "cancelling", "succeeded",
                                               "failed",    "cancelled",   "scan error", "skew error", "time out",
                                               "waiting queue"};
        // Turns the printer's process code into a step of Progress: 4, printing, becomes step 3,
        // and 7, scanning, becomes 6. Codes marked -1 leave the loop before the table is used.
        static const int kStep[] = {0, 1, 8, 0, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, 0, 0};
        const Libraries& libs = *LoadLibraries();
        for (;;) {
            Stopping(false);
            int32_t state = 0, code = 0, kind = 0;
            float value = 0;
            const int32_t rc = Locked([&] { return libs.GetStatus(job_, &state, &code, &kind, &value); });
            if (rc < 0) {
                Log(kError, "QVMEASURE Error (%ld) - %s: %s", long(rc), "Cannot retrieve status", RasterText(rc));
                throw Stop{Mapped(rc)};
            }
            // The client hears about changes only. The stored state starts at 0, so a printer that
            // is ready from the start is not announced.
            if (state != printerState_) {
                printerState_ = state;
                Log(kInfo, "%s", state == 1 ? "Printer busy" : state == 2 ? "Printer working" : "Printer is ready");
                Stopping(Status(state == 1 ? CW_STATUS_BUSY : state == 2 ? CW_STATUS_WORKING : CW_STATUS_LOCKED));
            }
            if (state == 0) return;
            if (state == 2 && code >= 0 && code <= 15) {
                Log(kInfo, "Printer process: %s", kProcess[code]);
                // The printer is cancelling by itself; the mark makes the next Stopping end the
                // run as a cancel.
                if (code == 8) cancel_ = true;
                if (code == 9) {
                    Stopping(Status(CW_STATUS_READY));
                    return;
                }
                if (code == 11) throw Stop{CW_ABORT};
                if (code == 10 || code == 12 || code == 13) throw Stop{CW_FAILED};
                // Printing progress is left out for a job that only measures.
                if (!(code == 4 && !(flags_ & kPrint))) Progress(uint32_t(kStep[code]), kind, value);
            }
            std::unique_lock lock(waitMutex_);
            waitCv_.wait_for(lock, kPollInterval, [&] { return cancelled(); });
        }
    }

    // The expected seconds of each step, and their offsets.
    void BuildWeights(uint32_t res) {
        const bool printing = flags_ & kPrint, measuring = flags_ & kMeasure;
        const uint32_t quality = (flags_ >> 4) & 7;
        const double q = quality <= 2 ? 2 : quality <= 4 ? 1 : quality <= 6 ? 0.25 : 0;
        // Pixels of the page; divided by the square of the resolution below, they come back to
        // square inches. A letter page at quality 3 gives 93.5, so 93.5 seconds, and the higher
        // qualities 1 and 2 take twice that.
        const double pixels = double(pageWidth_) * res / kEmuPerInch * (double(target_.page_length()) * res / kEmuPerInch);
        weights_ = {0,
                    60,
                    printing ? 1.0 : 0.0,
                    printing ? pixels * q / (double(res) * res) : 0,
                    !printing ? 0 : measuring ? std::max<double>(delay_, 300) : 60,
                    measuring ? (printing ? 5.0 : 300.0) : 0,
                    measuring ? double(target_.info().patch_count) : 0,
                    0,
                    60};
        double sum = 0;
        // Offsets are the seconds of all earlier steps times 100, so that they add up with percent
        // times weight. With weights 0, 60 and 1 before it, printing starts at 6100.
        for (size_t i = 0; i < weights_.size(); ++i) offsets_[i] = sum * 100, sum += weights_[i];
        total_ = sum;
    }

    // A "PRGR" record: kind 1 percent done, 2 seconds left, else none.
    void Progress(uint32_t step, int32_t kind, float value) {
        static const char* const kSteps[] = {"idle",      "initializing", "rendering", "printing", "drying",
                                             "calibrating", "measuring",  "cancelling", "finishing"};
        cw_progress_info p{};
        {
            // Held because the process thread and the tracking thread both report progress and
            // share these fields.
            std::lock_guard lock(progressMutex_);
            if (step > 8) Log(kCritical, "invalid progress '%d'", int(step));
            // A new step or page starts its own scale, so an earlier higher value does not
            // suppress it.
            if (step != step_ || page_ != progressPage_) step_ = step, progressPage_ = page_, last_ = -1, start_ = -1;
            float v = value < 0 ? 0 : value;
            if (kind == 1) {
                // A percentage that does not rise is not sent.
                if (v <= last_) return;
                last_ = v;
            } else if (kind == 2) {
                // The largest time left seen so far counts as the whole: 30 seconds left of 120
                // makes 75 percent.
                if (start_ < 0 || v > start_) start_ = v;
                v = start_ == 0 ? 100 : 100 * (1 - v / start_);
            }
            const double w = step <= 8 ? weights_[step] : 0, offset = step <= 8 ? offsets_[step] : 0;
            const uint32_t pages = std::max<uint32_t>(1, target_.pages());
            // Example for one page: printing at 50 percent with weight 93.5, offset 6100 and a
            // total of 274.5 gives about 39. Before BuildWeights has run, total_ is 0 and the
            // step's own percentage is used.
            double overall = total_ > 0 ? ((v * w + offset) / total_ + page_ * 100.0) / pages : (v + page_ * 100.0) / pages;
            // The overall figure never goes back, even when a step restarts or steps arrive out of
            // order.
            overall_ = std::max(overall_, overall);
            std::memcpy(p.header.id, "PRGR", 4);
            p.header.size = sizeof p;
            p.step = step;
            p.kind = uint32_t(kind == 1 || kind == 2 ? kind : 0);
            p.value = v;
            p.overall = float(overall_);
            p.page = uint16_t(page_);
            p.page_count = uint16_t(pages);
            Log(kDebug, "Progress: %0.f%% %u/%u - process_%s (%d) %.0f%s", overall_, page_ + 1, pages,
                step <= 8 ? kSteps[step] : "", int(step), double(v), kind == 2 ? "s" : "%");
        }
        // Called after the mutex is released, so the other thread is not held up while the client
        // handles the record.
        Stopping(Callback(&p.header) == CW_ABORT);
    }

    // The print-tracking thread: while rows go out (and while the printer
    // prints after the last one) it sends the printing step's progress
    // every 5 seconds.
    void StartTracking() {
        // Held while the thread starts and released by the wait, so this returns once Track has
        // marked itself as running.
        std::unique_lock lock(trackMutex_);
        tracker_ = std::thread([this] { Track(); });
        trackCv_.wait(lock, [&] { return trackRunning_; });
    }
    void WakeTracking() {
        std::lock_guard lock(trackMutex_);
        // The flag stays set until Track clears it, so a wake that comes before the thread waits
        // is not lost.
        trackWake_ = true;
        trackCv_.notify_all();
    }
    void StopTracking() {
        // Makes repeated calls harmless: Print, Run and the destructor all stop the tracking. The
        // lock is dropped before the join because Track needs it to leave its wait.
        if (!tracker_.joinable()) return;
        {
            std::lock_guard lock(trackMutex_);
            trackStop_ = true;
            trackCv_.notify_all();
        }
        tracker_.join();
    }
    void Track() {
        std::unique_lock lock(trackMutex_);
        trackRunning_ = true;
        trackCv_.notify_all();
        // An exception leaving the thread's function would end the program, so a Stop thrown by
        // Progress ends here.
        try {
            for (;;) {
                trackCv_.wait(lock, [&] { return trackWake_ || trackStop_; });
                trackWake_ = false;
                const uint32_t status = trackStop_ || cancelled() ? uint32_t(CW_STATUS_ABORTED) : status_.load();
                // Tracking lasts while the printer is locked or working; another status at a wake
                // ends the thread.
                if (status != CW_STATUS_LOCKED && status != CW_STATUS_WORKING) {
                    if (status < CW_STATUS_READY) Log(kCritical, "track_print: unexpected status - %d", int(status));
                    return;
                }
                // Enters and returns with the lock held; it is released while progress is sent.
                TrackPage(lock);
            }
        } catch (const Stop&) {
            // the process thread sees the cancel at its next check
        }
    }
    void TrackPage(std::unique_lock<std::mutex>& lock) {
        auto tick = std::chrono::steady_clock::now();
        uint32_t before = y_.load(), r0 = 0, ticks = 0;
        int phase = 0, hold = 0;
        double d = 0, v = 0;
        // Slows an estimate as it rises: at 50 almost the full step is added, at 80 about 96
        // percent of it, and near 93 nothing. Guessed progress therefore levels off short of the
        // end.
        auto slowed = [](double last, double step) {
            return last + (1 - 9.77866010403672e-44 * std::pow(last, 21.854345326782834)) * step;
        };
        for (;;) {
            // Counts from the previous tick and not from now, so time spent reporting does not
            // stretch the interval.
            tick += kPollInterval;
            // Leaves the wake flag set on purpose of the caller's loop: Track finds it and starts
            // this method again with new counts.
            if (trackCv_.wait_until(lock, tick, [&] { return trackWake_ || trackStop_; })) return;
            const uint32_t rows = y_.load(), total = std::max<uint32_t>(1, rowsTotal_.load());
            const bool still = rows == before, all = rows >= total;
            before = rows;
            // Progress calls the client, and WakeTracking must not have to wait for that.
            lock.unlock();
            // Phase 0 waits for rows to go out and then pause for a tick, phase 1 for them to move
            // again or be complete, and phase 2 counts ticks down. Phase 3 measures from the rows
            // reached by then, and phase 4 estimates once all rows are out.
            if (phase == 0 && rows > 0 && still) phase = 1;
            else if (phase == 1 && (!still || all)) hold = all && still ? 8 : 1, phase = 2;
            else if (phase == 2 && --hold <= 0) {
                Progress(3, 1, 0);
                r0 = rows, ticks = 0, v = 0, phase = 3;
            } else if (phase == 3) {
                ++ticks;
                // Of 1000 rows, 200 sent in 4 ticks make p 20 and d 5 a tick. While no rows move,
                // the value creeps on by at most half of d, here 2.5.
                const double p = double(rows - r0) * 100 / total;
                d = p / ticks;
                v = still ? slowed(v, d / 2) : p;
                Progress(3, 1, float(v));
                if (all) phase = 4;
            } else if (phase == 4) {
                v = slowed(v, d);
                Progress(3, 1, float(v));
            }
            lock.lock();
        }
    }

    // Ends (or, after a failure, drops) the open job.
    void EndJob(bool abort) {
        std::lock_guard lock(jobLock_);
        // Nothing open, so repeated calls do no harm. The handle is cleared at the end, after
        // which Locked answers -55 and no call can reach a closed job.
        if (!job_) return;
        const Libraries& libs = *LoadLibraries();
        if (abort) {
            libs.JobAbort(job_);
        } else if (libs.JobEnd(job_) < 0) {
            Log(kError, "Cannot close job");
        }
        // Told on both paths, even if closing failed, and while the handle is still set.
        if (libs.JobEnded) libs.JobEnded(job_);
        job_ = nullptr;
    }

    uint32_t flags_, delay_;
    qvcf::PrinterStreamProvider* device_;
    std::string mediaType_, mediaSource_;
    std::mutex jobLock_;
    qvr_job* job_ = nullptr;
    std::unique_ptr<qvcf::PrinterStream> stream_;
    int streamTimeout_ = 60;
    bool legacy_ = true;
    qvr_printer_info info_{};
    uint32_t source_ = 0;
    std::string model_, number_, serial_, uuid_, mediumId_, mediumName_, mediumBuiltin_;
    std::string sourceName_;
    uint64_t pageWidth_ = 0, pageLength_ = 0;
    MediumList mediumList_;
    uint32_t gloss_ = 0, mediaState_ = UINT32_MAX;
    std::mutex waitMutex_, uuidMutex_;
    std::condition_variable waitCv_;
    std::tm time_{};
    bool cmyk_ = true;
    std::unique_ptr<Surface> footer_, arrows_;
    qvm_layout layout_{};
    // Atomic because the tracking thread reads them while the process thread prints.
    std::atomic<uint32_t> page_{0}, y_{0}, rowsTotal_{0}, status_{CW_STATUS_UNKNOWN};
    int32_t printerState_ = 0;
    std::array<double, 9> weights_{}, offsets_{};
    double total_ = 0, overall_ = 0;
    // Guards the step, page, last and start values below as well as overall_.
    std::mutex progressMutex_;
    uint32_t step_ = UINT32_MAX, progressPage_ = 0;
    float last_ = -1, start_ = -1;
    // Guards the three flags below, which the tracking thread waits on.
    std::mutex trackMutex_;
    std::condition_variable trackCv_;
    std::thread tracker_;
    bool trackRunning_ = false, trackWake_ = false, trackStop_ = false;
    std::vector<uint8_t> row_;
    std::vector<Patch> measured_;
};

}  // namespace

cw_process* MakePrintMeasure(const print_measure_colorchart_spec& spec, const process_client* client, bool detached) {
    // The process starts with a reference count of one, which belongs to the caller and is given
    // back with Release.
    return new print_measure_colorchart_process(spec, client, detached);
}

}  // namespace qvcolorflow
