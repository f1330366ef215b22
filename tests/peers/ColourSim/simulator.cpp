#include "simulator.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "ColorFlowNamespaces.h"
#include "qvcfH.h"
#include "transport_record.h"

namespace qvcfsim {

namespace {

const char kRemotePath[] = "/RemoteManagement";
const char kControlHead[] = "POST /control";
const unsigned kIoSeconds = 5;

using transportfixture::Escape;

std::string Str(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// "LANG=NAME" pairs, names with "_" for spaces; false on a pair without "=".
bool ReadNames(std::istream& in, Names& names) {
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string name = pair.substr(eq + 1);
        for (auto& c : name)
            if (c == '_') c = ' ';
        names[pair.substr(0, eq)] = name;
    }
    return true;
}

// The name in the language asked, else the first one kept.
std::string NameIn(const Names& names, const std::string& language) {
    auto it = names.find(language);
    return it != names.end() ? it->second : names.empty() ? "" : names.begin()->second;
}

// Writes an answer element as the generated skeletons do.
template <class Answer>
int Reply(struct soap* soap, Answer& answer, const char* tag) {
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    answer.soap_serialize(soap);
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         answer.soap_put(soap, tag, "") || soap_body_end_out(soap) || soap_envelope_end_out(soap)))
        return soap->error;
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || answer.soap_put(soap, tag, "") || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    return soap_closesock(soap);
}

std::string LanguageOf(struct soap* soap, const qvcf::LNG__Language* language) {
    return language ? qvcf::soap_LNG__Language2s(soap, *language) : "en_US";
}

// The category list has no call stub in the workflow binding: the
// simulator answers it ahead of the generated dispatch.
int ServeCategoryList(struct soap* soap) {
    qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_REQUEST request;
    request.soap_default(soap);
    if (!qvcf::soap_get__PMS__GET_MEDIUM_CATEGORY_LIST_REQUEST(soap, &request, "PMS:GET-MEDIUM-CATEGORY-LIST-REQUEST",
                                                               nullptr) ||
        soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, false)) return err;
    const std::string language = LanguageOf(soap, request.language);
    qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_RESPONSE answer;
    answer.soap_default(soap);
    answer.outcome = qvcf::EOP__Outcome__OK;
    for (const auto& c : sim.categories()) {
        auto* entry = qvcf::soap_new_EOP__CategoryLocalization(soap);
        entry->Id = c.id;
        entry->__item = NameIn(c.names, language);
        entry->Language = static_cast<qvcf::LNG__Language*>(soap_malloc(soap, sizeof(qvcf::LNG__Language)));
        if (qvcf::soap_s2LNG__Language(soap, language.c_str(), entry->Language)) entry->Language = nullptr;
        soap->error = SOAP_OK;
        answer.PMS__Category.push_back(entry);
    }
    return Reply(soap, answer, "PMS:GET-MEDIUM-CATEGORY-LIST-RESPONSE");
}

}  // namespace

struct Simulator::Connection {
    Simulator* owner = nullptr;
    struct soap* soap = nullptr;
    bool remote = false;
    int fd = -1;
    std::string raw;
    std::atomic<bool> done{false};
    std::thread thread;
};

