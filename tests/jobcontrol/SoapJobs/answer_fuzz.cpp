// libFuzzer harness of the job-control receive halves: any bytes as the
// answer (an HTTP message or bare XML) to a call of each answer shape, on a
// context with the answer guard as the client has it and on one without.
// Beyond the sanitizers, the guard may only refuse: an answer the guarded
// call reads is read by the unguarded one too.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "JobControlNamespaces.h"
#include "JobControlReceive.h"
#include "qvjcH.h"

namespace {

template <class Receive>
int GuardedOrNot(const std::string& answer, bool guarded, Receive receive) {
    struct soap* s = soap_new();
    qvjc::UseJobControlNamespaces(s);
    s->recv_maxlength = 1u << 20;
    if (guarded && qvjc::GuardAnswers(s) != SOAP_OK) std::abort();
    std::istringstream in(answer);
    s->is = &in;
    const int error = receive(s);
    s->is = nullptr;
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return error;
}

template <class Receive>
void BothWays(const std::string& answer, Receive receive) {
    const int guarded = GuardedOrNot(answer, true, receive);
    if (guarded == SOAP_OK && GuardedOrNot(answer, false, receive) != SOAP_OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    // The first byte picks the answer's shape, so that the corpus keeps
    // each shape's inputs apart.
    switch (size ? data[0] % 5 : 0) {
    case 0:
        BothWays(answer, [](struct soap* s) {
            qvjc::_bsi__StartSessionResponse r;
            return qvjc::soap_recv___bsiwsdl__StartSession(s, r);
        });
        break;
    case 1:
        BothWays(answer, [](struct soap* s) {
            qvjc::_bsi__GetSessionListResponse r;
            return qvjc::soap_recv___bsiwsdl__GetSessionList(s, r);
        });
        break;
    case 2:
        BothWays(answer, [](struct soap* s) {
            char* r = nullptr;
            return qvjc::soap_recv___bsiwsdl__EndSession(s, r);
        });
        break;
    case 3:
        BothWays(answer, [](struct soap* s) {
            qvjc::_ixagd__GetDataResponse r;
            return qvjc::soap_recv___ixawsdl__GetData(s, r);
        });
        break;
    default:
        BothWays(answer, [](struct soap* s) {
            qvjc::_bsi__GetSupportedEventsResponse r;
            return qvjc::soap_recv___bsiwsdl__GetSupportedEvents(s, r);
        });
        break;
    }
    return 0;
}
