// The registry adapter by its ProgID over a registry of the test's own:
// value texts by type, the path grammar, searches and dumps, and the caps
// on what one answer reads.
#include <cstring>

#include "DataRegClasses.h"
#include "adaptor_calls.h"
#include "common/CPComPtr.h"
#include "qvtest.h"

namespace {

using qv::test::Read;
using Texts = std::vector<std::u16string>;

// RegCreateKeyExW opens a key that exists and creates missing parents on the way, so callers may
// name a deep path at once and in any order. The caller closes the handle.
HKEY Create(const std::u16string& path) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    return k;
}

void Set(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k = Create(key);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(k);
}

void SetText(const std::u16string& key, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    // The size is in bytes and includes the closing null: "x" is stored as 4 bytes.
    Set(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

class RegistryAdaptorTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        const std::u16string k = u"Software\\QvAd";
        SetText(k, u"Name", u"Plotara 5");
        SetText(k, u"Path", u"%TEMP%\\x", REG_EXPAND_SZ);
        // All bits set tells a signed reading from an unsigned one: the tests expect "-1", not
        // 4294967295.
        const DWORD all = 0xFFFFFFFFu;
        Set(k, u"Count", REG_DWORD, &all, 4);
        // The value does not fit 32 bits, so a reader that cuts it short gives a different number.
        const int64_t big = -5000000000LL;
        Set(k, u"Big", REG_QWORD, &big, 8);
        const BYTE bytes[] = {0x01, 0xAB};
        Set(k, u"Bin", REG_BINARY, bytes, 2);
        // The literal's own closing null follows the written one and forms the empty string that
        // ends the list. That makes seven characters, 14 bytes in all.
        const char16_t multi[] = u"a\0b\0c\0";
        Set(k, u"Multi", REG_MULTI_SZ, multi, sizeof multi);
        // Type 5 is the big-endian DWORD, which the adapter gives no text. It is stored to show
        // that such a value is left out without failing the read.
        Set(k, u"BigEndian", 5, &all, 4);
        // The name X exists at three levels, here, in Sub and at the top, so a search with // must
        // return all three and a single step only one.
        SetText(k + u"\\Sub\\Deeper", u"X", u"deep x");
        SetText(k + u"\\Sub", u"X", u"sub x");
        SetText(k + u"\\Other", u"Y", u"other y");
        SetText(k, u"X", u"top x");
    }
    qv::ComPtr<IDataAdaptor> Make() {
        qv::ComPtr<IDataAdaptor> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DARegistry, a));
        return a;
    }
};

constexpr char16_t kBase[] = u"/root[@key='HKCU']/key[@name='Software']/key[@name='QvAd']";

TEST_F(RegistryAdaptorTest, ReadsValuesAsTheirTypesWriteThem) {
    // The tail is appended to kBase. A result of S_OK with no texts means that the path is sound
    // but nothing there has a text, as for the missing key.
    struct Case {
        std::u16string tail;
        HRESULT hr;
        Texts texts;
    } cases[] = {
        {u"/value[@name='Name']", S_OK, {u"Plotara 5"}},
        {u"/value[@name='Path']", S_OK, {u"%TEMP%\\x"}},
        {u"/value[@name='Count']", S_OK, {u"-1"}},
        {u"/value[@name='Big']", S_OK, {u"-5000000000"}},
        {u"/value[@name='Bin']", S_OK, {u"01 AB"}},
        {u"/value[@name='Multi']", S_OK, {u"a b c"}},
        {u"/value[@name='BigEndian']", S_OK, {}},
        {u"/value[@name='Name']/@type", S_OK, {u"REG_SZ"}},
        {u"/value[@type='REG_DWORD']", S_OK, {u"-1"}},
        {u"/key[@name='Missing']/value[@name='X']", S_OK, {}},
        {u"//value[@name='X']", S_OK, {u"top x", u"sub x", u"deep x"}},
        {u"/*/value[@name='Y']", S_OK, {u"other y"}},
        {u"/key[@name='sub']/value[@name='X']", S_OK, {u"sub x"}},  // opened through the registry: case ignored
    };
    auto a = Make();
    for (const auto& c : cases) {
        auto got = Read(a.get(), kBase + c.tail);
        auto sorted = got.texts;
        EXPECT_EQ(c.hr, got.hr) << qv::ToUtf8(c.tail);
        // The order of the answer is left open. Since the texts within one case differ from each
        // other, an equal count together with each expected text being found means that both sets
        // are the same.
        EXPECT_EQ(c.texts.size(), got.texts.size()) << qv::ToUtf8(c.tail);
        for (const auto& t : c.texts)
            EXPECT_NE(got.texts.end(), std::find(got.texts.begin(), got.texts.end(), t)) << qv::ToUtf8(c.tail);
    }
    // A bare value step takes every value with a text, the big-endian one left out.
    EXPECT_EQ(7u, Read(a.get(), kBase + std::u16string(u"/value")).texts.size());
}

