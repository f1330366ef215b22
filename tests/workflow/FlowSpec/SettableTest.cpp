// The settable side of a workflow description: the capability document
// that GetSettable answers, and the set intents that SetData writes through
// the accessor. The accessor is a fixture class of this program, registered
// under a test-only ProgID in the test's own root; it records every write.
#include <gtest/gtest.h>
#include <map>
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
struct Recorder {
    std::vector<Write> writes;
    std::map<std::string, HRESULT> refusals;  // object ID -> write result
};
Recorder gRecorder;

class RecordingAccessor final : public qv::ComObject<RecordingAccessor, IDataAccess, ILoadableModule> {
public:
    QV_DECL_IDataAccess
    QV_DECL_ILoadableModule

private:
    ~RecordingAccessor() override = default;
};

HRESULT RecordingAccessor::Init(BSTR) { return S_OK; }
HRESULT RecordingAccessor::Start() { return S_OK; }
HRESULT RecordingAccessor::Stop() { return S_OK; }
HRESULT RecordingAccessor::GetData(BSTR, BSTR*) { return E_FAIL; }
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

class RecorderFactory final : public qv::ComObject<RecorderFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return RecordingAccessor::CreateInstance(nullptr, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~RecorderFactory() override = default;
};

std::u16string Data(const char* name) {
    return qv::ToUtf16(qv::test::ReadFile(qv::test::SourceDir() + "/tests/workflow/FlowSpec/data/" + name));
}

std::string C14n(const std::u16string& xml) { return qv::test::Canonical(qv::ToUtf8(xml)); }

const std::u16string kIxa = IXASet::IxaNamespace();
const std::u16string kDeclarations =
    u" xmlns:ixa='" + kIxa + u"' xmlns:xdm='http://schemas.corvanne.com/schemas/imaging/con/xdm/1.1/'"
    u" xmlns:dd='http://schemas.corvanne.com/schemas/imaging/con/dictionaries/1.0/'";

// A set intent whose device tree holds the given elements.
std::u16string Intent(const std::u16string& device) {
    return u"<ixa:SetIntent" + kDeclarations + u"><ixa:IndividualCapabilities><ixa:IndividualElements><xdm:Device>" +
           device + u"</xdm:Device></ixa:IndividualElements></ixa:IndividualCapabilities></ixa:SetIntent>";
}

std::u16string Success(const std::u16string& value) {
    return u"<ixa:Results><Result xmlns='" + kIxa + u"'>Success</Result><Value xmlns='" + kIxa + u"'>" + value +
           u"</Value></ixa:Results>";
}

std::u16string NotSupported(const std::u16string& value) {
    const std::u16string ns = u" xmlns='" + kIxa + u"'";
    return u"<ixa:Results><Result" + ns + u">Failed</Result><FailureDetails" + ns +
           u"><Description>Not Supported</Description><KnownFailures>Not Supported</KnownFailures></FailureDetails>"
           u"<Value" + ns + u">" + value + u"</Value></ixa:Results>";
}

class SettableTest : public WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        gRecorder = {};
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\QvTest.RecordingAccessor\\CLSID",
                                                 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        OLECHAR text[40] = {};
        ASSERT_LT(0, StringFromGUID2(kRecorderClsid, text, 40));
        const std::string clsid = qv::ToUtf8(text);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                                                static_cast<DWORD>(clsid.size() + 1)));
        RegCloseKey(k);
        qv::ComPtr<IClassFactory> factory(new RecorderFactory);
        ASSERT_EQ(S_OK, CoRegisterClassObject(kRecorderClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                              &cookie_));
    }
    void TearDown() override {
        CoRevokeClassObject(cookie_);
        WorkflowTest::TearDown();
    }

    // A description of a device model of its own, initialised for the NET device.
    qv::ComPtr<IXDMAccess> Description(const std::u16string& wfd, HRESULT expected = S_OK) {
        const std::u16string model = u"QV5X" + qv::ToUtf16(std::to_string(++devices_));
        PutDescription(model + u".wfd", wfd);
        RegisterDevice(model, u"10.0.0.1", u"NET", model + u".wfd");
        qv::ComPtr<ILoadableModule> d;
        EXPECT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.WFDescription", d));
        if (!d) return {};
        EXPECT_EQ(expected, d->Init(Bstr(model + u"/NET/10.0.0.1")));
        qv::ComPtr<IXDMAccess> xdm;
        EXPECT_EQ(S_OK, d->QueryInterface(IID_IXDMAccess, xdm.put_void()));
        return xdm;
    }

    static HRESULT Settable(IXDMAccess* d, std::u16string& answer) {
        Bstr text;
        HRESULT hr = d->GetSettable(text.put());
        answer = text.str();
        return hr;
    }

    static HRESULT Set(IXDMAccess* d, const std::u16string& intent, std::u16string& answer) {
        Bstr details, result;
        HRESULT hr = d->SetData(Bstr(intent), details.put(), result.put());
        EXPECT_EQ(nullptr, details.get()) << "ResultsDetails is never written";
        answer = result.str();
        return hr;
    }

    DWORD cookie_ = 0;
    int devices_ = 0;
};

