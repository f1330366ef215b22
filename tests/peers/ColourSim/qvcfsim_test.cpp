// The simulated colour printer against the workflow binding's generated
// calls and against requests written by the ticket binding: the medium
// list and its version, the media sources, the control path's changes and
// failures, and the recorded messages.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "ColorFlowNamespaces.h"
#include "ColourTicketNamespaces.h"
#include "colour_sim.h"
#include "qvccH.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvcfsim::test::ColourSim;
using qvcfsim::test::Context;

// Null stands both for an answer without a list and for an id the list lacks, so callers assert on
// the pointer before they follow it. It points at an object of the answer and must not outlive the
// context that read it.
const qvcf::EOP__Medium* Find(const qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE& answer, const std::string& id) {
    if (!answer.PMS__MediumList) return nullptr;
    for (const auto* m : answer.PMS__MediumList->EOP__Medium_)
        if (m->EOP__MediumId_ == id) return m;
    return nullptr;
}

TEST_F(ColourSim, TheMediumListAndItsVersionReadIntoObjectsInTheLanguageAsked) {
    // The context owns the objects the answer points to, so it is declared first and is destroyed
    // last.
    Context c(qvcf::UseColorFlowNamespaces);
    qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE answer;
    // The language is an optional attribute passed by address, hence a variable. In gSOAP's names
    // _USCORE stands for an underscore, so this is de_DE.
    auto german = qvcf::LNG__Language__de_USCOREDE;
    ASSERT_EQ(SOAP_OK, MediumList(c, answer, &german));
    EXPECT_EQ(qvcf::EOP__Outcome__OK, answer.outcome);
    ASSERT_TRUE(answer.PMS__MediumList);
    EXPECT_EQ("1", answer.PMS__MediumList->EOP__Version);
    ASSERT_EQ(2u, answer.PMS__MediumList->EOP__Medium_.size());
    const auto* photo = Find(answer, "photo-gloss");
    ASSERT_TRUE(photo && photo->EOP__Localization);
    EXPECT_EQ("photo", photo->EOP__CategoryId);
    // A medium's version and the list's are separate counters: here the medium stands at 2 while
    // the list is at 1.
    EXPECT_EQ("2", photo->EOP__Version);
    EXPECT_EQ("Fotopapier glänzend", photo->EOP__Localization->EOP__Name);
    EXPECT_EQ(qvcf::LNG__Language__de_USCOREDE, photo->EOP__Localization->language);

    std::string version;
    // The short version request must agree with the number inside the full list, since a client
    // may poll the one and fetch the other.
    ASSERT_EQ(SOAP_OK, ListVersion(c, version));
    EXPECT_EQ("1", version);
}

TEST_F(ColourSim, AControlChangeIsSeenInTheNextAnswer) {
    Context c(qvcf::UseColorFlowNamespaces);
    // An added medium, a changed one (its version up), a bump: each raises the list's version.
    EXPECT_EQ("added matte-120 list version 2\n", Control("medium matte-120 photo en_US=Matte_120_g de_DE=Matt_120_g"));
    // No names are given here, so the medium keeps its old ones, which the check on Plain Paper 80
    // g below relies on; its own version goes from 1 to 2 and the list's from 2 to 3.
    EXPECT_EQ("changed plain-80 list version 3\n", Control("medium plain-80 office"));
    EXPECT_EQ("list version 4\n", Control("bump"));
    // A medium without a category is refused before anything is changed, so the list is still at
    // version 4 in the answer below.
    EXPECT_EQ(0u, Control("medium lonely").rfind("error:", 0));

    qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE answer;
    ASSERT_EQ(SOAP_OK, MediumList(c, answer));
    EXPECT_EQ("4", answer.PMS__MediumList->EOP__Version);
    const auto* matte = Find(answer, "matte-120");
    ASSERT_TRUE(matte && matte->EOP__Localization);
    EXPECT_EQ("Matte 120 g", matte->EOP__Localization->EOP__Name);
    const auto* plain = Find(answer, "plain-80");
    ASSERT_TRUE(plain && plain->EOP__Localization);
    EXPECT_EQ("office", plain->EOP__CategoryId);
    EXPECT_EQ("2", plain->EOP__Version);
    EXPECT_EQ("Plain Paper 80 g", plain->EOP__Localization->EOP__Name);
    std::string version;
    ASSERT_EQ(SOAP_OK, ListVersion(c, version));
    EXPECT_EQ("4", version);
}

