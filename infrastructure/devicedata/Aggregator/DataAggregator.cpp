#include "DataAggregator.h"
#include "TicketInterfaces.h"
#include "IXMLMerge.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace aggregator {

namespace {
const char16_t kUnsupported[] = u"Unsupported Data Model";
const char16_t kUnknown[] = u"Unknown error";

// A server the table cannot reach.
struct Unsupported {};

Text Given(const qv::Bstr& b) { return b.null() || b.view().empty() ? Text() : Text(b.str()); }
}  // namespace

bool MergePresent() {
    qv::ComPtr<IXMLMerge> merge;
    return SUCCEEDED(qv::CreateByProgId(VIPROGID_merge, merge));
}

bool ServerClass(const ModelEntry& entry, CLSID& clsid) {
    return !entry.progId.empty() && SUCCEEDED(CLSIDFromProgID(entry.progId.c_str(), &clsid)) && clsid != GUID_NULL;
}

HRESULT CreateServer(REFCLSID clsid, qv::ComPtr<IPUXDMAccessEx>& server) {
    qv::ComPtr<IPUXDMAccessEx2> two;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPUXDMAccessEx2, two.put_void());
    if (SUCCEEDED(hr) && two) {
        server = two.get();
        return S_OK;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPUXDMAccessEx, server.put_void());
    if (SUCCEEDED(hr) && !server) hr = E_NOINTERFACE;
    return hr;
}

