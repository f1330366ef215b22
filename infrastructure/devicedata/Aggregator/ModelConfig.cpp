#include "ModelConfig.h"
#include <vector>
#include "IXMLMerge.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace aggregator {

namespace {
constexpr DWORD kValueChars = 2048;

std::string Profile(const std::string& section, const char* key, const std::string& file) {
    std::vector<char> buf(kValueChars);
    GetPrivateProfileStringA(section.c_str(), key, "", buf.data(), kValueChars, file.c_str());
    return buf.data();
}
}  // namespace

ModelConfig::ModelConfig(const std::string& iniPath) {
    if (iniPath.empty()) return;
    for (int n = 1;; ++n) {
        std::string section = "Model" + std::to_string(n);
        std::string name = Profile(section, "Name", iniPath);
        if (name.empty()) break;
        std::string progId = Profile(section, "ProgId", iniPath);
        if (progId.empty()) continue;
        std::u16string key = qv::ToUtf16(name);
        ModelEntry& entry = models_[key];
        entry.name = key;
        entry.progId = qv::ToUtf16(progId);
        valid_ = true;
    }
}

void ModelConfig::Reset() {
    request_ = models_;
    answeredCount_ = 0;
    requestResult = S_OK;
    resultDocument.reset();
    resultErrors.reset();
}

ModelEntry& ModelConfig::Lookup(const std::u16string& name) {
    auto it = request_.find(name);
    if (it == request_.end()) {
        it = request_.emplace(name, ModelEntry()).first;
        it->second.name = name;
    }
    return it->second;
}

void ModelConfig::Answered(ModelEntry& entry) {
    if (entry.answered) return;
    entry.answered = true;
    ++answeredCount_;
}

void ModelConfig::MergeTicketsAndErrorInfo() {
    try {
        if (answeredCount_ >= 2) resultDocument = u"<DataResponse></DataResponse>";
        for (auto& [name, entry] : request_) {
            if (!entry.answered) continue;
            if (entry.document) resultDocument = MergeTickets(resultDocument, entry.document);
            if (entry.errors) {
                if (!resultErrors || resultErrors->empty()) resultErrors = u"<ErrorInfo></ErrorInfo>";
                resultErrors = MergeTickets(resultErrors, entry.errors);
            }
        }
    } catch (...) {
        QV_LOG(1, "MergeTicketsAndErrorInfo ~~ failed");
    }
}

Text MergeTickets(const Text& primary, const Text& secondary) {
    qv::ComPtr<IXMLMerge> merge;
    if (FAILED(qv::CreateByProgId(VIPROGID_merge, merge))) {
        QV_LOG(1, "Aggregator::MergeTickets ~~ IXMLMergePtr::CreateInstance failed");
        return primary;
    }
    qv::Bstr p = primary ? qv::Bstr(*primary) : qv::Bstr();
    qv::Bstr s = secondary ? qv::Bstr(*secondary) : qv::Bstr();
    qv::Bstr result;
    HRESULT hr = merge->MergeTickets(p.get(), s.get(), result.put());
    if (FAILED(hr)) QV_LOG(1, "Aggregator::MergeTickets ~~ IXMLMergePtr::MergeTickets failed");
    if (result.null() || result.view().empty()) {
        QV_LOG(1, "Aggregator::MergeTickets ~~ Returned NULL XML");
        return primary;
    }
    return result.str();
}

std::u16string ErrorReport(const std::u16string* modelName, std::u16string_view text) {
    std::u16string body;
    if (text.find(u'<') != std::u16string_view::npos) {
        if (qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument()) {
            try {
                if (qv::dom::LoadXml(doc.get(), text)) {
                    if (qv::ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(doc.get())) {
                        qv::ComPtr<IXMLDOMNode> node;
                        root->QueryInterface(IID_IXMLDOMNode, node.put_void());
                        if (node) body = qv::dom::Xml(node.get());
                    }
                }
            } catch (const CPException&) {
                body.clear();
            }
        }
    }
    if (body.empty()) body = qv::EscapeXml(text);
    std::u16string report = u"<ErrorInfo><Report";
    if (modelName) report += u" ID=\"" + qv::EscapeXml(*modelName) + u"\"";
    return report + u">" + body + u"</Report></ErrorInfo>";
}

std::string ModelNameOf(std::string_view item) {
    std::string_view name = item;
    size_t slash = item.find('/');
    if (slash != std::string_view::npos) {
        std::string_view rest = item.substr(slash + 1);
        size_t next = rest.find('/');
        if (next != std::string_view::npos) {
            size_t bracket = rest.find('[');
            name = rest.substr(0, bracket < next ? bracket : next);
        } else {
            name = rest;
        }
    }
    size_t colon = name.find(':', 1);
    if (!name.empty() && colon != std::string_view::npos) name = name.substr(name.find(':') + 1);
    return std::string(name);
}

std::string ConfigFileOfRegisteredModule() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"RADIZ.Aggregator.1", &clsid))) return {};
    char16_t guid[40] = {};
    if (!StringFromGUID2(clsid, guid, 40)) return {};
    std::u16string value;
    for (const char16_t* server : {u"\\InprocServer32", u"\\LocalServer32"}) {
        HKEY key = nullptr;
        std::u16string path = u"CLSID\\" + std::u16string(guid) + server;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
            std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
            DWORD got = static_cast<DWORD>(buf.size() * sizeof(char16_t));
            if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS)
                value.assign(buf.c_str());
        }
        RegCloseKey(key);
        break;
    }
    if (value.empty()) return {};
    size_t quote = value.find(u'"');
    if (quote != std::u16string::npos) value.erase(0, quote);
    std::erase(value, u'"');
    size_t cut = value.find_last_of(u"\\/");
    std::u16string folder = cut == std::u16string::npos ? value + u"\\" : value.substr(0, cut + 1);
    return qv::fs::NativePath(folder + u"modelconfig.ini");
}

}  // namespace aggregator
