#include "ServerMessages.h"
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sstream>
#include <vector>
#include "DateTime.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/XMLWriter.h"
#include "crypto/crypto.h"

namespace solutions {

namespace {

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::u16string NodeText(xmlNode* n) {
    xmlChar* s = xmlNodeGetContent(n);
    std::u16string out = s ? qv::ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
    xmlFree(s);
    return out;
}

bool Named(xmlNode* n, std::string_view name) {
    return n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

// The first element in document order along the steps below n.
xmlNode* FindBelow(xmlNode* n, const std::vector<std::string_view>& steps, size_t i) {
    for (xmlNode* c = n->children; c; c = c->next) {
        if (!Named(c, steps[i])) continue;
        if (i + 1 == steps.size()) return c;
        if (xmlNode* found = FindBelow(c, steps, i + 1)) return found;
    }
    return nullptr;
}


}  // namespace

// --- requests ----------------------------------------------------------------

class Request::Writer {
public:
    Writer() : xml(out) {}
    std::ostringstream out;
    qv::XMLWriter xml;
    void Values(std::u16string_view list, std::initializer_list<std::u16string_view> values) {
        xml.StartElement(list);
        for (auto v : values) xml.WriteTextElement(u"Value", v);
        xml.EndElement();
    }
};

namespace {

// One event of the client section; false when a required property is missing.
bool WriteEvent(qv::XMLWriter& xml, IEvent* e) {
    bool ok = true;
    auto element = [&](const char16_t* name, HRESULT (IEvent::*get)(BSTR*), bool required) {
        qv::Bstr value;
        if (FAILED((e->*get)(value.put())) || value.null()) {
            ok = ok && !required;
            return;
        }
        xml.WriteTextElement(name, value.view());
    };
    xml.StartElement(u"Event");
    element(u"Type", &IEvent::get_type, true);
    DATE when = 0;
    e->get_TimeStamp(&when);
    qv::support::DateTime t = qv::support::FromVariantTime(when);
    t.SetZoneBias(0);
    xml.WriteTextElement(u"TimeStamp", t.Format(u"YYYYMMDD") + u"T" + t.Format(u"HHmmSSTTTTT"));
    element(u"CollectionId", &IEvent::get_collectionID, true);
    element(u"Model", &IEvent::get_printerModel, true);
    element(u"Language", &IEvent::get_locale, true);
    element(u"Target", &IEvent::get_Application, true);
    element(u"OperatingSystem", &IEvent::get_OperatingSystem, true);
    for (auto [name, get] : {std::pair{u"error_code", &IEvent::get_errorCode}, std::pair{u"failure_step", &IEvent::get_stepFailure}}) {
        qv::Bstr value;
        if (FAILED((e->*get)(value.put())) || value.null()) continue;
        xml.StartElement(u"EventData");
        xml.WriteAttribute(u"name", name);
        xml.WriteString(value.view());
        xml.EndElement();
    }
    xml.EndElement();
    return ok;
}

// The client section: written only when there are events; after an event
// that lacked a required property no further one is written.
bool WriteClientSection(qv::XMLWriter& xml, IEvents* events) {
    if (!events) return true;
    LONG count = 0;
    if (FAILED(events->get_Count(&count))) return false;
    if (count <= 0) return true;
    xml.StartElement(u"ClientSection");
    xml.StartElement(u"EventLog");
    bool ok = true;
    for (LONG i = 1; i <= count && ok; ++i) {
        qv::ComPtr<IEvent> e;
        ok = SUCCEEDED(events->get_Item(i, e.put())) && e && WriteEvent(xml, e.get());
    }
    xml.EndElement();
    xml.EndElement();
    return ok;
}

}  // namespace

std::string Request::Serialize(const Credentials& credentials) const {
    Writer w;
    qv::XMLWriter& x = w.xml;
    x.WriteDeclaration();
    x.StartElement(u"YoxlineSupportMessage");
    x.StartElement(u"MessageHeader");
    x.WriteTextElement(u"MessageType", u"request");
    x.WriteTextElement(u"MessageId", u"1");
    x.WriteTextElement(u"TimeStamp", qv::support::DateTime::Now().Format(u"YYYYMMDDHHmmSSTTTTT"));
    x.StartElement(u"ServiceDescriptor");
    x.WriteTextElement(u"ServiceId", u"YOX");
    x.WriteTextElement(u"MajorVersion", u"A");
    x.WriteTextElement(u"MinorVersion", u"00.00");
    x.EndElement();
    x.StartElement(u"Security");
    x.WriteTextElement(u"UserName", credentials.user);
    x.WriteTextElement(u"UserPassword", credentials.password);
    x.EndElement();
    x.EndElement();
    x.StartElement(u"MessageBody");
    x.StartElement(u"RequestSection");
    x.WriteTextElement(u"RequestType", Type());
    bool ok = WriteSettings(w) && WriteParameters(w);
    x.EndElement();
    ok = ok && WriteClientSection(x, Events());
    x.EndElement();
    x.WriteTextElement(u"MessageTrailer", u"");
    x.EndDocument();
    return ok && x.ok() ? w.out.str() : std::string();
}

bool CatalogueRequest::WriteSettings(Writer& w) const {
    w.xml.StartElement(u"ClientRequestSettings");
    w.Values(u"Languages", {language_});
    if (model_ == u"NONE" || model_ == u"ALL")
        w.Values(u"Models", {model_});
    else
        w.Values(u"Models", {model_, u"ALL"});
    w.Values(u"OperatingSystems", {os_});
    w.Values(u"Targets", {application_});
    w.xml.EndElement();
    return true;
}

bool CatalogueRequest::WriteParameters(Writer& w) const {
    w.xml.StartElement(u"Parameters");
    w.xml.WriteTextElement(u"FromDate", fromDate_);
    w.xml.EndElement();
    return true;
}

bool SolutionRequest::WriteParameters(Writer& w) const {
    w.xml.StartElement(u"Parameters");
    w.xml.StartElement(u"SolutionId");
    w.xml.WriteAttribute(u"CollectionId", u"1");
    w.xml.WriteString(id_);
    w.xml.EndElement();
    w.xml.EndElement();
    return true;
}

// --- replies -----------------------------------------------------------------

ReplyDocument::ReplyDocument(std::string_view bytes) {
    // No network, no entities expanded, the library's limits on depth and
    // sizes kept; a document type is refused outright.
    doc_ = xmlReadMemory(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNode* root = doc_ ? xmlDocGetRootElement(doc_) : nullptr;
    if (!root || doc_->intSubset || !Named(root, "YoxlineSupportMessage")) {
        if (doc_) xmlFreeDoc(doc_);
        doc_ = nullptr;
        return;
    }
    const std::u16string type = Text("MessageHeader/MessageType").value_or(u"");
    const std::u16string response = Text("MessageBody/ResponseSection/ResponseType").value_or(u"");
    if (type == u"error") {
        messageType_ = type;
    } else if (type == u"reply" && (response == u"catalogue" || response == u"solution" || response == u"publicKey")) {
        messageType_ = type;
        responseType_ = response;
    }
}

ReplyDocument::~ReplyDocument() {
    if (doc_) xmlFreeDoc(doc_);
}

xmlNode* ReplyDocument::Find(std::string_view path) const {
    if (!doc_) return nullptr;
    std::vector<std::string_view> steps;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        steps.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return FindBelow(xmlDocGetRootElement(doc_), steps, 0);
}

std::optional<std::u16string> ReplyDocument::Text(std::string_view path) const {
    xmlNode* n = Find(path);
    if (!n) return std::nullopt;
    return NodeText(n);
}

std::optional<std::string> ReplyDocument::Utf8(std::string_view path) const {
    xmlNode* n = Find(path);
    if (!n) return std::nullopt;
    xmlChar* s = xmlNodeGetContent(n);
    std::string out = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return out;
}

bool ReplyDocument::ValidHeader() const {
    const auto service = Text("MessageHeader/ServiceDescriptor/ServiceId");
    const auto major = Text("MessageHeader/ServiceDescriptor/MajorVersion");
    const auto minor = Text("MessageHeader/ServiceDescriptor/MinorVersion");
    return !messageType_.empty() && service && SameIgnoringCase(*service, u"YOX") && major && major->size() == 1 &&
           minor && minor->size() == 5 && minor->find(u'.') == 2 && minor->rfind(u'.') == 2;
}

bool ErrorReply::Parse(const ReplyDocument& doc) {
    if (doc.messageType() != u"error" || !doc.ValidHeader()) return false;
    auto c = doc.Text("MessageBody/ErrorSection/ErrorCode");
    auto m = doc.Text("MessageBody/ErrorSection/ErrorMessage");
    if (!c || !m) return false;
    code = std::move(*c);
    message = std::move(*m);
    return true;
}

bool ReplyCommon::Parse(const ReplyDocument& doc, std::u16string_view responseType) {
    if (doc.messageType() != u"reply" || !doc.ValidHeader() || !SameIgnoringCase(doc.responseType(), responseType))
        return false;
    eventLogProcessed = false;
    fromDate.reset();
    if (!doc.Find("MessageBody/ServerSection")) return true;
    const auto processed = doc.Text("MessageBody/ServerSection/EventLogProcessed");
    if (!processed) return false;
    if (SameIgnoringCase(*processed, u"true"))
        eventLogProcessed = true;
    else if (!SameIgnoringCase(*processed, u"false"))
        return false;
    fromDate = doc.Text("MessageBody/ServerSection/FromDate");
    return true;
}

bool CatalogueReply::Parse(const ReplyDocument& doc) {
    if (!ReplyCommon::Parse(doc, kType)) return false;
    constexpr char kAt[] = "MessageBody/ResponseSection/ResponseData/Catalogue/";
    for (auto [path, set] : {std::pair{"ReleasedSolutions", &released}, std::pair{"UpdatedSolutions", &updated},
                             std::pair{"ObsoleteSolutions", &obsolete}}) {
        set->clear();
        xmlNode* list = doc.Find(std::string(kAt).append(path));
        if (!list) return false;
        for (xmlNode* s = list->children; s; s = s->next) {
            if (!Named(s, "SolutionId")) continue;
            xmlChar* coll = xmlGetProp(s, reinterpret_cast<const xmlChar*>("CollectionId"));
            if (!coll) break;
            set->insert({NodeText(s), qv::ToUtf16(reinterpret_cast<const char*>(coll))});
            xmlFree(coll);
        }
    }
    return true;
}

bool SolutionReply::Parse(const ReplyDocument& doc) {
    if (!ReplyCommon::Parse(doc, kType)) return false;
    auto t = doc.Utf8("MessageBody/ResponseSection/ResponseData/Solution");
    auto sum = doc.Utf8("MessageBody/ResponseSection/ResponseData/SolutionMD5Checksum");
    if (!t || !sum) return false;
    text = std::move(*t);
    checksum = std::move(*sum);
    // Exactly as written: upper-case digits only.
    return SolutionChecksum(text) == checksum;
}

std::string SolutionChecksum(std::string_view text) {
    return qv::crypto::HexText(qv::crypto::Md5Of(qv::crypto::View(text)));
}

}  // namespace solutions