Simulator::Simulator(const Options& options) : options_(options) {
    in_addr loopback{};
    if (inet_pton(AF_INET, options_.address.c_str(), &loopback) != 1 || (ntohl(loopback.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + options_.address);
    const int wanted[2] = {options_.paperPort, options_.remotePort};
    for (int i = 0; i < 2; ++i) {
        struct soap* m = soap_new1(SOAP_C_UTFSTRING);
        listeners_[i].master = m;
        listeners_[i].remote = i == 1;
        qvcf::UseColorFlowNamespaces(m);
        m->bind_flags = SO_REUSEADDR;
        m->accept_timeout = -50000;  // 50 ms: the loop sees a stop and the other port
        m->recv_timeout = m->send_timeout = kIoSeconds;
        if (!soap_valid_socket(soap_bind(m, options_.address.c_str(), wanted[i], 64))) {
            for (auto& l : listeners_)
                if (l.master) soap_free(l.master);
            throw std::runtime_error("cannot listen on " + options_.address + " port " + std::to_string(wanted[i]));
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(m->master, reinterpret_cast<sockaddr*>(&a), &len);
        ports_[i] = ntohs(a.sin_port);
        frecv_ = m->frecv;
        m->frecv = &Simulator::RecordingRecv;
    }
    categories_ = {{"plain", {{"en_US", "Plain papers"}, {"de_DE", "Normalpapiere"}}},
                   {"photo", {{"en_US", "Photo papers"}, {"de_DE", "Fotopapiere"}}}};
    media_ = {{"plain-80", "1", "0", "plain", {{"en_US", "Plain Paper 80 g"}, {"de_DE", "Normalpapier 80 g"}}},
              {"photo-gloss", "2", "1", "photo", {{"en_US", "Glossy Photo"}, {"de_DE", "Fotopapier glänzend"}}}};
    loaded_ = {{"SOURCE-ROLL-1", "plain-80", 914}, {"SOURCE-ROLL-2", "photo-gloss", 610}};
}

Simulator::~Simulator() {
    stop_ = true;
    Reap(true);
    for (auto& l : listeners_)
        if (l.master) {
            soap_destroy(l.master);
            soap_end(l.master);
            soap_free(l.master);
        }
}

Simulator& Simulator::Of(struct soap* soap) {
    return *static_cast<Connection*>(soap->user)->owner;
}

size_t Simulator::RecordingRecv(struct soap* soap, char* s, size_t n) {
    auto* conn = static_cast<Connection*>(soap->user);
    size_t got = conn->owner->frecv_(soap, s, n);
    conn->raw.append(s, got);
    return got;
}

void Simulator::Run(const volatile std::sig_atomic_t* signalled) {
    while (!stop_ && !(signalled && *signalled)) {
        Reap(false);
        for (auto& l : listeners_) Accept(l);
    }
    stop_ = true;
    Reap(true);
}

void Simulator::Accept(Listener& l) {
    if (!soap_valid_socket(soap_accept(l.master))) return;
    auto conn = std::make_unique<Connection>();
    conn->owner = this;
    conn->remote = l.remote;
    conn->soap = soap_copy(l.master);
    conn->soap->user = conn.get();
    conn->fd = conn->soap->socket;
    l.master->socket = SOAP_INVALID_SOCKET;
    Connection* c = conn.get();
    std::lock_guard<std::mutex> g(lock_);
    connections_.push_back(std::move(conn));
    c->thread = std::thread([this, c] { Serve(c); });
}

void Simulator::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all && (*it)->fd >= 0) shutdown((*it)->fd, SHUT_RDWR);
            if (all || (*it)->done) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended) c->thread.join();
}

bool Simulator::Pause(unsigned ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
}

void Simulator::Serve(Connection* conn) {
    // The control path is told apart from SOAP by the request's first bytes.
    char head[sizeof kControlHead - 1];
    ssize_t seen = 0;
    for (int waited = 0; !stop_ && waited < static_cast<int>(kIoSeconds) * 10; ++waited) {
        pollfd p{conn->fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        seen = recv(conn->fd, head, sizeof head, MSG_PEEK);
        if (seen <= 0 || seen == static_cast<ssize_t>(sizeof head) || std::memcmp(head, kControlHead, seen) != 0) break;
    }
    if (seen == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kControlHead, sizeof head) == 0)
        Control(conn);
    else if (seen > 0)
        ServeSoap(conn);
    std::lock_guard<std::mutex> g(lock_);
    soap_destroy(conn->soap);
    soap_end(conn->soap);
    soap_force_closesock(conn->soap);
    soap_free(conn->soap);
    conn->soap = nullptr;
    conn->fd = -1;
    conn->done = true;
}

void Simulator::ServeSoap(Connection* conn) {
    struct soap* soap = conn->soap;
    soap->keep_alive = soap->max_keep_alive + 1;
    do {
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) soap->keep_alive--;
        conn->raw.clear();
        if (soap_begin_serve(soap)) {
            if (soap->error >= SOAP_STOP) continue;
            return;
        }
        (void)soap_peek_element(soap);
        const bool categories = !soap_match_tag(soap, soap->tag, "PMS:GET-MEDIUM-CATEGORY-LIST-REQUEST");
        const int err = categories ? ServeCategoryList(soap) : qvcf::qvcf_serve_request(soap);
        if (err && soap->error && soap->error < SOAP_STOP) {
            soap_send_fault(soap);
            return;
        }
        if (soap->error == SOAP_STOP) return;
        soap_destroy(soap);
        soap_end(soap);
    } while (soap->keep_alive && !stop_);
}

