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

}  // namespace
