// The catalogue handler by ProgID as pages and components call it: one
// object per process, calls by name with their defaults, the failure text a
// script sees, and OnLanguageMismatch to sinks and attached functions.
#include "QVPXDH.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "event_sink.h"
#include "script.h"
#include "xdh_fixture.h"

using namespace xt;
using qv::test::Args;

namespace {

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

    // The calls each gets, as a sink of the events (by IID) and as a function.
    auto sink = qv::test::EventSink::New(IID__IStringCatalogHandlerEvents), function = qv::test::EventSink::New();
    qv::ComPtr<IDispatch> s = sink, f = function;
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
    EXPECT_EQ(std::vector<DISPID>{DISPID__IStringCatalogHandlerEvents_OnLanguageMismatch}, sink->Ids());
    EXPECT_EQ(std::vector<DISPID>{0}, function->Ids());
    EXPECT_EQ(u"fr-fr", script.Text(u"CurrentLanguage"));

    EXPECT_EQ(E_FAIL, script.Call(u"LoadCatalog", Args().Text(W(root() + "/none.xml"))));
    EXPECT_NE(std::u16string::npos, script.Failure().description.find(u"cannot be read")) << U8(script.Failure().description);
    EXPECT_EQ(E_FAIL, script.Call(u"GetString", Args().Text(u"")));
    cp->Unadvise(cookie);
    a->Reset();
}

}  // namespace
