#include "simulator.h"

#include <arpa/inet.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "JobControlNamespaces.h"
#include "envH.h"
#include "qvjcH.h"
#include "transport_record.h"

namespace qvjcsim {

namespace {

const char kBasePath[] = "/BaseService";
const char kDeviceDataPath[] = "/xdm/ixa/IXDMAccessSet.asmx";
using simserver::kIoSeconds;
using simserver::SendAll;

// A table field on one line.
using transportfixture::Escape;

using simserver::NewId;

// Drops the entry of the id; false when there is none.
template <class Entry>
bool EraseById(std::vector<Entry>& entries, const std::string& id) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->id == id) {
            entries.erase(it);
            return true;
        }
    return false;
}

void BlankPasswords(xmlNode* n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Password")))
            xmlNodeSetContent(n, reinterpret_cast<const xmlChar*>("(blank)"));
        else
            BlankPasswords(n->children);
    }
}

// The envelope's start, binding every prefix of the schema.
std::string EnvelopeStart() {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope";
    for (const Namespace* ns = qvjc::kJobControlNamespaces; ns->id; ++ns)
        out += std::string(" xmlns:") + ns->id + "=\"" + ns->ns + "\"";
    return out + "><SOAP-ENV:Body>";
}

int SessionFault(struct soap* soap) {
    return soap_sender_fault(soap, "InvalidSessionID",
                             "<SessionException><bsi:SessionException><bsi:Reason>InvalidSessionID</bsi:Reason>"
                             "<bsi:Severity>Error</bsi:Severity><bsi:Sequence>1</bsi:Sequence>"
                             "<bsi:Cleared>false</bsi:Cleared></bsi:SessionException></SessionException>");
}

}  // namespace

int XPathFault(struct soap* soap, const std::string& xpath) {
    const std::string detail =
        "<XPathError><ixaget:XPathError><Reason>InvalidParameter</Reason><Severity>Error</Severity>"
        "<Sequence>1</Sequence><Cleared>false</Cleared><Payload><Expression>" +
        EscapeXml(xpath) + "</Expression></Payload></ixaget:XPathError></XPathError>";
    return soap_sender_fault(soap, "The XPath cannot be evaluated", detail.c_str());
}

Simulator::Simulator(const Options& options) : options_(options), master_(soap_new1(SOAP_C_UTFSTRING)) {
    if (!options_.device.empty() && !device_.Load(options_.device)) {
        soap_free(master_);
        throw std::runtime_error("cannot read the device document " + options_.device);
    }
    qvjc::UseJobControlNamespaces(master_);
    master_->accept_timeout = -100000;  // 100 ms: the loop sees a stop
    try {
        port_ = Listen(master_, options_.address, options_.port);
    } catch (...) {
        soap_free(master_);
        throw;
    }
}

Simulator::~Simulator() {
    EndConnections();
    if (timer_.joinable()) timer_.join();
    soap_destroy(master_);
    soap_end(master_);
    soap_free(master_);
}

Simulator& Simulator::Of(struct soap* soap) {
    return static_cast<Simulator&>(*Server::Of(soap).owner);
}

void Simulator::Run(const volatile std::sig_atomic_t* signalled) {
    if (options_.eventsEveryMs) timer_ = std::thread([this] { Timer(); });
    while (!stop_ && !(signalled && *signalled)) {
        Reap();
        Accept(master_, 0);
    }
    EndConnections();
    if (timer_.joinable()) timer_.join();
}

void Simulator::ServeSoap(Connection* conn) {
    struct soap* soap = conn->soap;
    soap->keep_alive = soap->max_keep_alive + 1;
    do {
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) soap->keep_alive--;
        conn->raw.clear();
        if (simserver::BeginServe(soap)) {
            if (soap->error >= SOAP_STOP) continue;
            return;
        }
        if (qvjc::qvjc_serve_request(soap) && soap->error && soap->error < SOAP_STOP) {
            soap_send_fault(soap);
            return;
        }
        if (conn->closeNow) return;
        soap_destroy(soap);
        soap_end(soap);
    } while (soap->keep_alive && !stop_);
}

void Simulator::Record(struct soap* soap, Connection* conn) {
    Message m;
    m.path = soap->path;
    m.action = soap->action ? soap->action : "";
    if (soap->header && soap->header->bsi__SessionID) m.session = soap->header->bsi__SessionID;
    const simserver::BodyElement body = simserver::RequestBody(conn->raw, &BlankPasswords);
    m.element = body.name;
    m.ns = body.ns;
    m.body = body.markup;
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back(std::move(m));
}

