// Written by hand: the shared environment's readers cannot know this schema's
// classes, and its literal header member must stay for the SOAP wrapper.
#include "JobControlReceive.h"

#include "envH.h"
#include "qvjcH.h"

namespace qvjc {

namespace {

// Member i of a reader's loop: tried once it is not yet read and no other
// member took the element; read() reads it.
template <class Read>
bool Take(struct soap* soap, bool* seen, int i, Read read) {
    if (seen[i] || soap->error != SOAP_TAG_MISMATCH || !read()) return false;
    return seen[i] = true;
}

// Ends a member loop: an element no member took goes to the schema's
// soap_ignore_element, which refuses one that must be understood. False when
// the loop ends, with the context's error set when it failed.
bool Skipped(struct soap* soap) {
    if (soap->error == SOAP_TAG_MISMATCH) soap->error = qvjc::soap_ignore_element(soap);
    if (soap->error == SOAP_NO_TAG) soap->error = SOAP_OK;
    else if (!soap->error) return true;
    return false;
}

// Reads the header's members; an entry of none of them is skipped, unless it
// must be understood.
struct SOAP_ENV__Header* ReadHeader(struct soap* soap) {
    if (soap_element_begin_in(soap, "SOAP-ENV:Header", 0, nullptr)) return nullptr;
    struct SOAP_ENV__Header* h = soap->header ? soap->header : soap_new_SOAP_ENV__Header(soap);
    if (!h) return nullptr;
    soap_default_SOAP_ENV__Header(soap, h);
    if (soap->body) {
        bool seen[3] = {};
        for (;;) {
            soap->error = SOAP_TAG_MISMATCH;
            if (Take(soap, seen, 0, [&] {
                    return soap_in_PointerToqv_header_literal(soap, "headers", &h->headers, "qv-header-literal");
                }) ||
                Take(soap, seen, 1,
                     [&] { return ::soap_in_string(soap, "bsi:SessionID", &h->bsi__SessionID, "xsd:string"); }) ||
                Take(soap, seen, 2, [&] {
                    return ::soap_in_PointerTodateTime(soap, "dd:TimeStamp", &h->dd__TimeStamp, "xsd:dateTime");
                }))
                continue;
            if (!Skipped(soap)) break;
        }
        if (soap->error || soap_element_end_in(soap, "SOAP-ENV:Header")) return nullptr;
    }
    return h;
}

// The detail elements read into their classes, known by tag or xsi:type.
struct DetailClass {
    const char* name;
    int type;
    void* (*read)(struct soap*);
};
const DetailClass kDetailClasses[] = {
    {"SecurityException", SOAP_TYPE_qvjc__SecurityException,
     [](struct soap* s) -> void* { return soap_in__SecurityException(s, nullptr, nullptr, nullptr); }},
    {"ServiceBusy", SOAP_TYPE_qvjc__ServiceBusy,
     [](struct soap* s) -> void* { return soap_in__ServiceBusy(s, nullptr, nullptr, nullptr); }},
    {"ServiceException", SOAP_TYPE_qvjc__ServiceException,
     [](struct soap* s) -> void* { return soap_in__ServiceException(s, nullptr, nullptr, nullptr); }},
    {"SessionException", SOAP_TYPE_qvjc__SessionException,
     [](struct soap* s) -> void* { return soap_in__SessionException(s, nullptr, nullptr, nullptr); }},
    {"XPathError", SOAP_TYPE_qvjc__XPathError,
     [](struct soap* s) -> void* { return soap_in__XPathError(s, nullptr, nullptr, nullptr); }},
    {"XPathException", SOAP_TYPE_qvjc__XPathException,
     [](struct soap* s) -> void* { return soap_in__XPathException(s, nullptr, nullptr, nullptr); }},
};

// Reads the next detail element into its class; SOAP_TAG_MISMATCH when the
// schema does not know it.
bool ReadDetailClass(struct soap* soap, struct SOAP_ENV__Detail* d) {
    if (soap_peek_element(soap)) return false;
    const char* name = *soap->type ? soap->type : soap->tag;
    for (const DetailClass& c : kDetailClasses) {
        if (soap_match_tag(soap, name, c.name)) continue;
        if (!(d->fault = c.read(soap))) return false;
        d->__type = c.type;
        return true;
    }
    soap->error = SOAP_TAG_MISMATCH;
    return false;
}

struct SOAP_ENV__Detail* ReadDetail(struct soap* soap, const char* tag) {
    if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
    struct SOAP_ENV__Detail* d = soap_new_SOAP_ENV__Detail(soap);
    if (!d) return nullptr;
    soap_default_SOAP_ENV__Detail(soap, d);
    if (soap->body && !soap->null) {
        for (;;) {
            soap->error = SOAP_TAG_MISMATCH;
            if (!d->fault && ReadDetailClass(soap, d)) continue;
            // Only an element: at the detail's end the runtime would give "".
            if (!d->__any && soap->error == SOAP_TAG_MISMATCH && !soap_peek_element(soap)) {
                soap->error = SOAP_TAG_MISMATCH;
                if (soap_inliteral(soap, "-any", &d->__any)) continue;
            }
            if (!Skipped(soap)) break;
        }
        if (soap->error || soap_element_end_in(soap, tag)) return nullptr;
    }
    return d;
}

// The fault element in both SOAP versions' forms, each member read once.
struct SOAP_ENV__Fault* ReadFault(struct soap* soap) {
    if (soap_element_begin_in(soap, "SOAP-ENV:Fault", 0, nullptr)) return nullptr;
    struct SOAP_ENV__Fault* f = soap_new_SOAP_ENV__Fault(soap);
    if (!f) return nullptr;
    soap_default_SOAP_ENV__Fault(soap, f);
    if (soap->body) {
        bool seen[9] = {};
        auto text = [&](int i, const char* tag, char** to) {
            return Take(soap, seen, i, [&] { return ::soap_in_string(soap, tag, to, "xsd:string"); });
        };
        auto detail = [&](int i, const char* tag, struct SOAP_ENV__Detail** to) {
            return Take(soap, seen, i, [&] { return (*to = ReadDetail(soap, tag)); });
        };
        for (;;) {
            soap->error = SOAP_TAG_MISMATCH;
            if (Take(soap, seen, 0, [&] { return ::soap_in__QName(soap, "faultcode", &f->faultcode, ""); }) ||
                text(1, "faultstring", &f->faultstring) || text(2, "faultactor", &f->faultactor) ||
                detail(3, "detail", &f->detail) ||
                Take(soap, seen, 4,
                     [&] { return soap_in_PointerToSOAP_ENV__Code(soap, "SOAP-ENV:Code", &f->SOAP_ENV__Code, ""); }) ||
                Take(soap, seen, 5,
                     [&] {
                         return soap_in_PointerToSOAP_ENV__Reason(soap, "SOAP-ENV:Reason", &f->SOAP_ENV__Reason, "");
                     }) ||
                text(6, "SOAP-ENV:Node", &f->SOAP_ENV__Node) || text(7, "SOAP-ENV:Role", &f->SOAP_ENV__Role) ||
                detail(8, "SOAP-ENV:Detail", &f->SOAP_ENV__Detail))
                continue;
            if (!Skipped(soap)) break;
        }
        if (soap->error || soap_element_end_in(soap, "SOAP-ENV:Fault")) return nullptr;
    }
    return f;
}

}  // namespace

int RecvJobControlHeader(struct soap* soap) {
    soap->part = SOAP_IN_HEADER;
    soap->header = ReadHeader(soap);
    soap->part = SOAP_END_HEADER;
    // No header at all is no error.
    if (!soap->header && soap->error == SOAP_TAG_MISMATCH) soap->error = SOAP_OK;
    if (!soap->error && soap->fheader) soap->error = soap->fheader(soap);
    return soap->error;
}

int CloseJobControlAnswer(struct soap* soap) {
    if (const int verdict = AnswerVerdict(soap)) {
        soap->error = verdict;
        soap->keep_alive = 0;
    }
    return soap_closesock(soap);
}

int RecvJobControlFault(struct soap* soap) {
    // Anything but a fault in the answer's place ends as the runtime ends it,
    // unless the answer is malformed: the runtime's reading may end without
    // closing (no element at all reads as SOAP_OK).
    const int error = soap->error;
    if (error != SOAP_TAG_MISMATCH || soap->level != 2 || soap_peek_element(soap) ||
        soap_match_tag(soap, soap->tag, "SOAP-ENV:Fault")) {
        soap->error = error;
        const int result = soap_recv_fault(soap, 0);
        return AnswerVerdict(soap) ? CloseJobControlAnswer(soap) : result;
    }
    int status = soap->status;
    soap->error = SOAP_OK;
    if (!(soap->fault = ReadFault(soap))) {
        *soap_faultcode(soap) = soap->version == 2 ? "SOAP-ENV:Sender" : "SOAP-ENV:Client";
        soap->error = status = status ? status : SOAP_NO_DATA;
        soap_set_fault(soap);
    } else {
        const char* code = *soap_faultcode(soap);
        if (!soap_match_tag(soap, code, "SOAP-ENV:Server") || !soap_match_tag(soap, code, "SOAP-ENV:Receiver"))
            status = SOAP_SVR_FAULT;
        else if (!soap_match_tag(soap, code, "SOAP-ENV:Client") || !soap_match_tag(soap, code, "SOAP-ENV:Sender"))
            status = SOAP_CLI_FAULT;
        else if (!soap_match_tag(soap, code, "SOAP-ENV:MustUnderstand"))
            status = SOAP_MUSTUNDERSTAND;
        else if (!soap_match_tag(soap, code, "SOAP-ENV:VersionMismatch"))
            status = SOAP_VERSIONMISMATCH;
        else
            status = SOAP_FAULT;
        if (!soap_body_end_in(soap)) soap_envelope_end_in(soap);
    }
    soap_end_recv(soap);
    soap->error = status;
    return CloseJobControlAnswer(soap);
}

}  // namespace qvjc
