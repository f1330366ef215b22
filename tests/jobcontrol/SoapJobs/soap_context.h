// A context of the job-control schema for a test, freed with its objects.
#pragma once

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include "JobControlNamespaces.h"
#include "owned_soap.h"
#include "stdsoap2.h"

namespace qvjc::test {

class SoapContext : public qv::test::OwnedSoap {
public:
    // With the schema's table, as the stubs give it; mode as soap_new1 takes it.
    explicit SoapContext(soap_mode mode = SOAP_IO_DEFAULT) : OwnedSoap(mode) { qvjc::UseJobControlNamespaces(get()); }
    explicit SoapContext(const struct Namespace* table) { soap_set_namespaces(get(), table); }
};

// Writes an envelope with the context's header around one body element:
// put(s, true) serializes the body's references, put(s, false) writes it.
template <class Put>
std::string Envelope(struct soap* s, Put put) {
    std::ostringstream out;
    s->os = &out;
    soap_serializeheader(s);
    put(s, true);
    EXPECT_EQ(SOAP_OK, soap_begin_send(s));
    EXPECT_EQ(SOAP_OK, soap_envelope_begin_out(s));
    EXPECT_EQ(SOAP_OK, soap_putheader(s));
    EXPECT_EQ(SOAP_OK, soap_body_begin_out(s));
    put(s, false);
    EXPECT_EQ(SOAP_OK, soap_body_end_out(s));
    EXPECT_EQ(SOAP_OK, soap_envelope_end_out(s));
    EXPECT_EQ(SOAP_OK, soap_end_send(s));
    s->os = nullptr;
    return out.str();
}

}  // namespace qvjc::test