TEST_F(SettableTest, GetSettableAnswersTheCapabilityDocument) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    std::u16string answer;
    ASSERT_EQ(S_OK, Settable(d.get(), answer));
    const std::u16string expected = Data("settable-capabilities.xml");
    EXPECT_EQ(C14n(expected), C14n(answer)) << qv::ToUtf8(answer);

    // xmllint's canonical form of both documents agrees as well.
    const std::string mine = MakeDir("c14n") + "/answer.xml", theirs = MakeDir("c14n-expected") + "/expected.xml";
    ASSERT_TRUE(qv::test::WriteFile(mine, qv::ToUtf8(answer)));
    ASSERT_TRUE(qv::test::WriteFile(theirs, qv::ToUtf8(expected)));
    int rc1 = -1, rc2 = -1;
    const std::string a = qv::test::RunCommand("xmllint --c14n '" + mine + "'", &rc1);
    const std::string b = qv::test::RunCommand("xmllint --c14n '" + theirs + "'", &rc2);
    EXPECT_EQ(0, rc1);
    EXPECT_EQ(0, rc2);
    EXPECT_EQ(b, a);

    // Each request builds the document anew and leaves the description as it
    // was, but for the item ids of its settable values.
    const std::u16string description = DescriptionFile(d.get());
    EXPECT_NE(std::u16string::npos, description.find(u"itemID=")) << qv::ToUtf8(description);
    std::u16string again;
    ASSERT_EQ(S_OK, Settable(d.get(), again));
    EXPECT_EQ(answer, again);
    EXPECT_EQ(description, DescriptionFile(d.get()));
    EXPECT_EQ(std::u16string::npos, description.find(u"nodeID"));
    EXPECT_TRUE(gRecorder.writes.empty());
}

TEST_F(SettableTest, SetDataWritesOnlyValuesTheFeatureTypesAccept) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    const std::u16string kept = u"(unchanged)";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gRecorder.writes.clear();
        std::u16string answer;
        ASSERT_EQ(S_OK, Set(d.get(), Intent(c.request), answer));
        EXPECT_EQ(C14n(Intent(c.answered == kept ? c.request : c.answered)), C14n(answer)) << qv::ToUtf8(answer);
        EXPECT_EQ(c.writes, gRecorder.writes);
    }
}

TEST_F(SettableTest, RefusedWritesAndOfflineDevices) {
    auto d = Description(Data("settable.wfd"));
    ASSERT_TRUE(d);
    std::u16string answer;
    // A write the device refuses leaves its value without results.
    gRecorder.refusals = {{"7.2", E_FAIL}};
    const std::u16string copies = u"<dd:Settings><dd:Copies>3</dd:Copies></dd:Settings>";
    ASSERT_EQ(S_OK, Set(d.get(), Intent(copies), answer));
    EXPECT_EQ(C14n(Intent(copies)), C14n(answer));

    // An offline device ends the intent: what was written before stays written.
    gRecorder.refusals = {{"7.1", flowspec::kDeviceOffline}};
    answer = u"(none)";
    EXPECT_EQ(E_FAIL, Set(d.get(),
                          Intent(u"<dd:Identity><dd:Location>Hall</dd:Location></dd:Identity>"
                                 u"<dd:Settings><dd:PrintMode>Best</dd:PrintMode><dd:Copies>3</dd:Copies></dd:Settings>"),
                          answer));
    EXPECT_EQ(u"", answer);
    EXPECT_EQ((std::vector<Write>{{"1.3.6.1.2.1.1.6.0", "01 15 48 61 6C 6C 00"}}), gRecorder.writes);

    // Intents that are not one: no results, or no answer at all.
    gRecorder = {};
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
        if (c.result == S_OK) {
            EXPECT_EQ(C14n(c.intent), C14n(answer));
        }
    }
    EXPECT_TRUE(gRecorder.writes.empty());
}

TEST_F(SettableTest, KeyDefinitionsNeedANameAndASelector) {
    const std::u16string head =
        u"<WorkflowSynthesizer xmlns:xdm='http://schemas.corvanne.com/schemas/imaging/con/xdm/1.1/'><Accessors/>"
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
        EXPECT_EQ(C14n(u"<ixa:SetCapabilities xmlns:ixa='" + kIxa +
                       u"' xmlns:xdm='http://schemas.corvanne.com/schemas/imaging/con/xdm/1.1/'>"
                       u"<ixa:IndividualCapabilities><ixa:IndividualElements/><ixa:IndividualKeyedElements/>"
                       u"</ixa:IndividualCapabilities><ixa:GroupCapabilities/><ixa:FeatureTypes/><ixa:KeyDefinitions>"
                       u"<ixa:KeyDefinition name='k'><ixa:selector>s</ixa:selector></ixa:KeyDefinition>"
                       u"</ixa:KeyDefinitions></ixa:SetCapabilities>"),
                  C14n(answer));
    }
}

TEST_F(SettableTest, ItemIdsCountOnAcrossDescriptions) {
    auto first = Description(Data("settable.wfd"));
    auto second = Description(Data("settable.wfd"));
    ASSERT_TRUE(first && second);
    std::u16string answer;
    ASSERT_EQ(S_OK, Settable(first.get(), answer));
    ASSERT_EQ(S_OK, Settable(second.get(), answer));
    auto ids = [](const std::u16string& text) {
        std::vector<unsigned long> found;
        for (size_t at = text.find(u"itemID=\""); at != std::u16string::npos; at = text.find(u"itemID=\"", at + 1))
            found.push_back(std::stoul(qv::ToUtf8(text.substr(at + 8, 12))));
        return found;
    };
    const auto a = ids(DescriptionFile(first.get())), b = ids(DescriptionFile(second.get()));
    ASSERT_EQ(7u, a.size()) << "every SetValue is stamped, also the one that failed";
    ASSERT_EQ(a.size(), b.size());
    EXPECT_LT(a.back(), b.front());
}

}  // namespace
