// A context of the job-control schema for a test, freed with its objects.
#pragma once

#include "JobControlNamespaces.h"
#include "stdsoap2.h"

namespace qvjc::test {

class SoapContext {
public:
    // With the schema's table, as the stubs give it; mode as soap_new1 takes it.
    explicit SoapContext(soap_mode mode = SOAP_IO_DEFAULT) : soap_(soap_new1(mode)) { qvjc::UseJobControlNamespaces(soap_); }
    explicit SoapContext(const struct Namespace* table) : soap_(soap_new()) { soap_set_namespaces(soap_, table); }
    ~SoapContext() {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    SoapContext(const SoapContext&) = delete;
    SoapContext& operator=(const SoapContext&) = delete;
    struct soap* get() const {
        return soap_;
    }

private:
    struct soap* soap_;
};

}  // namespace qvjc::test
