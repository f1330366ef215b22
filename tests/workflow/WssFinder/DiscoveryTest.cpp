// The workflow discovery over real registered devices: its lifecycle, the
// merged search capabilities of several devices, and the destinations a
// search intent finds.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "WSSDiscovery.h"
#include "registration.h"
#include "text.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

// Used for search results, which carry an encoding and no line breaks. The capabilities document
// has a different first line, so Merged spells out its own.
constexpr char16_t kDecl[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The merged capabilities as the accessor writes the document out.
std::u16string Merged(const std::u16string& elements) {
    // The comparison is byte for byte. A document without elements is written in the self-closing
    // form, and both forms end in a line break.
    return u"<?xml version=\"1.0\"?>\r\n" +
           (elements.empty() ? u"<searchCapabilities/>" : u"<searchCapabilities>" + elements + u"</searchCapabilities>") +
           u"\r\n";
}

// A search element with its choices.
std::u16string Element(const std::u16string& name, const std::vector<std::u16string>& choices) {
    // Inserts name and choices without escaping, so callers pass text that is already valid XML.
    std::u16string xml = u"<searchElement><name>" + name + u"</name>";
    for (const auto& c : choices) xml += u"<choice>" + c + u"</choice>";
    return xml + u"</searchElement>";
}

// A description whose one service has the id attribute (as written, may be
// empty for none) and the given search capabilities (null for none).
std::u16string Wfd(const std::u16string& idAttribute, const std::u16string* capabilities) {
    // The attribute is pasted in as it stands and has to bring its own leading space, as in "
    // id='svc-a'". A null pointer leaves the searchCapabilities element out altogether, which is
    // not the same as an empty one.
    std::u16string text = u"<WorkflowSynthesizer><Services><Service" + idAttribute + u"><ModelName>m</ModelName>";
    if (capabilities) text += u"<searchCapabilities>" + *capabilities + u"</searchCapabilities>";
    return text + u"</Service></Services></WorkflowSynthesizer>";
}

std::u16string Intent(const std::vector<std::pair<std::u16string, std::u16string>>& wanted) {
    std::u16string xml = u"<searchIntent>";
    for (const auto& [n, c] : wanted) xml += u"<searchElement><name>" + n + u"</name><choice>" + c + u"</choice></searchElement>";
    return xml + u"</searchIntent>";
}

// Values go in as given, so a test whose values hold markup passes them already escaped.
std::u16string Results(const std::vector<std::pair<std::u16string, std::u16string>>& destinations) {
    std::u16string xml = std::u16string(kDecl) + u"<searchResults>";
    for (const auto& [id, uri] : destinations)
        xml += u"<destination><destinationID>" + id + u"</destinationID><destinationURI>" + uri +
               u"</destinationURI></destination>";
    return xml + u"</searchResults>";
}

// The discovery object is driven through two interfaces: IWSSDiscovery for the queries and
// ILoadableModule for its lifecycle. Tests first install descriptions and register devices, then
// start the object, because a start is when it takes in the registered devices.
class DiscoveryTest : public WorkflowTest {
protected:
    qv::ComPtr<IWSSDiscovery> Discovery() { return qv::test::Created<IWSSDiscovery>(VIPROGID_WSSDiscovery); }
    static qv::ComPtr<ILoadableModule> Module(IWSSDiscovery* d) {
        qv::ComPtr<ILoadableModule> l;
        EXPECT_EQ(S_OK, d->QueryInterface(IID_ILoadableModule, l.put_void()));
        return l;
    }
    // Installs the description and registers a device that uses it.
    void AddDevice(const std::u16string& name, const std::u16string& address, const std::u16string& wfd) {
        PutDescription(name + u".wfd", wfd);
        RegisterDevice(name, address, u"NET", name + u".wfd");
    }
    // Returns the text even when a failure is expected, so that a test can also check that nothing
    // was handed out.
    static std::u16string Capabilities(IWSSDiscovery* d, HRESULT expected = S_OK) {
        Bstr out;
        EXPECT_EQ(expected, d->GetSearchCapabilities(out.put()));
        return out.str();
    }
    static std::u16string Search(IWSSDiscovery* d, const std::u16string& intent, HRESULT expected = S_OK) {
        Bstr out;
        EXPECT_EQ(expected, d->SearchWorkflows(Bstr(intent), out.put()));
        return out.str();
    }
    // Two devices whose elements overlap in "media".
    void AddTwoDevices() {
        // ALPHA offers colour and media, BETA media and size. Of the media choices only sheet is
        // common to both, which lets the tests tell replacing, merging and per-device matching
        // apart.
        const std::u16string a = Element(u"colour", {u"mono", u"rgb"}) + Element(u"media", {u"roll", u"sheet"});
        const std::u16string b = Element(u"media", {u"sheet", u"film"}) + Element(u"size", {u"A0"});
        AddDevice(u"ALPHA", u"10.0.0.1", Wfd(u" id='svc-a'", &a));
        AddDevice(u"BETA", u"10.0.0.2", Wfd(u" id='svc-b'", &b));
    }
};

TEST_F(DiscoveryTest, RegistersByProgId) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WSSDiscovery, .description = u"WSSDiscovery Class",
                                     .progId = u"RADIZ.WSSDiscovery.1", .versionIndependent = u"RADIZ.WSSDiscovery",
                                     .threading = u"Apartment", .appId = &APPID_WSSDiscoveryApp,
                                     .typeLib = &LIBID_WSSDiscoveryLib, .module = "qvliWssFinder",
                                     .programmable = true});
}

