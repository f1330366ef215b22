// The three documents a raster job is opened with: the job ticket, the page
// description and the raster format. The job's procedures travel beside
// them in a qvr_job_procs structure, never inside them.
#pragma once
#include <cstdint>
#include <string>

namespace qvcolorflow {

struct JobTicket {
    std::string model, title, source, mediumId, builtinUniqueId, quality, gloss, jobUuid, tag, folder;
    bool cmyk = true;
    bool glossSupported = false, extraPassesSupported = false, extraPasses = false, extendedModes = false;
    bool cmykEmulation = false, unInkLimited = false, rgbManagement = false, accounting = false, comments = false;
};

std::string JobTicketXml(const JobTicket& ticket);
std::string PageDescriptionXml(uint32_t width, uint32_t height);
std::string RasterFormatXml(bool cmyk, uint32_t resolution);

}  // namespace qvcolorflow
