// The generated job-control schema beside the SOAP wrapper's test schema in
// one process: messages written, read back and written again give the same
// bytes, and every tag written is bound to a namespace.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "JobControlNamespaces.h"
#include "envH.h"
#include "qvjcH.h"
#include "qvtestsrvH.h"
#include "namespace_errors.h"
#include "soap_context.h"

namespace {

using Context = qvjc::test::SoapContext;
using qvjc::test::NamespaceErrors;

// Writes a SOAP envelope with the context's header and one body element.
template <class Put>
std::string Envelope(struct soap* s, Put put) {
    // The flag tells a serializing call from a writing one. The put functions here do any marking
    // themselves along with the writing, so a serializing call is passed over; otherwise the body
    // element would be sent then as well.
    return qvjc::test::Envelope(s, [&](struct soap* c, bool serialize) {
        if (!serialize) put(c);
    });
}

// Reads an envelope written by Envelope; get reads the body element.
template <class Get>
void ReadEnvelope(struct soap* s, const std::string& xml, Get get) {
    std::istringstream in(xml);
    s->is = &in;
    // These calls take the parts of the envelope off the stream in the order they stand there, so
    // none can be moved or left out. An ASSERT here returns from this helper only, and the calling
    // test goes on with whatever was read.
    ASSERT_EQ(SOAP_OK, soap_begin_recv(s));
    ASSERT_EQ(SOAP_OK, soap_envelope_begin_in(s));
    ASSERT_EQ(SOAP_OK, soap_recv_header(s));
    ASSERT_EQ(SOAP_OK, soap_body_begin_in(s));
    get(s);
    ASSERT_EQ(SOAP_OK, s->error);
    ASSERT_EQ(SOAP_OK, soap_body_end_in(s));
    ASSERT_EQ(SOAP_OK, soap_envelope_end_in(s));
    ASSERT_EQ(SOAP_OK, soap_end_recv(s));
    s->is = nullptr;
}

void SetHeader(struct soap* s, const char* session) {
    s->header = soap_new_SOAP_ENV__Header(s);
    // Sets the members to their defaults, so it has to come before the session ID is assigned,
    // which it would otherwise clear.
    soap_default_SOAP_ENV__Header(s, s->header);
    s->header->bsi__SessionID = soap_strdup(s, session);
}

TEST(JobControlSchema, StartSessionRequestReadsBackToTheSameBytes) {
    Context w;
    SetHeader(w.get(), "5f1c7e2a-0000-4000-8000-00000000abcd");
    auto* req = qvjc::soap_new__bsi__StartSession(w.get());
    req->bsi__RequestTicket = qvjc::soap_new_bsi__RequestTicket_USCOREt(w.get());
    req->bsi__RequestTicket->bsi__RequestedLanguage = {"en-us", "de"};
    req->bsi__RequestTicket->bsi__RequestedRole = {"admin"};
    // Called in two steps: put(s) binds the context, and the function it returns takes the
    // request, so one writer serves both the original and the copy read back. soap_serialize comes
    // first because it finds the pointers that occur more than once, which soap_put relies on.
    auto put = [&](struct soap* s) {
        return [s](const qvjc::_bsi__StartSession* r) {
            r->soap_serialize(s);
            return r->soap_put(s, "bsi:StartSession", "");
        };
    };
    const std::string first = Envelope(w.get(), [&](struct soap* s) { put(s)(req); });
    EXPECT_NE(std::string::npos, first.find("<bsi:RequestedLanguage>de</bsi:RequestedLanguage>")) << first;
    EXPECT_NE(std::string::npos, first.find("<bsi:SessionID>5f1c7e2a-0000-4000-"
                                            "8000-00000000abcd</bsi:SessionID>"))
        << first;
    EXPECT_TRUE(NamespaceErrors(first).empty()) << first;

    Context r;
    // The object itself is on the stack, but what its pointers lead to is allocated in r, so r has
    // to live as long as back is used.
    qvjc::_bsi__StartSession back;
    ReadEnvelope(r.get(), first, [&](struct soap* s) {
        EXPECT_NE(nullptr, qvjc::soap_get__bsi__StartSession(s, &back, "bsi:StartSession", ""));
    });
    ASSERT_NE(nullptr, back.bsi__RequestTicket);
    EXPECT_EQ((std::vector<std::string>{"en-us", "de"}), back.bsi__RequestTicket->bsi__RequestedLanguage);
    ASSERT_NE(nullptr, r.get()->header);
    ASSERT_NE(nullptr, r.get()->header->bsi__SessionID);
    const std::string again = Envelope(r.get(), [&](struct soap* s) { put(s)(&back); });
    EXPECT_EQ(first, again);
}

TEST(JobControlSchema, GetDataAnswerReadsBackToTheSameBytes) {
    Context w;
    qvjc::_ixagd__GetDataResponse answer;
    answer.soap_default(w.get());
    // The value holds an escape of its own. On the wire < becomes &lt; and the & of &amp; becomes
    // &amp;amp;, so one round of unescaping gives back exactly this text and not a bare &.
    answer.GetDataResult = "<dd:Status>ready &amp; idle</dd:Status>";
    auto put = [](struct soap* s, const qvjc::_ixagd__GetDataResponse& a) {
        a.soap_serialize(s);
        a.soap_put(s, "ixagd:GetDataResponse", "");
    };
    const std::string first = Envelope(w.get(), [&](struct soap* s) { put(s, answer); });
    EXPECT_NE(std::string::npos, first.find("<GetDataResult>&lt;dd:Status&gt;ready &amp;amp; idle")) << first;
    EXPECT_TRUE(NamespaceErrors(first).empty()) << first;

    Context r;
    qvjc::_ixagd__GetDataResponse back;
    ReadEnvelope(r.get(), first, [&](struct soap* s) {
        EXPECT_NE(nullptr, qvjc::soap_get__ixagd__GetDataResponse(s, &back, "ixagd:GetDataResponse", ""));
    });
    EXPECT_EQ(answer.GetDataResult, back.GetDataResult);
    EXPECT_EQ(first, Envelope(r.get(), [&](struct soap* s) { put(s, back); }));
}

// A device document sits directly in its member's element, with no tag of its
// own; read back, the first child is the document and a second is skipped.
TEST(JobControlSchema, TicketsHoldTheirDocumentDirectly) {
    Context w;
    qvjc::_ixasd__SetData request;
    request.soap_default(w.get());
    const std::string empty = Envelope(w.get(), [&](struct soap* s) {
        request.soap_serialize(s);
        request.soap_put(s, "ixasd:SetData", "");
    });
    EXPECT_NE(std::string::npos, empty.find("<ixasd:SetData><XDM_Document></"
                                            "XDM_Document><ResultsDetails>false</ResultsDetails>"))
        << empty;

    const std::string answer = Envelope(w.get(), [&](struct soap* s) {
        // Sent as raw text, since the test needs two children in the result and the ticket holds
        // only one document.
        soap_send(s,
                  "<ixasd:SetDataResponse><SetDataResult><dd:A>1</dd:A><dd:B>2</"
                  "dd:B></SetDataResult>"
                  "</ixasd:SetDataResponse>");
    });
    Context r;
    qvjc::_ixasd__SetDataResponse back;
    ReadEnvelope(r.get(), answer, [&](struct soap* s) {
        EXPECT_NE(nullptr, qvjc::soap_get__ixasd__SetDataResponse(s, &back, "ixasd:SetDataResponse", ""));
    });
    ASSERT_NE(nullptr, back.SetDataResult.__Ticket.__any);
    // That ReadEnvelope still found the closing tags afterwards shows that dd:B was consumed and
    // not left on the stream.
    EXPECT_STREQ("<dd:A>1</dd:A>", back.SetDataResult.__Ticket.__any);
}

// Enumeration text is escaped on the wire and read back; the qualified-name
// enumerations read their literals as received, bound prefix or not.
TEST(JobControlSchema, EnumerationElementsEscapeAndReadTheirLiterals) {
    Context w;
    qvjc::dd__XPathExpressionSupport_USCOREt support;
    support.soap_default(w.get());
    qvjc::__dd__XPathExpressionSupport_item items[2]{};
    // Each item is a union with a selector beside it: __union_item has to name the member that is
    // set, as the writer picks the member by it.
    items[0].__union_item = SOAP_UNION_qvjc__dd__XPathExpressionSupport_choice_dd__RelationalExpressionEnum_;
    // Characters not allowed in a C++ name are spelled by their hexadecimal codes, so _x003c_x003d
    // is <=, which the check below expects on the wire as &lt;=.
    items[0].union_item.dd__RelationalExpressionEnum_ = qvjc::dd__RelationalExpressionEnum___x003c_x003d;
    items[1].__union_item = SOAP_UNION_qvjc__dd__XPathExpressionSupport_choice_dd__RelationalExpressionEnum_;
    items[1].union_item.dd__RelationalExpressionEnum_ = qvjc::dd__RelationalExpressionEnum___x003c;
    // The writer learns the length only from this count, so it has to match the array. The array
    // is on the stack and is not copied here, so it must outlive the writing.
    support.__size_XPathExpressionSupport = 2;
    support.__XPathExpressionSupport = items;
    support.dd__DefaltIXAXPathType_ = qvjc::dd__DefaltIXAXPathType___x002fdescendant_x003a_x003a_x002a;
    auto put = [](struct soap* s, const qvjc::dd__XPathExpressionSupport_USCOREt& x) {
        x.soap_serialize(s);
        x.soap_put(s, "dd:XPathExpressionSupport_t", "");
    };
    const std::string first = Envelope(w.get(), [&](struct soap* s) { put(s, support); });
    EXPECT_NE(std::string::npos, first.find("<dd:RelationalExpressionEnum>&lt;=</dd:RelationalExpressionEnum>"
                                            "<dd:RelationalExpressionEnum>&lt;</dd:RelationalExpressionEnum>"))
        << first;
    EXPECT_TRUE(NamespaceErrors(first).empty()) << first;
    Context r;
    qvjc::dd__XPathExpressionSupport_USCOREt back;
    ReadEnvelope(r.get(), first, [&](struct soap* s) {
        EXPECT_NE(nullptr,
                  qvjc::soap_get_dd__XPathExpressionSupport_USCOREt(s, &back, "dd:XPathExpressionSupport_t", ""));
    });
    ASSERT_EQ(2, back.__size_XPathExpressionSupport);
    EXPECT_EQ(qvjc::dd__RelationalExpressionEnum___x003c,
              back.__XPathExpressionSupport[1].union_item.dd__RelationalExpressionEnum_);
    EXPECT_EQ(first, Envelope(r.get(), [&](struct soap* s) { put(s, back); }));

    struct Case {
        const char* xml;
        int code;
    };
    // One text is a literal and gives its code 1; the other is a decimal number and is taken as
    // code 2 as it stands.
    for (const Case& k : {Case{"<dd:Units>enum-1:DPI</dd:Units>", 1}, Case{"<dd:Units>2</dd:Units>", 2}}) {
        Context c;
        auto v = static_cast<qvjc::enum_1>(0);
        // Puts a declaration of dd into the opening tag: the case's text after its first nine
        // characters, the tag's name, is appended to a tag start that already carries the
        // declaration. Index 6 must stay the dd entry of the namespace table.
        std::istringstream is(std::string("<dd:Units xmlns:dd=\"") + qvjc::kJobControlNamespaces[6].ns + "\"" +
                              std::string(k.xml).substr(std::string("<dd:Units").size()));
        c.get()->is = &is;
        ASSERT_EQ(SOAP_OK, soap_begin_recv(c.get()));
        ASSERT_NE(nullptr, qvjc::soap_in_enum_1(c.get(), "dd:Units", &v, "enum-1")) << k.xml << " " << c.get()->error;
        c.get()->is = nullptr;
        EXPECT_EQ(k.code, static_cast<int>(v)) << k.xml;
    }
}

TEST(JobControlSchema, LivesBesideTheWrapperTestSchema) {
    Context c;
    std::ostringstream out;
    c.get()->os = &out;
    struct qvtestsrv::ns__Modern other {};
    other.who = const_cast<char*>("printer");
    // Both writers use the same context and stream, so the output holds one document after the
    // other and is searched for each rather than compared whole.
    ASSERT_EQ(SOAP_OK, qvtestsrv::soap_write_ns__Modern(c.get(), &other));
    qvjc::_bsi__GetSupportedLanguages mine;
    mine.soap_default(c.get());
    ASSERT_EQ(SOAP_OK, qvjc::soap_write__bsi__GetSupportedLanguages(c.get(), &mine));
    c.get()->os = nullptr;
    EXPECT_NE(std::string::npos, out.str().find("<who>printer</who>")) << out.str();
    EXPECT_NE(std::string::npos, out.str().find("bsi:GetSupportedLanguages")) << out.str();
}

// Every literal of an enumeration's table converts to its code and back.
TEST(JobControlSchema, EnumerationLiteralsConvertBothWays) {
    Context c;
    struct Case {
        const char* text;
        int code;
    };
    for (const Case& k : {Case{"on", 0}, Case{"off", 1}}) {
        qvjc::dd__OnOff v{};
        ASSERT_EQ(SOAP_OK, qvjc::soap_s2dd__OnOff(c.get(), k.text, &v)) << k.text;
        EXPECT_EQ(k.code, static_cast<int>(v));
        EXPECT_STREQ(k.text, qvjc::soap_dd__OnOff2s(c.get(), v));
    }
    for (const Case& k : {Case{"<=", 0}, Case{"<", 1}}) {
        qvjc::dd__RelationalExpressionEnum v{};
        ASSERT_EQ(SOAP_OK, qvjc::soap_s2dd__RelationalExpressionEnum(c.get(), k.text, &v)) << k.text;
        EXPECT_EQ(k.code, static_cast<int>(v));
        EXPECT_STREQ(k.text, qvjc::soap_dd__RelationalExpressionEnum2s(c.get(), v));
    }
    qvjc::enum_1 units{};
    ASSERT_EQ(SOAP_OK, qvjc::soap_s2enum_1(c.get(), "enum-1:DPI", &units));
    EXPECT_EQ(qvjc::enum_1__enum_1__DPI, units);
}

// Reads one enumeration element of a document with the generated reader.
template <class T, class In>
bool ReadElement(struct soap* s, const std::string& xml, T* value, In in) {
    std::istringstream is(xml);
    s->is = &is;
    // The steps run in order and stop at the first that fails. The generated reader returns a
    // pointer, null on failure, which serves as the condition. The tag is fixed, so this helper
    // reads dd:OnOff elements only.
    const bool ok =
        soap_begin_recv(s) == SOAP_OK && in(s, "dd:OnOff", value, "dd:OnOff") && soap_end_recv(s) == SOAP_OK;
    s->is = nullptr;
    return ok;
}

// Enumeration texts read as the printer's peers read them: any decimal code,
// empty text as code 0; the words themselves byte for byte.
TEST(JobControlSchema, EnumerationTextsReadWithoutRangeCheck) {
    Context c;
    struct Case {
        const char* text;
        int error;
        int code;
        const char* written;
    };
    // Code 1 is written as the word off, while 7 has no word and is written as a number. Signs are
    // allowed, but hexadecimal, other letter case and trailing text are refused.
    const Case cases[] = {
        {"on", SOAP_OK, 0, "on"},  {"1", SOAP_OK, 1, "off"},  {"7", SOAP_OK, 7, "7"},   {"-1", SOAP_OK, -1, "-1"},
        {"+1", SOAP_OK, 1, "off"}, {"", SOAP_OK, 0, "on"},    {"ON", SOAP_TYPE, 5, ""}, {"On", SOAP_TYPE, 5, ""},
        {"0x1", SOAP_TYPE, 5, ""}, {"1 2", SOAP_TYPE, 5, ""},
    };
    for (const Case& k : cases) {
        // No accepted row gives 5, so a 5 afterwards shows that a refused text left the value
        // alone.
        auto v = static_cast<qvjc::dd__OnOff>(5);
        c.get()->error = SOAP_OK;
        EXPECT_EQ(k.error, qvjc::soap_s2dd__OnOff(c.get(), k.text, &v)) << k.text;
        EXPECT_EQ(k.code, static_cast<int>(v)) << k.text;
        if (k.error == SOAP_OK) {
            EXPECT_STREQ(k.written, qvjc::soap_dd__OnOff2s(c.get(), v)) << k.text;
        }
    }
    struct Flag {
        const char* text;
        qvjc::xsd__boolean value;
    };
    for (const Flag& f : {Flag{"true", qvjc::xsd__boolean__true}, Flag{"1", qvjc::xsd__boolean__true},
                          Flag{"2", qvjc::xsd__boolean__true}, Flag{"-1", qvjc::xsd__boolean__true},
                          Flag{"false", qvjc::xsd__boolean__false}, Flag{"0", qvjc::xsd__boolean__false},
                          Flag{"", qvjc::xsd__boolean__false}}) {
        // Starts from 7, which is neither flag, so a reader that set nothing would be caught. Any
        // number but zero then counts as true, 2 and -1 included.
        auto b = static_cast<qvjc::xsd__boolean>(7);
        c.get()->error = SOAP_OK;
        ASSERT_EQ(SOAP_OK, qvjc::soap_s2xsd__boolean(c.get(), f.text, &b)) << f.text;
        EXPECT_EQ(f.value, b) << f.text;
    }
    auto b = qvjc::xsd__boolean__false;
    EXPECT_EQ(SOAP_TYPE, qvjc::soap_s2xsd__boolean(c.get(), "yes", &b));
    // A decimal flag is a 32-bit number: beyond it, no flag at all.
    for (const Flag& f :
         {Flag{"2147483647", qvjc::xsd__boolean__true}, Flag{"-2147483648", qvjc::xsd__boolean__true}}) {
        c.get()->error = SOAP_OK;
        EXPECT_EQ(SOAP_OK, qvjc::soap_s2xsd__boolean(c.get(), f.text, &b)) << f.text;
        EXPECT_EQ(f.value, b) << f.text;
    }
    // One past each 32-bit limit, then numbers whose low 32 bits would pass for a flag: 4294967296
    // is 2^32 and would be cut to 0, 4294967297 to 1 and the largest signed 64-bit number to -1.
    for (const char* text : {"2147483648", "-2147483649", "4294967296", "4294967297", "9223372036854775807"}) {
        c.get()->error = SOAP_OK;
        EXPECT_EQ(SOAP_TYPE, qvjc::soap_s2xsd__boolean(c.get(), text, &b)) << text;
    }
}

// The code an enumeration element "<e>text</e>" reads as, -1 when it fails.
template <class T, class In>
int ReadEnumeration(In in, const std::string& text) {
    Context c;
    std::istringstream is("<e>" + text + "</e>");
    c.get()->is = &is;
    T value{};
    const bool ok = soap_begin_recv(c.get()) == SOAP_OK && in(c.get(), "e", &value, nullptr) &&
                    soap_end_recv(c.get()) == SOAP_OK;
    c.get()->is = nullptr;
    // As -1 stands for failure, this suits only texts whose code is another number; the text -1
    // itself would read as code -1 and look the same.
    return ok ? static_cast<int>(value) : -1;
}

// An enumeration's text reads a reference of any length as its character
// and a plain '>' as itself.
TEST(JobControlSchema, EnumerationTextsReadMarkupCharactersAndReferences) {
    struct Case {
        const char* text;
        int code;
    };
    // 6F hexadecimal is 111 decimal, the letter o, so the first row reads as on, and the third as
    // off once its blanks are trimmed. A second semicolon makes the text "on;", and U+1F600 is a
    // character but no word of the table, so both fail.
    for (const Case& k : {Case{"&#x0006F;n", qvjc::dd__OnOff__on}, Case{"o&#x0006E;", qvjc::dd__OnOff__on},
                          Case{" &#0000111;ff ", qvjc::dd__OnOff__off},
                          Case{"&#x0006f;&#x00066;&#x00066;", qvjc::dd__OnOff__off},
                          Case{"&#x6F;n", qvjc::dd__OnOff__on}, Case{"o&#x0006E;;", -1}, Case{"&#x1F600;", -1}})
        EXPECT_EQ(k.code, ReadEnumeration<qvjc::dd__OnOff>(qvjc::soap_in_dd__OnOff, k.text)) << k.text;
    // A plain > may stand in XML text, but < opens a tag, so <= is read only when its first
    // character is escaped.
    for (const Case& k : {Case{">", qvjc::dd__RelationalExpressionEnum___x003e},
                          Case{">=", qvjc::dd__RelationalExpressionEnum___x003e_x003d},
                          Case{"&gt;=", qvjc::dd__RelationalExpressionEnum___x003e_x003d},
                          Case{"&#x0003E;", qvjc::dd__RelationalExpressionEnum___x003e},
                          Case{"&lt;=", qvjc::dd__RelationalExpressionEnum___x003c_x003d}, Case{"<=", -1}})
        EXPECT_EQ(k.code, (ReadEnumeration<qvjc::dd__RelationalExpressionEnum>(
                              qvjc::soap_in_dd__RelationalExpressionEnum, k.text)))
            << k.text;
    // Here the reference is part of a charset name: hexadecimal 201 is U+0201, and decimal 530 is
    // hexadecimal 212, so U+0212. The letters jis with one of these characters give the same codes
    // as the spelled-out names in the next test.
    for (const Case& k : {Case{"jis&#x00201;", 176}, Case{"jis&#x201;", 176}, Case{"jis&#530;-1990", 177}})
        EXPECT_EQ(k.code, ReadEnumeration<qvjc::pwg__CharsetWKV>(qvjc::soap_in_pwg__CharsetWKV, k.text)) << k.text;
}

TEST(JobControlSchema, JisCharsetsReadInBothFormsAndWriteOne) {
    Context c;
    struct Case {
        const char* text;
        int code;
    };
    // The bytes C8 81 are U+0201 in UTF-8 (8 times 64 plus 1 is 513) and C8 92 are U+0212 (8 times
    // 64 plus 18 is 530), the characters that the references above stand for.
    for (const Case& k : {Case{"jis-x0201", 176}, Case{"jis\xc8\x81", 176}, Case{"jis-x0212-1990", 177},
                          Case{"jis\xc8\x92-1990", 177}}) {
        auto v = static_cast<qvjc::pwg__CharsetWKV>(0);
        c.get()->error = SOAP_OK;
        ASSERT_EQ(SOAP_OK, qvjc::soap_s2pwg__CharsetWKV(c.get(), k.text, &v)) << k.text;
        EXPECT_EQ(k.code, static_cast<int>(v)) << k.text;
    }
    // Two texts share a code, so only one can come back out; it is the ASCII form, whichever was
    // read.
    EXPECT_STREQ("jis-x0201", qvjc::soap_pwg__CharsetWKV2s(c.get(), static_cast<qvjc::pwg__CharsetWKV>(176)));
    EXPECT_STREQ("jis-x0212-1990", qvjc::soap_pwg__CharsetWKV2s(c.get(), static_cast<qvjc::pwg__CharsetWKV>(177)));
}

TEST(JobControlSchema, EnumerationElementsTrimTheirTextAndKeepAnEmptyTag) {
    struct Case {
        const char* xml;
        int code;
    };
    // Empty content between two tags is an empty text and reads as code 0, but a self-closed tag
    // has no text to convert and leaves the value as it was. The start value 5 makes the two
    // differ.
    for (const Case& k : {Case{"<dd:OnOff> on \n</dd:OnOff>", 0}, Case{"<dd:OnOff>\toff </dd:OnOff>", 1},
                          Case{"<dd:OnOff></dd:OnOff>", 0}, Case{"<dd:OnOff/>", 5}}) {
        Context c;
        auto v = static_cast<qvjc::dd__OnOff>(5);
        const std::string xml = std::string("<dd:OnOff xmlns:dd=\"") + qvjc::kJobControlNamespaces[6].ns + "\"" +
                                std::string(k.xml).substr(std::string("<dd:OnOff").size());
        ASSERT_TRUE(ReadElement(c.get(), xml, &v, qvjc::soap_in_dd__OnOff)) << xml << " error " << c.get()->error;
        EXPECT_EQ(k.code, static_cast<int>(v)) << xml;
    }
}

}  // namespace
