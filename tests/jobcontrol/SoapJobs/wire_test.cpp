// Where gSOAP 2.8's generated code would leave the printer's wire form, the
// job-control schema keeps it: the capability prefix is declared, the answers'
// second result tags, fault details read into their classes, credentials that
// keep their members, and header entries that must be understood.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "envH.h"
#include "qvjcH.h"

// Its own namespace: a unity batch may join this file with schema_test.cpp.
namespace wire {

class Context {
public:
    Context() : soap_(soap_new()) { qvjc::UseJobControlNamespaces(soap_); }
    ~Context() {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    struct soap* get() const {
        return soap_;
    }

private:
    struct soap* soap_;
};

// The errors of libxml2's namespace-aware parse; none for a good document.
std::vector<std::string> NamespaceErrors(const std::string& xml) {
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

std::string Sample(const char* name) {
    std::ifstream in(std::string(QV_JOBCONTROL_SAMPLES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Writes an envelope with the context's header around one body element.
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

// Reads an envelope's header and body the way the call stubs do; get reads
// the body element. Gives the first error.
template <class Get>
int ReadEnvelope(struct soap* s, const std::string& xml, Get get) {
    std::istringstream in(xml);
    s->is = &in;
    if (!soap_begin_recv(s) && !soap_envelope_begin_in(s) && !soap_recv_header(s) && !soap_body_begin_in(s)) {
        get(s);
        if (!s->error && !soap_body_end_in(s) && !soap_envelope_end_in(s)) soap_end_recv(s);
    }
    s->is = nullptr;
    return s->error;
}

// An element of the capability prefix is written bound to a namespace and
// reads back.
TEST(JobControlWire, CapabilityPrefixIsDeclared) {
    Context w;
    qvjc::ns1__Invocations invocations;
    invocations.soap_default(w.get());
    invocations.ns1__Invocation_ = qvjc::soap_new_ns1__Invocation(w.get());
    invocations.ns1__Invocation_->protocolRef = "ipp";
    invocations.ns1__Invocation_->sequence = "2";
    const std::string xml = Envelope(w.get(), [&](struct soap* s, bool count) {
        if (count)
            invocations.soap_serialize(s);
        else
            invocations.soap_put(s, "ns1:Invocations", "");
    });
    EXPECT_NE(std::string::npos, xml.find("<ns1:Invocations><ns1:Invocation protocolRef=\"ipp\" sequence=\"2\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("xmlns:ns1=\"http://" QV_JOBCONTROL_GENERATOR_HOST "/ns1.xsd\"")) << xml;
    EXPECT_EQ(std::vector<std::string>{}, NamespaceErrors(xml)) << xml;

    Context r;
    qvjc::ns1__Invocations back;
    EXPECT_EQ(SOAP_OK, ReadEnvelope(r.get(), xml, [&](struct soap* s) {
                  EXPECT_NE(nullptr, qvjc::soap_get_ns1__Invocations(s, &back, "ns1:Invocations", ""));
              }));
    ASSERT_NE(nullptr, back.ns1__Invocation_);
    EXPECT_EQ("ipp", back.ns1__Invocation_->protocolRef);
    EXPECT_EQ("2", back.ns1__Invocation_->sequence);
}

}  // namespace wire
