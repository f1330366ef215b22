/*
 * Hands each COM call to the WebClient member client_, which holds the state between calls. BSTR
 * arguments are passed as views or copies. The calls run inside qv::Guard with this class's error
 * source, except CloseHTTP, which only frees the exchange.
 */
#include "CWebClientZIV.h"

#include "common/ComGuard.h"

namespace webdata {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ZIVWebClient", &IID_IWebClient, 1, {}};

// The length comes from SysStringLen, so embedded zeros survive and a null BSTR reads as empty
// text.
std::u16string_view View(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

}  // namespace

CWebClientZIV::CWebClientZIV() = default;
CWebClientZIV::~CWebClientZIV() = default;

HRESULT CWebClientZIV::Get(IUnknown* pService, BSTR address, BSTR* result) {
    return qv::Guard(kErrors, [&] { return client_.Call(pService, View(address), nullptr, true, result); });
}

HRESULT CWebClientZIV::Post(IUnknown* pService, BSTR address, BSTR postData, BSTR* result) {
    return qv::Guard(kErrors, [&] {
        std::u16string data(View(postData));
        // A null BSTR means no body at all, while an empty one is passed on as an empty body.
        return client_.Call(pService, View(address), postData ? &data : nullptr, false, result);
    });
}

HRESULT CWebClientZIV::OpenHTTP(BSTR address) {
    return qv::Guard(kErrors, [&] { return client_.OpenHTTP(View(address)); });
}

HRESULT CWebClientZIV::WriteHTTP(BSTR data, ULONG dataLength) {
    return qv::Guard(kErrors, [&] { return client_.WriteHTTP(View(data), dataLength); });
}

HRESULT CWebClientZIV::ReadHTTP(BSTR* pszOutBuffer, ULONG* dwDownloaded) {
    if (pszOutBuffer) *pszOutBuffer = nullptr;
    if (dwDownloaded) *dwDownloaded = 0;
    if (!pszOutBuffer || !dwDownloaded) return E_POINTER;
    return qv::Guard(kErrors, [&] {
        std::u16string piece;
        bool more = false;
        HRESULT hr = client_.ReadHTTP(&piece, &more);
        // At the end of the text the result is S_OK with a null buffer and a count of 0. The count
        // is in UTF-16 units, not bytes.
        if (more) {
            *pszOutBuffer = SysAllocStringLen(piece.data(), static_cast<UINT>(piece.size()));
            if (!*pszOutBuffer) return E_OUTOFMEMORY;
            *dwDownloaded = static_cast<ULONG>(piece.size());
        }
        return hr;
    });
}

HRESULT CWebClientZIV::CloseHTTP() { return client_.CloseHTTP(); }

}  // namespace webdata