// Walks one object through its states: created, initialised, started, stopped and started again.
// Outside the started state, queries answer S_FALSE with empty text, which is not a failure code.
TEST_F(DiscoveryTest, AnswersOnlyWhileStarted) {
    AddTwoDevices();
    auto d = Discovery();
    auto l = Module(d.get());
    const std::u16string intent = Intent({{u"size", u"A0"}});
    auto idle = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(u"", Capabilities(d.get(), S_FALSE));
        EXPECT_EQ(u"", Search(d.get(), intent, S_FALSE));
    };
    idle("created");
    // Without an Init both calls answer S_FALSE and change nothing.
    EXPECT_EQ(S_FALSE, l->Start());
    EXPECT_EQ(S_FALSE, l->Stop());
    EXPECT_EQ(S_OK, l->Init(Bstr(u"anything")));
    // Once initialised, the object refuses another Init, before the start and while running alike.
    // It is not the null that is refused, as a null first Init succeeds in the tests below.
    EXPECT_EQ(E_FAIL, l->Init(nullptr));
    idle("initialised");
    EXPECT_EQ(S_OK, l->Start());
    // Repeating Start or Stop is harmless and answers S_OK again.
    EXPECT_EQ(S_OK, l->Start());
    EXPECT_EQ(E_FAIL, l->Init(nullptr));
    // A destination URI is built from the service id, device name, connection type and address,
    // here svc-b, BETA, NET and 10.0.0.2.
    EXPECT_EQ(Results({{u"svc-b", u"svc-b/BETA/NET/10.0.0.2"}}), Search(d.get(), intent));
    EXPECT_EQ(S_OK, l->Stop());
    EXPECT_EQ(S_OK, l->Stop());
    idle("stopped");
    // A device registered meanwhile is seen by the next start.
    const std::u16string c = Element(u"size", {u"A0", u"A1"});
    AddDevice(u"GAMMA", u"10.0.0.3", Wfd(u" id='svc-c'", &c));
    EXPECT_EQ(S_OK, l->Start());
    EXPECT_EQ(Results({{u"svc-b", u"svc-b/BETA/NET/10.0.0.2"}, {u"svc-c", u"svc-c/GAMMA/NET/10.0.0.3"}}),
              Search(d.get(), intent));
    // The object is running at this point, so the answer comes from the null pointer and not from
    // the idle state.
    EXPECT_EQ(E_POINTER, d->GetSearchCapabilities(nullptr));
}

// Choices of equal-named elements are not joined: media keeps its place after colour but ends up
// with BETA's sheet and film, and ALPHA's roll is gone from the merged document. A search for roll
// still finds ALPHA, as the destinations test shows.
TEST_F(DiscoveryTest, MergesElementsOfAllDevicesByName) {
    AddTwoDevices();
    auto d = Discovery();
    auto l = Module(d.get());
    ASSERT_EQ(S_OK, l->Init(nullptr));
    ASSERT_EQ(S_OK, l->Start());
    // The later device's element replaces the earlier one's in its place.
    EXPECT_EQ(Merged(Element(u"colour", {u"mono", u"rgb"}) + Element(u"media", {u"sheet", u"film"}) +
                     Element(u"size", {u"A0"})),
              Capabilities(d.get()));
}

// Having no devices is no error. Start succeeds, and both queries answer with documents that are
// valid but empty.
TEST_F(DiscoveryTest, EmptyWithoutDevices) {
    auto d = Discovery();
    auto l = Module(d.get());
    ASSERT_EQ(S_OK, l->Init(nullptr));
    EXPECT_EQ(S_OK, l->Start());
    EXPECT_EQ(Merged(u""), Capabilities(d.get()));
    EXPECT_EQ(Results({}), Search(d.get(), Intent({{u"size", u"A0"}})));
}

