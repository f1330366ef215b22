// The object model's marshal stream: the bytes of a copy, whole trees
// copied to another thread, and streams that lie (tags, counts, lengths,
// depth), written by hand.
#include <cstring>
#include <thread>
#include <vector>
#include "SolutionsManagerLib.h"
#include "com/remote.h"
#include "qvtest.h"
#include "tree.h"

namespace solutions::test {
namespace {

using MarshalTest = qv::test::RootTest;

std::vector<BYTE> Marshal(IUnknown* obj, HRESULT* hr = nullptr) {
    std::vector<BYTE> out;
    qv::ComPtr<IMarshal> m;
    HRESULT r = obj->QueryInterface(IID_IMarshal, m.put_void());
    qv::ComPtr<IStream> stm;
    stm.attach(SHCreateMemStream(nullptr, 0));
    if (SUCCEEDED(r)) r = m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
    if (hr) *hr = r;
    else EXPECT_EQ(S_OK, r);
    if (FAILED(r)) return out;
    STATSTG st{};
    stm->Stat(&st, STATFLAG_NONAME);
    out.resize(static_cast<size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stm->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    return out;
}

// A fresh object of cls reads bytes: the unmarshal's result, the object in *out.
HRESULT Unmarshal(REFCLSID cls, const std::vector<BYTE>& bytes, qv::ComPtr<IUnknown>* out = nullptr) {
    qv::ComPtr<IMarshal> m;
    HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, m.put_void());
    if (FAILED(hr)) return hr;
    qv::ComPtr<IStream> stm;
    stm.attach(SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
    qv::ComPtr<IUnknown> got;
    hr = m->UnmarshalInterface(stm.get(), IID_IUnknown, got.put_void());
    if (out) *out = got;
    return hr;
}

// Stream bytes written by hand.
struct Bytes {
    std::vector<BYTE> b;
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& Str(std::u16string_view s) { return I32(static_cast<int32_t>(s.size())).Raw(s.data(), 2 * s.size()); }
    Bytes& Tag(const CLSID& c) { return Raw(&c, sizeof c); }
    Bytes& Raw(const void* p, size_t n) {
        b.insert(b.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
        return *this;
    }
    // A unary atom's layout: type, rel, variable (format, start, length, three empty texts).
    Bytes& Atom() { return I32(0).I32(0).I32(0).I32(-1).I32(-1).I32(0).I32(0).I32(0); }
    // n NotElements, each tagged, around one tagged atom.
    Bytes& Nots(int n) {
        for (int i = 0; i < n; ++i) Tag(CLSID_NotElement);
        return Tag(CLSID_AtomUnaryElement).Atom();
    }
    // A localization's layout: title, summary, languages, no paragraphs, no messages.
    Bytes& Localization(std::u16string_view title, std::initializer_list<std::u16string_view> languages) {
        Str(title).Str(u"").I32(static_cast<int32_t>(languages.size()));
        for (auto l : languages) Str(l);
        return I32(0).I32(0);
    }
};

TEST_F(MarshalTest, ValuesWriteTheExactBytesTheirSizeSays) {
    auto v = Make<IValues>(CLSID_Values);
    EXPECT_EQ(std::vector<BYTE>(4, 0), Marshal(v.get()));
    AddTexts(v.get(), {u"abc"});
    const std::vector<BYTE> abc{1, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(abc, Marshal(v.get()));
    DWORD size = 0;
    EXPECT_EQ(S_OK, v.As<IMarshal>()->GetMarshalSizeMax(IID_IValues, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &size));
    EXPECT_EQ(abc.size(), size);
    EXPECT_EQ(E_POINTER, v.As<IMarshal>()->GetMarshalSizeMax(IID_IValues, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, nullptr));

    // Two copies in one stream: each reader takes its own bytes only.
    auto two = Make<IValues>(CLSID_Values);
    AddTexts(two.get(), {u"x", u"y"});
    qv::ComPtr<IStream> stm;
    stm.attach(SHCreateMemStream(nullptr, 0));
    ASSERT_EQ(S_OK, v.As<IMarshal>()->MarshalInterface(stm.get(), IID_IValues, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL));
    ASSERT_EQ(S_OK, two.As<IMarshal>()->MarshalInterface(stm.get(), IID_IValues, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL));
    LARGE_INTEGER zero{};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    LONG counts[2] = {};
    for (LONG& n : counts) {
        qv::ComPtr<IValues> copy;
        ASSERT_EQ(S_OK, Make<IMarshal>(CLSID_Values)->UnmarshalInterface(stm.get(), IID_IValues, copy.put_void()));
        copy->get_Count(&n);
    }
    EXPECT_EQ(1, counts[0]);
    EXPECT_EQ(2, counts[1]);
}

TEST_F(MarshalTest, ASolutionArrivesWholeOnAnotherThreadAndSharesNothing) {
    auto s = SampleSolution();
    const std::u16string before = Describe(s.get());
    IStream* stm = nullptr;
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_ISolution, s.get(), &stm));
    qv::ComPtr<ISolution> copy;
    HRESULT hr = E_FAIL;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hr = CoGetInterfaceAndReleaseStream(stm, IID_ISolution, copy.put_void());
        CoUninitialize();
    }).join();
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(copy);
    EXPECT_NE(s.As<IUnknown>().get(), copy.As<IUnknown>().get());
    // Every string arrives set: those never put (the date among them) read as empty.
    std::u16string expected = before;
    ASSERT_NE(std::u16string::npos, expected.find(u"SolutionDate=null"));
    for (size_t at; (at = expected.find(u"=null")) != std::u16string::npos;) expected.replace(at, 5, u"=''");
    EXPECT_EQ(qv::test::U8(expected), qv::test::U8(Describe(copy.get())));

