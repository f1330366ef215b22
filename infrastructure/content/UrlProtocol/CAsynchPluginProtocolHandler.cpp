#include "CAsynchPluginProtocolHandler.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include "DirectConnectPages.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "common/cpMutex.h"
#include "httpprocess.h"
#include "net/urlcache.h"

namespace urlproto {
namespace {

bool ContainsNoCase(const std::string& text, const char* word) {
    size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= text.size(); ++i) {
        size_t k = 0;
        while (k < n && std::tolower(static_cast<unsigned char>(text[i + k])) == word[k]) ++k;
        if (k == n) return true;
    }
    return false;
}

bool WriteWhole(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

CAsynchPluginProtocolHandler::CAsynchPluginProtocolHandler() = default;
CAsynchPluginProtocolHandler::~CAsynchPluginProtocolHandler() = default;

HRESULT CAsynchPluginProtocolHandler::Start(LPCWSTR szUrl, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo,
                                            DWORD, HANDLE_PTR) {
    std::optional<TraceScope> trace;
    if (LogLevel() >= 5) trace.emplace("CAsynchPluginProtocolHandler::Start", __LINE__, __FILE__);
    unsigned generation;
    {
        std::lock_guard<std::mutex> g(lock_);
        generation = ++generation_;
        page_.clear();
        pageReady_ = false;
        finished_ = false;
        handedOut_ = 0;
    }
    try {
        std::string url = qv::ToUtf8(szUrl ? szUrl : u"");
        // The request reads the binding's flags and POST data now, while the binding is ours.
        auto request = std::make_shared<HTTP::GetRequest>();
        bool needFile = false;
        if (bindInfo) request->readBindInfo(bindInfo, &needFile);
        qv::ComPtr<IInternetProtocol> self(this);
        qv::ComPtr<IInternetProtocolSink> keepSink(sink);
        std::thread([self, generation, url, keepSink, request, needFile] {
            static_cast<CAsynchPluginProtocolHandler*>(self.get())->Work(generation, url, keepSink, request, needFile);
        }).detach();
    } catch (...) {
        QV_LOG(1, "CAsynchPluginProtocolHandler::Start: the worker could not be started");
        std::lock_guard<std::mutex> g(lock_);
        finished_ = true;
    }
    return S_OK;
}

void CAsynchPluginProtocolHandler::Work(unsigned generation, std::string url, qv::ComPtr<IInternetProtocolSink> sink,
                                        std::shared_ptr<HTTP::GetRequest> request, bool needFile) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::u16string wurl = qv::ToUtf16(url);
    std::string stream, path;
    SplitDirectUrl(url, &stream, &path);
    if (sink) {
        sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, wurl.c_str());
        sink->ReportProgress(BINDSTATUS_CONNECTING, wurl.c_str());
    }
    Outcome page;
    bool answered = false;
    if (!request->connect(stream)) {
        page = ConnectionFailed();
    } else {
        if (sink) sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, wurl.c_str());
        if (!HTTP::ValidRequestPath(path)) {
            page = BadRequest();
        } else if (!request->request(path)) {
            page = ConnectionFailed();
        } else {
            while (request->process()) {
            }
            answered = request->success();
            page = Respond(answered, request->status(), request->getHeaderAsString("Location"),
                           request->getHeaderAsString("Content-Type"), request->body(), url);
        }
    }
    if (sink && !page.mime.empty()) sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, qv::ToUtf16(page.mime).c_str());
    // An answer is cached unless it says no-cache and the binding needs no file.
    std::string cacheFile;
    if (answered && (needFile || !ContainsNoCase(request->getHeader(), "no-cache"))) {
        cacheFile = qv::net::CreateUrlCacheFile(url, CacheExtension(page.mime));
        if (sink && !cacheFile.empty())
            sink->ReportProgress(BINDSTATUS_CACHEFILENAMEAVAILABLE, qv::ToUtf16(cacheFile).c_str());
    }
    ULONG length = static_cast<ULONG>(page.body.size());
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation == generation_) {
            page_ = page.body;
            pageReady_ = true;
        }
    }
    if (sink && length) sink->ReportData(BSCF_FIRSTDATANOTIFICATION, length, 0);
    if (!cacheFile.empty()) {
        if (!WriteWhole(cacheFile, page.body) || !qv::net::CommitUrlCacheFile(url, cacheFile))
            QV_LOG(1, "CAsynchPluginProtocolHandler: the cache file could not be written");
    }
    // The page is whole before the last data report: from then on a Read
    // past its end says so.
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation == generation_) finished_ = true;
    }
    if (sink) {
        sink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, length, length);
        sink->ReportResult(S_OK, page.status, nullptr);
    }
    sink = nullptr;
    request.reset();
    CoUninitialize();
}

