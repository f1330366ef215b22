#include "SoapWrapperService.h"
#include <algorithm>
#include "SoapPlugins.h"
#include "common/DeviceNamespaces.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "stdsoap2.h"

namespace soapwrap {

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\SoapWrapper";
constexpr size_t kDefaultMaxAnswer = size_t(256) << 20;

constexpr char kDictionaries[] = "http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/dictionaries/1.0/";

const struct Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"dd", kDictionaries, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The start tag of the envelope as received, with every namespace binding
// in scope, the envelope's own prefix first; its prefix and namespace go to
// prefix and envelopeUri.
std::string EnvelopeStart(struct soap* soap, std::string& prefix, std::string& envelopeUri) {
    std::string first, rest;
    bool found = false;
    for (const soap_nlist* n = soap->nlist; n; n = n->next) {
        const char* uri = n->ns;
        if (!uri && n->index >= 0 && soap->local_namespaces) {
            const Namespace& e = soap->local_namespaces[n->index];
            uri = e.out ? e.out : e.ns;
        }
        if (!uri) continue;
        std::string id = n->id;
        if (id == "xml") continue;
        std::string attr = (id.empty() ? std::string("xmlns") : "xmlns:" + id) + "=\"" + uri + "\"";
        if (first.find(attr) != std::string::npos || rest.find(attr) != std::string::npos) continue;
        if (!found && n->index == 0) {
            found = true;
            prefix = id;
            envelopeUri = uri;
            first = attr;
        } else {
            rest += (rest.empty() ? "" : " ") + attr;
        }
    }
    std::string tag = prefix.empty() ? "Envelope" : prefix + ":Envelope";
    std::string attrs = first;
    if (!rest.empty()) attrs += (attrs.empty() ? "" : " ") + rest;
    return "<" + tag + " " + attrs + ">";
}

// The answer is kept whole, so it may not grow past the cap: counted below
// every plug-in, it ends there for gSOAP as if the peer had closed. The
// call's context holds it in its user pointer for the call's time.
struct AnswerCount {
    AnswerCount(struct soap* s, size_t max) : soap(s), recv(s->frecv), cap(max) {
        s->user = this;
        s->frecv = Recv;
    }
    ~AnswerCount() {
        soap->frecv = recv;
        soap->user = nullptr;
    }
    AnswerCount(const AnswerCount&) = delete;
    AnswerCount& operator=(const AnswerCount&) = delete;
    bool Over() const { return got > cap; }

    static size_t Recv(struct soap* s, char* buf, size_t n) {
        auto* c = static_cast<AnswerCount*>(s->user);
        if (c->Over()) return 0;
        size_t r = c->recv(s, buf, std::min(n, c->cap + 1 - c->got));
        c->got += r;
        return c->Over() ? 0 : r;
    }

    struct soap* soap;
    size_t (*recv)(struct soap*, char*, size_t);
    size_t cap;
    size_t got = 0;
};

}  // namespace

SoapWrapperService::SoapWrapperService(std::string replyFolder)
    : soap_(soap_new2(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING)), replyFolder_(std::move(replyFolder)) {
    if (!soap_) throw std::bad_alloc();
    soap_set_namespaces(soap_, kNamespaces);
}

SoapWrapperService::~SoapWrapperService() {
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);  // soap_done, then the context itself
}

bool SoapWrapperService::SetHttpVersion(const std::string& version) {
    if (version != "1.0" && version != "1.1") return false;
    httpVersion_ = version;
    return true;
}

