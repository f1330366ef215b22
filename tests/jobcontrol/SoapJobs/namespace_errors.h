// libxml2's verdict on the namespaces of a document the schema's tests wrote.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

namespace qvjc::test {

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
