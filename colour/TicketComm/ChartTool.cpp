// The chart tool's launch: the chart's text out of its archive into a working
// file of the launch's own, a process request for the colour-workflow
// engine, and the run followed to its end through the event handler.
#include <dlfcn.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "ChartTool.h"
#include "DeviceStream.h"
#include "FreshWorker.h"
#include "TicketLink.h"
#include "TicketRequest.h"
#include "ToolLists.h"
#include "WorkFolder.h"
#include "fs/fs.h"

namespace ticketcomm {

using namespace tools;

namespace {

namespace sfs = std::filesystem;

// Runs one chart on the colour-workflow engine, either on the caller's thread or on a worker.
// LaunchChart reads the inputs, stages the chart's text in a working folder, fills a print or TIFF
// specification and creates the process, whose events ChartEvents writes into the same container
// the launch reads. It then waits for the result event or a cancel wish, disposes of the process
// and judges the run by the "result" key. The specification holds plain pointers to local strings
// and objects, so these have to outlive the process.
const char kName[] = "CTicketComm::LaunchChartool";

// The inputs, all required, in the order they are read.
#define QV_CHART_INPUTS                                                                                             \
    u"printerUrl", u"workflow", u"outputFile", u"chart", u"glossEnhancer", u"stabilizationTime", u"printerModel", \
        u"spectralBand", u"cieXYZ", u"cieLab", u"statusE", u"monaco", u"sampleId", u"paperWidth", u"paperLength", \
        u"paperUnit"
const char16_t* const kInputs[] = {QV_CHART_INPUTS};
// Each enumerator is the index of its key in kInputs, so the two change together: kPrinterUrl is 0
// for printerUrl, kUnit is 15 for paperUnit.
enum Input { kPrinterUrl, kWorkflow, kOutputFile, kChart, kGloss, kStabilization, kModel, kBand, kXyz, kLab, kStatusE,
             kMonaco, kSampleId, kWidth, kLength, kUnit };

// The leading decimal integer, 0 for none.
long Integer(const std::string& text) {
    // Parsing stops at the first character that is no digit: "12.7" gives 12 and "abc" gives 0,
    // with no error raised.
    return std::strtol(text.c_str(), nullptr, 10);
}

// Builds the flag word from inputs compared as exact text, so "True" does not count as "true".
// With gloss "false", band "10", cieXYZ "true" and the others "false" it is 0x100 + 0x1000000 +
// 0x2000 + 0x10000 = 0x1012100.
uint32_t MeasureFlags(const std::string* in) {
    uint32_t flags = in[kGloss] != "true" ? 0x100 : 0;
    // This choice overrules band, XYZ, Lab, status E and sample id; only the gloss bit is kept
    // beside it, as in 0x3020100.
    if (in[kMonaco] == "true") return flags | 0x3020000;
    flags |= 0x1000000;
    if (in[kBand] == "5") flags |= 0x3000;
    else if (in[kBand] == "10") flags |= 0x2000;
    else if (in[kBand] == "20") flags |= 0x1000;
    if (in[kXyz] == "true") flags |= 0x10000;
    if (in[kLab] == "true") flags |= 0x20000;
    if (in[kStatusE] == "true") flags |= 0x40000;
    if (in[kSampleId] == "true") flags |= 0x180000;
    return flags;
}

bool Cancelled(const Ticket& t) {
    auto v = t.Get(u"cancelled");
    return v && *v == "true";
}

// The chart's text from its archive into file; false when the user's archive
// had to be made first (and so holds no chart).
bool StageChart(const std::u16string& chart, const std::string& file) {
    Archives archives;
    std::u16string text;
    // The chart input is itself the entry name in the archive, and its prefix decides which
    // archive is opened.
    if (chart.rfind(u"custom", 0) == 0) {
        const std::u16string userPath = UserArchivePath(u"customchartool.zip");
        UserArchiveLock lock(userPath);
        // Asked before OpenUser, so that it tells of the archive as the launch found it.
        const bool existed = PathExists(userPath);
        archives.OpenUser(userPath);
        if (!existed) {
            archives.Add(u"ChartList.xml", u"<charts></charts>\n");
            return false;
        }
        text = archives.Get(chart);
    } else {
        archives.OpenProduct(ProductArchivePath(u"chartool.zip"));
        text = archives.Get(chart);
    }
    if (text.empty()) throw Failed{"Received zero length string!"};
    std::u16string plain;
    plain.reserve(text.size());
    // Line ends of CR LF become a bare LF, and the binary stream below writes them unchanged.
    for (char16_t c : text)
        if (c != u'\r') plain += c;
    const std::string bytes = qv::ToUtf8(plain);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw Failed{"Couldn't open file!"};
    // The flush is part of the check because a full disk may show only when the buffer is written
    // out; the stream's destructor could not report it.
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
        throw Failed{"Couldn't open file!"};
    return true;
}

std::string ModuleFolder() {
    Dl_info info{};
    // The address of this very function leads to the library it was loaded from. A path of
    // /opt/x/lib.so gives /opt/x/, the slash kept so that a file name can be appended.
    if (!dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname) return "./";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

ChartEngine ChartEngine::Load(const std::string& path) {
    ChartEngine e;
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run, and
    // RTLD_LOCAL keeps the engine's symbols from serving libraries loaded later.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        QV_LOG(1, "Cannot load the colour-workflow engine %s: %s", path.c_str(), dlerror());
        return e;
    }
    e.create = reinterpret_cast<decltype(e.create)>(dlsym(lib, "qvcolorflow_create_process"));
    e.dispose = reinterpret_cast<decltype(e.dispose)>(dlsym(lib, "qvcolorflow_dispose_process"));
    e.debugging = reinterpret_cast<decltype(e.debugging)>(dlsym(lib, "qvcolorflow_set_debugging"));
    // All three exports or none: after dlclose the pointers already found would dangle, so an
    // empty engine is returned in place of e.
    if (!e) {
        QV_LOG(1, "The colour-workflow engine %s lacks its exports", path.c_str());
        dlclose(lib);
        return ChartEngine{};
    }
    return e;
}

const ChartEngine& ChartEngine::Installed() {
    // Initialised once even when threads race for it. A failed load is kept too, so an engine
    // installed later is seen only by a new process.
    static const ChartEngine engine = Load(ModuleFolder() + "qvcolorflow.so");
    return engine;
}

HRESULT LaunchChart(IUnknown* params, const ChartEngine& engine, bool* canceled) {
    if (canceled) *canceled = false;
    return Frame(kName, params, [&](Ticket& t) {
        std::string in[std::size(kInputs)];
        for (size_t i = 0; i < std::size(kInputs); ++i) in[i] = Required(t, kInputs[i]);
        // Inputs are read before this block, so a missing one does not set ChartoolResult;
        // failures from here on do, and then travel on to Frame.
        try {
            // Only the first character counts. An empty text yields the terminating null here,
            // which the range check turns away.
            const char workflow = in[kWorkflow][0];
            if (workflow < 'A' || workflow > 'D') throw Failed{"Error! Invalid value for workflow"};
            // A print also gets the page size when it has one: our chart
            // library cannot ask the printer for its loaded medium.
            uint32_t units = 0, width = 0, length = 0;
            const bool cm = in[kUnit] == "cm";
            if (cm || in[kUnit] == "inch") {
                units = cm ? 3600 : 9144;
                // Centimetre inputs are divided by 10 in whole numbers, so "2105" becomes 210,
                // while inch inputs are taken as they are.
                width = static_cast<uint32_t>(Integer(in[kWidth]) / (cm ? 10 : 1));
                length = static_cast<uint32_t>(Integer(in[kLength]) / (cm ? 10 : 1));
                // A page size is handed over whole or not at all: without a width, the units and
                // length are cleared as well.
                if (!width) units = length = 0;
            } else if (workflow == 'D') {
                throw Failed{"Error! Invalid value for paperUnit"};
            }
            if (!engine) throw Failed{"Error! The colour-workflow engine is not available"};
            WorkFolder work("qv-chart-");
            const std::string chartFile = (work / u"tempChartFile.csv").string();
            StageChart(qv::ToUtf16(in[kChart]), chartFile);

            DeviceStream device(qv::ToUtf16(in[kPrinterUrl]));
            const uint32_t measure = MeasureFlags(in);
            QV_LOG(3, "CTicketComm::LaunchChartool:: Flags OR = %X", measure);
            engine.debugging("Tessaly", nullptr);

            colorchart_spec chart{};
            chart.source_path = chartFile.c_str();
            chart.target_path = in[kOutputFile].c_str();
            chart.printer_model = in[kModel].c_str();
            chart.page_units = units;
            chart.page_width = width;
            chart.page_length = length;
            print_measure_colorchart_spec print{};
            export_colorchart_to_tiff_spec tiff{};
            const void* spec = nullptr;
            if (workflow == 'D') {
                tiff.chart = chart;
                // The header is filled after the chart is copied in, since the copy would
                // overwrite it. Its size is that of the whole TIFF record, not of the chart part.
                std::memcpy(tiff.chart.header.id, "TIFF", 4);
                tiff.chart.header.size = sizeof tiff;
                tiff.tiff_flags = CW_TIFF_LZW;
                tiff.resolution = 300;
                spec = &tiff;
            } else {
                print.chart = chart;
                std::memcpy(print.chart.header.id, "PRNT", 4);
                print.chart.header.size = sizeof print;
                // The cast picks the base object the engine calls, whose address may differ from
                // that of device itself.
                print.device = static_cast<qvcf::PrinterStreamProvider*>(&device);
                // An input of "5" is passed as 300.
                print.delay = static_cast<uint32_t>(Integer(in[kStabilization]) * 60);
                // A sets both low bits along with the measuring flags, C only the second one with
                // them, and B passes 1 with no measuring flag at all.
                print.flags = workflow == 'A' ? measure | 3 : workflow == 'B' ? 1 : measure | 2;
                spec = &print;
            }
            // A result left by an earlier run must not pass for this one's.
            t.Remove(u"result");
            ChartEvents events(t.get());
            const process_client client{&events, &ChartEvents::Callback, 0};
            void* process = engine.create(0, spec, &client);
            if (!process) throw Failed{"Error! The colour-workflow engine refused the chart"};
            // Whatever ends the launch, the run ends before its records go.
            struct Disposal {
                const ChartEngine& engine;
                void*& process;
                ~Disposal() {
                    // Reached with a process only when an exception cut the launch short; it is
                    // then disposed of with the 1 that a cancel uses.
                    if (process) engine.dispose(process, 1, -1, nullptr);
                }
            } disposal{engine, process};

            // The run's end wakes the launch at once; a cancel wish is looked
            // at between waits, for stages that send no event for a while.
            bool cancel = false;
            while (!events.WaitEnd(std::chrono::milliseconds(200)))
                if ((cancel = Cancelled(t))) break;
            // Looks once more, for a wish that came during the wait in which the run ended.
            cancel = cancel || Cancelled(t);
            QV_LOG(3, "CTicketComm::LaunchChartool:: Dispose - Begin");
            cw_result code = CW_S_OK;
            // The pointer is cleared as it is handed over, so the guard above cannot dispose of
            // the same process again.
            engine.dispose(std::exchange(process, nullptr), cancel ? 1 : 0, -1, &code);
            QV_LOG(3, "CTicketComm::LaunchChartool:: Dispose - End");

            // Once "cancelled" is "true", ChartEvents stores no result, and the key removed before
            // the run stays absent. The empty text then counts as a failed run, which is why the
            // cancel wish and the engine's code are consulted as well.
            const std::string result = Logged(t, u"result").value_or("");
            QV_LOG(3, "CTicketComm::LaunchChartool:: result = %s", result.c_str());
            t.Set(u"ChartoolResult", std::string_view("-1"));
            // A run that completed counts as a success even if a cancel wish came late; canceled
            // then stays false.
            if (result == "result_ok") return S_OK;
            if (canceled) *canceled = cancel || code == CW_ABORT || result == "result_canceled";
            return E_FAIL;
        } catch (...) {
            t.Set(u"ChartoolResult", std::string_view("-1"));
            throw;
        }
    });
}

HRESULT TicketLink::LaunchChartool(IUnknown* params) {
    return LaunchChart(params, ChartEngine::Installed());
}

HRESULT TicketLink::LaunchChartoolRequest(IUnknown* params) {
    const char kRequest[] = "CTicketComm::LaunchChartoolRequest";
    Timer("Entering", "LaunchChartoolRequest");
    // Checked on the caller's thread, so a missing input is refused at once and no worker is
    // started.
    if (!AllInputs(params, kRequest, kInputs)) return E_FAIL;
    return StartWorker(params, kRequest, "LaunchChartool", {QV_CHART_INPUTS},
                       OnFreshObject(false, [](TicketLink&, IUnknown* own) {
                           bool canceled = false;
                           HRESULT hr = LaunchChart(own, ChartEngine::Installed(), &canceled);
                           // A cancelled run ends as CANCELED, not as a failure.
                           if (canceled) {
                               // GetChartoolStatus answers CANCELED for a worker that ended with
                               // this status.
                               Ticket(own).Put(u"internalStatus", qv::ToUtf16(std::to_string(kExportCancelled)));
                               hr = S_FALSE;
                           }
                           return hr;
                       }));
}

}  // namespace ticketcomm
