// The settable side of a workflow description: the capability document
// that GetSettable answers, the set intents that SetData writes through the
// accessor, and (on a bare document) the features and OID groups they are
// built from. The accessor is a fixture class of this program, registered
// under a test-only ProgID in the test's own root; it records every write.
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>
#include "FlowSpecErrors.h"
#include "SettableItems.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "workflow_fixture.h"
#include "xml_canonical.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

constexpr GUID kRecorderClsid = qv::make_guid("6B0E2C1D-5D8A-4C57-9E0B-3F1A7C2D4E65");

using Write = std::pair<std::string, std::string>;  // object ID, raw value text
// The accessor is created by its ProgID, so a test holds no pointer to the instance that takes its
// writes. Tests and accessor meet in this global record: a test puts refusals in and reads writes
// out, which are kept in the order they arrive.
struct Recorder {
    std::vector<Write> writes;
    std::map<std::string, HRESULT> refusals;  // object ID -> write result
};
// SetUp empties this before each test. Tests that run several cases clear the writes themselves
// between them, or they would see those of the case before.
Recorder gRecorder;

// Just enough of an accessor for the write path: starting and stopping succeed, SetData is
// recorded, reads fail and the remaining calls are not implemented. No test in this fixture can
// therefore depend on a value read back from the device.
class RecordingAccessor final : public qv::ComObject<RecordingAccessor, IDataAccess, ILoadableModule> {
public:
    QV_DECL_IDataAccess
    QV_DECL_ILoadableModule

private:
    // A private destructor keeps instances off the stack and away from a plain delete, so their
    // lifetime follows the reference count.
    ~RecordingAccessor() override = default;
};

HRESULT RecordingAccessor::Init(BSTR) { return S_OK; }
HRESULT RecordingAccessor::Start() { return S_OK; }
HRESULT RecordingAccessor::Stop() { return S_OK; }
HRESULT RecordingAccessor::GetData(BSTR, BSTR*) { return E_FAIL; }
// Refusals are looked up before anything is recorded, so a refused write leaves no entry. The map
// holds the HRESULT to return, which lets a test choose between an ordinary failure and an offline
// device per object ID.
HRESULT RecordingAccessor::SetData(BSTR objectID, BSTR data) {
    const std::string id = qv::ToUtf8(qv::View(objectID));
    if (auto r = gRecorder.refusals.find(id); r != gRecorder.refusals.end()) return r->second;
    gRecorder.writes.emplace_back(id, qv::ToUtf8(qv::View(data)));
    return S_OK;
}
HRESULT RecordingAccessor::EnableTrigger(BSTR, BSTR, IUnknown*) { return E_NOTIMPL; }
HRESULT RecordingAccessor::DisableTrigger(BSTR, BSTR, IUnknown*) { return E_NOTIMPL; }
HRESULT RecordingAccessor::GetDataBlock(BSTR, IUnknown**) { return E_NOTIMPL; }
HRESULT RecordingAccessor::SetConfiguration(BSTR) { return E_NOTIMPL; }

// Fixture files are read as UTF-8 from the source tree, not from the test's own root.
std::u16string Data(const char* name) {
    return qv::ToUtf16(qv::test::ReadFile(qv::test::SourceDir() + "/tests/workflow/FlowSpec/data/" + name));
}

// Documents are compared in canonical form, so the kind of quotes or the order of attributes in
// the expected strings does not matter, while prefixes and element order do.
std::string C14n(const std::u16string& xml) { return qv::test::Canonical(qv::ToUtf8(xml)); }

// The declarations below are built from this string. Globals of one file are initialised from top
// to bottom, so it has to stay above them.
const std::u16string kIxa = IXASet::IxaNamespace();
const std::u16string kDeclarations =
    u" xmlns:ixa='" + kIxa + u"' xmlns:xdm='http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/'"
    u" xmlns:dd='http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/'";

// A set intent whose device tree holds the given elements.
std::u16string Intent(const std::u16string& device) {
    // The prefixes ixa, xdm and dd are declared on the root, so the fragments passed in, and the
    // results expected inside them, can use them without declaring them again.
    return u"<ixa:SetIntent" + kDeclarations + u"><ixa:IndividualCapabilities><ixa:IndividualElements><xdm:Device>" +
           device + u"</xdm:Device></ixa:IndividualElements></ixa:IndividualCapabilities></ixa:SetIntent>";
}

// On success the text of the set element gives way to this: the outcome first, then the text that
// was asked for. Result and Value carry the namespace as a default declaration, not through the
// ixa prefix.
std::u16string Success(const std::u16string& value) {
    return u"<ixa:Results><Result xmlns='" + kIxa + u"'>Success</Result><Value xmlns='" + kIxa + u"'>" + value +
           u"</Value></ixa:Results>";
}

// Stands in place of a value that can't be set at all. A value that is merely not accepted by its
// feature, or refused by the device, gets no results and keeps its plain text.
std::u16string NotSupported(const std::u16string& value) {
    const std::u16string ns = u" xmlns='" + kIxa + u"'";
    return u"<ixa:Results><Result" + ns + u">Failed</Result><FailureDetails" + ns +
           u"><Description>Not Supported</Description><KnownFailures>Not Supported</KnownFailures></FailureDetails>"
           u"<Value" + ns + u">" + value + u"</Value></ixa:Results>";
}

// A test calls Description to write a description file, register a device for it and initialise a
// description object, and then drives that object through Settable and Set. What reached the
// device is read from gRecorder.
class SettableTest : public WorkflowTest {
protected:
    // The base goes first because the accessor class is registered in the test's own root. The
    // ProgID has to be the one that the Module element of a description names, as in the wfd text
    // of StructuresWithoutPartsAreWrittenWhole.
    void SetUp() override {
        WorkflowTest::SetUp();
        gRecorder = {};
        RegisterFixtureClass<RecordingAccessor>("QvTest.RecordingAccessor", kRecorderClsid);
    }
    // The manager is released while the base fixture is still up. Left to the member's destructor,
    // it would outlive WorkflowTest::TearDown.
    void TearDown() override {
        manager_.reset();
        WorkflowTest::TearDown();
    }

