// The schema's enumerations both ways: every value's literal and back, and
// the rules for text outside the table, leniently for the printer's answers
// and strictly for text a caller gives.
#include <climits>
#include <functional>
#include <string>
#include "ColourTicketAnswers.h"
#include "ticket_wire.h"

namespace qvcc::test {
namespace {

struct Enumeration {
    const char* name;
    int largest;  // values run from 0 to this one
    const char* first;
    const char* last;
    std::function<std::string(struct soap*, int)> toText;
    // The code read, or the error; *value starts at 77.
    std::function<int(struct soap*, const char*, int*)> fromText;
    std::function<int(struct soap*, const char*, int*)> fromCaller;
};

template <class E>
Enumeration Make(const char* name, int largest, const char* first, const char* last, const char* (*to)(struct soap*, E),
    int (*from)(struct soap*, const char*, E*)) {
    return {name, largest, first, last, [to](struct soap* s, int v) { return std::string(to(s, static_cast<E>(v))); },
        [from](struct soap* s, const char* t, int* v) {
            E e = static_cast<E>(*v);
            const int err = from(s, t, &e);
            *v = static_cast<int>(e);
            return err;
        },
        [from](struct soap* s, const char* t, int* v) {
            E e = static_cast<E>(*v);
            const int err = CallerText(s, from, t, &e);
            *v = static_cast<int>(e);
            return err;
        }};
}
#define QVCC_ENUM(type, largest, first, last) Make<enum type>(#type, largest, first, last, soap_##type##2s, soap_s2##type)

std::vector<Enumeration> Enumerations() {
    return {
        QVCC_ENUM(EngineOperations__Outcome, 15, "UNDEFINED", "MEDIUM-IDENTIFIER-PROPERTIES-NOT-SET"),
        QVCC_ENUM(EngineOperations__DryTimePreset, 4, "DT_R", "DT_N"),
        QVCC_ENUM(EngineOperations__StarWheels, 2, "LOW", "HIGH"),
        QVCC_ENUM(EngineOperations__PenToRib, 1, "LOW", "HIGH"),
        QVCC_ENUM(Languages__Language, 11, "en_US", "ru_RU"),
        QVCC_ENUM(ns1__PublicIccEnum, 11, "UNDEFINED", "PS-EMULATION"),
        QVCC_ENUM(Quality__QualityEnum, 5, "UNDEFINED", "MARVELOUS"),
        QVCC_ENUM(GlossEnhancer__GlossEnhancerEnum, 2, "OFF", "FULLPAGE"),
        QVCC_ENUM(MaximumDetail__MaximumDetailEnum, 3, "UNDEFINED", "AUTO"),
        QVCC_ENUM(ColorSpaces__ColorSpacesEnum, 2, "UNDEFINED", "PRINTER_RGB"),
        QVCC_ENUM(cds__DEF_USCOREPRINT_USCOREQUALITY, 5, "UNDEFINED", "MARVELOUS"),
        QVCC_ENUM(cds__DEF_USCOREGLOSS_USCOREENHANCER, 2, "OFF", "FULLPAGE"),
        QVCC_ENUM(cds__DEF_USCOREMAXIMUM_USCOREDETAIL, 3, "UNDEFINED", "AUTO"),
        QVCC_ENUM(Calibration__Outcome, 9, "OK", "NO-MEDIUM-LOADED"),
        QVCC_ENUM(Calibration__ColorSpace, 1, "RGB", "CMYK"),
        QVCC_ENUM(Calibration__WorkflowKind, 2, "PRINT_ONLY", "PRINT_AND_SCAN"),
        QVCC_ENUM(Calibration__Process, 11, "STARTING", "FAILED"),
        QVCC_ENUM(RemoteManagement__AtomicOperation, 4, "OPERATION-PAUSE", "OPERATION-FORM-FEED-AND-CUT"),
        QVCC_ENUM(RemoteManagement__ProgressUnits, 2, "PROGRESS-NOT-AVAILABLE", "PROGRESS-SECONDS-LEFT"),
        QVCC_ENUM(RemoteManagement__LengthUnits, 0, "LENGTH-UNITS-INCH", "LENGTH-UNITS-INCH"),
        QVCC_ENUM(RemoteManagement__MediaSource, 6, "SOURCE-NONE", "SOURCE-ROLL-3"),
        QVCC_ENUM(RemoteManagement__Result, 10, "RESULT-OK", "RESULT-NO-EFFECT"),
        QVCC_ENUM(RemoteManagement__CalibrationType, 2, "CALIBRATION-ALIGNMENT", "CALIBRATION-COLOR"),
        QVCC_ENUM(RemoteManagement__Process, 22, "PROCESS-IDLE", "PROCESS-DELETED"),
        QVCC_ENUM(cds__DEF_USCOREDRYING_USCORETIME, 4, "REDUCED", "MANUAL"),
        QVCC_ENUM(cds__DEF_USCOREECONOFAST, 1, "OFF", "ON"),
        QVCC_ENUM(cds__DEF_USCOREEXTRA_USCOREPASSES, 1, "OFF", "ON"),
        QVCC_ENUM(cds__DEF_USCOREPEN_USCOREADJUSTMENT, 2, "LOW", "AUTO"),
        QVCC_ENUM(cds__DEF_USCORERENDER_USCOREMODE, 4, "UNDEFINED", "BLACKANDWHITE"),
        QVCC_ENUM(cds__DEF_USCORERESOLUTION_USCOREENHANCEMENT, 2, "UNDEFINED", "ON"),
        QVCC_ENUM(cds__DEF_USCOREREQUESTED_USCOREMEDIA_USCORETYPE, 31, "UNDEFINED", "OUTDOOR_PAPER"),
        QVCC_ENUM(cds__DEF_USCORECOLOR_USCORESPACE_USCORETYPE, 50, "UNDEFINED", "UNINKLIMITED_NATIVE"),
    };
}

TEST(ColourTicketEnumerations, EveryValueHasItsLiteralBothWays) {
    Context s;
    for (const Enumeration& e : Enumerations()) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.first, e.toText(s, 0));
        EXPECT_EQ(e.last, e.toText(s, e.largest));
        for (int v = 0; v <= e.largest; ++v) {
            const std::string literal = e.toText(s, v);
            ASSERT_FALSE(literal.empty());
            EXPECT_FALSE(isdigit(static_cast<unsigned char>(literal[0]))) << v << " has no literal";
            int read = 77;
            EXPECT_EQ(SOAP_OK, e.fromText(s, literal.c_str(), &read));
            EXPECT_EQ(v, read) << literal;
            read = 77;
            EXPECT_EQ(SOAP_OK, e.fromCaller(s, literal.c_str(), &read));
            EXPECT_EQ(v, read) << literal;
        }
    }
}

