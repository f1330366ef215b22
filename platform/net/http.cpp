// The HTTP(S) client over libcurl.
#include "net/http.h"

#include <strings.h>
#include <chrono>
#include <memory>
#include "net/curl-lazy.h"
#include "net/url.h"

namespace qv::net {
namespace {

// Reached only once PerformHttp has loaded it.
const CurlApi& Curl() { return *LazyCurl(); }

// What the body and progress callbacks of one transfer share.
struct Transfer {
    const HttpRequest* request;
    HttpResponse* response;
    CURL* curl;
    // Body bytes of the current hop only; PerformHttp sets it back to 0 before each request.
    size_t received = 0;
    std::string stopped;  // why the transfer was stopped, when it was
    // The idle clock: the bytes seen either way and when they last moved.
    curl_off_t moved = -1;
    // Has no meaning until OnProgress sets it. A moved of -1 forces that, because a byte count is
    // never negative.
    std::chrono::steady_clock::time_point lastMove;
};

// libcurl takes a result other than n as a failed write and ends the transfer. The reason is left
// in stopped, which PerformHttp reports ahead of libcurl's own text.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    Curl().easyGetinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is not the answer.
    if (status >= 300 && status <= 399) return n;
    // Counted before anything is stored or passed on, so the piece that crosses the limit is
    // dropped whole: with a limit of 100 and two pieces of 60, the second makes 120 and stops. The
    // bytes are counted after gzip or deflate decoding.
    t->received += n;
    if (t->request->maxBodyBytes && t->received > t->request->maxBodyBytes) {
        t->stopped = "the answer is larger than " + std::to_string(t->request->maxBodyBytes) + " bytes";
        return 0;
    }
    if (t->request->onBody) {
        if (!t->request->onBody(data, n)) {
            t->stopped = "stopped by its receiver";
            return 0;
        }
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

// libcurl's own low-speed check averages over a window and lets a trickle
// run on; this one counts from the last byte, once the connection is made
// (the connect time-out covers that).
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    const auto at = std::chrono::steady_clock::now();
    curl_off_t ready = 0;
    // This time stays 0 until the connection, TLS included, is ready to carry the request. Until
    // then each call restarts the idle clock.
    Curl().easyGetinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready <= 0 || now + sent != t->moved) {
        t->moved = ready > 0 ? now + sent : -1;
        t->lastMove = at;
    } else if (at - t->lastMove >= std::chrono::milliseconds(t->request->idleTimeoutMs)) {
        t->stopped = "no byte arrived for " + std::to_string(t->request->idleTimeoutMs) + " ms";
        return 1;
    }
    // A nonzero result from this callback makes libcurl abort, so "go on" from progress has to
    // become 0.
    if (!t->request->progress || t->request->progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total))) return 0;
    t->stopped = "stopped by its caller";
    return 1;
}

// Each answer (a redirect's too) begins with its status line: only the last
// answer's header lines are kept, and a chunked body's trailer is not one.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<HttpResponse*>(user);
    // libcurl's header data has no terminating zero, so the length must be given.
    std::string line(data, size * count);
    if (line.compare(0, 5, "HTTP/") == 0) {
        r->headers.clear();
        std::string s = line;
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
        r->statusLine = s;
    } else if (r->headers.size() >= 4 && r->headers.compare(r->headers.size() - 4, 4, "\r\n\r\n") == 0) {
        // The kept headers already end with the blank line, so this is a trailer line. Reporting
        // it as consumed keeps the transfer going; a smaller count would abort it.
        return size * count;
    }
    r->headers += line;
    return size * count;
}

struct CurlFree {
    void operator()(CURL* c) const { Curl().easyCleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { Curl().slistFreeAll(l); }
};

// Tested after an answer has come in, so hops 0 to 10 allow 11 requests; the failure comes when
// the eleventh answer redirects again.
constexpr int kMaxRedirects = 10;

}  // namespace

