// qvlcNotify: the documents the alert handlers read and write, through libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>

#include "Handlers.h"
#include "base/strconv.h"
#include "common/XMLWriter.h"

namespace ccnotify {

namespace {

// Parses and builds the XML that the alert handlers exchange, reading through libxml2 and writing
// through XMLWriter. Each reader passes its text to Parse, gets an owning Doc back and walks it by
// element name; node pointers stay inside the function that holds the Doc. RecordFor joins port id
// and address into a cookie, BuildEventSubscription puts that cookie into the subscription text,
// and ParseAlert splits it again when an alert carries it. Text that a reader cannot use gives
// none or an empty string.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A document from outside text: no network, no DTD, no entity expansion.
Doc Parse(std::u16string_view text) {
    const std::string utf8 = qv::ToUtf8(text);
    // xmlReadMemory takes the size as an int, so longer text is refused before the cast could
    // change its length.
    if (utf8.size() > INT_MAX) return nullptr;
    // Naming UTF-8 here overrides the encoding in the XML declaration. That matters for text that
    // declares UTF-16, since its bytes have just been converted.
    Doc doc(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
    if (doc && doc->intSubset) return nullptr;  // a document type has no place in these documents
    return doc;
}

bool Named(const xmlNode* n, const char* name) {
    // libxml2 keeps the prefix apart from n->name, so Device and x:Device both match and the
    // namespace is not compared.
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The first element of that local name in document order.
const xmlNode* First(const xmlNode* from, const char* name) {
    for (const xmlNode* n = from; n; n = n->next) {
        if (Named(n, name)) return n;
        // An element's children are searched before its next sibling, which is what gives document
        // order.
        if (n->type == XML_ELEMENT_NODE)
            if (const xmlNode* inner = First(n->children, name)) return inner;
    }
    return nullptr;
}

const xmlNode* Child(const xmlNode* parent, const char* name) {
    for (const xmlNode* n = parent->children; n; n = n->next)
        if (Named(n, name)) return n;
    return nullptr;
}

std::string Content(const xmlNode* n) {
    // xmlNodeGetContent joins the text of all descendants into a buffer that the caller owns, so
    // it is copied and then released with xmlFree. A null result gives an empty string.
    xmlChar* c = xmlNodeGetContent(n);
    std::string out = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return out;
}

std::optional<std::string> Attribute(const xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    // A missing attribute gives none and an empty one an empty string; ReadDeviceList rejects only
    // the missing one.
    if (!v) return std::nullopt;
    std::string out = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return out;
}

// Stands between port id and address in a cookie. RecordFor writes it and ParseAlert searches for
// it, so a changed marker no longer matches cookies written with the old one.
const char kIpMarker[] = "__QVCC_IP__:";

}  // namespace

const char kMediaXPath[] =
    "/xdm:Device/xdm:Information/xdm:Component[@componentType=\"media\" and "
    "@id=\"devSupportedMedias\"]/media:SupportedMediaTypes/dd:ModificationNumber";

int ReadNumber(std::string_view text) {
    const std::string s(text);
    errno = 0;
    // strtoll stops at the ends of long long instead of wrapping, so the clamping below holds for
    // any number of digits. "3000000000" gives INT_MAX, "12x" gives 12, and text without a number
    // gives 0.
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

std::optional<AlertEvent> ParseAlert(std::u16string_view eventInfo) {
    Doc doc = Parse(eventInfo);
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* cookie = root ? First(root, "ClientCookie") : nullptr;
    const xmlNode* value = root ? First(root, "Value") : nullptr;
    if (!cookie || !value) return std::nullopt;
    const std::string text = Content(cookie);
    const size_t at = text.find(kIpMarker);
    if (at == std::string::npos || at == 0 || at + sizeof kIpMarker - 1 == text.size()) return std::nullopt;
    AlertEvent e;
    e.portId = text.substr(0, at);
    e.address = text.substr(at + sizeof kIpMarker - 1);
    e.value = ReadNumber(Content(value));
    return e;
}

std::string FriendlyNameByPortId(std::u16string_view deviceList, const std::string& portId) {
    Doc doc = Parse(deviceList);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !Named(root, "DeviceList")) return {};
    for (const xmlNode* d = root->children; d; d = d->next) {
        if (!Named(d, "Device")) continue;
        const xmlNode* port = Child(d, "PortID");
        // A Device without a PortID ends the search with an empty name, even if a later one would
        // match. Deliver treats an empty name as an invalid alert.
        if (!port) return {};
        if (Content(port) != portId) continue;
        const xmlNode* name = Child(d, "FriendlyName");
        return name ? Content(name) : std::string();
    }
    return {};
}

bool IsProductLine(const std::string& model) {
    // Built once, on the first call. It matches anywhere in the text, in any letter case, with one
    // or more spaces: "qv  plotara 300" matches and "QVPlotara" does not.
    static const std::regex pattern("QV[ ]+Plotara", std::regex::icase);
    return std::regex_search(model, pattern);
}

bool IsExcludedModel(const std::string& model) {
    // Models whose firmware has no media-list events.
    static const char* const kExcluded[] = {"Plotara 100", "Plotara 110", "Plotara 120", "Plotara 130",
                                            "Plotara 150", "Plotara 170", "Plotara 190", "Plotara 200",
                                            "Plotara 220", "Plotara 250"};
    // The name may stand anywhere in the model text but, unlike in IsProductLine, letter case
    // counts.
    for (const char* m : kExcluded)
        if (model.find(m) != std::string::npos) return true;
    return false;
}

std::optional<std::vector<DeviceEntry>> ReadDeviceList(std::u16string_view text) {
    Doc doc = Parse(text);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !Named(root, "Devices")) return std::nullopt;
    std::vector<DeviceEntry> out;
    for (const xmlNode* d = root->children; d; d = d->next) {
        if (!Named(d, "Device")) continue;
        const auto model = Attribute(d, "model");
        // The model decides whether an entry counts at all, so a Device without one voids the
        // whole list. The other attributes are checked only after the product-line filter: a gap
        // in another product's entry is skipped over, while a gap in one of this line also voids
        // the list.
        if (!model) return std::nullopt;
        if (!IsProductLine(*model)) continue;
        const auto address = Attribute(d, "address"), name = Attribute(d, "name"), port = Attribute(d, "portid"),
                   sid = Attribute(d, "serviceid"), suri = Attribute(d, "serviceuri");
        if (!address || !name || !port || !sid || !suri) return std::nullopt;
        out.push_back({*name, *model, *port, *address, qv::ToUtf16(*sid), qv::ToUtf16(*suri)});
    }
    return out;
}

SubscriptionRecord RecordFor(const DeviceEntry& device) {
    SubscriptionRecord r;
    r.eventXPath = r.getDataXPath = kMediaXPath;
    r.cookie = device.portId + kIpMarker + device.address;
    r.address = device.address;
    r.serviceId = device.serviceId;
    r.serviceUri = device.serviceUri;
    return r;
}

std::u16string BuildEventSubscription(const SubscriptionRecord& r) {
    std::ostringstream out;
    {
        // The inner block ends the writer's life before out is read.
        qv::XMLWriter w(out);
        w.WriteDeclaration();
        w.StartElement(std::string_view("EventSubscription"));
        w.WriteAttribute(std::string_view("ignoreErrors"), std::string_view(r.ignoreErrors ? "true" : "false"));
        w.StartElement(std::string_view("Notification"));
        w.WriteAttribute(std::string_view("method"), std::string_view("bsi:IBaseClient"));
        w.StartElement(std::string_view("Input"));
        w.WriteTextElement(std::string_view("URI"), r.consumer);
        w.EndElement();
        w.EndElement();
        w.WriteTextElement(std::string_view("Duration"), r.duration);
        w.WriteTextElement(std::string_view("ClientCookie"), r.cookie);
        w.StartElement(std::string_view("Event"));
        w.StartElement(std::string_view("XPath"));
        w.WriteAttribute(std::string_view("jobPollingRate"), std::to_string(r.jobPollingRate));
        w.WriteAttribute(std::string_view("pollingRate"), std::to_string(r.pollingRate));
        w.WriteString(r.eventXPath);
        w.EndElement();
        w.WriteTextElement(std::string_view("GetData"), r.getDataXPath);
        w.EndElement();
        // EventSubscription is the one element still open here; EndDocument is left to finish it.
        w.EndDocument();
    }
    return qv::ToUtf16(out.str());
}

std::string SubscriptionIdOf(std::u16string_view results) {
    Doc doc = Parse(results);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Found at any depth. Text that does not parse and text without the element both give an empty
    // id, so a caller cannot tell them apart.
    const xmlNode* id = root ? First(root, "SubscriptionID") : nullptr;
    return id ? Content(id) : std::string();
}

}  // namespace ccnotify