HRESULT Aggregator::GetData(IUnknown* service, std::u16string_view paths, BSTR prefixes, Text& exceptionInfo,
                            Text& document) {
    QV_LOG(4, "%s - Entering", "CPUXDMAccessEx::GetData");
    if (!MergePresent()) {
        QV_LOG(4, "Aggregator::CheckXMLMergePresence ~~ IXMLMergePtr::CreateInstance failed");
        exceptionInfo = u"<ErrorInfo><Report>Required component missing</Report></ErrorInfo>";
        return E_FAIL;
    }
    config_.Reset();
    if (!config_.Valid()) {
        QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequest ~~ error - Model config file missing or Invalid");
        return E_FAIL;
    }
    try {
        std::string narrow = qv::ToUtf8(paths);
        size_t start = 0;
        for (;;) {
            size_t bar = narrow.find('|', start);
            std::string item = narrow.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            std::u16string wide = qv::ToUtf16(item);
            std::string name = ModelNameOf(item);
            if (name.empty()) {
                // Entries made by earlier items of this request are visited too.
                for (auto& [key, entry] : config_.Entries()) ForModel(entry, service, wide, prefixes);
            } else {
                ForModel(config_.Lookup(qv::ToUtf16(name)), service, wide, prefixes);
            }
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        config_.MergeTicketsAndErrorInfo();
        document = config_.resultDocument;
        exceptionInfo = config_.resultErrors;
        QV_LOG(4, "%s - Exiting (hr: %#x)", "CPUXDMAccessEx::GetData", static_cast<unsigned>(config_.requestResult));
        return config_.requestResult;
    } catch (...) {
        config_.requestResult = E_FAIL;
        return E_FAIL;
    }
}

void Aggregator::ForModel(ModelEntry& entry, IUnknown* service, std::u16string_view item, BSTR prefixes) {
    Text errorText, answer;
    try {
        CLSID clsid{};
        qv::ComPtr<IPUXDMAccessEx> server;
        if (!ServerClass(entry, clsid) || FAILED(CreateServer(clsid, server))) {
            QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequest ~~ error - Model Server not registered. Could not get CLSID from ProgID");
            throw Unsupported{};
        }
        qv::Bstr path(item), errors, doc;
        HRESULT hr = server->GetData(service, path.get(), prefixes, errors.put(), doc.put());
        errorText = Given(errors);
        if (hr != S_OK) {
            QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequestForModel ~~ error - GetData() Failed");
            if (!errorText) errorText = kUnknown;
        }
        answer = Given(doc);
    } catch (const Unsupported&) {
        QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequestForModel ~~ error - Unsupported model");
        errorText = kUnsupported;
    } catch (...) {
        QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequestForModel ~~ error - Unknown error");
        errorText = kUnknown;
    }
    Text wrapped;
    if (errorText) {
        QV_LOG(4, "CPUXDMAccessEx::ProcessGetDataRequestForModel - Model's GetData returned the following ErrorInfo");
        QV_LOG(4, "%S", errorText->c_str());
        wrapped = ErrorReport(&entry.name, *errorText);
        config_.requestResult = S_FALSE;
    }
    if (answer) entry.document = entry.document ? MergeTickets(entry.document, answer) : answer;
    if (wrapped) entry.errors = MergeTickets(entry.errors, wrapped);
    config_.Answered(entry);
}

HRESULT Aggregator::SetData(IUnknown* service, BSTR setDocument, bool reportFailure, Text& exceptionInfo) {
    QV_LOG(4, "%s - Entering", "CPUXDMAccessEx::SetData");
    if (!MergePresent()) {
        if (!reportFailure) return E_FAIL;
        exceptionInfo = u"<ErrorInfo><Report>Required component missing</Report></ErrorInfo>";
        return S_FALSE;
    }
    config_.Reset();
    HRESULT hr = ProcessSetDataRequest(service, setDocument, reportFailure, exceptionInfo);
    QV_LOG(4, "%s - Exiting (hr: %#x)", "CPUXDMAccessEx::SetData", static_cast<unsigned>(hr));
    return hr;
}

HRESULT Aggregator::ProcessSetDataRequest(IUnknown* service, BSTR setDocument, bool reportFailure, Text& exceptionInfo) {
    HRESULT result = E_FAIL;
    Text errorText;
    try {
        CLSID clsid{};
        int code = config_.Valid() ? GetModelNameAndClsId(qv::View(setDocument), clsid) : 7;
        if (!config_.Valid()) QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - Invalid configuration file");
        else if (code != 0) QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - Could not retrieve clsid for model");
        if (code == 8) {
            QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - DOM component to access XML is not available");
            errorText = u"DOM component not registered";
        } else if (code == 9) {
            QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - SetData XML is not in proper format");
            errorText = u"XML not in proper format";
        } else if (code != 0) {
            QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - Unsupported Data model");
            errorText = kUnsupported;
        } else {
            qv::ComPtr<IPUXDMAccessEx> server;
            HRESULT made = CreateServer(clsid, server);
            if (FAILED(made)) {
                QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - CreateInstance of ZIV component failed");
                errorText = u"Unable to create instance of ZIV component";
                result = made;
            } else {
                qv::Bstr serverErrors;
                result = server->SetData(service, setDocument, reportFailure ? 1 : 0, serverErrors.put());
                if (FAILED(result)) {
                    QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - SetData Call for Model failed");
                    errorText = Given(serverErrors);
                    if (!errorText) errorText = kUnknown;
                }
            }
        }
    } catch (...) {
        QV_LOG(4, "CPUXDMAccessEx::ProcessSetDataRequest ~~ error - Unkown exception thrown");
        errorText = kUnknown;
        result = E_FAIL;
    }
    if (!FAILED(result)) return result;
    if (reportFailure && errorText) exceptionInfo = ErrorReport(nullptr, *errorText);
    return S_FALSE;
}

int Aggregator::GetModelNameAndClsId(std::u16string_view setDocument, CLSID& clsid) {
    qv::ComPtr<IXMLSimpleAccessor> xml;
    if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, xml))) {
        QV_LOG(4, "Cannot create instance of XML DOM component");
        return 8;
    }
    // Only markup is loaded: a file name in the write document reads no file.
    size_t first = setDocument.find_first_not_of(u" \t\r\n");
    qv::Bstr text(setDocument);
    if (first == std::u16string_view::npos || setDocument[first] != u'<' || FAILED(xml->LoadXML(text.get()))) {
        QV_LOG(4, "Input XML is not in a proper format");
        return 9;
    }
    auto found = [&](const std::u16string& xpath) {
        qv::Bstr path(xpath), value;
        return SUCCEEDED(xml->XMLGet(path.get(), 1, value.put())) && !value.view().empty();
    };
    const std::u16string setIntent = u"/*[local-name()='SetIntent']";
    const std::u16string base = found(setIntent) ? setIntent + u"/*/*/*[local-name()=" : u"/*[local-name()=";
    for (auto& [name, entry] : config_.Entries()) {
        if (!found(base + qv::XPathLiteral(name) + u"]")) continue;
        return ServerClass(entry, clsid) ? 0 : 7;
    }
    return 7;
}

}  // namespace aggregator
