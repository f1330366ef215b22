// The documents the alert handlers read and write, directly: event payloads
// from outside, the pages' device documents, the subscription they send.
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "Handlers.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace {

using ccnotify::ParseAlert;
using qv::ToUtf16;

// Gives the alert code hand-made XML and checks what it takes out, then checks the XML it builds
// itself. Payload() wraps a cookie and a value in an event document without escaping them, so a
// case that wants markup as text has to escape it. The reading tests run tables in which an empty
// optional means that the whole document is refused. The subscription goes the other way: a device
// entry becomes a record, the record becomes a document, and Read parses that with libxml2 for
// XPath queries.
std::u16string Payload(const std::string& cookie, const std::string& value, const std::string& padding = "") {
    return ToUtf16("<EventPayload><SubscriptionID>s</SubscriptionID>" + padding + "<ChangedValue><Value>" + value +
                   "</Value></ChangedValue><ClientCookie>" + cookie + "</ClientCookie></EventPayload>");
}

// The cookie is a port id and an address joined by a marker: P1__QVCC_IP__:h splits into P1 and h.
// Both halves and a value element are required, or nothing is returned.
TEST(AlertPayload, ReadsTheCookiesHalvesAndTheFirstValue) {
    struct Case {
        const char* what;
        std::u16string doc;
        std::optional<std::array<std::string, 3>> expected;  // port, address, value
    };
    // 1,048,576 characters, used once as padding ahead of the value and once as the address
    // itself, so neither position nor length may cut the result short.
    const std::string mb(1 << 20, 'x');
    // A value element that is present never causes a refusal here: "abc" reads as 0, and
    // 99999999999 is held at 2147483647, the largest 32-bit int. Refusal is for a missing part,
    // text that is no complete XML document, or a document type, even one whose entity would
    // expand to a good cookie.
    const Case cases[] = {
        {"plain", Payload("P1__QVCC_IP__:10.0.0.7", "42"), {{"P1", "10.0.0.7", "42"}}},
        {"markup in the cookie, escaped", Payload("P&lt;1&gt;__QVCC_IP__:a&amp;b&lt;/ClientCookie&gt;", "1"),
         {{"P<1>", "a&b</ClientCookie>", "1"}}},
        {"in a namespace", ToUtf16("<e:EventPayload xmlns:e='urn:e'><e:ClientCookie>P1__QVCC_IP__:h</e:ClientCookie><e:Value>3</e:Value></e:EventPayload>"),
         {{"P1", "h", "3"}}},
        {"a value that is no number", Payload("P1__QVCC_IP__:h", "abc"), {{"P1", "h", "0"}}},
        {"a value past int", Payload("P1__QVCC_IP__:h", "99999999999"), {{"P1", "h", "2147483647"}}},
        {"1 MB before the markers", Payload("P1__QVCC_IP__:h", "5", "<Pad>" + mb + "</Pad>"), {{"P1", "h", "5"}}},
        {"1 MB cookie", Payload("P1__QVCC_IP__:" + mb, "5"), {{"P1", mb, "5"}}},
        {"no cookie", ToUtf16("<EventPayload><Value>1</Value></EventPayload>"), std::nullopt},
        {"no value", ToUtf16("<EventPayload><ClientCookie>P1__QVCC_IP__:h</ClientCookie></EventPayload>"), std::nullopt},
        {"no address marker", Payload("P1:h", "1"), std::nullopt},
        {"no port id", Payload("__QVCC_IP__:h", "1"), std::nullopt},
        {"no address", Payload("P1__QVCC_IP__:", "1"), std::nullopt},
        {"markers only as text", ToUtf16("&lt;ClientCookie&gt;P1__QVCC_IP__:h&lt;/ClientCookie&gt;&lt;Value&gt;1&lt;/Value&gt;"),
         std::nullopt},
        {"markers in an unclosed document", ToUtf16("<EventPayload><ClientCookie>P1__QVCC_IP__:h</ClientCookie><Value>1</Value>"),
         std::nullopt},
        {"a document type", ToUtf16("<!DOCTYPE e [<!ENTITY a \"P1__QVCC_IP__:h\">]><e><ClientCookie>&a;</ClientCookie><Value>1</Value></e>"),
         std::nullopt},
        {"empty", u"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ParseAlert(c.doc);
        // Once both sides agree on presence, the skip below guards the dereferences of got and
        // c.expected alike.
        ASSERT_EQ(c.expected.has_value(), got.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ((*c.expected)[0], got->portId) << c.what;
        EXPECT_EQ((*c.expected)[1], got->address) << c.what;
        EXPECT_EQ((*c.expected)[2], std::to_string(got->value)) << c.what;
    }
}

TEST(AlertPayload, FindsTheFriendlyNameOfThePort) {
    // P1 stands on two devices and P3 comes after a device with no port id, so the order of the
    // entries is part of the test.
    const std::u16string list =
        u"<DeviceList><Device><FriendlyName>A &amp; B</FriendlyName><PortID>P1</PortID><ServiceList></ServiceList></Device>"
        u"<Device><PortID>P2</PortID><ServiceList></ServiceList></Device>"
        u"<Device><FriendlyName>Second</FriendlyName><PortID>P1</PortID></Device>"
        u"<Device><FriendlyName>No port</FriendlyName></Device>"
        u"<Device><FriendlyName>Late</FriendlyName><PortID>P3</PortID></Device></DeviceList>";
    // The first device with the port id wins, so "Second" is not returned, and the escaped
    // ampersand comes back as a plain one.
    EXPECT_EQ("A & B", ccnotify::FriendlyNameByPortId(list, "P1"));
    EXPECT_EQ("", ccnotify::FriendlyNameByPortId(list, "P2"));  // no name
    EXPECT_EQ("", ccnotify::FriendlyNameByPortId(list, "P3"));  // behind a device without a port id
    // Port ids are compared with regard to case. An unknown port, a nameless device and a broken
    // list all give the same empty string.
    EXPECT_EQ("", ccnotify::FriendlyNameByPortId(list, "p1"));
    EXPECT_EQ("", ccnotify::FriendlyNameByPortId(u"<DeviceList>", "P1"));
}

// Two outcomes must stay apart: a count of 0 is a valid document with no device of the line, while
// no value means the document was refused.
TEST(DeviceDocument, AcceptsTheProductLineAndRefusesIncompleteDevices) {
    // Holds each attribute a device needs except the model, which the cases add or leave out.
    const std::string full = "address='10.0.0.7' name='Plot' portid='P1' serviceid='S1' serviceuri='http://h/S1'";
    struct Case {
        const char* what;
        std::string doc;
        std::optional<size_t> accepted;
    };
    // The model is judged first. A device of another make is skipped even if it lacks everything
    // else, but one of the line without its port id refuses the whole document, as does a device
    // with no model. Case and the number of spaces in the line's name do not matter, though at
    // least one space is needed.
    const Case cases[] = {
        {"one of the line", "<Devices><Device model='qv  plotara 5000' " + full + "/></Devices>", 1},
        {"another maker's, lacking all else", "<Devices><Device model='Other 1'/><Device model='QV Plotara X' " + full + "/></Devices>", 1},
        {"no space in the line's name", "<Devices><Device model='QVPlotara' " + full + "/></Devices>", 0},
        {"no model", "<Devices><Device " + full + "/></Devices>", std::nullopt},
        {"an accepted device without its port", "<Devices><Device model='QV Plotara' address='a' name='n' serviceid='s' serviceuri='u'/></Devices>",
         std::nullopt},
        {"empty", "<Devices/>", 0},
        {"another root", "<DeviceList/>", std::nullopt},
        {"not well-formed", "<Devices><Device model='QV Plotara'>", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ccnotify::ReadDeviceList(ToUtf16(c.doc));
        ASSERT_EQ(c.accepted.has_value(), got.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*c.accepted, got->size()) << c.what;
        }
    }
    const auto one = ccnotify::ReadDeviceList(ToUtf16("<Devices><Device model='QV Plotara 5000' " + full + "/></Devices>"));
    // Both conditions are fatal because the lines below index the first device.
    ASSERT_TRUE(one && one->size() == 1);
    EXPECT_EQ("P1", (*one)[0].portId);
    EXPECT_EQ(u"http://h/S1", (*one)[0].serviceUri);
    // Exclusion is a separate question from the product line: both names belong to the line, and
    // only the first is excluded.
    EXPECT_TRUE(ccnotify::IsExcludedModel("QV Plotara 150 MFP"));
    EXPECT_FALSE(ccnotify::IsExcludedModel("QV Plotara 5000"));
}

// The subscription read back as the event manager reads it.
struct Read {
    // Returns a number cut to an int, a string as it is, or the content of the first node found.
    // "(none)" remains when no node matches, which keeps a missing element apart from an empty
    // one.
    std::string Text(const char* xpath) const {
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
        std::string out = "(none)";
        if (r && r->type == XPATH_NUMBER) out = std::to_string(static_cast<int>(r->floatval));
        if (r && r->type == XPATH_STRING) out = reinterpret_cast<const char*>(r->stringval);
        if (r && r->type == XPATH_NODESET && r->nodesetval && r->nodesetval->nodeNr > 0) {
            // libxml2 allocates this copy, so it is freed here once its text is in out.
            xmlChar* s = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
            out = reinterpret_cast<const char*>(s);
            xmlFree(s);
        }
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        return out;
    }
    // A failed parse leaves doc null, so a test has to check it before calling Text.
    explicit Read(const std::u16string& text) : utf8(qv::ToUtf8(text)) {
        doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr, XML_PARSE_NONET);
    }
    // Each Read owns its parsed document and frees it here; xmlFreeDoc accepts null, which covers
    // a failed parse.
    ~Read() { xmlFreeDoc(doc); }
    std::string utf8;
    xmlDocPtr doc = nullptr;
};

TEST(SubscriptionDocument, AnAddressOrPortIdStaysText) {
    // The second string tries to close the cookie and add a notification of its own, the third
    // holds the characters XML reserves, and the fourth would end a CDATA section and open a
    // comment.
    const char* hostile[] = {
        "10.0.0.7",
        "h</ClientCookie><Notification><Input><URI>progID:Evil.Consumer</URI></Input></Notification><ClientCookie>",
        "a&b' \"q\" <x/>",
        "]]><!--",
    };
    for (const char* value : hostile) {
        // The same string serves as port id and address, so both halves of the cookie are tested
        // at once.
        ccnotify::DeviceEntry d{"Plot", "QV Plotara 5000", value, value, u"S1", u"http://h/S1"};
        const ccnotify::SubscriptionRecord r = ccnotify::RecordFor(d);
        const std::u16string doc = ccnotify::BuildEventSubscription(r);
        Read read(doc);
        ASSERT_NE(nullptr, read.doc) << value << "\n" << read.utf8;
        // Had the second string been taken as markup, its own URI element would make this count 2.
        EXPECT_EQ("1", read.Text("count(//URI)")) << value;
        EXPECT_EQ("progID:RAZAD.Handlers", read.Text("/EventSubscription/Notification[@method='bsi:IBaseClient']/Input/URI"));
        // Parsing undoes the escaping, so the cookie has to come back character for character.
        EXPECT_EQ(std::string(value) + "__QVCC_IP__:" + value, read.Text("/EventSubscription/ClientCookie")) << value;
        EXPECT_EQ("false", read.Text("/EventSubscription/@ignoreErrors"));
        EXPECT_EQ("P1Y2M10DT0H0M0S", read.Text("/EventSubscription/Duration"));
        EXPECT_EQ("600", read.Text("/EventSubscription/Event/XPath/@pollingRate"));
        EXPECT_EQ("0", read.Text("/EventSubscription/Event/XPath/@jobPollingRate"));
        EXPECT_EQ(ccnotify::kMediaXPath, read.Text("/EventSubscription/Event/XPath"));
        EXPECT_EQ(ccnotify::kMediaXPath, read.Text("/EventSubscription/Event/GetData"));
        // The parts in their order.
        EXPECT_EQ("Notification Duration ClientCookie Event",
                  read.Text("concat(name(/*/*[1]),' ',name(/*/*[2]),' ',name(/*/*[3]),' ',name(/*/*[4]))"));
    }
}

TEST(SubscriptionDocument, TheIdIsTheAnswersElement) {
    EXPECT_EQ("abc_def", ccnotify::SubscriptionIdOf(u"<SubscriptionResults><SubscriptionID>abc_def</SubscriptionID></SubscriptionResults>"));
    // The ">" inside an attribute and the element ahead of the id would mislead a plain text
    // search. The root's name plays no part.
    EXPECT_EQ("x", ccnotify::SubscriptionIdOf(u"<?xml version='1.0'?><R a='>'><Other/><SubscriptionID>x</SubscriptionID></R>"));
    // A well-formed answer without the element and text that is no XML both give an empty id.
    EXPECT_EQ("", ccnotify::SubscriptionIdOf(u"<SubscriptionResults/>"));
    EXPECT_EQ("", ccnotify::SubscriptionIdOf(u"plain"));
}

}  // namespace