void Simulator::Record(struct soap* soap, Connection* conn) {
    Message m;
    m.service = conn->remote ? "remote" : "paper";
    m.path = soap->path;
    m.action = soap->action ? soap->action : "";
    const size_t start = conn->raw.find("\r\n\r\n");
    const std::string body = start == std::string::npos ? conn->raw : conn->raw.substr(start + 4);
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNode* element = nullptr;
    for (xmlNode* n = doc ? xmlDocGetRootElement(doc)->children : nullptr; n && !element; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Body")))
            for (xmlNode* c = n->children; c && !element; c = c->next)
                if (c->type == XML_ELEMENT_NODE) element = c;
    if (element) {
        m.element = Str(element->name);
        m.ns = element->ns ? Str(element->ns->href) : "";
        xmlBuffer* buf = xmlBufferCreate();
        xmlNodeDump(buf, doc, element, 0, 0);
        m.body = Str(xmlBufferContent(buf));
        xmlBufferFree(buf);
    } else {
        m.body = body;
    }
    xmlFreeDoc(doc);
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back(std::move(m));
}

int Simulator::Begin(struct soap* soap, bool remote) {
    auto* conn = static_cast<Connection*>(soap->user);
    Record(soap, conn);
    std::string path = soap->path;
    path = path.substr(0, path.find('?'));
    if (remote != conn->remote || (remote && path != kRemotePath))
        return soap_sender_fault(soap, "No such operation at this address", nullptr);
    unsigned ms;
    bool fail, drop;
    {
        std::lock_guard<std::mutex> g(lock_);
        ms = slowMs_;
        fail = failNext_;
        drop = dropNext_;
        failNext_ = dropNext_ = false;
    }
    if (ms && !Pause(ms)) return soap->error = SOAP_STOP;
    if (drop) {
        soap->keep_alive = 0;
        return soap->error = SOAP_STOP;
    }
    if (fail) return soap_receiver_fault(soap, "The printer failed the request", nullptr);
    return SOAP_OK;
}

std::string Simulator::listVersion() {
    std::lock_guard<std::mutex> g(lock_);
    return std::to_string(version_);
}

std::vector<Medium> Simulator::media() {
    std::lock_guard<std::mutex> g(lock_);
    return media_;
}

std::vector<Category> Simulator::categories() {
    std::lock_guard<std::mutex> g(lock_);
    return categories_;
}

std::vector<Loaded> Simulator::loaded() {
    std::lock_guard<std::mutex> g(lock_);
    return loaded_;
}

void Simulator::Control(Connection* conn) {
    std::string request;
    size_t headEnd = std::string::npos, length = 0;
    char buf[4096];
    while (!stop_) {
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + length) break;
        pollfd p{conn->fd, POLLIN, 0};
        if (poll(&p, 1, kIoSeconds * 1000) <= 0) return;
        ssize_t n = recv(conn->fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
        if (request.size() > (1u << 20)) return;
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
            std::string head = request.substr(0, headEnd);
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t at = head.find("\ncontent-length:");
            if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        }
    }
    if (headEnd == std::string::npos) return;
    std::string command = request.substr(headEnd + 4, length);
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) command.pop_back();
    const std::string answer = Command(command);
    const bool bad = answer.rfind("error:", 0) == 0;
    SendAll(conn->fd, std::string("HTTP/1.1 ") + (bad ? "400 Bad Request" : "200 OK") +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(answer.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer);
    if (command == "quit") stop_ = true;
}

void Simulator::Bump() {
    ++version_;
}

std::string Simulator::Command(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    std::lock_guard<std::mutex> g(lock_);
    if (verb == "medium") {
        Medium m;
        in >> m.id >> m.category;
        if (m.category.empty() || !ReadNames(in, m.names)) return "error: medium ID CATEGORY [LANG=NAME]...\n";
        for (auto& have : media_)
            if (have.id == m.id) {
                m.version = std::to_string(std::stoul(have.version) + 1);
                if (m.names.empty()) m.names = have.names;
                have = m;
                Bump();
                return "changed " + m.id + " list version " + std::to_string(version_) + "\n";
            }
        media_.push_back(m);
        Bump();
        return "added " + m.id + " list version " + std::to_string(version_) + "\n";
    }
    if (verb == "load") {
        Loaded l;
        in >> l.source >> l.medium >> l.widthMm;
        if (l.medium.empty()) return "error: load SOURCE MEDIUM [WIDTH_MM]\n";
        for (auto& have : loaded_)
            if (have.source == l.source) {
                have = l;
                return "loaded " + l.source + "\n";
            }
        loaded_.push_back(l);
        return "loaded " + l.source + "\n";
    }
    if (verb == "bump") {
        Bump();
        return "list version " + std::to_string(version_) + "\n";
    }
    if (verb == "fail") {
        failNext_ = true;
        return "fail\n";
    }
    if (verb == "drop") {
        dropNext_ = true;
        return "drop\n";
    }
    if (verb == "slow") {
        slowMs_ = 0;
        in >> slowMs_;
        return "slow " + std::to_string(slowMs_) + "\n";
    }
    if (verb == "normal") {
        slowMs_ = 0;
        failNext_ = dropNext_ = false;
        return "normal\n";
    }
    if (verb == "media") {
        std::string out = "version\t" + std::to_string(version_) + "\n";
        for (const auto& m : media_)
            out += Escape(m.id) + "\t" + Escape(m.version) + "\t" + Escape(m.category) + "\t" +
                   Escape(NameIn(m.names, "en_US")) + "\n";
        return out;
    }
    if (verb == "messages") {
        std::string out;
        for (const auto& m : messages_)
            out += Escape(m.service) + "\t" + Escape(m.path) + "\t" + Escape(m.action) + "\t" + Escape(m.element) +
                   "\t" + Escape(m.ns) + "\t" + Escape(m.body) + "\n";
        return out;
    }
    if (verb == "clear") {
        messages_.clear();
        return "cleared\n";
    }
    if (verb == "ports") return "paper\t" + std::to_string(ports_[0]) + "\nremote\t" + std::to_string(ports_[1]) + "\n";
    if (verb == "quit") return "bye\n";
    return "error: unknown command " + verb + "\n";
}

}  // namespace qvcfsim

