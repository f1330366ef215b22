// qvlraster: raster jobs as PWG raster, written with libcups' raster writer
// through the job's data procedure or streamed over IPP (Print-Job, after a
// Validate-Job the printer must accept) to a printer or a CUPS queue.
#include "qvlraster.h"
#include <cups/cups.h>
#include <cups/raster.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct qvr_job {
    qvr_job_procs procs{};
    std::string title;
    http_t* http = nullptr;
    std::string resource, uri;
    cups_raster_t* raster = nullptr;
    bool page = false, rasterOpen = false, failed = false;
    uint32_t width = 0, height = 0, rows = 0, bytesPerLine = 0;
};

namespace {

// The text of element name in xml ("" when absent).
std::string ElementText(const char* xml, const char* name) {
    const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    const char* a = std::strstr(xml, open.c_str());
    if (!a) return {};
    a += open.size();
    const char* b = std::strstr(a, close.c_str());
    return b ? std::string(a, b) : std::string();
}

// The value of attribute name in xml, as a number (0 when absent).
unsigned long AttributeNumber(const char* xml, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const char* a = std::strstr(xml, key.c_str());
    return a ? std::strtoul(a + key.size(), nullptr, 10) : 0;
}

ssize_t WriteOut(void* ctx, unsigned char* bytes, size_t length) {
    auto* job = static_cast<qvr_job*>(ctx);
    if (job->failed) return -1;
    if (job->http) {
        if (cupsWriteRequestData(job->http, reinterpret_cast<const char*>(bytes), length) != HTTP_STATUS_CONTINUE) {
            job->failed = true;
            return -1;
        }
        return ssize_t(length);
    }
    if (!job->procs.data(reinterpret_cast<const char*>(bytes), uint32_t(length), job->procs.user)) {
        job->failed = true;
        return -1;
    }
    return ssize_t(length);
}

ipp_t* JobRequest(ipp_op_t op, const qvr_job& job) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, job.uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 job.title.empty() ? "Colour chart" : job.title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    return request;
}

// Connects and has the printer validate the job; 0 or an error code.
int32_t OpenIpp(qvr_job& job) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, job.procs.destination, scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        (std::strcmp(scheme, "ipp") && std::strcmp(scheme, "ipps")))
        return QVR_E_ARGUMENT;
    job.uri = job.procs.destination;
    job.resource = resource;
    const http_encryption_t encryption = std::strcmp(scheme, "ipps") ? HTTP_ENCRYPTION_IF_REQUESTED : HTTP_ENCRYPTION_ALWAYS;
    job.http = httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, 10000, nullptr);
    if (!job.http) return QVR_E_IO;
    httpSetTimeout(job.http, 30.0, nullptr, nullptr);
    ippDelete(cupsDoRequest(job.http, JobRequest(IPP_OP_VALIDATE_JOB, job), resource));
    const ipp_status_t validated = cupsLastError();
    if (validated > IPP_STATUS_OK_CONFLICTING)
        return validated == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || validated >= IPP_STATUS_ERROR_INTERNAL ? QVR_E_IO
                                                                                                       : QVR_E_REFUSED;
    ipp_t* print = JobRequest(IPP_OP_PRINT_JOB, job);
    const http_status_t sent = cupsSendRequest(job.http, print, resource, CUPS_LENGTH_VARIABLE);
    ippDelete(print);  // sent already; the answer comes at the job's end
    return sent == HTTP_STATUS_CONTINUE ? 0 : QVR_E_IO;
}

void CloseJob(qvr_job* job) {
    if (job->raster) cupsRasterClose(job->raster);
    if (job->http) httpClose(job->http);
    delete job;
}

}  // namespace

QVR_API int32_t QVRASTER_QueryLibraryInfo(char* buffer, uint32_t size) {
    static const char kInfo[] = "qvlraster 1.0 (PWG raster)";
    if (!buffer || size < sizeof kInfo) return int32_t(sizeof kInfo);
    std::memcpy(buffer, kInfo, sizeof kInfo);
    return 0;
}

QVR_API int32_t QVRASTER_QuerySupportedPrinters(char* buffer, uint32_t* size) {
    if (!size) return QVR_E_ARGUMENT;
    if (buffer && *size >= 1) buffer[0] = 0;
    *size = 1;
    return 0;
}

// Every model is described alike: one roll, 300 dpi, no optional features
// (the maker's model tables are not to be had).
QVR_API int32_t QVRASTER_QueryPrinterInfo(const char* model, void* out, uint32_t) {
    auto* info = static_cast<qvr_printer_info*>(out);
    if (!model || !info || info->size != sizeof(qvr_printer_info)) return QVR_E_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    info->size = sizeof *info;
    info->resolution = 300;
    info->source_count = 1;
    std::memcpy(info->sources[0].name, "Roll", 5);
    info->sources[0].loaded = 1;
    return 0;
}
QVR_API int32_t QVRASTER_QueryPrinterInfoXML(const char* model, char*, uint32_t* size, uint32_t) {
    return model && size ? QVR_E_NOT_SUPPORTED : QVR_E_ARGUMENT;
}

