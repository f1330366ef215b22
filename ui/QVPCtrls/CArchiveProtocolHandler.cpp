// qvluBrowser: "ZEZOD.ArchiveProtocolHandler", the pluggable protocol of the
// "qvpufile:", "qvpuzip:" and "qvpusam:" schemes and its GetItem for
// components and scripts, over the plain ArchiveRequest. Registered for the
// apartment model: one request at a time on its caller's thread, no lock.
#include "CArchiveProtocolHandler.h"

#include <cstring>
#include "ArchiveRequest.h"
#include "ArchiveUrl.h"
#include "QVPCtrls.h"
#include "UiLog.h"
#include "common/Component.h"

namespace browser {
namespace {

class CArchiveProtocolHandler final
    : public qv::ComObject<CArchiveProtocolHandler, qv::DispatchImpl<CArchiveProtocolHandler, IArchiveProtocolHandler>,
                           ISupportErrorInfo, IInternetProtocol, IInternetProtocolInfo> {
public:
    CArchiveProtocolHandler() { QV_LOG(0x2004, "CArchiveProtocolHandler::FinalConstruct()"); }
    QV_DECL_IArchiveProtocolHandler
    QV_DECL_IInternetProtocol
    QV_DECL_IInternetProtocolInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IArchiveProtocolHandler ? S_OK : S_FALSE; }

private:
    ~CArchiveProtocolHandler() override { QV_LOG(0x2004, "CArchiveProtocolHandler::FinalRelease()"); }
    ArchiveRequest request_;
};

HRESULT CopyOut(const std::u16string& text, LPWSTR out, DWORD cch, DWORD* pcch) {
    if (!out || text.size() >= cch) return S_FALSE;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    if (pcch) *pcch = static_cast<DWORD>(text.size());
    return S_OK;
}

}  // namespace

HRESULT CArchiveProtocolHandler::GetItem(BSTR Url, ULONG Options, BSTR* Data) {
    return request_.GetItem(qv::View(Url), Options, Data);
}

HRESULT CArchiveProtocolHandler::Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo* pOIBindInfo,
                                       DWORD, HANDLE_PTR dwReserved) {
    ULONG options = static_cast<ULONG>(dwReserved);
    if (pOIBindInfo) {
        DWORD flags = 0;
        BINDINFO info{};
        info.cbSize = sizeof info;
        pOIBindInfo->GetBindInfo(&flags, &info);
        ReleaseBindInfo(&info);
        options = flags;
    }
    return request_.Start(szUrl ? std::u16string_view(szUrl) : std::u16string_view(), pOIProtSink, options);
}

HRESULT CArchiveProtocolHandler::Continue(PROTOCOLDATA*) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Continue()");
    return S_OK;
}
HRESULT CArchiveProtocolHandler::Abort(HRESULT, DWORD) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Abort()");
    request_.ReleaseArchives();
    return S_OK;
}
HRESULT CArchiveProtocolHandler::Terminate(DWORD) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Terminate()");
    request_.ReleaseArchives();
    return S_OK;
}
HRESULT CArchiveProtocolHandler::Suspend() {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Suspend()");
    return E_NOTIMPL;
}
HRESULT CArchiveProtocolHandler::Resume() {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Resume()");
    return E_NOTIMPL;
}
HRESULT CArchiveProtocolHandler::Read(void* pv, ULONG cb, ULONG* pcbRead) { return request_.Read(pv, cb, pcbRead); }
HRESULT CArchiveProtocolHandler::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::Seek()");
    return S_OK;
}
HRESULT CArchiveProtocolHandler::LockRequest(DWORD dwOptions) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::LockRequest() | Options=%d", static_cast<int>(dwOptions));
    return S_OK;
}
HRESULT CArchiveProtocolHandler::UnlockRequest() {
    QV_LOG(0x8010, "CArchiveProtocolHandler::UnlockRequest()");
    request_.UnlockRequest();
    return S_OK;
}

HRESULT CArchiveProtocolHandler::ParseUrl(LPCWSTR pwzUrl, PARSEACTION ParseAction, DWORD, LPWSTR pwzResult, DWORD cchResult,
                                          DWORD* pcchResult, DWORD) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::ParseUrl() - Enter");
    HRESULT hr = INET_E_DEFAULT_ACTION;
    std::u16string out;
    if (ParseAction == PARSE_SECURITY_URL && pwzUrl && SecurityUrl(pwzUrl, out) == 0) hr = CopyOut(out, pwzResult, cchResult, pcchResult);
    QV_LOG(0x8010, "CArchiveProtocolHandler::ParseUrl() - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CArchiveProtocolHandler::CombineUrl(LPCWSTR pwzBaseUrl, LPCWSTR pwzRelativeUrl, DWORD, LPWSTR pwzResult, DWORD cchResult,
                                            DWORD* pcchResult, DWORD) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::CombineUrl() - Enter");
    HRESULT hr = INET_E_DEFAULT_ACTION;
    std::u16string out;
    if (pwzBaseUrl && pwzRelativeUrl && browser::CombineUrl(pwzBaseUrl, pwzRelativeUrl, out) == 0 &&
        CopyOut(out, pwzResult, cchResult, pcchResult) == S_OK) {
        QV_LOG(0x8000, "CArchiveProtocolHandler::CombineUrl() | BaseUrl=%S | RelativeUrl=%S | Result=%S",
                Redacted(pwzBaseUrl).c_str(), Redacted(pwzRelativeUrl).c_str(), Redacted(out).c_str());
        hr = S_OK;
    }
    QV_LOG(0x8010, "CArchiveProtocolHandler::CombineUrl() - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CArchiveProtocolHandler::CompareUrl(LPCWSTR pwzUrl1, LPCWSTR pwzUrl2, DWORD dwCompareFlags) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::CompareUrl() | Url1=%S | Url2=%S | Flags=%d",
            Redacted(pwzUrl1 ? pwzUrl1 : u"").c_str(), Redacted(pwzUrl2 ? pwzUrl2 : u"").c_str(), static_cast<int>(dwCompareFlags));
    return E_NOTIMPL;
}

HRESULT CArchiveProtocolHandler::QueryInfo(LPCWSTR pwzUrl, QUERYOPTION QueryOption, DWORD dwQueryFlags, LPVOID pBuffer, DWORD,
                                           DWORD*, DWORD) {
    QV_LOG(0x8010, "CArchiveProtocolHandler::QueryInfo() | Url=%S | Options=%d | Flags=%d", Redacted(pwzUrl ? pwzUrl : u"").c_str(),
            static_cast<int>(QueryOption), static_cast<int>(dwQueryFlags));
    uint32_t answer = 0;
    HRESULT hr = QueryInfoAnswer(static_cast<int>(QueryOption), answer);
    if (hr == S_OK && pBuffer) std::memcpy(pBuffer, &answer, sizeof answer);
    return hr;
}

HRESULT CreateArchiveProtocolHandler(IUnknown* outer, REFIID riid, void** ppv) {
    return CArchiveProtocolHandler::CreateInstance(outer, riid, ppv);
}

}  // namespace browser
