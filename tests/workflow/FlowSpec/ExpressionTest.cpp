// Conditions decided as XPath over a description element: the text value
// "true" only counts, the system's prefixes need no declaration, and an
// expression that is no XPath, or reaches for a file, fails. The trigger and
// reset conditions of events, over an event document with its own prefixes,
// never fail: whatever cannot be decided is false.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include "DataType.h"
#include "FlowSpecErrors.h"
#include "PrefixMap.h"
#include "Subscriptions.h"
#include "WSSXML.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "comtest.h"

namespace {

using WFDescription::CPXMLDocument;

// These tests run two evaluators over small in-memory documents, each driven by a table of
// expressions and expected outcomes. The first evaluates relative to an element and reports an
// undecidable expression by throwing; the second takes a document plus a string of namespace
// declarations and answers false instead. Both tests write a real file under the fixture's root
// first, so that an expression reaching for it has something to find.
class ExpressionTest : public qv::test::ComTest {};

TEST_F(ExpressionTest, ConditionsAreTrueOnlyForTheTextTrue) {
    // The description binds the dictionaries namespace to a prefix of its own.
    const std::string secret = root() + "/secret.xml";
    // The file must exist and contain the searched word: if it were missing, the check at the end
    // could pass merely because nothing was there to read.
    ASSERT_TRUE(qv::test::WriteFile(secret, "<s>secret</s>"));
    const std::u16string dd = WFDescription::DictionariesNamespace();
    // Status has exactly two element children, so count(*) gives 2, and Other is its sibling,
    // reachable only through the parent step.
    CPXMLDocument doc = CPXMLDocument::LoadXML(u"<Root xmlns:d='" + dd + u"'><d:Status><d:Pages>1234</d:Pages>"
                                               u"<d:State>Busy</d:State></d:Status><Other/></Root>");
    // Without this the d: prefix in the selections on this document, here and after each
    // evaluation, would not resolve.
    doc.Document().setProperty(u"SelectionNamespaces", u"xmlns:d='" + dd + u"'");
    CPXMLNodePtr status = doc.Root().selectSingleNode(u"/Root/d:Status");
    ASSERT_TRUE(status);

    // Paths are relative to Status. dd:Pages and Features:State both match elements written with
    // d:, because names match by namespace and not by prefix. With Pages at 1234, the test against
    // 1000 holds and the one against 5000 does not.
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
            // A try block is used instead of EXPECT_THROW because the code and the message of the
            // exception are compared too.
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
    // If the file were read, contains() would yield true and nothing would be thrown.
    EXPECT_THROW(WSSXML::EvaluateExpression(status.Get(), reach), CPException);
    // A null context fails even for true(), which needs no node.
    EXPECT_THROW(WSSXML::EvaluateExpression(nullptr, u"true()"), CPException);
}

TEST_F(ExpressionTest, EventConditionsAreFalseWhenTheyCannotBeDecided) {
    const std::string secret = root() + "/secret.xml";
    ASSERT_TRUE(qv::test::WriteFile(secret, "<s>secret</s>"));
    const std::u16string xdm = std::u16string(WFDescription::kSchemaHost) + u"/schemas/imaging/con/xdm/1.1/";
    CPXMLDocument event = CPXMLDocument::LoadXML(u"<xdm:Device xmlns:xdm='" + xdm + u"'><dd:Status xmlns:dd='" +
                                                 WFDescription::DictionariesNamespace() +
                                                 u"'><dd:State>Busy</dd:State></dd:Status></xdm:Device>");
    // The declarations are fetched after this pass over every element, since dd is declared on the
    // inner Status and not on the root.
    WFDescription::CollectNamespaces(event, u"//*");
    const std::u16string own = event.GetNamespaceDeclarations();
    CPXMLDocument plain = CPXMLDocument::LoadXML(u"<a/>");

    // The expected false often differs from what a lenient evaluator would give: not(zz:State)
    // would be true if an unknown prefix merely matched nothing. The relative path xdm:Device
    // holds only when evaluation starts above the root element, as Device has no child of that
    // name.
    struct Case {
        const char* what;
        const CPXMLDocument* document;
        std::u16string declarations;
        std::u16string expression;
        bool holds;
    } cases[] = {
        {"true() on the event", &event, own, u"true()", true},
        {"true() on any document", &plain, u"", u"true()", true},
        {"true() on no document", nullptr, u"", u"true()", false},
        {"a false comparison", &event, own, u"1 = 2", false},
        {"the new value", &event, own, u"/xdm:Device/dd:Status/dd:State = 'Busy'", true},
        {"another value", &event, own, u"/xdm:Device/dd:Status/dd:State != 'Busy'", false},
        {"the text true", &event, own, u"'true'", true},
        {"a number's text", &event, own, u"count(/xdm:Device/dd:Status/*)", false},
        {"the root as context", &event, own, u"boolean(xdm:Device)", true},
        {"a prefix the document does not declare", &event, own, u"not(zz:State)", false},
        {"the document's prefix without its declaration", &event, u"", u"boolean(/xdm:Device)", false},
        {"declarations that are no declarations", &event, u"xmlns:xdm='", u"true()", false},
        {"no XPath", &event, own, u"count(", false},
        {"a file", &event, own, u"contains(document('" + qv::ToUtf16(secret) + u"'), 'secret')", false},
        {"a stylesheet around it",
         &event, own, u"true()\"/><xsl:copy-of select=\"document('/etc/passwd')\"/><xsl:value-of select=\"true()",
         false},
        {"an element", &event, own, u"<xsl:value-of select='true()'/>", false},
    };
    // A default-constructed document stands in for a null pointer in the table, because the
    // evaluator is handed a document and not a pointer.
    const CPXMLDocument none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.holds, flowspec::EvaluateXPathCondition(c.declarations, c.document ? *c.document : none, c.expression));
    }
}

}  // namespace
