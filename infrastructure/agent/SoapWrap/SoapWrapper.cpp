#include "SoapWrapper.h"
#include "SoapPlugins.h"
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "stdsoap2.h"

namespace soapwrap {

size_t RequestHeaders::Bucket(std::u16string_view id) {
    uint32_t hash = 0;
    for (char16_t c : id) hash = hash * 33 + c;
    return hash % kBuckets;
}

void RequestHeaders::Set(std::u16string_view id, std::u16string_view text) {
    auto& bucket = buckets_[Bucket(id)];
    for (auto& entry : bucket) {
        if (entry.first == id) {
            entry.second = text;
            return;
        }
    }
    bucket.emplace_front(std::u16string(id), std::u16string(text));
}

void RequestHeaders::Remove(std::u16string_view id) {
    if (id.empty()) {
        for (auto& bucket : buckets_) bucket.clear();
        return;
    }
    buckets_[Bucket(id)].remove_if([&](const auto& entry) { return entry.first == id; });
}

std::u16string RequestHeaders::Joined() const {
    std::u16string all;
    for (const auto& bucket : buckets_)
        for (const auto& entry : bucket) all += entry.second;
    return all;
}

bool RequestHeaders::empty() const {
    for (const auto& bucket : buckets_)
        if (!bucket.empty()) return false;
    return true;
}

CPXMLDocumentPtr SoapWrapper::RequestToDom(std::u16string_view action, std::u16string_view request) {
    responseHeaders_.reset();
    std::string answer;
    int ret = service_.SendSoapRequest(qv::ToUtf8(action), qv::ToUtf8(headers_.Joined()), qv::ToUtf8(request), answer);
    if (ret == SOAP_VERSIONMISMATCH) qv::Fail(CO_E_NOT_SUPPORTED, "the service answered in another SOAP version");
    if (ret == kAnswerTooLong) qv::Fail(E_FAIL, "the answer passed the size cap (MaxAnswerMB)");
    // A failed send or receive leaves no answer worth reading, whatever was collected.
    if (ret != SOAP_OK) qv::Fail(E_FAIL, "the SOAP call failed");
    std::u16string text = qv::ToUtf16(answer);
    if (text.empty()) qv::Fail(E_FAIL, "the service gave no answer");

    CPComPtr<IXMLDOMDocument2> created;
    if (FAILED(qv::CreateByProgId(u"MSXML2.DOMDocument.4.0", created)) || !created) qv::Fail(E_FAIL, "no XML document");
    CPXMLDocumentPtr doc(std::move(created));
    doc.put_validateOnParse(false);
    // A device's answer reaches neither the network nor external entities.
    doc.put_resolveExternals(false);
    if (!doc.loadXML(text)) {
        CPXMLParseErrorPtr e = doc.parseError();
        QV_LOG(1, "CSoapWrapper::SoapRequestToDOM - error: Invalid Soap Response XML!!! | reason: %S | line: %d | linepos: %d | src: %s",
               e.reason().c_str(), static_cast<int>(e.line()), static_cast<int>(e.linepos()),
               Redacted(qv::ToUtf8(e.srcText().c_str())).c_str());
        qv::Fail(E_FAIL, "the answer is not well-formed XML");
    }
    doc.setProperty(u"SelectionLanguage", u"XPath");
    doc.setProperty(u"SelectionNamespaces", u"xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
    CPXMLNodeListPtr headers = doc.AsNode().selectNodes(u"//soap:Header/*");
    std::u16string collected;
    for (LONG i = 0, n = headers.length(); i < n; ++i) collected += headers.item(i).xml().c_str();
    if (!collected.empty()) responseHeaders_ = std::move(collected);
    CPXMLNodePtr payload = doc.AsNode().selectSingleNode(u"//soap:Body/*");
    CPXMLElementPtr element = payload ? QueryElement(payload.Get()) : CPXMLElementPtr();
    if (!element) qv::Fail(E_FAIL, "the answer's body holds no element");
    doc.putref_documentElement(element.Get());
    return doc;
}

}  // namespace soapwrap
