// The ticket object by name against printer answers of the test's own:
// other prefixes, "]]>" in names, members a printer leaves out, unknown
// outcomes, refusals and failed exchanges, a list too long to take and one
// of 10,000 media; custom media, property changes and profile deletions.
// Each ends with its outcome, nothing crashes or hangs.
#include <chrono>
#include <string>

#include <libxml/parser.h>

#include "canned_printer.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

// The compiler joins adjacent string literals, so path has to be a literal, and so does the schema
// host it is pasted behind.
#define NS(path) "http://" QV_COLOUR_SCHEMA_HOST path

// Namespace URIs shared by the canned answers and some expectations. The functions below read them
// only while tests run, so no other static object depends on these being built first.
const std::string kPm = NS("/PaperManagement"), kEo = NS("/EngineOperations"), kRm = NS("/RemoteManagement");

// One medium, prefix "e" for the medium types; inner goes after the localisation.
std::string Medium(const std::string& id, const std::string& category, const std::string& inner = "",
                   const std::string& name = "") {
    // The parameters go in as raw XML, so markup characters must come already escaped. Without a
    // name the display name is made from the id: Medium("a", "plain") is called "Paper a". The
    // prefix "e" is not declared here; whatever wraps the fragment has to bind it, as List does on
    // its root.
    return "<e:Medium><e:MediumId>" + id + "</e:MediumId><e:Version>1</e:Version><e:Revision>0</e:Revision><e:CategoryId>" +
           category + "</e:CategoryId><e:Localization language=\"en_US\"><e:Name>" + (name.empty() ? "Paper " + id : name) +
           "</e:Name></e:Localization>" + inner + "</e:Medium>";
}
// p is the prefix of the wrapping elements, while the media and the list's version stay under "e".
// Empty media still gives a well-formed answer: a MediumList holding nothing but its version.
std::string List(const std::string& media, const std::string& outcome = "OK", const std::string& p = "pm") {
    return "<" + p + ":GET-MEDIUM-LIST-RESPONSE xmlns:" + p + "=\"" + kPm + "\" xmlns:e=\"" + kEo + "\" outcome=\"" +
           outcome + "\"><" + p + ":MediumList><e:Version>7</e:Version>" + media + "</" + p + ":MediumList></" + p +
           ":GET-MEDIUM-LIST-RESPONSE>";
}
// Unlike List, this answer puts paper management in the default namespace, so its Category
// elements have no prefix. The language test needs that xmlns attribute to be there, to see it
// dropped or kept.
std::string Categories(const std::string& entries) {
    return "<GET-MEDIUM-CATEGORY-LIST-RESPONSE xmlns=\"" + kPm + "\" xmlns:e=\"" + kEo + "\" outcome=\"OK\">" + entries +
           "</GET-MEDIUM-CATEGORY-LIST-RESPONSE>";
}
// The id fills all three attributes, and text is the display name that replaces a medium's
// category id in the result. It is inserted raw, so a caller writes "]]&gt;" for "]]>".
std::string Category(const std::string& id, const std::string& text) {
    return "<Category Id=\"" + id + "\" Name=\"" + id + "\" ShortName=\"" + id + "\">" + text + "</Category>";
}
// The attributes follow the tag name directly, so a non-empty string must begin with a space.
// Empty inner text gives a self-closed element: Fixed("", " erasable=\"true\"") yields a Fixed
// record with that attribute and no members.
std::string Fixed(const std::string& inner, const std::string& attributes = "") {
    return "<e:Properties><e:Fixed" + attributes + (inner.empty() ? "/>" : ">" + inner + "</e:Fixed>") + "</e:Properties>";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The tags counted here cannot overlap themselves.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// xmlReadMemory returns null for text that is not well formed, and xmlFreeDoc accepts null, so
// both paths go through the same lines. XML_PARSE_NONET keeps the parser from fetching anything
// over the network.
bool WellFormed(const std::string& text) {
    xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlFreeDoc(d);
    return d != nullptr;
}

// Gives each test its own canned printer, port map entry and bound ticket, so keys left in a
// container or bodies recorded by the printer do not reach the next test.
class TicketAnswers : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        address_ = OwnLoopback();
        printer_ = std::make_unique<CannedPrinter>(address_);
        // A fatal failure here ends the setup and skips the test body, but TearDown still runs;
        // both pointers may then be null, which reset accepts.
        ASSERT_TRUE(printer_->listening()) << address_;
        // An ASSERT inside a called function leaves only that function. This wrapper turns such a
        // failure into one that stops the setup too.
        ASSERT_NO_FATAL_FAILURE(AddPrinter(address_));
        t_ = std::make_unique<Ticket>();
        ASSERT_EQ(S_OK, t_->Bind(address_));
    }
    void TearDown() override {
        // Released in reverse order of creation: the ticket goes while the printer it is bound to
        // still listens.
        t_.reset();
        printer_.reset();
        RootTest::TearDown();
    }
    std::string address_;
    std::unique_ptr<CannedPrinter> printer_;
    std::unique_ptr<Ticket> t_;
};

