#include "CVanduTicketAnnotator.h"
#include <sys/stat.h>
#include "com/owners.h"
#include "common/ScriptPaths.h"
#include "common/XmlText.h"
#include "fs/fs.h"

namespace clientapi {

namespace {
const qv::ErrorSource kErrors{u"RADIZ.TicketAnnotator", &IID_IVanduTicketAnnotator, 1, {}};

std::u16string Commas(std::u16string_view value) {
    std::u16string out;
    for (char16_t c : value) {
        if (c == u',') out += u"&#44;";
        else out += c;
    }
    return out;
}

// The ticket services are asked for in any context: their AppID routes the
// class to the component host once that serves them.
HRESULT MakeAccessor(qv::ComPtr<IXMLSimpleAccessor>& accessor) {
    return qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor);
}

// A ticket id is a file name inside the user's product folder: anyone may
// hand the annotator one, so an absolute path, a ".." step or a link out of
// the folder is refused (empty result).
std::u16string TicketPath(std::u16string_view name) {
    if (name.empty() || name[0] == u'/' || name[0] == u'\\' || (name.size() > 1 && name[1] == u':')) return {};
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find_first_of(u"/\\", at);
        if (end == std::u16string_view::npos) end = name.size();
        if (name.substr(at, end - at) == u"..") return {};
        at = end + 1;
    }
    char16_t base[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || !base[0]) return {};
    std::u16string path = std::u16string(base) + u"/QV/Tessaly/" + std::u16string(name);
    return qv::ScriptMayWrite(path) ? path : std::u16string();
}

bool FileExists(const std::u16string& path) {
    struct stat st;
    return stat(qv::fs::NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::u16string AnnotateTemplatePath() {
    std::u16string module = qv::ModulePathOf(reinterpret_cast<const void*>(&AnnotateTemplatePath));
    size_t cut = module.find_last_of(u"\\/");
    return (cut == std::u16string::npos ? std::u16string() : module.substr(0, cut + 1)) + u"AnnotateFeature.xslt";
}

CVanduTicketAnnotator::CVanduTicketAnnotator() { QV_LOG(5, "VanduTicketAnnotator Constructor."); }

CVanduTicketAnnotator::~CVanduTicketAnnotator() { QV_LOG(5, "VanduTicketAnnotator Destructor."); }

void CVanduTicketAnnotator::Record(const std::u16string& prefix, const std::u16string& uri) {
    prefixToUri_[prefix] = uri;
    uriToPrefix_[uri] = prefix;
}

void CVanduTicketAnnotator::PrepareTicket() {
    prefixToUri_.clear();
    uriToPrefix_.clear();
    qv::Bstr rootPath(u"/*"), rootNs, declared;
    accessor_->XMLGet(rootPath.get(), 2, rootNs.put());
    accessor_->get_namespaces(declared.put());
    std::u16string declarations = declared.str();
    if (!rootNs.view().empty()) {
        std::u16string uri = rootNs.str();
        char16_t q = uri.find(u'\'') == std::u16string::npos ? u'\'' : u'"';
        declarations = u"xmlns:ticket=" + std::u16string(1, q) + uri + q + u" " + declarations;
        Record(u"ticket", uri);
    }
    // Each declaration: "xmlns:" prefix "=" quoted URI.
    for (size_t at = declarations.find(u"xmlns:"); at != std::u16string::npos; at = declarations.find(u"xmlns:", at)) {
        at += 6;
        size_t eq = declarations.find(u'=', at);
        if (eq == std::u16string::npos) break;
        std::u16string prefix = declarations.substr(at, eq - at);
        prefix.erase(0, prefix.find_first_not_of(u' '));
        prefix.erase(prefix.find_last_not_of(u' ') + 1);
        size_t open = declarations.find_first_of(u"'\"", eq);
        if (open == std::u16string::npos) break;
        size_t close = declarations.find(declarations[open], open + 1);
        if (close == std::u16string::npos) break;
        std::u16string uri = declarations.substr(open + 1, close - open - 1);
        uri.erase(0, uri.find_first_not_of(u' '));
        if (!prefix.empty() && !uri.empty() && !prefixToUri_.count(prefix)) Record(prefix, uri);
        at = close + 1;
    }
    qv::Bstr all(declarations), context(u"//ticket:Values");
    accessor_->put_namespaces(all.get());
    accessor_->XMLSetContext(context.get());
}

HRESULT CVanduTicketAnnotator::put_annotatorid(BSTR newVal) {
    annotatorId_ = qv::View(newVal);
    return S_OK;
}

HRESULT CVanduTicketAnnotator::put_xmlDataUnion(IUnknown* newVal) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        accessor_.reset();
        if (!newVal) return S_OK;
        qv::ComPtr<IXMLSimpleAccessor> accessor;
        if (FAILED(MakeAccessor(accessor))) {
            QV_LOG(1, "VanduTicketAnnotator::put_xmlDataUnion - error: unable to create XMLSimpleAccessor COM object!!!");
            return E_FAIL;
        }
        qv::ComPtr<IXMLDataUnion> ticket;
        HRESULT hr = newVal->QueryInterface(IID_IXMLDataUnion, ticket.put_void());
        if (SUCCEEDED(hr)) hr = accessor->put_xmlDataUnion(ticket.get());
        if (FAILED(hr)) {
            QV_LOG(1, "VanduTicketAnnotator::put_xmlDataUnion - error: unable to set xmlDataUnion object!!!");
            return hr;
        }
        accessor_ = accessor;
        PrepareTicket();
        return S_OK;
    });
}