int Simulator::Begin(struct soap* soap, Service service, const char* answerTag, bool sessionBound,
                     const std::string& xpath) {
    Connection* conn = &Server::Of(soap);
    Record(soap, conn);
    std::string path = soap->path;
    path = path.substr(0, path.find('?'));
    // A device's built-in service list names its root: both services answer there too.
    const bool here = path == "/" ||
                      (service == Service::Session ? path == kBasePath || path == kDeviceDataPath
                                                   : path == (service == Service::Base ? kBasePath : kDeviceDataPath));
    if (!here)
        return soap_sender_fault(soap, "No such operation at this address", nullptr);
    Mode mode;
    unsigned ms;
    std::string answer;
    {
        std::lock_guard<std::mutex> g(lock_);
        mode = mode_;
        ms = slowMs_;
        answer = answer_;
        if ((mode == Mode::Expire || mode == Mode::Answer) && sessionBound) mode_ = Mode::Normal;
    }
    const std::string session = soap->header && soap->header->bsi__SessionID ? soap->header->bsi__SessionID : "";
    switch (mode) {
        case Mode::Normal:
            break;
        case Mode::Slow:
            if (!Pause(ms)) return soap->error = SOAP_STOP;
            break;
        case Mode::Fault:
            return XPathFault(soap, xpath);
        case Mode::Broken:
        case Mode::Endless:
        case Mode::Drop: {
            conn->closeNow = true;
            soap->keep_alive = 0;
            const std::string start = EnvelopeStart() + "<" + answerTag + ">";
            if (mode == Mode::Broken) {
                // Promises more than it sends, then closes.
                SendAll(conn->fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(start.size() + 4096) + "\r\nConnection: close\r\n\r\n" + start);
            } else if (mode == Mode::Endless) {
                bool open = SendAll(conn->fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                              "Connection: close\r\n\r\n" + start + "<Padding>");
                const std::string block(4096, 'x');
                while (open && !stop_) open = SendAll(conn->fd, block);
            }
            return soap->error = SOAP_STOP;
        }
        case Mode::Answer:
            if (sessionBound) {
                conn->closeNow = true;
                soap->keep_alive = 0;
                const std::string envelope = EnvelopeStart() + answer + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
                SendAll(conn->fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope);
                return soap->error = SOAP_STOP;
            }
            break;
        case Mode::Expire:
            if (sessionBound) {
                EndSession(session);
                return SessionFault(soap);
            }
            break;
    }
    if (sessionBound) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& s : sessions_)
            if (s.id == session) return SOAP_OK;
        return SessionFault(soap);
    }
    return SOAP_OK;
}

Session Simulator::OpenSession(const std::string& user, const std::vector<std::string>& languages,
                               const std::vector<std::string>& roles) {
    Session s;
    s.id = NewId();
    s.user = user;
    s.language = Languages().front();
    for (const auto& wanted : languages)
        for (const auto& have : Languages())
            if (strcasecmp(wanted.c_str(), have.c_str()) == 0) {
                s.language = have;
                goto chosen;
            }
chosen:
    s.roles = roles.empty() ? std::vector<std::string>{"Guest"} : roles;
    std::lock_guard<std::mutex> g(lock_);
    sessions_.push_back(s);
    return s;
}

bool Simulator::EndSession(const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    return EraseById(sessions_, id);
}

std::vector<Session> Simulator::Sessions() {
    std::lock_guard<std::mutex> g(lock_);
    return sessions_;
}

std::string Simulator::Subscribe(const std::string& event, const std::string& cookie, const std::string& callback) {
    Subscription s;
    s.event = event;
    s.cookie = cookie;
    s.callback = callback;
    return subscriptions_.Add(s);
}

bool Simulator::Unsubscribe(const std::string& id) { return subscriptions_.Remove(id); }

std::vector<Subscription> Simulator::Subscriptions() { return subscriptions_.List(); }

std::vector<std::string> Simulator::SupportedEvents() {
    return {"ServiceStateChange", "DeviceAlert", "Job"};
}

std::vector<std::string> Simulator::Languages() {
    return {"en-US", "de-DE", "fr-FR"};
}

