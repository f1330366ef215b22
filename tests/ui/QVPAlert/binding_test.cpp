// The alert data sources hand the binding one proxy per qualifier, aimed
// at the member the qualifier names at each request; without the proxy
// class (alertsettings_test) the member itself and no entry.
#include "QVPAlert.h"
#include "alert_test.h"
#include "proxy_fixture.h"

namespace alert::test {
namespace {

using BindingTest = ArchiveTest;

qv::ComPtr<IUnknown> Identity(IUnknown* p) {
    qv::ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.put_void());
    return id;
}

TEST_F(BindingTest, AQualifierKeepsItsProxyAimedAtTheMemberItNames) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_TRUE(SUCCEEDED(Load(archive,
                               u"<Tray id='tray'><Device id='D'><Fragment id='frag' resource='alerts.xml'>"
                               u"<AlertSettings><Levels id='lv' a='1'/><Other id='ot' b='2'/></AlertSettings>"
                               u"</Fragment></Device></Tray>",
                               u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
                               u"<Module id='Levels' progid='QvDOMFX.FixtureDataSource'/>"
                               u"<Module id='Other' progid='QvDOMFX.FixtureDataSource'/>")));
    auto s = ById(u"AlertSettings;D");
    ASSERT_TRUE(s);
    auto first = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"Levels")});
    auto again = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"Levels")});
    auto other = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"Other")});
    ASSERT_EQ(VT_UNKNOWN, first->v.vt);
    qv::ComPtr<IProxyFixture> proxy;
    ASSERT_EQ(S_OK, first->v.punkVal->QueryInterface(IID_IProxyFixture, proxy.put_void()));
    EXPECT_EQ(Identity(first->v.punkVal).get(), Identity(again->v.punkVal).get());
    EXPECT_NE(Identity(first->v.punkVal).get(), Identity(other->v.punkVal).get());
    qv::Bstr path;
    proxy->get_TargetPath(path.put());
    EXPECT_EQ(u"Levels", path.str());
    qv::ComPtr<IUnknown> target;
    proxy->get_Target(target.put());
    EXPECT_EQ(Identity(ById(u"lv").get()).get(), Identity(target.get()).get());
    // The settings themselves, and a name nothing answers, get no proxy.
    auto self = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"")});
    EXPECT_EQ(Identity(s.get()).get(), Identity(self->v.punkVal).get());
    HRESULT hr = S_OK;
    Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"levels")}, &hr);
    EXPECT_EQ(E_FAIL, hr);
    qv::ComPtr<IDOMFXObject> top;
    doc_->get_DocumentObject(top.put());
    if (top) top->RemoveAll();
}

}  // namespace
}  // namespace alert::test
