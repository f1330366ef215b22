// A guarded context reads numeric character references of any length as
// their characters wherever the runtime reads text (attribute values, a
// string's text after a child element, a comment or CDATA, a reference cut
// by the input buffer's end or a chunk's), leaves CDATA as it is, keeps
// markup characters references and leaves references to no character to be
// refused or read as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "JobControlNamespaces.h"
#include "JobControlReceive.h"
#include "jobcontrol_wire.h"
#include "qvjcH.h"

namespace qvjc::test {
namespace {

const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kA = "\xE3\x81\x82";          // U+3042

std::string Declarations() {
    std::string d;
    for (const struct Namespace* n = kJobControlNamespaces; n->id; ++n)
        for (const char* p : {"SOAP-ENV", "dd", "ixagd"})
            if (std::string(n->id) == p) d += std::string(" xmlns:") + p + "=\"" + n->ns + "\"";
    return d;
}

std::string Envelope(const std::string& body) {
    return "<SOAP-ENV:Envelope" + Declarations() + "><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string GetDataAnswer(const std::string& result) {
    return Envelope("<ixagd:GetDataResponse><GetDataResult>" + result + "</GetDataResult></ixagd:GetDataResponse>");
}

// The answer's bytes in receives of random sizes, from a reference's
// longest up.
struct Receives {
    std::istream* in;
    std::mt19937 rng;
};
size_t ReceiveSome(struct soap* s, char* buf, size_t len) {
    auto* r = static_cast<Receives*>(s->user);
    r->in->read(buf, static_cast<std::streamsize>(std::min<size_t>(len, 24 + r->rng() % 300)));
    return static_cast<size_t>(r->in->gcount());
}

// A GetData call's receive half over answer (bare XML or an HTTP message):
// its code and the result read; receives of random sizes with a seed.
int GetData(const std::string& answer, std::string* result, bool guarded = true, soap_mode mode = 0,
            unsigned seed = 0) {
    Context c;
    soap_set_imode(c.get(), SOAP_C_UTFSTRING | mode);
    Receives receives{nullptr, std::mt19937(seed)};
    if (seed) {
        c.get()->user = &receives;
        c.get()->frecv = ReceiveSome;
    }
    if (guarded) {
        EXPECT_EQ(SOAP_OK, GuardAnswers(c.get()));
    }
    std::istringstream in(answer);
    c.get()->is = &in;
    receives.in = &in;
    _ixagd__GetDataResponse response;
    const int error = soap_recv___ixawsdl__GetData(c.get(), response);
    c.get()->is = nullptr;
    *result = response.GetDataResult;
    return error;
}

std::string Chunk(const std::string& part) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    return size + part + "\r\n";
}

// xml over HTTP in two chunks, the first cut at cut.
std::string Chunked(const std::string& xml, size_t cut) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunk(xml.substr(0, cut)) + Chunk(xml.substr(cut)) + "0\r\n\r\n";
}

std::string WithLength(const std::string& xml) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

TEST(JobControlReferences, StringsReadLongReferencesWhereverTheTextIs) {
    const struct {
        const char* what;
        std::string text;
        std::string read;
    } cases[] = {
        {"alone", "a&#x1F600;b&#12354;c&#x00041;", "a" + kSmile + "b" + kA + "cA"},
        {"after a child element", "x<b>y</b>&#x1F600;&#x0003C;z", "x<b>y</b>" + kSmile + "<z"},
        {"after a comment", "x<!-- &#x1F600; -->&#x1F600;&#0000065;", "x" + kSmile + "A"},
        {"after a comment ended by \"-- >\"", "x<!-- -- >&#x1F600;", "x" + kSmile},
        {"after a processing instruction", "x<?pi &#x1F600; ?>&#x1F600;", "x" + kSmile},
        {"after CDATA", "x<![CDATA[<c>]]>&#x1F600;z", "x<c>" + kSmile + "z"},
        {"in CDATA, as it is", "<![CDATA[&#x1F600;&#x0003C;]]]>&#x1F600;", "&#x1F600;&#x0003C;]" + kSmile},
        {"in CDATA of another word", "<![X[&#x1F600;]]>", "&#x1F600;"},
        {"markup characters", "&#x0003C;b&#x0003E;&#x00026;&#60;", "<b>&<"},
    };
    for (const auto& k : cases) {
        std::string read;
        for (const std::string& answer : {GetDataAnswer(k.text), WithLength(GetDataAnswer(k.text))}) {
            EXPECT_EQ(SOAP_OK, GetData(answer, &read)) << k.what;
            EXPECT_EQ(k.read, read) << k.what;
        }
    }
}

// Where the input is Latin-1, a long reference is shortened rather than
// written in UTF-8.
TEST(JobControlReferences, LatinInputReadsShortenedReferences) {
    std::string read;
    EXPECT_EQ(SOAP_OK, GetData(GetDataAnswer("&#x000E9;\xE9&#x0FFFF;&#x0003C;&#12354;"), &read, true, SOAP_ENC_LATIN));
    EXPECT_EQ("\xC3\xA9\xC3\xA9\xEF\xBF\xBF<" + kA, read);
}