    // A description of a device model of its own, initialised for the NET device.
    qv::ComPtr<IXDMAccess> Description(const std::u16string& wfd, HRESULT expected = S_OK) {
        // The counter gives each description in a test a model and a file of its own: the first is
        // QV5X1 with QV5X1.wfd, the second QV5X2. Two descriptions of the same text in one test
        // are thus separate devices.
        const std::u16string model = u"QV5X" + qv::ToUtf16(std::to_string(++devices_));
        PutDescription(model + u".wfd", wfd);
        // One started manager registers the test's devices: starting one per
        // device reloads the whole device list each time.
        if (!manager_) manager_ = Manager();
        // Failure is answered with an empty pointer, here and below, so callers have to check the
        // result before using it.
        if (!manager_) return {};
        EXPECT_EQ(S_OK, manager_->AddSupportedDevice(Bstr(model), Bstr(u"10.0.0.1"), Bstr(u"NET"), Bstr(model + u".wfd")));
        qv::ComPtr<ILoadableModule> d;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, d));
        if (!d) return {};
        // Callers whose description has an empty Accessors element pass S_FALSE as the expected
        // result. The object is still handed out and used then, so S_FALSE is no failure.
        EXPECT_EQ(expected, d->Init(Bstr(model + u"/NET/10.0.0.1")));
        qv::ComPtr<IXDMAccess> xdm;
        EXPECT_EQ(S_OK, d->QueryInterface(IID_IXDMAccess, xdm.put_void()));
        return xdm;
    }

    // The answer is overwritten whatever the result, so on failure the caller sees what the call
    // left in the string.
    static HRESULT Settable(IXDMAccess* d, std::u16string& answer) {
        Bstr text;
        HRESULT hr = d->GetSettable(text.put());
        answer = text.str();
        return hr;
    }

    // Here too the answer is overwritten on failure, which lets a test show that a failed call
    // returns no document.
    static HRESULT Set(IXDMAccess* d, const std::u16string& intent, std::u16string& answer) {
        Bstr details, result;
        HRESULT hr = d->SetData(Bstr(intent), details.put(), result.put());
        EXPECT_EQ(nullptr, details.get()) << "ResultsDetails is never written";
        answer = result.str();
        return hr;
    }

    int devices_ = 0;
    qv::ComPtr<IWFDescriptionManager> manager_;
};

// The answer is checked against a stored document, then asked for again to show that a second
// request changes neither the answer nor the description. Item ids are written by the first
// request and stay as they are after that.
TEST_F(SettableTest, GetSettableAnswersTheCapabilityDocument) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    std::u16string answer;
    ASSERT_EQ(S_OK, Settable(d.get(), answer));
    const std::u16string expected = Data("settable-capabilities.xml");
    EXPECT_EQ(C14n(expected), C14n(answer)) << qv::ToUtf8(answer);

    // xmllint's canonical form of both documents agrees as well.
    const std::string mine = MakeDir("c14n") + "/answer.xml", theirs = MakeDir("c14n-expected") + "/expected.xml";
    // Both documents go to files in directories of their own, as xmllint is run as a separate
    // program on paths. The program has to be installed where the test runs.
    ASSERT_TRUE(qv::test::WriteFile(mine, qv::ToUtf8(answer)));
    ASSERT_TRUE(qv::test::WriteFile(theirs, qv::ToUtf8(expected)));
    // Starting from -1 keeps a command that was not run from looking like a success. The codes are
    // checked because two failed runs could produce the same output and compare equal.
    int rc1 = -1, rc2 = -1;
    const std::string a = qv::test::RunCommand("xmllint --c14n '" + mine + "'", &rc1);
    const std::string b = qv::test::RunCommand("xmllint --c14n '" + theirs + "'", &rc2);
    EXPECT_EQ(0, rc1);
    EXPECT_EQ(0, rc2);
    EXPECT_EQ(b, a);

    // Each request builds the document anew and leaves the description as it
    // was, but for the item ids of its settable values.
    const std::u16string description = DescriptionFile(d.get());
    // Asking for the settable values is what writes the ids, so they have to be in the description
    // file by now.
    EXPECT_NE(std::u16string::npos, description.find(u"itemID=")) << qv::ToUtf8(description);
    std::u16string again;
    ASSERT_EQ(S_OK, Settable(d.get(), again));
    EXPECT_EQ(answer, again);
    // A second round of stamping would have changed the numbers, so equal text means the ids were
    // kept.
    EXPECT_EQ(description, DescriptionFile(d.get()));
    EXPECT_EQ(std::u16string::npos, description.find(u"nodeID"));
    // Listing what can be set must not write anything to the device.
    EXPECT_TRUE(gRecorder.writes.empty());
}

