#include "DeviceInfo.h"

#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/XmlText.h"

namespace wssfinder {

std::vector<std::u16string> Tokenise(std::u16string_view text, std::u16string_view delimiters) {
    std::vector<std::u16string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(delimiters, at);
        if (begin == std::u16string_view::npos) break;
        const size_t end = std::min(text.find_first_of(delimiters, begin), text.size());
        pieces.emplace_back(text.substr(begin, end - begin));
        at = end;
    }
    return pieces;
}

qv::ComPtr<IXMLSimpleAccessor> NewAccessor(const char* what) {
    qv::ComPtr<IXMLSimpleAccessor> a;
    const HRESULT hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, a);
    if (hr != S_OK || !a) qv::Fail(FAILED(hr) ? hr : E_FAIL, what);
    return a;
}

std::u16string Get(IXMLSimpleAccessor* a, std::u16string_view path, ULONG options, HRESULT& hr) {
    qv::Bstr out;
    hr = a->XMLGet(qv::Bstr(path), options, out.put());
    return out.str();
}

std::u16string Delimiter(IXMLSimpleAccessor* a) {
    qv::Bstr d;
    qv::Check(a->get_delimiter(d.put()), "Could not read the accessor's delimiter.");
    return d.str();
}

DeviceInfo::DeviceInfo(std::u16string name_, std::u16string connectionType_, std::u16string address_)
    : name(std::move(name_)), connectionType(std::move(connectionType_)), address(std::move(address_)) {
    Initialize();
}

DeviceInfo::~DeviceInfo() {
    qv::Guard(kKeptBoundary, "DeviceInfo::~DeviceInfo", [&] {
        capabilities_.reset();
        return S_OK;
    });
}

void DeviceInfo::Initialize() {
    LoggedRethrowing("DeviceInfo::Initialize", [&] {
        capabilities_ = NewAccessor("Could not create XMLSimpleAccessor for searchCapabilities.");
        const HRESULT hr = capabilities_->LoadXML(qv::Bstr(kEmptyCapabilities));
        if (FAILED(hr)) qv::Fail(hr, "Could not create XMLSimpleAccessor for description file.");
        return S_OK;
    });
}

HRESULT DeviceInfo::SetSearchCapabilities(std::u16string_view text) {
    return qv::Guard(kKeptBoundary, "DeviceInfo::SetSearchCapabilities", [&]() -> HRESULT {
        if (text.empty()) return S_FALSE;
        const HRESULT hr = capabilities_->XMLSet(qv::Bstr(u"/searchCapabilities"), qv::Bstr(text), 3);
        if (FAILED(hr)) {
            QV_LOG(3, "Could not set search capabilities with parameter %s", qv::ToUtf8(text).c_str());
            return S_FALSE;
        }
        return hr;
    });
}

bool DeviceInfo::MatchCapabilities(std::u16string_view searchIntent) {
    bool found = false;
    // Failures end the whole search, so they go on past this method's log.
    LoggedRethrowing("DeviceInfo::MatchCapabilities", [&] {
        auto intent = NewAccessor("Could not create XMLSimpleAccessor for searchIntent.");
        auto element = NewAccessor("Could not create XMLSimpleAccessor for searchElement.");
        HRESULT hr = intent->LoadXML(qv::Bstr(searchIntent));
        if (FAILED(hr)) qv::Fail(hr, "Could not load searchIntent xml!");
        const std::u16string elements = Get(intent.get(), u"//searchElement", 8, hr);
        if (FAILED(hr)) qv::Fail(hr, "Error retrieving search elements.");
        for (const std::u16string& text : Tokenise(elements, Delimiter(intent.get()))) {
            hr = element->LoadXML(qv::Bstr(text));
            if (FAILED(hr)) qv::Fail(hr, "Error loading search element xml.");
            const std::u16string n = Get(element.get(), u"//name", 4, hr);
            if (FAILED(hr)) qv::Fail(hr, "Error retrieving search element 'name'.");
            const std::u16string c = Get(element.get(), u"//choice", 4, hr);
            if (FAILED(hr)) qv::Fail(hr, "Error retrieving search element 'choice'.");
            Get(capabilities_.get(),
                u"//searchElement[name=" + qv::XPathLiteral(n) + u"][choice=" + qv::XPathLiteral(c) + u"]", 8, hr);
            if (FAILED(hr)) qv::Fail(hr, "Error matching search element.");
            found = hr == S_OK;
            if (!found) break;
        }
        return S_OK;
    });
    return found;
}

std::u16string DeviceInfo::Uri(std::u16string_view delimiter) const {
    std::u16string uri = id + u"/" + name;
    uri.append(delimiter).append(connectionType).append(delimiter).append(address);
    return uri;
}

}  // namespace wssfinder
