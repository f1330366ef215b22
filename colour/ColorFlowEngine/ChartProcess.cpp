// The chart processes' common part, the target query and the profiling
// process that is not carried.
#include "ChartProcess.h"
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qvcolorflow {
namespace {

// Turns a request record into a process object and carries out the target query. MakeProcess picks
// the type by the record's four-byte id. For a query, Validate splits the source path into a
// folder and a name pattern, or leaves the folder empty for a single file, and Run relies on that
// choice, so Validate has to come first. Run then loads the file, or each match in turn, into a
// ChartTarget and hands its info record to the client through Callback, ending with one Report.
std::string Text(const char* s) { return s ? s : ""; }
const char* Shown(const char* s) { return s ? s : "<NULL>"; }

}  // namespace

// Null texts become empty strings here, so has_source and has_target keep the difference between
// null and empty. has_description is false for both.
ChartSpec::ChartSpec(const colorchart_spec& s)
    : has_source(s.source_path != nullptr), has_target(s.target_path != nullptr),
      has_description(s.description && *s.description), source_path(Text(s.source_path)),
      target_path(Text(s.target_path)), sorting_rule(Text(s.sorting_rule)), printer_model(Text(s.printer_model)),
      description(Text(s.description)), layout_flags(s.layout_flags), page_units(s.page_units),
      page_width(s.page_width), page_length(s.page_length) {
    Log(kDebug,
        "colorchart_spec:\n\tsource_path = \t%s\n\ttarget_path = \t%s\n\tsorting_rule = \t%s\n\tprinter_model = "
        "\t%s\n\tdescription = \t%s\n\tlayout_falgs = \t%u\n\tpage_units = \t%u\n\tpage_width = \t%u\n\t"
        "page_length = \t%u\n",
        Shown(s.source_path), Shown(s.target_path), Shown(s.sorting_rule), Shown(s.printer_model),
        Shown(s.description), s.layout_flags, s.page_units, s.page_width, s.page_length);
}

colorchart_process::colorchart_process(const colorchart_spec& spec, const process_client* client, bool detached)
    : cw_process(client, detached), spec_(spec) {}

// Any status from 9 up is logged without a name but still sent. A callback result other than
// CW_ABORT does not stop the process by itself; cancelled() is asked as well.
bool colorchart_process::SendStatus(uint32_t status) {
    static const char* const kNames[] = {"unknown", "connecting", "busy", "locked", "ready",
                                         "working", "finished", "aborted", "unreachable"};
    Log(kInfo, "Status: status_%s (%d)", status < 9 ? kNames[status] : "", int(status));
    cw_status_info info{{{'S', 'T', 'A', 'T'}, sizeof(cw_status_info)}, status};
    cw_result r = Callback(&info.header);
    return r == CW_ABORT || cancelled();
}

cw_result colorchart_process::BadArgument(const char* record, const char* field, const char* why) {
    Log(kWarning, "Invalid argument: '%s:%s' - %s", record, field, why);
    return CW_INVALID_ARG;
}

namespace {

// "CCEN": finds target files and reports each as a "TARG" record.
class query_colorchart_process final : public colorchart_process {
public:
    using colorchart_process::colorchart_process;

    bool Validate() override {
        std::string path = spec_.source_path;
        size_t slash = path.find_last_of("\\/");
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (last.find_first_of("*?") != std::string::npos) {
            folder_ = slash == std::string::npos ? std::string(1, '.') : path.substr(0, slash);
            pattern_ = last;
        } else {
            std::error_code ec;
            auto st = std::filesystem::status(path, ec);
            // A missing path can show up as an error code or just as a file type of not_found, so
            // both are tested, and the second is logged as ENOENT.
            if (ec || !std::filesystem::exists(st)) {
                const int e = ec ? ec.value() : ENOENT;
                Log(kWarning, "Cannot %s file: '%s' - %s %u %s", "stat", path.c_str(), "errno", unsigned(e),
                    std::strerror(e));
                return false;
            }
            // folder_ stays empty here, which is how Run knows to load source_path itself.
            if (std::filesystem::is_regular_file(st)) return true;
            if (!std::filesystem::is_directory(st)) {
                Log(kWarning, "Invalid path '%s'", path.c_str());
                return false;
            }
            folder_ = path;
            pattern_.assign(1, '*');
        }
        Log(kDebug, "Iterating directory '%s' for '%s'", folder_.c_str(), pattern_.c_str());
        std::error_code ec;
        // Opened just to find out whether the folder can be read; Run makes its own iterator.
        std::filesystem::directory_iterator it(folder_, ec);
        if (ec) {
            Log(kWarning, "Cannot open directory - '%s'", folder_.c_str());
            return false;
        }
        return true;
    }

    bool Run() override {
        // Stays CW_S_OK when no name matches, so a search without hits ends as a success.
        cw_result r = CW_S_OK;
        if (folder_.empty()) {
            r = LoadOne(spec_.source_path);
        } else {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
                const std::string name = entry.path().filename().string();
                Log(kDebug, "File seen: '%s'", name.c_str());
                std::error_code sec;
                // The error-code overload answers false on failure, so an entry that vanishes
                // during the walk is passed over.
                if (!entry.is_regular_file(sec) || !Matches(pattern_.c_str(), name.c_str())) continue;
                Log(kDebug, "Matching file found: '%s' at '%s'", name.c_str(), folder_.c_str());
                r = LoadOne(entry.path().string());
                if (r) break;
            }
        }
        Report(r);
        return r == CW_S_OK;
    }

private:
    // Uses a fresh target for each file, because Load appends to the target's layout lists. The
    // record given to Callback points into this target's strings, which are gone once the method
    // returns.
    cw_result LoadOne(const std::string& path) {
        Log(kInfo, "Loading target '%s'", path.c_str());
        ChartTarget target;
        cw_result r = target.Load(path, spec_.description);
        if (r) return r;
        r = Callback(&target.info().header);
        if (r && cancelled()) r = CW_ABORT;
        return r;
    }

    // "*" any run, "?" any one character, the whole name used up.
    static bool Matches(const char* p, const char* s) {
        // Backtracks at a star: for "*.txt" and "a.txt" the star first takes nothing, fails on
        // "a", then takes it and the rest matches. Letter case counts.
        if (!*p) return !*s;
        if (*p == '*') return Matches(p + 1, s) || (*s && Matches(p, s + 1));
        return *s && (*p == '?' || *p == *s) && Matches(p + 1, s + 1);
    }

    std::string folder_, pattern_;
};

// "PROF": declared, answers that it is not implemented.
class profile_medium_process final : public cw_process {
public:
    using cw_process::cw_process;
    // The result is reported here, so Run has nothing left to tell.
    bool Validate() override {
        Report(CW_NOT_IMPLEMENTED);
        return false;
    }
    bool Run() override { return false; }
};

}  // namespace

