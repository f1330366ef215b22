// The answer header goes through the process's one SOAP environment.
#include "envH.h"
#include "printer_server.h"

namespace soaptest {

void SetAnswerHeader(struct soap* soap, const char* literal) {
    soap->header = soap_new_SOAP_ENV__Header(soap);
    soap_default_SOAP_ENV__Header(soap, soap->header);
    soap->header->__literal = soap_strdup(soap, literal);
}

}  // namespace soaptest
