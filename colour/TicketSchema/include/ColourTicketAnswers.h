// How the colour ticket judges what it exchanges with the printer: text a
// caller gives is converted strictly, an answer is read only when it is
// well-formed, and its outcome counts only when the printer gave one.
#pragma once

#include <string>
#include "qvccH.h"

namespace qvcc {

// Reads text, an answer as the printer sent it, with read(soap, tag, answer)
// after the runtime's receive start, on a context prepared by
// PrepareColourTicketContext: an answer the answer guard refuses (crossed or
// surplus end tags, deeper than the context's maxlevel, a NUL, longer than
// its recv_maxlength) fails with the guard's code, whatever the reader made
// of it. Returns the context's error.
int ReadAnswerText(struct soap* soap, const std::string& text, bool (*read)(struct soap*, const char*, void**),
                   void** answer, const char* tag);

// The answer root tag in text, as a new object of the context's; null with
// the context's error on failure.
template <class T>
T* ReadAnswer(struct soap* soap, const std::string& text, const char* tag) {
    void* answer = nullptr;
    const auto read = [](struct soap* s, const char* t, void** a) {
        T* made = static_cast<T*>(qvcc_instantiate(s, static_cast<int>(T().soap_type()), nullptr, nullptr, nullptr));
        *a = made;
        if (!made)
            return false;
        made->soap_default(s);
        return made->soap_get(s, t, nullptr) != nullptr;
    };
    return ReadAnswerText(soap, text, read, &answer, tag) ? nullptr : static_cast<T*>(answer);
}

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