// One description serves all the cases in turn. For each, the request goes in below xdm:Device,
// and both sides of the outcome are checked: the document that comes back, with results where a
// value was handled, and the exact writes in their order.
TEST_F(SettableTest, SetDataWritesOnlyValuesTheFeatureTypesAccept) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    const std::u16string kept = u"(unchanged)";
    // Written values are bytes in hex. ops becomes 6F 70 73 and a closing 00, and 99 copies become
    // 00 63. Outside the printer MIB the text also gets 01 15 in front, as for ABCDEFGH. The size
    // 297 by 420 is written height first, 01 A4 (256 + 164 = 420) to 8.2 and 01 29 (256 + 41 =
    // 297) to 8.1, although the request puts the width first; its reported value joins the parts
    // in request order to 297420.
    struct Case {
        const char* what;
        std::u16string request;   // below xdm:Device
        std::u16string answered;  // the same after the call
        std::vector<Write> writes;
    } cases[] = {
        {"free text within its width, with the symbol-set prefix outside the printer MIBs",
         u"<dd:Identity><dd:Location>ABCDEFGH</dd:Location></dd:Identity>",
         u"<dd:Identity><dd:Location>" + Success(u"ABCDEFGH") + u"</dd:Location></dd:Identity>",
         {{"1.3.6.1.2.1.1.6.0", "01 15 41 42 43 44 45 46 47 48 00"}}},
        {"free text wider than its feature", u"<dd:Identity><dd:Location>ABCDEFGHI</dd:Location></dd:Identity>", kept,
         {}},
        {"a printer MIB object, named by prefix, oid and suffix, without the prefix",
         u"<dd:Identity><dd:Contact>ops</dd:Contact></dd:Identity>",
         u"<dd:Identity><dd:Contact>" + Success(u"ops") + u"</dd:Contact></dd:Identity>",
         {{"1.3.6.1.2.1.43.5.1.1.4.1", "6F 70 73 00"}}},
        {"an option, through its map type", u"<dd:Settings><dd:PrintMode>Best</dd:PrintMode></dd:Settings>",
         u"<dd:Settings><dd:PrintMode>" + Success(u"Best") + u"</dd:PrintMode></dd:Settings>", {{"7.1", "03"}}},
        {"no option", u"<dd:Settings><dd:PrintMode>Fast</dd:PrintMode></dd:Settings>", kept, {}},
        {"a range's bounds and steps",
         u"<dd:Settings><dd:Copies>1</dd:Copies><dd:Copies>99</dd:Copies><dd:Copies>5</dd:Copies></dd:Settings>",
         u"<dd:Settings><dd:Copies>" + Success(u"1") + u"</dd:Copies><dd:Copies>" + Success(u"99") +
             u"</dd:Copies><dd:Copies>" + Success(u"5") + u"</dd:Copies></dd:Settings>",
         {{"7.2", "00 01"}, {"7.2", "00 63"}, {"7.2", "00 05"}}},
        {"off the range: below, above, between steps, not a number",
         u"<dd:Settings><dd:Copies>-1</dd:Copies><dd:Copies>101</dd:Copies><dd:Copies>4</dd:Copies>"
         u"<dd:Copies>5x</dd:Copies><dd:Copies/></dd:Settings>",
         kept, {}},
        {"a structured option, part by part",
         u"<dd:Settings><dd:MediaSize><dd:Width>297</dd:Width><dd:Height>420</dd:Height></dd:MediaSize></dd:Settings>",
         u"<dd:Settings><dd:MediaSize>" + Success(u"297420") + u"</dd:MediaSize></dd:Settings>",
         {{"8.2", "01 A4"}, {"8.1", "01 29"}}},
        {"parts of two different options, or a part missing",
         u"<dd:Settings><dd:MediaSize><dd:Width>210</dd:Width><dd:Height>420</dd:Height></dd:MediaSize>"
         u"<dd:MediaSize><dd:Width>210</dd:Width></dd:MediaSize></dd:Settings>",
         kept, {}},
        {"attributes the description has must agree; others do not matter",
         u"<dd:Settings condition='false'><dd:PrintMode>Draft</dd:PrintMode></dd:Settings>"
         u"<dd:Settings condition='true' extra='1'><dd:PrintMode>Draft</dd:PrintMode></dd:Settings>",
         u"<dd:Settings condition='false'><dd:PrintMode>Draft</dd:PrintMode></dd:Settings>"
         u"<dd:Settings condition='true' extra='1'><dd:PrintMode>" + Success(u"Draft") +
             u"</dd:PrintMode></dd:Settings>",
         {{"7.1", "01"}}},
        {"a value where the description sets none, and one it does not know",
         u"<dd:Identity><dd:Model>QV6</dd:Model><dd:Unknown>1</dd:Unknown></dd:Identity>",
         u"<dd:Identity><dd:Model>" + NotSupported(u"QV6") + u"</dd:Model><dd:Unknown>1</dd:Unknown></dd:Identity>",
         {}},
        {"a feature type holding a quote matches no feature, so nothing is written",
         u"<dd:Identity><dd:Nickname>1</dd:Nickname></dd:Identity>",
         u"<dd:Identity><dd:Nickname>" + NotSupported(u"1") + u"</dd:Nickname></dd:Identity>", {}},
    };
    // The marker in answered means that the request is expected back as it was sent, which saves
    // repeating it for each value that is turned down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the writes are cleared. No case here sets a refusal, so the other half of the
        // record stays empty.
        gRecorder.writes.clear();
        std::u16string answer;
        // The call succeeds even when no value in the intent is accepted. A caller learns what
        // became of a value from the results inside the document, not from the HRESULT.
        ASSERT_EQ(S_OK, Set(d.get(), Intent(c.request), answer));
        EXPECT_EQ(C14n(Intent(c.answered == kept ? c.request : c.answered)), C14n(answer)) << qv::ToUtf8(answer);
        EXPECT_EQ(c.writes, gRecorder.writes);
    }
}

// Three kinds of trouble, told apart by how far they reach: a refused write concerns one value, an
// offline device stops the whole intent, and a document that is no proper intent writes nothing.
TEST_F(SettableTest, RefusedWritesAndOfflineDevices) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    std::u16string answer;
    // A write the device refuses leaves its value without results.
    gRecorder.refusals = {{"7.2", E_FAIL}};
    // Three copies lie within the range of the feature, so the value does get as far as the device
    // and it is the refusal that keeps the results away.
    const std::u16string copies = u"<dd:Settings><dd:Copies>3</dd:Copies></dd:Settings>";
    ASSERT_EQ(S_OK, Set(d.get(), Intent(copies), answer));
    EXPECT_EQ(C14n(Intent(copies)), C14n(answer));

    // An offline device ends the intent: what was written before stays written.
    gRecorder.refusals = {{"7.1", flowspec::kDeviceOffline}};
    // The preset text shows that the failed call really empties the answer and does not just leave
    // it alone.
    answer = u"(none)";
    EXPECT_EQ(E_FAIL, Set(d.get(),
                          Intent(u"<dd:Identity><dd:Location>Hall</dd:Location></dd:Identity>"
                                 u"<dd:Settings><dd:PrintMode>Best</dd:PrintMode><dd:Copies>3</dd:Copies></dd:Settings>"),
                          answer));
    EXPECT_EQ(u"", answer);
    // Location is written first, 48 61 6C 6C being Hall. PrintMode then meets the offline device
    // at 7.1 and Copies is not tried. No clearing was needed before this, because the refused
    // write above left no entry.
    EXPECT_EQ((std::vector<Write>{{"1.3.6.1.2.1.1.6.0", "01 15 48 61 6C 6C 00"}}), gRecorder.writes);

    // Intents that are not one: no results, or no answer at all.
    gRecorder = {};
    // Text that does not parse fails the call. Well-formed documents of another shape, with two
    // element lists or a different root, succeed and come back unchanged.
    struct Case {
        const char* what;
        std::u16string intent;
        HRESULT result;
    } cases[] = {
        {"not XML", u"<ixa:SetIntent", E_FAIL},
        {"two element lists", u"<ixa:SetIntent xmlns:ixa='" + kIxa + u"'><ixa:IndividualCapabilities>"
             u"<ixa:IndividualElements/><ixa:IndividualElements/></ixa:IndividualCapabilities></ixa:SetIntent>", S_OK},
        {"another root", u"<Intent><dd:Location xmlns:dd='urn:x'>Hall</dd:Location></Intent>", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, Set(d.get(), c.intent, answer));
        // On failure there is no document to compare.
        if (c.result == S_OK) {
            EXPECT_EQ(C14n(c.intent), C14n(answer));
        }
    }
    EXPECT_TRUE(gRecorder.writes.empty());
}

