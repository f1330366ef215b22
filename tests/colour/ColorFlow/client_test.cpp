// The five printer queries against a loopback peer that answers canned
// envelopes: what each sends, what it reads, and how bad answers end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "envH.h"
#include "ColorFlowAnswers.h"
#include "ColorFlowNamespaces.h"
#include "PrinterStream.h"
#include "canned_peer.h"
#include "qvcfH.h"

using namespace qvcf;

namespace {

// Runs the generated client calls against the canned peer and checks both ends of each exchange:
// the request the peer recorded, and the status and structures the call left. Envelope and Http
// build an answer, Answer installs it, the call reads it, and the test then asks the peer what
// came. The fixture gives each test a new context and a new peer. Within a test the context is
// used again from case to case, so the loops release its data once a case has been checked.
const std::string kHost = QV_COLORFLOW_SCHEMA_HOST;

// The answers use prefixes of their own: only the namespaces must match.
std::string Envelope(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:pm=\"" +
           kHost + "/PaperManagement\" xmlns:rm=\"" + kHost + "/RemoteManagement\" xmlns:eo=\"" + kHost +
           "/EngineOperations\">" + header + "<e:Body>" + body + "</e:Body></e:Envelope>";
}

// The length counts the body's bytes, so multi-byte UTF-8 characters and embedded NULs are
// included. Cut shortens the finished answer, so its head still promises 60 bytes more than
// arrive. With kPrinterData those 60 are the 22 that close Body and Envelope, the 31 that close
// the response element, and 7 of the end tag before it.
std::string Http(const std::string& body, const char* status = "200 OK") {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The answer without its last bytes: the response element is left open.
std::string Cut(const std::string& answer) { return answer.substr(0, answer.size() - 60); }

class PrinterQuery : public ::testing::Test {
protected:
    void SetUp() override {
        // The context is given a pointer to the peer as its stream provider, so the peer has to
        // outlive the context's use. A failure here ends the test before its body runs.
        ASSERT_EQ(SOAP_OK, InitPrinterSoap(&soap_, &peer_));
        // Short enough for the tests that wait for one.
        soap_.recv_timeout = 1;
        soap_.send_timeout = 1;
        soap_.connect_timeout = 1;
        // 8 << 20 is 8,388,608 bytes. The case over the size cap sends a text of 9 << 20, so it
        // passes this limit by its text alone.
        soap_.recv_maxlength = 8 << 20;
    }
    // Runs before the fixture's members are destroyed, so the context is finished while the peer
    // it points to still exists.
    void TearDown() override { DonePrinterSoap(&soap_); }

    struct soap soap_;
    test::CannedPeer peer_;
};

// Each of the five calls, with the request's defaults.
struct Operation {
    const char* answer;  // the response element's name
    std::function<int(struct soap*)> call;
};
template <class Request, class Response>
std::function<int(struct soap*)> Call(int (*call)(struct soap*, const char*, const char*, Request*, Response&)) {
    // Hides the request and response types so that calls of different types fit one table. Both
    // objects end with the lambda, and the caller gets nothing but the status. The two null
    // pointers leave endpoint and action to the defaults built into the call, whose values the
    // first test checks.
    return [call](struct soap* soap) {
        Request request;
        request.soap_default(soap);
        Response response;
        return call(soap, nullptr, nullptr, &request, response);
    };
}
// The names carry the pm and rm prefixes that Envelope declares, so they resolve to the schema's
// namespaces only inside an envelope it has built.
const Operation kOperations[] = {
    {"pm:GET-MEDIUM-LIST-RESPONSE", Call(soap_call___PMS__getMediumList)},
    {"pm:GET-MEDIUM-LIST-VERSION-RESPONSE", Call(soap_call___PMS__getMediumListVersion)},
    {"rm:GET-PRINTER-DATA-RESPONSE", Call(soap_call___RMS__getPrinterData)},
    {"rm:ENUM-MEDIA-SOURCES-RESPONSE", Call(soap_call___RMS__enumMediaSources)},
    {"rm:EXECUTE-JOB-COMMAND-RESPONSE", Call(soap_call___RMS__executeJobCommand)},
};

// The complete, well-formed answer from which the printer-data tests build their good and their
// damaged ones. Like the table above, it relies on Envelope to declare its rm prefix.
const char kPrinterData[] =
    "<rm:GET-PRINTER-DATA-RESPONSE result=\"RESULT-OK\"><rm:PrinterDeviceInfo>"
    "<rm:DeviceData name=\"SKU-MODEL-NAME\">Tessaly 64</rm:DeviceData>"
    "<rm:DeviceData name=\"SKU-SERIAL-NUMBER\">SN-0042</rm:DeviceData>"
    "</rm:PrinterDeviceInfo></rm:GET-PRINTER-DATA-RESPONSE>";

// The response belongs to the caller so that its contents can be checked after the call. What its
// pointers refer to lives in the context, so they must not be followed once soap_destroy and
// soap_end have run.
int CallPrinterData(struct soap* soap, _RMS__GET_PRINTER_DATA_RESPONSE& response) {
    _RMS__GET_PRINTER_DATA_REQUEST request;
    request.soap_default(soap);
    request.PrinterDataID = RMS__PrinterDataID__GET_DEVICE_SKU_DATA;
    return soap_call___RMS__getPrinterData(soap, nullptr, nullptr, &request, response);
}

TEST_F(PrinterQuery, EachOperationSendsItsRequestAndReadsItsAnswer) {
    struct Case {
        const char* body;
        // One string holds both: four digits, a space, then the path. "8086 /RemoteManagement" is
        // split into 8086 and /RemoteManagement, so a port of another length would break the split
        // below.
        const char* port_path;  // the service's port and the request line's path
        const char* action;
        const char* request;    // the body element sent
        // Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves
        // just this lambda, and the loop still checks the request that was sent.
        std::function<void(struct soap*)> call;
    };
    const Case cases[] = {
        {"<pm:GET-MEDIUM-LIST-RESPONSE outcome=\"OK\"><pm:MediumList><eo:Version>7</eo:Version>"
         "<eo:Medium><eo:MediumId>m1</eo:MediumId><eo:Localization language=\"de_DE\"><eo:Name>Glanz 光沢 m²</eo:Name>"
         "</eo:Localization><eo:DonorId>m0</eo:DonorId><eo:Calibration obsolete=\"true\"/><eo:Properties><eo:Fixed "
         "cutterSupported=\"true\"><eo:Borderless>false</eo:Borderless></eo:Fixed></eo:Properties></eo:Medium>"
         "<eo:Medium><eo:MediumId>m2</eo:MediumId></eo:Medium></pm:MediumList></pm:GET-MEDIUM-LIST-RESPONSE>",
         "8085 /", "/PaperManagement/getMediumList", "<PMS:GET-MEDIUM-LIST-REQUEST language=\"de_DE\"></PMS:GET-MEDIUM-LIST-REQUEST>",
         [](struct soap* soap) {
             _PMS__GET_MEDIUM_LIST_REQUEST request;
             request.soap_default(soap);
             LNG__Language language = LNG__Language__de_USCOREDE;
             // An optional attribute is a pointer, and null leaves it out. It refers to a local
             // variable here, which has to live until the call has written the request.
             request.language = &language;
             _PMS__GET_MEDIUM_LIST_RESPONSE response;
             ASSERT_EQ(SOAP_OK, soap_call___PMS__getMediumList(soap, nullptr, nullptr, &request, response));
             EXPECT_EQ(EOP__Outcome__OK, response.outcome);
             // Optional parts are null when the answer lacks them, so each pointer is asserted
             // before it is followed; otherwise a failed read would crash the test program instead
             // of failing the test.
             ASSERT_NE(nullptr, response.PMS__MediumList);
             EXPECT_EQ("7", response.PMS__MediumList->EOP__Version);
             ASSERT_EQ(2u, response.PMS__MediumList->EOP__Medium_.size());
             EOP__Medium* first = response.PMS__MediumList->EOP__Medium_[0];
             EXPECT_EQ("m1", first->EOP__MediumId_);
             ASSERT_NE(nullptr, first->EOP__Localization);
             EXPECT_EQ("Glanz 光沢 m²", first->EOP__Localization->EOP__Name);  // UTF-8 as it came
             EXPECT_EQ(LNG__Language__de_USCOREDE, first->EOP__Localization->language);
             ASSERT_NE(nullptr, first->EOP__DonorId);
             EXPECT_EQ("m0", *first->EOP__DonorId);
             // The element is empty and carries one attribute, so there are two pointers to test:
             // the element's and the attribute's.
             ASSERT_TRUE(first->EOP__Calibration && first->EOP__Calibration->obsolete);
             EXPECT_TRUE(*first->EOP__Calibration->obsolete);
             ASSERT_NE(nullptr, first->EOP__Properties.EOP__Fixed);
             ASSERT_NE(nullptr, first->EOP__Properties.EOP__Fixed->cutterSupported);
             EXPECT_TRUE(*first->EOP__Properties.EOP__Fixed->cutterSupported);
             ASSERT_NE(nullptr, first->EOP__Properties.EOP__Fixed->EOP__Borderless);
             EXPECT_FALSE(*first->EOP__Properties.EOP__Fixed->EOP__Borderless);
             // The answer has a Fixed part and no Variable one, and the absent part has to stay
             // null rather than become an empty object.
             EXPECT_EQ(nullptr, first->EOP__Properties.EOP__Variable);
             // The second medium has nothing but its id, so this also shows that nothing of the
             // first medium carries over into it.
             EXPECT_EQ(nullptr, response.PMS__MediumList->EOP__Medium_[1]->EOP__Localization);
         }},
        {"<pm:GET-MEDIUM-LIST-VERSION-RESPONSE outcome=\"OK\"><pm:Version>1.12</pm:Version>"
         "</pm:GET-MEDIUM-LIST-VERSION-RESPONSE>",
         "8085 /", "/PaperManagement/getMediumListVersion",
         "<PMS:GET-MEDIUM-LIST-VERSION-REQUEST></PMS:GET-MEDIUM-LIST-VERSION-REQUEST>", [](struct soap* soap) {
             _PMS__GET_MEDIUM_LIST_VERSION_REQUEST request;
             request.soap_default(soap);
             _PMS__GET_MEDIUM_LIST_VERSION_RESPONSE response;
             ASSERT_EQ(SOAP_OK, soap_call___PMS__getMediumListVersion(soap, nullptr, nullptr, &request, response));
             EXPECT_EQ(EOP__Outcome__OK, response.outcome);
             EXPECT_EQ("1.12", response.PMS__Version);
         }},
        {kPrinterData, "8086 /RemoteManagement", "/RemoteManagement/getPrinterData",
         "<RMS:GET-PRINTER-DATA-REQUEST PrinterDataID=\"GET-DEVICE-SKU-DATA\"></RMS:GET-PRINTER-DATA-REQUEST>",
         [](struct soap* soap) {
             _RMS__GET_PRINTER_DATA_RESPONSE response;
             ASSERT_EQ(SOAP_OK, CallPrinterData(soap, response));
             EXPECT_TRUE(RemoteResultOk(response.result));
             // The discriminator tells which member of the union was read. It has to be asserted
             // before the next line follows that member, since any other member's pointer would be
             // meaningless.
             ASSERT_EQ(SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo, response.__union_PrinterData);
             auto& items = response.union_PrinterData.RMS__PrinterDeviceInfo->RMS__DeviceData;
             ASSERT_EQ(2u, items.size());
             EXPECT_EQ(RMS__PrinterDeviceDetail_name__SKU_MODEL_NAME, items[0]->name);
             EXPECT_EQ("Tessaly 64", items[0]->__item);
             EXPECT_STREQ("SKU-SERIAL-NUMBER", soap_RMS__PrinterDeviceDetail_name2s(soap, items[1]->name));
             EXPECT_EQ("SN-0042", items[1]->__item);
         }},
        {"<rm:ENUM-MEDIA-SOURCES-RESPONSE result=\"RESULT-OK\"><rm:Source source=\"SOURCE-ROLL-2\">"
         "<rm:MediaType>Glanz</rm:MediaType><rm:Status>SOURCE-STATUS-INSTALLED SOURCE-STATUS-LEVER-LIFTED</rm:Status>"
         "<rm:Metrics><rm:Width units=\"mm\">914.5</rm:Width></rm:Metrics></rm:Source>"
         "</rm:ENUM-MEDIA-SOURCES-RESPONSE>",
         "8086 /RemoteManagement", "/RemoteManagement/enumMediaSources",
         "<RMS:ENUM-MEDIA-SOURCES-REQUEST><RMS:Source>SOURCE-ROLL-1</RMS:Source><RMS:Source>SOURCE-ROLL-2</RMS:Source>"
         "</RMS:ENUM-MEDIA-SOURCES-REQUEST>",
         [](struct soap* soap) {
             _RMS__ENUM_MEDIA_SOURCES_REQUEST request;
             request.soap_default(soap);
             // A repeated element is a vector: the two entries are written as two Source elements
             // in this order, which the expected request text fixes.
             request.RMS__Source = {RMS__MediaSource__SOURCE_ROLL_1, RMS__MediaSource__SOURCE_ROLL_2};
             _RMS__ENUM_MEDIA_SOURCES_RESPONSE response;
             ASSERT_EQ(SOAP_OK, soap_call___RMS__enumMediaSources(soap, nullptr, nullptr, &request, response));
             EXPECT_TRUE(RemoteResultOk(response.result));
             ASSERT_EQ(1u, response.RMS__Source.size());
             RMS__MediaSourceStatus* source = response.RMS__Source[0];
             EXPECT_EQ(RMS__MediaSource__SOURCE_ROLL_2, source->source);
             EXPECT_EQ("Glanz", source->RMS__MediaType_);
             // The element's text is a list of two words, each standing for one bit: 1025 is 1 +
             // 1024.
             EXPECT_EQ(1025, source->RMS__Status);
             ASSERT_NE(nullptr, source->RMS__Metrics.RMS__Width);
             EXPECT_FLOAT_EQ(914.5f, source->RMS__Metrics.RMS__Width->__item);
             EXPECT_EQ(RMS__LengthUnits__mm, source->RMS__Metrics.RMS__Width->units);
             EXPECT_EQ(nullptr, source->RMS__Metrics.RMS__Length_);
         }},
        {"<rm:EXECUTE-JOB-COMMAND-RESPONSE result=\"RESULT-NO-EFFECT\" detail=\"done already\"/>",
         "8086 /RemoteManagement", "/RemoteManagement/executeJobCommand",
         "<RMS:EXECUTE-JOB-COMMAND-REQUEST jobid=\"job-7\" scope=\"JOB-SCOPE-QUEUE\"><RMS:Command "
         "name=\"JOB-CANCEL\"/></RMS:EXECUTE-JOB-COMMAND-REQUEST>",
         [](struct soap* soap) {
             RMS__JobCommand command;
             command.soap_default(soap);
             command.name = RMS__JobCommandID__JOB_CANCEL;
             _RMS__EXECUTE_JOB_COMMAND_REQUEST request;
             // The scope is not set in this test, yet the expected request carries
             // JOB-SCOPE-QUEUE: soap_default supplies it. Without this line the attribute would
             // not have its default.
             request.soap_default(soap);
             request.jobid = "job-7";
             // The request holds just a pointer, so the command has to stay in scope until the
             // call has returned.
             request.RMS__Command = &command;
             _RMS__EXECUTE_JOB_COMMAND_RESPONSE response;
             ASSERT_EQ(SOAP_OK, soap_call___RMS__executeJobCommand(soap, nullptr, nullptr, &request, response));
             ASSERT_NE(nullptr, response.result);
             EXPECT_EQ(RMS__Result__RESULT_NO_EFFECT, *response.result);
             // The call itself succeeded; the printer's own result is a separate matter.
             // RESULT-NO-EFFECT does not count as OK, so a caller has to look at both.
             EXPECT_FALSE(RemoteResultOk(response.result));
             ASSERT_NE(nullptr, response.detail);
             EXPECT_EQ("done already", *response.detail);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        peer_.Answer(Http(Envelope(c.body)));
        // The peer's record grows over all the cases, so the count is taken before the call.
        // Exactly one more afterwards shows that the call made one exchange, with no repeat.
        size_t before = peer_.requests().size();
        c.call(&soap_);
        // requests() gives a copy, and the reference taken below points into it, so the copy needs
        // a name that lasts to the end of the pass.
        std::vector<std::string> requests = peer_.requests();
        ASSERT_EQ(before + 1, requests.size());
        const std::string& sent = requests.back();
        std::string port_path = c.port_path;
        std::string port = port_path.substr(0, 4), path = port_path.substr(5);
        // The port the client asked the provider for, not the free port on which the peer really
        // listens.
        EXPECT_EQ(std::stoi(port), peer_.opened().back());
        EXPECT_EQ(0u, sent.find("POST " + path + " HTTP/1.1\r\n")) << sent;
        EXPECT_NE(std::string::npos, sent.find("SOAPAction: \"" + kHost + c.action + "\"\r\n")) << sent;
        // The closing Body tag is part of the text looked for, so an extra element or attribute in
        // the request fails the match as surely as a missing one.
        EXPECT_NE(std::string::npos, sent.find("<SOAP-ENV:Body>" + std::string(c.request) + "</SOAP-ENV:Body>"))
            << sent;
        // The deserialized objects go first, then the context's remaining data. The response was
        // local to the lambda, so nothing still points into what is released.
        soap_destroy(&soap_);
        soap_end(&soap_);
    }
}

TEST_F(PrinterQuery, EveryEnvelopeDeclaresTheWholeTableInOrder) {
    peer_.Answer(Http(Envelope(kPrinterData)));
    _RMS__GET_PRINTER_DATA_RESPONSE response;
    ASSERT_EQ(SOAP_OK, CallPrinterData(&soap_, response));
    std::string sent = peer_.requests().back();
    size_t at = sent.find("<SOAP-ENV:Envelope");
    ASSERT_NE(std::string::npos, at);
    for (const Namespace* n = kColorFlowNamespaces; n->id; ++n) {
        // Each search starts where the last declaration was found, so one that stands too early in
        // the envelope is not found and fails the test. The table ends at the entry whose id is
        // null.
        size_t next = sent.find(std::string(" xmlns:") + n->id + "=\"" + n->ns + "\"", at);
        ASSERT_NE(std::string::npos, next) << n->id;
        at = next;
    }
    EXPECT_EQ(std::string::npos, sent.find("encodingStyle"));
}

// Bad and odd answers to the printer-data query: each ends with its status
// within the time-outs the test set.
TEST_F(PrinterQuery, BadAnswersEndWithTheirStatusInBoundedTime) {
    // Two starting points: a complete, self-closed answer, and an open start tag that the cases
    // fill and close, or close wrongly.
    const std::string ok = "<rm:GET-PRINTER-DATA-RESPONSE result=\"RESULT-OK\"/>";
    const std::string response = "<rm:GET-PRINTER-DATA-RESPONSE result=\"RESULT-OK\">";
    std::string deep;
    // As many end tags follow as start tags, so the text is well-formed and its depth is the one
    // thing that can fail it.
    for (int i = 0; i < 10000; ++i) deep += "<rm:x>";
    for (int i = 0; i < 10000; ++i) deep += "</rm:x>";
    // A device datum of the given text.
    auto Device = [&](const std::string& text) {
        // The text goes in unescaped, so a case can place a character reference or a raw NUL in
        // it. The NUL case gives its length, 4 + 1 + 3 = 8, because a string built from the bare
        // literal would end at the NUL.
        return response + "<rm:PrinterDeviceInfo><rm:DeviceData name=\"SKU-MODEL-NAME\">" + text +
               "</rm:DeviceData></rm:PrinterDeviceInfo></rm:GET-PRINTER-DATA-RESPONSE>";
    };
    // The SOAP 1.1 form, with unprefixed children. The prefix inside faultcode is the one Envelope
    // declares, and it makes the code a Server fault of that SOAP version.
    const std::string fault11 =
        "<e:Fault><faultcode>e:Server</faultcode><faultstring>paper jam</faultstring>"
        "<detail><rm:Why>roll 2</rm:Why></detail></e:Fault>";
    struct Case {
        const char* name;
        std::string answer;
        // Keeps the connection open after the last byte, so the client meets silence instead of
        // the end of the stream.
        bool hang;
        int status;
        // May be null, when the status is all there is to check. Otherwise it runs before the
        // context is released, since it follows pointers into it.
        std::function<void(struct soap*, const _RMS__GET_PRINTER_DATA_RESPONSE&)> check;
    };
    // The two answers cut short have the same bytes and the same SOAP_EOF; errnum tells them
    // apart. It is 0 when the stream closed, and kStreamTimedOut when it stayed open and
    // recv_timeout ran out. The detail name 4294967296 is 2 to the power 32, one more than 32 bits
    // can hold.
    const Case cases[] = {
        {"cut short, stream closed", Cut(Http(Envelope(kPrinterData))), false, SOAP_EOF,
         [](struct soap* soap, const auto&) { EXPECT_EQ(0, soap->errnum); }},
        {"cut short, stream kept open", Cut(Http(Envelope(kPrinterData))), true, SOAP_EOF,
         [](struct soap* soap, const auto&) { EXPECT_EQ(kStreamTimedOut, soap->errnum); }},
        // Malformed, too deep or too long: the answer guard's code, whatever
        // the runtime made of it, fault or not.
        {"crossed end tags", Http(Envelope(response + "<rm:PrinterDeviceInfo></rm:GET-PRINTER-DATA-RESPONSE>"
                                                      "</rm:PrinterDeviceInfo>")),
         false, SOAP_SYNTAX_ERROR, nullptr},
        {"surplus end tag", Http(Envelope(std::string(kPrinterData) + "</rm:PrinterDeviceInfo>")), false,
         SOAP_SYNTAX_ERROR, nullptr},
        {"10,000 levels deep", Http(Envelope(response + deep + "</rm:GET-PRINTER-DATA-RESPONSE>")), false,
         SOAP_LEVEL, nullptr},
        {"10,000 levels deep in a skipped element",
         Http(Envelope(std::string(kPrinterData) + "<x:Later xmlns:x=\"urn:elsewhere\">" + deep + "</x:Later>")),
         false, SOAP_LEVEL, nullptr},
        {"over the size cap", Http(Envelope(Device(std::string(9 << 20, 'a')))), false, SOAP_EOM, nullptr},
        {"NUL in a text", Http(Envelope(Device(std::string("Tess\0aly", 8)))), false, SOAP_SYNTAX_ERROR, nullptr},
        {"&#0; in a text", Http(Envelope(Device("Tess&#0;aly"))), false, SOAP_SYNTAX_ERROR, nullptr},
        {"crossed end tags in a fault",
         Http(Envelope("<e:Fault><faultcode>e:Server</faultcode><detail><rm:Why></detail></rm:Why></e:Fault>"),
              "500 Internal Server Error"),
         false, SOAP_SYNTAX_ERROR, nullptr},
        {"crossed end tags in another answer, HTTP 200",
         Http(Envelope("<rm:EXECUTE-COMMAND-RESPONSE><rm:x></rm:EXECUTE-COMMAND-RESPONSE></rm:x>")), false,
         SOAP_SYNTAX_ERROR, nullptr},
        {"unknown element after the answer, SOAP 1.2",
         Http("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:rm=\"" + kHost +
              "/RemoteManagement\"><e:Body>" + ok + "<x:Later xmlns:x=\"urn:elsewhere\"/></e:Body></e:Envelope>"),
         false, SOAP_OK, nullptr},
        {"envelope element after the answer", Http(Envelope(ok + "<e:Later/>")), false, SOAP_TAG_MISMATCH, nullptr},
        {"result out of range", Http(Envelope("<rm:GET-PRINTER-DATA-RESPONSE result=\"11\"/>")), false, SOAP_OK,
         [](struct soap*, const _RMS__GET_PRINTER_DATA_RESPONSE& r) {
             ASSERT_NE(nullptr, r.result);
             // A number is accepted in place of a literal, so the read succeeds and keeps 11; it
             // is RemoteResultOk that turns it down.
             EXPECT_EQ(11, *r.result);
             EXPECT_FALSE(RemoteResultOk(r.result));
         }},
        {"result neither literal nor number", Http(Envelope("<rm:GET-PRINTER-DATA-RESPONSE result=\"result-ok\"/>")),
         false, SOAP_TYPE, nullptr},
        {"detail name out of 32 bits",
         Http(Envelope(response + "<rm:PrinterDeviceInfo><rm:DeviceData name=\"4294967296\">x</rm:DeviceData>"
                                  "</rm:PrinterDeviceInfo></rm:GET-PRINTER-DATA-RESPONSE>")),
         false, SOAP_TYPE, nullptr},
        {"no result", Http(Envelope("<rm:GET-PRINTER-DATA-RESPONSE/>")), false, SOAP_OK,
         [](struct soap*, const _RMS__GET_PRINTER_DATA_RESPONSE& r) {
             // A missing attribute is not a read error. It leaves the pointer null, and
             // RemoteResultOk treats null as not OK.
             EXPECT_EQ(nullptr, r.result);
             EXPECT_FALSE(RemoteResultOk(r.result));
         }},
        {"unknown element after the answer",
         Http(Envelope(std::string(kPrinterData) + "<x:Later xmlns:x=\"urn:elsewhere\"><x:a>1</x:a></x:Later>")),
         false, SOAP_OK,
         [](struct soap*, const _RMS__GET_PRINTER_DATA_RESPONSE& r) {
             // The element from another namespace is skipped, and what was read before it has to
             // remain as it was.
             EXPECT_TRUE(RemoteResultOk(r.result));
             EXPECT_EQ(SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo, r.__union_PrinterData);
         }},
        {"known element after the answer",
         Http(Envelope(ok + "<rm:JobCommand name=\"JOB-CANCEL\">now</rm:JobCommand>")), false, SOAP_OK, nullptr},
        {"another answer than the one asked for", Http(Envelope("<rm:EXECUTE-COMMAND-RESPONSE result=\"RESULT-OK\"/>")),
         false, SOAP_TAG_MISMATCH, nullptr},
        {"server fault", Http(Envelope(fault11), "500 Internal Server Error"), false, SOAP_SVR_FAULT,
         [](struct soap* soap, const auto&) {
             ASSERT_NE(nullptr, soap->fault);
             EXPECT_STREQ("paper jam", soap->fault->faultstring);
             ASSERT_NE(nullptr, soap->fault->detail);
             ASSERT_NE(nullptr, soap->fault->detail->__any);
             // The detail's children are kept as XML text, not as objects, hence the search for a
             // substring.
             EXPECT_NE(nullptr, strstr(soap->fault->detail->__any, "roll 2"));
         }},
        {"client fault", Http(Envelope("<e:Fault><faultcode>e:Client</faultcode></e:Fault>")), false,
         SOAP_CLI_FAULT, nullptr},
        {"fault of another code", Http(Envelope("<e:Fault><faultcode>e:Busy</faultcode></e:Fault>")), false,
         SOAP_FAULT, nullptr},
        {"SOAP 1.2 sender fault",
         Http("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><e:Fault><e:Code><e:Value>"
              "e:Sender</e:Value></e:Code><e:Reason><e:Text xml:lang=\"en\">no</e:Text></e:Reason></e:Fault>"
              "</e:Body></e:Envelope>"),
         false, SOAP_CLI_FAULT, nullptr},
        {"header entry that must be understood",
         Http(Envelope(kPrinterData, "<e:Header><x:Lock xmlns:x=\"urn:elsewhere\" e:mustUnderstand=\"1\"/></e:Header>")),
         false, SOAP_MUSTUNDERSTAND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.Answer(c.answer, c.hang);
        auto start = std::chrono::steady_clock::now();
        _RMS__GET_PRINTER_DATA_RESPONSE response;
        // EXPECT rather than ASSERT, so one wrong status does not keep the remaining cases from
        // running.
        EXPECT_EQ(c.status, CallPrinterData(&soap_, response));
        // Well above the one-second time-outs of the fixture, so a slow machine passes, while a
        // wait without limit would not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        if (c.check) c.check(&soap_, response);
        soap_destroy(&soap_);
        soap_end(&soap_);
    }
}

// Every call ends with the answer guard's code, and the next call on the
// context reads its own answer.
TEST_F(PrinterQuery, EveryCallFailsAMalformedAnswer) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.answer);
        const std::string tag = op.answer;
        // The inner element is closed after the one that contains it, which breaks the nesting
        // whatever the response element is called.
        peer_.Answer(Http(Envelope("<" + tag + "><rm:x></" + tag + "></rm:x>")));
        EXPECT_EQ(SOAP_SYNTAX_ERROR, op.call(&soap_));
        // Nothing is released between the two calls, so the second also shows that the first one's
        // error does not stay in the context. An answer element without attributes or children is
        // enough for SOAP_OK.
        peer_.Answer(Http(Envelope("<" + tag + "/>")));
        EXPECT_EQ(SOAP_OK, op.call(&soap_));
        soap_destroy(&soap_);
        soap_end(&soap_);
    }
}

TEST_F(PrinterQuery, AStreamThatCannotOpenIsAConnectionError) {
    // Open now returns null before it makes a socket, so the peer's thread never sees a connection
    // and its record of requests stays empty.
    peer_.refuse_ = true;
    _RMS__GET_PRINTER_DATA_RESPONSE response;
    EXPECT_EQ(SOAP_TCP_ERROR, CallPrinterData(&soap_, response));
    EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(PrinterQuery, TwoQueriesOnOneContextAreTwoExchanges) {
    peer_.Answer(Http(Envelope(kPrinterData)));
    _RMS__GET_PRINTER_DATA_RESPONSE first, second;
    ASSERT_EQ(SOAP_OK, CallPrinterData(&soap_, first));
    // The first response is still held and the context has not been released, as when a caller
    // puts two questions in a row.
    ASSERT_EQ(SOAP_OK, CallPrinterData(&soap_, second));
    ASSERT_EQ(2u, peer_.requests().size());
    // Equal bytes show that the first exchange leaves nothing in the context that changes what the
    // second one sends.
    EXPECT_EQ(peer_.requests()[0], peer_.requests()[1]);
}

}  // namespace