std::pair<unsigned, unsigned> Simulator::Deliver(unsigned count, const std::string& event) {
    unsigned posted = 0, failed = 0;
    // Printers post their events in the default namespace, unprefixed: the
    // event manager finds Event and SubscriptionID by those very names.
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_DEFAULTNS);
    qvjc::UseJobControlNamespaces(soap);
    soap->connect_timeout = 2;
    soap->recv_timeout = soap->send_timeout = kIoSeconds;
    const std::string serviceUri = "http://" + options_.address + ":" + std::to_string(port_) + kBasePath;
    for (unsigned round = 0; round < count && !stop_; ++round) {
        for (const auto& sub : Subscriptions()) {
            if (stop_) break;
            if (!event.empty() && sub.event != event) continue;
            const unsigned long long sequence = subscriptions_.Next(sub.id).value_or(0);
            qvjc::bsi__StateChangeProperties_USCOREt properties;
            properties.soap_default(soap);
            properties.bsi__Name = sub.event;
            properties.bsi__ServiceURN = "urn:qv-imaging:service:base";
            properties.bsi__ClientCookie = sub.cookie;
            properties.bsi__SubscriptionID = sub.id;
            properties.bsi__Severity = qvjc::bsi__SeverityDescriptor_USCOREt__Info;
            properties.bsi__Description = "Simulated event";
            properties.bsi__Language = "en-US";
            properties.bsi__Sequence = sequence;
            properties.bsi__ServiceURI = serviceUri;
            time_t now = time(nullptr);
            properties.bsi__TimeStamp = &now;
            properties.bsi__NewState = qvjc::bsi__StateDescriptor_USCOREt__Running;
            properties.bsi__OldState = qvjc::bsi__StateDescriptor_USCOREt__Stopped;
            qvjc::bsi__Event_USCOREt ev;
            ev.soap_default(soap);
            ev.bsi__Properties = &properties;
            qvjc::_bsi__Deliver deliver;
            deliver.soap_default(soap);
            deliver.bsi__Event = &ev;
            char* answer = nullptr;
            const bool ok = sub.callback.rfind("http://", 0) == 0 &&
                            qvjc::soap_call___bsiwsdl__Deliver(soap, sub.callback.c_str(), "Deliver", &deliver, answer) == SOAP_OK;
            ++(ok ? posted : failed);
            soap_destroy(soap);
            soap_end(soap);
        }
    }
    soap_free(soap);
    return {posted, failed};
}

void Simulator::Timer() {
    while (Pause(options_.eventsEveryMs)) Deliver(1, "");
}

std::string Simulator::Command(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "mode") {
        std::string name;
        unsigned ms = 0;
        in >> name >> ms;
        static const std::pair<const char*, Mode> kModes[] = {
            {"normal", Mode::Normal}, {"slow", Mode::Slow},   {"fault", Mode::Fault}, {"broken", Mode::Broken},
            {"endless", Mode::Endless}, {"drop", Mode::Drop}, {"expire", Mode::Expire}};
        for (const auto& m : kModes)
            if (name == m.first) {
                std::lock_guard<std::mutex> g(lock_);
                mode_ = m.second;
                slowMs_ = ms;
                return "mode " + name + "\n";
            }
        return "error: unknown mode " + name + "\n";
    }
    if (verb == "answer") {
        std::string body;
        std::getline(in >> std::ws, body, '\0');
        std::lock_guard<std::mutex> g(lock_);
        mode_ = Mode::Answer;
        answer_ = body;
        return "answer\n";
    }
    if (verb == "deliver") {
        unsigned count = 1;
        std::string event;
        if (!(in >> count)) count = 1;
        in.clear();
        in >> event;
        auto done = Deliver(count, event);
        return "delivered " + std::to_string(done.first) + " failed " + std::to_string(done.second) + "\n";
    }
    if (verb == "messages") {
        std::lock_guard<std::mutex> g(lock_);
        std::string out;
        for (const auto& m : messages_)
            out += Escape(m.path) + "\t" + Escape(m.action) + "\t" + Escape(m.session) + "\t" + Escape(m.element) + "\t" +
                   Escape(m.ns) + "\t" + Escape(m.body) + "\n";
        return out;
    }
    if (verb == "clear") {
        std::lock_guard<std::mutex> g(lock_);
        messages_.clear();
        return "cleared\n";
    }
    if (verb == "subscriptions") {
        std::string out;
        for (const auto& s : Subscriptions())
            out += Escape(s.id) + "\t" + Escape(s.event) + "\t" + Escape(s.cookie) + "\t" + Escape(s.callback) + "\n";
        return out;
    }
    if (verb == "sessions") {
        std::string out;
        for (const auto& s : Sessions()) out += Escape(s.id) + "\t" + Escape(s.user) + "\t" + Escape(s.language) + "\n";
        return out;
    }
    if (verb == "device") return device_.Text() + "\n";
    if (verb == "state") {
        std::string state;
        std::getline(in >> std::ws, state);
        if (state.empty()) return "error: state needs a text\n";
        if (device_.SetState(state) == 0) return "error: the device document has no DeviceState\n";
        return "state " + state + "\n";
    }
    if (verb == "quit") return "bye\n";
    return "error: unknown command " + verb + "\n";
}

}  // namespace qvjcsim
