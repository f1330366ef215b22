// libcups loaded with the print system's first call: most programs that link
// this layer (the tray among them) never ask CUPS anything, and libcups
// brings its TLS, Kerberos and service-discovery libraries with it. These
// definitions stand in for libcups's own (the library's link map keeps them
// local) and call through to it; without it they fail as an absent
// scheduler does.
#include <cups/cups.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Forwards libcups calls to a copy of the library that is opened at run time. Each wrapper looks
// up its function once through Resolve, which asks Library for the shared handle, and keeps the
// pointer in a local static. Later calls go straight through that pointer. When the library or the
// symbol is missing the pointer is null, and the wrapper returns a fixed fallback value or, for
// the void functions, does nothing. The fallbacks agree with one another, so a caller's ordinary
// handling of a failed request also covers a machine without libcups.
void* Library() {
    // The static is initialised once, even with several threads calling. A failed load is
    // therefore remembered as null and not tried again, and its message is printed once per
    // process.
    static void* const lib = [] {
        void* l = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!l) std::fprintf(stderr, "qvspool: %s\n", dlerror());
        return l;
    }();
    return lib;
}

// F comes from the declaration in cups.h, so the cast pointer has the header's signature.
// Searching through the library's handle finds libcups's function and not the wrapper of the same
// name here, which would otherwise call itself.
template <typename F>
F Resolve(const char* name) {
    void* lib = Library();
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// The status for "no scheduler". With the library absent, cupsDoRequest gives null and
// cupsLastError gives this value, which ErrorOfLastRequest in cups.cpp turns into
// RPC_S_SERVER_UNAVAILABLE.
constexpr ipp_status_t kAway = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;

}  // namespace

