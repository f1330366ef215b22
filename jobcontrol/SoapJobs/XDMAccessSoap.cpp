// The device-data operations of the job-control object.
#include "BaseSoap.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "qvjcH.h"

namespace soapjobs {

namespace {

const OpTexts kGetData{
    "IXDMAccessSoap::GetData - Enter", "IXDMAccessSoap::GetData - invoking gSoap get data function.",
    "IXDMAccessSoap::GetData - error: gSoap get data function failed - attempting retry!!!",
    "IXDMAccessSoap::GetData - error: get data failed throwing exception!!!", "Get Data Failed!!!"};
const OpTexts kSetData{
    "IXDMAccessSoap::SetData - Enter", "IXDMAccessSoap::SetData - invoking gSoap set data function.",
    "IXDMAccessSoap::SetData - error: gSoap set data function failed - attempting retry!!!",
    "IXDMAccessSoap::SetData - error: set data failed throwing exception!!!", "Set Data Failed!!!"};
const OpTexts kGetSettable{
    "IXDMAccessSoap::GetSettable - Enter", "IXDMAccessSoap::GetSettable - invoking gSoap get settable function.",
    "IXDMAccessSoap::GetSettable - error: gSoap get settable function failed - attempting retry!!!",
    "IXDMAccessSoap::GetSettable - error: get settable failed throwing exception!!!", "Get Settable Failed!!!"};

// Whether a set answer lists an item the printer did not set.
bool ListsFailedItems(const std::string& answer) {
    if (answer.empty()) return false;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), qv::ToUtf16(answer))) return false;
    qv::dom::SetProperty(doc.get(), u"SelectionLanguage", u"XPath");
    return qv::dom::SelectSingle(doc.get(), u"//*[local-name()='FailedItem']") != nullptr;
}

}  // namespace

RmtString IXDMAccessSoap::GetData(RmtString xdmPath, RmtString prefixMap, BSTR*, bool) {
    QV_LOG(5, "%s", kGetData.enter);
    if (ObtainSession().empty()) Fail(kGetData);
    std::vector<std::pair<std::string, std::string>> prefixes;
    if (!prefixMap.empty()) {
        if (!SelectPairs(prefixMap, u"//PrefixMap", u"Prefix", u"URL", prefixes))
            QV_LOG(1, "IXDMAccessSoap::GetData - error: unable to load prefixes parameter data: %s", prefixMap.c_str());
        for (const auto& p : prefixes)
            QV_LOG(4, "IXDMAccessSoap::GetData - get data prefix: %s | url: %s", p.first.c_str(), p.second.c_str());
        if (prefixes.empty()) Fail(kGetData);
    }
    struct soap* soap = Context();
    std::string result;
    const bool ok = Attempts(kGetData, Retry::Always, [&] {
        return Invoke(true, [&] {
            auto* request = qvjc::soap_new__ixagd__GetData(soap);
            request->Path = xdmPath;
            if (!prefixes.empty()) {
                request->Prefixes = qvjc::soap_new_ixagd__PrefixMapList(soap);
                for (const auto& p : prefixes) {
                    auto* m = qvjc::soap_new_ixagd__PrefixMap_USCOREt(soap);
                    m->Prefix = p.first;
                    m->URL = p.second;
                    request->Prefixes->PrefixMap.push_back(m);
                }
            }
            auto* response = qvjc::soap_new__ixagd__GetDataResponse(soap);
            const int err = qvjc::soap_call___ixawsdl__GetData(soap, ServiceUrl().c_str(), "GetData", request, *response);
            result = err == SOAP_OK ? response->GetDataResult : "";
            return err;
        });
    });
    if (!ok) Fail(kGetData);
    QV_LOG(5, "IXDMAccessSoap::GetData - Exit");
    return result;
}

bool IXDMAccessSoap::SetData(RmtString setDocument, bool resultsDetails, BSTR*, bool) {
    QV_LOG(5, "%s", kSetData.enter);
    if (ObtainSession().empty() || setDocument.empty()) Fail(kSetData);
    struct soap* soap = Context();
    std::string answer;
    const bool ok = Attempts(kSetData, Retry::WhenRefused, [&] {
        return Invoke(false, [&] {
            auto* request = qvjc::soap_new__ixasd__SetData(soap);
            request->XDM_USCOREDocument.__Ticket.__any = soap_strdup(soap, setDocument.c_str());
            request->ResultsDetails = resultsDetails ? qvjc::xsd__boolean__true : qvjc::xsd__boolean__false;
            auto* response = qvjc::soap_new__ixasd__SetDataResponse(soap);
            const int err = qvjc::soap_call___ixawsdl__SetData(soap, ServiceUrl().c_str(), "SetData", request, *response);
            const char* result = response->SetDataResult.__Ticket.__any;
            answer = err == SOAP_OK && result ? result : "";
            return err;
        });
    });
    if (!ok || ListsFailedItems(answer)) Fail(kSetData);
    QV_LOG(5, "IXDMAccessSoap::SetData - Exit");
    return true;
}

RmtString IXDMAccessSoap::GetSettable(bool) {
    QV_LOG(5, "%s", kGetSettable.enter);
    if (ObtainSession().empty()) Fail(kGetSettable);
    struct soap* soap = Context();
    std::string result;
    const bool ok = Attempts(kGetSettable, Retry::Always, [&] {
        return Invoke(false, [&] {
            auto* response = qvjc::soap_new__ixags__GetSettableResponse(soap);
            const int err =
                qvjc::soap_call___ixawsdl__GetSettable(soap, ServiceUrl().c_str(), "GetSettable", nullptr, *response);
            const char* any = response->GetSettableResult.__Ticket.__any;
            result = err == SOAP_OK && any ? any : "";
            return err;
        });
    });
    if (!ok) Fail(kGetSettable);
    QV_LOG(5, "IXDMAccessSoap::GetSettable - Exit");
    return result;
}

}  // namespace soapjobs
