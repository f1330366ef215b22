// Bad answers end with the runtime's error code, without a crash and in
// bounded memory: truncated and wrongly nested messages, a 100 MB answer
// (streamed, never held whole) and a 10,000-deep one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <istream>
#include <streambuf>
#include <string>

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
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = whole;
        const size_t at = s.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case {
        std::string xml;
        int error;
        const char* what;
    };
    // 2.8 matches an end tag's name only in strict mode, which the client
    // does not use: a crossed or surplus end tag closes the open element.
    const Case cases[] = {
        {replaced("</bsi:SessionID>", "</bsi:SessionLanguage>"), SOAP_OK, "crossed end tag"},
        {replaced("</bsi:StartSessionResponse>", "</bsi:StartSessionResult></bsi:StartSessionResponse>"), SOAP_OK,
         "surplus end tag"},
        {replaced("</bsi:StartSessionResult>", ""), SOAP_EOF, "missing end tag"},
        {replaced("<SOAP-ENV:Body>", ""), SOAP_TAG_MISMATCH, "answer outside the body"},
        {replaced("<SOAP-ENV:Body>", "<SOAP-ENV:Body><SOAP-ENV:Body>"), SOAP_TAG_MISMATCH, "body in the body"},
        {replaced("<bsi:StartSessionResponse>", "<bsi:EndSessionResponse>"), SOAP_TAG_MISMATCH, "other answer"},
        {replaced("<bsi:SessionLanguage>", "<bsi:SessionLanguage><bsi:SessionLanguage>"), SOAP_EOF,
         "unclosed element in a text element"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.error, ReadStartSessionAnswer(k.xml)) << k.what << "\n" << k.xml;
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
// class of the schema nests itself), so the answer is read, in memory of the
// order of its size, with no crash.
TEST(JobControlBadInput, TenThousandDeepAnswersAreReadWithoutRecursion) {
    const std::string envelope = Sample("getdata-response.xml");
    const size_t body = envelope.find("<GetDataResult>");
    std::string open, close;
    for (int i = 0; i < 10000; ++i) {
        open += "<a>";
        close += "</a>";
    }
    const std::string unknown = envelope.substr(0, body) + open + close + envelope.substr(body);
    const std::string inside =
        envelope.substr(0, body + 15) + open + close + envelope.substr(envelope.find("</GetDataResult>"));
    const std::string header = envelope.substr(0, envelope.find("<SOAP-ENV:Body>")) + "<SOAP-ENV:Header>" + open +
                               close + "</SOAP-ENV:Header>" + envelope.substr(envelope.find("<SOAP-ENV:Body>"));
    struct Case {
        const std::string& xml;
        std::string result;
    };
    const std::string document = "<dd:SerialNumber xmlns:dd=\"http://" QVJC_SCHEMA_HOST
                                 "/schemas/imaging/con/dictionaries/1.0/\">CN12345678</dd:SerialNumber>";
    for (const Case& k : {Case{unknown, document}, Case{inside, open + close}, Case{header, document}}) {
        const long before = PeakKilobytes();
        Context c;
        int error = 0;
        auto* answer = static_cast<_ixagd__GetDataResponse*>(ReadEnvelope(
            c.get(), k.xml, "ixagd:GetDataResponse", SOAP_TYPE_qvjc__ixagd__GetDataResponse, &error));
        EXPECT_EQ(SOAP_OK, error);
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(k.result, answer->GetDataResult);
        EXPECT_LT(PeakKilobytes() - before, 16 * 1024);
    }
}

}  // namespace
}  // namespace qvjc::test
