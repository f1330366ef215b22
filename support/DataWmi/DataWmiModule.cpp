// qvpsDataWmi: "DIZORAZU.DAWMI", the workstation's facts as a rule's data
// source over the plain SystemFacts table. Apartment-threaded: one object
// serves one thread; every read replaces its view. The device is not used.
#include "AdaptorObject.h"
#include "DataWmiClasses.h"
#include "SystemFacts.h"
#include "common/Component.h"

namespace {

namespace ad = qv::support::adaptor;
namespace wmi = qv::support::datawmi;

// A read has two stages: Fill turns the xPath into a query and loads the facts that pass it, then
// the caller's method takes its answer from the view.
class CDAWMI final : public qv::ComObject<CDAWMI, qv::DispatchImpl<CDAWMI, IDataAdaptor>> {
public:
    CDAWMI() { qv::Check(ad::CreateView(view_), "the system-facts view"); }
    QV_DECL_IDataAdaptor

private:
    ~CDAWMI() override = default;
    HRESULT Fill(BSTR xPath);
    // Made once in the constructor and kept for the object's life; Fill changes what it holds.
    qv::ComPtr<IXMLDOMDocument2> view_;
    ad::TextView loaded_;
};

HRESULT CDAWMI::get_Location(BSTR* pVal) { return ad::NoLocation(pVal); }
HRESULT CDAWMI::put_Location(BSTR newVal) { return ad::NoLocation(newVal); }
HRESULT CDAWMI::GetXpath(BSTR inputValue, BSTR* outputXPath) { return ad::NoConversion(inputValue, outputXPath); }

// TrySelect comes first, so an xPath it refuses ends the read before ParseQuery runs and before
// CUPS, udev or another source is asked.
HRESULT CDAWMI::Fill(BSTR xPath) {
    HRESULT hr = ad::TrySelect(view_.get(), xPath);
    if (FAILED(hr)) return hr;
    wmi::Query q;
    if (FAILED(hr = wmi::ParseQuery(qv::View(xPath), q))) return hr;
    return loaded_.Load(view_.get(), wmi::QueryDocument(q));
}

// No device is demanded: CheckArguments gets a null device and false, and the IDevice argument is
// ignored.
HRESULT CDAWMI::GetData(BSTR xPath, BSTR type, IDevice*, IXMLDOMNodeList** resultList) {
    return qv::Guard(ad::kBoundary, "DAWMI::GetData", [&]() -> HRESULT {
        HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(resultList), nullptr, false);
        if (FAILED(hr) || FAILED(hr = Fill(xPath))) return hr;
        return ad::Select(view_.get(), xPath, resultList);
    });
}

// The answer is the whole view that Fill has just loaded. For "/WMI/Win32_Printer/@Name" it
// therefore holds the printers with all their attributes, where GetData selects the Name
// attributes alone.
HRESULT CDAWMI::GetDocument(BSTR xPath, BSTR type, IDevice*, BSTR* xmlDoc) {
    return qv::Guard(ad::kBoundary, "DAWMI::GetDocument", [&]() -> HRESULT {
        HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(xmlDoc), nullptr, false);
        if (FAILED(hr) || FAILED(hr = Fill(xPath))) return hr;
        return ad::WholeView(view_.get(), xmlDoc);
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DAWMI, .threading = qv::Threading::Apartment, .create = &CDAWMI::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsDataWmi", .classes = kClasses, .appId = &APPID_DataWMI, .appName = u"DataWMI",
          .typeLib = &LIBID_DataWmiLib)