HRESULT CVanduTicketAnnotator::LoadTicket(BSTR TicketId) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        accessor_.reset();
        std::u16string path = TicketPath(qv::View(TicketId));
        if (path.empty()) {
            QV_LOG(1, "VanduTicketAnnotator::LoadTicket - error: unable to load ticket= %S !!!",
                   std::u16string(qv::View(TicketId)).c_str());
            return E_FAIL;
        }
        qv::ComPtr<IXMLSimpleAccessor> accessor;
        if (FAILED(MakeAccessor(accessor))) {
            QV_LOG(1, "VanduTicketAnnotator::LoadTicket - error: unable to create XMLSimpleAccessor COM object!!!");
            return E_FAIL;
        }
        qv::Bstr file(path);
        HRESULT hr = accessor->LoadXML(file.get());
        if (FAILED(hr)) {
            QV_LOG(1, "VanduTicketAnnotator::LoadTicket - error: unable to load ticket= %S !!!",
                   std::u16string(qv::View(TicketId)).c_str());
            return hr;
        }
        accessor_ = accessor;
        PrepareTicket();
        return S_OK;
    });
}

std::u16string CVanduTicketAnnotator::FeatureXPath(std::u16string_view featureName, std::u16string_view ns) const {
    auto known = uriToPrefix_.find(std::u16string(ns));
    std::u16string uri = known == uriToPrefix_.end() ? std::u16string() : known->first;
    return u".//ticket:Feature[(not(@retentionPolicy) or @retentionPolicy!='Retain') and .//*[local-name()=" +
           qv::XPathLiteral(featureName) + u" and namespace-uri()=" + qv::XPathLiteral(uri) + u"]]";
}

std::u16string CVanduTicketAnnotator::TemplateArgs(std::u16string_view comment, LONG type) const {
    auto ticket = prefixToUri_.find(u"ticket");
    std::u16string args = u"annotator=" + Commas(annotatorId_) + u",namespace=" +
                          Commas(ticket == prefixToUri_.end() ? std::u16string() : ticket->second);
    if (!comment.empty()) args += u",comment=" + Commas(comment);
    return args + (type == 0 ? u",type=Succeeded" : u",type=FeatureChanged");
}

HRESULT CVanduTicketAnnotator::AnnotateFeature(BSTR FeatureName, BSTR Namespace, LONG AnnotateType, BSTR Comment) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        QV_LOG(5, "VanduTicketAnnotator::AnnotateFeature Enter | feature=%S | namespace=%S",
               std::u16string(qv::View(FeatureName)).c_str(), std::u16string(qv::View(Namespace)).c_str());
        if (!accessor_) {
            QV_LOG(5, "VanduTicketAnnotator::AnnotateFeature - error: XMLSimpleAccessor is NULL!!!");
            return S_FALSE;
        }
        if (AnnotateType != 0 && AnnotateType != 1) return S_FALSE;
        std::u16string xpath = FeatureXPath(qv::View(FeatureName), qv::View(Namespace));
        std::u16string args = TemplateArgs(qv::View(Comment), AnnotateType);
        QV_LOG(3, "VanduTicketAnnotator::AnnotateFeature - invoking XMLSetEx | params=%S | xpath=%S", args.c_str(), xpath.c_str());
        qv::Bstr stylesheet(AnnotateTemplatePath()), params(args);
        // The accessor writes to the first node a path selects: every
        // selected feature is reached by its place among them.
        int annotated = 0;
        for (int n = 1;; ++n) {
            qv::Bstr one(u"(" + xpath + u")[" + qv::ToUtf16(std::to_string(n)) + u"]");
            if (accessor_->XMLSetEx(stylesheet.get(), params.get(), one.get(), 3) != S_OK) break;
            ++annotated;
        }
        QV_LOG(5, "VanduTicketAnnotator::AnnotateFeature Exit");
        if (annotated == 0) {
            QV_LOG(1, "VanduTicketAnnotator::AnnotateFeature - warning: XMLSetEx() failed | xpath=%S | params=%S", xpath.c_str(),
                   args.c_str());
            return S_FALSE;
        }
        return S_OK;
    });
}

HRESULT CVanduTicketAnnotator::SaveTicket(BSTR TicketId) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!accessor_) return S_FALSE;
        std::u16string path = TicketPath(qv::View(TicketId));
        HRESULT hr = E_FAIL;
        if (!path.empty()) {
            qv::Bstr file(path), encoding(u"");
            hr = accessor_->SaveXML(file.get(), encoding.get());
            // The ticket services may keep a document in their cache alone;
            // the caller asked for the file.
            if (SUCCEEDED(hr) && !FileExists(path)) hr = E_FAIL;
        }
        if (FAILED(hr))
            QV_LOG(1, "VanduTicketAnnotator::SaveTicket - error: unable to save ticket= %S !!!",
                   std::u16string(qv::View(TicketId)).c_str());
        return hr;
    });
}

}  // namespace clientapi
