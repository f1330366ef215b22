/*
 * Fetches text from a device by one of two routes. Call sends an address starting with kDirect to
 * HttpCall, which runs RunCall on a worker thread and shares a CallState with it. It completes
 * other addresses with GetFullURL and takes them through OpenHTTP, ReadHTTP and CloseHTTP. A
 * caller can also drive these steps itself: OpenHTTP only prepares the Exchange, WriteHTTP adds to
 * its body, and the first ReadHTTP sends it. Later reads hand out the decoded text piece by piece.
 */
#include "WebClient.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include "DeviceHost.h"
#include "PUService.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "httpprocess.h"
#include "net/charset.h"
#include "net/url.h"

namespace webdata {
namespace {

// Counted in UTF-16 units of the decoded text, not in bytes received.
constexpr size_t kPiece = 8192;
const char16_t kDirect[] = u"qvpudcs://";

// Returns the value of the first header line with this name, compared without regard to case, or
// an empty string when there is none. For "Content-Type: text/html\r" the colon stands at 12, the
// length of the name, and the result is "text/html". A line without a colon, such as the status
// line, gives npos and so cannot match.
std::string HeaderValue(const std::string& headers, std::string_view name) {
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t end = headers.find('\n', pos);
        if (end == std::string::npos) end = headers.size();
        std::string_view line(headers.data() + pos, end - pos);
        size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                std::string_view v = line.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
                while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
                return std::string(v);
            }
        }
        pos = end + 1;
    }
    return std::string();
}

// What a direct call's worker and its caller share.
struct CallState {
    // Guards done and result. The flag cancelled is atomic instead, because the worker tests it
    // between reads without taking the lock.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The caller gave up: the worker stops after its current read.
    std::atomic<bool> cancelled{false};
    // Stays without a value when the call failed, which keeps a failure apart from an empty
    // answer.
    std::optional<std::u16string> result;
    std::u16string address;
    std::optional<std::string> post;
};

// Runs on the worker thread. Whatever happens, it must reach the block that sets done, or the
// caller would wait out its whole time limit.
void RunCall(const std::shared_ptr<CallState>& st) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::optional<std::u16string> result;
    // An exception that left the thread function would end the process, so a failure here only
    // leaves the result without a value.
    try {
        std::string addr = qv::ToUtf8(st->address);
        QV_LOG(5, "WebClient::HttpCall: Called for %S.", st->address.c_str());
        addr = addr.substr(std::char_traits<char16_t>::length(kDirect));
        size_t slash = addr.find('/');
        std::string stream = addr.substr(0, slash);
        std::string path = slash == std::string::npos ? "/" : addr.substr(slash);
        HTTP::GetRequest request;
        if (st->post) request.setPostData(st->post->data(), st->post->size());
        if (!request.connect(stream)) {
            QV_LOG(1, "WebClient::HttpCall: Connect failed to %s", stream.c_str());
        } else if (!request.request(path)) {
            QV_LOG(1, "WebClient::HttpCall: Request %s failed for server %s", path.c_str(), stream.c_str());
        } else {
            // The flag is tested before each read, so a cancelled call ends after the read in
            // progress.
            while (!st->cancelled && request.process()) {
            }
            QV_LOG(4, "WebClient::HttpCall: Got Data");
            if (request.success() && !st->cancelled) result = qv::net::DecodeText(request.body(), request.getHeaderAsString("Content-Type"));
        }
    } catch (...) {
        QV_LOG(1, "WebClient::HttpCall: the call failed");
    }
    {
        // The result and done change under one lock, so a caller that sees done also sees the
        // result.
        std::lock_guard<std::mutex> g(st->m);
        st->result = std::move(result);
        st->done = true;
    }
    st->cv.notify_all();
    CoUninitialize();
}

}  // namespace

// The state of one request from OpenHTTP to CloseHTTP. Once received is set the request is never
// sent again: valid and refused keep its outcome for later reads, and offset counts the UTF-16
// units of text already handed out.
struct WebClient::Exchange {
    qv::net::HttpRequest request;
    bool received = false;
    bool valid = true;
    bool refused = false;
    std::u16string text;
    size_t offset = 0;
};

WebClient::WebClient() = default;
WebClient::~WebClient() { CloseHTTP(); }

bool WebClient::IsDirectAddress(std::u16string_view address) {
    return qv::StartsWithNoCaseAscii(address, kDirect);
}

