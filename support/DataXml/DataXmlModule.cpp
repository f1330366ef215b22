// qvpsDataXml: "DIZORAZU.DAXMLFile", an XML document named by its Location
// (a file below the allowed roots, or https) as a rule's data source.
// Apartment-threaded: one object serves one thread. The document is loaded
// at the first read after a Location was set and again once it changed.
#include "AdaptorObject.h"
#include "DataXmlClasses.h"
#include "XmlSource.h"
#include "common/Component.h"

namespace {

namespace ad = qv::support::adaptor;
using qv::support::dataxml::XmlSource;

// A read goes through GetData, which calls Load when there is no view or the source has changed.
// GetDocument runs GetData first and so follows the same rule.
class CDAXMLFile final : public qv::ComObject<CDAXMLFile, qv::DispatchImpl<CDAXMLFile, IDataAdaptor>> {
public:
    // The limits are read once, so an object keeps the size cap and roots it was made with.
    CDAXMLFile() : limits_(ad::Limits::Read()) {}
    QV_DECL_IDataAdaptor

private:
    ~CDAXMLFile() override = default;
    HRESULT Load();
    std::u16string location_;
    // Null until the first Load and again after put_Location. Whenever view_ is set, this is set
    // too.
    std::unique_ptr<XmlSource> source_;
    qv::ComPtr<IXMLDOMDocument2> view_;  // only while a document is loaded
    ad::Limits limits_;
};

HRESULT CDAXMLFile::get_Location(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    return qv::Guard(ad::kBoundary, "DAXMLFile::get_Location", [&] { return qv::ReturnText(location_, pVal); });
}

// A refused URL changes nothing: the earlier Location and its loaded document remain. An accepted
// one drops both source and view, even if it equals the old one, so the next read loads anew.
HRESULT CDAXMLFile::put_Location(BSTR newVal) {
    if (!newVal) return E_POINTER;
    return qv::Guard(ad::kBoundary, "DAXMLFile::put_Location", [&]() -> HRESULT {
        const std::u16string_view url = qv::View(newVal);
        if (url.empty() || !XmlSource::Acceptable(url)) return E_INVALIDARG;
        location_ = url;
        source_.reset();
        view_.reset();
        return S_OK;
    });
}

HRESULT CDAXMLFile::GetXpath(BSTR inputValue, BSTR* outputXPath) { return ad::NoConversion(inputValue, outputXPath); }

HRESULT CDAXMLFile::Load() {
    // Dropped before the fetch, so a failed load leaves no old document to select on and the next
    // read tries again.
    view_.reset();
    source_ = std::make_unique<XmlSource>(location_);
    std::string text;
    HRESULT hr = source_->Fetch(limits_, text);
    if (FAILED(hr)) return hr;
    // The prefixes come from the text itself and must be known before the view is made, because
    // CreateView takes them.
    const std::u16string prefixes = qv::support::dataxml::DocumentPrefixes(text);
    qv::ComPtr<IXMLDOMDocument2> view;
    if (FAILED(ad::CreateView(view, prefixes.empty() ? nullptr : prefixes.c_str()))) return adaptor::kNoView;
    if (FAILED(ad::LoadView(view.get(), text))) return adaptor::kSourceUnread;
    // Kept only once the document has loaded, so a view_ that is set always holds one.
    view_ = std::move(view);
    return S_OK;
}

HRESULT CDAXMLFile::GetData(BSTR xPath, BSTR type, IDevice*, IXMLDOMNodeList** resultList) {
    return qv::Guard(ad::kBoundary, "DAXMLFile::GetData", [&]() -> HRESULT {
        HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(resultList), nullptr, false);
        if (FAILED(hr)) return hr;
        if (location_.empty()) return adaptor::kLocationUnset;
        // The order matters: source_ may be null while view_ is, and the first test then keeps
        // Stale from being called.
        if ((!view_ || source_->Stale()) && FAILED(hr = Load())) return hr;
        return ad::Select(view_.get(), xPath, resultList);
    });
}

HRESULT CDAXMLFile::GetDocument(BSTR xPath, BSTR type, IDevice* pDevice, BSTR* xmlDoc) {
    return qv::Guard(ad::kBoundary, "DAXMLFile::GetDocument", [&] {
        // The view is asked for through a function because GetData may replace it; a pointer taken
        // beforehand could be the old one.
        return ad::DocumentAfter(
            xmlDoc, [&](IXMLDOMNodeList** list) { return GetData(xPath, type, pDevice, list); },
            [&] { return view_.get(); });
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DAXMLFile, .threading = qv::Threading::Apartment, .create = &CDAXMLFile::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsDataXml", .classes = kClasses, .appId = &APPID_DataXMLFile, .appName = u"DataXMLFile",
          .typeLib = &LIBID_DataXmlLib)