// The operations of the generated skeletons.
namespace qvcf {

using qvcfsim::Simulator;

int __PMS__getMediumList(struct soap* soap, _PMS__GET_MEDIUM_LIST_REQUEST* request,
                         _PMS__GET_MEDIUM_LIST_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, false)) return err;
    const std::string language = qvcfsim::LanguageOf(soap, request ? request->language : nullptr);
    LNG__Language code = LNG__Language__en_USCOREUS;
    if (soap_s2LNG__Language(soap, language.c_str(), &code)) soap->error = SOAP_OK;
    auto* list = soap_new_EOP__MediumList(soap);
    list->EOP__Version = sim.listVersion();
    for (const auto& m : sim.media()) {
        auto* medium = soap_new_EOP__Medium(soap);
        medium->EOP__MediumId_ = m.id;
        medium->EOP__Version = m.version;
        medium->EOP__Revision = m.revision;
        medium->EOP__CategoryId = m.category;
        medium->EOP__Localization = soap_new_EOP__MediumLocalization(soap);
        medium->EOP__Localization->EOP__Name = qvcfsim::NameIn(m.names, language);
        medium->EOP__Localization->language = code;
        list->EOP__Medium_.push_back(medium);
    }
    answer.PMS__MediumList = list;
    answer.outcome = EOP__Outcome__OK;
    return SOAP_OK;
}

int __PMS__getMediumListVersion(struct soap* soap, _PMS__GET_MEDIUM_LIST_VERSION_REQUEST*,
                                _PMS__GET_MEDIUM_LIST_VERSION_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, false)) return err;
    answer.PMS__Version = sim.listVersion();
    answer.outcome = EOP__Outcome__OK;
    return SOAP_OK;
}

int __RMS__enumMediaSources(struct soap* soap, _RMS__ENUM_MEDIA_SOURCES_REQUEST* request,
                            _RMS__ENUM_MEDIA_SOURCES_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, true)) return err;
    for (const auto& l : sim.loaded()) {
        RMS__MediaSource source;
        if (soap_s2RMS__MediaSource(soap, l.source.c_str(), &source)) {
            soap->error = SOAP_OK;
            continue;
        }
        bool wanted = !request || request->RMS__Source.empty();
        for (auto s : request ? request->RMS__Source : std::vector<RMS__MediaSource>{}) wanted |= s == source;
        if (!wanted) continue;
        auto* status = soap_new_RMS__MediaSourceStatus(soap);
        status->source = source;
        status->RMS__MediaType_ = l.medium;
        status->RMS__Status = RMS__MediaSourceStatusFlags__SOURCE_STATUS_INSTALLED;
        status->RMS__Metrics.RMS__Width = soap_new_RMS__Length(soap);
        status->RMS__Metrics.RMS__Width->__item = static_cast<float>(l.widthMm);
        status->RMS__Metrics.RMS__Width->units = RMS__LengthUnits__mm;
        answer.RMS__Source.push_back(status);
    }
    answer.result = static_cast<RMS__Result*>(soap_malloc(soap, sizeof(RMS__Result)));
    *answer.result = RMS__Result__RESULT_OK;
    return SOAP_OK;
}

int __RMS__getPrinterData(struct soap* soap, _RMS__GET_PRINTER_DATA_REQUEST*, _RMS__GET_PRINTER_DATA_RESPONSE&) {
    if (int err = Simulator::Of(soap).Begin(soap, true)) return err;
    return soap_receiver_fault(soap, "Not simulated", nullptr);
}

int __RMS__executeJobCommand(struct soap* soap, _RMS__EXECUTE_JOB_COMMAND_REQUEST*,
                             _RMS__EXECUTE_JOB_COMMAND_RESPONSE&) {
    if (int err = Simulator::Of(soap).Begin(soap, true)) return err;
    return soap_receiver_fault(soap, "Not simulated", nullptr);
}

}  // namespace qvcf
