// The printer's web services the print process asks, over the caller's
// device streams: the SKU data (model, number, serial), the media sources,
// the medium list and the job manager's cancel.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include "Engine.h"
#include "PrinterStream.h"

namespace qvcolorflow {

// The printer's SKU data by the literal of each name
// ("SKU-MODEL-DESCRIPTION"...); 0, or the failure's result (I/O error,
// invalid data).
cw_result ReadSku(qvcf::PrinterStreamProvider* device, std::map<std::string, std::string>* sku);

struct MediaSource {
    std::string medium;  // the loaded medium's id
    bool loaded = false;
    uint64_t width = 0, length = 0;  // EMU, 0 when not loaded
};
// The printer's sources by name ("ManualFeed", "Roll", "Roll1"...).
// *unreachable (when given) tells a printer without the service (its port
// does not open) from one whose answer failed.
cw_result EnumMediaSources(qvcf::PrinterStreamProvider* device, std::map<std::string, MediaSource>* sources,
                           bool* unreachable = nullptr);

struct Medium {
    std::string name, builtin, display;
    uint32_t flags = 0;  // bit 1: the medium's print mode uses the gloss enhancer
};
constexpr uint32_t kMediumGloss = 0x2u;
struct MediumList {
    std::string version;  // empty until read
    std::map<std::string, Medium> media;
};
// Brings list up to date: a cached list whose version the printer still
// reports stays as it is.
cw_result GetMediumList(qvcf::PrinterStreamProvider* device, MediumList* list);

// Asks the printer's job manager to cancel the job; 0 when it accepted.
cw_result CancelJob(qvcf::PrinterStreamProvider* device, const std::string& uuid);

}  // namespace qvcolorflow
