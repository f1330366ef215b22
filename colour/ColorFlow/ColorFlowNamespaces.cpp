// Written by hand rather than generated: its order and the host are fixed
// here, not by the generator.
#include "ColorFlowNamespaces.h"

#include "stdsoap2.h"

#define QV_COLOUR_NS(path) QV_COLORFLOW_SCHEMA_HOST path

namespace qvcf {

const struct Namespace kColorFlowNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"CDS", QV_COLOUR_NS("/cds"), nullptr, nullptr},
    {"LNG", QV_COLOUR_NS("/Languages"), nullptr, nullptr},
    {"ICC", QV_COLOUR_NS("/PublicIcc"), nullptr, nullptr},
    {"CSP", QV_COLOUR_NS("/ColorSpaces"), nullptr, nullptr},
    {"EOP", QV_COLOUR_NS("/EngineOperations"), nullptr, nullptr},
    {"RMS", QV_COLOUR_NS("/RemoteManagement"), nullptr, nullptr},
    {"CAL", QV_COLOUR_NS("/Calibration"), nullptr, nullptr},
    {"PMS", QV_COLOUR_NS("/PaperManagement"), nullptr, nullptr},
    // No type is in it; peers expect its declaration all the same.
    {"QVK", QV_COLOUR_NS("/plotara-sdk"), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

int UseColorFlowNamespaces(struct soap* soap) {
    return soap_set_namespaces(soap, kColorFlowNamespaces);
}

}  // namespace qvcf