QVR_API int32_t QVRASTER_JobStart(qvr_job** out, const char* ticket, const qvr_job_procs* procs) {
    if (!out || !ticket || !procs || procs->size != sizeof(qvr_job_procs) || (!procs->data && !procs->destination))
        return QVR_E_ARGUMENT;
    *out = nullptr;
    auto* job = new qvr_job;
    job->procs = *procs;
    job->title = ElementText(ticket, "JobTitle");
    if (procs->destination) {
        if (int32_t rc = OpenIpp(*job); rc < 0) {
            CloseJob(job);
            return rc;
        }
    }
    job->raster = cupsRasterOpenIO(&WriteOut, job, CUPS_RASTER_WRITE_PWG);
    if (!job->raster) {
        CloseJob(job);
        return QVR_E_IO;
    }
    *out = job;
    return 0;
}

QVR_API int32_t QVRASTER_PageStart(qvr_job* job, const char* page) {
    if (!job || !page || job->page) return QVR_E_ARGUMENT;
    job->page = true;
    return 0;
}

// format: the raster format document (resolution, layout); width x height pixels.
QVR_API int32_t QVRASTER_RasterStart(qvr_job* job, const char* format, uint32_t, uint32_t, uint32_t, uint32_t width,
                                     uint32_t height, uint32_t, uint32_t) {
    if (!job || !format || !job->page || job->rasterOpen || width == 0 || height == 0 || width > 100000 ||
        height > 1000000)
        return QVR_E_ARGUMENT;
    const unsigned long res = AttributeNumber(format, "hres");
    const bool cmyk = std::strstr(format, "CCCCCCCCMMMMMMMMYYYYYYYYKKKKKKKK") != nullptr;
    const bool rgb = std::strstr(format, "RRRRRRRRGGGGGGGGBBBBBBBB") != nullptr;
    if (res == 0 || res > 2400 || cmyk == rgb) return QVR_E_ARGUMENT;
    cups_page_header2_t h;
    pwg_media_t* media = pwgMediaForSize(int(uint64_t(width) * 2540 / res), int(uint64_t(height) * 2540 / res));
    if (!media || !cupsRasterInitPWGHeader(&h, media, cmyk ? "cmyk_8" : "srgb_8", int(res), int(res), "one-sided", nullptr))
        return QVR_E_ARGUMENT;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = width * (cmyk ? 4 : 3);
    h.PageSize[0] = unsigned(uint64_t(width) * 72 / res);
    h.PageSize[1] = unsigned(uint64_t(height) * 72 / res);
    h.cupsPageSize[0] = float(h.PageSize[0]);
    h.cupsPageSize[1] = float(h.PageSize[1]);
    if (!cupsRasterWriteHeader2(job->raster, &h) || job->failed) return QVR_E_IO;
    job->width = width, job->height = height, job->rows = 0, job->bytesPerLine = h.cupsBytesPerLine;
    job->rasterOpen = true;
    return 0;
}

QVR_API int32_t QVRASTER_RasterRow(qvr_job* job, const uint8_t* row) {
    if (!job || !row || !job->rasterOpen || job->rows >= job->height) return QVR_E_ARGUMENT;
    if (cupsRasterWritePixels(job->raster, const_cast<unsigned char*>(row), job->bytesPerLine) != job->bytesPerLine ||
        job->failed)
        return QVR_E_IO;
    ++job->rows;
    return 0;
}

QVR_API int32_t QVRASTER_RasterEnd(qvr_job* job) {
    if (!job || !job->rasterOpen) return QVR_E_ARGUMENT;
    job->rasterOpen = false;
    return job->rows == job->height ? 0 : QVR_E_PRECONDITION;
}

QVR_API int32_t QVRASTER_PageEnd(qvr_job* job) {
    if (!job || !job->page || job->rasterOpen) return QVR_E_ARGUMENT;
    job->page = false;
    return 0;
}

// Ends the document and, over IPP, waits for the printer's answer.
QVR_API int32_t QVRASTER_JobEnd(qvr_job* job) {
    if (!job) return QVR_E_ARGUMENT;
    cupsRasterClose(job->raster);
    job->raster = nullptr;
    int32_t rc = job->failed || job->page ? QVR_E_IO : 0;
    if (job->http) {
        if (rc == 0) {
            ippDelete(cupsGetResponse(job->http, job->resource.c_str()));
            if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) rc = QVR_E_IO;
        }
    }
    CloseJob(job);
    return rc;
}

// Drops the job: over IPP the connection closes before the document ends.
QVR_API int32_t QVRASTER_JobAbort(qvr_job* job) {
    if (!job) return QVR_E_ARGUMENT;
    CloseJob(job);
    return 0;
}

QVR_API int32_t QVRASTER_JobFlush(qvr_job* job) {
    if (!job) return QVR_E_ARGUMENT;
    return job->failed ? QVR_E_IO : 0;
}