bool PerformHttp(const HttpRequest& request, HttpResponse& response, std::string* why) {
    // Clears what an earlier request left, so a caller may use the same response object again.
    response = HttpResponse();
    std::string missing;
    if (!LazyCurl(&missing)) {
        if (why) *why = "the HTTP client could not start: " + missing;
        return false;
    }
    // Declared before the header and address lists, so those are freed first and the handle last,
    // with no transfer running by then.
    std::unique_ptr<CURL, CurlFree> curl(Curl().easyInit());
    if (!curl) {
        if (why) *why = "the HTTP client could not start";
        return false;
    }
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = "";
    Curl().easySetopt(c, CURLOPT_ERRORBUFFER, error);
    Curl().easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    Curl().easySetopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    Curl().easySetopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    Curl().easySetopt(c, CURLOPT_NOSIGNAL, 1L);
    Curl().easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    if (!request.userAgent.empty()) Curl().easySetopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    Transfer transfer{&request, &response, c, 0, {}, -1, {}};
    Curl().easySetopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().easySetopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line OnProgress would not run, and neither
    // the idle limit nor request.progress would work.
    Curl().easySetopt(c, CURLOPT_NOPROGRESS, 0L);
    Curl().easySetopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Curl().easySetopt(c, CURLOPT_XFERINFODATA, &transfer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.totalTimeoutMs);
    if (!request.caFile.empty()) Curl().easySetopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    if (!request.pinnedPublicKey.empty()) {
        Curl().easySetopt(c, CURLOPT_PINNEDPUBLICKEY, request.pinnedPublicKey.c_str());
        // A key pinned alone is the anchor: no chain stands behind a server's own key.
        if (request.caFile.empty()) Curl().easySetopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    std::unique_ptr<curl_slist, SlistFree> headers;
    for (const std::string& h : request.headers) {
        curl_slist* more = Curl().slistAppend(headers.get(), h.c_str());
        if (!more) {
            if (why) *why = "the request's headers could not be kept";
            return false;
        }
        // Appending returns the head of the same list, so the old owner must let go first; reset
        // alone would free the list just extended. If appending fails, the old list is still owned
        // and is freed on return.
        headers.release();
        headers.reset(more);
    }
    if (headers) Curl().easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
    Curl().easySetopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    Curl().easySetopt(c, CURLOPT_HEADERDATA, &response);
    if (request.verb != "GET" && request.verb != "POST") Curl().easySetopt(c, CURLOPT_CUSTOMREQUEST, request.verb.c_str());

    // Redirects are followed here, not by libcurl, so that every host the
    // request goes to is asked first.
    std::string url = request.url;
    // A body makes other verbs use the POST machinery too: a PUT with a body is sent that way,
    // with CURLOPT_CUSTOMREQUEST supplying its name.
    bool post = request.verb == "POST" || !request.body.empty();
    std::unique_ptr<curl_slist, SlistFree> pinned;
    std::string firstHost;
    // Each pass is one request. The address is checked, the time left worked out and mayReach
    // asked before anything is sent, and a redirect starts the same steps again with its new
    // address.
    for (int hop = 0;; ++hop) {
        UrlParts parts;
        if (!SplitUrl(url, parts) || !SchemeIn(parts.scheme, "http,https")) {
            if (why) *why = hop ? "a redirect to an address that is not http or https" : "not an http or https address";
            return false;
        }
        // Kept from the first hop, so a later redirect is compared with the original host and not
        // with the one before it.
        if (!hop) firstHost = parts.host;
        if (hop && request.sameHostHttpsRedirects && (!SchemeIn(parts.scheme, "https") || strcasecmp(parts.host.c_str(), firstHost.c_str()) != 0)) {
            if (why) *why = "a redirect away from https on " + firstHost;
            return false;
        }
        if (request.totalTimeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // To libcurl a time-out of 0 means no limit, so a spent budget has to fail here. The
            // deadline is shared by all hops: with 3000 ms in total and 1000 used by the first,
            // the second gets 2000.
            if (left.count() <= 0) {
                if (why) *why = "no answer within " + std::to_string(request.totalTimeoutMs) + " ms";
                return false;
            }
            Curl().easySetopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        pinned.reset();
        if (request.mayReach) {
            std::vector<std::string> addresses;
            if (!request.mayReach(parts.host, &addresses)) {
                response.refused = true;
                if (why) *why = "the host " + parts.host + " may not be reached";
                return false;
            }
            // The addresses checked are the ones connected to.
            if (!addresses.empty()) {
                // Builds libcurl's "host:port:address,address" form; for port 443 and addresses A
                // and B that is "host:443:A,B". An IPv6 address goes in brackets, as it contains
                // colons itself.
                std::string entry = parts.host + ":" + std::to_string(parts.port) + ":";
                for (size_t i = 0; i < addresses.size(); ++i)
                    entry += (i ? "," : "") + (addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i]);
                pinned.reset(Curl().slistAppend(nullptr, entry.c_str()));
            }
        }
        // Set on each hop, also when null, because the handle would otherwise keep pointing at the
        // list freed above.
        Curl().easySetopt(c, CURLOPT_RESOLVE, pinned.get());
        Curl().easySetopt(c, CURLOPT_URL, url.c_str());
        if (post) {
            Curl().easySetopt(c, CURLOPT_POST, 1L);
            // The explicit size lets the body hold zero bytes. libcurl does not copy the data of
            // CURLOPT_POSTFIELDS; it belongs to request, which outlives the transfer.
            Curl().easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            Curl().easySetopt(c, CURLOPT_POSTFIELDS, request.body.data());
        } else {
            // Turns the handle back from POST when a redirect has dropped the body.
            Curl().easySetopt(c, CURLOPT_HTTPGET, 1L);
        }
        response.body.clear();
        transfer.received = 0;
        transfer.moved = -1;
        CURLcode rc = Curl().easyPerform(c);
        if (rc != CURLE_OK) {
            // The most exact reason wins: the one a callback left, then the text in libcurl's
            // error buffer, then the general text for the code.
            if (why) *why = !transfer.stopped.empty() ? transfer.stopped : error[0] ? error : Curl().easyStrerror(rc);
            return false;
        }
        Curl().easyGetinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        char* next = nullptr;
        Curl().easyGetinfo(c, CURLINFO_REDIRECT_URL, &next);
        // A 3xx answer that names no new address, such as 304, is a final answer and goes to the
        // caller as a success.
        if (response.status < 300 || response.status > 399 || !next) return true;
        if (hop == kMaxRedirects) {
            if (why) *why = "too many redirects";
            return false;
        }
        // The text next points to belongs to the handle, so it is copied before the following
        // transfer can replace it.
        url = next;
        // As browsers do: the body goes with 307 and 308 only.
        if (response.status == 301 || response.status == 302 || response.status == 303) post = false;
    }
}

}  // namespace qv::net
