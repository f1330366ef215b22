// How the colour ticket judges what it exchanges with the printer: text a
// caller gives is converted strictly, an answer's outcome counts only when
// the printer gave one.
#pragma once

#include "qvccH.h"

namespace qvcc {

// A literal of the table, or a decimal code inside it; anything else fails
// with SOAP_TYPE and leaves *value as it was. Answers from the printer are
// read leniently (any 32-bit code) by the schema's readers instead.
template <class E>
int CallerText(struct soap* soap, int (*convert)(struct soap*, const char*, E*), const char* text, E* value) {
    if (!text)
        return soap->error = SOAP_TYPE;
    const soap_mode mode = soap->mode;
    soap->mode |= SOAP_XML_STRICT;
    const int err = convert(soap, text, value);
    soap->mode = mode;
    return err;
}

inline bool Succeeded(enum EngineOperations__Outcome outcome) {
    return outcome == EngineOperations__Outcome__OK;
}
// An answer without its outcome (or result) failed, whatever 0 means.
inline bool Succeeded(const enum Calibration__Outcome* outcome) {
    return outcome && *outcome == Calibration__Outcome__OK;
}
inline bool Succeeded(const enum RemoteManagement__Result* result) {
    return result && *result == RemoteManagement__Result__RESULT_OK;
}

}  // namespace qvcc