HRESULT CAsynchPluginProtocolHandler::Continue(PROTOCOLDATA*) { return S_OK; }
HRESULT CAsynchPluginProtocolHandler::Abort(HRESULT, DWORD) { return S_OK; }
HRESULT CAsynchPluginProtocolHandler::Terminate(DWORD) { return S_OK; }
HRESULT CAsynchPluginProtocolHandler::Suspend() { return E_NOTIMPL; }
HRESULT CAsynchPluginProtocolHandler::Resume() { return E_NOTIMPL; }

HRESULT CAsynchPluginProtocolHandler::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    std::optional<TraceScope> trace;
    if (LogLevel() >= 5) trace.emplace("CAsynchPluginProtocolHandler::Read", __LINE__, __FILE__);
    std::lock_guard<std::mutex> g(lock_);
    try {
        if (!pageReady_) return finished_ ? S_FALSE : S_OK;
        size_t n = std::min<size_t>(cb, page_.size() - handedOut_);
        if (n && !pv) return E_POINTER;
        if (n) std::memcpy(pv, page_.data() + handedOut_, n);
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        handedOut_ += n;
        if (n) return S_OK;
        return finished_ ? S_FALSE : S_OK;
    } catch (...) {
        QV_LOG(1, "Some Exception is thrown in Read call");
        return finished_ ? S_FALSE : S_OK;
    }
}

HRESULT CAsynchPluginProtocolHandler::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return S_OK; }
HRESULT CAsynchPluginProtocolHandler::LockRequest(DWORD) { return S_OK; }
HRESULT CAsynchPluginProtocolHandler::UnlockRequest() { return S_OK; }

// The security URL of a page is its own device's origin.
HRESULT CAsynchPluginProtocolHandler::ParseUrl(LPCWSTR pwzUrl, PARSEACTION action, DWORD, LPWSTR pwzResult,
                                               DWORD cchResult, DWORD* pcchResult, DWORD) {
    if (action != PARSE_SECURITY_URL) return INET_E_DEFAULT_ACTION;
    std::string stream, path;
    SplitDirectUrl(qv::ToUtf8(pwzUrl ? pwzUrl : u""), &stream, &path);
    std::u16string origin = u"qvpudcs://" + qv::ToUtf16(stream) + u"/";
    DWORD needed = static_cast<DWORD>(origin.size() + 1);
    if (pcchResult) *pcchResult = needed;
    if (!pwzResult || cchResult < needed) return S_FALSE;
    std::memcpy(pwzResult, origin.c_str(), needed * sizeof(char16_t));
    return S_OK;
}

HRESULT CAsynchPluginProtocolHandler::CombineUrl(LPCWSTR, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD*, DWORD) {
    return INET_E_DEFAULT_ACTION;
}
HRESULT CAsynchPluginProtocolHandler::CompareUrl(LPCWSTR, LPCWSTR, DWORD) { return INET_E_DEFAULT_ACTION; }

HRESULT CAsynchPluginProtocolHandler::QueryInfo(LPCWSTR, QUERYOPTION option, DWORD, LPVOID pBuffer, DWORD cbBuffer,
                                                DWORD* pcbBuf, DWORD) {
    if (option != QUERY_USES_NETWORK && option != QUERY_IS_SECURE && option != QUERY_IS_SAFE) return INET_E_DEFAULT_ACTION;
    if (pcbBuf) *pcbBuf = 4;
    if (!pBuffer || cbBuffer < 4) return S_FALSE;
    DWORD no = FALSE;
    std::memcpy(pBuffer, &no, 4);
    return S_OK;
}

}  // namespace urlproto