// The file sits in the same folder as final so that the later rename stays within one file system.
// mkstemp replaces the six X in place, so "out/a.tif" may give "out/.a.tif.k3Jx9Q".
int CreateBeside(const std::string& final, std::string* temp) {
    const std::filesystem::path path(final);
    const std::string name = "." + path.filename().string() + ".XXXXXX";
    std::string pattern = path.parent_path().empty() ? name : (path.parent_path() / name).string();
    const int fd = mkstemp(pattern.data());
    *temp = pattern;
    return fd;
}

cw_process* MakeQuery(const colorchart_spec& spec, const process_client* client, bool detached) {
    return new query_colorchart_process(spec, client, detached);
}

cw_process* MakeProfile(const process_client* client, bool detached) {
    return new profile_medium_process(client, detached);
}

// The id has no terminating zero, hence memcmp over four bytes. The casts require that the record
// really is of the type its id names. An unknown id gives null; otherwise the caller receives a
// new object.
cw_process* MakeProcess(const cw_header* spec, const process_client* client, bool detached) {
    if (!std::memcmp(spec->id, "CCEN", 4)) return MakeQuery(*reinterpret_cast<const colorchart_spec*>(spec), client, detached);
    if (!std::memcmp(spec->id, "TIFF", 4))
        return MakeTiffExport(*reinterpret_cast<const export_colorchart_to_tiff_spec*>(spec), client, detached);
    if (!std::memcmp(spec->id, "PRNT", 4))
        return MakePrintMeasure(*reinterpret_cast<const print_measure_colorchart_spec*>(spec), client, detached);
    if (!std::memcmp(spec->id, "PROF", 4)) return MakeProfile(client, detached);
    return nullptr;
}

}  // namespace qvcolorflow
