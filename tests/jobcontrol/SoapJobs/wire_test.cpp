// Where gSOAP 2.8's generated code would leave the printer's wire form, the
// job-control schema keeps it: the capability prefix is declared, the answers'
// second result tags, fault details read into their classes, credentials that
// keep their members, and header entries that must be understood.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "SoapAnswerGuard.h"
#include "envH.h"
#include "qvjcH.h"
#include "qvtest.h"
#include "namespace_errors.h"
#include "soap_context.h"

// Its own namespace: a unity batch may join this file with schema_test.cpp.
namespace wire {

using Context = qvjc::test::SoapContext;
using qvjc::test::Envelope;
using qvjc::test::NamespaceErrors;

std::string Sample(const char* name) {
    std::ifstream in(qv::test::SourceDir() + "/tests/jobcontrol/samples/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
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

// The table's namespace of a prefix.
std::string NamespaceOf(const char* prefix) {
    for (const Namespace* n = qvjc::kJobControlNamespaces; n->id; ++n)
        if (std::string(n->id) == prefix) return n->ns;
    ADD_FAILURE() << prefix;
    return {};
}

// An envelope around body, with the schema's prefixes declared on it.
std::string Wrapped(const std::string& body, const std::string& header = "") {
    std::string xml = "<SOAP-ENV:Envelope";
    for (const char* p : {"SOAP-ENV", "xsi", "xsd", "bsi", "dd", "ixagd", "ixa", "ixaget"})
        xml += std::string(" xmlns:") + p + "=\"" + NamespaceOf(p) + "\"";
    xml += ">";
    if (!header.empty()) xml += "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>";
    return xml + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Reads the body element tag of an envelope as a T and writes it again: the
// text shows every field read. Gives the read's error in *error.
template <class T>
std::string ReadAndWrite(const std::string& xml, const char* tag, int* error) {
    Context r;
    T back;
    back.soap_default(r.get());
    *error = ReadEnvelope(r.get(), xml, [&](struct soap* s) { back.soap_get(s, tag, ""); });
    std::ostringstream out;
    r.get()->os = &out;
    back.soap_serialize(r.get());
    soap_begin_send(r.get());
    back.soap_put(r.get(), tag, "");
    soap_end_send(r.get());
    r.get()->os = nullptr;
    // The content only: the start tag declares every namespace of the table.
    const std::string text = out.str();
    const size_t root = text.find('<', text.find("?>"));
    return text.substr(text.find('>', root) + 1);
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

// The four answers whose result also comes under a second tag read it the
// same under either; when both come, the first in the document is kept.
TEST(JobControlWire, AnswersReadTheirResultUnderEitherTag) {
    struct Case {
        const char* label;
        std::string main;
        std::string alias;
        std::string (*read)(const std::string&, const char*, int*);
        const char* tag;
        const char* expect;
    };
    auto wrap = [](const char* element, const char* result, const char* value) {
        return Wrapped(std::string("<") + element + "><" + result + ">" + value + "</" + result + "></" + element + ">");
    };
    const Case cases[] = {
        {"GetData", Sample("getdata-response.xml"), Sample("getdata-response-return.xml"),
         ReadAndWrite<qvjc::_ixagd__GetDataResponse>, "ixagd:GetDataResponse", "CN12345678"},
        {"StartSession", Sample("start-session-response.xml"), Sample("start-session-response-return.xml"),
         ReadAndWrite<qvjc::_bsi__StartSessionResponse>, "bsi:StartSessionResponse",
         "<bsi:GrantedRole>Administrator</bsi:GrantedRole><bsi:GrantedRole>Guest</bsi:GrantedRole>"},
        {"Subscribe",
         wrap("bsi:SubscribeResponse", "bsi:SubscribeResult", "3c9e7d10-5a44-4e0b-8f21-77a6d90b1e42"),
         wrap("bsi:SubscribeResponse", "bsi:return", "3c9e7d10-5a44-4e0b-8f21-77a6d90b1e42"),
         ReadAndWrite<qvjc::_bsi__SubscribeResponse>, "bsi:SubscribeResponse",
         ">3c9e7d10-5a44-4e0b-8f21-77a6d90b1e42</bsi:SubscribeResult>"},
        {"GetSupportedEvents",
         wrap("bsi:GetSupportedEventsResponse", "bsi:GetSupportedEventsResult",
              "<bsi:Event>ServiceStateChange</bsi:Event><bsi:Event>Error</bsi:Event>"),
         wrap("bsi:GetSupportedEventsResponse", "bsi:return",
              "<bsi:Event>ServiceStateChange</bsi:Event><bsi:Event>Error</bsi:Event>"),
         ReadAndWrite<qvjc::_bsi__GetSupportedEventsResponse>, "bsi:GetSupportedEventsResponse",
         "<bsi:Event>ServiceStateChange</bsi:Event><bsi:Event>Error</bsi:Event>"},
    };
    for (const Case& k : cases) {
        int error = -1;
        const std::string main = k.read(k.main, k.tag, &error);
        EXPECT_EQ(SOAP_OK, error) << k.label;
        EXPECT_NE(std::string::npos, main.find(k.expect)) << k.label << ": " << main;
        EXPECT_EQ(main, k.read(k.alias, k.tag, &error)) << k.label;
        EXPECT_EQ(SOAP_OK, error) << k.label;
    }

    // Both tags: the first one's value stays, the second is skipped.
    for (const char* order : {"<bsi:SubscribeResult>first</bsi:SubscribeResult><bsi:return>second</bsi:return>",
                              "<bsi:return>first</bsi:return><bsi:SubscribeResult>second</bsi:SubscribeResult>"}) {
        int error = -1;
        const std::string back = ReadAndWrite<qvjc::_bsi__SubscribeResponse>(
            Wrapped(std::string("<bsi:SubscribeResponse>") + order + "</bsi:SubscribeResponse>"),
            "bsi:SubscribeResponse", &error);
        EXPECT_EQ(SOAP_OK, error) << order;
        EXPECT_NE(std::string::npos, back.find(">first</bsi:SubscribeResult>")) << order << ": " << back;
        EXPECT_EQ(std::string::npos, back.find("second")) << order << ": " << back;
    }
}

// Credentials reached through their base pointer are written without
// xsi:type, as the printers expect, and read back with user name and
// password; an empty-element tag stays the base class, a typed element is
// read by its type.
TEST(JobControlWire, CredentialsKeepTheirMembersThroughTheBasePointer) {
    Context w;
    qvjc::_bsi__StartSession request;
    request.soap_default(w.get());
    request.bsi__RequestTicket = qvjc::soap_new_bsi__RequestTicket_USCOREt(w.get());
    auto* credentials = qvjc::soap_new_bsi__UserNamePassword_USCOREt(w.get());
    credentials->bsi__UserNameToken = "operator";
    credentials->bsi__Password = qvjc::soap_new_std__string(w.get());
    *credentials->bsi__Password = "pa<ss&word";
    request.bsi__RequestTicket->bsi__Credentials = credentials;
    const std::string xml = Envelope(w.get(), [&](struct soap* s, bool count) {
        if (count)
            request.soap_serialize(s);
        else
            request.soap_put(s, "bsi:StartSession", "");
    });
    EXPECT_NE(std::string::npos, xml.find("<bsi:Credentials><bsi:UserNameToken>operator</bsi:UserNameToken>"
                                          "<bsi:Password>pa&lt;ss&amp;word</bsi:Password></bsi:Credentials>"))
        << xml;

    struct Case {
        const char* label;
        std::string xml;
        int type;
        const char* user;
    };
    const std::string empty = Wrapped("<bsi:StartSession><bsi:RequestTicket><bsi:Credentials/></bsi:RequestTicket></bsi:StartSession>");
    const std::string based = Wrapped(
        "<bsi:StartSession><bsi:RequestTicket><bsi:Credentials xsi:type=\"bsi:Credentials_t\">"
        "<bsi:UserNameToken>x</bsi:UserNameToken></bsi:Credentials></bsi:RequestTicket></bsi:StartSession>");
    const std::string plain = Wrapped(
        "<bsi:StartSession><bsi:RequestTicket><bsi:Credentials><bsi:UserNameToken>operator</bsi:UserNameToken>"
        "<bsi:Password>pa&lt;ss&amp;word</bsi:Password></bsi:Credentials></bsi:RequestTicket></bsi:StartSession>");
    for (const Case& k : {Case{"written", xml, SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt, "operator"},
                          Case{"untyped", plain, SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt, "operator"},
                          Case{"typed", Sample("start-session-request.xml"),
                               SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt, "operator"},
                          Case{"empty", empty, SOAP_TYPE_qvjc_bsi__Credentials_USCOREt, nullptr},
                          Case{"base type", based, SOAP_TYPE_qvjc_bsi__Credentials_USCOREt, nullptr}}) {
        Context r;
        qvjc::_bsi__StartSession back;
        EXPECT_EQ(SOAP_OK, ReadEnvelope(r.get(), k.xml, [&](struct soap* s) {
                      qvjc::soap_get__bsi__StartSession(s, &back, "bsi:StartSession", "");
                  })) << k.label;
        ASSERT_NE(nullptr, back.bsi__RequestTicket) << k.label;
        ASSERT_NE(nullptr, back.bsi__RequestTicket->bsi__Credentials) << k.label;
        ASSERT_EQ(k.type, back.bsi__RequestTicket->bsi__Credentials->soap_type()) << k.label;
        if (!k.user) continue;
        const auto* user = static_cast<const qvjc::bsi__UserNamePassword_USCOREt*>(back.bsi__RequestTicket->bsi__Credentials);
        EXPECT_EQ(k.user, user->bsi__UserNameToken) << k.label;
        ASSERT_NE(nullptr, user->bsi__Password) << k.label;
        EXPECT_EQ("pa<ss&word", *user->bsi__Password) << k.label;
    }
}

// Receives an answer to GetData from xml through the generated call stub;
// gives the stub's result.
int ReceiveGetData(struct soap* s, const std::string& xml, std::string* result = nullptr) {
    std::istringstream in(xml);
    s->is = &in;
    qvjc::_ixagd__GetDataResponse answer;
    const int error = qvjc::soap_recv___ixawsdl__GetData(s, answer);
    s->is = nullptr;
    if (result) *result = answer.GetDataResult;
    return error;
}

// A fault's detail is read into the class of its first service exception,
// with the prefixes declared on the envelope; an unknown element is kept as
// raw XML; the result code is the runtime's.
TEST(JobControlWire, FaultDetailsReadIntoTheirClasses) {
    Context c;
    ASSERT_EQ(SOAP_CLI_FAULT, ReceiveGetData(c.get(), Sample("fault-xpath-error.xml")));
    const SOAP_ENV__Fault* fault = c.get()->fault;
    ASSERT_NE(nullptr, fault);
    EXPECT_STREQ("SOAP-ENV:Client", fault->faultcode);
    EXPECT_STREQ("The XPath cannot be evaluated", fault->faultstring);
    ASSERT_NE(nullptr, fault->detail);
    ASSERT_EQ(SOAP_TYPE_qvjc__XPathError, fault->detail->__type);
    EXPECT_EQ(nullptr, fault->detail->__any);
    const auto* error = static_cast<const qvjc::_XPathError*>(fault->detail->fault)->ixaget__XPathError;
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(qvjc::bsi__FaultReasonDescriptor_USCOREt__InvalidParameter, error->Reason);
    EXPECT_EQ(4, static_cast<int>(error->Reason));
    EXPECT_EQ(qvjc::bsi__SeverityDescriptor_USCOREt__Error, error->Severity);
    EXPECT_EQ(3, static_cast<int>(error->Severity));
    EXPECT_EQ(9223372036854775808ull, error->Sequence);
    EXPECT_EQ(qvjc::xsd__boolean__false, error->Cleared);
    ASSERT_NE(nullptr, error->TimeStamp);
    EXPECT_EQ(1773480422, *error->TimeStamp);  // 2026-03-14T09:27:02Z
    ASSERT_NE(nullptr, error->CausedBy);
    EXPECT_EQ("operator", error->CausedBy->bsi__UserID);
    EXPECT_EQ(nullptr, error->CausedBy->bsi__SessionID);
    ASSERT_NE(nullptr, error->Payload);
    EXPECT_STREQ("<Expression>/dd:DeviceInformation/dd:SerialNumber[</Expression>", error->Payload->__any);

    struct Case {
        const char* label;
        const char* detail;
        int type;
        const char* any;
    };
    const Case cases[] = {
        {"by tag, after an unknown one",
         "<Other>1</Other><ServiceBusy><bsi:ServiceBusy><bsi:Reason>ServiceStarting</bsi:Reason></bsi:ServiceBusy>"
         "</ServiceBusy>",
         SOAP_TYPE_qvjc__ServiceBusy, "<Other>1</Other>"},
        {"by xsi:type", "<Busy xsi:type=\"ServiceBusy\"><bsi:ServiceBusy><bsi:Reason>ServiceStarting</bsi:Reason>"
                        "</bsi:ServiceBusy></Busy><SessionException/>",
         SOAP_TYPE_qvjc__ServiceBusy, "<SessionException/>"},
        {"unknown only", "<Other>1</Other><Another/>", 0, "<Other>1</Other>"},
    };
    for (const Case& k : cases) {
        Context d;
        EXPECT_EQ(SOAP_SVR_FAULT,
                  ReceiveGetData(d.get(), Wrapped(std::string("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                                              "<detail>") +
                                                  k.detail + "</detail></SOAP-ENV:Fault>")))
            << k.label;
        ASSERT_NE(nullptr, d.get()->fault) << k.label;
        ASSERT_NE(nullptr, d.get()->fault->detail) << k.label;
        const SOAP_ENV__Detail* detail = d.get()->fault->detail;
        EXPECT_EQ(k.type, detail->__type) << k.label;
        EXPECT_STREQ(k.any, detail->__any) << k.label;
        if (k.type == SOAP_TYPE_qvjc__ServiceBusy) {
            const auto* busy = static_cast<const qvjc::_ServiceBusy*>(detail->fault)->bsi__ServiceBusy;
            ASSERT_NE(nullptr, busy) << k.label;
            EXPECT_EQ(qvjc::bsi__FaultReasonDescriptor_USCOREt__ServiceStarting, busy->bsi__Reason) << k.label;
        }
    }

    // Another element, or none, in the answer's place is an empty answer.
    for (const char* body : {"<Other/>", ""}) {
        Context mine;
        EXPECT_EQ(SOAP_OK, ReceiveGetData(mine.get(), Wrapped(body))) << body;
        EXPECT_EQ(nullptr, mine.get()->fault) << body;
    }
    // Another fault ends as the runtime ends it.
    for (const char* body : {"<SOAP-ENV:Fault><faultcode>SOAP-ENV:VersionMismatch</faultcode></SOAP-ENV:Fault>",
                             "<SOAP-ENV:Fault><faultcode>Other</faultcode><faultstring>x</faultstring></SOAP-ENV:Fault>"}) {
        Context mine, runtime;
        const std::string xml = Wrapped(body);
        std::istringstream in(xml);
        struct soap* s = runtime.get();
        s->is = &in;
        qvjc::_ixagd__GetDataResponse answer;
        answer.soap_default(s);
        if (!soap_begin_recv(s) && !soap_envelope_begin_in(s) && !soap_recv_header(s) && !soap_body_begin_in(s))
            answer.soap_get(s, "ixagd:GetDataResponse", nullptr);
        const int expected = soap_recv_fault(s, 0);
        s->is = nullptr;
        EXPECT_EQ(expected, ReceiveGetData(mine.get(), xml)) << body;
        EXPECT_STREQ(*soap_faultcode(s), *soap_faultcode(mine.get())) << body;
        EXPECT_STREQ(*soap_faultstring(s), *soap_faultstring(mine.get())) << body;
    }
}

// A string reads a character reference of any length as its character on a
// guarded context, in a whole answer and in one whose chunks end right after
// the reference.
TEST(JobControlWire, StringsReadReferencesOfAnyLength) {
    struct Case {
        const char* text;
        const char* read;
    } cases[] = {
        {"a&#x1F600;b", "a\xF0\x9F\x98\x80" "b"},
        {"&#x00041;&#x0000042;", "AB"},
        {"&#0000067;&#128512;", "C\xF0\x9F\x98\x80"},
        {"x&#x0003C;&#x00026;&#x10FFFF;", "x<&\xF4\x8F\xBF\xBF"},
        {"&#x000E9;t&#xE9;", "\xC3\xA9t\xC3\xA9"},
        {"&#x41;;&amp;;", "A;&;"},
        {" &lt;&#x0003E; ", " <> "},
    };
    for (const Case& k : cases) {
        const std::string xml = Wrapped(std::string("<ixagd:GetDataResponse><GetDataResult>") + k.text +
                                        "</GetDataResult></ixagd:GetDataResponse>");
        std::string whole, chunked;
        Context c, d;
        for (struct soap* s : {c.get(), d.get()}) {
            soap_set_imode(s, SOAP_C_UTFSTRING);
            ASSERT_EQ(SOAP_OK, soapguard::GuardAnswers(s));
        }
        EXPECT_EQ(SOAP_OK, ReceiveGetData(c.get(), xml, &whole)) << k.text;
        EXPECT_EQ(k.read, whole) << k.text;
        const size_t cut = xml.find("</GetDataResult>");
        auto chunk = [](const std::string& part) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            return size + part + "\r\n";
        };
        const std::string http = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 chunk(xml.substr(0, cut)) + chunk(xml.substr(cut)) + "0\r\n\r\n";
        EXPECT_EQ(SOAP_OK, ReceiveGetData(d.get(), http, &chunked)) << k.text;
        EXPECT_EQ(k.read, chunked) << k.text;
    }
}

// A header entry that must be understood and that no header member takes
// fails the answer; others are skipped, as are those for another actor.
TEST(JobControlWire, HeaderEntriesThatMustBeUnderstoodFailUnlessRead) {
    struct Case {
        const char* header;
        int error;
    };
    const Case cases[] = {
        {"<x:Other xmlns:x=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\">1</x:Other>", SOAP_MUSTUNDERSTAND},
        {"<bsi:SessionID>6f1c2a9e</bsi:SessionID><x:Other xmlns:x=\"urn:x\" SOAP-ENV:mustUnderstand=\"true\"/>",
         SOAP_MUSTUNDERSTAND},
        {"<x:Other xmlns:x=\"urn:x\">1</x:Other><y:More xmlns:y=\"urn:y\" SOAP-ENV:mustUnderstand=\"0\"/>", SOAP_OK},
        {"<x:Other xmlns:x=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\" SOAP-ENV:actor=\"urn:someone-else\"/>", SOAP_OK},
        {"<bsi:SessionID SOAP-ENV:mustUnderstand=\"1\">6f1c2a9e</bsi:SessionID>", SOAP_OK},
    };
    for (const Case& k : cases) {
        Context c;
        std::string result;
        EXPECT_EQ(k.error, ReceiveGetData(c.get(),
                                          Wrapped("<ixagd:GetDataResponse><GetDataResult>ok</GetDataResult>"
                                                  "</ixagd:GetDataResponse>",
                                                  k.header),
                                          &result))
            << k.header;
        if (k.error) continue;
        EXPECT_EQ("ok", result) << k.header;
        if (std::string(k.header).find("bsi:SessionID") == std::string::npos) continue;
        ASSERT_NE(nullptr, c.get()->header) << k.header;
        EXPECT_STREQ("6f1c2a9e", c.get()->header->bsi__SessionID) << k.header;
    }
}

}  // namespace wire
