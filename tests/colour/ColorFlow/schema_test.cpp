// The colour-workflow schema's messages and records written and read back,
// and its enumerations' literals both ways.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <sstream>
#include <string>

#include "envH.h"
#include "ColorFlowNamespaces.h"
#include "owned_soap.h"
#include "qvcfH.h"

using namespace qvcf;

namespace {

// On the heap: a context is too large for many on a test's stack.
class Context : public qv::test::OwnedSoap {
public:
    // The base class is complete by now, so get() can be used. The table has to be in place before
    // anything is read or written, because the prefixes in the texts below, such as PMS and RMS,
    // come from it.
    Context() { UseColorFlowNamespaces(get()); }
};

// The declarations every written root element carries, in table order.
std::string Declarations() {
    std::string out;
    // Each declaration begins with a space, so the result can follow an element's name directly.
    // The table ends at the entry whose id is null.
    for (const Namespace* n = kColorFlowNamespaces; n->id; ++n) out += std::string(" xmlns:") + n->id + "=\"" + n->ns + "\"";
    return out;
}

// A document in written form: "%NS" stands for the declarations.
std::string Doc(std::string text) {
    // The first mark is replaced and no other, which is enough because the root element alone
    // carries the declarations. "<RMS:Result%NS/>" gets them between the name and the slash; a
    // text without the mark passes through with just the XML line put before it.
    size_t at = text.find("%NS");
    if (at != std::string::npos) text.replace(at, 3, Declarations());
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text;
}

// Where two texts part, for failure messages.
std::string Parting(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Shows up to 80 bytes before the difference and 200 in all: texts that part at 100 are shown
    // from 20. The test keeps the unsigned subtraction from wrapping when they part earlier. The
    // start never lies past the end of either text, so substr does not throw.
    size_t from = at > 80 ? at - 80 : 0;
    return "\n  first:  " + a.substr(from, 200) + "\n  second: " + b.substr(from, 200);
}

// Gives the value's document as text. On failure it gives "error" and the context's code instead,
// which equals no expected document, so the caller's comparison fails and shows the code.
template <class T>
std::string Write(struct soap* soap, T& value, const char* tag) {
    std::ostringstream out;
    soap->os = &out;
    value.soap_serialize(soap);
    // The chain stops at the first step that reports an error, so soap->error still holds that
    // step's code when it is put into the text.
    int error = soap_begin_send(soap) || value.soap_put(soap, tag, "") || soap_end_send(soap);
    // The stream is local; left in place, the context would point to a dead object after the
    // return.
    soap->os = nullptr;
    return error ? "error " + std::to_string(soap->error) : out.str();
}

// Reads xml into value; gives the context's status.
template <class T>
int Read(struct soap* soap, const std::string& xml, T& value, const char* tag) {
    std::istringstream in(xml);
    soap->is = &in;
    // Members that the document does not mention keep the defaults set here instead of being left
    // uninitialized.
    value.soap_default(soap);
    if (!soap_begin_recv(soap)) {
        value.soap_get(soap, tag, nullptr);
        // The end of the input is handled only after a clean read, so the first error is the one
        // returned.
        if (!soap->error) soap_end_recv(soap);
    }
    soap->is = nullptr;
    return soap->error;
}

bool NamespaceWellFormed(const std::string& xml) {
    // The parser gets the length rather than relying on a terminator. The options keep it off the
    // network and its messages out of the test's output; the failure shows in the returned
    // pointer.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "written.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool ok = doc && xmlDocGetRootElement(doc);
    // Accepts null, so a failed parse needs no branch of its own.
    xmlFreeDoc(doc);
    return ok;
}

// Written, read and written again: the same bytes, namespace-well-formed.
template <class T>
void ExpectRoundTrip(T& value, const char* tag) {
    // Reading has a context of its own, so it cannot lean on anything the writing left behind.
    // Both are declared before the object read back, so they outlive it and the data it points to.
    Context first, second;
    std::string written = Write(first.get(), value, tag);
    EXPECT_TRUE(NamespaceWellFormed(written)) << written;
    T back;
    ASSERT_EQ(SOAP_OK, Read(second.get(), written, back, tag)) << written.substr(written.find("QVK"));
    std::string again = Write(second.get(), back, tag);
    // Two texts are compared, not two objects: a member that is lost in reading shows as missing
    // bytes in the second text.
    EXPECT_EQ(written, again) << Parting(written, again);
}

template <class T>
void ExpectDefaultRoundTrip(const char* tag) {
    SCOPED_TRACE(tag);
    Context c;
    T value;
    // The value gets its defaults from a third context, which has to live through the whole round
    // trip because the value may refer to its data.
    value.soap_default(c.get());
    ExpectRoundTrip(value, tag);
}

TEST(ColorFlowSchema, EveryClassWrittenAndReadBackGivesTheSameBytes) {
    int classes = 0;
// The included list is a row of CLASS(type, tag) entries. Each expands to one round trip and one
// step of the count, so the macro has to be defined before the include, and it is removed right
// after.
#define CLASS(type, tag)                  \
    ExpectDefaultRoundTrip<type>(tag);    \
    ++classes;
#include "schema_classes.inc"
#undef CLASS
    // Keeps the list complete: an entry dropped by mistake would otherwise pass unnoticed. A class
    // added to the list needs a new number here.
    EXPECT_EQ(91, classes);
}

// Whole messages in the writer's form: read into objects, written back
// byte for byte.
template <class T>
void ExpectCanonical(const std::string& xml, const char* tag, void (*check)(T&) = nullptr) {
    // Reading and writing share one context, which outlives the value. The text has to be exactly
    // what the writer produces, down to the order of attributes and the form of empty elements.
    Context c;
    T value;
    ASSERT_EQ(SOAP_OK, Read(c.get(), xml, value, tag)) << xml;
    // Runs between reading and writing, so it sees the objects as they were read. It must not
    // change them, or the written text would differ. A failed ASSERT inside it leaves the check
    // alone, and the comparison still follows.
    if (check) check(value);
    std::string written = Write(c.get(), value, tag);
    EXPECT_EQ(xml, written) << Parting(xml, written);
    EXPECT_TRUE(NamespaceWellFormed(xml));
}

TEST(ColorFlowSchema, FilledMessagesReadAndWriteEveryMember) {
    SCOPED_TRACE("medium list");
    // Optional parts appear both filled and bare here: the first ticket has a key and four
    // attributes, the second just an iccName, and what is absent must not turn up in the output.
    ExpectCanonical<_PMS__GET_MEDIUM_LIST_RESPONSE>(
        Doc("<PMS:GET-MEDIUM-LIST-RESPONSE%NS outcome=\"MEDIUM-DOESNT-EXIST\"><PMS:MediumList><EOP:Version>3</EOP:Version>"
            "<EOP:Medium><EOP:MediumId>m1</EOP:MediumId><EOP:Version>2</EOP:Version><EOP:Revision>5</EOP:Revision>"
            "<EOP:CategoryId>c9</EOP:CategoryId><EOP:Localization language=\"ja_JP\"><EOP:Name>Photo</EOP:Name>"
            "<EOP:Vendor>Vend</EOP:Vendor><EOP:ShortName>Ph</EOP:ShortName></EOP:Localization>"
            "<EOP:DonorId>m0</EOP:DonorId><EOP:Calibration date=\"yesterday\" obsolete=\"false\"></EOP:Calibration>"
            "<EOP:ProfilingTicket date=\"2026\" iccName=\"p.icc\" uuid=\"u-1\" custom=\"true\"><EOP:Key>"
            "<EOP:Quality>MARVELOUS</EOP:Quality><EOP:GlossEnhancer>FULLPAGE</EOP:GlossEnhancer>"
            "<EOP:MaximumDetail>AUTO</EOP:MaximumDetail><EOP:ColorSpace>PRINTER_RGB</EOP:ColorSpace></EOP:Key>"
            "</EOP:ProfilingTicket><EOP:ProfilingTicket iccName=\"q.icc\"></EOP:ProfilingTicket>"
            "<EOP:Properties><EOP:Fixed cutterSupported=\"true\" erasable=\"false\">"
            "<EOP:GlossEnhancerSupported>true</EOP:GlossEnhancerSupported><EOP:Borderless>false</EOP:Borderless>"
            "</EOP:Fixed><EOP:Variable DryingSeconds=\"30\" InkVolume=\"-2\" GlossEnhancerVolume=\"7\">"
            "<EOP:StarWheelPos>HIGH</EOP:StarWheelPos><EOP:PenToRib>LOW</EOP:PenToRib>"
            "<EOP:DryTimeFactor>4</EOP:DryTimeFactor><EOP:Cutter>true</EOP:Cutter></EOP:Variable></EOP:Properties>"
            "<EOP:Extension><v:x xmlns:v=\"urn:v\" a=\"1\"><v:y>t</v:y></v:x></EOP:Extension>"
            "</EOP:Medium></PMS:MediumList></PMS:GET-MEDIUM-LIST-RESPONSE>"),
        "PMS:GET-MEDIUM-LIST-RESPONSE", +[](_PMS__GET_MEDIUM_LIST_RESPONSE& r) {
            EXPECT_EQ(EOP__Outcome__MEDIUM_DOESNT_EXIST, r.outcome);
            ASSERT_EQ(1u, r.PMS__MediumList->EOP__Medium_.size());
            EOP__Medium& m = *r.PMS__MediumList->EOP__Medium_[0];
            ASSERT_EQ(2u, m.EOP__ProfilingTicket_.size());
            EXPECT_EQ(CDS__DEF_USCOREPRINT_USCOREQUALITY__MARVELOUS, *m.EOP__ProfilingTicket_[0]->EOP__Key->EOP__Quality);
            // A negative number, so a member read as unsigned would show.
            EXPECT_EQ(-2, *m.EOP__Properties.EOP__Variable->InkVolume);
            ASSERT_NE(nullptr, m.EOP__Extension);
            // What stands inside Extension is kept as XML text, with its own prefix and
            // declaration, and is written back unchanged.
            EXPECT_NE(nullptr, strstr(m.EOP__Extension->__any, "<v:y>t</v:y>"));
        });
    SCOPED_TRACE("job data");
    ExpectCanonical<_RMS__GET_JOB_DATA_RESPONSE>(
        Doc("<RMS:GET-JOB-DATA-RESPONSE%NS xml:lang=\"de\" result=\"RESULT-PRINTER-BUSY\" detail=\"d\">"
            "<RMS:JobData job=\"j1\" serial=\"s1\" scope=\"JOB-SCOPE-HISTORY\"><RMS:Summary><RMS:Name>n</RMS:Name>"
            "<RMS:Date>2026-01-02T03:04:05Z</RMS:Date><RMS:User>u</RMS:User><RMS:Pages>3</RMS:Pages>"
            "<RMS:Copies>65535</RMS:Copies><RMS:Media>gloss</RMS:Media></RMS:Summary><RMS:Status>"
            "<RMS:Status progress=\"0.5\">JOB-STATUS-DRYING</RMS:Status><RMS:Result>JOB-RESULT-CANCELLED</RMS:Result>"
            "<RMS:Copies>1</RMS:Copies><RMS:Source>SOURCE-ROLL-3</RMS:Source></RMS:Status><RMS:Accounting>"
            "<RMS:UserName>a</RMS:UserName><RMS:HostName>h</RMS:HostName>"
            "<RMS:SubmissionDate>2026-01-02T03:04:05Z</RMS:SubmissionDate>"
            "<RMS:PrintingDate>2026-01-02T03:05:05Z</RMS:PrintingDate><RMS:AccountID>1</RMS:AccountID>"
            "<RMS:ProjectID>2</RMS:ProjectID><RMS:ApplicationID>3</RMS:ApplicationID></RMS:Accounting>"
            "<RMS:Consumption><RMS:Ink units=\"ul\">1.25</RMS:Ink><RMS:Paper units=\"ft2\">2</RMS:Paper>"
            "<RMS:Time units=\"s\">60</RMS:Time><RMS:Coverage units=\"%\">12.5</RMS:Coverage></RMS:Consumption>"
            "<RMS:Resource type=\"font\" name=\"f\" role=\"r\" page=\"1\"></RMS:Resource></RMS:JobData>"
            "</RMS:GET-JOB-DATA-RESPONSE>"),
        "RMS:GET-JOB-DATA-RESPONSE", +[](_RMS__GET_JOB_DATA_RESPONSE& r) {
            ASSERT_EQ(1u, r.RMS__JobData.size());
            // Status occurs at two levels: the outer one groups the job's state, while the inner
            // one has a text and an attribute, and its text lands in __item.
            EXPECT_EQ(RMS__JobStatusFlags__JOB_STATUS_DRYING, r.RMS__JobData[0]->RMS__Status->RMS__Status.__item);
            // The largest unsigned 16-bit number, which a signed 16-bit member would give back as
            // -1.
            EXPECT_EQ(65535, r.RMS__JobData[0]->RMS__Summary->RMS__Copies);
            // The percent sign cannot stand in a C++ name, so the generated constant spells it by
            // its hexadecimal character code, 25.
            EXPECT_EQ(RMS__RatioUnits___x0025, r.RMS__JobData[0]->RMS__Consumption->RMS__Coverage->units);
        });
    SCOPED_TRACE("job data request");
    ExpectCanonical<_RMS__GET_JOB_DATA_REQUEST>(
        Doc("<RMS:GET-JOB-DATA-REQUEST%NS silent=\"true\"><RMS:RequestedData pages=\"1-2\" maxjobs=\"5\">"
            "JOB-SUMMARY JOB-STATUS</RMS:RequestedData><RMS:DateRange from=\"2026-01-02T03:04:05Z\" "
            "scope=\"JOB-SCOPE-QUEUE\"></RMS:DateRange></RMS:GET-JOB-DATA-REQUEST>"),
        "RMS:GET-JOB-DATA-REQUEST", +[](_RMS__GET_JOB_DATA_REQUEST& r) {
            // Two words in the list, two bits in the value: 1 for JOB-SUMMARY and 2 for JOB-STATUS
            // make 3.
            EXPECT_EQ(3, r.RMS__RequestedData.__item);
            EXPECT_EQ(SOAP_UNION_qvcf__RMS__union_JobFilter_RMS__DateRange, r.__union_JobFilter);
        });
    SCOPED_TRACE("printer environment");
    // The message that elsewhere carries device data, now with the environment as the chosen
    // member of its union. The second datum has no tolerance, and that attribute has to stay out
    // when it is written back.
    ExpectCanonical<_RMS__GET_PRINTER_DATA_RESPONSE>(
        Doc("<RMS:GET-PRINTER-DATA-RESPONSE%NS result=\"RESULT-OK\"><RMS:PrinterEnvironmentalInfo>"
            "<RMS:EnvironData units=\"C\" name=\"temperature\" tolerance=\"0.5\" dynamic=\"true\">21.5</RMS:EnvironData>"
            "<RMS:EnvironData units=\"%\" name=\"humidity\" dynamic=\"false\">40</RMS:EnvironData>"
            "</RMS:PrinterEnvironmentalInfo></RMS:GET-PRINTER-DATA-RESPONSE>"),
        "RMS:GET-PRINTER-DATA-RESPONSE", +[](_RMS__GET_PRINTER_DATA_RESPONSE& r) {
            EXPECT_EQ(SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterEnvironmentalInfo, r.__union_PrinterData);
        });
    SCOPED_TRACE("calibration");
    // No check is given, so the comparison of the two texts is the whole test, as in the other
    // calls below without one.
    ExpectCanonical<_RMS__TRIGGER_CALIBRATION_REQUEST>(
        Doc("<RMS:TRIGGER-CALIBRATION-REQUEST%NS username=\"op\" timestamp=\"2026-01-02T03:04:05Z\" "
            "type=\"CALIBRATION-COLOR\"><RMS:Target source=\"SOURCE-ROLL\">gloss</RMS:Target>"
            "<RMS:Calibration type=\"CALIBRATION-ADVANCE\"></RMS:Calibration></RMS:TRIGGER-CALIBRATION-REQUEST>"),
        "RMS:TRIGGER-CALIBRATION-REQUEST");
    ExpectCanonical<_CAL__NEW_PROFILE_REQUEST>(
        Doc("<CAL:NEW-PROFILE-REQUEST%NS user=\"op\" date=\"2026-01-02T03:04:05Z\" workflowKind=\"PRINT_AND_SCAN\" "
            "stabilizationTime=\"120\"><CAL:MediumId>m1</CAL:MediumId><CAL:Ticket presetName=\"p\" profileName=\"q\">"
            "<CAL:Key><CAL:Quality>BEST</CAL:Quality><CAL:ColorSpace>CMYK</CAL:ColorSpace></CAL:Key>"
            "<CAL:Preset>AAEC</CAL:Preset><CAL:Footer>/w==</CAL:Footer></CAL:Ticket></CAL:NEW-PROFILE-REQUEST>"),
        "CAL:NEW-PROFILE-REQUEST", +[](_CAL__NEW_PROFILE_REQUEST& r) {
            ASSERT_NE(nullptr, r.CAL__Ticket->CAL__Preset);
            // __size counts decoded bytes, not characters: the four base64 characters AAEC carry
            // three bytes, the last of which is 2.
            EXPECT_EQ(3, r.CAL__Ticket->CAL__Preset->__size);
            EXPECT_EQ(2, r.CAL__Ticket->CAL__Preset->__ptr[2]);
        });
    ExpectCanonical<_CAL__GET_STATUS_RESPONSE>(
        Doc("<CAL:GET-STATUS-RESPONSE%NS outcome=\"PRINTER-BUSY\" process=\"SCANNING\" percent=\"57\" "
            "detail=\"CHART-SCAN-FAILURE\"></CAL:GET-STATUS-RESPONSE>"),
        "CAL:GET-STATUS-RESPONSE");
    SCOPED_TRACE("paper management");
    // The Localizations element repeats, so its order has to survive. The empty z inside Extension
    // has to come back self-closed, although the writer gives other empty elements a separate end
    // tag.
    ExpectCanonical<_PMS__NEW_CUSTOM_MEDIUM_REQUEST>(
        Doc("<PMS:NEW-CUSTOM-MEDIUM-REQUEST%NS donorId=\"m0\"><PMS:Localizations language=\"fr_FR\">"
            "<EOP:Name>Mat</EOP:Name></PMS:Localizations><PMS:Localizations language=\"ru_RU\"><EOP:Name>Mt</EOP:Name>"
            "</PMS:Localizations><PMS:Extension><z/></PMS:Extension></PMS:NEW-CUSTOM-MEDIUM-REQUEST>"),
        "PMS:NEW-CUSTOM-MEDIUM-REQUEST");
    // The ampersand is escaped in the text and has to be escaped again on writing. The second
    // category has no Language, so the attribute has to stay absent instead of appearing with a
    // default.
    ExpectCanonical<_PMS__GET_MEDIUM_CATEGORY_LIST_RESPONSE>(
        Doc("<PMS:GET-MEDIUM-CATEGORY-LIST-RESPONSE%NS outcome=\"OK\"><PMS:Category Language=\"zh_TW\" Id=\"c1\">"
            "Paper &amp; film</PMS:Category><PMS:Category Id=\"c2\">Canvas</PMS:Category>"
            "</PMS:GET-MEDIUM-CATEGORY-LIST-RESPONSE>"),
        "PMS:GET-MEDIUM-CATEGORY-LIST-RESPONSE");
    ExpectCanonical<_PMS__GET_PROFILE_RESPONSE>(
        Doc("<PMS:GET-PROFILE-RESPONSE%NS outcome=\"OK\"><PMS:ProfileContents>YWNzcA==</PMS:ProfileContents>"
            "</PMS:GET-PROFILE-RESPONSE>"),
        "PMS:GET-PROFILE-RESPONSE");
    ExpectCanonical<_PMS__SET_IDENTIFICATION_PROPERTIES_REQUEST>(
        Doc("<PMS:SET-IDENTIFICATION-PROPERTIES-REQUEST%NS><PMS:mediumId>m1</PMS:mediumId><PMS:IdentifierProperties>"
            "<PMS:factory>false</PMS:factory><PMS:erasable>false</PMS:erasable></PMS:IdentifierProperties>"
            "</PMS:SET-IDENTIFICATION-PROPERTIES-REQUEST>"),
        "PMS:SET-IDENTIFICATION-PROPERTIES-REQUEST");
    ExpectCanonical<_RMS__GET_JOB_INFO_RESPONSE>(
        Doc("<RMS:GET-JOB-INFO-RESPONSE%NS result=\"RESULT-OK\"><RMS:Job jobid=\"12\"><RMS:Status stage=\"s\">"
            "<RMS:Process>PROCESS-ON-HOLD</RMS:Process><RMS:Progress type=\"PROGRESS-SECONDS-LEFT\">30</RMS:Progress>"
            "</RMS:Status></RMS:Job></RMS:GET-JOB-INFO-RESPONSE>"),
        "RMS:GET-JOB-INFO-RESPONSE");
}

TEST(ColorFlowSchema, EmptyRequiredStringAttributesAreLeftOut) {
    Context c;
    _RMS__JobData job;
    job.soap_default(c.get());
    // Only the scope is set. The job and serial attributes are still empty strings, and the
    // expected text has neither of them.
    job.scope = RMS__JobScope__JOB_SCOPE_CALIBRATION;
    EXPECT_EQ(Doc("<RMS:JobData%NS scope=\"JOB-SCOPE-CALIBRATION\"></RMS:JobData>"), Write(c.get(), job, "RMS:JobData"));
    RMS__JobCommand command;
    command.soap_default(c.get());
    // An enumeration differs from a string: its default code has a literal, so the name is written
    // although nothing set it. This element also closes itself, while the one above has an end
    // tag.
    EXPECT_EQ(Doc("<RMS:JobCommand%NS name=\"JOB-CANCEL\"/>"), Write(c.get(), command, "RMS:JobCommand"));
}

// Every plain enumeration: each code's literal reads back as the code, the
// table has the length the schema gives, a code past it is written as its
// number and read back as that number.
TEST(ColorFlowSchema, EveryEnumerationConvertsBothWays) {
    Context c;
    struct soap* soap = c.get();
// The first and last literals pin both ends of a table. With a count of 3, codes 0 to 2 must have
// literals that are not their numbers, and 3 must be written as "3" and read back as 3. The start
// value -7 exposes a read that reports success without storing anything. An ASSERT that fails here
// ends the whole test, not just this enumeration.
#define ENUM(type, count, first, last)                                                       \
    {                                                                                        \
        SCOPED_TRACE(#type);                                                                 \
        EXPECT_STREQ(first, soap_##type##2s(soap, static_cast<enum type>(0)));               \
        EXPECT_STREQ(last, soap_##type##2s(soap, static_cast<enum type>(count - 1)));        \
        for (int code = 0; code < count; ++code) {                                           \
            std::string literal = soap_##type##2s(soap, static_cast<enum type>(code));       \
            EXPECT_NE(std::to_string(code), literal);                                        \
            enum type back = static_cast<enum type>(-7);                                     \
            ASSERT_EQ(SOAP_OK, soap_s2##type(soap, literal.c_str(), &back)) << literal;      \
            EXPECT_EQ(code, static_cast<int>(back)) << literal;                              \
        }                                                                                    \
        EXPECT_STREQ(std::to_string(count).c_str(), soap_##type##2s(soap, static_cast<enum type>(count))); \
        enum type past = static_cast<enum type>(0);                                          \
        EXPECT_EQ(SOAP_OK, soap_s2##type(soap, std::to_string(count).c_str(), &past));       \
        EXPECT_EQ(count, static_cast<int>(past));                                            \
    }
#include "schema_enums.inc"
#undef ENUM
}

TEST(ColorFlowSchema, EnumerationTextFollowsTheLiteralRules) {
    Context c;
    struct soap* soap = c.get();
    struct Case {
        const char* text;
        int status;
        int code;             // read, when status is SOAP_OK
        const char* written;  // the code written back
    };
    // Literals match by exact case. A decimal number stands for its code whether or not a literal
    // exists for it, so 42 and -1 are written back as numbers. A space before the number is passed
    // over, but a letter after it is an error. The empty text reads as 0, and 4294967296 does not
    // fit in 32 bits.
    const Case results[] = {
        {"RESULT-OK", SOAP_OK, 0, "RESULT-OK"},
        {"RESULT-NO-EFFECT", SOAP_OK, 10, "RESULT-NO-EFFECT"},
        {"result-ok", SOAP_TYPE, 0, nullptr},
        {"7", SOAP_OK, 7, "RESULT-BADSIZE-MEDIUM"},
        {"42", SOAP_OK, 42, "42"},
        {"-1", SOAP_OK, -1, "-1"},
        {" 3", SOAP_OK, 3, "RESULT-ELEMENT-NOT-FOUND"},
        {"7x", SOAP_TYPE, 0, nullptr},
        {"", SOAP_OK, 0, "RESULT-OK"},
        {"4294967296", SOAP_TYPE, 0, nullptr},
    };
    for (const Case& r : results) {
        SCOPED_TRACE(r.text);
        // A refused text leaves its error in the context, so it is cleared before the next one is
        // tried.
        soap->error = SOAP_OK;
        // A start value that none of the rows expects to read, so the checks can tell a value that
        // was stored from one left alone.
        enum RMS__Result value = static_cast<enum RMS__Result>(5);
        EXPECT_EQ(r.status, soap_s2RMS__Result(soap, r.text, &value));
        if (r.status == SOAP_OK) {
            EXPECT_EQ(r.code, value);
            EXPECT_STREQ(r.written, soap_RMS__Result2s(soap, value));
        } else {
            // A refused text must leave the variable as it was.
            EXPECT_EQ(5, value);
        }
    }
    soap->error = SOAP_OK;
    bool flag = false;
    EXPECT_EQ(SOAP_OK, soap_s2bool(soap, "true", &flag));
    EXPECT_TRUE(flag);
    // A number other than 0 and 1 is also taken as true.
    EXPECT_EQ(SOAP_OK, soap_s2bool(soap, "2", &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(SOAP_TYPE, soap_s2bool(soap, "TRUE", &flag));
    EXPECT_STREQ("true", soap_bool2s(soap, true));
    // The refused "TRUE" above has set the context's error again.
    soap->error = SOAP_OK;
    enum RMS__LengthUnits inch = RMS__LengthUnits__in, word = RMS__LengthUnits__in;
    EXPECT_EQ(SOAP_OK, soap_s2RMS__LengthUnits(soap, "in", &inch));
    EXPECT_EQ(SOAP_OK, soap_s2RMS__LengthUnits(soap, "LENGTH-UNITS-INCH", &word));
    EXPECT_EQ(0, inch);
    // The two spellings of the inch are separate codes, 0 and 2, so each can be written back as it
    // came. This variable started at 0, so the 2 must come from the read.
    EXPECT_EQ(2, word);
}

TEST(ColorFlowSchema, EnumerationElementsAndFlagSets) {
    struct Case {
        const char* xml;  // inside <RMS:Result>
        int status;
        int code;  // -1: the value as it was
    };
    // White space around the literal is dropped. An element with an end tag but no text reads as
    // code 0, while a self-closed one leaves the variable untouched; the two forms are not
    // interchangeable here.
    const Case texts[] = {
        {"<RMS:Result%NS>\n   JOB-RESULT-FAILED\t</RMS:Result>", SOAP_OK, 2},
        {"<RMS:Result%NS></RMS:Result>", SOAP_OK, 0},
        {"<RMS:Result%NS/>", SOAP_OK, -1},
        {"<RMS:Result%NS>JOB-RESULT-FAILED </RMS:Result>", SOAP_OK, 2},
        {"<RMS:Result%NS>FAILED</RMS:Result>", SOAP_TYPE, -1},
    };
    for (const Case& t : texts) {
        SCOPED_TRACE(t.xml);
        Context c;
        std::istringstream in(Doc(t.xml));
        c.get()->is = &in;
        // Neither 0 nor 2, the codes that the rows expect, so an untouched value can be
        // recognized.
        enum RMS__JobResult value = RMS__JobResult__JOB_RESULT_DATA_ERROR;
        ASSERT_EQ(SOAP_OK, soap_begin_recv(c.get()));
        soap_in_RMS__JobResult(c.get(), "RMS:Result", &value, nullptr);
        // The reading function returns a pointer rather than a status, so the outcome is taken
        // from the context.
        EXPECT_EQ(t.status, c.get()->error);
        EXPECT_EQ(t.code < 0 ? RMS__JobResult__JOB_RESULT_DATA_ERROR : t.code, value);
    }
    struct Mask {
        const char* text;
        int status;
        int mask;
    };
    // The order of the words, a repeated word and the kind of white space make no difference:
    // JOB-STATUS given twice still adds its 2 once. Unlike the plain enumerations, a set does not
    // accept a number, and one unknown word fails the whole list.
    const Mask masks[] = {
        {"JOB-STATUS JOB-SUMMARY", SOAP_OK, 3},
        {"JOB-STATUS\tJOB-SUMMARY\nJOB-STATUS", SOAP_OK, 3},
        {"3", SOAP_TYPE, 0},
        {"", SOAP_OK, 0},
        {"JOB-SUMMARY job-status", SOAP_TYPE, 0},
    };
    for (const Mask& m : masks) {
        SCOPED_TRACE(m.text);
        Context c;
        enum RMS__JobDataType value = static_cast<enum RMS__JobDataType>(0);
        EXPECT_EQ(m.status, soap_s2RMS__JobDataType(c.get(), m.text, &value));
        // The mask is compared after a successful read only; what a refused list leaves in the
        // variable is not tested.
        if (m.status == SOAP_OK) {
            EXPECT_EQ(m.mask, value);
        }
    }
    Context c;
    // The words are written in the order of their bits, whatever order they were read in.
    EXPECT_STREQ("JOB-SUMMARY JOB-STATUS", soap_RMS__JobDataType2s(c.get(), static_cast<enum RMS__JobDataType>(3)));
    // 65 is 64 + 1. The bit 1 has a word, and the 64 is dropped without an error, so writing a set
    // with unknown bits loses them.
    EXPECT_STREQ("JOB-SUMMARY", soap_RMS__JobDataType2s(c.get(), static_cast<enum RMS__JobDataType>(65)));
    // 1025 is 1 + 1024, two bits far apart, so the writer has to go past the unset ones between
    // them.
    EXPECT_STREQ("SOURCE-STATUS-INSTALLED SOURCE-STATUS-LEVER-LIFTED",
                 soap_RMS__MediaSourceStatusFlags2s(c.get(), static_cast<enum RMS__MediaSourceStatusFlags>(1025)));
}

}  // namespace
