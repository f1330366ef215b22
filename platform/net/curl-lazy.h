// libcurl reached through a table, loaded with the first transfer: a program
// that may never fetch does not map the transfer library and the TLS stack
// below it at its start.
#pragma once
#include <curl/curl.h>

#include <string>

namespace qv::net {

struct CurlApi {
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* c);
    void (*easyReset)(CURL* c);
    CURLcode (*easySetopt)(CURL* c, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* c);
    CURLcode (*easyGetinfo)(CURL* c, CURLINFO info, ...);
    const char* (*easyStrerror)(CURLcode rc);
    curl_slist* (*slistAppend)(curl_slist* list, const char* line);
    void (*slistFreeAll)(curl_slist* list);
};

// The table, libcurl's global state set up once; null when the library
// cannot be loaded, with the reason in *why.
const CurlApi* LazyCurl(std::string* why = nullptr);

}  // namespace qv::net
