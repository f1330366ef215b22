// The receive half of the job-control call stubs where the process's shared
// SOAP environment reads otherwise than the printers' peers: the stubs call
// these in place of soap_recv_header and soap_recv_fault.
#pragma once

#include "SoapAnswerGuard.h"

struct soap;

namespace qvjc {

// Reads the answer's SOAP header, if any, into the context's header record.
// An entry of no header member is skipped, unless it must be understood:
// then the read fails with SOAP_MUSTUNDERSTAND (the environment's literal
// member, which the SOAP wrapper needs, would take it unchecked). Returns the
// context's error.
int RecvJobControlHeader(struct soap* soap);

// Reads a device-data answer's body: the element tag into answer (read(soap,
// answer, tag) reads it), once; every other body element before or after it
// is skipped, and a body without it leaves answer as it was. A SOAP-ENV
// element (a fault) stops the read with SOAP_TAG_MISMATCH, unread. Returns
// the context's error.
int RecvJobControlAnswer(struct soap* soap, bool (*read)(struct soap*, void*, const char*), void* answer,
                         const char* tag);
template <class Answer>
int RecvJobControlAnswer(struct soap* soap, Answer& answer, const char* tag) {
    return RecvJobControlAnswer(
        soap,
        [](struct soap* s, void* a, const char* t) {
            return static_cast<Answer*>(a)->soap_in(s, t, nullptr) != nullptr;
        },
        &answer, tag);
}

// The text of a simple element for an enumeration's reader, in place of the
// runtime's soap_value: references of any length ("&#x1F600;") read as the
// character they stand for, in UTF-8, and a plain '>', '"' or '\'' as
// itself. Leading and trailing blanks are cut. Null with SOAP_SYNTAX_ERROR
// when an element starts in the text.
const char* ReadEnumerationText(struct soap* soap);

// After an answer's reader failed: reads a SOAP fault standing in its place
// into the context's fault record, the detail's first service exception
// into its class (SOAP_ENV__Detail::fault, with its type id in __type) and
// the first other detail element as raw XML, while the envelope's namespace
// declarations are in scope. Returns the runtime's codes, as
// soap_recv_fault does, and closes the connection.
int RecvJobControlFault(struct soap* soap);

// The answer guard (SoapAnswerGuard.h): the client calls GuardAnswers on
// its context after every soap_init and after the transport plug-ins.
using soapguard::AnswerVerdict;
using soapguard::GuardAnswers;

// Ends a call's receive half as soap_closesock does, the guard's code in
// place of the context's when the answer is malformed (the connection is
// then closed). The stubs end with it.
int CloseJobControlAnswer(struct soap* soap);

}  // namespace qvjc
