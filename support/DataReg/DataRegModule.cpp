// qvpsDataReg: "DIZORAZU.DARegistry", the registry as a rule's data
// source over the plain RegistryView. Apartment-threaded: one object
// serves one thread, its view is its own.
#include "AdaptorObject.h"
#include "DataRegClasses.h"
#include "RegistryView.h"
#include "base/strconv.h"
#include "common/Component.h"

namespace {

namespace ad = qv::support::adaptor;
using qv::support::datareg::RegistryView;

class CDARegistry final : public qv::ComObject<CDARegistry, qv::DispatchImpl<CDARegistry, IDataAdaptor>> {
public:
    CDARegistry() : registry_(ad::Limits::Read()) { qv::Check(ad::CreateView(view_), "the registry view"); }
    QV_DECL_IDataAdaptor

private:
    ~CDARegistry() override = default;
    // The document for xPath (deep: whole subtrees where the path ends).
    HRESULT Build(BSTR xPath, bool deep, std::string& text, bool& empty);
    qv::ComPtr<IXMLDOMDocument2> view_;
    ad::TextView loaded_;
    RegistryView registry_;
};

HRESULT CDARegistry::get_Location(BSTR* pVal) { return ad::NoLocation(pVal); }
HRESULT CDARegistry::put_Location(BSTR newVal) { return ad::NoLocation(newVal); }
HRESULT CDARegistry::GetXpath(BSTR inputValue, BSTR* outputXPath) { return ad::NoConversion(inputValue, outputXPath); }

HRESULT CDARegistry::Build(BSTR xPath, bool deep, std::string& text, bool& empty) {
    HRESULT hr = ad::TrySelect(view_.get(), xPath);
    if (FAILED(hr)) return hr;
    std::vector<ad::PathStep> steps;
    if (!ad::ParsePath(qv::View(xPath), steps)) return adaptor::kOutsideGrammar;
    empty = steps.empty();
    return empty ? S_OK : registry_.Build(steps, deep, text);
}

HRESULT CDARegistry::GetData(BSTR xPath, BSTR type, IDevice* pDevice, IXMLDOMNodeList** resultList) {
    return qv::Guard(ad::kBoundary, "DARegistry::GetData", [&]() -> HRESULT {
        HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(resultList), pDevice, false);
        if (FAILED(hr)) return hr;
        std::string text;
        bool empty = false;
        if (FAILED(hr = Build(xPath, false, text, empty)) || empty) return hr;
        if (FAILED(hr = loaded_.Load(view_.get(), std::move(text)))) return hr;
        return ad::Select(view_.get(), xPath, resultList);
    });
}

HRESULT CDARegistry::GetDocument(BSTR xPath, BSTR type, IDevice* pDevice, BSTR* xmlDoc) {
    return qv::Guard(ad::kBoundary, "DARegistry::GetDocument", [&]() -> HRESULT {
        HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(xmlDoc), pDevice, false);
        if (FAILED(hr)) return hr;
        std::string text;
        bool empty = false;
        if (FAILED(hr = Build(xPath, true, text, empty))) return hr;
        return qv::ReturnText(qv::ToUtf16(text), xmlDoc);
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DARegistry, .threading = qv::Threading::Apartment, .create = &CDARegistry::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsDataReg", .classes = kClasses, .appId = &APPID_DataRegistry, .appName = u"DataRegistry",
          .typeLib = &LIBID_DataRegLib)
