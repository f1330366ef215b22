// The current view in a tree loaded from a secured archive in the test's
// folder: a page chooses the object on show by IdRef through IDispatch and
// reads the template, the binding reads the row through the provider and is
// told of each change, and parses that fail.
#include "IArchives.h"
#include "QVPDDM.h"
#include "comtest.h"
#include "common/ComText.h"
#include "dso_calls.h"
#include "dso_fixture.h"
#include "registration.h"
#include "variant_args.h"

namespace {

using ddm::test::Call;
using ddm::test::Heard;
using ddm::test::Listener;
using ddm::test::Row;
using ddm::test::Str;
using qv::test::W;

const char16_t kToken[] = u"v1ew-t0ken";

// The objects on show and their templates are data sources of the DOMFX
// tests' fixture; its recordset stand-in notes each Load.
const char16_t kModules[] =
    u"<Modules><Module id='View' progid='ZEZOD.DSOCurrentView'/>"
    u"<Module id='Root' progid='QvDOMFX.FixtureDataSource'/><Module id='Shown' progid='QvDOMFX.FixtureDataSource'/>"
    u"<Module id='Template' progid='QvDOMFX.FixtureDataSource'/></Modules>";

const char16_t kPage[] =
    u"<Root id='root'>"
    u"<View id='view' IdRef='ignored' Template='pages/first.htm' colour='c'><Shown id='inner'/></View>"
    u"<View id='plain'/>"
    u"<Shown id='AllDevices' name='all'><Template url='pages/devices.htm'/></Shown>"
    u"<Shown id='D1' name='one'><Template url='pages/device.htm'/></Shown>"
    u"<Shown id='Bare' name='bare'/>"
    u"<Shown id='Blank' name='blank'><Template/></Shown>"
    u"</Root>";

VARIANT Text(const std::u16string& s) { return qv::test::TextArg(s.c_str()); }

class ViewTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        archive_ = MakeDir("store") + "/site.sam";
        {
            qv::ComPtr<ISecuredArchive> s;
            ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
            ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(archive_))));
            ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(kToken)));
            ASSERT_EQ(S_OK, s->AddStream(qv::Bstr(u"page.xml"), qv::Bstr(kPage), 1));
        }
        qv::ComPtr<IDOMFXModuleLoader> loader;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void()));
        ASSERT_EQ(S_OK, loader->put_AccessToken(qv::Bstr(kToken), VARIANT_FALSE));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
        ASSERT_EQ(S_OK, doc_->put_ModuleLoader(loader.get()));
        ASSERT_EQ(S_OK, doc_->put_ModuleMappings(qv::Bstr(kModules)));
        ASSERT_EQ(S_OK, doc_->put_Properties(eResolveIdRefs | eDisableScripting));
        ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(u"QVPUSAM:///" + W(archive_) + u"/page.xml")));
        view_ = ById(u"view");
        ASSERT_TRUE(view_);
    }
    void TearDown() override {
        view_ = nullptr;
        doc_ = nullptr;
        ComTest::TearDown();
    }
    qv::ComPtr<IDOMFXObject> ById(const char16_t* id) {
        qv::ComPtr<IDOMFXObject> o;
        doc_.As<IDOMFXObject>()->GetObjectById(qv::Bstr(id), nullptr, VARIANT_FALSE, o.put());
        return o;
    }
    // An attribute as a page reads it: GetAttribute by name.
    static std::string Attr(IUnknown* o, const char16_t* name) {
        VARIANT n = Text(name), zero;
        VariantInit(&zero);
        zero.vt = VT_I4;
        zero.lVal = 0;
        auto v = Call(o, u"GetAttribute", DISPATCH_METHOD, {zero, n});  // arguments in reverse
        VariantClear(&n);
        return Str(*v);
    }
    static void Choose(IUnknown* o, const char16_t* idRef) {
        VARIANT value = Text(idRef), name = Text(u"IdRef");
        Call(o, u"SetAttribute", DISPATCH_METHOD, {value, name});
        VariantClear(&value);
        VariantClear(&name);
    }
    // What the view's recordset of the objects on show was asked.
    static std::u16string RecordsetCalls(IDOMFXObject* view) {
        qv::Variant v;
        view->GetAttribute(qv::Bstr(u"^Shown^"), 0, v.put());
        qv::ComPtr<IFixtureRecordset> r;
        if (v.v.vt == VT_UNKNOWN && v.v.punkVal) v.v.punkVal->QueryInterface(IID_IFixtureRecordset, r.put_void());
        qv::Bstr calls;
        if (r) r->get_Calls(calls.put());
        return calls.str();
    }

    std::string archive_;
    qv::ComPtr<IDOMFXDocument> doc_;
    qv::ComPtr<IDOMFXObject> view_;
};

