#include "CupsDrivers.h"

#include <cups/cups.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "IActionTypeHandler.h"
#include "fs/fs.h"

namespace qv::support::drivers {

namespace {

constexpr int kConnectMs = 2000;
constexpr double kRequestSeconds = 20.0;

http_t* Http(void* h) { return static_cast<http_t*>(h); }

std::string QueueUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    return uri;
}

HRESULT FromStatus(ipp_t* resp) {
    const ipp_status_t st = resp ? ippGetStatusCode(resp) : cupsLastError();
    if (resp) ippDelete(resp);
    if (st <= IPP_STATUS_OK_EVENTS_COMPLETE) return S_OK;
    if (st == IPP_STATUS_ERROR_NOT_AUTHORIZED || st == IPP_STATUS_ERROR_FORBIDDEN ||
        st == IPP_STATUS_ERROR_NOT_AUTHENTICATED)
        return handler::kAccessDenied;
    if (st == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || st == IPP_STATUS_ERROR_INTERNAL) return handler::kNoSpooler;
    return E_FAIL;
}

}  // namespace

Scheduler::~Scheduler() {
    if (http_) httpClose(Http(http_));
}

HRESULT Scheduler::Connect() {
    int cancel = 0;
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, &cancel);
    if (!http_) return handler::kNoSpooler;
    httpSetTimeout(Http(http_), kRequestSeconds, nullptr, nullptr);
    return S_OK;
}

// The two attributes of every object a listing request gives, in order;
// S_FALSE for "not found", which is how the scheduler says "none".
HRESULT Scheduler::List(int op, const char* filter, const std::string& value, const char* first, const char* second,
                        std::vector<std::pair<std::string, std::string>>& rows) {
    rows.clear();
    ipp_t* req = ippNewRequest(static_cast<ipp_op_t>(op));
    if (filter) ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_TEXT, filter, nullptr, value.c_str());
    const char* const wanted[] = {first, second};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* resp = cupsDoRequest(Http(http_), req, "/");
    if (!resp || ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (resp && ippGetStatusCode(resp) == IPP_STATUS_ERROR_NOT_FOUND) return ippDelete(resp), S_FALSE;
        return FromStatus(resp);
    }
    std::pair<std::string, std::string> row;
    for (ipp_attribute_t* a = ippFirstAttribute(resp);; a = ippNextAttribute(resp)) {
        const char* name = a ? ippGetName(a) : nullptr;
        if (!name) {  // the end of one object's group
            if (!row.first.empty()) rows.push_back(row);
            row = {};
            if (!a) break;
            continue;
        }
        const char* text = ippGetString(a, 0, nullptr);
        if (!strcmp(name, first) && text) row.first = text;
        else if (!strcmp(name, second) && text) row.second = text;
    }
    ippDelete(resp);
    return S_OK;
}

HRESULT Scheduler::Queues(std::vector<Queue>& out) {
    out.clear();
    std::vector<std::pair<std::string, std::string>> rows;
    HRESULT hr = List(IPP_OP_CUPS_GET_PRINTERS, nullptr, {}, "printer-name", "printer-make-and-model", rows);
    if (FAILED(hr)) return hr;
    for (auto& [name, model] : rows) out.push_back({name, model});
    return S_OK;
}

HRESULT Scheduler::Modify(const std::string& queue, const char* ppdName, const char* file) {
    ipp_t* req = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(queue).c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (ppdName) ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, ppdName);
    return FromStatus(file ? cupsDoFileRequest(Http(http_), req, "/admin/", file) : cupsDoRequest(Http(http_), req, "/admin/"));
}

HRESULT Scheduler::SetPpdFile(const std::string& queue, const std::string& ppdPath) {
    return Modify(queue, nullptr, ppdPath.c_str());
}

HRESULT Scheduler::SetPpdName(const std::string& queue, const std::string& ppdName) {
    return Modify(queue, ppdName.c_str(), nullptr);
}

HRESULT Scheduler::DriverNamed(const std::string& model, std::string& ppdName) {
    ppdName.clear();
    std::vector<std::pair<std::string, std::string>> rows;
    HRESULT hr = List(IPP_OP_CUPS_GET_PPDS, "ppd-make-and-model", model, "ppd-name", "ppd-make-and-model", rows);
    if (hr != S_OK) return hr;
    // The filter is a hint to the scheduler: only an equal model counts.
    for (const auto& [name, mm] : rows)
        if (SameModel(mm, model)) return ppdName = name, S_OK;
    return S_FALSE;
}

HRESULT Scheduler::QueuePpd(const std::string& queue, std::string& path) {
    std::string name = qv::fs::TempFolder() + "/qvppd-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return E_FAIL;
    const std::string resource = "/printers/" + queue + ".ppd";  // a name the scheduler gave
    const http_status_t st = cupsGetFd(Http(http_), resource.c_str(), fd);
    close(fd);
    if (st == HTTP_STATUS_OK) {
        path = name;
        return S_OK;
    }
    unlink(name.c_str());
    return st == HTTP_STATUS_NOT_FOUND ? S_FALSE : E_FAIL;
}

bool ValidQueueName(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '/' || c == '\\' || c == '#' || c == '?') return false;
    return true;
}

bool IsPpd(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[11] = {};
    return in.read(head, sizeof head) && std::string(head, sizeof head) == "*PPD-Adobe:";
}

bool SameModel(const std::string& a, const std::string& b) { return !a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace qv::support::drivers
