#include "SoapWrapperService.h"
#include <algorithm>
#include "SoapPlugins.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "stdsoap2.h"

namespace soapwrap {

namespace {

constexpr char kDictionaries[] = "http://schemas.corvanne.com/schemas/imaging/con/dictionaries/1.0/";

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

    if (soap_begin_recv(s) || soap_envelope_begin_in(s)) return soap_closesock(s);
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
        return soap_closesock(s);
    }
    answer = start + content + "</" + (prefix.empty() ? std::string() : prefix + ":") + "Envelope>";
    soap_closesock(s);
    return SOAP_OK;
}

}  // namespace soapwrap
