// qvlraster's library information and printer queries. The job entries
// answer "not supported" until raster jobs are carried.
#include "qvlraster.h"
#include <cstdio>
#include <cstring>

QVR_API int32_t QVRASTER_QueryLibraryInfo(char* buffer, uint32_t size) {
    static const char kInfo[] = "qvlraster 1.0 (PWG raster)";
    if (!buffer || size < sizeof kInfo) return int32_t(sizeof kInfo);
    std::memcpy(buffer, kInfo, sizeof kInfo);
    return 0;
}

QVR_API int32_t QVRASTER_QuerySupportedPrinters(char* buffer, uint32_t* size) {
    if (!size) return QVR_E_ARGUMENT;
    if (!buffer || *size < 1) {
        *size = 1;
        return 0;
    }
    buffer[0] = 0;
    *size = 1;
    return 0;
}

QVR_API int32_t QVRASTER_QueryPrinterInfo(const char* model, void* info, uint32_t) {
    return model && info ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT;
}
QVR_API int32_t QVRASTER_QueryPrinterInfoXML(const char* model, char*, uint32_t* size, uint32_t) {
    return model && size ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT;
}
QVR_API int32_t QVRASTER_JobStart(qvr_job** job, const char* ticket, const qvr_job_procs* procs) {
    if (!job || !ticket || !procs || procs->size != sizeof(qvr_job_procs)) return QVR_E_ARGUMENT;
    *job = nullptr;
    return QVR_E_NOT_SUPPORTED;
}
QVR_API int32_t QVRASTER_PageStart(qvr_job* job, const char*) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_RasterStart(qvr_job* job, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t, uint32_t) {
    return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT;
}
QVR_API int32_t QVRASTER_RasterRow(qvr_job* job, const uint8_t*) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_RasterEnd(qvr_job* job) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_PageEnd(qvr_job* job) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_JobEnd(qvr_job* job) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_JobAbort(qvr_job* job) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
QVR_API int32_t QVRASTER_JobFlush(qvr_job* job) { return job ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT; }
