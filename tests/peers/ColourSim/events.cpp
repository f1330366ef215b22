// The simulated colour printer's device-data events: a subscriber opens a
// session of the base service ("StartSession", "EndSession") and asks, in
// the SOAP body element "SubscribeForEvents", for the medium list's
// modification number with its EventSubscription document and the address
// it takes deliveries at ("DeliveryAddress"); the answer's
// "SubscriptionResults" give the subscription's id. "Resubscribe" and
// "UnsubscribeForEvents" name that id. Whenever the list's version moves
// (the control path's medium and bump among them), each subscriber gets an
// "EventPayload" with its id, its cookie and the new number as "Value".
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

#include "simulator.h"
#include "stdsoap2.h"
#include "transport_record.h"

namespace qvcfsim {

namespace {


// The base service's session, which a client opens before it subscribes.
const char kBsiNs[] = "http://schemas.qv-imaging.example/schemas/imaging/con/bsi/2003/08/21";

// The only value this printer watches.
const char kWatched[] = "ModificationNumber";

// The first element named local (any namespace) below node, depth first.
xmlNode* Find(xmlNode* node, const char* local) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (!std::strcmp(reinterpret_cast<const char*>(n->name), local)) return n;
        if (xmlNode* below = Find(n->children, local)) return below;
    }
    return nullptr;
}

std::string TextOf(xmlNode* node) {
    if (!node) return {};
    xmlChar* c = xmlNodeGetContent(node);
    std::string out = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return out;
}

class Document {
public:
    explicit Document(const std::string& markup)
        : doc_(xmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOBLANKS)) {}
    ~Document() {
        if (doc_) xmlFreeDoc(doc_);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    xmlNode* root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }
    std::string Text(const char* local) const { return TextOf(Find(root(), local)); }
    bool Has(const char* local) const { return Find(root(), local) != nullptr; }

private:
    xmlDoc* doc_;
};

std::string Answer(const char* status, const std::string& body) {
    const std::string whole =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
        body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(whole.size()) + "\r\nConnection: close\r\n\r\n" + whole;
}

std::string Fault(const std::string& text) {
    return Answer("500 Internal Server Error", "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>" +
                                                   simserver::EscapeXml(text) + "</faultstring></SOAP-ENV:Fault>");
}

}  // namespace

std::string Simulator::Subscribe(const std::string& request, std::string& fault) {
    const Document d(request);
    simserver::Subscription s;
    s.callback = d.Text("DeliveryAddress");
    s.event = d.Text("XPath");
    s.cookie = d.Text("ClientCookie");
    s.duration = d.Text("Duration");
    if (!d.Has("EventSubscription")) {
        fault = "No EventSubscription";
    } else if (s.callback.rfind("http://", 0) != 0) {
        fault = "The delivery address is no http address";
    } else if (s.event.size() < sizeof kWatched - 1 ||
               s.event.compare(s.event.size() - (sizeof kWatched - 1), std::string::npos, kWatched) != 0) {
        fault = "This printer does not watch " + s.event;
    } else {
        return subscriptions_.Add(s);
    }
    return {};
}

void Simulator::ServeEvents(Connection* conn) {
    struct soap* soap = conn->soap;
    conn->raw.clear();
    if (simserver::BeginServe(soap)) return;
    // The element whole, so that its bytes are all in the record.
    (void)soap_peek_element(soap);
    (void)soap_inliteral(soap, nullptr, nullptr);
    (void)soap_body_end_in(soap);
    (void)soap_envelope_end_in(soap);
    (void)soap_end_recv(soap);
    const simserver::BodyElement body = Record(soap, conn);
    // A failure set through the control path is the next event request's:
    // a client's session comes and goes around it.
    const bool event = body.name == "SubscribeForEvents" || body.name == "Resubscribe" || body.name == "UnsubscribeForEvents";
    bool fail = false;
    if (event) {
        std::lock_guard<std::mutex> g(lock_);
        fail = failNext_;
        failNext_ = false;
    }
    std::string reply;
    if (fail) {
        reply = Fault("The printer failed the request");
    } else if (body.name == "StartSession") {
        reply = Answer("200 OK", std::string("<bsi:StartSessionResponse xmlns:bsi=\"") + kBsiNs +
                                     "\"><bsi:StartSessionResult><bsi:SessionID>" + simserver::NewId() +
                                     "</bsi:SessionID><bsi:SessionLanguage>en-US</bsi:SessionLanguage>"
                                     "</bsi:StartSessionResult></bsi:StartSessionResponse>");
    } else if (body.name == "EndSession") {
        reply = Answer("200 OK", std::string("<bsi:EndSessionResponse xmlns:bsi=\"") + kBsiNs + "\"/>");
    } else if (body.name == "SubscribeForEvents") {
        std::string fault;
        const std::string id = Subscribe(body.markup, fault);
        reply = id.empty() ? Fault(fault)
                           : Answer("200 OK", "<SubscribeForEventsResponse><SubscriptionResults><SubscriptionID>" + id +
                                                  "</SubscriptionID></SubscriptionResults></SubscribeForEventsResponse>");
    } else if (body.name == "Resubscribe" || body.name == "UnsubscribeForEvents") {
        const Document d(body.markup);
        const std::string id = d.Text("SubscriptionID");
        const bool held = body.name == "Resubscribe" ? subscriptions_.Renew(id, d.Text("Duration")) : subscriptions_.Remove(id);
        reply = held ? Answer("200 OK", "<" + body.name + "Response/>") : Fault("Unknown subscription " + id);
    } else {
        reply = Fault("No such operation at this address");
    }
    simserver::SendAll(conn->fd, reply);
    soap->keep_alive = 0;
}

void Simulator::Notify() {
    while (Pause(20)) {
        const unsigned version = With([](State& s) { return s.version; });
        if (version == notified_) continue;
        notified_ = version;
        for (const auto& sub : subscriptions_.List()) {
            if (stop_) return;
            const auto sequence = subscriptions_.Next(sub.id);
            if (!sequence) continue;
            const std::string payload = "<EventPayload><SubscriptionID>" + simserver::EscapeXml(sub.id) + "</SubscriptionID><ClientCookie>" +
                                        simserver::EscapeXml(sub.cookie) + "</ClientCookie><Sequence>" + std::to_string(*sequence) +
                                        "</Sequence><ChangedValue><XPath>" + simserver::EscapeXml(sub.event) + "</XPath><Value>" +
                                        std::to_string(version) + "</Value></ChangedValue></EventPayload>";
            simserver::PostEvent(sub.callback, "Deliver", payload, simserver::kIoSeconds);
        }
    }
}

}  // namespace qvcfsim