TEST_F(RegistryAdaptorTest, PathsOutsideTheGrammarAndBadXPathAreRefused) {
    // The root key's name must be written in capitals, although key names further down ignore
    // case. A condition must compare a known attribute with a value, so a bare [@name] is refused,
    // and nothing may follow a value step.
    const std::vector<qv::test::Expected> cases = {
        {u"/root[@key='hklm']/key[@name='SOFTWARE']", adaptor::kOutsideGrammar},
        {u"/root[@name='HKLM']", adaptor::kOutsideGrammar},
        {u"/key[@name='Software']", adaptor::kOutsideGrammar},
        {std::u16string(kBase) + u"/key[@class='x']", adaptor::kOutsideGrammar},
        {std::u16string(kBase) + u"/value[@data='x']", adaptor::kOutsideGrammar},
        {std::u16string(kBase) + u"/value[@name='X']/key[@name='Y']", adaptor::kOutsideGrammar},
        {std::u16string(kBase) + u"/other", adaptor::kOutsideGrammar},
        {std::u16string(kBase) + u"/key[@name]", adaptor::kOutsideGrammar},
        {u"/root[@key='HKCU']/key[@name='Software'", adaptor::kBadXPath},
        {u"/root[@key='HKCU']]]", adaptor::kBadXPath},
    };
    auto a = Make();
    qv::test::ExpectResults(a.get(), cases);
    qv::ComPtr<IXMLDOMNodeList> list;
    // An empty path is a bad argument, while a null path or a null type is a bad pointer; the two
    // answers are kept apart.
    EXPECT_EQ(E_INVALIDARG, a->GetData(qv::Bstr(u"").get(), qv::Bstr(u"").get(), nullptr, list.put()));
    EXPECT_EQ(E_POINTER, a->GetData(nullptr, qv::Bstr(u"").get(), nullptr, list.put()));
    EXPECT_EQ(E_POINTER, a->GetData(qv::Bstr(kBase).get(), nullptr, nullptr, list.put()));
    BSTR s = nullptr;
    // These members exist because the adapters share one interface. The registry has neither a
    // location nor a path conversion, and it answers with a code for each, not with success and an
    // empty text.
    EXPECT_EQ(adaptor::kNoLocation, a->get_Location(&s));
    EXPECT_EQ(adaptor::kNoLocation, a->put_Location(qv::Bstr(u"x").get()));
    EXPECT_EQ(adaptor::kNoConversion, a->GetXpath(qv::Bstr(u"x").get(), &s));
}

TEST_F(RegistryAdaptorTest, DocumentDumpsTheWholeSubtree) {
    auto a = Make();
    // The result starts as a failure, so a helper that never sets it cannot pass the check.
    HRESULT hr = E_FAIL;
    const auto doc = qv::test::Document(a.get(), kBase + std::u16string(u"/key[@name='Sub']"), &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_NE(std::u16string::npos, doc.find(u"<key name=\"Deeper\"><value name=\"X\" type=\"REG_SZ\">deep x</value></key>"))
        << qv::ToUtf8(doc);
    // One level only for GetData: the subkeys as empty elements.
    auto level = Read(a.get(), kBase + std::u16string(u"/*"));
    EXPECT_EQ(9u, level.texts.size());  // Sub and Other without content, then the seven values
    // Keys come before values in this answer, and a key has no text of its own, so the first entry
    // is empty.
    EXPECT_EQ(u"", level.texts[0]);
}

// A dump or search stops at the depth limit, and an answer with more
// entries than the limit fails instead of growing without bound.
TEST_F(RegistryAdaptorTest, DepthAndEntryLimitsBoundDumpsAndSearches) {
    std::u16string chain = u"Software\\QvDeep";
    // This makes twelve nested keys, L0 to L11, with the value in the last one: beyond the depth
    // of 6 set later, within the one in force before.
    for (int i = 0; i < 12; ++i) chain += u"\\L" + qv::ToUtf16(std::to_string(i));
    SetText(chain, u"Bottom", u"found");
    const std::u16string wide = u"Software\\QvWide";
    for (int i = 0; i < 120; ++i) SetText(wide, qv::ToUtf16("v" + std::to_string(i)).c_str(), u"x");
    const std::u16string deepPath = u"/root[@key='HKCU']/key[@name='Software']/key[@name='QvDeep']//value[@name='Bottom']";
    const std::u16string widePath = u"/root[@key='HKCU']/key[@name='Software']/key[@name='QvWide']/value";
    {
        // The reads under the standing limits prove that the data is there, so the empty answer
        // and the failure below come from the lowered limits alone.
        auto a = Make();
        EXPECT_EQ((Texts{u"found"}), Read(a.get(), deepPath).texts);
        EXPECT_EQ(120u, Read(a.get(), widePath).texts.size());
    }
    qv::test::SetLimit(u"MaxDepth", 6);
    qv::test::SetLimit(u"MaxEntries", 100);
    auto a = Make();
    auto deep = Read(a.get(), deepPath);
    EXPECT_EQ(S_OK, deep.hr);
    // Depth cuts the search short without an error, whereas 120 values against a limit of 100 fail
    // the whole read.
    EXPECT_TRUE(deep.texts.empty());
    EXPECT_EQ(adaptor::kSourceUnread, Read(a.get(), widePath).hr);
    HRESULT hr = S_OK;
    // The dump starts above QvWide and meets its 120 values on the way, so the entry limit must
    // hold for whole documents too, not just for a single listing.
    qv::test::Document(a.get(), u"/root[@key='HKCU']/key[@name='Software']", &hr);
    EXPECT_EQ(adaptor::kSourceUnread, hr);
}

}  // namespace