    // Both languages of one localization name one copy, as in the source.
    auto locs = Get(Get(copy.get(), &ISolution::get_information).As<IInformation2>().get(), &IInformation2::get_Localizations);
    qv::ComPtr<ILocalization> de, at;
    ASSERT_EQ(S_OK, locs->get_Item(qv::Variant(u"de").v, de.put()));
    ASSERT_EQ(S_OK, locs->get_Item(qv::Variant(u"de-AT").v, at.put()));
    EXPECT_EQ(de.get(), at.get());

    copy->put_ID(qv::Bstr(u"changed"));
    EXPECT_EQ(before, Describe(s.get()));

    // An unkeyed list keeps an object at two positions as two entries.
    auto paragraphs = Make<IParagraphs>(CLSID_Paragraphs);
    auto p = Make<IParagraph>(CLSID_Paragraph);
    paragraphs->Add(p.get());
    paragraphs->Add(p.get());
    qv::ComPtr<IUnknown> got;
    ASSERT_EQ(S_OK, Unmarshal(CLSID_Paragraphs, Marshal(paragraphs.get()), &got));
    LONG n = 0;
    got.As<IParagraphs>()->get_Count(&n);
    EXPECT_EQ(2, n);
}

TEST_F(MarshalTest, StreamsThatLieAreRefusedWithoutMakingAnything) {
    const std::vector<BYTE> solutionHead = Bytes().Str(u"id").Str(u"c").Str(u"d").Str(u"v").b;
    struct Row {
        const char* name;
        const CLSID* cls;
        std::vector<BYTE> bytes;
        HRESULT hr;
    } rows[] = {
        {"a tag naming another registered class", &CLSID_NotElement, Bytes().Tag(CLSID_Solution).b, RPC_E_INVALID_DATA},
        {"a tag naming a collection", &CLSID_NotElement, Bytes().Tag(CLSID_RuleElements).I32(0).b, RPC_E_INVALID_DATA},
        {"a tag naming the stream's own marshaller", &CLSID_NotElement, Bytes().Tag(CLSID_StdMarshal).b, RPC_E_INVALID_DATA},
        {"a null tag in a rule list", &CLSID_RuleElements, Bytes().I32(1).Tag(GUID_NULL).b, RPC_E_INVALID_DATA},
        {"a negative count", &CLSID_Values, Bytes().I32(-1).b, RPC_E_INVALID_DATA},
        {"a count beyond the bytes left", &CLSID_Values, Bytes().I32(3).Str(u"a").Str(u"b").b, RPC_E_INVALID_DATA},
        {"a huge count", &CLSID_RuleElements, Bytes().I32(0x7FFFFFFF).Nots(0).b, RPC_E_INVALID_DATA},
        {"a huge length", &CLSID_Message, Bytes().I32(0x7FFFFFFF).Raw(u"ab", 4).b, RPC_E_INVALID_DATA},
        {"a length past the end", &CLSID_Message, Bytes().I32(3).Raw(u"ab", 4).b, RPC_E_INVALID_DATA},
        {"a negative length is an empty text", &CLSID_Message, Bytes().I32(-5).Str(u"v").b, S_OK},
        {"a stream ending early", &CLSID_Variable, Bytes().I32(1).I32(2).b, RPC_E_INVALID_DATA},
        {"rules 64 levels below", &CLSID_NotElement, Bytes().Nots(63).b, S_OK},
        {"rules 65 levels below", &CLSID_NotElement, Bytes().Nots(64).b, RPC_E_INVALID_DATA},
        {"rules 10,000 deep", &CLSID_NotElement, Bytes().Nots(9999).b, RPC_E_INVALID_DATA},
        {"two localizations claiming one language", &CLSID_Localizations,
         Bytes().I32(2).Localization(u"A", {u"de"}).Localization(u"B", {u"de"}).b, SOLUTIONS_E_KEY_EXISTS},
        {"a solution whose rule tag lies", &CLSID_Solution,
         [&] {
             Bytes b;
             b.b = solutionHead;
             // metadata (severity, five empty lists, no attributes), information (texts, no lists), then the rule
             b.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).Str(u"t").Str(u"s").I32(0).I32(0).I32(0);
             return b.Tag(CLSID_Values).b;
         }(),
         RPC_E_INVALID_DATA},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.hr, Unmarshal(*r.cls, r.bytes));
    }
    // What a negative length gives is set and empty.
    qv::ComPtr<IUnknown> msg;
    ASSERT_EQ(S_OK, Unmarshal(CLSID_Message, Bytes().I32(-5).Str(u"v").b, &msg));
    BSTR name = nullptr;
    msg.As<IMessage>()->get_Name(&name);
    EXPECT_NE(nullptr, name);
    EXPECT_EQ(0u, SysStringLen(name));
    SysFreeString(name);
}

