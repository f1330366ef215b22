// qvpsDataFiles: "DIZORAZU.DAFileSystem", files and folders as a rule's
// data source over the plain FileSystemView. Apartment-threaded: one
// object serves one thread; a path that finds nothing leaves its view as
// the last call that found something made it.
#include "AdaptorObject.h"
#include "DataFilesClasses.h"
#include "FileSystemView.h"
#include "common/Component.h"

namespace {

namespace ad = qv::support::adaptor;
using qv::support::datafiles::FileSystemView;

class CDAFileSystem final : public qv::ComObject<CDAFileSystem, qv::DispatchImpl<CDAFileSystem, IDataAdaptor>> {
public:
    CDAFileSystem() : files_(ad::Limits::Read()) { qv::Check(ad::CreateView(view_), "the file-system view"); }
    QV_DECL_IDataAdaptor

private:
    ~CDAFileSystem() override = default;
    HRESULT Answer(BSTR xPath, BSTR type, IXMLDOMNodeList** resultList, bool deep);
    qv::ComPtr<IXMLDOMDocument2> view_;
    ad::TextView loaded_;
    FileSystemView files_;
};

HRESULT CDAFileSystem::get_Location(BSTR* pVal) {
    if (pVal) *pVal = nullptr;
    return ad::NoLocation(pVal);
}
HRESULT CDAFileSystem::put_Location(BSTR newVal) { return ad::NoLocation(newVal); }

HRESULT CDAFileSystem::GetXpath(BSTR inputValue, BSTR* outputXPath) {
    if (!inputValue) return E_POINTER;
    if (!SysStringLen(inputValue)) return E_INVALIDARG;
    if (!outputXPath) return E_POINTER;
    return qv::Guard(ad::kBoundary, "DAFileSystem::GetXpath", [&] {
        return qv::ReturnText(qv::support::datafiles::StepsOfPath(qv::View(inputValue)), outputXPath);
    });
}

HRESULT CDAFileSystem::Answer(BSTR xPath, BSTR type, IXMLDOMNodeList** resultList, bool deep) {
    HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(resultList), nullptr, false);
    if (FAILED(hr) || FAILED(hr = ad::TrySelect(view_.get(), xPath))) return hr;
    std::vector<ad::PathStep> steps;
    if (!ad::ParsePath(qv::View(xPath), steps)) return adaptor::kOutsideGrammar;
    if (steps.empty()) return S_OK;
    std::string text;
    hr = files_.Build(std::move(steps), deep, text);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && FAILED(hr = loaded_.Load(view_.get(), std::move(text)))) return hr;
    return ad::Select(view_.get(), xPath, resultList);
}

HRESULT CDAFileSystem::GetData(BSTR xPath, BSTR type, IDevice*, IXMLDOMNodeList** resultList) {
    return qv::Guard(ad::kBoundary, "DAFileSystem::GetData", [&] { return Answer(xPath, type, resultList, false); });
}

HRESULT CDAFileSystem::GetDocument(BSTR xPath, BSTR type, IDevice*, BSTR* xmlDoc) {
    return qv::Guard(ad::kBoundary, "DAFileSystem::GetDocument", [&] {
        return ad::DocumentAfter(
            xmlDoc, [&](IXMLDOMNodeList** list) { return Answer(xPath, type, list, true); },
            [&] { return view_.get(); });
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DAFileSystem, .threading = qv::Threading::Apartment, .create = &CDAFileSystem::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsDataFiles", .classes = kClasses, .appId = &APPID_DataFileSystem, .appName = u"DataFileSystem",
          .typeLib = &LIBID_DataFilesLib)
