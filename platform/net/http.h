// The HTTP(S) client of the web-access components, over libcurl. One
// request at a time, the whole answer in memory. TLS peers are verified
// against the system's trust store; up to 10 redirects are followed to http
// and https only (301, 302 and 303 as a GET without body), or to https on
// the request's own host only where the request says so; gzip and deflate
// bodies arrive decoded; addresses on this machine never go through a proxy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::net {

struct HttpResponse {
    long status = 0;          // 200, 404...
    std::string statusLine;   // "HTTP/1.1 200 OK" (of the last answer after redirects)
    std::string headers;      // the raw header lines of that answer, each ending "\r\n", the blank line last
    std::string body;
    bool refused = false;     // mayReach refused the request's host or a redirect's
};

struct HttpRequest {
    std::string verb = "GET";
    std::string url;
    std::string body;         // sent when not empty (and for POST)
    std::string userAgent;
    long connectTimeoutMs = 60000;
    long idleTimeoutMs = 30000;   // once connected, no byte either way for this long fails
    long totalTimeoutMs = 0;      // the whole request, redirects included (0: no limit)
    // Redirects only to https on the host of the request's own address.
    bool sameHostHttpsRedirects = false;
    // When set, asked for the host of the request and of every redirect
    // before it is reached: false refuses it. Numeric addresses it gives are
    // the only ones that host is connected at.
    std::function<bool(const std::string& host, std::vector<std::string>* addresses)> mayReach;
    // Extra header lines ("Name: value").
    std::vector<std::string> headers;
    // The trust anchor of this request in place of the system's store: a CA
    // file (PEM) and/or the server's public key, as a PEM or DER file or
    // "sha256//<base64 of the key's SHA-256>"; a key that differs fails. A
    // key pinned without a CA file is the only check of the server.
    std::string caFile;
    std::string pinnedPublicKey;
    // More body bytes than this (0: no limit) fail the request.
    size_t maxBodyBytes = 0;
    // When set, the body of the final answer goes here in pieces instead of
    // into the response; false stops the transfer (the request fails).
    std::function<bool(const char* data, size_t size)> onBody;
    // Asked as bytes arrive (total 0 while unknown); false stops the transfer.
    std::function<bool(uint64_t received, uint64_t total)> progress;
};

// Runs the request. true with the response when an answer arrived (any
// status); false with a text saying why otherwise (bad URL, refused, TLS
// verification or pinned key, time-out, body limit, stopped).
bool PerformHttp(const HttpRequest& request, HttpResponse& response, std::string* why);

}  // namespace qv::net
