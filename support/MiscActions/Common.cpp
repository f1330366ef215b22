#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "MiscActions.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "fs/fs.h"

namespace qv::support::misc {

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

HRESULT WalkParameters(IAction* action,
                       const std::function<HRESULT(const std::u16string& name,
                                                   const std::optional<std::u16string>& first)>& visit) {
    qv::ComPtr<IParameters> params;
    HRESULT hr = action->get_Parameters(params.put());
    if (FAILED(hr)) return hr;
    if (!params) return E_POINTER;
    LONG count = 0;
    if (FAILED(hr = params->get_Count(&count))) return hr;
    for (LONG i = 1; i <= count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        qv::ComPtr<IParameter> p;
        qv::ComPtr<IValues> values;
        LONG n = 0;
        if (FAILED(hr = params->get_Item(index, p.put())) || !p || FAILED(hr = p->get_Values(values.put())) ||
            !values || FAILED(hr = values->get_Count(&n)))
            return FAILED(hr) ? hr : E_POINTER;
        if (n < 1) continue;
        BSTR nameB = nullptr, valueB = nullptr;
        if (FAILED(hr = p->get_Name(&nameB))) return hr;
        const std::u16string name = nameB ? std::u16string(nameB, SysStringLen(nameB)) : std::u16string();
        SysFreeString(nameB);
        if (FAILED(hr = values->get_Item(1, &valueB))) return hr;
        std::optional<std::u16string> first;
        if (valueB) first.emplace(valueB, SysStringLen(valueB));
        SysFreeString(valueB);
        if (FAILED(hr = visit(name, first))) return hr;
    }
    return S_OK;
}

bool SplitWebAddress(std::u16string_view url, WebAddress& out) {
    for (char16_t c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    const std::string text = qv::ToUtf8(url);
    const size_t colon = text.find("://");
    if (colon == std::string::npos) return false;
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    const size_t start = colon + 3;
    const size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    uint32_t port = scheme == "https" ? 443 : 80;
    std::string host = authority;
    const size_t close = authority.rfind(']');
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos && (close == std::string::npos || portColon > close)) {
        host = authority.substr(0, portColon);
        const std::string digits = authority.substr(portColon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) return false;
    }
    if (host.empty()) return false;
    out.scheme = std::move(scheme);
    out.host = std::move(host);
    out.port = static_cast<uint16_t>(port);
    out.rest = end == std::string::npos ? std::string() : text.substr(end);
    return true;
}

std::vector<std::string> SplitCommand(std::u16string_view text) {
    std::vector<std::string> words;
    std::u16string word;
    bool inWord = false, quoted = false;
    for (char16_t c : text) {
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')) {
            if (inWord) words.push_back(qv::ToUtf8(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(qv::ToUtf8(word));
    return words;
}

PrivateFolder::PrivateFolder() {
    std::string name = qv::fs::TempFolder() + "/qvaction-XXXXXX";
    if (mkdtemp(name.data())) path_ = name;
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace qv::support::misc
