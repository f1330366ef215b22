// A raster library whose job calls take a while and note any call that
// overlaps another.
#include <cstring>
#include "overlap.h"
#include "qvlraster.h"

namespace {
// Stands in for a raster library that prints nothing: the page and raster calls pass through
// OverlapCall, so two of them running at once are counted, while the queries and the job's start,
// end, abort and flush return at once.
char gJob;
}

QVR_API int32_t QVRASTER_QueryLibraryInfo(char*, uint32_t) { return 0; }
QVR_API int32_t QVRASTER_QuerySupportedPrinters(char*, uint32_t* size) { return *size = 0, 0; }
QVR_API int32_t QVRASTER_QueryPrinterInfo(const char*, void* out, uint32_t) {
    auto* info = static_cast<qvr_printer_info*>(out);
    std::memset(info, 0, sizeof *info);
    info->size = sizeof *info;
    info->resolution = 100;
    info->source_count = 1;
    // Five bytes are the four letters and the terminating zero.
    std::memcpy(info->sources[0].name, "Roll", 5);
    info->sources[0].loaded = 1;
    return 0;
}
QVR_API int32_t QVRASTER_QueryPrinterInfoXML(const char*, char*, uint32_t*, uint32_t) { return -53; }
// Every job gets the same handle, the address of gJob; it is non-null and the calls here never
// read through it.
QVR_API int32_t QVRASTER_JobStart(qvr_job** job, const char*, const qvr_job_procs*) {
    *job = reinterpret_cast<qvr_job*>(&gJob);
    return 0;
}
QVR_API int32_t QVRASTER_PageStart(qvr_job*, const char*) { return OverlapCall(100), 0; }
QVR_API int32_t QVRASTER_RasterStart(qvr_job*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t) {
    return OverlapCall(100), 0;
}
QVR_API int32_t QVRASTER_RasterRow(qvr_job*, const uint8_t*) { return OverlapCall(300), 0; }
QVR_API int32_t QVRASTER_RasterEnd(qvr_job*) { return OverlapCall(100), 0; }
QVR_API int32_t QVRASTER_PageEnd(qvr_job*) { return OverlapCall(100), 0; }
QVR_API int32_t QVRASTER_JobEnd(qvr_job*) { return 0; }
QVR_API int32_t QVRASTER_JobAbort(qvr_job*) { return 0; }
QVR_API int32_t QVRASTER_JobFlush(qvr_job*) { return 0; }
