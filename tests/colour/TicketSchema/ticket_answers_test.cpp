// The printer's answers as the ticket judges them: an outcome or result that
// is absent is known as absent, and bad answers end with an error in bounded
// time.
#include <chrono>
#include <functional>
#include "ColourTicketAnswers.h"
#include "ticket_wire.h"

namespace qvcc::test {
namespace {

// Adjacent literals merge at compile time, so the path must be a literal too, and the result can
// stand in the middle of a longer one.
#define QVCC_NS(path) "http://" QVCC_SCHEMA_HOST path

// One answer class: its root, the attribute it is judged by, and whether a
// document read as it succeeded (no answer read is no success).
struct Answer {
    // Root tag with its prefix, as it is handed to Read. The test cuts the local name out of it,
    // so it needs a colon.
    const char* root;
    const char* attribute;
    // Returns SOAP_OK or the context's error, and sets *succeeded on each call, also when nothing
    // could be read.
    std::function<int(struct soap*, const std::string&, bool* succeeded)> read;
};

// The member pointer is a template argument, so one reader serves answers judged by different
// members. The member is itself a pointer because the attribute may be absent; it goes to
// Succeeded as it is, null included, so absence is judged there and not here.
template <class T, class R, R* T::*member>
Answer Judge(const char* root, const char* attribute) {
    return {root, attribute, [root](struct soap* s, const std::string& text, bool* succeeded) {
                T* answer = Read<T>(s, text, root);
                *succeeded = answer && Succeeded(answer->*member);
                return answer ? SOAP_OK : s->error;
            }};
}
// The name is given twice because the C++ type has underscores where the XML root has hyphens.
#define QVCC_CALIBRATION(name, root) \
    Judge<_Calibration__##name, enum Calibration__Outcome, &_Calibration__##name::outcome>("Calibration:" root, "outcome")
#define QVCC_REMOTE(name, root) \
    Judge<_RemoteManagement__##name, enum RemoteManagement__Result, &_RemoteManagement__##name::result>( \
        "RemoteManagement:" root, "result")

// Twelve answer classes are each read from seven documents, so a class whose absent attribute
// passed for success would show up by name in the trace.
TEST(ColourTicketAnswers, AnAnswerWithoutItsOutcomeOrResultFailed) {
    const Answer answers[] = {
        QVCC_CALIBRATION(NEW_CALIBRATION_RESPONSE, "NEW-CALIBRATION-RESPONSE"),
        QVCC_CALIBRATION(NEW_PROFILE_RESPONSE, "NEW-PROFILE-RESPONSE"),
        QVCC_CALIBRATION(GET_STATUS_RESPONSE, "GET-STATUS-RESPONSE"),
        QVCC_CALIBRATION(CANCEL_RESPONSE, "CANCEL-RESPONSE"),
        QVCC_REMOTE(EXECUTE_COMMAND_RESPONSE, "EXECUTE-COMMAND-RESPONSE"),
        QVCC_REMOTE(TRIGGER_CALIBRATION_RESPONSE, "TRIGGER-CALIBRATION-RESPONSE"),
        QVCC_REMOTE(ENUM_MEDIA_SOURCES_RESPONSE, "ENUM-MEDIA-SOURCES-RESPONSE"),
        QVCC_REMOTE(CHANGE_LOADED_PAPER_TYPE_RESPONSE, "CHANGE-LOADED-PAPER-TYPE-RESPONSE"),
        QVCC_REMOTE(ENUM_QUEUES_RESPONSE, "ENUM-QUEUES-RESPONSE"),
        QVCC_REMOTE(ENUM_QUEUE_RESPONSE, "ENUM-QUEUE-RESPONSE"),
        QVCC_REMOTE(GET_JOB_INFO_RESPONSE, "GET-JOB-INFO-RESPONSE"),
        QVCC_REMOTE(SET_JOB_INFO_RESPONSE, "SET-JOB-INFO-RESPONSE"),
    };
    for (const Answer& a : answers) {
        // Steps past the colon: "Calibration:CANCEL-RESPONSE" leaves "CANCEL-RESPONSE".
        const std::string local = strchr(a.root, ':') + 1;
        const bool calibration = a.root[0] == 'C';
        // The prefix "a" differs from the one in the root tag, so the match has to go by
        // namespace. The tag is left open for each case to add its attribute and the end.
        const std::string open = "<a:" + local + " xmlns:a=\"" +
                                 (calibration ? QVCC_NS("/Calibration") : QVCC_NS("/RemoteManagement")) + "\"";
        const std::string ok = calibration ? "OK" : "RESULT-OK";
        // The value 0 is the success value of both enumerations and may be sent as a number. 4 and
        // 99 read without error but are no success. Attribute names are case-sensitive, so
        // "Outcome" and "Result" count as absent. Absence is an error of the read itself only in
        // strict mode.
        struct Case {
            std::string document;
            soap_mode mode;
            int error;
            bool succeeded;
        } cases[] = {
            {open + " " + a.attribute + "=\"" + ok + "\"/>", SOAP_IO_DEFAULT, SOAP_OK, true},
            {open + " " + a.attribute + "=\"0\"/>", SOAP_IO_DEFAULT, SOAP_OK, true},
            {open + " " + a.attribute + "=\"4\"/>", SOAP_IO_DEFAULT, SOAP_OK, false},
            {open + " " + a.attribute + "=\"99\"/>", SOAP_IO_DEFAULT, SOAP_OK, false},
            {open + "/>", SOAP_IO_DEFAULT, SOAP_OK, false},
            {open + " Outcome=\"OK\" Result=\"RESULT-OK\"/>", SOAP_IO_DEFAULT, SOAP_OK, false},
            {open + "/>", SOAP_XML_STRICT, SOAP_OCCURS, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.document);
            Context s(c.mode);
            // Starts as the opposite of what is expected, so a reader that never set it would fail
            // the check below.
            bool succeeded = !c.succeeded;
            const int err = a.read(s, c.document, &succeeded);
            // Only success or failure is compared here; the exact error code may differ from the
            // one in the table.
            if (c.error == SOAP_OK)
                EXPECT_EQ(SOAP_OK, err);
            else
                EXPECT_NE(SOAP_OK, err);
            EXPECT_EQ(c.succeeded, succeeded);
        }
    }
}

// Here OK is the number 1, not 0 as in the calibration answers. The outcome is held by value, so
// an absent one cannot be null and has to read as something other than OK. In each case the
// document itself is still read.
TEST(ColourTicketAnswers, APaperAnswerSucceedsOnlyWithOutcomeOk) {
    struct Case {
        const char* outcome;  // attribute text, or null for none
        bool succeeded;
    } cases[] = {{"OK", true}, {"1", true}, {"UNDEFINED", false}, {nullptr, false}, {"99", false}};
    for (const Case& c : cases) {
        Context s;
        const std::string text = std::string("<GET-MEDIUM-LIST-VERSION-RESPONSE") +
                                 (c.outcome ? std::string(" outcome=\"") + c.outcome + "\"" : "") +
                                 "><Version>4</Version></GET-MEDIUM-LIST-VERSION-RESPONSE>";
        auto* r = Read<_PaperManagement__GET_MEDIUM_LIST_VERSION_RESPONSE>(s, text, "GET-MEDIUM-LIST-VERSION-RESPONSE");
        ASSERT_NE(nullptr, r) << text;
        EXPECT_EQ(c.succeeded, Succeeded(r->outcome)) << text;
    }
}

// Bad answers of the medium list and the calibration status: each read ends
// with an error (the guard's where it names one), well within a second.
TEST(ColourTicketAnswers, BadAnswersEndWithAnErrorInBoundedTime) {
    // A small valid list from which most of the bad documents are made, so each differs from a
    // good one in a single respect.
    const std::string list = "<GET-MEDIUM-LIST-RESPONSE outcome=\"OK\"><MediumList><Version>1</Version>"
                             "<Medium><MediumId>M</MediumId><Localization language=\"en_US\"><Name>N</Name>"
                             "</Localization></Medium></MediumList></GET-MEDIUM-LIST-RESPONSE>";
    // Inserts before the first match. The anchor must occur in the list: with npos the second
    // substr would throw out_of_range.
    const auto inList = [&list](const char* before, const std::string& inserted) {
        const size_t at = list.find(before);
        return list.substr(0, at) + inserted + list.substr(at);
    };
    std::string crossed = list;
    // 22 is the length of the two end tags together, 7 for Name and 15 for Localization, so just
    // their order changes.
    crossed.replace(crossed.find("</Name></Localization>"), 22, "</Localization></Name>");
    std::string nested;
    // As many end tags as start tags: the nesting is well-formed and its depth alone must stop the
    // read.
    for (int i = 0; i < 10000; ++i) nested += "<x>";
    for (int i = 0; i < 10000; ++i) nested += "</x>";
    // The first 70 characters stop just before the bracket that closes Version's end tag.
    // 4294967297 is 2^32 + 1 and would pass as 1, which is OK, if it were cut to 32 bits;
    // -2147483649 is one below the smallest 32-bit integer. The oversized name is 9 MiB long. The
    // NUL byte is built with a length, because a literal converted to a string would end at it.
    struct Case {
        const char* what;
        std::string document;
        bool status;  // read as a calibration status, else as the list
        int error = 0;  // the error it ends with; 0: any
    } cases[] = {
        {"cut in a tag", list.substr(0, 70), false},
        {"cut in text", list.substr(0, list.find("<Name>") + 7), false},
        {"cut before the root's end", list.substr(0, list.size() - 10), false},
        {"no end at all", "<GET-MEDIUM-LIST-RESPONSE outcome=\"OK\"><MediumList>", false},
        {"outcome past 32 bits", "<GET-MEDIUM-LIST-RESPONSE outcome=\"4294967297\"/>", false},
        {"outcome not a number", "<GET-MEDIUM-LIST-RESPONSE outcome=\"OK!\"/>", false},
        {"percent past 32 bits",
            "<Calibration:GET-STATUS-RESPONSE xmlns:Calibration=\"" QVCC_NS("/Calibration") "\" outcome=\"OK\" "
            "process=\"DONE\" percent=\"99999999999\"/>",
            true},
        {"process past 32 bits",
            "<Calibration:GET-STATUS-RESPONSE xmlns:Calibration=\"" QVCC_NS("/Calibration") "\" outcome=\"OK\" "
            "process=\"-2147483649\" percent=\"1\"/>",
            true},
        {"operation followed by a letter",
            "<Calibration:GET-STATUS-RESPONSE xmlns:Calibration=\"" QVCC_NS("/Calibration") "\" outcome=\"OK\" "
            "process=\"DONE\" percent=\"7a\"/>",
            true},
        {"not XML", "GET-MEDIUM-LIST-RESPONSE", false},
        {"undeclared prefix", "<GET-MEDIUM-LIST-RESPONSE outcome=\"OK\"><q:MediumList/></GET-MEDIUM-LIST-RESPONSE>",
            false},
        {"crossed end tags", crossed, false, SOAP_SYNTAX_ERROR},
        {"surplus end tag", inList("</MediumList>", "</Medium>"), false, SOAP_SYNTAX_ERROR},
        {"10,000 levels deep in a known element", inList("<Medium>", nested), false, SOAP_LEVEL},
        {"over the size cap", inList("</Name>", std::string(9 << 20, 'n')), false, SOAP_EOM},
        {"a NUL byte in text", inList("</Name>", std::string(1, '\0')), false, SOAP_SYNTAX_ERROR},
        {"a NUL reference in text", inList("</Name>", "&#0;"), false, SOAP_SYNTAX_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Context s;
        // The steady clock is not moved by changes of the system time. Building the document and
        // the context lies outside the measured span.
        const auto start = std::chrono::steady_clock::now();
        const bool read =
            c.status ? Read<_Calibration__GET_STATUS_RESPONSE>(s, c.document, "Calibration:GET-STATUS-RESPONSE") != nullptr
                     : Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(s, c.document, "GET-MEDIUM-LIST-RESPONSE") != nullptr;
        EXPECT_FALSE(read);
        // SOAP_OK is 0, so 0 can never be an expected error and is free to mean any.
        if (c.error)
            EXPECT_EQ(c.error, s.get()->error);
        else
            EXPECT_NE(SOAP_OK, s.get()->error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// An answer's strings read numeric character references of any length as
// their characters, one cut by the runtime's 64 KB input buffer included: in
// UTF-8 on a context that keeps it, as the runtime reads the character
// itself on one that does not.
TEST(ColourTicketAnswers, LongReferencesReadAsTheirCharacters) {
    const struct {
        soap_mode mode;
        const char* reference;
        std::string character;
    } cases[] = {
        {SOAP_C_UTFSTRING, "&#x1F600;", "\xF0\x9F\x98\x80"},
        {SOAP_C_UTFSTRING, "&#x0000041;", "A"},
        {SOAP_IO_DEFAULT, "&#x000E9;", "\xE9"},
    };
    const std::string head = "<m:GET-MEDIUM-LIST-RESPONSE xmlns:m=\"" QVCC_NS("/PaperManagement") "\" xmlns:e=\"" QVCC_NS(
                                 "/EngineOperations") "\" outcome=\"OK\"><m:MediumList><e:Version>1</e:Version><e:Medium>"
                             "<e:MediumId>";
    for (const auto& c : cases) {
        const std::string reference = c.reference;
        // The cut is the number of bytes of the reference that lie before the buffer's end. For
        // the nine bytes of "&#x1F600;" the cuts are 1, 4 and 8, the last leaving just the
        // semicolon for the next buffer; 0 means no padding and no split.
        for (size_t cut : {size_t(0), size_t(1), reference.size() / 2, reference.size() - 1}) {
            SCOPED_TRACE(reference + " cut after " + std::to_string(cut));
            // Cut: the name's reference straddles byte 65536.
            const std::string start =
                head + "M" + reference + "</e:MediumId><e:Localization language=\"en_US\"><e:Name>";
            // Makes start and pad together 65536 - cut bytes long, so the reference after them
            // begins cut bytes before the boundary. The subtraction is unsigned and relies on
            // start being far shorter than the buffer.
            const std::string pad = cut ? std::string(65536 - cut - start.size(), 'p') : "";
            // The same reference follows once more after the "N", so text after the split one is
            // shown to be read correctly too.
            const std::string document = start + pad + reference + "N" + reference +
                                         "</e:Name></e:Localization></e:Medium></m:MediumList></m:GET-MEDIUM-LIST-RESPONSE>";
            if (cut) {
                // Checks the test's own layout first: if the reference did not lie across the
                // boundary, the reads below would prove nothing about it.
                ASSERT_EQ(reference, document.substr(65536 - cut, reference.size()));
            }
            Context s(c.mode);
            const auto* answer =
                Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(s, document, "GET-MEDIUM-LIST-RESPONSE");
            ASSERT_NE(nullptr, answer);
            ASSERT_NE(nullptr, answer->MediumList);
            ASSERT_EQ(1u, answer->MediumList->Medium.size());
            const EngineOperations__Medium* medium = answer->MediumList->Medium[0];
            // This reference stands near the start of the document, well away from the boundary.
            EXPECT_EQ("M" + c.character, medium->MediumId);
            ASSERT_NE(nullptr, medium->Localization);
            // Compares the padding as well, so a byte lost or doubled while the buffer is refilled
            // would be noticed.
            EXPECT_EQ(pad + c.character + "N" + c.character, medium->Localization->Name);
        }
    }
}

}  // namespace
}  // namespace qvcc::test
