// The schema's text writer and reader give the runtime's own bytes and
// strings: every escaped character class, UTF-8 of every length, CDATA-like
// text, long runs and attribute values, in each mode a context writes or
// reads in, through the whole message and at any cut of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "JobControlReceive.h"
#include "JobControlText.h"
#include "qvjcH.h"
#include "soap_context.h"

namespace qvjc::test {
namespace {

// Text as a program hands it to the writer.
std::vector<std::string> HardTexts() {
    std::vector<std::string> t = {
        "", "plain", "&", "<", ">", "\"", "'", "&amp;", "a<b>c&d\"e'f", "\t\n\r", "line\r\nline\n", "\x7f",
        "\x01\x02\x1f\x0b\x0c", "]]>", "<![CDATA[x]]>", "<!-- c -->", "<?pi x?>", "caf\xc3\xa9", "\xe2\x82\xac",
        "\xf0\x9f\x98\x80", "\xc3", "\xff\xfe\x80\xbf", "\xed\xa0\x80", "&#60;&#x3C;&lt;", "& ; &amp &#;",
    };
    // Long runs, escaped and not, across the writer's buffer.
    t.push_back(std::string(5000, 'x'));
    t.push_back(std::string(3000, '<'));
    t.push_back(std::string(4097, 'a').append("&").append(4095, 'b'));
    for (int b = 1; b < 256; ++b) t.push_back(std::string("a") + static_cast<char>(b) + "z");
    std::mt19937 random(78);
    const std::string pieces[] = {"<", ">", "&", "\"", "'", "\t", "\n", "\r", "\x7f", "\x01", "\xc3\xa9",
                                  "\xf0\x9f\x98\x80", "]]>", "abc", "xyz 123", "\x80", "\xe2\x82"};
    for (int i = 0; i < 300; ++i) {
        std::string s;
        for (int n = static_cast<int>(random() % 40); n > 0; --n) s += pieces[random() % std::size(pieces)];
        t.push_back(s);
    }
    return t;
}

// The modes the schema's contexts write and read in (the client's first).
const soap_mode kModes[] = {SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE, SOAP_IO_DEFAULT, SOAP_XML_CANONICAL,
                            SOAP_C_UTFSTRING | SOAP_XML_CANONICAL, SOAP_C_UTFSTRING | SOAP_XML_STRICT,
                            SOAP_ENC_LATIN};

int Append(struct soap* s, const char* data, size_t n) {
    static_cast<std::string*>(s->user)->append(data, n);
    return SOAP_OK;
}

// What a writer sends on a context in mode, sent unbuffered or buffered.
template <class Writer>
std::string Sent(soap_mode mode, bool buffered, Writer write) {
    SoapContext c(mode);
    std::string out;
    c.get()->user = &out;
    c.get()->fsend = Append;
    if (buffered) c.get()->omode = (c.get()->omode & ~SOAP_IO) | SOAP_IO_BUFFER;
    EXPECT_EQ(SOAP_OK, soap_begin_send(c.get()));
    EXPECT_EQ(SOAP_OK, write(c.get()));
    EXPECT_EQ(SOAP_OK, soap_end_send(c.get()));
    return out;
}

TEST(JobControlText, WritesTheRuntimesBytesInEveryModeForTextAndAttributes) {
    for (const std::string& text : HardTexts())
        for (const soap_mode mode : kModes)
            for (const int flag : {0, 1})
                for (const bool buffered : {false, true}) {
                    const std::string before =
                        Sent(mode, buffered, [&](struct soap* s) { return soap_string_out(s, text.c_str(), flag); });
                    const std::string after =
                        Sent(mode, buffered, [&](struct soap* s) { return WriteText(s, text.c_str(), flag); });
                    ASSERT_EQ(before, after) << "text \"" << text << "\" mode " << mode << " flag " << flag;
                }
}

// The answer as the generated writer sends it, and as the runtime's own text
// writer would: the same envelope around the runtime's bytes of the text.
std::string Answer(soap_mode mode, const std::string& result) {
    return Sent(mode, true, [&](struct soap* s) {
        _ixagd__GetDataResponse a;
        a.soap_default(s);
        a.GetDataResult = result;
        return soap_envelope_begin_out(s) || soap_body_begin_out(s) || a.soap_put(s, "ixagd:GetDataResponse", "") ||
               soap_body_end_out(s) || soap_envelope_end_out(s);
    });
}

// A GetData answer read as the stub reads it, on a guarded context: the
// call's code, as the stub ends it.
int ReadAnswer(soap_mode mode, const std::string& message, std::string* result) {
    SoapContext c(mode);
    EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
    std::istringstream in(message);
    c.get()->is = &in;
    _ixagd__GetDataResponse answer;
    if (!soap_begin_recv(c.get()) && !soap_envelope_begin_in(c.get()) && !RecvJobControlHeader(c.get()) &&
        !soap_body_begin_in(c.get()) && !RecvJobControlAnswer(c.get(), answer, "ixagd:GetDataResponse") &&
        !soap_body_end_in(c.get()) && !soap_envelope_end_in(c.get()))
        soap_end_recv(c.get());
    *result = answer.GetDataResult;
    return CloseJobControlAnswer(c.get());
}

TEST(JobControlText, MessagesAreByteForByteTheRuntimesAndReadBackTheSame) {
    const std::string marker = "QVTEXTMARKER";
    for (const soap_mode mode : {kModes[0], kModes[1]}) {
        const std::string around = Answer(mode, marker);
        const size_t at = around.find(marker);
        ASSERT_NE(std::string::npos, at);
        for (const std::string& text : HardTexts()) {
            if (text.empty()) continue;  // an empty result is an empty element
            const std::string escaped =
                Sent(mode, false, [&](struct soap* s) { return soap_string_out(s, text.c_str(), 0); });
            const std::string message = Answer(mode, text);
            ASSERT_EQ(around.substr(0, at) + escaped + around.substr(at + marker.size()), message)
                << text << " mode " << mode;
            // Read back as the stub reads it, guarded as the client is.
            std::string back;
            const bool read = ReadAnswer(mode, message, &back) == SOAP_OK;
            // The runtime's own reading of the escaped text is what it gives
            // (the runtime refuses some bytes it writes raw).
            SoapContext r(mode);
            ASSERT_EQ(SOAP_OK, GuardAnswers(r.get()));
            std::istringstream text_in("<a>" + escaped + "</a>");
            r.get()->is = &text_in;
            ASSERT_EQ(SOAP_OK, soap_begin_recv(r.get()) || soap_element_begin_in(r.get(), "a", 0, nullptr));
            const char* runtime = soap_string_in(r.get(), 1, 0, -1, nullptr);
            const bool runtime_read = runtime && !soap_element_end_in(r.get(), "a");
            ASSERT_EQ(runtime_read, read) << text << " mode " << mode;
            if (read) {
                EXPECT_EQ(std::string(runtime), back) << text << " mode " << mode;
            }
        }
    }
}

// The guard's verdict on an answer whose long text holds, past a run of
// plain text and at either side of a block's end, what it must refuse.
TEST(JobControlText, TheGuardJudgesWhatFollowsLongText) {
    const std::string marker = "QVTEXTMARKER";
    const std::string around = Answer(kModes[0], marker);
    const size_t at = around.find(marker);
    ASSERT_NE(std::string::npos, at);
    const struct {
        std::string tail;
        int error;
    } cases[] = {
        {"a/b x>y &amp; \"q\" 'a'", SOAP_OK},
        {"a/>b", SOAP_SYNTAX_ERROR},
        {"a</x>b", SOAP_SYNTAX_ERROR},
        {"a<x>b", SOAP_SYNTAX_ERROR},
        {std::string("a\0b", 3), SOAP_SYNTAX_ERROR},
        {"a&#0;b", SOAP_SYNTAX_ERROR},
    };
    for (const auto& c : cases)
        for (const size_t run : {size_t{10}, size_t{65530}, size_t{65536} - at - 1, size_t{200000}}) {
            const std::string message =
                around.substr(0, at) + std::string(run, 'x') + c.tail + around.substr(at + marker.size());
            std::string back;
            EXPECT_EQ(c.error, ReadAnswer(kModes[0], message, &back)) << c.tail << " after " << run;
        }
}

// Wire text, as peers send it between an element's tags.
std::vector<std::string> HardWireTexts() {
    std::vector<std::string> t = {
        "", "plain", "&lt;&gt;&amp;&quot;&apos;", "&lt", "&am", "&amp", "&abc;", "&;", "&", "&#60;&#x3c;&#38;",
        "&#233;&#xE9;&#x20AC;&#x1F600;", "&#x0001F600;", "&#0;", "&#xD800;", ">\"'", "caf\xc3\xa9 \xe2\x82\xac "
        "\xf0\x9f\x98\x80", "\xff\x80", "<![CDATA[<b>&amp;]]>", "a<!-- c -->b", "a<?pi x?>b", "]]>", "a<b>c</b>d",
        "a<b/>c", "\t\n\r x \r\n", "\x01\x1f",
        // UTF-8 at the edges of each length, and bytes that are none
        "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xc0\xaf",
        "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
        "\xf8\x88\x80\x80\x80", "\xe2\x82x", "\xe2\x82", "\x80\xbf", "\xc3\xa9\xc3",
    };
    // A long text over the runtime's input buffer, a reference where it ends.
    t.push_back(std::string(70000, 'x').append("&amp;").append(70000, 'y'));
    std::mt19937 random(1978);
    const std::string pieces[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "&#60;", "&#x1F600;", "&#233;", "\xc3\xa9",
                                  "\xf0\x9f\x98\x80", "<![CDATA[x&y]]>", "<!--c-->", "\"", "'", ">", "]]>", "abc",
                                  "\r\n", "\t", "&am", "&x;", "0123456789", "\xe2\x82\xac", "\xc3", "\xed\xa0\x80"};
    for (int i = 0; i < 300; ++i) {
        std::string s;
        for (int n = static_cast<int>(random() % 60); n > 0; --n) s += pieces[random() % std::size(pieces)];
        t.push_back(s);
    }
    return t;
}

// A peer's bytes, received at most step bytes at a time.
struct Steps {
    std::string bytes;
    size_t step, at = 0;
};
size_t Receive(struct soap* s, char* buf, size_t len) {
    auto* in = static_cast<Steps*>(s->user);
    const size_t n = std::min({len, in->step, in->bytes.size() - in->at});
    in->bytes.copy(buf, n, in->at);
    in->at += n;
    return n;
}

// What a reader gives for an element's wire text: its string and error,
// then the end tag's reading.
struct Read {
    std::string text;
    int error, end;
    bool operator==(const Read& o) const { return text == o.text && error == o.error && end == o.end; }
};
template <class Reader>
Read ReadWith(soap_mode mode, bool guarded, size_t step, const std::string& wire, Reader read) {
    SoapContext c(mode);
    if (guarded) {
        EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
    }
    Steps in{"<a>" + wire + "</a>", step};
    c.get()->user = &in;
    c.get()->frecv = Receive;
    EXPECT_EQ(SOAP_OK, soap_begin_recv(c.get()) || soap_element_begin_in(c.get(), "a", 0, nullptr));
    Read r;
    r.error = read(c.get(), &r.text);
    r.end = r.error ? r.error : soap_element_end_in(c.get(), "a");
    return r;
}

TEST(JobControlText, ReadsTheRuntimesStringsAtAnyCutOfTheInput) {
    for (const std::string& wire : HardWireTexts())
        for (const soap_mode mode : kModes)
            for (const bool guarded : {false, true})
                for (const size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{1} << 20}) {
                    const Read before = ReadWith(mode, guarded, step, wire, [](struct soap* s, std::string* text) {
                        const char* t = soap_string_in(s, 1, 0, -1, nullptr);
                        if (t) *text = t;
                        return t ? SOAP_OK : s->error;
                    });
                    const Read after = ReadWith(mode, guarded, step, wire,
                                                [](struct soap* s, std::string* text) { return ReadText(s, *text); });
                    ASSERT_TRUE(before == after) << "wire \"" << wire.substr(0, 200) << "\" mode " << mode
                                                 << " guarded " << guarded << " step " << step << ": \""
                                                 << before.text.substr(0, 200) << "\" " << before.error << "/"
                                                 << before.end << " against \"" << after.text.substr(0, 200) << "\" "
                                                 << after.error << "/" << after.end;
                    if (step == 1 && wire.size() > 1000) {
                        break;  // a long text's small cuts: one is enough
                    }
                }
}

}  // namespace
}  // namespace qvjc::test
