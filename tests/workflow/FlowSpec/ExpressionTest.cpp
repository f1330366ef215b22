// Conditions decided as XPath over a description element: the text value
// "true" only counts, the system's prefixes need no declaration, and an
// expression that is no XPath, or reaches for a file, fails.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "PrefixMap.h"
#include "WSSXML.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "comtest.h"

namespace {

using WFDescription::CPXMLDocument;

class ExpressionTest : public qv::test::ComTest {};

TEST_F(ExpressionTest, ConditionsAreTrueOnlyForTheTextTrue) {
    // The description binds the dictionaries namespace to a prefix of its own.
    const std::string secret = root() + "/secret.xml";
    ASSERT_TRUE(qv::test::WriteFile(secret, "<s>secret</s>"));
    const std::u16string dd = WFDescription::DictionariesNamespace();
    CPXMLDocument doc = CPXMLDocument::LoadXML(u"<Root xmlns:d='" + dd + u"'><d:Status><d:Pages>1234</d:Pages>"
                                               u"<d:State>Busy</d:State></d:Status><Other/></Root>");
    doc.Document().setProperty(u"SelectionNamespaces", u"xmlns:d='" + dd + u"'");
    CPXMLNodePtr status = doc.Root().selectSingleNode(u"/Root/d:Status");
    ASSERT_TRUE(status);

    struct Case {
        const char16_t* expression;
        std::optional<bool> result;  // none: the evaluator fails
    } cases[] = {
        {u"true()", true},
        {u"false()", false},
        {u"1 = 2", false},
        {u"'true'", true},
        {u"'TRUE'", false},
        {u"''", false},
        {u"count(*) > 0", true},
        {u"count(*)", false},  // "2", a number's text
        {u"dd:Pages = 1234", true},
        {u"Features:State = 'Busy' and dd:Pages > 1000", true},
        {u"dd:Pages > 5000", false},
        {u"dd:Missing", false},  // an empty node set
        {u"../Other and not(xdm:Device)", true},
        {u"d:Pages = 1234", std::nullopt},  // the document's prefix is not the evaluator's
        {u"count(", std::nullopt},
        {u"1 = ", std::nullopt},
        {u"\"a\" = \"a\"", true},
        {u"document('/etc/passwd')", std::nullopt},
        {u"string(document('/etc/passwd')) != ''", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.expression));
        if (c.result) {
            EXPECT_EQ(*c.result, WSSXML::EvaluateExpression(status.Get(), c.expression));
        } else {
            try {
                WSSXML::EvaluateExpression(status.Get(), c.expression);
                ADD_FAILURE() << "no fault";
            } catch (const CPException& e) {
                EXPECT_EQ(flowspec::kCannotServe, e.code());
                EXPECT_STREQ("Invalid condition expression", e.what());
            }
        }
        // The document's own prefixes are back after every evaluation.
        EXPECT_TRUE(doc.Root().selectSingleNode(u"/Root/d:Status/d:Pages"));
    }

    // A file the process can read stays unread.
    const std::u16string reach = u"contains(document('" + qv::ToUtf16(secret) + u"'), 'secret')";
    EXPECT_THROW(WSSXML::EvaluateExpression(status.Get(), reach), CPException);
    EXPECT_THROW(WSSXML::EvaluateExpression(nullptr, u"true()"), CPException);
}

}  // namespace
