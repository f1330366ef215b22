// The answer guard: makes a context fail a malformed answer, which 2.8 reads
// without strict mode.
#pragma once

struct soap;

namespace soapguard {

// A plug-in: an end tag naming another element than the one it closes, or
// closing none, or a NUL fails the call with SOAP_SYNTAX_ERROR, an element
// deeper than the context's maxlevel (lowered to 256) with SOAP_LEVEL,
// wherever the element is, skipped or taken as text included, and an answer
// longer than the context's recv_maxlength (16 MB when it sets none) with
// SOAP_EOM. Below the guard, the answer's numeric character references are
// rewritten as the runtime reads them right (References.h: "&#x1F600;" as
// its UTF-8, "&#x0003C;" as "&#60;"), outside comments, CDATA and processing
// instructions. Call it after every soap_init and after the transport plug-ins
// are registered (it wraps the frecv installed last). Returns SOAP_OK or the
// registration error (SOAP_PLUGIN_ERROR when the context is guarded already).
int GuardAnswers(struct soap* soap);

// The guard's code for the answer received so far: SOAP_OK, or when it is
// malformed, too deep or too long SOAP_SYNTAX_ERROR, SOAP_LEVEL or SOAP_EOM
// (SOAP_OK on a context without the guard).
int AnswerVerdict(struct soap* soap);

}  // namespace soapguard
