// Canonical XML (libxml2's C14N) for comparing documents in tests. Header
// only; a test program using it links PkgConfig::LIBXML2.
#pragma once
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <string>

namespace qv::test {

// The canonical form of an XML text; a failure message when it does not parse.
inline std::string Canonical(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "c14n.xml", nullptr, XML_PARSE_NONET);
    if (!doc) return "(does not parse) " + xml;
    xmlChar* out = nullptr;
    int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    std::string s = n >= 0 && out ? std::string(reinterpret_cast<char*>(out), size_t(n)) : "(c14n failed) " + xml;
    xmlFree(out);
    xmlFreeDoc(doc);
    return s;
}

}  // namespace qv::test
