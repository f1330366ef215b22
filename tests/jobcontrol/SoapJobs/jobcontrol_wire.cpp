#include "jobcontrol_wire.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "JobControlNamespaces.h"
#include "stdsoap2.h"
#include "envH.h"
#include "qvjcH.h"
#include "qvtest.h"

namespace qvjc::test {

namespace {

// The schema's table, with a row for the capability prefix when it has none:
// its declaration is mended elsewhere, and these tests cover that share's
// round trips meanwhile. The row is the one the generator gives it.
const struct Namespace* TestNamespaces() {
    static const std::vector<struct Namespace> table = [] {
        std::vector<struct Namespace> rows;
        bool capability = false;
        for (const struct Namespace* n = kJobControlNamespaces; n->id; ++n) {
            rows.push_back(*n);
            capability = capability || std::string(n->id) == "ns1";
        }
        if (!capability)
            rows.push_back({"ns1", "http://" QVJC_GENERATOR_HOST "/ns1.xsd", nullptr, nullptr});
        rows.push_back({nullptr, nullptr, nullptr, nullptr});
        return rows;
    }();
    return table.data();
}

}  // namespace

Context::Context() : SoapContext(TestNamespaces()) {}

void SetHeader(struct soap* s) {
    s->header = soap_new_SOAP_ENV__Header(s);
    soap_default_SOAP_ENV__Header(s, s->header);
    s->header->bsi__SessionID = soap_strdup(s, "6f1c2a9e-0b7d-4c55-9a0e-3d2f8b41c7aa");
    s->header->dd__TimeStamp = static_cast<time_t*>(soap_malloc(s, sizeof(time_t)));
    *s->header->dd__TimeStamp = 1773480413;  // 2026-03-14T09:26:53Z
}

namespace {
int PutOperation(struct soap* s, const void* ptr, int type, bool* done);
}  // namespace

std::string WriteEnvelope(struct soap* s, const void* ptr, int type, const char* tag) {
    std::ostringstream out;
    s->os = &out;
    soap_serializeheader(s);
    qvjc::soap_markelement(s, ptr, type);
    bool operation = false;
    if (soap_begin_send(s) || soap_envelope_begin_out(s) || soap_putheader(s) || soap_body_begin_out(s) ||
        PutOperation(s, ptr, type, &operation) ||
        (!operation && qvjc::soap_putelement(s, ptr, tag, -1, type)) || soap_body_end_out(s) ||
        soap_envelope_end_out(s) || soap_end_send(s))
        out << "\n<!-- write error " << s->error << " -->";
    s->os = nullptr;
    return out.str();
}

namespace {

struct Reader {
    int type;
    const char* xml;
    void* (*read)(struct soap*, const char* tag, const char* type);
};

// Every class, struct and enumeration's own reader, listed at build time.
const Reader kReaders[] = {
#define QVJC_READER(name, xml)                                                                      \
    {SOAP_TYPE_qvjc_##name, xml, [](struct soap* s, const char* tag, const char* type) -> void* { \
         return qvjc::soap_in_##name(s, tag, nullptr, type);                                         \
     }},
#define QVJC_OPERATION(wrapper, element, member)
#include "qvjc_readers.inc"
#undef QVJC_OPERATION
#undef QVJC_READER
};

template <class T>
void Fill(struct soap* s, T*& member) {
    size_t n = 0;
    member = static_cast<T*>(qvjc::qvjc_instantiate(s, T().soap_type(), nullptr, nullptr, &n));
}
void Fill(struct soap* s, char*& literal) {
    literal = soap_strdup(s, "<bsi:SessionID>6f1c2a9e-0b7d-4c55-9a0e-3d2f8b41c7aa</bsi:SessionID>");
}

struct Operation {
    int type;
    void* (*make)(struct soap*);
    int (*put)(struct soap*, const void*);
};

// Each operation's request wrapper with its request element, defaulted, and
// its writer as the stub calls it (the element dispatcher has no wrappers).
const Operation kOperations[] = {
#define QVJC_OPERATION(wrapper, element, member)                                                     \
    {SOAP_TYPE_qvjc_##wrapper, [](struct soap* s) -> void* {                                         \
         size_t n = 0;                                                                               \
         auto* p = static_cast<struct wrapper*>(qvjc::qvjc_instantiate(s, SOAP_TYPE_qvjc_##wrapper, nullptr, \
                                                                nullptr, &n));                       \
         if (p) Fill(s, p->member);                                                                  \
         return p;                                                                                   \
     },                                                                                              \
     [](struct soap* s, const void* p) {                                                             \
         qvjc::soap_serialize_##wrapper(s, static_cast<const struct wrapper*>(p));                   \
         return qvjc::soap_put_##wrapper(s, static_cast<const struct wrapper*>(p), "-" #wrapper, "");    \
     }},
#define QVJC_READER(name, xml)
#include "qvjc_readers.inc"
#undef QVJC_READER
#undef QVJC_OPERATION
};