TEST_F(ColourSim, TheMediaSourcesAnswerOnlyAtTheRemoteManagementPath) {
    // Replaces what the second roll starts with, photo-gloss at 610 mm, so the values checked
    // below can only come from this command.
    EXPECT_EQ("loaded SOURCE-ROLL-2\n", Control("load SOURCE-ROLL-2 matte-120 432"));
    Context c(qvcf::UseColorFlowNamespaces);
    auto* req = qvcf::soap_new__RMS__ENUM_MEDIA_SOURCES_REQUEST(c.get());
    // Two rolls are loaded and one is asked for; a single entry in the answer shows that the
    // filter is applied.
    req->RMS__Source = {qvcf::RMS__MediaSource__SOURCE_ROLL_2};
    qvcf::_RMS__ENUM_MEDIA_SOURCES_RESPONSE answer;
    ASSERT_EQ(SOAP_OK, qvcf::soap_call___RMS__enumMediaSources(c.get(), RemoteUrl().c_str(), nullptr, req, answer));
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(qvcf::RMS__Result__RESULT_OK, *answer.result);
    ASSERT_EQ(1u, answer.RMS__Source.size());
    EXPECT_EQ(qvcf::RMS__MediaSource__SOURCE_ROLL_2, answer.RMS__Source[0]->source);
    EXPECT_EQ("matte-120", answer.RMS__Source[0]->RMS__MediaType_);
    ASSERT_TRUE(answer.RMS__Source[0]->RMS__Metrics.RMS__Width);
    EXPECT_EQ(432.0f, answer.RMS__Source[0]->RMS__Metrics.RMS__Width->__item);

    // Remote management elsewhere, and paper management on the remote port, are faults.
    const std::string wrongPath = "http://127.0.0.1:" + std::to_string(remote_) + "/Other";
    EXPECT_EQ(SOAP_CLI_FAULT, qvcf::soap_call___RMS__enumMediaSources(c.get(), wrongPath.c_str(), nullptr, req, answer));
    auto* list = qvcf::soap_new__PMS__GET_MEDIUM_LIST_REQUEST(c.get());
    qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE media;
    // The path is right but the listener is the wrong one for a paper management call, which is
    // refused as the caller's mistake.
    EXPECT_EQ(SOAP_CLI_FAULT, qvcf::soap_call___PMS__getMediumList(c.get(), RemoteUrl().c_str(), nullptr, list, media));
}

TEST_F(ColourSim, FailDropAndSlowAreSeenByTheNextCallOnly) {
    struct Case {
        const char* command;
        bool fault;  // else the call ends without an answer
    };
    for (const Case& k : {Case{"fail", true}, Case{"drop", false}}) {
        SCOPED_TRACE(k.command);
        Control(k.command);
        Context c(qvcf::UseColorFlowNamespaces);
        std::string version;
        // The result is kept because the two cases differ in kind: a fault is an answer the client
        // could read, a drop is a connection that ends without one.
        const int err = ListVersion(c, version);
        if (k.fault) {
            EXPECT_EQ(SOAP_SVR_FAULT, err);
            EXPECT_STREQ("The printer failed the request", *soap_faultstring(c.get()));
        } else {
            // Which error a dropped connection gives is left open; it only must not be success or
            // either of the two faults.
            EXPECT_NE(SOAP_OK, err);
            EXPECT_NE(SOAP_SVR_FAULT, err);
            EXPECT_NE(SOAP_CLI_FAULT, err);
        }
        // The same context calls again at once, which shows that the setting was used up by one
        // request.
        EXPECT_EQ(SOAP_OK, ListVersion(c, version));
        EXPECT_EQ("1", version);
    }

    Control("slow 600");
    Context c(qvcf::UseColorFlowNamespaces);
    std::string version;
    const auto start = Clock::now();
    EXPECT_EQ(SOAP_OK, ListVersion(c, version));
    // The bound is 550 ms for a pause of 600, so small timer differences do not fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(550));
    // A client that waits less gives up.
    c.get()->recv_timeout = -200000;
    // In gSOAP a negative timeout counts microseconds, so the client waits 200 ms for an answer
    // that takes 600.
    EXPECT_NE(SOAP_OK, ListVersion(c, version));
    Control("normal");
    // A positive timeout counts seconds. The pause stays set until the control path clears it, so
    // it had to be lifted before this call.
    c.get()->recv_timeout = 5;
    EXPECT_EQ(SOAP_OK, ListVersion(c, version));
}