// The function of libcups with this name, called with the arguments, or the
// fallback without the library.
#define QV_CUPS(fallback, name, ...)                                  \
    static const auto fn = Resolve<decltype(&::name)>(#name);        \
    return fn ? fn(__VA_ARGS__) : fallback

extern "C" {

// QV_CUPS declares the static pointer and returns, so it has to be the last thing in a function
// and can appear once in a scope. The fallback comes first, and what follows the name is passed on
// in the order libcups expects.
ipp_status_t cupsCancelJob2(http_t* http, const char* name, int job, int purge) {
    QV_CUPS(kAway, cupsCancelJob2, http, name, job, purge);
}
int cupsCreateJob(http_t* http, const char* name, const char* title, int count, cups_option_t* options) {
    // libcups reports a failed creation as job 0, so the fallback reads as an ordinary failure.
    QV_CUPS(0, cupsCreateJob, http, name, title, count, options);
}
ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource) {
    QV_CUPS(nullptr, cupsDoRequest, http, request, resource);
}
http_encryption_t cupsEncryption() { QV_CUPS(HTTP_ENCRYPTION_IF_REQUESTED, cupsEncryption); }
ipp_status_t cupsFinishDocument(http_t* http, const char* name) { QV_CUPS(kAway, cupsFinishDocument, http, name); }
ipp_status_t cupsLastError() { QV_CUPS(kAway, cupsLastError); }
const char* cupsLastErrorString() { QV_CUPS("the print system's library could not be loaded", cupsLastErrorString); }
const char* cupsServer() { QV_CUPS("localhost", cupsServer); }
void cupsSetServer(const char* server) {
    // Written out in place of the macro because there is no result for a fallback to supply.
    static const auto fn = Resolve<decltype(&::cupsSetServer)>("cupsSetServer");
    if (fn) fn(server);
}
http_status_t cupsStartDocument(http_t* http, const char* name, int job, const char* document, const char* format,
                                int last) {
    QV_CUPS(HTTP_STATUS_ERROR, cupsStartDocument, http, name, job, document, format, last);
}
const char* cupsUser() { QV_CUPS("", cupsUser); }
http_status_t cupsWriteRequestData(http_t* http, const char* buffer, size_t length) {
    QV_CUPS(HTTP_STATUS_ERROR, cupsWriteRequestData, http, buffer, length);
}
http_uri_status_t httpAssembleURIf(http_uri_coding_t coding, char* uri, int size, const char* scheme,
                                   const char* user, const char* host, int port, const char* format, ...) {
    // as libcups does: the resource formatted first, then assembled
    char resource[1024];
    va_list args;
    va_start(args, format);
    // A variadic call can't be handed on to another variadic function, so the text is formatted
    // here and given to httpAssembleURI, which takes a finished resource.
    const int n = std::vsnprintf(resource, sizeof resource, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its terminator: 1023 still fits
    // the buffer, 1024 is already cut short. A shortened path could name a different queue, so the
    // call reports overflow and leaves an empty string in uri.
    if (n < 0 || static_cast<size_t>(n) >= sizeof resource) {
        if (uri && size > 0) *uri = '\0';
        return HTTP_URI_STATUS_OVERFLOW;
    }
    QV_CUPS(HTTP_URI_STATUS_BAD_ARGUMENTS, httpAssembleURI, coding, uri, size, scheme, user, host, port, resource);
}
void httpClose(http_t* http) {
    static const auto fn = Resolve<decltype(&::httpClose)>("httpClose");
    if (fn) fn(http);
}
http_t* httpConnect2(const char* host, int port, http_addrlist_t* addresses, int family, http_encryption_t encryption,
                     int blocking, int msec, int* cancel) {
    QV_CUPS(nullptr, httpConnect2, host, port, addresses, family, encryption, blocking, msec, cancel);
}
http_uri_status_t httpSeparateURI(http_uri_coding_t coding, const char* uri, char* scheme, int schemeSize, char* user,
                                  int userSize, char* host, int hostSize, int* port, char* resource,
                                  int resourceSize) {
    QV_CUPS(HTTP_URI_STATUS_BAD_ARGUMENTS, httpSeparateURI, coding, uri, scheme, schemeSize, user, userSize, host,
            hostSize, port, resource, resourceSize);
}
ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t tag, const char* name, const char* language,
                              const char* value) {
    QV_CUPS(nullptr, ippAddString, ipp, group, tag, name, language, value);
}
ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t tag, const char* name, int count,
                               const char* language, const char* const* values) {
    QV_CUPS(nullptr, ippAddStrings, ipp, group, tag, name, count, language, values);
}
void ippDelete(ipp_t* ipp) {
    // Without the library ippNewRequest and cupsDoRequest give null, so there is no message to
    // free.
    static const auto fn = Resolve<decltype(&::ippDelete)>("ippDelete");
    if (fn) fn(ipp);
}
// Null also means "no more attributes", so loops over a response end at once.
ipp_attribute_t* ippFirstAttribute(ipp_t* ipp) { QV_CUPS(nullptr, ippFirstAttribute, ipp); }
int ippGetBoolean(ipp_attribute_t* attr, int element) { QV_CUPS(0, ippGetBoolean, attr, element); }
ipp_tag_t ippGetGroupTag(ipp_attribute_t* attr) { QV_CUPS(IPP_TAG_ZERO, ippGetGroupTag, attr); }
int ippGetInteger(ipp_attribute_t* attr, int element) { QV_CUPS(0, ippGetInteger, attr, element); }
const char* ippGetName(ipp_attribute_t* attr) { QV_CUPS(nullptr, ippGetName, attr); }
ipp_status_t ippGetStatusCode(ipp_t* ipp) { QV_CUPS(kAway, ippGetStatusCode, ipp); }
const char* ippGetString(ipp_attribute_t* attr, int element, const char** language) {
    QV_CUPS(nullptr, ippGetString, attr, element, language);
}
ipp_t* ippNewRequest(ipp_op_t op) { QV_CUPS(nullptr, ippNewRequest, op); }
ipp_attribute_t* ippNextAttribute(ipp_t* ipp) { QV_CUPS(nullptr, ippNextAttribute, ipp); }
int ippPort() { QV_CUPS(631, ippPort); }

}  // extern "C"