int PutOperation(struct soap* s, const void* ptr, int type, bool* done) {
    for (const Operation& o : kOperations)
        if (o.type == type) {
            *done = true;
            return o.put(s, ptr);
        }
    return SOAP_OK;
}

const Reader* ReaderOf(int type) {
    for (const Reader& r : kReaders)
        if (r.type == type) return &r;
    return nullptr;
}

}  // namespace

void* NewObject(struct soap* s, int type) {
    for (const Operation& o : kOperations)
        if (o.type == type) return o.make(s);
    size_t n = 0;
    return qvjc::qvjc_instantiate(s, type, nullptr, nullptr, &n);
}

const char* XmlType(int type) {
    const Reader* r = ReaderOf(type);
    return r ? r->xml : nullptr;
}

void* ReadEnvelope(struct soap* s, std::istream& in, const char* tag, int type, int* error) {
    const Reader* reader = ReaderOf(type);
    if (!reader) {
        *error = -1;
        return nullptr;
    }
    s->is = &in;
    void* p = nullptr;
    if (!soap_begin_recv(s) && !soap_envelope_begin_in(s) && !soap_recv_header(s) && !soap_body_begin_in(s)) {
        p = reader->read(s, tag, reader->xml);
        if (p && !qvjc::soap_getindependent(s) && !soap_body_end_in(s) && !soap_envelope_end_in(s))
            soap_end_recv(s);
    }
    s->is = nullptr;
    *error = s->error;
    return *error ? nullptr : p;
}

void* ReadEnvelope(struct soap* s, const std::string& xml, const char* tag, int type, int* error) {
    std::istringstream in(xml);
    return ReadEnvelope(s, in, tag, type, error);
}

std::vector<std::string> XmllintErrors(const std::vector<std::string>& docs) {
    char dir[] = "/tmp/qvjc-xmllint-XXXXXX";
    if (!mkdtemp(dir)) return {"no temporary folder"};
    std::string command = "xmllint --noout";
    std::vector<std::string> files;
    for (size_t i = 0; i < docs.size(); ++i) {
        files.push_back(std::string(dir) + "/m" + std::to_string(i) + ".xml");
        std::ofstream(files.back(), std::ios::binary) << docs[i];
        command += " " + files.back();
    }
    command += " 2>&1";
    std::vector<std::string> lines;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, p)) lines.push_back(line);
        if (pclose(p) != 0 && lines.empty()) lines.push_back("xmllint failed");
    } else {
        lines.push_back("xmllint not run");
    }
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir);
    return lines;
}

std::string Sample(const std::string& name) {
    std::ifstream in(qv::test::SourceDir() + "/tests/jobcontrol/samples/" + name, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    // The samples name the default hosts; a build with others substitutes.
    std::string text = read.str();
    const std::pair<std::string, std::string> hosts[] = {{"//schemas.qv-imaging.example/", "//" QVJC_SCHEMA_HOST "/"},
                                                         {"//generated.qv-imaging.example/", "//" QVJC_GENERATOR_HOST "/"}};
    for (const auto& [from, to] : hosts)
        for (size_t at = 0; from != to && (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    return text;
}

const std::vector<GeneratedType>& GeneratedTypes() {
    static const std::vector<GeneratedType> types = [] {
        std::ifstream in(qv::test::BuildDir() + "/jobcontrol/SoapJobs/soapcpp2_qvjc/qvjcStub.h");
        std::vector<GeneratedType> all;
        const std::regex define(R"(^#define SOAP_TYPE_qvjc_(\w+) \((-?[0-9]+)\)$)");
        const std::regex open(R"(^(class SOAP_CMAC|struct SOAP_CMAC|enum) (\w+)\b.*\{$)");
        const std::regex enumerator(R"(^\t(\w+) = (-?[0-9]+),?$)");
        std::string line, name;
        int id = 0;
        GeneratedType* current = nullptr;
        std::smatch m;
        while (std::getline(in, line)) {
            // The regular expressions only on lines that can match: the header is large.
            if (line.rfind("#define SOAP_TYPE_qvjc_", 0) == 0 && std::regex_match(line, m, define)) {
                name = m[1];
                id = std::stoi(m[2]);
            } else if ((line.rfind("class ", 0) == 0 || line.rfind("struct ", 0) == 0 || line.rfind("enum ", 0) == 0) &&
                       std::regex_match(line, m, open) && m[2] == name) {
                const std::string kind = m[1];
                all.push_back({name, id,
                               kind == "enum"                  ? GeneratedType::kEnum
                               : kind == "class SOAP_CMAC" ? GeneratedType::kClass
                                                             : GeneratedType::kStruct,
                               {}});
                current = kind == "enum" ? &all.back() : nullptr;
            } else if (current && line[0] == '\t' && std::regex_match(line, m, enumerator)) {
                current->enumerators.push_back({m[1], std::stol(m[2])});
            } else if (line == "};") {
                current = nullptr;
            }
        }
        return all;
    }();
    return types;
}

}  // namespace qvjc::test