// A faulty key definition does not stop the description from initialising, which gives S_FALSE in
// all three cases, as the Accessors element is empty. It surfaces when the settable values are
// asked for.
TEST_F(SettableTest, KeyDefinitionsNeedANameAndASelector) {
    const std::u16string head =
        u"<WorkflowSynthesizer xmlns:xdm='http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/'><Accessors/>"
        u"<xdm:Device/>";
    struct Case {
        const char* what;
        std::u16string definition;
        HRESULT result;
    } cases[] = {
        {"no name", u"<KeyDefinition><Selector>s</Selector></KeyDefinition>", E_FAIL},
        {"no selector", u"<KeyDefinition name='k'/>", E_FAIL},
        {"whole", u"<KeyDefinition name='k'><Selector>s</Selector></KeyDefinition>", S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Description(head + c.definition + u"</WorkflowSynthesizer>", S_FALSE);
        ASSERT_TRUE(d);
        std::u16string answer;
        // A failed read is tried again by the next request.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(c.result, Settable(d.get(), answer));
        if (c.result != S_OK) continue;
        // The sections without content still appear as empty elements, and the Selector of the
        // description comes out as ixa:selector.
        EXPECT_EQ(C14n(u"<ixa:SetCapabilities xmlns:ixa='" + kIxa +
                       u"' xmlns:xdm='http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/'>"
                       u"<ixa:IndividualCapabilities><ixa:IndividualElements/><ixa:IndividualKeyedElements/>"
                       u"</ixa:IndividualCapabilities><ixa:GroupCapabilities/><ixa:FeatureTypes/><ixa:KeyDefinitions>"
                       u"<ixa:KeyDefinition name='k'><ixa:selector>s</ixa:selector></ixa:KeyDefinition>"
                       u"</ixa:KeyDefinitions></ixa:SetCapabilities>"),
                  C14n(answer));
    }
}

// Two descriptions of the same file are asked in turn. Their ids must not overlap, though nothing
// is said about where the counting starts, since earlier tests may have used some numbers.
TEST_F(SettableTest, ItemIdsCountOnAcrossDescriptions) {
    auto first = Description(Data("settable.wfd"));
    auto second = Description(Data("settable.wfd"));
    ASSERT_TRUE(first && second);
    std::u16string answer;
    ASSERT_EQ(S_OK, Settable(first.get(), answer));
    ASSERT_EQ(S_OK, Settable(second.get(), answer));
    // Eight is the length of itemID=" and so the start of the digits. stoul stops at the closing
    // quote, so the twelve characters taken need not match the length of the number, as long as it
    // has no more than twelve digits.
    auto ids = [](const std::u16string& text) {
        std::vector<unsigned long> found;
        for (size_t at = text.find(u"itemID=\""); at != std::u16string::npos; at = text.find(u"itemID=\"", at + 1))
            found.push_back(std::stoul(qv::ToUtf8(text.substr(at + 8, 12))));
        return found;
    };
    const auto a = ids(DescriptionFile(first.get())), b = ids(DescriptionFile(second.get()));
    // The file has seven SetValue elements. The counts have to be checked first, as back and front
    // on an empty vector are undefined.
    ASSERT_EQ(7u, a.size()) << "every SetValue is stamped, also the one that failed";
    ASSERT_EQ(a.size(), b.size());
    // The largest step of the comparison is the border between the two descriptions: the last id
    // found in the first must lie below the first id found in the second.
    EXPECT_LT(a.back(), b.front());
}

// A structure whose only leaf is the structure itself is written whole;
// a value with nothing to write it through is not reported written.
TEST_F(SettableTest, StructuresWithoutPartsAreWrittenWhole) {
    // Tone has an option with a single leaf, Level, right under it. Mute uses the same feature but
    // has no GetValue, and Label takes free text and has none either. So Mute and Label accept
    // their values and still have no object to write them to.
    const std::u16string wfd =
        u"<WorkflowSynthesizer xmlns:xdm='http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/'"
        u" xmlns:dd='http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/' xmlns:tt='urn:qvtest:tt'>"
        u"<Accessors><Accessor name='Net'><ConnectionType name='NET'/><Module><ProgID>QvTest.RecordingAccessor</ProgID>"
        u"</Module><DataTypes><DataType name='string' type='String'/></DataTypes></Accessor></Accessors>"
        u"<SetCapabilities><FeatureCollection><FeatureTypes>"
        u"<tt:Feature feature-Type='Tone'><tt:Option><dd:Level>High</dd:Level></tt:Option></tt:Feature>"
        u"<tt:Feature feature-Type='Label'><tt:Input/></tt:Feature>"
        u"</FeatureTypes></FeatureCollection></SetCapabilities><xdm:Device>"
        u"<dd:Tone><SetValue featureType='Tone'/><GetValue accessor='Net' typename='string'><ObjectID><oid>1.3.6.1.2.1.43.1</oid>"
        u"</ObjectID></GetValue></dd:Tone>"
        u"<dd:Mute><SetValue featureType='Tone'/></dd:Mute>"
        u"<dd:Label><SetValue featureType='Label'/></dd:Label>"
        u"</xdm:Device></WorkflowSynthesizer>";
    auto d = Description(wfd);
    ASSERT_TRUE(d);
    // High on Tone is compared and written as the text of the whole element: 48 69 67 68 and a
    // closing 00, without a prefix because the object ID lies in the printer MIB. For Mute, High
    // is a valid option, yet the value comes back without results, just like one that was not
    // accepted.
    struct Case {
        const char* what;
        std::u16string request, answered;
        std::vector<Write> writes;
    } cases[] = {
        {"written whole", u"<dd:Tone>High</dd:Tone>", u"<dd:Tone>" + Success(u"High") + u"</dd:Tone>",
         {{"1.3.6.1.2.1.43.1", "48 69 67 68 00"}}},
        {"not an option", u"<dd:Tone>Low</dd:Tone>", u"<dd:Tone>Low</dd:Tone>", {}},
        {"a structure without a device object", u"<dd:Mute>High</dd:Mute>", u"<dd:Mute>High</dd:Mute>", {}},
        {"a simple value without a device object", u"<dd:Label>x</dd:Label>", u"<dd:Label>x</dd:Label>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gRecorder.writes.clear();
        std::u16string answer;
        // As above, the call succeeds in all four cases, whether or not anything could be written.
        ASSERT_EQ(S_OK, Set(d.get(), Intent(c.request), answer));
        EXPECT_EQ(C14n(Intent(c.answered)), C14n(answer)) << qv::ToUtf8(answer);
        EXPECT_EQ(c.writes, gRecorder.writes);
    }
}

// The feature built for one settable element from a ticket template.
class FeatureTest : public qv::test::ComTest {
protected:
    // The feature of the first SetValue below the template's device element.
    IXASet::Feature* Make(const std::u16string& featureType, const std::u16string& device) {
        // Each call builds a whole document around the two fragments, since the feature types and
        // the settable elements are looked up in one template. It replaces doc_ and template_, so
        // a feature from an earlier call is not to be used after the next one.
        doc_ = WFDescription::CPXMLDocument::LoadXML(
            u"<WorkflowSynthesizer xmlns:tt='urn:qvtest:tt' xmlns:dd='urn:qvtest:dd'><SetCapabilities><FeatureCollection>"
            u"<FeatureTypes>" + featureType + u"</FeatureTypes></FeatureCollection></SetCapabilities><Device>" + device +
            u"</Device></WorkflowSynthesizer>");
        // The prefixes have to be gathered before the selection namespaces are set from them, and
        // both before the template is built, or queries with tt: and dd: would not resolve.
        WFDescription::CollectNamespaces(doc_, u"/WorkflowSynthesizer|/WorkflowSynthesizer/*");
        doc_.SetSelectionNamespaces();
        template_ = std::make_unique<IXASet::TicketTemplate>(doc_);
        auto settable = qv::dom::SelectNodes(doc_.Root().Get(), u"//SetValue");
        IXASet::Feature* first = nullptr;
        // Elements that yield no feature are passed over, so the result is the first feature that
        // could be made, and null if there was none. The keys are appended in document order and
        // are not cleared here, so they add up over several calls.
        for (long i = 0, n = qv::dom::Length(settable.get()); i < n; ++i) {
            auto f = IXASet::CreateFeature(qv::dom::Item(settable.get(), i).get(), *template_);
            if (!first) first = f;
            if (f) keys_.push_back(f->key());
        }
        return first;
    }
    // A request element of the feature's values.
    IXASet::Node Request(const std::u16string& xml) {
        // The request shares the prefixes of the template's document, so Make has to run first.
        // The document is kept in a member, which keeps it alive while the returned node is in
        // use.
        request_ = WFDescription::CPXMLDocument::LoadXML(xml);
        request_.Namespaces() = doc_.Namespaces();
        request_.SetSelectionNamespaces();
        return IXASet::Node(request_.GetDocumentElement().Get());
    }
    // The template is built from doc_ and declared after it, so it is destroyed first.
    WFDescription::CPXMLDocument doc_, request_;
    std::unique_ptr<IXASet::TicketTemplate> template_;
    std::vector<std::u16string> keys_;
};

// Three views of one feature are compared: the distinct leaf paths, the paths of the single
// values, and the paths that are written. Plain text has none of them and is not structured,
// whereas one element holding text has the path "." for itself.
TEST_F(FeatureTest, StructuredValuesHaveOnePathPerLeaf) {
    using Paths = std::vector<std::u16string>;
    // Paths come out in text order, so H stands before W although the option lists W first. Two
    // leaves of one name share a single leaf path, ./dd:W, but are told apart as ./dd:W[1] and
    // ./dd:W[2] for values and writes, counted from 1 as in XPath.
    struct Case {
        const char* what;
        std::u16string content;
        bool structured;
        Paths leaves, values, writes;
    } cases[] = {
        {"text", u"<tt:Option>A</tt:Option>", false, {}, {}, {}},
        {"one element holding text", u"<tt:Option><dd:S>A</dd:S></tt:Option>", true, {u"."}, {}, {u"."}},
        {"leaves in text order", u"<tt:Option><dd:S><dd:W>1</dd:W><dd:H>2</dd:H></dd:S></tt:Option>", true,
         {u"./dd:H", u"./dd:W"}, {u"./dd:H", u"./dd:W"}, {u"./dd:H", u"./dd:W"}},
        {"two leaves of a name", u"<tt:Option><dd:S><dd:W>1</dd:W><dd:W>2</dd:W></dd:S></tt:Option>", true, {u"./dd:W"},
         {u"./dd:W[1]", u"./dd:W[2]"}, {u"./dd:W[1]", u"./dd:W[2]"}},
        {"nested leaves", u"<tt:Option><dd:S><dd:A><dd:B>1</dd:B></dd:A><dd:C>2</dd:C></dd:S></tt:Option>", true,
         {u"./dd:A/dd:B", u"./dd:C"}, {u"./dd:A/dd:B", u"./dd:C"}, {u"./dd:A/dd:B", u"./dd:C"}},
        {"an empty range", u"<tt:Range/><tt:Top>9</tt:Top>", false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* f = Make(u"<tt:Feature feature-Type='T'>" + c.content + u"</tt:Feature>", u"<P><SetValue featureType='T'/></P>");
        ASSERT_TRUE(f);
        EXPECT_EQ(c.structured, f->structured());
        // The leaf paths are copied into a vector so that they can be compared with the expected
        // list whatever container they are held in.
        EXPECT_EQ(c.leaves, Paths(f->leafPaths().begin(), f->leafPaths().end()));
        EXPECT_EQ(c.values, f->valuePaths());
        EXPECT_EQ(c.writes, f->WritePaths());
        // The key joins the name of the SetValue's parent with the feature type, here P and T.
        EXPECT_EQ(u"P/T", f->key());
    }
}

// A feature comes about only when its type is found and holds an Option, an Input or a Range. An
// unknown child such as tt:Other is skipped over, and a type with nothing else makes no feature.
TEST_F(FeatureTest, OnlyTheThreeKindsMakeFeatures) {
    // The value x' or '1'='1 would, if pasted between single quotes in a query, turn the condition
    // into one that is true for T. It has to find nothing, while it's has to find the type that is
    // spelled the same way.
    struct Case {
        const char* what;
        std::u16string types, settable;
        bool made;
    } cases[] = {
        {"option", u"<tt:Feature feature-Type='T'><tt:Option>A</tt:Option></tt:Feature>", u"<SetValue featureType='T'/>", true},
        {"the first kind counts", u"<tt:Feature feature-Type='T'><tt:Other/><tt:Input/><tt:Option>A</tt:Option></tt:Feature>",
         u"<SetValue featureType='T'/>", true},
        {"no kind", u"<tt:Feature feature-Type='T'><tt:Other/></tt:Feature>", u"<SetValue featureType='T'/>", false},
        {"unknown type", u"<tt:Feature feature-Type='T'><tt:Input/></tt:Feature>", u"<SetValue featureType='U'/>", false},
        {"no type", u"<tt:Feature feature-Type='T'><tt:Input/></tt:Feature>", u"<SetValue/>", false},
        {"a quote does not widen the query", u"<tt:Feature feature-Type='T'><tt:Input/></tt:Feature>",
         u"<SetValue featureType=\"x' or '1'='1\"/>", false},
        {"a quote is matched as it stands", u"<tt:Feature feature-Type=\"it's\"><tt:Input/></tt:Feature>",
         u"<SetValue featureType=\"it's\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.made, Make(c.types, u"<P>" + c.settable + u"</P>") != nullptr);
    }
    // Parents of one name share a key.
    keys_.clear();
    // The two parents sit at different depths but are both called dd:P. Only the parent's name
    // goes into the key, not its path, so keys do not identify a single settable element.
    Make(u"<tt:Feature feature-Type='T'><tt:Input/></tt:Feature>",
         u"<dd:P><SetValue featureType='T'/></dd:P><Q><dd:P><SetValue featureType='T'/></dd:P></Q>");
    EXPECT_EQ((std::vector<std::u16string>{u"dd:P/T", u"dd:P/T"}), keys_);
}

// Each case wraps its fragment in a type T for the element P, and asks Accepts about one request.
// No device is involved, so this covers the check alone.
TEST_F(FeatureTest, ValuesAreCheckedAgainstTheFeatureType) {
    // With bottom 0.5 and step 0.5, the value 1.5 is two steps up and passes, while 1.2 falls
    // between 1.0 and 1.5. An open range takes -1000 but not -1e3, so exponents do not count as
    // numbers here. Width counts characters: U+1F600 takes two UTF-16 units and still fits a width
    // of 1. A width that can't be read turns down even a single character.
    struct Case {
        const char* what;
        std::u16string feature, request;
        bool accepted;
    } cases[] = {
        {"option", u"<tt:Option>A</tt:Option><tt:Option>B</tt:Option>", u"<P>B</P>", true},
        {"not an option", u"<tt:Option>A</tt:Option>", u"<P>a</P>", false},
        {"width", u"<tt:Input charWidth='3'/>", u"<P>abc</P>", true},
        {"too wide", u"<tt:Input charWidth='3'/>", u"<P>abcd</P>", false},
        {"a character outside the basic plane counts once", u"<tt:Input charWidth='1'/>", u"<P>\U0001F600</P>", true},
        {"no width", u"<tt:Input/>", u"<P>any length at all</P>", true},
        {"a width that is no number", u"<tt:Input charWidth='wide'/>", u"<P>a</P>", false},
        {"decimal range", u"<tt:Range/><tt:Bottom>0.5</tt:Bottom><tt:Top>2</tt:Top><tt:Step>0.5</tt:Step>", u"<P>1.5</P>", true},
        {"off its step", u"<tt:Range/><tt:Bottom>0.5</tt:Bottom><tt:Top>2</tt:Top><tt:Step>0.5</tt:Step>", u"<P>1.2</P>", false},
        {"no bounds", u"<tt:Range/>", u"<P>-1e3</P>", false},
        {"open range", u"<tt:Range/>", u"<P>-1000</P>", true},
        {"structured bounds, in range",
         u"<tt:Top><dd:S><dd:W>10</dd:W></dd:S></tt:Top><tt:Range/><tt:Bottom><dd:S><dd:W>2</dd:W></dd:S></tt:Bottom>",
         u"<P><dd:W>5</dd:W></P>", true},
        {"structured bounds, above",
         u"<tt:Top><dd:S><dd:W>10</dd:W></dd:S></tt:Top><tt:Range/><tt:Bottom><dd:S><dd:W>2</dd:W></dd:S></tt:Bottom>",
         u"<P><dd:W>11</dd:W></P>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* f = Make(u"<tt:Feature feature-Type='T'>" + c.feature + u"</tt:Feature>", u"<P><SetValue featureType='T'/></P>");
        ASSERT_TRUE(f);
        // Cutting off the first two characters drops <P so that the tag can be written again with
        // the dd declaration, turning <P>B</P> into <P xmlns:dd='urn:qvtest:dd'>B</P>. Each
        // request in the table therefore has to start with <P.
        EXPECT_EQ(c.accepted, f->Accepts(Request(u"<P xmlns:dd='urn:qvtest:dd'" + c.request.substr(2)).get()));
    }
}

// Five values differ only in how their SetValue is marked, and the answer shows the list in which
// each one lands. A description without accessors is enough, since nothing is written.
TEST_F(SettableTest, SettableValuesAreListedByTheirGrouping) {
    const std::u16string xdm = u"http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/";
    const std::u16string wfd =
        u"<WorkflowSynthesizer xmlns:xdm='" + xdm + u"' xmlns:tt='urn:qvtest:tt'><Accessors/>"
        u"<SetCapabilities><FeatureCollection><FeatureTypes><tt:Feature feature-Type='T'><tt:Input/></tt:Feature>"
        u"</FeatureTypes></FeatureCollection></SetCapabilities><xdm:Device>"
        u"<A><SetValue featureType='T' individual='True'><Group>G</Group></SetValue></A>"
        u"<B><SetValue featureType='T' individual='1'/></B>"
        u"<C><SetValue featureType='T' keyName=''/></C>"
        u"<D><SetValue featureType='T'/><GetValue typename='t'><ObjectID><oid>1</oid></ObjectID></GetValue></D>"
        u"<E><SetValue featureType='T' individual='true' keyName='k'><Group>G</Group></SetValue></E>"
        u"</xdm:Device></WorkflowSynthesizer>";
    auto d = Description(wfd, S_FALSE);
    ASSERT_TRUE(d);
    std::u16string answer;
    ASSERT_EQ(S_OK, Settable(d.get(), answer));
    // "True" and "1" are not "true"; an empty key name is a key name; a value
    // whose device object names no accessor is left out.
    auto ref = [](const char16_t* parent) {
        // A listed value appears as its own element holding a reference to its feature by key: for
        // B that is a Feature with the type B/T, which matches an entry under ixa:FeatureTypes.
        return u"<" + std::u16string(parent) + u"><tt:Feature feature-Type='" + parent + u"/T'/></" + parent + u">";
    };
    // A has a group and ends up under G alone, as its "True" does not count. E is marked "true",
    // has a key name and a group, and is listed under k but not under G. B has neither group nor
    // key and is a plain individual element. D is missing from the lists and from the feature
    // types too. Each remaining value gets a feature type of its own, though all come from the
    // same T.
    EXPECT_EQ(C14n(u"<ixa:SetCapabilities xmlns:ixa='" + kIxa + u"' xmlns:xdm='" + xdm + u"' xmlns:tt='urn:qvtest:tt'>"
                   u"<ixa:IndividualCapabilities><ixa:IndividualElements><xdm:Device>" + ref(u"B") +
                   u"</xdm:Device></ixa:IndividualElements><ixa:IndividualKeyedElements>"
                   u"<ixa:KeyedElement name=''><xdm:Device>" + ref(u"C") + u"</xdm:Device></ixa:KeyedElement>"
                   u"<ixa:KeyedElement name='k'><xdm:Device>" + ref(u"E") + u"</xdm:Device></ixa:KeyedElement>"
                   u"</ixa:IndividualKeyedElements></ixa:IndividualCapabilities><ixa:GroupCapabilities>"
                   u"<ixa:Group name='G'><xdm:Device>" + ref(u"A") + u"</xdm:Device></ixa:Group></ixa:GroupCapabilities>"
                   u"<ixa:FeatureTypes>"
                   u"<tt:Feature feature-Type='A/T'><tt:Input><A/></tt:Input></tt:Feature>"
                   u"<tt:Feature feature-Type='B/T'><tt:Input><B/></tt:Input></tt:Feature>"
                   u"<tt:Feature feature-Type='C/T'><tt:Input><C/></tt:Input></tt:Feature>"
                   u"<tt:Feature feature-Type='E/T'><tt:Input><E/></tt:Input></tt:Feature>"
                   u"</ixa:FeatureTypes><ixa:KeyDefinitions/></ixa:SetCapabilities>"),
              C14n(answer));
}

TEST_F(FeatureTest, AccessorPropertiesComeFromTheFirstElementOfEachAccessor) {
    // The document is held in request_ so that it outlives this lambda; the nodes in the returned
    // vector belong to it.
    auto load = [&](const std::u16string& values) {
        request_ = WFDescription::CPXMLDocument::LoadXML(u"<P>" + values + u"</P>");
        std::vector<IXASet::Node> elements;
        auto list = qv::dom::SelectNodes(request_.Root().Get(), u"/P/GetValue");
        for (long i = 0, n = qv::dom::Length(list.get()); i < n; ++i) elements.push_back(qv::dom::Item(list.get(), i));
        return elements;
    };
    struct Case {
        const char* what;
        std::u16string values;
        std::u16string oid, type;  // of accessor A
    } cases[] = {
        {"prefix, oid and suffix, nothing between",
         u"<GetValue accessor='A' typename='t'><ObjectID prefix='1.3.6.1.2.1.43.' suffix='.1'><oid>5.1.1.17</oid>"
         u"</ObjectID></GetValue>",
         u"1.3.6.1.2.1.43.5.1.1.17.1", u"t"},
        {"the markup of a device ID", u"<GetValue accessor='A'><DeviceID>MDL</DeviceID></GetValue>",
         u"<DeviceID>MDL</DeviceID>", u""},
        {"the first element of an accessor",
         u"<GetValue accessor='A' typename='t'><ObjectID><oid>1</oid></ObjectID></GetValue>"
         u"<GetValue accessor='B'><ObjectID><oid>9</oid></ObjectID></GetValue>"
         u"<GetValue accessor='A' typename='u'><ObjectID><oid>2</oid></ObjectID></GetValue>",
         u"1", u"t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case keeps the first element of an accessor from being one that an
        // earlier case loaded.
        IXASet::AccessorProperties table;
        table.LoadAccessorProperties(load(c.values));
        EXPECT_EQ(c.oid, table.GetAccessorOid(u"A"));
        EXPECT_EQ(c.type, table.GetAccessorTypename(u"A"));
    }
    // The faults in order are a value without an accessor, an accessor without an object ID, and a
    // request for A when only B was loaded.
    struct Failure {
        std::u16string values;
        const char* what;
    } failures[] = {
        {u"<GetValue><ObjectID><oid>1</oid></ObjectID></GetValue>", flowspec::kNoAccessor},
        {u"<GetValue accessor='A'/>", flowspec::kNoOid},
        {u"<GetValue accessor='B'><ObjectID><oid>1</oid></ObjectID></GetValue>", flowspec::kAccessorPropertiesNotFound},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        IXASet::AccessorProperties table;
        try {
            // Loading and looking up share one try block, so the test does not fix which of the
            // two calls reports the fault. The line after them is reached only if neither throws.
            table.LoadAccessorProperties(load(f.values));
            table.GetAccessorOid(u"A");
            ADD_FAILURE() << "no failure";
        } catch (const CPException& e) {
            EXPECT_STREQ(f.what, e.what());
            EXPECT_EQ(E_FAIL, e.GetCode());
        }
    }
}

// The requests that write item ids into the description: the description
// file a description hands out after each of them is the one it makes from
// its tree afresh, whether or not it was asked for one before.
TEST_F(SettableTest, TheDescriptionFileFollowsTheRequestsThatChangeTheDescription) {
    // Location is a value that the feature accepts, so a set step goes through the whole write
    // path and does not stop at the check.
    const std::u16string intent = Intent(u"<dd:Identity><dd:Location>ABCDEFGH</dd:Location></dd:Identity>");
    using Step = std::function<void(IXDMAccess*)>;
    const Step settable = [](IXDMAccess* d) {
        std::u16string answer;
        EXPECT_EQ(S_OK, Settable(d, answer));
    };
    // The intent is captured by reference and lives as long as the steps do, since both are locals
    // of this test.
    const Step set = [&](IXDMAccess* d) {
        std::u16string answer;
        EXPECT_EQ(S_OK, Set(d, intent, answer));
    };
    // The result of the read is not checked, as the step is there only for its effect on the
    // description, which should be none.
    const Step get = [](IXDMAccess* d) {
        Bstr info, doc;
        d->GetData(Bstr(u"/xdm:Device/dd:Identity/*"), Bstr(u""), info.put(), doc.put());
    };
    // Item ids count on across descriptions: only their places are compared.
    auto places = [](const std::u16string& text) {
        // Reduces itemID="12" to itemID, which keeps the place of an id and drops its number. Two
        // descriptions can't have the same numbers, so this is what makes their files comparable.
        return std::regex_replace(qv::ToUtf8(text), std::regex("itemID=\"[0-9]+\""), "itemID");
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the settable values asked for", {settable}},
        {"a value set", {set}},
        {"the settable values asked for, then a value set", {settable, set}},
        {"a value set, then the settable values asked for twice", {set, settable, settable}},
        {"a read between", {settable, get, set}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both descriptions go through the same steps, but one is asked for its file after each
        // step and the other just once at the end. If asking early left an outdated text behind,
        // the two would differ.
        auto asking = Description(Data("settable.wfd"));
        auto quiet = Description(Data("settable.wfd"));
        ASSERT_TRUE(asking);
        ASSERT_TRUE(quiet);
        // Asking before the first step matters: it makes sure that a file was already handed out
        // when the description changes.
        const std::u16string first = DescriptionFile(asking.get());
        // The version stands while the text does and moves on with each change.
        auto version = [](IXDMAccess* d) {
            // The version comes through an interface of its own, queried afresh each time. If that
            // fails the test is marked as failed and 0 is returned, so the comparisons below can
            // go on.
            qv::ComPtr<IWFDescriptionVersion> versioned;
            ULONGLONG v = 0;
            EXPECT_EQ(S_OK, d->QueryInterface(IID_IWFDescriptionVersion, versioned.put_void()));
            if (versioned) {
                EXPECT_EQ(S_OK, versioned->GetDescriptionVersion(&v));
            }
            return v;
        };
        ULONGLONG before = version(asking.get());
        std::u16string text = first;
        EXPECT_EQ(before, version(asking.get()));
        for (const Step& step : c.steps) {
            step(asking.get());
            const std::u16string now = DescriptionFile(asking.get());
            const ULONGLONG after = version(asking.get());
            // Only one direction is required: a changed text must come with a different version. A
            // step that leaves the text alone is free to move the version or not, and no order
            // between versions is assumed.
            if (now != text) {
                EXPECT_NE(before, after);
            }
            // Neither handing out the file nor asking for the version may itself count as a
            // change, so both are repeated without a step in between.
            EXPECT_EQ(after, version(asking.get()));
            EXPECT_EQ(now, DescriptionFile(asking.get()));
            before = after;
            text = now;
            // The quiet description runs the step after the asking one, so the two take their item
            // ids in turn.
            step(quiet.get());
        }
        // A read leaves the description, and so its version, as it is.
        before = version(asking.get());
        get(asking.get());
        EXPECT_EQ(before, version(asking.get()));
        const std::u16string asked = DescriptionFile(asking.get());
        // This is the first time the quiet description is asked for its file, so its text has to
        // be made from the tree as it now is.
        EXPECT_EQ(places(DescriptionFile(quiet.get())), places(asked));
        // The ids are missing at the start and present at the end of each case, as each has at
        // least one step that writes them. Without this the comparison above could hold with no
        // change having taken place.
        EXPECT_EQ(std::u16string::npos, first.find(u"itemID="));
        EXPECT_NE(std::u16string::npos, asked.find(u"itemID=")) << qv::ToUtf8(asked);
    }
}

}  // namespace
