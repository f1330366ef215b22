// Written by hand rather than generated: its order and the hosts are fixed
// here, not by the generator.
#include "JobControlNamespaces.h"

#include "stdsoap2.h"

#define QV_SCHEMA_NS(path) "http://" QV_JOBCONTROL_SCHEMA_HOST path
#define QV_GENERATED_NS(path) "http://" QV_JOBCONTROL_GENERATOR_HOST path

namespace qvjc {

const struct Namespace kJobControlNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsdl", QV_GENERATED_NS("/wsdl.xsd"), nullptr, nullptr},
    {"pwg", QV_SCHEMA_NS("/schemas/imaging/con/pwg/sm/1.0/"), nullptr, nullptr},
    {"dd", QV_SCHEMA_NS("/schemas/imaging/con/dictionaries/1.0/"), nullptr, nullptr},
    {"ixa", QV_GENERATED_NS("/ixa.xsd"), nullptr, nullptr},
    {"ixaget", QV_GENERATED_NS("/ixaget.xsd"), nullptr, nullptr},
    {"bsiwsdl", QV_SCHEMA_NS("/schemas/imaging/con/bsi/wsdl/2003/08/21"), nullptr, nullptr},
    {"bsi", QV_SCHEMA_NS("/schemas/imaging/con/bsi/2003/08/21"), nullptr, nullptr},
    {"ixagd", QV_SCHEMA_NS("/schemas/imaging/con/ixa/2004/07/20"), nullptr, nullptr},
    {"ixasd", QV_SCHEMA_NS("/schemas/imaging/con/ixa/2005/05/05"), nullptr, nullptr},
    {"ixags", QV_SCHEMA_NS("/schemas/imaging/con/ixa/2004/07/20"), nullptr, nullptr},
    {"ixaad", QV_SCHEMA_NS("/schemas/imaging/con/ixa/2005/05/05"), nullptr, nullptr},
    {"ixawsdl", QV_SCHEMA_NS("/schemas/imaging/con/ixa/wsdl/2004/07/20"), nullptr, nullptr},
    {"ixard", QV_SCHEMA_NS("/schemas/imaging/con/ixa/2005/05/05"), nullptr, nullptr},
    // The capability tags' prefix: without a row its tags would be written
    // undeclared, which no namespace-aware reader accepts.
    {"ns1", QV_GENERATED_NS("/ns1.xsd"), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

int UseJobControlNamespaces(struct soap* soap) {
    return soap_set_namespaces(soap, kJobControlNamespaces);
}

}  // namespace qvjc