// Text outside the table, as the printer's answer (lenient) and as a
// caller's (strict): the code read, or kError with the value left at 77.
constexpr int kError = INT_MIN;
TEST(ColourTicketEnumerations, TextOutsideTheTableIsTakenFromThePrinterOnlyAsA32BitCode) {
    struct Case {
        std::function<std::string(const Enumeration&)> text;
        std::function<int(const Enumeration&)> lenient;
        std::function<int(const Enumeration&)> strict;
        const char* what;
    } cases[] = {
        {[](auto& e) { return std::to_string(e.largest + 1); }, [](auto& e) { return e.largest + 1; },
            [](auto&) { return kError; }, "one past the table"},
        {[](auto&) { return "-1"; }, [](auto&) { return -1; }, [](auto&) { return kError; }, "negative"},
        {[](auto&) { return "2147483647"; }, [](auto&) { return INT_MAX; }, [](auto&) { return kError; }, "largest code"},
        {[](auto&) { return "0"; }, [](auto&) { return 0; }, [](auto&) { return 0; }, "zero"},
        {[](auto&) { return ""; }, [](auto&) { return 0; }, [](auto&) { return kError; }, "empty"},
        {[](auto&) { return "2147483648"; }, [](auto&) { return kError; }, [](auto&) { return kError; }, "past 32 bits"},
        {[](auto&) { return "3x"; }, [](auto&) { return kError; }, [](auto&) { return kError; }, "trailing letter"},
        {[](auto&) { return "NO-SUCH-LITERAL"; }, [](auto&) { return kError; }, [](auto&) { return kError; }, "unknown"},
        {[](auto& e) {
             std::string t = e.first;
             for (char& c : t)
                 c = static_cast<char>(islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c));
             return t;
         },
            [](auto&) { return kError; }, [](auto&) { return kError; }, "literal in the other case"},
    };
    for (const Enumeration& e : Enumerations()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            const std::string text = c.text(e);
            for (bool strict : {false, true}) {
                Context s;
                int value = 77;
                const int err = strict ? e.fromCaller(s, text.c_str(), &value) : e.fromText(s, text.c_str(), &value);
                const int want = strict ? c.strict(e) : c.lenient(e);
                if (want == kError) {
                    EXPECT_EQ(SOAP_TYPE, err) << (strict ? "caller" : "printer") << " \"" << text << "\"";
                    EXPECT_EQ(77, value);
                } else {
                    EXPECT_EQ(SOAP_OK, err) << (strict ? "caller" : "printer") << " \"" << text << "\"";
                    EXPECT_EQ(want, value);
                }
            }
        }
        Context s;
        EXPECT_EQ(std::to_string(e.largest + 1), e.toText(s, e.largest + 1)) << e.name;
        int value = 77;
        EXPECT_EQ(SOAP_TYPE, e.fromCaller(s, nullptr, &value)) << e.name;
    }
}

