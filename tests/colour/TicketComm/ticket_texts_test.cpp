// The ticket's text rules and its edits of the printer's answers, directly:
// language codes, display line breaks, and edits that hold whatever prefix
// the printer chose and whatever text a name holds.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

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

// A parsed answer, as the SOAP wrapper's tree holds it.
class Parsed {
public:
    explicit Parsed(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET)) {}
    ~Parsed() { xmlFreeDoc(doc_); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    const xmlNode* doc() const { return reinterpret_cast<const xmlNode*>(doc_); }
    const xmlNode* root() const { return xmlDocGetRootElement(doc_); }

private:
    xmlDoc* doc_;
};

std::u16string Written(const MediumListTree& list, const std::vector<std::optional<std::string>>& categories,
                       std::vector<bool> stays, size_t swap, const char* names) {
    MediumListTree::Edits e;
    e.category = categories;
    e.stays = std::move(stays);
    e.swapFirstWith = swap;
    if (names) e.namesForUI = names;
    return list.Write(e);
}

TEST(MediumListTree, EditsHoldWithAnyPrefixAndAnyText) {
    for (const char* prefix : {"PaperManagement", "pm"}) {
        SCOPED_TRACE(prefix);
        const Parsed parsed(List(prefix, "plain"));
        const MediumListTree list(parsed.doc());
        ASSERT_EQ(2u, list.media());
        EXPECT_TRUE(list.RootIs("GET-MEDIUM-LIST-RESPONSE", QVCC_NS("/PaperManagement")));
        EXPECT_EQ("OK", list.RootAttribute("outcome").value_or(""));
        EXPECT_EQ("plain", list.FactsOf(0).category);
        const std::string text = qv::ToUtf8(Written(list, {"Fine ]]> & <papers>", std::nullopt}, {}, 1, "en_US"));
        EXPECT_TRUE(WellFormed(text)) << text;
        EXPECT_NE(std::string::npos, text.find("<e:CategoryId>Fine ]]&gt; &amp; &lt;papers&gt;</e:CategoryId>")) << text;
        EXPECT_LT(text.find("<e:MediumId>b<"), text.find("<e:MediumId>a<")) << text;
        EXPECT_NE(std::string::npos,
                  text.find("</e:Localization><e:NameForUI>Paper A</e:NameForUI></e:Medium>")) << text;
        const std::string fewer = qv::ToUtf8(Written(list, {std::nullopt, std::nullopt}, {false, true}, 0, nullptr));
        EXPECT_EQ(std::string::npos, fewer.find("<e:MediumId>a<"));
        EXPECT_NE(std::string::npos, fewer.find("<e:MediumId>b<"));
        EXPECT_EQ(std::string::npos, fewer.find("NameForUI"));
    }
}

// The wrapper's answer element may use names declared on the envelope
// around it: the text declares them; its first default namespace goes, as
// AnswerDom drops it, and the tree is left as it was.
TEST(MediumListTree, NamesDeclaredOutsideTheElementAreDeclaredAndTheDefaultOneGoes) {
    const Parsed parsed("<env xmlns=\"urn:d\" xmlns:e=\"" QVCC_NS("/EngineOperations") "\" xmlns:q=\"urn:q\">"
                        "<A q:at=\"1 &amp; 2\"><MediumList><e:Medium><e:CategoryId>c</e:CategoryId></e:Medium>"
                        "</MediumList><x>t &lt; u</x><!--note--></A></env>");
    const xmlNode* element = xmlFirstElementChild(const_cast<xmlNode*>(parsed.root()));
    const MediumListTree list(element);
    ASSERT_EQ(1u, list.media());
    const std::string text = qv::ToUtf8(Written(list, {"Cat"}, {}, 0, nullptr));
    EXPECT_EQ("<A xmlns:q=\"urn:q\" q:at=\"1 &amp; 2\"><MediumList><e:Medium xmlns:e=\"" QVCC_NS("/EngineOperations")
              "\"><e:CategoryId>Cat</e:CategoryId></e:Medium></MediumList><x>t &lt; u</x><!--note--></A>",
              text);
    EXPECT_THROW(MediumListTree(nullptr), std::runtime_error);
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

TEST(MediumListTree, OnlyWholeMediumElementsCount) {
    // "MediumId" and "Mediums" begin as "Medium" does; neither is a medium.
    const Parsed parsed("<r xmlns:e=\"" QVCC_NS("/EngineOperations") "\"><MediumList><e:Mediums/><e:Medium><e:MediumId>a</e:MediumId>"
                        "</e:Medium></MediumList></r>");
    EXPECT_EQ(1u, MediumListTree(parsed.doc()).media());
}

}  // namespace
}  // namespace ticketcomm