// The ticket binding's medium list request, in an envelope: the binding
// writes documents, the transport wraps them.
std::string TicketRequest(soap_mode mode) {
    // The mode decides how the binding writes names: 0 gives prefixed elements, SOAP_XML_DEFAULTNS
    // an unprefixed one with a default namespace.
    Context c(qvcc::UseColourTicketNamespaces, mode);
    std::ostringstream out;
    // With os set, gSOAP writes to the stream instead of a socket. It is reset below so that the
    // context does not keep a pointer to a local stream.
    c.get()->os = &out;
    qvcc::_PaperManagement__GET_MEDIUM_LIST_REQUEST req;
    req.soap_default(c.get());
    soap_begin_send(c.get());
    req.soap_serialize(c.get());
    req.soap_put(c.get(), "PaperManagement:GET-MEDIUM-LIST-REQUEST", "");
    soap_end_send(c.get());
    c.get()->os = nullptr;
    std::string document = out.str();
    // An XML declaration may stand only at the very start of a document, so the binding's own is
    // cut off up to and including its closing mark before the text is put inside the envelope.
    document.erase(0, document.find("?>") + 2);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
           document + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The body's first element of an HTTP answer: its name and how many
// Medium elements lie below it.
std::pair<std::string, int> AnswerOf(const std::string& http) {
    // The blank line ends the HTTP head and the XML begins four characters after it. Text without
    // one gives an empty name and a count of 0.
    const size_t at = http.find("\r\n\r\n");
    if (at == std::string::npos) return {"", 0};
    // An answer that is not well formed gives a null document, which leads to the same empty
    // result; no network is used for outside entities.
    xmlDoc* doc = xmlReadMemory(http.data() + at + 4, static_cast<int>(http.size() - at - 4), nullptr, nullptr,
                                XML_PARSE_NONET);
    std::pair<std::string, int> out{"", 0};
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    // Goes from the envelope to its children and from these to theirs, so the first element found
    // is the one inside the body. Text nodes between elements are passed over by the type check.
    for (xmlNode* b = root ? root->children : nullptr; b; b = b->next)
        for (xmlNode* e = b->type == XML_ELEMENT_NODE ? b->children : nullptr; e; e = e->next)
            if (e->type == XML_ELEMENT_NODE && out.first.empty()) {
                out.first = reinterpret_cast<const char*>(e->name);
                // The media lie two levels below the answer, inside its list element, hence the
                // two nested loops.
                for (xmlNode* l = e->children; l; l = l->next)
                    for (xmlNode* m = l->children; m; m = m->next)
                        if (m->type == XML_ELEMENT_NODE && xmlStrEqual(m->name, BAD_CAST "Medium")) ++out.second;
            }
    xmlFreeDoc(doc);
    return out;
}

TEST_F(ColourSim, TheTicketBindingsRequestIsTakenUnprefixedAndQualified) {
    struct Case {
        const char* form;
        soap_mode mode;
        const char* starts;  // the recorded element's text begins so
    };
    for (const Case& k : {Case{"qualified", 0, "<PaperManagement:GET-MEDIUM-LIST-REQUEST"},
                          Case{"unprefixed", SOAP_XML_DEFAULTNS, "<GET-MEDIUM-LIST-REQUEST xmlns="}}) {
        SCOPED_TRACE(k.form);
        // Each form starts with an empty message table, so exactly one row is expected below.
        Control("clear");
        const std::string body = TicketRequest(k.mode);
        // Makes sure the binding really wrote the form under test; otherwise both rounds could
        // send the same text and still pass.
        ASSERT_NE(std::string::npos, body.find(k.starts)) << body;
        const std::string answer = qv::test::SimPostXml("127.0.0.1", paper_, "/", body);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
        // Two is the number of media the simulator starts with.
        EXPECT_EQ((std::pair<std::string, int>{"GET-MEDIUM-LIST-RESPONSE", 2}), AnswerOf(answer));

        const auto rows = qv::test::SimTable(Control("messages"));
        ASSERT_EQ(1u, rows.size());
        ASSERT_EQ(6u, rows[0].size());
        EXPECT_EQ("paper", rows[0][0]);
        EXPECT_EQ("GET-MEDIUM-LIST-REQUEST", rows[0][3]);
        EXPECT_EQ(QV_COLORFLOW_SCHEMA_HOST "/PaperManagement", rows[0][4]);
        // The recorded markup begins just as the request did, so the table shows the element as it
        // was sent and not a rewritten form.
        EXPECT_EQ(0u, rows[0][5].rfind(k.starts, 0)) << rows[0][5];
    }
}

TEST_F(ColourSim, TheCategoryListAnswersInTheLanguageAsked) {
    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><GET-MEDIUM-CATEGORY-LIST-REQUEST xmlns=\"" QV_COLORFLOW_SCHEMA_HOST
        "/PaperManagement\" language=\"de_DE\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string answer = qv::test::SimPostXml("127.0.0.1", paper_, "/", body);
    EXPECT_NE(std::string::npos, answer.find("outcome=\"OK\"")) << answer;
    // The checks are on the raw text, so they also fix the order of the attributes as written.
    EXPECT_NE(std::string::npos, answer.find("Language=\"de_DE\" Id=\"photo\">Fotopapiere<")) << answer;
    EXPECT_NE(std::string::npos, answer.find("Id=\"plain\">Normalpapiere<")) << answer;
}

TEST_F(ColourSim, ARequestWithoutAnEnvelopeIsAClientFault) {
    // Both listeners get the same text at the remote path. The paper listener takes any path, so
    // the missing envelope is what both refuse.
    for (const std::string& port : {std::to_string(paper_), std::to_string(remote_)}) {
        SCOPED_TRACE(port);
        const std::string answer = qv::test::SimPostXml(
            "127.0.0.1", std::stoi(port), "/RemoteManagement",
            "<GET-MEDIUM-LIST-VERSION-REQUEST xmlns=\"" QV_COLORFLOW_SCHEMA_HOST "/PaperManagement\"/>");
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 500", 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find("<faultcode>SOAP-ENV:Client</faultcode>")) << answer;
    }
    // The connection after it is served as ever.
    Context c(qvcf::UseColorFlowNamespaces);
    // A fresh context opens a new connection; the refused requests must not have stopped the
    // listener.
    std::string version;
    EXPECT_EQ(SOAP_OK, ListVersion(c, version));
}

}  // namespace
