#include "ColourTicketAnswers.h"

#include <sstream>
#include "SoapAnswerGuard.h"

namespace qvcc {

int ReadAnswerText(struct soap* soap, const std::string& text, bool (*read)(struct soap*, const char*, void**),
                   void** answer, const char* tag) {
    std::istringstream in(text);
    soap->is = &in;
    if (!soap_begin_recv(soap) && read(soap, tag, answer))
        soap_end_recv(soap);
    else if (!soap->error)
        soap->error = SOAP_EOM;
    // What the runtime read of a malformed answer is not the answer.
    if (const int verdict = soapguard::AnswerVerdict(soap))
        soap->error = verdict;
    soap->is = nullptr;
    return soap->error;
}

}  // namespace qvcc