// A rule element of another implementation: the stream cannot carry it.
class Foreign final : public qv::ComObject<Foreign, qv::UntypedDispatch<IRuleElement>> {
public:
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    ~Foreign() override = default;
};

TEST_F(MarshalTest, TreesTheStreamCannotCarryAreNotWritten) {
    // 64 levels of elements below the one written are written; 65 are refused, as reading would.
    auto top = Make<INotElement>(CLSID_NotElement);
    auto inner = top;
    for (int i = 0; i < 64; ++i) {
        auto next = Make<INotElement>(CLSID_NotElement);
        ASSERT_EQ(S_OK, inner->putref_Element(next.As<IRuleElement>().get()));
        inner = next;
    }
    auto bytes = Marshal(top.get());
    EXPECT_EQ(64u * 16 + 16, bytes.size());  // every tag, and the empty element at the bottom
    EXPECT_EQ(S_OK, Unmarshal(CLSID_NotElement, bytes));
    auto wrapper = Make<INotElement>(CLSID_NotElement);
    wrapper->putref_Element(top.As<IRuleElement>().get());
    HRESULT hr = S_OK;
    Marshal(wrapper.get(), &hr);
    EXPECT_EQ(E_INVALIDARG, hr);

    // One element shared below both sides of every level would write 2^40 copies.
    auto shared = Make<IAndElement>(CLSID_AndElement);
    for (int i = 0; i < 40; ++i) {
        auto up = Make<IAndElement>(CLSID_AndElement);
        auto list = Get(up.get(), &IAndElement::get_Elements);
        list->Add(shared.As<IRuleElement>().get());
        list->Add(shared.As<IRuleElement>().get());
        shared = up;
    }
    Marshal(shared.get(), &hr);
    EXPECT_EQ(STG_E_MEDIUMFULL, hr);

    auto no = Make<INotElement>(CLSID_NotElement);
    qv::ComPtr<IRuleElement> foreign = Foreign::Make<IRuleElement>();
    ASSERT_EQ(S_OK, no->putref_Element(foreign.get()));
    Marshal(no.get(), &hr);
    EXPECT_EQ(E_NOINTERFACE, hr);
}

}  // namespace
}  // namespace solutions::test
