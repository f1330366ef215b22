// "PRNT": the spec's checks. Printing on the printer and measuring are not
// carried by this build: a valid request ends "Unsupported".
#include <unistd.h>
#include <cerrno>
#include "ChartProcess.h"

namespace qvcolorflow {
namespace {

constexpr uint32_t kReservedFlags = 0xC8E0CC88u;
constexpr uint32_t kMeasure = 0x2u;

class print_measure_colorchart_process final : public colorchart_process {
public:
    print_measure_colorchart_process(const print_measure_colorchart_spec& spec, const process_client* client,
                                     bool detached)
        : colorchart_process(spec.chart, client, detached), flags_(spec.flags) {}

    bool Validate() override { return Checked(Check()); }

    bool Run() override {
        Log(kWarning, "printing and measuring charts is not supported");
        SendStatus(CW_STATUS_ABORTED);
        Report(CW_UNSUPPORTED);
        return false;
    }

private:
    cw_result Check() {
        Log(kInfo, "Loading target '%s'", spec_.source_path.c_str());
        if (cw_result r = target_.Load(spec_.source_path, spec_.description)) return r;
        if (flags_ & kReservedFlags)
            return BadArgument("print_measure_colorchart_spec", "flags", "can not use reserved flags");
        if (flags_ & kMeasure) {
            if (spec_.target_path.empty())
                return BadArgument("colorchart_spec", "target_path", "can not be empty for measuring jobs");
            if (access(spec_.target_path.c_str(), F_OK) == 0) {
                if (access(spec_.target_path.c_str(), W_OK) != 0) {
                    Log(kWarning, "Invalid argument: '%s:%s' - %s", "colorchart_spec", "target_path", "access is denied");
                    return CW_ACCESS;
                }
            } else if (errno != ENOENT) {
                return BadArgument("colorchart_spec", "target_path", "invalid path");
            }
        }
        if (spec_.page_width && !spec_.page_units)
            return BadArgument("colorchart_spec", "page_units", "cannot be zero if page_width/page_length are not zero");
        if (!spec_.page_width && spec_.page_length)
            return BadArgument("colorchart_spec", "page_length", "must be zero if no page size is specified");
        return CW_S_OK;
    }

    uint32_t flags_;
};

}  // namespace

cw_process* MakePrintMeasure(const print_measure_colorchart_spec& spec, const process_client* client, bool detached) {
    return new print_measure_colorchart_process(spec, client, detached);
}

}  // namespace qvcolorflow
