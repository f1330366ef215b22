// The catalogue handler by ProgID as pages and components call it: one
// object per process, calls by name with their defaults, the failure text a
// script sees, and OnLanguageMismatch to sinks and attached functions.
#include "QVPXDH.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "script.h"
#include "xdh_fixture.h"

using namespace xt;
using qv::test::Args;

namespace {

// Counts the calls it gets, as a sink of the events (by IID) and as a function.
class Counter final : public qv::ComObject<Counter, IDispatch> {
public:
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        if (riid != IID__IStringCatalogHandlerEvents) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        calls.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> calls;

private:
    ~Counter() override = default;
};

using HandlerTest = XdhTest;

TEST_F(HandlerTest, OneCatalogueHandlerServesTheProcessByName) {
    qv::ComPtr<IStringCatalogHandler> a, b;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_StringCatalogHandler, a));
    ASSERT_EQ(S_OK, qv::CreateByProgId(PROGID_StringCatalogHandler, b));
    EXPECT_EQ(a.get(), b.get());
    ASSERT_EQ(S_OK, a->Reset());
    ASSERT_EQ(S_OK, a->put_CurrentLanguage(qv::Bstr(u"fr-fr")));
    std::string zip = Zip("ui", {{"c.xml", Catalog("c", "en-us", "<S id='hello'>Hello &amp;amp; bye</S>")}});
    std::u16string url = u"qvpuzip://" + W(zip) + u"/c.xml";

    Counter* sink = nullptr;
    qv::ComPtr<IDispatch> s, f;
    ASSERT_EQ(S_OK, Counter::CreateInstance(nullptr, IID_IDispatch, s.put_void()));
    ASSERT_EQ(S_OK, Counter::CreateInstance(nullptr, IID_IDispatch, f.put_void()));
    sink = static_cast<Counter*>(s.get());
    qv::ComPtr<IConnectionPointContainer> cpc = a.As<IConnectionPointContainer>();
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IStringCatalogHandlerEvents, cp.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(s.get(), &cookie));

    qv::test::Script script(a.get());
    ASSERT_EQ(S_OK, script.Call(u"attachEvent", Args().Text(u"OnLanguageMismatch").Object(f.get())));
    EXPECT_EQ(u"Hello &amp; bye", script.Text(u"GetString", Args().Text(u"hello").Text(url), nullptr, DISPATCH_METHOD));
    EXPECT_EQ(u"Hello & bye", script.Text(u"GetString", Args().Text(u"hello").Text(u"c").Missing().Number(1), nullptr, DISPATCH_METHOD));
    // The catalogue came in the default language: both listeners heard it once.
    EXPECT_EQ(std::vector<DISPID>{DISPID__IStringCatalogHandlerEvents_OnLanguageMismatch}, sink->calls);
    EXPECT_EQ(std::vector<DISPID>{0}, static_cast<Counter*>(f.get())->calls);
    EXPECT_EQ(u"fr-fr", script.Text(u"CurrentLanguage"));

    EXPECT_EQ(E_FAIL, script.Call(u"LoadCatalog", Args().Text(W(root() + "/none.xml"))));
    EXPECT_NE(std::u16string::npos, script.Failure().description.find(u"cannot be read")) << U8(script.Failure().description);
    EXPECT_EQ(E_FAIL, script.Call(u"GetString", Args().Text(u"")));
    cp->Unadvise(cookie);
    a->Reset();
}

}  // namespace
