// Bad answers end with the runtime's error code, without a crash and in
// bounded memory: truncated and wrongly nested messages, a 100 MB answer
// (streamed, never held whole) and a 10,000-deep one. A guarded context
// (GuardAnswers) fails wrongly nested and too deep answers, which the runtime
// alone reads, and reads every sample as the runtime alone does.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "JobControlReceive.h"
#include "envH.h"
#include "jobcontrol_wire.h"
#include "qvjcH.h"

namespace qvjc::test {
namespace {

int ReadError(const std::string& xml, int type, const char* tag) {
    Context c;
    int error = 0;
    ReadEnvelope(c.get(), xml, tag, type, &error);
    return error;
}

int ReadStartSessionAnswer(const std::string& xml) {
    return ReadError(xml, SOAP_TYPE_qvjc__bsi__StartSessionResponse, "bsi:StartSessionResponse");
}

// The text with the first occurrence of from replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A guarded context's StartSession call whose answer is the bytes given
// (an HTTP message, or bare XML as from a stream): the code the stub's
// receive half returns, the session id read and the bytes received.
struct Call {
    int error;
    std::string session;
    ULONG64 received;
};
Call GuardedStartSessionCall(const std::string& answer, bool guarded = true) {
    Context c;
    if (guarded) {
        EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
    }
    std::istringstream in(answer);
    c.get()->is = &in;
    _bsi__StartSessionResponse response;
    const int error = soap_recv___bsiwsdl__StartSession(c.get(), response);
    c.get()->is = nullptr;
    const auto* result = response.bsi__StartSessionResult;
    return {error, result && result->bsi__SessionID ? result->bsi__SessionID->__item : "", c.get()->count};
}

// Cut after the first occurrence of a text of the sample (or at its end).
TEST(JobControlBadInput, TruncatedAnswersEndWithAnError) {
    const std::string whole = Sample("start-session-response.xml");
    ASSERT_EQ(SOAP_OK, ReadStartSessionAnswer(whole));
    struct Case {
        const char* after;
        int error;
    };
    const Case cases[] = {
        {"<?xml", SOAP_EOF},
        {"<SOAP-ENV:Envelope", SOAP_EOF},
        {"<SOAP-ENV:Body>", SOAP_EOF},
        {"<bsi:StartSessionResponse><bsi:Start", SOAP_EOF},
        {"<bsi:SessionID>6f1c", SOAP_EOF},
        {"</bsi:SessionLanguage>", SOAP_EOF},
        {"</bsi:StartSessionResponse>", SOAP_EOF},
        {"</SOAP-ENV:Body>", SOAP_EOF},
    };
    for (const Case& k : cases) {
        const size_t at = whole.find(k.after);
        ASSERT_NE(std::string::npos, at) << k.after;
        EXPECT_EQ(k.error, ReadStartSessionAnswer(whole.substr(0, at + strlen(k.after)))) << k.after;
    }
    // Every other length too: an error, never a crash or success.
    for (size_t n = 0; n + 1 < whole.size(); n += 7)
        EXPECT_NE(SOAP_OK, ReadStartSessionAnswer(whole.substr(0, n))) << n;
}

TEST(JobControlBadInput, WronglyNestedAnswers) {
    const std::string whole = Sample("start-session-response.xml");
    auto replaced = [&](const std::string& from, const std::string& to) { return Replaced(whole, from, to); };
    struct Case {
        std::string xml;
        int plain;    // the runtime alone
        int guarded;  // a guarded call
        const char* what;
    };
    // 2.8 matches an end tag's name only in strict mode, which the client
    // does not use: alone, it lets a crossed or surplus end tag close the
    // open element.
    const Case cases[] = {
        {replaced("</bsi:SessionID>", "</bsi:SessionLanguage>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag of another element"},
        {replaced("</bsi:SessionID><bsi:SessionLanguage>en-US</bsi:SessionLanguage>",
                  "<bsi:SessionLanguage>en-US</bsi:SessionID></bsi:SessionLanguage>"),
         SOAP_OK, SOAP_SYNTAX_ERROR, "crossed end tags"},
        {replaced("</bsi:StartSessionResponse>", "</bsi:StartSessionResult></bsi:StartSessionResponse>"), SOAP_OK,
         SOAP_SYNTAX_ERROR, "surplus end tag"},
        {replaced("</bsi:Name>", "</bsi:Name></bsi:Name>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag twice"},
        {replaced("</bsi:Name>", "</bsi:Nam>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag of a shorter name"},
        {replaced("</bsi:Name>", "</bsi:Namex>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag of a longer name"},
        {replaced("</bsi:Name>", "</Name>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag without the prefix"},
        {replaced("<SOAP-ENV:Envelope", "</bsi:Name><SOAP-ENV:Envelope"), SOAP_NO_TAG, SOAP_SYNTAX_ERROR,
         "end tag before the envelope"},
        {replaced("</bsi:StartSessionResult>", ""), SOAP_EOF, SOAP_SYNTAX_ERROR, "missing end tag"},
        {replaced("<bsi:SessionLanguage>", "<bsi:SessionLanguage><bsi:SessionLanguage>"), SOAP_EOF,
         SOAP_SYNTAX_ERROR, "unclosed element in a text element"},
        {replaced("<SOAP-ENV:Body>", ""), SOAP_TAG_MISMATCH, SOAP_SYNTAX_ERROR, "answer outside the body"},
        {replaced("<SOAP-ENV:Body>", "<SOAP-ENV:Body><SOAP-ENV:Body>"), SOAP_TAG_MISMATCH, SOAP_SYNTAX_ERROR,
         "body in the body"},
        {replaced("<bsi:StartSessionResponse>", "<bsi:EndSessionResponse>"), SOAP_TAG_MISMATCH, SOAP_SYNTAX_ERROR,
         "other answer"},
        // Markup the runtime ends otherwise than an XML reader would: what it
        // reads after it is checked.
        {replaced("<bsi:Name>", "<bsi:Junk><?pi ? ></bsi:Crossed><?pi?></bsi:Junk><bsi:Name>"), SOAP_OK, SOAP_SYNTAX_ERROR,
         "crossed end tag after a processing instruction ended by \"? >\""},
        {replaced("<bsi:Name>", "<bsi:Junk><!-- a -- ></bsi:Crossed><!-- --></bsi:Junk><bsi:Name>"), SOAP_OK, SOAP_SYNTAX_ERROR,
         "crossed end tag after a comment ended by \"-- >\""},
        {replaced("<bsi:Name>", "<bsi:Junk a\"></bsi:Crossed><bsi:Junk b\"/><bsi:Name>"), SOAP_OK, SOAP_SYNTAX_ERROR,
         "misnamed end tag after a stray quote"},
        // Markup in attribute values, which the runtime counts as elements
        // where it skips or takes elements as text.
        {replaced("<bsi:Name>", "<bsi:Name a=\"/>\">"), SOAP_OK, SOAP_SYNTAX_ERROR, "empty-element end in a value"},
        {replaced("<bsi:Name>", "<bsi:Name b='</c>'>"), SOAP_OK, SOAP_SYNTAX_ERROR, "end tag in a value"},
        {replaced("<bsi:Name>", "<bsi:Name b=\"<c>\">"), SOAP_OK, SOAP_SYNTAX_ERROR, "start tag in a value"},
        {replaced("front-desk", "front/>desk"), SOAP_OK, SOAP_SYNTAX_ERROR, "empty-element end in text"},
        {replaced("front-desk", std::string("front\0desk", 10)), SOAP_OK, SOAP_SYNTAX_ERROR, "NUL byte in text"},
        // Well nested: read as the runtime alone reads them.
        {replaced("</bsi:Name>", "</bsi:Name ><!-- a > b --><![CDATA[</x>]]><?pi </y>?>"), SOAP_OK, SOAP_OK,
         "blank in an end tag, markup that is no element"},
        {replaced("<bsi:Name>", "<bsi:Name a=\"x>y\" b='&lt;/c&gt;' c=\"'\">"), SOAP_OK, SOAP_OK,
         "attribute values"},
        {replaced("<bsi:Name>front-desk</bsi:Name>", "<bsi:Other/><bsi:Name>front-desk</bsi:Name>"), SOAP_OK, SOAP_OK,
         "empty-element tag"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.plain, ReadStartSessionAnswer(k.xml)) << k.what << "\n" << k.xml;
        EXPECT_EQ(k.guarded, GuardedStartSessionCall(k.xml).error) << k.what << "\n" << k.xml;
    }
}

// An input stream of head, then filler repeated up to total bytes, then tail,
// made as it is read.
class Generated : public std::streambuf {
public:
    Generated(std::string head, std::string filler, size_t total, std::string tail)
        : head_(std::move(head)), filler_(std::move(filler)), tail_(std::move(tail)), left_(total) {}

private:
    int_type underflow() override {
        chunk_.clear();
        if (!head_.empty()) {
            chunk_.swap(head_);
        } else if (left_ > 0) {
            while (chunk_.size() < 65536 && left_ > 0) {
                const size_t n = std::min(left_, filler_.size());
                chunk_.append(filler_, 0, n);
                left_ -= n;
            }
        } else if (!tail_.empty()) {
            chunk_.swap(tail_);
        } else {
            return traits_type::eof();
        }
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }
    std::string head_, filler_, tail_, chunk_;
    size_t left_;
};

long PeakKilobytes() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

const size_t kHundredMegabytes = 100u << 20;
// What a client sets on its context: 2.8 receives any length by default
// (recv_maxlength 0), so a 100 MB text would be held whole.
const size_t kAnswerLimit = 8u << 20;

struct Big {
    const char* what;
    std::string head, filler, tail;
    int type;
    const char* tag;
};

// 100 MB answers, read through the client's limit: the read stops at the
// limit with the runtime's code, and memory grows by a bounded amount.
TEST(JobControlBadInput, HundredMegabyteAnswersStopAtTheClientsLimit) {
    const std::string envelope = Sample("getdata-response.xml");
    const std::string open = envelope.substr(0, envelope.find("<GetDataResult>") + 15);
    const std::string list = Sample("multiref-session-list.xml");
    const std::string listOpen = list.substr(0, list.find("<bsi:GetSessionListResponse>")) +
                                 "<bsi:GetSessionListResponse><bsi:GetSessionListResult>";
    const Big cases[] = {
        {"one long text", open, "0123456789abcdef&amp;", "</GetDataResult></ixagd:GetDataResponse></SOAP-ENV:Body>"
                                                         "</SOAP-ENV:Envelope>",
         SOAP_TYPE_qvjc__ixagd__GetDataResponse, "ixagd:GetDataResponse"},
        {"many tickets", listOpen,
         "<bsi:SessionTicket><bsi:SessionID>11111111-1111-4111-8111-111111111111</bsi:SessionID>"
         "<bsi:SessionLanguage>en-US</bsi:SessionLanguage></bsi:SessionTicket>",
         "</bsi:GetSessionListResult></bsi:GetSessionListResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         SOAP_TYPE_qvjc__bsi__GetSessionListResponse, "bsi:GetSessionListResponse"},
    };
    for (const Big& k : cases) {
        const long before = PeakKilobytes();
        Context c;
        c.get()->recv_maxlength = kAnswerLimit;
        Generated source(k.head, k.filler, kHundredMegabytes, k.tail);
        std::istream in(&source);
        int error = 0;
        EXPECT_EQ(nullptr, ReadEnvelope(c.get(), in, k.tag, k.type, &error)) << k.what;
        EXPECT_EQ(SOAP_EOF, error) << k.what;
        EXPECT_LE(c.get()->count, kAnswerLimit + 65536) << k.what;
        EXPECT_LT(PeakKilobytes() - before, 96 * 1024) << k.what;
    }
}

// A 10,000-deep answer: 2.8 skips an unknown element and takes elements in a
// text member as its text without recursion and without consulting its
// nesting limit (maxlevel counts only the elements its readers open, and no
// class of the schema nests itself), so alone it reads the answer, in memory
// of the order of its size, with no crash. A guarded context counts every
// element against maxlevel, 256 levels, and fails it with the runtime's
// depth error.
TEST(JobControlBadInput, TenThousandDeepAnswersFailAtTheGuardsDepth) {
    const std::string envelope = Sample("getdata-response.xml");
    const size_t body = envelope.find("<GetDataResult>");
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    };
    const std::string deep = nested(10000);
    // Unknown elements in the answer before its member; elements in its text member; in the header.
    auto unknown = [&](const std::string& a) { return envelope.substr(0, body) + a + envelope.substr(body); };
    auto inside = [&](const std::string& a) {
        return envelope.substr(0, body + 15) + a + envelope.substr(envelope.find("</GetDataResult>"));
    };
    auto header = [&](const std::string& a) {
        return envelope.substr(0, envelope.find("<SOAP-ENV:Body>")) + "<SOAP-ENV:Header>" + a + "</SOAP-ENV:Header>" +
               envelope.substr(envelope.find("<SOAP-ENV:Body>"));
    };
    const std::string document = "<dd:SerialNumber xmlns:dd=\"http://" QVJC_SCHEMA_HOST
                                 "/schemas/imaging/con/dictionaries/1.0/\">CN12345678</dd:SerialNumber>";
    auto read = [](const std::string& xml, bool guarded, std::string* result) {
        const long before = PeakKilobytes();
        Context c;
        if (guarded) {
            EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
        }
        int error = 0;
        auto* answer = static_cast<_ixagd__GetDataResponse*>(
            ReadEnvelope(c.get(), xml, "ixagd:GetDataResponse", SOAP_TYPE_qvjc__ixagd__GetDataResponse, &error));
        if (answer) *result = answer->GetDataResult;
        if (error) error = soap_closesock(c.get());  // as the stubs end
        EXPECT_LT(PeakKilobytes() - before, 16 * 1024);
        return error;
    };
    // Levels: Envelope 1, Body 2, the answer 3, its text member 4.
    const struct {
        std::string xml;
        int guarded;
        std::string result;
        const char* what;
    } cases[] = {
        {unknown(deep), SOAP_LEVEL, document, "unknown elements"},
        {inside(deep), SOAP_LEVEL, deep, "elements in a text member"},
        {header(deep), SOAP_LEVEL, document, "header entry"},
        {unknown("<!-- -- >" + deep + "<!---->"), SOAP_LEVEL, document, "after a comment ended by \"-- >\""},
        {unknown("<?pi ? >" + deep + "<?pi?>"), SOAP_LEVEL, document, "after a processing instruction ended by \"? >\""},
        {inside(nested(252)), SOAP_OK, nested(252), "level 256 in a text member"},
        {inside(nested(253)), SOAP_LEVEL, nested(253), "level 257 in a text member"},
        {unknown(nested(253)), SOAP_OK, document, "level 256 in the answer"},
        {unknown(nested(254)), SOAP_LEVEL, document, "level 257 in the answer"},
    };
    for (const auto& k : cases) {
        std::string plain, guarded;
        EXPECT_EQ(SOAP_OK, read(k.xml, false, &plain)) << k.what;
        EXPECT_EQ(k.result, plain) << k.what;
        EXPECT_EQ(k.guarded, read(k.xml, true, &guarded)) << k.what;
        EXPECT_EQ(k.guarded ? "" : k.result, guarded) << k.what;
    }
}

// Every sample reads as the runtime alone reads it: the same code, the same
// object (written again to the same bytes).
TEST(JobControlBadInput, GuardedContextsReadTheSamplesAsBefore) {
    const struct {
        const char* file;
        const char* tag;
        int type;
    } samples[] = {
        {"deliver-event-derived.xml", "bsi:Deliver", SOAP_TYPE_qvjc__bsi__Deliver},
        {"getdata-request-prefixmap.xml", "ixagd:GetData", SOAP_TYPE_qvjc__ixagd__GetData},
        {"getdata-response-return.xml", "ixagd:GetDataResponse", SOAP_TYPE_qvjc__ixagd__GetDataResponse},
        {"getdata-response.xml", "ixagd:GetDataResponse", SOAP_TYPE_qvjc__ixagd__GetDataResponse},
        {"multiref-session-list.xml", "bsi:GetSessionListResponse", SOAP_TYPE_qvjc__bsi__GetSessionListResponse},
        {"start-session-request.xml", "bsi:StartSession", SOAP_TYPE_qvjc__bsi__StartSession},
        {"start-session-response-return.xml", "bsi:StartSessionResponse", SOAP_TYPE_qvjc__bsi__StartSessionResponse},
        {"start-session-response.xml", "bsi:StartSessionResponse", SOAP_TYPE_qvjc__bsi__StartSessionResponse},
    };
    for (const auto& k : samples) {
        std::string written[2];
        for (int guarded = 0; guarded < 2; ++guarded) {
            Context c;
            if (guarded) {
                ASSERT_EQ(SOAP_OK, GuardAnswers(c.get()));
            }
            int error = 0;
            void* p = ReadEnvelope(c.get(), Sample(k.file), k.tag, k.type, &error);
            ASSERT_EQ(SOAP_OK, error) << k.file;
            written[guarded] = WriteEnvelope(c.get(), p, k.type, k.tag);
        }
        EXPECT_EQ(written[0], written[1]) << k.file;
    }
    // The fault sample, through a call's receive half.
    Context plain;
    std::istringstream in(Sample("fault-xpath-error.xml"));
    plain.get()->is = &in;
    _bsi__StartSessionResponse response;
    const int error = soap_recv___bsiwsdl__StartSession(plain.get(), response);
    EXPECT_NE(SOAP_OK, error);
    EXPECT_EQ(error, GuardedStartSessionCall(Sample("fault-xpath-error.xml")).error);
}

// An answer kept as raw XML: read whole, or refused when a NUL byte would
// cut it where the runtime copies it.
TEST(JobControlBadInput, GuardedLiteralAnswers) {
    auto envelope = [](const std::string& text) {
        return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
               "<EndSessionResponse>" +
               text + "</EndSessionResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    auto call = [](const std::string& answer, bool guarded, std::string* literal) {
        Context c;
        if (guarded) {
            EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
        }
        std::istringstream in(answer);
        c.get()->is = &in;
        char* response = nullptr;
        const int error = soap_recv___bsiwsdl__EndSession(c.get(), response);
        c.get()->is = nullptr;
        *literal = response ? response : "";
        return error;
    };
    const std::string whole = "<EndSessionResponse>done<x a=\"1\"/></EndSessionResponse>";
    const std::string cut = envelope(std::string("done\0<x a=\"1\"/>", 16));
    std::string literal;
    for (bool guarded : {false, true}) {
        EXPECT_EQ(SOAP_OK, call(envelope("done<x a=\"1\"/>"), guarded, &literal)) << guarded;
        EXPECT_EQ(whole, literal) << guarded;
    }
    EXPECT_EQ(SOAP_OK, call(cut, false, &literal));
    EXPECT_EQ("<EndSessionResponse>done", literal);
    EXPECT_EQ(SOAP_SYNTAX_ERROR, call(cut, true, &literal));
}

// References (href) and ids the printers do not send: to elements of
// another type, an id twice, an item with an id of an unknown type (2.8
// entered its id by copying it onto itself). An error or the list as read,
// never an undefined copy or a write past a list.
TEST(JobControlBadInput, MultiReferenceAnswers) {
    const std::string sample = Sample("multiref-session-list.xml");
    const std::string ref = "<bsi:SessionTicket href=\"#_2\"/>";
    const std::string target = "<bsi:SessionTicket id=\"_2\" xsi:type=\"bsi:SessionTicket_t\">";
    auto replaced = [&](const std::string& from, const std::string& to) { return Replaced(sample, from, to); };
    const struct {
        std::string xml;
        int error;
        size_t tickets;
        const char* what;
    } cases[] = {
        {replaced(ref, "<bsi:SessionTicket id=\"_2\" xsi:type=\"bsi:Other\"/>"), SOAP_DUPLICATE_ID, 0,
         "item with an id and an unknown type"},
        {replaced(target, "<bsi:SessionTicket id=\"_1\" xsi:type=\"bsi:SessionTicket_t\">"), SOAP_DUPLICATE_ID, 0,
         "an id twice"},
        {replaced(ref, "<bsi:SessionTicket href=\"#_1\"/>"), SOAP_HREF, 0, "reference to the list"},
        {replaced(ref, "<bsi:SessionTicket id=\"_1\"/>"), SOAP_HREF, 0, "item with the list's id"},
        {replaced(target, "<bsi:SessionTicket id=\"_2\" xsi:type=\"bsi:SessionTicketList\">"), SOAP_OK, 2,
         "referenced element of another type"},
        {replaced(ref, "<bsi:SessionTicket id=\"_3\"><bsi:SessionID>x</bsi:SessionID></bsi:SessionTicket>"
                       "<bsi:SessionTicket href=\"#_3\"/>"),
         SOAP_OK, 3, "backward reference"},
        {replaced(ref, ref + ref), SOAP_OK, 3, "two references to one"},
        {replaced(ref, "<bsi:SessionTicket id=\"_2\" href=\"#_2\"/>"), SOAP_OK, 2, "reference to itself"},
    };
    for (const auto& k : cases) {
        Context c;
        int error = 0;
        auto* answer = static_cast<_bsi__GetSessionListResponse*>(ReadEnvelope(
            c.get(), k.xml, "bsi:GetSessionListResponse", SOAP_TYPE_qvjc__bsi__GetSessionListResponse, &error));
        EXPECT_EQ(k.error, error) << k.what;
        const auto* list = answer ? answer->bsi__GetSessionListResult : nullptr;
        EXPECT_EQ(k.tickets, list ? list->bsi__SessionTicket.size() : 0) << k.what;
    }
}

// Over HTTP: the guard reads the head (after a 100 Continue), the body with
// or without the chunked coding, chunks cut anywhere in a tag.
TEST(JobControlBadInput, GuardedHttpAnswers) {
    const std::string good = Sample("start-session-response.xml");
    std::string crossed = good;
    crossed.replace(crossed.find("</bsi:SessionID>"), 16, "</bsi:SessionLanguage>");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
    auto sized = [&](const std::string& xml) {
        return "HTTP/1.1 100 Continue\r\n\r\n" + head + "Content-Length: " + std::to_string(xml.size()) +
               "\r\n\r\n" + xml;
    };
    auto chunked = [&](const std::string& xml, size_t chunk) {
        std::string m = head + "transfer-encoding: Chunked\r\n\r\n";
        for (size_t at = 0; at < xml.size(); at += chunk) {
            const std::string part = xml.substr(at, chunk);
            char size[32];
            snprintf(size, sizeof size, "%zx;x=y\r\n", part.size());
            m += size + part + "\r\n";
        }
        return m + "0\r\n\r\n";
    };
    const std::string session = "6f1c2a9e-0b7d-4c55-9a0e-3d2f8b41c7aa";
    const Call sizedGood = GuardedStartSessionCall(sized(good));
    EXPECT_EQ(SOAP_OK, sizedGood.error);
    EXPECT_EQ(session, sizedGood.session);
    EXPECT_LE(sizedGood.received, sized(good).size());  // no byte more than sent
    EXPECT_EQ(SOAP_SYNTAX_ERROR, GuardedStartSessionCall(sized(crossed)).error);
    for (size_t chunk : {1, 2, 3, 5, 7, 16, 100, 4096}) {
        const Call c = GuardedStartSessionCall(chunked(good, chunk));
        EXPECT_EQ(SOAP_OK, c.error) << chunk;
        EXPECT_EQ(session, c.session) << chunk;
        EXPECT_EQ(SOAP_SYNTAX_ERROR, GuardedStartSessionCall(chunked(crossed, chunk)).error) << chunk;
    }
    // A body without an answer: the reader stops with no element, and the
    // guard's code still ends the call.
    const std::string empty = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                              "<SOAP-ENV:Body></SOAP-ENV:Bodyx></SOAP-ENV:Envelope>";
    EXPECT_EQ(SOAP_SYNTAX_ERROR, GuardedStartSessionCall(empty).error);
    EXPECT_EQ(SOAP_SYNTAX_ERROR, GuardedStartSessionCall(sized(empty)).error);
    // Statuses the runtime refuses stay its code: the guard's close hook
    // does not make them succeed.
    for (const char* status : {"HTTP/1.1 2001 OK", "HTTP/1.1 302 Found", "HTTP/1.1 200000000000 OK"}) {
        const std::string answer = std::string(status) + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                                   std::to_string(good.size()) + "\r\n\r\n" + good;
        const int plain = GuardedStartSessionCall(answer, false).error;
        EXPECT_NE(SOAP_OK, plain) << status;
        EXPECT_EQ(plain, GuardedStartSessionCall(answer).error) << status;
    }
    // An HTTP error keeps its status, whatever its body.
    EXPECT_EQ(404, GuardedStartSessionCall("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                                           "Content-Length: 25\r\n\r\n<html><p>none</html></p>")
                       .error);
}

}  // namespace
}  // namespace qvjc::test
