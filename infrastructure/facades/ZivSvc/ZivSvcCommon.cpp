#include "ZivSvcCommon.h"

#include <new>
#include "common/ComText.h"

namespace zivsvc {

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    return qv::ReturnText(text, out);
}

std::u16string UpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) { return UpperAscii(a) == UpperAscii(b); }

HRESULT LoadCallerXml(std::u16string_view text, qv::ComPtr<IXMLSimpleAccessor>& accessor) {
    accessor.reset();
    qv::ComPtr<IXMLSimpleAccessor> a;
    HRESULT hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, a);
    if (FAILED(hr)) return hr;
    if (text.find(u'<') == std::u16string_view::npos) return E_INVALIDARG;
    if (FAILED(a->LoadXML(MakeBstr(text)))) return E_INVALIDARG;
    accessor = std::move(a);
    return S_OK;
}

HRESULT ReadText(IXMLSimpleAccessor* accessor, std::u16string_view path, ULONG options, std::u16string& out) {
    out.clear();
    qv::Bstr result;
    HRESULT hr = accessor->XMLGet(MakeBstr(path), options, result.put());
    if (hr == S_OK) out = result.str();
    return hr;
}

}  // namespace zivsvc
