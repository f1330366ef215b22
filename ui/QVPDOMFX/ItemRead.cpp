#include "ItemRead.h"

#include "InternetProtocol.h"
#include "ItemPath.h"
#include "QVPDOMFX.h"
#include "QVPCtrls.h"
#include "UiLog.h"
#include "com/object.h"
#include "common/ComGuard.h"
#include "common/Utf8Streams.h"

namespace domfx {

std::u16string DecodeItemText(const std::string& bytes) {
    UTF8ToWideDecoderStream in(true);
    in.Write(bytes.data(), bytes.size());
    in.DecodeUTF8();
    std::u16string text = in.Decoded(), out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c != u'\r') out += c;
    return out;
}

HRESULT ReturnItemData(const char* tracePrefix, const std::string& bytes, ULONG options, HRESULT result, BSTR* data) {
    if (!(options & eDecodeUTF8ToUnicode)) {
        *data = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    } else {
        QV_LOG(0x4000, "%sconverting UTF-8 to Unicode", tracePrefix);
        std::u16string text = DecodeItemText(bytes);
        *data = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    return *data ? result : E_OUTOFMEMORY;
}

HRESULT PutContextPath(const char* tracePrefix, const qv::ErrorSource& errors, BSTR value, qv::Bstr& context) {
    QV_LOG(0x4010, "%sput_ContextPath - Enter | contextpath=%S", tracePrefix, value ? value : u"");
    return qv::Guard(errors, [&]() -> HRESULT {
        std::u16string_view p = qv::View(value);
        if (p.empty()) {
            context = qv::Bstr();
            return S_OK;
        }
        if (p.front() == u'\\' || p.front() == u'/' || !SafeRelative(p)) return E_INVALIDARG;
        if (p.back() == u'\\' || p.back() == u'/') p.remove_suffix(1);
        std::u16string c(p);
        for (char16_t& ch : c)
            if (ch == u'/') ch = u'\\';
        context = qv::MakeBstr(c);
        return S_OK;
    });
}

std::wregex CompileItemFilter(std::u16string_view filter) {
    try {
        return std::wregex(std::wstring(filter.begin(), filter.end()), std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        qv::Fail(E_INVALIDARG, "The item list filter is no valid expression.");
    }
}

bool FilterMatches(const std::wregex& filter, std::u16string_view name) {
    return std::regex_search(std::wstring(name.begin(), name.end()), filter);
}

HRESULT ReadThroughArchiveHandler(const char* tracePrefix, const std::u16string& url, std::string& bytes, bool& made) {
    qv::ComPtr<IInternetProtocolRoot> root;
    qv::ComPtr<IInternetProtocol> p;
    made = SUCCEEDED(CoCreateInstance(CLSID_ArchiveProtocolHandler, nullptr, CLSCTX_ALL, IID_IInternetProtocolRoot, root.put_void())) &&
           SUCCEEDED(root->QueryInterface(IID_IInternetProtocol, p.put_void()));
    if (!made) return E_FAIL;
    HRESULT hr = p->Start(url.c_str(), nullptr, nullptr, 0, 0);
    if (FAILED(hr)) {
        QV_LOG(1, "%serror: protocol handler start failed!!! | %S", tracePrefix, url.c_str());
        return hr;
    }
    char buf[4096];
    for (;;) {
        ULONG n = 0;
        hr = p->Read(buf, sizeof buf, &n);
        if (FAILED(hr)) {
            QV_LOG(1, "%serror: protocol handler read failed!!! | %S", tracePrefix, url.c_str());
            bytes.clear();
            break;
        }
        bytes.append(buf, n);
        if (hr != S_OK) {
            hr = n ? S_OK : S_FALSE;
            break;
        }
    }
    p->Terminate(0);
    return hr;
}

}  // namespace domfx
