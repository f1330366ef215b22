// qvpsDataTelemetry: "DIZORAZU.DATelemetry", the telemetry document
// "QVSitePrinters/DiagnosePrinter.xml" in the user's temporary folder as a
// rule's data source, through an inner "DIZORAZU.DAXMLFile" pointed at it.
#include "AdaptorObject.h"
#include "DataTelemetryClasses.h"
#include "DataXmlClasses.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/Component.h"
#include "fs/fs.h"

namespace {

namespace ad = qv::support::adaptor;

// A file URL of the path, every byte but the unreserved ones and "/" escaped.
std::u16string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return qv::ToUtf16(url);
}

// Holds no document or view itself: reads and the Location go to the inner adapter, and its result
// codes come back unchanged.
class CDATelemetry final : public qv::ComObject<CDATelemetry, qv::DispatchImpl<CDATelemetry, IDataAdaptor>> {
public:
    CDATelemetry() {
        qv::Check(qv::CreateByProgId(VIPROGID_DAXMLFile, inner_), "the XML-file adapter");
        const std::string file = qv::fs::TempFolder() + "/QVSitePrinters/DiagnosePrinter.xml";
        // Setting the Location checks the form of the URL and opens nothing, so the telemetry
        // document may be written after this object is made; a read before that fails.
        qv::Check(inner_->put_Location(qv::Bstr(FileUrl(file)).get()), "the telemetry document");
    }
    HRESULT get_Location(BSTR* pVal) override { return inner_ ? inner_->get_Location(pVal) : adaptor::kNoView; }
    // A caller can point the inner adapter at another document; the telemetry path is just the
    // starting value.
    HRESULT put_Location(BSTR newVal) override { return inner_ ? inner_->put_Location(newVal) : adaptor::kNoView; }
    // Answered here and not passed on.
    HRESULT GetXpath(BSTR inputValue, BSTR* outputXPath) override { return ad::NoConversion(inputValue, outputXPath); }
    HRESULT GetData(BSTR xPath, BSTR type, IDevice* pDevice, IXMLDOMNodeList** resultList) override {
        return inner_ ? inner_->GetData(xPath, type, pDevice, resultList) : adaptor::kNoView;
    }
    HRESULT GetDocument(BSTR xPath, BSTR type, IDevice* pDevice, BSTR* xmlDoc) override {
        return inner_ ? inner_->GetDocument(xPath, type, pDevice, xmlDoc) : adaptor::kNoView;
    }

private:
    ~CDATelemetry() override = default;
    // Set in the constructor and not replaced later.
    qv::ComPtr<IDataAdaptor> inner_;
};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DATelemetry, .threading = qv::Threading::Apartment, .create = &CDATelemetry::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsDataTelemetry", .classes = kClasses, .appId = &APPID_DataTelemetry, .appName = u"DataTelemetry",
          .typeLib = &LIBID_DataTelemetryLib)
