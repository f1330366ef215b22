// The chart processes' common part: the request record's texts copied at creation,
// the target and the status record.
#pragma once
#include <memory>
#include <string>
#include "ChartTarget.h"
#include "Engine.h"

namespace qvcolorflow {

// Copies of a colorchart_spec record's fields; the record is read only here.
struct ChartSpec {
    explicit ChartSpec(const colorchart_spec& s);
    bool has_source, has_target, has_description;
    std::string source_path, target_path, sorting_rule, printer_model, description;
    uint32_t layout_flags, page_units, page_width, page_length;
};

class colorchart_process : public cw_process {
public:
    colorchart_process(const colorchart_spec& spec, const process_client* client, bool detached);

protected:
    // Sends a "STAT" record; true when the process is to stop.
    bool SendStatus(uint32_t status);
    // A validation's end: a failure is reported; true on success.
    bool Checked(cw_result r) {
        if (r) Report(r);
        return r == CW_S_OK;
    }
    // Logs and fails an argument: "Invalid argument: 'record:field' - why".
    static cw_result BadArgument(const char* record, const char* field, const char* why);

    ChartSpec spec_;
    ChartTarget target_;
};

// Creates a hidden temporary file beside final (".name.XXXXXX"), for
// writing there and renaming when whole; its descriptor (or -1) and name.
int CreateBeside(const std::string& final, std::string* temp);

cw_process* MakeQuery(const colorchart_spec& spec, const process_client* client, bool detached);
cw_process* MakeTiffExport(const export_colorchart_to_tiff_spec& spec, const process_client* client, bool detached);
cw_process* MakePrintMeasure(const print_measure_colorchart_spec& spec, const process_client* client, bool detached);
cw_process* MakeProfile(const process_client* client, bool detached);

}  // namespace qvcolorflow