bool WebClient::GetFullURL(IUnknown* service, std::u16string& address) {
    // An address with a scheme needs no service, so a null service is accepted here.
    if (address.find(u"://") != std::u16string::npos) return true;
    if (!service) {
        QV_LOG(1, "WebClient::getFullURL:Error, passed pUnknown interface is NULL.");
        return false;
    }
    qv::ComPtr<IPUService> svc;
    if (FAILED(service->QueryInterface(IID_IPUService, svc.put_void())) || !svc) {
        QV_LOG(1, "WebClient::getFullURL:Error querying IService interface.");
        return false;
    }
    qv::Bstr uri;
    if (FAILED(svc->get_serviceURI(uri.put()))) {
        QV_LOG(1, "WebClient::getFullURL:Error calling get_URI on service.");
        return false;
    }
    // An empty address stays empty and is not replaced by the service's URI. This return also
    // protects the call of front() below.
    if (address.empty()) return true;
    std::u16string base = uri.str();
    bool baseSlash = !base.empty() && base.back() == u'/';
    bool addrSlash = address.front() == u'/';
    if (baseSlash && addrSlash) base.pop_back();
    else if (!baseSlash && !addrSlash) base += u'/';
    address = base + address;
    return true;
}

// Drops any earlier exchange, then checks and stores the request. Nothing is sent to the server
// until the first ReadHTTP, so WriteHTTP can still extend the body.
HRESULT WebClient::OpenHTTP(std::u16string_view address, const std::string* body) {
    CloseHTTP();
    std::string url = qv::ToUtf8(address);
    qv::net::UrlParts parts;
    if (!qv::net::SplitUrl(url, parts) || !qv::net::SchemeIn(parts.scheme, "http,https")) {
        QV_LOG(4, "WebClient::OpenHTTP: Error %u in WinHttpCrackUrl.\n", 12006u);
        return E_FAIL;
    }
    // The host is checked before the exchange exists, so after a refusal open_ is null and later
    // writes and reads fail.
    datastream::DeviceHostCheck first = datastream::CheckDeviceHost(parts.host);
    if (!first.allowed) {
        QV_LOG(1, "WebClient::OpenHTTP: %s is not a device this machine may reach", parts.host.c_str());
        return E_ACCESSDENIED;
    }
    QV_LOG(5, "WebClient::OpenHTTP: No proxy info available.");
    // Owned through a plain pointer. CloseHTTP above has already freed the previous exchange, and
    // the destructor frees the last one.
    open_ = new Exchange();
    open_->request.verb = qv::ToUtf8(verb_);
    open_->request.url = url;
    open_->request.userAgent = "IWebClient 0.2";
    if (body) open_->request.body = *body;
    // Redirects may lead to no other host than the request itself may reach.
    open_->request.mayReach = [host = parts.host, first = std::move(first)](const std::string& h, std::vector<std::string>* addresses) {
        // The original host reuses the check made above, so the request goes to the addresses that
        // were approved then. Another host, reached by a redirect, gets a check of its own.
        datastream::DeviceHostCheck check = h == host ? first : datastream::CheckDeviceHost(h);
        if (!check.allowed) QV_LOG(1, "WebClient::ReadHTTP: %s is not a device this machine may reach", h.c_str());
        *addresses = check.addresses;
        return check.allowed;
    };
    QV_LOG(5, "WebClient::OpenHTTP: Sending request to host=%S, port=%d, path=%S, type=%S", qv::ToUtf16(parts.host).c_str(),
           parts.port, qv::ToUtf16(parts.path + parts.query).c_str(), verb_.c_str());
    return S_OK;
}

HRESULT WebClient::WriteHTTP(std::u16string_view data, ULONG length) {
    // The body can grow only between OpenHTTP and the first ReadHTTP, because that read sends it.
    if (!open_ || open_->received) {
        QV_LOG(1, "WebClient::WriteHTTP: Error - error writing data.");
        return E_FAIL;
    }
    // The length counts UTF-16 units and is applied before the conversion: "abcdef" with 4 adds
    // "abcd". A length beyond the end takes the whole text.
    open_->request.body += qv::ToUtf8(data.substr(0, length));
    return S_OK;
}

