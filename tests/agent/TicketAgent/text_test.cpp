// The agent's text work: values found in submit responses, the lists it
// hands out and the capabilities request.
#include <gtest/gtest.h>
#include "AgentText.h"
#include "OrbStuff.h"
#include "base/strconv.h"

namespace {

// Keyword and attribute match in any case. White space before a value is dropped and white space
// after it kept, so " u1 " gives "u1 ". If the named attribute is absent the element's text
// serves, as with "p3". The attribute "=" reads a keyword that is itself an attribute, like
// sinkURI.
TEST(AgentText, ASubmitResponseIsScannedForItsValues) {
    struct Case {
        const char16_t* response;
        const char16_t* keyword;
        const char16_t* attribute;
        std::optional<std::u16string> found;
    } cases[] = {
        {u"<r><JobUri> u1 </JobUri></r>", u"JobUri", u"", u"u1 "},
        {u"<r><jobtouri>\r\n\tu2</jobtouri></r>", u"JOBTOURI", u"", u"u2"},
        {u"<r><PostURI URI=\"p1\"/><JobUri>j</JobUri></r>", u"PostURI", u"URI", u"p1"},
        {u"<r><PostURI URI=' p2'/></r>", u"PostURI", u"uri", u"p2"},
        {u"<r><PostURI URI=\"p1\"/><JobUri>j</JobUri></r>", u"PostURI", u"", std::nullopt},
        {u"<r sinkURI=\"tcp://h:1\"/>", u"sinkURI", u"=", u"tcp://h:1"},
        {u"<r><PostURI>p3</PostURI></r>", u"PostURI", u"URI", u"p3"},
        {u"<r><PostURI URI=\"\"/></r>", u"PostURI", u"URI", std::nullopt},
        {u"<r><PostURI URI=\"open/></r>", u"PostURI", u"URI", std::nullopt},
        {u"<r><Other>x</Other></r>", u"PostURI", u"", std::nullopt},
        {u"<r><JobUri></JobUri></r>", u"JobUri", u"", std::nullopt},
        {u"<r><JobUri>no end", u"JobUri", u"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.response));
        // The optional keeps "nothing found" apart from an empty string; empty and unterminated
        // values must give nullopt.
        EXPECT_EQ(c.found, agent::ParseSubmitResponse(c.response, c.keyword, c.attribute));
    }
    // A null response is allowed and finds nothing.
    EXPECT_EQ(std::nullopt, agent::ParseSubmitResponse(nullptr, u"JobUri"));
}

// Markup inside a value must be escaped, or "</I>&" would close its element early. An empty list
// still yields its root element.
TEST(AgentText, ListsAndRequestsCarryTheirValuesAsText) {
    EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <I>a</I>\n  <I>&lt;/I&gt;&amp;</I>\n</R>\n",
              agent::Array2XML({u"a", u"</I>&"}, u"R", u"I"));
    EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n</R>\n", agent::Array2XML({}, u"R", u"I"));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><capabilitiesRequest><workflowId>a&lt;/workflowId&gt;&amp;"
              "</workflowId></capabilitiesRequest>",
              agent::CapabilitiesRequest("a</workflowId>&"));
}

}  // namespace
