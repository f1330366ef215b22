// Written by hand rather than generated: its order and the host are fixed
// here, not by the generator.
#include "ColourTicketNamespaces.h"

#include "stdsoap2.h"

#include <cstring>
#include "ColourTicketRead.h"
#include "SoapAnswerGuard.h"

#define QV_COLOUR_NS(path) "http://" QV_COLOUR_SCHEMA_HOST path
// The pattern gives the same name for reading, compared without regard to
// letter case as the printer's names are.
#define QV_COLOUR_ROW(prefix, path) {prefix, QV_COLOUR_NS(path), QV_COLOUR_NS(path), nullptr}

namespace qvcc {

const struct Namespace kColourTicketNamespaces[] = {
    QV_COLOUR_ROW("EngineOperations", "/EngineOperations"),
    QV_COLOUR_ROW("PaperManagement", "/PaperManagement"),
    QV_COLOUR_ROW("Calibration", "/Calibration"),
    QV_COLOUR_ROW("RemoteManagement", "/RemoteManagement"),
    // A medium's detail elements: without a row they were written with a
    // prefix no declaration covers, which no namespace-aware reader accepts.
    QV_COLOUR_ROW("ns2", "/PaperDetails"),
    {nullptr, nullptr, nullptr, nullptr},
};

int UseColourTicketNamespaces(struct soap* soap) {
    return soap_set_namespaces(soap, kColourTicketNamespaces);
}

int PrepareColourTicketContext(struct soap* soap) {
    // The documents are trees: an "id" attribute is the schema's, never a
    // reference target.
    soap_set_mode(soap, SOAP_XML_TREE);
    // Written in packets, not with a stream write for each tag and value:
    // that took half the time of writing a medium list.
    if ((soap->omode & SOAP_IO) == SOAP_IO_FLUSH)
        soap->omode |= SOAP_IO_BUFFER;
    soap->prolog = "";
    soap->maxlevel = 256;
    soap->recv_maxlength = 8 * 1024 * 1024;
    if (const int err = UseColourTicketNamespaces(soap))
        return err;
    return soapguard::GuardAnswers(soap);
}

const char* ByLocalName(struct soap* soap, const char* tag) {
    if (!tag || strchr(tag, ':') || soap_peek_element(soap))
        return tag;
    // The element read is known by its local name from here on; the start
    // tag stays peeked for the reader.
    if (const char* colon = strchr(soap->tag, ':'); colon && !strcmp(colon + 1, tag))
        memmove(soap->tag, colon + 1, strlen(colon + 1) + 1);
    return tag;
}

}  // namespace qvcc