TEST_F(ViewTest, TheViewStartsOnAllDevicesWithTheConfiguredTemplateAndOneReference) {
    EXPECT_EQ("View", qv::test::U8(Call(view_.get(), u"Type", DISPATCH_PROPERTYGET)->v.bstrVal));
    EXPECT_EQ(4, Call(view_.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
    // IdRef is the view's own whatever the element says; "Template" counts as "template".
    EXPECT_EQ("AllDevices", Attr(view_.get(), u"IdRef"));
    EXPECT_EQ("pages/first.htm", Attr(view_.get(), u"template"));
    ULONG n = 0;
    ASSERT_EQ(S_OK, view_->get_Count(&n));
    ASSERT_EQ(1u, n);
    qv::ComPtr<IDOMFXObject> reference;
    view_->get_FirstChild(reference.put());
    EXPECT_EQ("Reference", Str(*Call(reference.get(), u"Type", DISPATCH_PROPERTYGET)));
    EXPECT_EQ("AllDevices", Attr(reference.get(), u"IdRef"));
    EXPECT_FALSE(ById(u"inner"));  // the element's own children are dropped
    EXPECT_EQ("IdRef=AllDevices;Template=pages/first.htm;colour=c;id=view;template=pages/first.htm;",
              Row(view_.get()));
    // The empty qualifier binds the view itself.
    auto self = Call(view_.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(u"").v});
    ASSERT_TRUE(self->v.vt == VT_UNKNOWN || self->v.vt == VT_DISPATCH);
    qv::ComPtr<IUnknown> a, b;
    self->v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
    view_->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    // Without a configured template the first binding takes the one of the object on show.
    qv::ComPtr<IDOMFXObject> plain = ById(u"plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ("", Attr(plain.get(), u"template"));
    LONG rows = 0;
    ASSERT_EQ(S_OK, plain.As<OLEDBSimpleProvider>()->getRowCount(&rows));
    EXPECT_EQ(1, rows);
    EXPECT_EQ("pages/devices.htm", Attr(plain.get(), u"template"));
}

TEST_F(ViewTest, ChoosingAnObjectByIdRefTellsTheBindingAndSettlesItsTemplate) {
    qv::ComPtr<OLEDBSimpleProvider> rowset = view_.As<OLEDBSimpleProvider>();
    ASSERT_TRUE(rowset);
    qv::ComPtr<Listener> bad = Listener::New("cellChanged"), l = Listener::New();
    Listener* seen = l.get();
    ASSERT_EQ(S_OK, rowset->addOLEDBSimpleProviderListener(bad.get()));
    ASSERT_EQ(S_OK, rowset->addOLEDBSimpleProviderListener(l.get()));
    Row(view_.get());  // the binding reads the row: the recordset of the objects on show is made
    Heard(seen);
    qv::ComPtr<IDOMFXObject> reference;
    view_->get_FirstChild(reference.put());
    // IdRef is column 1 and template column 5 (after IdRef, Template, colour, id).
    const std::string told = "aboutToChangeCell(1,1);cellChanged(1,1);aboutToChangeCell(1,5);cellChanged(1,5);";
    struct Case {
        const char16_t* idRef;
        const char* name;  // of the object on show
        const char* page;
    } cases[] = {
        {u"D1", "one", "pages/device.htm"},
        {u"Bare", "bare", "archive:templates/default.htm"},  // no Template: the default page
        {u"Blank", "blank", ""},                              // a Template without url: none
        {u"AllDevices", "all", "pages/devices.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.idRef));
        const std::u16string loadsBefore = RecordsetCalls(view_.get());
        Choose(view_.get(), c.idRef);
        EXPECT_EQ(told, Heard(seen));  // the throwing listener before it changed nothing
        EXPECT_EQ(qv::test::U8(c.idRef), Attr(view_.get(), u"IdRef"));
        EXPECT_EQ(qv::test::U8(c.idRef), Attr(reference.get(), u"IdRef"));
        EXPECT_EQ(c.page, Attr(view_.get(), u"template"));
        // The binding reads the same cells (a target such as "archive:" it reads resolved).
        qv::Variant idRefCell, pageCell;
        ASSERT_EQ(S_OK, rowset->getVariant(1, 1, OSPFORMAT_FORMATTED, idRefCell.put()));
        EXPECT_EQ(qv::test::U8(c.idRef), Str(idRefCell));
        ASSERT_EQ(S_OK, rowset->getVariant(1, 5, OSPFORMAT_FORMATTED, pageCell.put()));
        if (!std::string(c.page).starts_with("archive:")) {
            EXPECT_EQ(c.page, Str(pageCell));
        }
        EXPECT_EQ(loadsBefore + u"Load;", RecordsetCalls(view_.get()));
        // Searches pass through the Reference into the object now on show.
        qv::ComPtr<IDOMFXObject> shown;
        ASSERT_EQ(S_OK, reference->get_FirstChild(shown.put()));
        EXPECT_EQ(c.name, Attr(shown.get(), u"name"));
    }
    // A report of the IdRef the Reference holds already (any case) only re-aims and tells.
    const std::u16string loads = RecordsetCalls(view_.get());
    EXPECT_EQ(S_OK, view_->ChangeNotify(nullptr, qv::Bstr(u"idref"), 3));
    EXPECT_EQ(told, Heard(seen));
    EXPECT_EQ(loads, RecordsetCalls(view_.get()));
    // Choosing the object on show again changes no field and tells nobody.
    Choose(view_.get(), u"AllDevices");
    EXPECT_EQ("", Heard(seen));
}

// The column of name in row 0 of a rowset, 0 without one.
LONG ColumnOf(OLEDBSimpleProvider* p, const char16_t* name) {
    LONG n = 0;
    p->getColumnCount(&n);
    for (LONG c = 1; c <= n; ++c) {
        qv::Variant v;
        if (SUCCEEDED(p->getVariant(0, c, OSPFORMAT_RAW, v.put())) && v.v.vt == VT_BSTR && qv::View(v.v.bstrVal) == name) return c;
    }
    return 0;
}

TEST_F(ViewTest, AQualifierKeepsItsProxyWhichFollowsTheObjectOnShow) {
    auto bind = [&](const char16_t* q) {
        qv::ComPtr<IUnknown> p;
        auto v = Call(view_.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(q).v});
        if (v->v.vt == VT_UNKNOWN || v->v.vt == VT_DISPATCH) p = qv::ComPtr<IUnknown>(v->v.punkVal);
        return p;
    };
    qv::ComPtr<IUnknown> shown = bind(u"Shown");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown.get(), bind(u"Shown").get());  // one proxy per qualifier
    qv::ComPtr<IDSOXMLElementProxy> proxy;
    ASSERT_EQ(S_OK, shown->QueryInterface(IID_IDSOXMLElementProxy, proxy.put_void()));
    qv::Bstr path;
    proxy->get_TargetPath(path.put());
    EXPECT_EQ(u"Shown", path.str());
    HRESULT hr = S_OK;
    Call(view_.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(u"shown").v}, &hr);
    EXPECT_TRUE(FAILED(hr));  // a qualifier that resolves to nothing makes no proxy
    qv::ComPtr<OLEDBSimpleProvider> rowset = proxy.As<OLEDBSimpleProvider>();
    ASSERT_TRUE(rowset);
    qv::ComPtr<Listener> l = Listener::New();
    Listener* seen = l.get();
    ASSERT_EQ(S_OK, rowset->addOLEDBSimpleProviderListener(l.get()));
    auto name = [&] {
        qv::Variant v;
        rowset->getVariant(1, ColumnOf(rowset.get(), u"name"), OSPFORMAT_FORMATTED, v.put());
        return Str(v);
    };
    EXPECT_EQ("all", name());
    Heard(seen);
    Choose(view_.get(), u"D1");
    // The same proxy now stands for D1; its listener was told the row went and came.
    EXPECT_EQ(shown.get(), bind(u"Shown").get());
    EXPECT_EQ("one", name());
    const std::string moved = Heard(seen);
    EXPECT_EQ(0u, moved.find("aboutToDeleteRows(1,1);deletedRows(1,1);aboutToInsertRows(1,1);insertedRows(1,1);transferComplete(0);"))
        << moved;
    // The listener stays bound to the object now on show and hears its changes, not the old one's.
    qv::ComPtr<IDOMFXObject> all = ById(u"AllDevices"), d1 = ById(u"D1");
    VARIANT x = Text(u"ALL");
    all->SetAttribute(qv::Bstr(u"name"), x);
    VariantClear(&x);
    EXPECT_EQ("", Heard(seen));
    x = Text(u"ONE");
    d1->SetAttribute(qv::Bstr(u"name"), x);
    VariantClear(&x);
    EXPECT_NE(std::string::npos, Heard(seen).find("cellChanged(1,"));
    EXPECT_EQ("ONE", name());
}

TEST_F(ViewTest, ParsesThatFindNoElementFail) {
    qv::ComPtr<IDOMFXObject> v;
    ASSERT_EQ(S_OK, v.CoCreateInstance(VIPROGID_DSOCurrentView, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(4, Call(v.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
    EXPECT_EQ("CurrentView", qv::test::U8(Call(v.get(), u"Type", DISPATCH_PROPERTYGET)->v.bstrVal));
    VARIANT none, number;
    VariantInit(&none);
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 7;
    VARIANT broken = Text(u"<View");
    EXPECT_EQ(E_FAIL, v->ParseXML(broken, nullptr, none, none));
    EXPECT_EQ(E_FAIL, v->ParseXML(number, nullptr, none, none));
    VariantClear(&broken);
    ULONG n = 1;
    ASSERT_EQ(S_OK, v->get_Count(&n));
    EXPECT_EQ(0u, n);
}

}  // namespace