// One device has to offer all the wanted pairs by itself. Colour rgb with size A0 finds nothing,
// although ALPHA has the first and BETA the second. An intent without elements finds no device,
// not all of them.
TEST_F(DiscoveryTest, FindsDestinationsOfferingEveryChoice) {
    AddTwoDevices();
    auto d = Discovery();
    auto l = Module(d.get());
    ASSERT_EQ(S_OK, l->Init(nullptr));
    ASSERT_EQ(S_OK, l->Start());
    const std::pair<std::u16string, std::u16string> a{u"svc-a", u"svc-a/ALPHA/NET/10.0.0.1"},
        b{u"svc-b", u"svc-b/BETA/NET/10.0.0.2"};
    struct Case {
        const char* what;
        std::u16string intent;
        std::vector<std::pair<std::u16string, std::u16string>> found;
    } cases[] = {
        {"a choice both offer", Intent({{u"media", u"sheet"}}), {a, b}},
        {"a choice of one", Intent({{u"media", u"roll"}}), {a}},
        {"two elements of one device", Intent({{u"colour", u"rgb"}, {u"media", u"roll"}}), {a}},
        {"one element missing", Intent({{u"colour", u"rgb"}, {u"size", u"A0"}}), {}},
        {"an unknown choice", Intent({{u"media", u"paper"}}), {}},
        {"a choice of another element", Intent({{u"colour", u"sheet"}}), {}},
        {"no element", Intent({}), {}},
        {"quotes stay values", Intent({{u"media", u"x' or '1'='1"}}), {}},
        {"quotes stay values", Intent({{u"me\"dia", u"a\"'b"}}), {}},
    };
    // Every case runs against the same started object, so a search must leave nothing behind that
    // changes the next one. The quote cases would match devices if a value could end its own
    // literal and add a condition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Results(c.found), Search(d.get(), c.intent));
    }
    // Intents that cannot be read fail the search.
    for (const std::u16string& bad : {std::u16string(u"<searchIntent>"), Intent({{u"me,dia", u"sheet"}})}) {
        // The second intent is well-formed XML but has a comma in the element name. It fails the
        // search, unlike an unknown name or choice, which gives an empty result.
        SCOPED_TRACE(qv::ToUtf8(bad));
        EXPECT_EQ(u"", Search(d.get(), bad, E_FAIL));
    }
    // The delimiter separates name, connection type and address only.
    Bstr delimiter;
    ASSERT_EQ(S_OK, d->get_delimiter(delimiter.put()));
    EXPECT_EQ(u"/", delimiter.str());
    // Takes effect on the next search without a restart. The slash after the service id stays,
    // giving svc-a/ALPHA::NET::10.0.0.1.
    ASSERT_EQ(S_OK, d->put_delimiter(Bstr(u"::")));
    EXPECT_EQ(Results({{u"svc-a", u"svc-a/ALPHA::NET::10.0.0.1"}}), Search(d.get(), Intent({{u"media", u"roll"}})));
}

// One bad device must not spoil the answers for the others. A device without a service id is still
// found, with an empty id and a URI that begins with the slash, whereas one without a service or
// capabilities adds nothing.
TEST_F(DiscoveryTest, SkipsDevicesThatCannotBeRead) {
    const std::u16string caps = Element(u"size", {u"A0"});
    const std::u16string other = Element(u"tray", {u"1"});
    AddDevice(u"NOSERVICE", u"1", u"<WorkflowSynthesizer><Services/></WorkflowSynthesizer>");
    AddDevice(u"NOCAPS", u"2", Wfd(u" id='nocaps'", nullptr));
    AddDevice(u"NOID", u"3", Wfd(u"", &caps));
    AddDevice(u"CUT", u"4", Wfd(u" id='a&amp;b'", &other));  // its service is cut at the entity's ";"
    // Registered with a description that was not installed, so there is no file to read for it.
    RegisterDevice(u"MISSING", u"5", u"NET", u"missing.wfd");
    // Markup in values reaches the results as text.
    AddDevice(u"MARKUP", u"h<&>'\"", Wfd(u" id='s1'", &caps));
    auto d = Discovery();
    auto l = Module(d.get());
    ASSERT_EQ(S_OK, l->Init(nullptr));
    EXPECT_EQ(S_OK, l->Start());  // the last device's own answer
    // NOID and MARKUP offer the same size element, which appears once. The tray element of CUT is
    // absent, so that device adds nothing to the merge.
    EXPECT_EQ(Merged(caps), Capabilities(d.get()));
    EXPECT_EQ(Results({{u"", u"/NOID/NET/3"}, {u"s1", u"s1/MARKUP/NET/h&lt;&amp;&gt;&apos;&quot;"}}),
              Search(d.get(), Intent({{u"size", u"A0"}})));
}

}  // namespace
