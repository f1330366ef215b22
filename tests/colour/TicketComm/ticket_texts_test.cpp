// The ticket's text rules and its edits of the printer's answers, directly:
// language codes, display line breaks, and edits that hold whatever prefix
// the printer chose and whatever text a name holds.
#include <libxml/parser.h>

#include <string>

#include "AnswerDom.h"
#include "TicketTexts.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

TEST(TicketTexts, LanguageCodesAreNormalised) {
    const struct {
        const char *in, *out;
    } cases[] = {{"en-us", "en_US"}, {"pt-br", "pt_PT"}, {"es-ww", "es_ES"}, {"ja_JP", "ja_JP"}, {"de", "de"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(c.out, NormalizeLanguageCode(c.in)) << c.in;
}

TEST(TicketTexts, LineBreaksFollowTheLimitsOfTheLanguage) {
    auto name = [](size_t length, std::initializer_list<size_t> blanks) {
        std::u16string s(length, u'x');
        for (size_t b : blanks) s[b] = u' ';
        return s;
    };
    const struct {
        std::u16string in;
        const char* language;
        size_t at;  // npos: unchanged
    } cases[] = {
        {name(45, {10}), "en_US", std::u16string::npos},
        {name(60, {10}), "en_US", 45},        // the only blank lies below the lower bound
        {name(60, {20}), "en_US", 20},
        {name(60, {}), "en_US", 45},
        {name(60, {20, 48}), "en_US", 48},    // the first blank past the first line, below the bound
        {name(70, {20, 58}), "en_US", 45},    // past both bounds
        // The wide-script limits, whichever form the code has: the pages give "ja_JP".
        {name(60, {20}), "ja_JP", std::u16string::npos},
        {name(100, {50}), "ja-jp", 50},
        {name(100, {50}), "ru_RU", 50},
        {name(100, {50}), "zh_TW", 50},
    };
    for (const auto& c : cases) {
        const std::u16string out = InsertLineBreak(c.in, c.language);
        if (c.at == std::u16string::npos) {
            EXPECT_EQ(c.in, out) << c.language << " " << c.in.size();
        } else {
            EXPECT_EQ(c.at, out.find(u"_LINE_FEED_")) << c.language << " " << c.in.size();
            EXPECT_EQ(c.in.size() + 11, out.size());
        }
    }
}

#define QVCC_NS(path) "http://" QV_COLOUR_SCHEMA_HOST path

// A medium list as a printer may write it: prefix and declarations its own.
std::string List(const std::string& p, const std::string& category) {
    return "<" + p + ":GET-MEDIUM-LIST-RESPONSE xmlns:" + p + "=\"" QVCC_NS("/PaperManagement") "\" xmlns:e=\"" QVCC_NS(
               "/EngineOperations") "\" outcome=\"OK\"><" + p + ":MediumList><e:Version>1</e:Version>"
               "<e:Medium><e:MediumId>a</e:MediumId><e:CategoryId>" + category + "</e:CategoryId>"
               "<e:Localization language=\"en_US\"><e:Name>Paper A</e:Name></e:Localization></e:Medium>"
               "<e:Medium><e:MediumId>b</e:MediumId><e:CategoryId>x</e:CategoryId>"
               "<e:Localization language=\"en_US\"><e:Name>Paper B</e:Name></e:Localization></e:Medium>"
               "</" + p + ":MediumList></" + p + ":GET-MEDIUM-LIST-RESPONSE>";
}

bool WellFormed(const std::string& text) {
    xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlFreeDoc(d);
    return d != nullptr;
}

TEST(AnswerDom, EditsHoldWithAnyPrefixAndAnyText) {
    for (const char* prefix : {"PaperManagement", "pm"}) {
        SCOPED_TRACE(prefix);
        AnswerDom dom(List(prefix, "plain"));
        ASSERT_EQ(2u, dom.media());
        dom.SetCategoryText(0, "Fine ]]> & <papers>");
        dom.SwapMedia(0, 1);
        dom.AddNamesForUI("en_US");
        const std::string text = dom.Text();
        EXPECT_TRUE(WellFormed(text)) << text;
        EXPECT_NE(std::string::npos, text.find("<e:CategoryId>Fine ]]&gt; &amp; &lt;papers&gt;</e:CategoryId>")) << text;
        EXPECT_LT(text.find("<e:MediumId>b<"), text.find("<e:MediumId>a<")) << text;
        EXPECT_NE(std::string::npos,
                  text.find("</e:Localization><e:NameForUI>Paper A</e:NameForUI></e:Medium>")) << text;
        dom.RemoveMedium(1);
        EXPECT_EQ(std::string::npos, dom.Text().find("<e:MediumId>a<"));
        EXPECT_NE(std::string::npos, dom.Text().find("<e:MediumId>b<"));
    }
}

TEST(AnswerDom, TheDefaultNamespaceIsDroppedAndPrefixedOnesStay) {
    AnswerDom plain("<A xmlns=\"urn:a\" xmlns:b=\"urn:b\"><x/><b:y/></A>");
    plain.RemoveDefaultNamespace();
    EXPECT_EQ("<A xmlns:b=\"urn:b\"><x/><b:y/></A>", plain.Text());
    AnswerDom prefixed("<b:A xmlns:b=\"urn:b\"><b:y/></b:A>");
    prefixed.RemoveDefaultNamespace();
    EXPECT_EQ("<b:A xmlns:b=\"urn:b\"><b:y/></b:A>", prefixed.Text());
    EXPECT_THROW(AnswerDom("<A><unclosed></A>"), std::runtime_error);
}

TEST(AnswerDom, OnlyWholeMediumElementsCount) {
    // "MediumId" and "Mediums" begin as "Medium" does; neither is a medium.
    AnswerDom dom("<r xmlns:e=\"" QVCC_NS("/EngineOperations") "\"><MediumList><e:Mediums/><e:Medium><e:MediumId>a</e:MediumId>"
                  "</e:Medium></MediumList></r>");
    EXPECT_EQ(1u, dom.media());
}

}  // namespace
}  // namespace ticketcomm
