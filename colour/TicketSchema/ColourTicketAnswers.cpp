#include "ColourTicketAnswers.h"

#include <istream>
#include <streambuf>
#include "SoapAnswerGuard.h"

namespace qvcc {
namespace {

// The text as a stream, read where it is rather than copied first.
class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace

int ReadAnswerText(struct soap* soap, const std::string& text, bool (*read)(struct soap*, const char*, void**),
                   void** answer, const char* tag) {
    TextBuffer buffer(text);
    std::istream in(&buffer);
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
