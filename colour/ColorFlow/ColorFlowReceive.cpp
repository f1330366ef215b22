#include "ColorFlowReceive.h"

#include <cstring>
#include <string>

#include "SoapAnswerGuard.h"
#include "envH.h"
#include "stdsoap2.h"

namespace qvcf {
namespace {

// A fault code as read is a qualified name whose prefix the runtime has put
// in the namespace table's terms; the runtime's own comparison looks the
// prefix up among the answer's declarations, where the sender's prefix may
// differ.
bool IsCode(struct soap* soap, const char* code, const char* local) {
    if (!code) return false;
    const char* colon = strchr(code, ':');
    if (colon && !strncmp(code, "SOAP-ENV", static_cast<size_t>(colon - code)) && colon - code == 8)
        return !strcmp(colon + 1, local);
    std::string name = std::string("SOAP-ENV:") + local;
    return !soap_match_tag(soap, code, name.c_str());
}

}  // namespace

int ReadFlagText(struct soap* soap, const struct soap_code_map* literals, const char* text, int64_t* mask) {
    if (!text) return SOAP_OK;
    int64_t bits = 0;
    for (const char* at = text; *at;) {
        while (*at > 0 && *at <= ' ') ++at;
        const char* end = at;
        while (*end && !(*end > 0 && *end <= ' ')) ++end;
        if (end == at) break;
        const struct soap_code_map* map = literals;
        while (map->string && (strncmp(map->string, at, static_cast<size_t>(end - at)) || map->string[end - at])) ++map;
        if (!map->string) return soap->error = SOAP_TYPE;
        bits |= map->code;
        at = end;
    }
    *mask = bits;
    return SOAP_OK;
}

int RecvColorFlowHeader(struct soap* soap) {
    if (soap_element_begin_in(soap, "SOAP-ENV:Header", 0, nullptr)) {
        // No header at all is no error.
        if (soap->error == SOAP_TAG_MISMATCH || soap->error == SOAP_NO_TAG) soap->error = SOAP_OK;
        return soap->error;
    }
    soap->part = SOAP_IN_HEADER;
    if (soap->body) {
        while (!soap_ignore_element(soap)) {}
        if (soap->error != SOAP_NO_TAG) return soap->error;
        soap->error = SOAP_OK;
        if (soap_element_end_in(soap, "SOAP-ENV:Header")) return soap->error;
    }
    soap->part = SOAP_END_HEADER;
    return soap->error;
}

int CloseColorFlowAnswer(struct soap* soap) {
    // What the runtime read of a malformed answer is not the answer, and the
    // stream it came on is not to be reused.
    if (const int verdict = soapguard::AnswerVerdict(soap)) {
        soap->error = verdict;
        soap->keep_alive = 0;
    }
    return soap_closesock(soap);
}

int RecvColorFlowFault(struct soap* soap) {
    const int error = soap->error;
    if (error != SOAP_TAG_MISMATCH || soap->level != 2) return CloseColorFlowAnswer(soap);
    soap->error = SOAP_OK;
    int status;
    if (!(soap->fault = soap_get_SOAP_ENV__Fault(soap, nullptr, "SOAP-ENV:Fault", nullptr))) {
        soap->error = SOAP_OK;
        *soap_faultcode(soap) = soap->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
        soap->error = status = error;
        soap_set_fault(soap);
    } else {
        const char* code = *soap_faultcode(soap);
        if (!code || IsCode(soap, code, "Server") || IsCode(soap, code, "Receiver"))
            status = SOAP_SVR_FAULT;
        else if (IsCode(soap, code, "Client") || IsCode(soap, code, "Sender"))
            status = SOAP_CLI_FAULT;
        else if (IsCode(soap, code, "MustUnderstand"))
            status = SOAP_MUSTUNDERSTAND;
        else if (IsCode(soap, code, "VersionMismatch"))
            status = SOAP_VERSIONMISMATCH;
        else
            status = SOAP_FAULT;
        if (!soap_body_end_in(soap)) soap_envelope_end_in(soap);
    }
    soap_end_recv(soap);
    soap->error = status;
    return CloseColorFlowAnswer(soap);
}

}  // namespace qvcf