HRESULT WebClient::ReadHTTP(std::u16string* piece, bool* more) {
    piece->clear();
    *more = false;
    if (!open_) {
        QV_LOG(1, "WebClient::ReadHTTP: Error - connection was never established.");
        return E_FAIL;
    }
    if (!open_->received) {
        qv::net::HttpResponse response;
        std::string why;
        // Set before sending, so a request that fails is not repeated by the next read.
        open_->received = true;
        if (!qv::net::PerformHttp(open_->request, response, &why)) {
            QV_LOG(1, "WebClient::ReadHTTP: Error - unable to receive response from the server. (%s)", why.c_str());
            open_->valid = false;
            open_->refused = response.refused;
            return response.refused ? E_ACCESSDENIED : E_FAIL;
        }
        // A GET needs a 200 answer; a POST takes whatever the server sent.
        if (verb_ != u"POST" && response.status != 200) {
            QV_LOG(1, "WebClient::ValidateResponse: Error, didn't get a 200 OK, instead got \"%s\"", response.statusLine.c_str());
            open_->valid = false;
        } else {
            open_->text = qv::net::DecodeText(response.body, HeaderValue(response.headers, "Content-Type"));
        }
    }
    // Reached by the read that got an unwanted status and by each later read after a failure, so
    // the same error is given until the exchange is closed.
    if (!open_->valid) {
        QV_LOG(1, "WebClient::ReadHTTP: Reading status code - NOT OK.");
        return open_->refused ? E_ACCESSDENIED : E_FAIL;
    }
    QV_LOG(3, "WebClient::ReadHTTP: Reading status code - OK.");
    // An empty answer ends here on the first read, with S_OK and no piece.
    if (open_->offset >= open_->text.size()) {
        QV_LOG(2, "WebClient::ReadHTTP: no more data available.");
        return S_OK;
    }
    *piece = open_->text.substr(open_->offset, kPiece);
    // A text of 20000 units is handed out as 8192, 8192 and 3616 units; the fourth read then
    // reports the end.
    open_->offset += piece->size();
    *more = true;
    return S_OK;
}

// May be called at any time and repeatedly, since deleting a null pointer does nothing.
HRESULT WebClient::CloseHTTP() {
    delete open_;
    open_ = nullptr;
    return S_OK;
}

std::optional<std::u16string> WebClient::HttpCall(std::u16string_view address, const std::u16string* postData, unsigned waitMs) {
    auto st = std::make_shared<CallState>();
    st->address = std::u16string(address);
    // Empty post data counts as none here, so the request is made without setPostData.
    if (postData && !postData->empty()) st->post = qv::ToUtf8(*postData);
    std::thread worker;
    try {
        // The lambda holds its own reference to the shared state.
        worker = std::thread([st] { RunCall(st); });
    } catch (...) {
        return std::nullopt;
    }
    bool done;
    {
        std::unique_lock<std::mutex> g(st->m);
        // The wait releases the lock so that the worker can store its result. The predicate covers
        // a worker that finished before the wait began, and wakeups without a result.
        done = st->cv.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return st->done; });
    }
    // The worker never outlives the call: each of its reads is bounded.
    if (!done) st->cancelled = true;
    // A std::thread destroyed while still joinable ends the process, so the join comes before each
    // return below. After it the result can be read without the lock.
    worker.join();
    // A call that ran out of time gives no text, even if the worker finished meanwhile.
    if (!done) return std::nullopt;
    return std::move(st->result);
}

HRESULT WebClient::Call(IUnknown* service, std::u16string_view address, const std::u16string* postData, bool get, BSTR* result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    qv::ComPtr<IUnknown> hold(service);
    // OpenHTTP sends this verb and ReadHTTP decides by it whether the status must be 200. It goes
    // back to POST below, the verb for exchanges the caller opens itself.
    verb_ = get ? u"GET" : u"POST";
    HRESULT hr = E_FAIL;
    std::u16string text;
    // Tells an empty answer from none: a direct call that succeeds with empty text gives an empty
    // BSTR, a failed one gives null.
    bool any = false;
    if (IsDirectAddress(address)) {
        // The wait is at most 600000 ms, ten minutes, plus the end of the worker's current read.
        std::optional<std::u16string> r = HttpCall(address, postData, 600000);
        if (r) {
            text = *r;
            any = true;
            hr = S_OK;
        }
    } else {
        std::u16string full(address);
        if (GetFullURL(service, full)) {
            std::string body = postData ? qv::ToUtf8(*postData) : std::string();
            // Uses the same open_ as the step-by-step calls, so an exchange the caller had open is
            // dropped here. The direct route leaves it alone.
            hr = OpenHTTP(full, postData ? &body : nullptr);
            if (SUCCEEDED(hr)) {
                // The whole answer is received by the first read, so a failure can only come
                // before any text has been collected.
                for (;;) {
                    std::u16string piece;
                    bool more = false;
                    hr = ReadHTTP(&piece, &more);
                    if (FAILED(hr) || !more) break;
                    text += piece;
                    any = true;
                }
            }
            CloseHTTP();
        }
    }
    verb_ = u"POST";
    if (any) {
        *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!*result) return E_OUTOFMEMORY;
    }
    return hr;
}

}  // namespace webdata
