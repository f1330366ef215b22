// A gSOAP context for a test, freed with everything it holds; the schemas'
// test contexts add their namespace tables to it.
#pragma once

#include "stdsoap2.h"

namespace qv::test {

class OwnedSoap {
public:
    explicit OwnedSoap(soap_mode mode = SOAP_IO_DEFAULT) : soap_(soap_new1(mode)) {}
    ~OwnedSoap() {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    OwnedSoap(const OwnedSoap&) = delete;
    OwnedSoap& operator=(const OwnedSoap&) = delete;
    struct soap* get() const { return soap_; }

private:
    struct soap* soap_;
};

}  // namespace qv::test