// Each case replaces both canned answers, sets or clears the two keys that select media, and makes
// one list request. The rows differ in what the printer says; the checks after the call are the
// same for all.
TEST_F(TicketAnswers, MediumListsEndWithTheirOutcomeWhateverThePrinterWrites) {
    // This record tells of scanning but not of profiling. In the profiling case it belongs to the
    // second medium, the only one expected to be kept.
    const std::string custom = Fixed("<e:ScanningSupported>true</e:ScanningSupported>");
    // A null visibility or filter means the key is absent from the container, not empty. Empty
    // categories stand for a category request that fails with status 500.
    const struct Case {
        const char* what;
        std::string list, categories;
        const char *visibility, *filter;
        const char* outcome;
        HRESULT hr;
        // This counts what the result text holds, which the outcome does not settle. The
        // ClonationSupported case ends with NO-MEDIA and yet returns both media. In the erasable
        // case b and c count by their category and d by its attribute, so only a goes: 3.
        size_t media;           // in the result
        const char* contains;   // in the result
    } cases[] = {
        {"other prefixes, \"]]>\" in a category name", List(Medium("a", "plain") + Medium("b", "x")),
         Categories(Category("plain", "Fine ]]&gt; &amp; papers")), nullptr, nullptr, "OK", S_OK, 2,
         ":CategoryId>Fine ]]&gt; &amp; papers</"},
        {"a medium that says nothing of visibility is not visible",
         List(Medium("a", "plain", "<e:Visible>true</e:Visible>") + Medium("b", "plain")), Categories(""), "evaluate",
         nullptr, "OK", S_OK, 1, "<e:MediumId>a<"},
        {"no member to filter by keeps nothing", List(Medium("a", "plain") + Medium("b", "CUSTOM")), Categories(""),
         nullptr, "ClonationSupported", "NO-MEDIA", S_OK, 2, nullptr},
        {"profiling judged by scanning when the first medium does not tell",
         List(Medium("a", "plain") + Medium("b", "CUSTOM", custom)), Categories(""), nullptr, "ProfilingSupported", "OK",
         S_OK, 1, "<e:MediumId>b<"},
        {"erasable without the attribute: custom and extended media",
         List(Medium("a", "plain") + Medium("b", "CUSTOM") + Medium("c", "QV_EXTENDED_MEDIA") +
              Medium("d", "plain", Fixed("", " erasable=\"true\""))),
         Categories(""), nullptr, "erasable", "OK", S_OK, 3, nullptr},
        {"core media alone", List(Medium("a", "plain") + Medium("b", "CUSTOM") + Medium("c", "QV_EXTENDED_MEDIA")),
         Categories(""), nullptr, "core-only", "OK", S_OK, 1, "<e:MediumId>a<"},
        {"an unknown outcome is passed on", List(Medium("a", "plain"), "77"), Categories(""), nullptr, nullptr, "77",
         S_OK, 1, nullptr},
        {"an empty list", List(""), Categories(""), nullptr, "ProfilingSupported", "NO-MEDIA", S_OK, 0, nullptr},
        {"no category list", List(Medium("a", "plain")), "", nullptr, nullptr, "ERROR", E_FAIL, 0, nullptr},
        {"a list that is no XML", "<pm:GET-MEDIUM-LIST-RESPONSE xmlns:pm=\"" + kPm + "\"><pm:MediumList>",
         Categories(""), nullptr, nullptr, "ERROR", E_FAIL, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer_->Answer("getMediumList", c.list);
        printer_->Answer("getMediumCategoryList", c.categories, c.categories.empty() ? 500 : 200);
        // One container serves all the cases, so the selection keys of the case before have to go.
        // The outcome goes too; otherwise an old "OK" could pass for a new one.
        t_->Remove(u"Visibility");
        t_->Remove(u"filter");
        t_->Remove(u"outcome");
        if (c.visibility) t_->Set(u"Visibility", c.visibility);
        if (c.filter) t_->Set(u"filter", c.filter);
        HRESULT hr;
        const std::string result = t_->Call(u"GetMediumListRequest", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
        // After a failed request only the code and the outcome are checked; nothing is expected of
        // the result text or of OriginalList.
        if (FAILED(c.hr)) continue;
        EXPECT_TRUE(WellFormed(result)) << result;
        // The closing tag with its ">" is counted, so "</e:MediumId>" does not match.
        EXPECT_EQ(c.media, Count(result, "</e:Medium>")) << result;
        if (c.contains) {
            EXPECT_NE(std::string::npos, result.find(c.contains)) << result;
        }
        // rfind from position 0 asks whether the stored text starts with the answer. c.list is the
        // unfiltered list, so this also shows that filtering touches the result alone and not the
        // copy kept in the container.
        EXPECT_EQ(0u, t_->Get(u"OriginalList").rfind(c.list, 0)) << "the answer as received";
    }
}

// The category request is the probe: its language attribute is read from the body the printer
// received, its namespace handling from the text the ticket returned.
TEST_F(TicketAnswers, TheLanguageAskedForAndTheCategoryListsNamespace) {
    printer_->Answer("getMediumCategoryList", Categories(Category("plain", "Plain")));
    // The hyphenated page language becomes a locale with an underscore, and some regions are
    // replaced: "pt-br" goes out as pt_PT and "es-ww" as es_ES. An unknown pair, a bare "de" and
    // an absent key all fall back to en_US.
    const struct {
        const char* given;  // null: no key
        const char* sent;
    } cases[] = {{"pt-br", "pt_PT"}, {"ja-jp", "ja_JP"}, {"es-ww", "es_ES"}, {nullptr, "en_US"}, {"xx-yy", "en_US"},
                 {"de", "en_US"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "none");
        if (c.given) t_->Set(u"language", c.given);
        else t_->Remove(u"language");
        HRESULT hr;
        const std::string result = t_->Call(u"GetMediumCategoryListRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_NE(std::string::npos, printer_->Bodies().back().find(std::string("language=\"") + c.sent + "\""))
            << printer_->Bodies().back();
        // Without "namespaces" the answer's default namespace goes.
        EXPECT_EQ(std::string::npos, result.find("xmlns=\"")) << result;
        // The element has to survive the removal of its namespace with its plain name and its
        // attributes.
        EXPECT_NE(std::string::npos, result.find("<Category Id=\"plain\"")) << result;
    }
    // From here on the container holds this key, so the loop above, which expects the namespace
    // gone, has to run first.
    t_->Set(u"namespaces", "keep");
    EXPECT_NE(std::string::npos, t_->Call(u"GetMediumCategoryListRequest").find("xmlns=\"" + kPm + "\""));
    EXPECT_EQ(0u, t_->Get(u"OriginalCategoryList").rfind(Categories(Category("plain", "Plain")), 0));
}

