// Our raster library, loaded by name by the colour-workflow engine in place
// of the maker's: a job's pages leave as PWG raster (libcups' raster
// writer), through the job's data procedure or over IPP to a printer or a
// CUPS queue. The procedures are handed over in a structure at job start,
// never as text.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVR_E_NOT_SUPPORTED (-53)
#define QVR_E_ABORTED (-54)
#define QVR_E_PRECONDITION (-55)
#define QVR_E_IO (-61)
#define QVR_E_ARGUMENT (-2)
#define QVR_E_REFUSED (-52)

typedef struct qvr_job_procs {
    uint32_t size;  // sizeof(qvr_job_procs)
    uint32_t cadence;
    // Sends length bytes; 1 on success, 0 on failure.
    int (*data)(const char* bytes, uint32_t length, void* user);
    // Receives up to size bytes into buffer, *length set; 1 or 0.
    int (*response)(char* buffer, uint32_t size, uint32_t* length, void* user);
    // code 1 with a 4-byte value sets the stream time-out; 1 or 0.
    int (*ioctl)(uint32_t code, const void* value, uint32_t value_size, void* user);
    void* user;
    // An IPP printer or CUPS queue ("ipp://host:port/resource") the job goes
    // to as one PWG raster document; null = through data.
    const char* destination;
} qvr_job_procs;

typedef struct qvr_media_source {
    char name[24];    // "Roll", "Roll1", "ManualFeed"...
    uint32_t loaded;  // 1 = media loaded
} qvr_media_source;

// What QVRASTER_QueryPrinterInfo fills; the caller sets size first.
typedef struct qvr_printer_info {
    uint32_t size;  // sizeof(qvr_printer_info)
    uint32_t resolution;
    uint32_t caps_a, caps_b;  // capability words (gloss, accounting, ...)
    uint32_t source_count;
    qvr_media_source sources[8];
} qvr_printer_info;

typedef struct qvr_job qvr_job;

#define QVR_API __attribute__((visibility("default")))

QVR_API int32_t QVRASTER_QueryLibraryInfo(char* buffer, uint32_t size);
QVR_API int32_t QVRASTER_QuerySupportedPrinters(char* buffer, uint32_t* size);
QVR_API int32_t QVRASTER_QueryPrinterInfo(const char* model, void* info, uint32_t reserved);
QVR_API int32_t QVRASTER_QueryPrinterInfoXML(const char* model, char* buffer, uint32_t* size, uint32_t reserved);
QVR_API int32_t QVRASTER_JobStart(qvr_job** job, const char* ticket, const qvr_job_procs* procs);
QVR_API int32_t QVRASTER_PageStart(qvr_job* job, const char* page);
QVR_API int32_t QVRASTER_RasterStart(qvr_job* job, const char* format, uint32_t r1, uint32_t r2, uint32_t r3,
                                     uint32_t width, uint32_t height, uint32_t width2, uint32_t height2);
QVR_API int32_t QVRASTER_RasterRow(qvr_job* job, const uint8_t* row);
QVR_API int32_t QVRASTER_RasterEnd(qvr_job* job);
QVR_API int32_t QVRASTER_PageEnd(qvr_job* job);
QVR_API int32_t QVRASTER_JobEnd(qvr_job* job);
QVR_API int32_t QVRASTER_JobAbort(qvr_job* job);
QVR_API int32_t QVRASTER_JobFlush(qvr_job* job);

#ifdef __cplusplus
}
static_assert(sizeof(qvr_job_procs) == 48);
static_assert(sizeof(qvr_printer_info) == 244);
#endif
