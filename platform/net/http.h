// The HTTP(S) client of the web-access components, over libcurl. One
// request at a time, the whole answer in memory. TLS peers are verified
// against the system's trust store; redirects are followed to http and
// https only; gzip and deflate bodies arrive decoded; addresses on this
// machine never go through a proxy.
#pragma once
#include <string>

namespace qv::net {

struct HttpResponse {
    long status = 0;          // 200, 404...
    std::string statusLine;   // "HTTP/1.1 200 OK" (of the last answer after redirects)
    std::string headers;      // the raw header lines of that answer, each ending "\r\n", the blank line last
    std::string body;
};

struct HttpRequest {
    std::string verb = "GET";
    std::string url;
    std::string body;         // sent when not empty (and for POST)
    std::string userAgent;
    long connectTimeoutMs = 60000;
    long idleTimeoutMs = 30000;   // a transfer with no byte for this long fails
};

// Runs the request. true with the response when an answer arrived (any
// status); false with a text saying why otherwise (bad URL, refused, TLS
// verification, time-out).
bool PerformHttp(const HttpRequest& request, HttpResponse& response, std::string* why);

}  // namespace qv::net