// References that stand for no character are left to the runtime and the
// guard: the call ends and reads as the runtime alone has it.
TEST(JobControlReferences, ReferencesToNoCharacterReadAsBefore) {
    for (const char* text : {"&#xD800;", "&#x110000;", "&#x1G600;", "&#X1F600;", "&#x1F600", "&#1114112;"}) {
        std::string plain, guarded;
        const std::string answer = GetDataAnswer(std::string("a") + text + "b");
        EXPECT_EQ(GetData(answer, &plain, false), GetData(answer, &guarded)) << text;
        EXPECT_EQ(plain, guarded) << text;
    }
    // What the runtime reads as a NUL stays one, which the guard refuses:
    // zero, no digits, and more leading zeros than a reference is read with.
    std::string read;
    for (const char* text : {"&#0;", "&#x0000000;", "&#;", "&#x;", "&#x0000000000000000000001F600;"})
        EXPECT_EQ(SOAP_SYNTAX_ERROR, GetData(GetDataAnswer(text), &read)) << text;
}

TEST(JobControlReferences, AttributeValuesReadLongReferences) {
    const std::string xml = Envelope(
        "<dd:Service name=\"a&#x1F600;b&#x0003C;\" version=\"&#12354;&#x0000000041;&#x00026;&#x22;\"/>");
    Context c;
    soap_set_imode(c.get(), SOAP_C_UTFSTRING);
    ASSERT_EQ(SOAP_OK, GuardAnswers(c.get()));
    int error = 0;
    auto* service = static_cast<dd__Service*>(ReadEnvelope(c.get(), xml, "dd:Service", SOAP_TYPE_qvjc_dd__Service, &error));
    ASSERT_EQ(SOAP_OK, error);
    ASSERT_NE(nullptr, service);
    ASSERT_NE(nullptr, service->name);
    ASSERT_NE(nullptr, service->version);
    EXPECT_EQ("a" + kSmile + "b<", *service->name);
    EXPECT_EQ(kA + "A&\"", *service->version);
    EXPECT_EQ(SOAP_OK, AnswerVerdict(c.get()));
}

// A reference cut at each of its bytes: by the end of the runtime's 64 KB
// input buffer, by a chunk's end past the buffer's, and by a chunk's end in
// the same buffer, once or twice.
TEST(JobControlReferences, ReferencesCutByTheBufferOrAChunk) {
    const std::string head =
        GetDataAnswer("").substr(0, GetDataAnswer("").find("<GetDataResult>") + std::string("<GetDataResult>").size());
    for (const std::string& reference : {std::string("&#x1F600;"), std::string("&#x0000041;"), std::string("&#x0003C;")}) {
        const std::string character = reference == "&#x1F600;" ? kSmile : reference == "&#x0003C;" ? "<" : "A";
        for (size_t cut = 1; cut < reference.size(); ++cut) {
            SCOPED_TRACE(reference + " cut after " + std::to_string(cut));
            const size_t at = 65536 - cut;  // where the reference begins
            const std::string pad(at - head.size(), 'p');
            const std::string xml = GetDataAnswer(pad + reference + "z" + reference);
            ASSERT_EQ(reference, xml.substr(at, reference.size()));
            const std::string expected = pad + character + "z" + character;
            std::string read;
            EXPECT_EQ(SOAP_OK, GetData(xml, &read));
            EXPECT_EQ(expected, read);
            EXPECT_EQ(SOAP_OK, GetData(Chunked(xml, at + cut), &read));
            EXPECT_EQ(expected, read);
            const std::string small = GetDataAnswer("a" + reference + "b");
            const size_t in = small.find(reference) + cut;
            EXPECT_EQ(SOAP_OK, GetData(Chunked(small, in), &read));
            EXPECT_EQ("a" + character + "b", read);
            // Cut twice: a chunk of one byte of it between.
            if (cut + 1 < reference.size()) {
                EXPECT_EQ(SOAP_OK, GetData("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                               Chunk(small.substr(0, in)) + Chunk(small.substr(in, 1)) +
                                               Chunk(small.substr(in + 1)) + "0\r\n\r\n",
                                           &read));
                EXPECT_EQ("a" + character + "b", read);
            }
        }
    }
}

// Many references among comments and CDATA, over 64 KB, received in
// blocks of random sizes no shorter than a reference: read as when
// received whole; and in chunks of random sizes.
TEST(JobControlReferences, BlocksOfAnySizeReadTheSame) {
    std::string text, read;
    for (int i = 0; i < 1500; ++i)
        text += "x&#x1F600;y&#x0003C;&#12354;<!-- &#x1F600; -->&#x0000041;<![CDATA[&#x1F600;]]>&#233;";
    const std::string xml = GetDataAnswer(text);
    std::string expected;
    EXPECT_EQ(SOAP_OK, GetData(xml, &expected));
    ASSERT_EQ(0u, expected.find("x" + kSmile + "y<" + kA + "A&#x1F600;\xC3\xA9x"));
    std::mt19937 rng(68);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0, n; at < xml.size(); at += n) {
            n = std::min<size_t>(xml.size() - at, 24 + rng() % 2000);
            chunked += Chunk(xml.substr(at, n));
        }
        chunked += "0\r\n\r\n";
        for (const std::string& answer : {xml, WithLength(xml)}) {
            EXPECT_EQ(SOAP_OK, GetData(answer, &read, true, 0, seed)) << seed;
            EXPECT_EQ(expected, read) << seed;
        }
        // Chunks may leave pieces shorter than a reference: read right, or
        // (a reference given as received that the runtime reads as a NUL)
        // refused, never read otherwise.
        const int error = GetData(chunked, &read, true, 0, seed);
        if (error) {
            EXPECT_EQ(SOAP_SYNTAX_ERROR, error) << seed;
        } else {
            EXPECT_EQ(expected, read) << seed;
        }
    }
}

}  // namespace
}  // namespace qvjc::test