void SoapWrapperService::SetServiceUrl(const std::string& url) {
    if (url == endpoint_) return;
    QV_LOG(3, "SoapWrapperService::SetServiceUrl - current: %s | new: %s", endpoint_.c_str(), url.c_str());
    soap_destroy(soap_);
    soap_end(soap_);
    soap_done(soap_);
    // A fresh start, so no callback of a detached plug-in stays behind.
    soap_init2(soap_, SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    soap_set_namespaces(soap_, kNamespaces);
    endpoint_ = url;
    AttachDirectConnect(soap_, url);
    if (MessageLoggingOn(LogLevel())) AttachMessageLog(soap_, replyFolder_);
}

void SoapWrapperService::ApplyTimeouts() {
    // The data streams' default wait bounds every connect, send and receive,
    // so a silent or half-finished answer ends the call.
    int ms = std::clamp(StreamDefaultTimeoutMs(), 1, 2000000);
    int t = ms % 1000 == 0 ? ms / 1000 : -ms * 1000;  // negative: microseconds
    soap_->connect_timeout = soap_->send_timeout = soap_->recv_timeout = t;
}

size_t SoapWrapperService::MaxAnswer() {
    DWORD mb = RegistryGetDword(kSettingsKey, "MaxAnswerMB", 0, HKEY_LOCAL_MACHINE);
    return mb && mb <= 4096 ? size_t(mb) << 20 : kDefaultMaxAnswer;
}

int SoapWrapperService::SendSoapRequest(const std::string& action, const std::string& headers,
                                        const std::string& request, std::string& answer) {
    QV_LOG(5, "SoapWrapperService::SendSoapRequest - Enter");
    int ret = kInvalidParameter;
    try {
        if (endpoint_.empty() || action.empty() || request.empty()) {
            QV_LOG(1, "SoapWrapperService::SendSoapRequest - error: invalid parameter | endpoint=%s | soapaction=%s | request=%s",
                   endpoint_.c_str(), action.c_str(), request.c_str());
        } else {
            if (!headers.empty()) QV_LOG(3, "SoapWrapperService::SendSoapRequest - headers=%s", Redacted(headers).c_str());
            if (stamp_) {
                stamp_ = std::time(nullptr);
                QV_LOG(3, "SoapWrapperService::SendSoapRequest - setting bsi timestamp header");
            }
            if (!soap_->http_version || httpVersion_ != soap_->http_version) {
                QV_LOG(3, "SoapWrapperService::SendSoapRequest - http version: %s", httpVersion_.c_str());
                soap_->http_version = httpVersion_ == "1.0" ? "1.0" : "1.1";
            }
            QV_LOG(3, "SoapWrapperService::SendSoapRequest - invoking gSoap soap wrappr function.");
            ret = Call(action, headers, request, answer);
            // The call's gSOAP data goes; the answer is a copy.
            soap_destroy(soap_);
            soap_end(soap_);
            if (ret == SOAP_VERSIONMISMATCH)
                QV_LOG(3, "SoapWrapperService::SendSoapRequest - error: Version Mismatch - old FW in the printer - Added for set default paper preset operation!!!");
            else if (ret == kAnswerTooLong)
                QV_LOG(1, "SoapWrapperService::SendSoapRequest - error: the answer passed %zu bytes (MaxAnswerMB)!!!", MaxAnswer());
            else if (ret != SOAP_OK)
                QV_LOG(1, "SoapWrapperService::SendSoapRequest - error: gSoap soap wrapper function failed!!!");
        }
    } catch (...) {
        // The caller sees a failed call; nothing escapes the service.
        if (ret == kInvalidParameter || ret == SOAP_OK) ret = SOAP_FAULT;
    }
    QV_LOG(5, "SoapWrapperService::SendSoapRequest - Exit | ret=%d", ret);
    return ret;
}

int SoapWrapperService::Call(const std::string& action, const std::string& headers, const std::string& request,
                             std::string& answer) {
    struct soap* s = soap_;
    ApplyTimeouts();
    soap_begin(s);
    s->header = nullptr;
    s->encodingStyle = nullptr;  // literal
    const bool header = !headers.empty() || stamp_ != 0;
    auto write = [&]() -> int {
        if (soap_envelope_begin_out(s)) return s->error;
        if (header) {
            if (soap_element_begin_out(s, "SOAP-ENV:Header", 0, nullptr)) return s->error;
            if (!headers.empty() && soap_send_raw(s, headers.data(), headers.size())) return s->error;
            if (stamp_ && (soap_element_begin_out(s, "dd:TimeStamp", 0, nullptr) || soap_send(s, soap_dateTime2s(s, stamp_)) ||
                           soap_element_end_out(s, "dd:TimeStamp")))
                return s->error;
            if (soap_element_end_out(s, "SOAP-ENV:Header")) return s->error;
        }
        if (soap_body_begin_out(s) || soap_send_raw(s, request.data(), request.size()) || soap_body_end_out(s) ||
            soap_envelope_end_out(s))
            return s->error;
        return SOAP_OK;
    };
    if (soap_begin_count(s)) return soap_closesock(s);
    if ((s->mode & SOAP_IO_LENGTH) && write()) return soap_closesock(s);
    if (soap_end_count(s)) return soap_closesock(s);
    if (soap_connect(s, endpoint_.c_str(), action.c_str()) || write() || soap_end_send(s)) return soap_closesock(s);

    AnswerCount counted(s, MaxAnswer());
    // An answer past the cap fails as such, whatever gSOAP made of its end;
    // one announced past it is not waited for.
    auto ended = [&]() {
        int error = soap_closesock(s);
        return counted.Over() ? kAnswerTooLong : error;
    };
    if (soap_begin_recv(s)) return ended();
    if (s->length > counted.cap) {
        soap_closesock(s);
        return kAnswerTooLong;
    }
    if (soap_envelope_begin_in(s)) return ended();
    std::string prefix, envelopeUri;
    std::string start = EnvelopeStart(s, prefix, envelopeUri);
    // The table takes any envelope namespace; only SOAP 1.1 is ours, and
    // a root in none is no envelope at all.
    if (envelopeUri != kNamespaces[0].ns) {
        s->error = envelopeUri.empty() ? SOAP_NO_TAG : SOAP_VERSIONMISMATCH;
        return soap_closesock(s);
    }
    const char* content = soap_string_in(s, 0, -1, -1, nullptr);
    if (!content || soap_envelope_end_in(s) || soap_end_recv(s)) {
        if (!s->error) s->error = SOAP_SYNTAX_ERROR;
        return ended();
    }
    if (counted.Over()) return ended();
    answer = start + content + "</" + (prefix.empty() ? std::string() : prefix + ":") + "Envelope>";
    soap_closesock(s);
    return SOAP_OK;
}

}  // namespace soapwrap
