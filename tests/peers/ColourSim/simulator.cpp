#include "simulator.h"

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
const int kRemote = 1;  // the remote-management port's listener

using transportfixture::Escape;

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

Simulator::Simulator(const Options& options) : options_(options) {
    const int wanted[2] = {options_.paperPort, options_.remotePort};
    try {
        for (int i = 0; i < 2; ++i) {
            struct soap* m = soap_new1(SOAP_C_UTFSTRING);
            masters_[i] = m;
            qvcf::UseColorFlowNamespaces(m);
            m->accept_timeout = -50000;  // 50 ms: the loop sees a stop and the other port
            ports_[i] = Listen(m, options_.address, wanted[i]);
        }
    } catch (...) {
        for (struct soap* l : masters_)
            if (l) soap_free(l);
        throw;
    }
    categories_ = {{"plain", {{"en_US", "Plain papers"}, {"de_DE", "Normalpapiere"}}},
                   {"photo", {{"en_US", "Photo papers"}, {"de_DE", "Fotopapiere"}}}};
    media_ = {{"plain-80", "1", "0", "plain", {{"en_US", "Plain Paper 80 g"}, {"de_DE", "Normalpapier 80 g"}}},
              {"photo-gloss", "2", "1", "photo", {{"en_US", "Glossy Photo"}, {"de_DE", "Fotopapier glänzend"}}}};
    loaded_ = {{"SOURCE-ROLL-1", "plain-80", 914}, {"SOURCE-ROLL-2", "photo-gloss", 610}};
}

Simulator::~Simulator() {
    EndConnections();
    for (struct soap* l : masters_)
        if (l) {
            soap_destroy(l);
            soap_end(l);
            soap_free(l);
        }
}

Simulator& Simulator::Of(struct soap* soap) {
    return static_cast<Simulator&>(*Server::Of(soap).owner);
}

void Simulator::Run(const volatile std::sig_atomic_t* signalled) {
    while (!stop_ && !(signalled && *signalled)) {
        Reap();
        for (int i = 0; i < 2; ++i) Accept(masters_[i], i);
    }
    EndConnections();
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
    m.service = conn->listener == kRemote ? "remote" : "paper";
    m.path = soap->path;
    m.action = soap->action ? soap->action : "";
    const simserver::BodyElement body = simserver::RequestBody(conn->raw);
    m.element = body.name;
    m.ns = body.ns;
    m.body = body.markup;
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back(std::move(m));
}

int Simulator::Begin(struct soap* soap, bool remote) {
    Connection* conn = &Server::Of(soap);
    Record(soap, conn);
    std::string path = soap->path;
    path = path.substr(0, path.find('?'));
    if (remote != (conn->listener == kRemote) || (remote && path != kRemotePath))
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