TEST(ColourTicketEnumerations, ABooleanIsTrueFalseOneOrZero) {
    struct Case {
        const char* text;
        int want;  // 0, 1, or -1 for a type error
    } cases[] = {{"true", 1}, {"1", 1}, {"false", 0}, {"0", 0}, {"yes", -1}, {"TRUE", -1}, };
    for (const Case& c : cases) {
        Context s;
        bool b = c.want != 1;
        const int err = soap_s2bool(s, c.text, &b);
        EXPECT_EQ(c.want < 0 ? SOAP_TYPE : SOAP_OK, err) << c.text;
        if (c.want >= 0) {
            EXPECT_EQ(c.want == 1, b) << c.text;
        }
    }
}

TEST(ColourTicketEnumerations, MediaSourceStatusIsASetOfBits) {
    Context s;
    struct Write {
        int bits;
        const char* text;
    } writes[] = {
        {0, ""},
        {9, "SOURCE-STATUS-INSTALLED SOURCE-STATUS-STANDBY"},
        {1024 | 1, "SOURCE-STATUS-INSTALLED SOURCE-STATUS-LEVER-LIFTED"},
        {2047, "SOURCE-STATUS-INSTALLED SOURCE-STATUS-INITIALIZING SOURCE-STATUS-LOADING SOURCE-STATUS-STANDBY "
               "SOURCE-STATUS-TRACKING-LENGTH SOURCE-STATUS-ALMOST-OUT-OF-MEDIA SOURCE-STATUS-OUT-OF-MEDIA "
               "SOURCE-STATUS-DISABLED SOURCE-STATUS-ERROR SOURCE-STATUS-OPEN SOURCE-STATUS-LEVER-LIFTED"},
    };
    for (const Write& w : writes) {
        EXPECT_EQ(w.text, std::string(soap_RemoteManagement__MediaSourceStatusFlags2s(
                              s, static_cast<enum RemoteManagement__MediaSourceStatusFlags>(w.bits))));
        auto back = static_cast<enum RemoteManagement__MediaSourceStatusFlags>(77);
        EXPECT_EQ(SOAP_OK, soap_s2RemoteManagement__MediaSourceStatusFlags(s, w.text, &back));
        EXPECT_EQ(w.bits, static_cast<int>(back)) << w.text;
    }
    struct Read {
        const char* text;
        int bits;
    } reads[] = {
        {"SOURCE-STATUS-OPEN  SOURCE-STATUS-ERROR", 768},
        {"SOURCE-STATUS-OPEN\tSOURCE-STATUS-OPEN\n", 512},
        {"SOURCE-STATUS-OPEN SOURCE-STATUS-CLOSED", 0},
        {" SOURCE-STATUS-OPEN", 0},
        {"SOURCE-STATUS-OPENED", 0},
        {"512", 0},
    };
    for (const Read& r : reads) {
        auto back = static_cast<enum RemoteManagement__MediaSourceStatusFlags>(77);
        EXPECT_EQ(SOAP_OK, soap_s2RemoteManagement__MediaSourceStatusFlags(s, r.text, &back));
        EXPECT_EQ(r.bits, static_cast<int>(back)) << r.text;
    }
}

}  // namespace
}  // namespace qvcc::test