// The printer puts the core medium first in both rounds. With 15 custom media the order stays;
// with 16 the result starts with c0, the first custom one.
TEST_F(TicketAnswers, SixteenCustomMediaBringTheFirstToTheFrontAndFifteenDoNot) {
    printer_->Answer("getMediumCategoryList", Categories(""));
    for (int customs : {15, 16}) {
        SCOPED_TRACE(customs);
        std::string media = Medium("core", "plain");
        for (int i = 0; i < customs; ++i) media += Medium("c" + std::to_string(i), "CUSTOM");
        printer_->Answer("getMediumList", List(media));
        const std::string result = t_->Call(u"GetMediumListRequest");
        const size_t first = result.find("<e:MediumId>");
        // "<e:MediumId>" is 12 characters long, so the id starts at first + 12 and runs to the
        // next "<". For "<e:MediumId>c0</e:MediumId>" that cuts out "c0".
        EXPECT_EQ(customs > 15 ? "c0" : "core", result.substr(first + 12, result.find('<', first + 12) - first - 12));
        // The core medium is moved back, not dropped.
        EXPECT_NE(std::string::npos, result.find("<e:MediumId>core<"));
    }
}

// Two sizes are tried: 10,000 media, which must all come through with their names resolved, and an
// answer of over 100 MB, which must end as an error. The clock started before the first call
// covers both, together with building the large answer.
TEST_F(TicketAnswers, LongListsAreTakenOrRefusedWithoutHanging) {
    printer_->Answer("getMediumCategoryList", Categories(Category("plain", "Plain")));
    std::string many;
    for (int i = 0; i < 10000; ++i) many += Medium("m" + std::to_string(i), "plain");
    printer_->Answer("getMediumList", List(many));
    const auto start = std::chrono::steady_clock::now();
    HRESULT hr;
    const std::string result = t_->Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t_->Get(u"outcome"));
    // The canned media have no NameForUI element, so each one counted was added by the ticket. The
    // next check shows the category id "plain" replaced by its display name in every medium as
    // well.
    EXPECT_EQ(10000u, Count(result, "</e:NameForUI>"));
    EXPECT_EQ(10000u, Count(result, ":CategoryId>Plain<"));
    // 100 MB: more than the ticket reads.
    std::string huge;
    // A name of 4,000 letters makes a medium of about 4.2 kB, so some 25,000 repetitions fill the
    // 100 MB. With the short media above it would take about half a million.
    const std::string one = Medium("x", "plain", "", std::string(4000, 'n'));
    while (huge.size() < 100u * 1024 * 1024) huge += one;
    printer_->Answer("getMediumList", List(huge));
    t_->Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t_->Get(u"outcome"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The list is placed straight into the container, so the request works on it without asking the
// printer. The same full record is given to a custom and to a core medium, to show which keys
// depend on the category.
TEST_F(TicketAnswers, PropertiesOfAMediumTheFullRecordsAndAbsentOnes) {
    // Values sit in three kinds of place: attributes of the records (cutterSupported,
    // DryingSeconds, InkVolume), elements inside them, and the obsolete attribute of the
    // Calibration element beside them.
    const std::string full =
        "<e:Calibration obsolete=\"true\"/><e:Properties><e:Fixed cutterSupported=\"false\">"
        "<e:GlossEnhancerSupported>true</e:GlossEnhancerSupported><e:ScanningSupported>true</e:ScanningSupported>"
        "<e:VariablePenToRibSupported>true</e:VariablePenToRibSupported><e:ProfilingSupported>false</e:ProfilingSupported>"
        "<e:CutterCanChange>true</e:CutterCanChange><e:ReducedDryingPreset>3</e:ReducedDryingPreset>"
        "<e:ExtendedDryingPreset>9</e:ExtendedDryingPreset></e:Fixed>"
        "<e:Variable DryingSeconds=\"40\" InkVolume=\"-2\"><e:StarWheelPos>HIGH</e:StarWheelPos><e:PenToRib>HIGH</e:PenToRib>"
        "<e:DryTimeFactor>5</e:DryTimeFactor><e:DryTimePreset>DT_M</e:DryTimePreset><e:Cutter>false</e:Cutter>"
        "</e:Variable></e:Properties>";
    t_->Set(u"OriginalList", List(Medium("mine", "CUSTOM", full) + Medium("core", "plain", full) +
                                 Medium("bare", "plain", "<e:Properties><e:Variable/></e:Properties>")));
    // "mine" and "core" share one record, yet only the custom medium reports its PenToRib; the
    // core one gives NOT-SUPPORTED there and keeps the value under DonorPenToRib. The order of the
    // rows matters: "bare" has no DryingSeconds, nothing is written for it, and the 40 it reads
    // comes from the media before it.
    const struct {
        const char* id;
        std::vector<std::pair<const char16_t*, const char*>> keys;
    } cases[] = {
        {"mine",
         {{u"outcome", "OK"}, {u"PenToRib", "HIGH"}, {u"DonorPenToRib", "HIGH"}, {u"DryTimeFactor", "5"},
          {u"Cutter", "false"}, {u"InkVolume", "-2"}, {u"ManualAdvanceAdjustment", "NOT-SUPPORTED"},
          {u"GlossEnhancerSupported", "true"}, {u"cutterSupported", "false"}, {u"CutterCanChange", "true"},
          {u"VacuumCanChange", "NOT-SUPPORTED"}, {u"CalibrationObsolete", "true"}, {u"ScanningSupported", "true"},
          {u"ProfilingSupported", "false"}, {u"StarWheelPos", "HIGH"}, {u"DryTimePreset", "DT_M"},
          {u"ReducedDryingPreset", "3"}, {u"ExtendedDryingPreset", "9"}, {u"DryingSeconds", "40"}}},
        {"core", {{u"PenToRib", "NOT-SUPPORTED"}, {u"DonorPenToRib", "HIGH"}}},
        // No fixed record at all, an empty variable one.
        {"bare",
         {{u"outcome", "OK"}, {u"PenToRib", "NOT-SUPPORTED"}, {u"Cutter", "NOT-SUPPORTED"},
          {u"cutterSupported", "true"}, {u"GlossEnhancerSupported", "false"}, {u"CalibrationObsolete", "false"},
          {u"ProfilingSupported", "NOT-SUPPORTED"}, {u"DryTimePreset", "NOT-SUPPORTED"},
          {u"DryingSeconds", "40"}}},  // left from the medium before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        t_->Set(u"GetMediumPropertiesRequest.mediumId", c.id);
        HRESULT hr;
        t_->Call(u"GetMediumPropertiesRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        for (const auto& [key, value] : c.keys) EXPECT_EQ(value, t_->Get(key)) << qv::ToUtf8(key);
    }
    // A list that was refused is no failure of the call: the list's own outcome becomes the
    // request's, with S_OK. Text that cannot be parsed, tried next, is E_FAIL.
    t_->Set(u"OriginalList", List("", "NOT-IMPLEMENTED"));
    HRESULT hr;
    t_->Call(u"GetMediumPropertiesRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("NOT-IMPLEMENTED", t_->Get(u"outcome"));
    t_->Set(u"OriginalList", "<not xml");
    t_->Call(u"GetMediumPropertiesRequest", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t_->Get(u"outcome"));
    EXPECT_TRUE(printer_->Asked().empty()) << "every list was the container's";
}

// result is a whole attribute with its leading space, so passing "" leaves the attribute out
// altogether instead of sending it empty.
std::string Sources(const std::string& sources, const std::string& result = " result=\"RESULT-OK\"") {
    return "<r:ENUM-MEDIA-SOURCES-RESPONSE xmlns:r=\"" + kRm + "\"" + result + ">" + sources +
           "</r:ENUM-MEDIA-SOURCES-RESPONSE>";
}
// status may hold several words separated by spaces, as in the installed and standby case. The
// width is the same for all sources, and no check reads it.
std::string Source(const char* source, const char* medium, const char* status) {
    return std::string("<r:Source source=\"") + source + "\"><r:MediaType>" + medium + "</r:MediaType><r:Status>" + status +
           "</r:Status><r:Metrics><r:Width units=\"mm\">914</r:Width></r:Metrics></r:Source>";
}

TEST_F(TicketAnswers, TheLoadedMediumAndItsChangeSayWhatThePrinterSaid) {
    // With both lists already in the container, finding the loaded medium needs one exchange with
    // the printer, the media sources. A failure in the table below can then come only from that
    // answer.
    t_->Set(u"OriginalList", List(Medium("a", "plain") + Medium("b", "photo")));
    t_->Set(u"OriginalCategoryList", Categories(Category("plain", "Plain") + Category("photo", "Photo")));
    const std::string installed = Source("SOURCE-ROLL-1", "b", "SOURCE-STATUS-INSTALLED");
    // A source counts as loaded when it is installed and not on standby, and the first such source
    // in the answer wins. In the second case roll 2 is only on standby, roll 1 is installed with
    // b, and roll 3 is installed too but comes later, so the medium is b.
    const struct {
        const char* what;
        std::string sources;
        int status;
        const char* outcome;
        HRESULT hr;
        const char* medium;
    } cases[] = {
        {"installed and standby is not loaded", Sources(Source("SOURCE-ROLL-1", "a", "SOURCE-STATUS-INSTALLED SOURCE-STATUS-STANDBY")),
         200, "NO-MEDIUM-LOADED", S_OK, nullptr},
        {"the first installed source", Sources(Source("SOURCE-ROLL-2", "a", "SOURCE-STATUS-STANDBY") + installed +
                                               Source("SOURCE-ROLL-3", "a", "SOURCE-STATUS-INSTALLED")),
         200, "OK", S_OK, "b"},
        {"a failed query is no answer", "", 500, "ERROR", E_FAIL, nullptr},
        {"a refused query is no answer", Sources(installed, " result=\"RESULT-PRINTER-BUSY\""), 200, "ERROR", E_FAIL, nullptr},
        {"an answer without its result is no answer", Sources(installed, ""), 200, "ERROR", E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        printer_->Answer("enumMediaSources", c.sources, c.status);
        // Without this the id found by an earlier case would stay in the container, and a case
        // that finds nothing would still read it. An absent key reads as "".
        t_->Remove(u"loadedMediumId");
        HRESULT hr;
        t_->Call(u"GetLoadedMedium", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
        EXPECT_EQ(c.medium ? c.medium : "", t_->Get(u"loadedMediumId"));
    }

    printer_->Answer("enumMediaSources", Sources(installed));
    // The sources still say that b is loaded. Naming a different medium is what makes the ticket
    // send a change at all.
    t_->Set(u"mediumId", "a");
    // A refusal is a completed exchange: S_OK with the printer's own word as outcome. Only an
    // answer without a result, or no answer, is E_FAIL.
    const struct {
        const char* what;
        std::string answer;
        const char* outcome;
        HRESULT hr;
    } changes[] = {
        {"changed", "<r:CHANGE-LOADED-PAPER-TYPE-RESPONSE xmlns:r=\"" + kRm + "\" result=\"RESULT-OK\"/>", "OK", S_OK},
        {"refused", "<r:CHANGE-LOADED-PAPER-TYPE-RESPONSE xmlns:r=\"" + kRm + "\" result=\"RESULT-UNDEFINED-MEDIUM\"/>",
         "RESULT-UNDEFINED-MEDIUM", S_OK},
        {"no result", "<r:CHANGE-LOADED-PAPER-TYPE-RESPONSE xmlns:r=\"" + kRm + "\"/>", "ERROR", E_FAIL},
        {"no answer", "", "ERROR", E_FAIL},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        printer_->Answer("changeLoadedPaperType", c.answer, c.answer.empty() ? 500 : 200);
        HRESULT hr;
        t_->Call(u"ChangeLoadedPaperTypeRequest", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
    }
    // The last case failed, but the printer recorded its request as well. The source name was
    // taken from the media sources answer and the medium from the container's mediumId.
    const std::string sent = printer_->Bodies().back();
    EXPECT_NE(std::string::npos, sent.find("source=\"SOURCE-ROLL-1\">a</")) << sent;
}

TEST_F(TicketAnswers, TheDefaultPresetAndTheListVersionKeepThePrintersOutcome) {
    auto preset = [&](const std::string& outcome) {
        return "<p:SET-DEFAULT-PAPER-PRESET-RESPONSE xmlns:p=\"" + kPm + "\" outcome=\"" + outcome + "\"/>";
    };
    // Only OK and ALREADY-IN-FACTORY-SETTINGS pass through. Any other word, known or not, becomes
    // ERROR-SETTING-DATA, unlike the deletions below, which hand the printer's word on. All of
    // these are S_OK; only the failed exchange is E_FAIL.
    const struct {
        std::string answer;
        int status;
        const char* outcome;
        HRESULT hr;
    } cases[] = {
        {preset("OK"), 200, "OK", S_OK},
        {preset("ALREADY-IN-FACTORY-SETTINGS"), 200, "ALREADY-IN-FACTORY-SETTINGS", S_OK},
        {preset("MEDIUM-DOESNT-EXIST"), 200, "ERROR-SETTING-DATA", S_OK},
        {preset("99"), 200, "ERROR-SETTING-DATA", S_OK},
        // A printer of another SOAP version: its firmware does not have the operation.
        {"<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>" +
             preset("OK") + "</env:Body></env:Envelope>",
         200, "FW_VERSION_NOT_SUPPORTED", S_OK},
        {"", 500, "ERROR", E_FAIL},
    };
    HRESULT hr;
    // Called before the medium's key is set, so the request has nothing to name and must fail. The
    // printer has no answer prepared for it yet either.
    t_->Call(u"SetDefaultPaperPresetRequest", &hr);
    EXPECT_EQ(E_FAIL, hr) << "no medium named";
    EXPECT_EQ("ERROR", t_->Get(u"outcome"));
    t_->Set(u"SetDefaultPaperPresetRequest.MediumId", "m1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        printer_->Answer("setDefaultPaperPreset", c.answer, c.status);
        t_->Call(u"SetDefaultPaperPresetRequest", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
    }
    EXPECT_NE(std::string::npos, printer_->Bodies().back().find(">m1</")) << printer_->Bodies().back();

    // The answer carries a version beside an outcome that is not OK. The outcome is passed on, but
    // the 9 must not reach the container, or a page could take it for the printer's current
    // version.
    printer_->Answer("getMediumListVersion", "<p:GET-MEDIUM-LIST-VERSION-RESPONSE xmlns:p=\"" + kPm +
                                                 "\" outcome=\"NOT-IMPLEMENTED\"><p:Version>9</p:Version></p:GET-MEDIUM-LIST-VERSION-RESPONSE>");
    t_->Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("NOT-IMPLEMENTED", t_->Get(u"outcome"));
    EXPECT_FALSE(t_->Has(u"GetMediumListVersionRequest.Version"));
}

// An answer of paper management carrying only its outcome.
std::string Outcome(const char* element, const std::string& outcome) {
    // element comes without a prefix, which is added and bound here. The result is one self-closed
    // element, enough for the operations whose answer is judged by its outcome alone.
    return std::string("<p:") + element + " xmlns:p=\"" + kPm + "\" outcome=\"" + outcome + "\"/>";
}

// Deletions and creations follow one pattern: the printer's word becomes the outcome with S_OK,
// and side effects in the container happen only when that word is OK.
TEST_F(TicketAnswers, DeletingAndCreatingCustomMediaSayWhatThePrinterSaid) {
    const struct {
        const char* what;
        std::string answer;
        int status;
        const char* outcome;
        HRESULT hr;
        // Whether OriginalList survives the call. Only a confirmed deletion makes the held list
        // stale; a refusal, an unknown word, an answer without an outcome or a failed exchange
        // leaves it in place.
        bool listsKept;
    } deletions[] = {
        {"deleted", Outcome("DELETE-CUSTOM-MEDIUM-RESPONSE", "OK"), 200, "OK", S_OK, false},
        {"no such medium", Outcome("DELETE-CUSTOM-MEDIUM-RESPONSE", "MEDIUM-DOESNT-EXIST"), 200, "MEDIUM-DOESNT-EXIST",
         S_OK, true},
        {"refused", Outcome("DELETE-CUSTOM-MEDIUM-RESPONSE", "MEDIUM-CANNOT-BE-DELETED"), 200,
         "MEDIUM-CANNOT-BE-DELETED", S_OK, true},
        {"an unknown outcome", Outcome("DELETE-CUSTOM-MEDIUM-RESPONSE", "77"), 200, "77", S_OK, true},
        {"no outcome", "<p:DELETE-CUSTOM-MEDIUM-RESPONSE xmlns:p=\"" + kPm + "\"/>", 200, "UNDEFINED", S_OK, true},
        {"a failed exchange", "", 500, "ERROR", E_FAIL, true},
        {"an answer that is no XML", "<p:DELETE-CUSTOM-MEDIUM-RESPONSE", 200, "ERROR", E_FAIL, true},
    };
    t_->Set(u"DeleteCustomMediumRequest.MediumId", "c1");
    // No queue of this name is set up by the test, and a deletion the printer confirmed must still
    // report OK.
    t_->Set(u"FriendlyName", "NoSuchQueue");
    for (const auto& c : deletions) {
        SCOPED_TRACE(c.what);
        // Stored anew for each case, because the successful deletion removes it and later cases
        // have to show that it stays.
        t_->Set(u"OriginalList", List(Medium("c1", "CUSTOM")));
        printer_->Answer("deleteCustomMedium", c.answer, c.status);
        HRESULT hr;
        const std::string text = t_->Call(u"DeleteCustomMediumRequest", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
        EXPECT_EQ(c.listsKept, t_->Has(u"OriginalList"));
        // The answer's text is returned for refusals too, so a caller can look into it whenever
        // the call itself succeeded.
        if (SUCCEEDED(hr)) {
            EXPECT_NE(std::string::npos, text.find("DELETE-CUSTOM-MEDIUM-RESPONSE")) << text;
        }
    }
    EXPECT_NE(std::string::npos, printer_->Bodies().back().find("<DELETE-CUSTOM-MEDIUM-REQUEST"))
        << "the root goes without a prefix: " << printer_->Bodies().back();

    // The one creation answer that describes the new medium. Its id, c9, is what the ticket is
    // expected to store as MediumSeed.Id.
    const std::string made = "<p:NEW-CUSTOM-MEDIUM-RESPONSE xmlns:p=\"" + kPm + "\" xmlns:e=\"" + kEo +
                             "\" outcome=\"OK\"><p:Medium><e:MediumId>c9</e:MediumId><e:Version>1</e:Version>"
                             "<e:Revision>0</e:Revision><e:CategoryId>CUSTOM</e:CategoryId><e:Localization "
                             "language=\"en_US\"><e:Name>Mine</e:Name></e:Localization></p:Medium>"
                             "</p:NEW-CUSTOM-MEDIUM-RESPONSE>";
    // An empty seed means that the key is not written: an OK without a medium gives no id, and
    // neither does a refusal.
    const struct {
        const char* what;
        std::string answer;
        const char* outcome;
        const char* seed;
    } creations[] = {
        {"created", made, "OK", "c9"},
        {"created without the medium", Outcome("NEW-CUSTOM-MEDIUM-RESPONSE", "OK"), "OK", ""},
        {"its name is taken", Outcome("NEW-CUSTOM-MEDIUM-RESPONSE", "MEDIUM-ALREADY-EXISTS"), "MEDIUM-ALREADY-EXISTS", ""},
    };
    t_->Set(u"NewCustomMediumRequest.donorId", "a");
    t_->Set(u"Localization.name", "Mine <&>");
    t_->Set(u"language", "pt-br");
    for (const auto& c : creations) {
        SCOPED_TRACE(c.what);
        // Otherwise c9 from the first case would still be there in the two cases that expect no
        // id.
        t_->Remove(u"MediumSeed.Id");
        printer_->Answer("newCustomMedium", c.answer);
        HRESULT hr;
        t_->Call(u"NewCustomMediumRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
        EXPECT_EQ(c.seed, t_->Get(u"MediumSeed.Id"));
    }
    const std::string sent = printer_->Bodies().back();
    EXPECT_NE(std::string::npos, sent.find("<NEW-CUSTOM-MEDIUM-REQUEST")) << sent;
    // The creation uses the same language mapping as the category request, pt-br to pt_PT. The
    // next check shows the name escaped on its way into the request: "<&>" becomes
    // "&lt;&amp;&gt;".
    EXPECT_NE(std::string::npos, sent.find("language=\"pt_PT\"")) << sent;
    EXPECT_NE(std::string::npos, sent.find("Mine &lt;&amp;&gt;")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("Vendor")) << sent;
}

// The printer would accept any change here, so each refusal comes from the ticket's own reading of
// the value. The number of recorded bodies tells whether something was sent.
TEST_F(TicketAnswers, PropertyChangesSendOnlyValuesTheyCanRead) {
    printer_->Answer("setMediumProperties", Outcome("SET-MEDIUM-PROPERTIES-RESPONSE", "OK"));
    t_->Set(u"SetMediumPropertiesRequest.MediumId", "m1");
    // Numbers may have spaces around them but no other text, and 99999999999 does not fit 32 bits.
    // An empty DryingSeconds is left out, so an empty Properties element is sent. PenToRib takes a
    // name in capitals or its number, "1" being HIGH. For Cutter only the exact word "True" gives
    // true; "true" goes out as false.
    const struct {
        const char16_t* key;
        const char* value;
        const char* sent;  // nullptr: refused, nothing sent
    } cases[] = {
        {u"VariableMediumProperties.DryTimeFactor", "12", "DryTimeFactor>12</"},
        {u"VariableMediumProperties.DryTimeFactor", " -3 ", "DryTimeFactor>-3</"},
        {u"VariableMediumProperties.DryTimeFactor", "abc", nullptr},
        {u"VariableMediumProperties.DryTimeFactor", "12abc", nullptr},
        {u"VariableMediumProperties.InkVolume", "99999999999", nullptr},
        {u"VariableMediumProperties.DryingSeconds", "", "<p:Properties></p:Properties>"},
        {u"VariableMediumProperties.PenToRib", "HIGH", "PenToRib>HIGH</"},
        {u"VariableMediumProperties.PenToRib", "1", "PenToRib>HIGH</"},
        {u"VariableMediumProperties.PenToRib", "7", nullptr},
        {u"VariableMediumProperties.PenToRib", "low", nullptr},
        {u"VariableMediumProperties.Cutter", "true", "Cutter>false</"},
        {u"VariableMediumProperties.Cutter", "True", "Cutter>true</"},
        {u"VariableMediumProperties.DryTimePreset", "DT_Z", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.key) + "=" + c.value);
        t_->Set(c.key, c.value);
        // A successful change leaves the outcome key alone, so "earlier" must still be there
        // afterwards; a refusal overwrites it with ERROR.
        t_->Set(u"outcome", "earlier");
        const size_t before = printer_->Bodies().size();
        HRESULT hr;
        t_->Call(u"SetMediumPropertiesRequest", &hr);
        // Removed before the checks, because the refused cases leave the loop body early. A key
        // left behind would join the next case's request.
        t_->Remove(c.key);
        if (!c.sent) {
            EXPECT_EQ(E_FAIL, hr);
            EXPECT_EQ("ERROR", t_->Get(u"outcome"));
            EXPECT_EQ(before, printer_->Bodies().size()) << "nothing is sent";
            continue;
        }
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ("earlier", t_->Get(u"outcome"));
        // Fatal on purpose: without a new body, back() would show the request of an earlier case.
        ASSERT_EQ(before + 1, printer_->Bodies().size());
        const std::string sent = printer_->Bodies().back();
        // Whatever prefix the object writes for the medium types.
        std::string plain = sent;
        // Shortens long prefixes to those used in the table: "<EngineOperations:Cutter>" becomes
        // "<e:Cutter>". The 17 and the 16 below are the lengths of the prefixes with their colons.
        // Both loops end because the replacement does not contain the text searched for.
        for (size_t at; (at = plain.find("EngineOperations:")) != std::string::npos;) plain.replace(at, 17, "e:");
        for (size_t at; (at = plain.find("PaperManagement:")) != std::string::npos;) plain.replace(at, 16, "p:");
        EXPECT_NE(std::string::npos, plain.find(c.sent)) << sent;
    }
}

// Four tickets are listed, but only a and d have a gloss setting in their key; b has another key
// and c has none. A full run therefore sends two requests, and any answer other than OK stops it
// after the first.
TEST_F(TicketAnswers, ProfilesAreDeletedTicketByTicketUntilThePrinterRefuses) {
    const std::string tickets =
        "<e:ProfilingTicket iccName=\"a.icc\"><e:Key><e:GlossEnhancer>OFF</e:GlossEnhancer></e:Key></e:ProfilingTicket>"
        "<e:ProfilingTicket iccName=\"b.icc\"><e:Key><e:ColorSpace>PRINTER_RGB</e:ColorSpace></e:Key></e:ProfilingTicket>"
        "<e:ProfilingTicket iccName=\"c.icc\"/>"
        "<e:ProfilingTicket iccName=\"d.icc\"><e:Key><e:GlossEnhancer>FULLPAGE</e:GlossEnhancer></e:Key></e:ProfilingTicket>";
    t_->Set(u"FriendlyName", "NoSuchQueue");
    t_->Set(u"DeleteProfileRequest.MediumId", "m1");
    const struct {
        const char* what;
        std::string list, answer;
        int status;
        const char* outcome;
        HRESULT hr;
        size_t sent;
        // The setting of the last ticket tried, left in the container by the request. A run that
        // stops at ticket a leaves OFF, a full one ends at d with FULLPAGE, and a run that sends
        // nothing leaves the key absent.
        const char* gloss;
    } cases[] = {
        {"both tickets with a gloss setting", List(Medium("m1", "CUSTOM", tickets)),
         Outcome("DELETE-PROFILE-RESPONSE", "OK"), 200, "OK", S_OK, 2, "FULLPAGE"},
        {"the printer has no such profile", List(Medium("m1", "CUSTOM", tickets)),
         Outcome("DELETE-PROFILE-RESPONSE", "PROFILE-DOESNT-EXIST"), 200, "PROFILE-DOESNT-EXIST", S_OK, 1, "OFF"},
        {"an unknown outcome", List(Medium("m1", "CUSTOM", tickets)), Outcome("DELETE-PROFILE-RESPONSE", "55"), 200,
         "55", S_OK, 1, "OFF"},
        {"a failed exchange", List(Medium("m1", "CUSTOM", tickets)), "", 500, "ERROR", E_FAIL, 1, "OFF"},
        {"no such medium in the list", List(Medium("m2", "CUSTOM", tickets)), "", 500, "earlier", S_OK, 0, ""},
        {"a list whose outcome is not OK", List(Medium("m1", "CUSTOM", tickets), "ERROR-IN-PARAMS"), "", 500,
         "earlier", S_OK, 0, ""},
        {"no list", "", "", 500, "ERROR", E_FAIL, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.list.empty()) t_->Remove(u"OriginalList");
        else t_->Set(u"OriginalList", c.list);
        t_->Remove(u"ProfilingKey.GlossEnhancer");
        // Where the medium is not in the list, or the list itself was refused, the call succeeds
        // without touching the outcome. The marker makes that visible.
        t_->Set(u"outcome", "earlier");
        printer_->Answer("deleteProfile", c.answer, c.status);
        const size_t before = printer_->Bodies().size();
        HRESULT hr;
        t_->Call(u"DeleteProfileRequest", &hr);
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.outcome, t_->Get(u"outcome"));
        EXPECT_EQ(c.gloss, t_->Get(u"ProfilingKey.GlossEnhancer"));
        EXPECT_EQ(before + c.sent, printer_->Bodies().size());
    }
    // The last three cases send nothing, so this body comes from the failed exchange before them.
    const std::string sent = printer_->Bodies().back();
    EXPECT_NE(std::string::npos, sent.find("<DELETE-PROFILE-REQUEST")) << sent;
    EXPECT_NE(std::string::npos, sent.find(">m1</")) << sent;
    // A value the printer's table does not have is refused before sending.
    t_->Set(u"OriginalList", List(Medium("m1", "CUSTOM", tickets)));
    t_->Set(u"ProfilingKey.Quality", "SUPERB");
    const size_t before = printer_->Bodies().size();
    HRESULT hr;
    t_->Call(u"DeleteProfileRequest", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t_->Get(u"outcome"));
    // The printer is still set to answer with status 500, so E_FAIL alone could also mean a failed
    // exchange. The unchanged number of bodies shows that the bad value was caught first.
    EXPECT_EQ(before, printer_->Bodies().size());
}

}  // namespace
}  // namespace tickettest
