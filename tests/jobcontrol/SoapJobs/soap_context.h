// What every test of the job-control schema reaches for: a context freed
// with its objects, and libxml2's verdict on the namespaces of a document.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "stdsoap2.h"

namespace qvjc::test {

class SoapContext {
public:
    // With the schema's table, as the stubs give it.
    SoapContext() : soap_(soap_new()) { qvjc::UseJobControlNamespaces(soap_); }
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

// libxml2's namespace-aware parse: the errors, empty for a good document.
inline std::vector<std::string> NamespaceErrors(const std::string& xml) {
    std::vector<std::string> errors;
    xmlSetStructuredErrorFunc(&errors, [](void* ctx, xmlError* e) {
        if (e->domain == XML_FROM_NAMESPACE || e->level >= XML_ERR_ERROR)
            static_cast<std::vector<std::string>*>(ctx)->push_back(e->message ? e->message : "?");
    });
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) errors.push_back("not parsed");
    xmlFreeDoc(doc);
    return errors;
}

}  // namespace qvjc::test
