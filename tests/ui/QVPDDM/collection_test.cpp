// The element collection as a page binds it: the record sets a configuration
// declares, read through the provider; sorting by field, comparer and script
// function; changes of the tree reaching the bound consumers row by row; a
// proxy moving between real record sets; a record set that outlives its tree.
#include "ScriptHost.h"
#include "common/CPComPtr.h"
#include "tree.h"

namespace ddm::test {
namespace {

using Calls = std::vector<std::string>;
using qv::test::Args;

constexpr char16_t kConfig[] =
    u"<Config id='cfg' Device='[Name,Model,[Alert]]'>"
    u"<Device id='d1' Name='beta' Model='X20' Jobs='10'><Alert id='a1' Text='paper'/></Device>"
    u"<Device id='d2' Name='Gamma' Model='X3' Jobs='9'/>"
    u"<Device id='d3' Name='alpha' Model='X3' Jobs='100'><Alert id='a2' Text='ink'/><Alert id='a3' Text='door'/></Device>"
    u"</Config>";

// Compares field texts in reverse and row objects by id, descending; notes what it was given.
class Comparer final : public qv::ComObject<Comparer, IComparer> {
public:
    HRESULT Compare(BSTR one, BSTR two, ULONG options, LONG* result) override {
        options_ = options;
        *result = -qv::View(one).compare(qv::View(two));
        return S_OK;
    }
    HRESULT CompareItems(IDOMFXObject* one, IDOMFXObject* two, ULONG options, VARIANT param, LONG* result) override {
        options_ = options;
        if (param.vt == VT_BSTR) param_ = qv::View(param.bstrVal);
        qv::Bstr a, b;
        one->get_Id(a.put());
        two->get_Id(b.put());
        *result = -a.view().compare(b.view());
        return S_OK;
    }
    ULONG options_ = 0;
    std::u16string param_;

private:
    ~Comparer() override = default;
};

class Collection : public TreeTest {
protected:
    void Bind(OLEDBSimpleProvider* p, Listener* l) {
        ASSERT_EQ(S_OK, p->addOLEDBSimpleProviderListener(l));
        EXPECT_EQ(Calls{"transferComplete(0)"}, l->Take());
    }
    static qv::ComPtr<IDSOXMLElementCollection> Make() {
        qv::ComPtr<IDSOXMLElementCollection> c;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DSOXMLElementCollection, c));
        return c;
    }
    static std::u16string FieldInfo(IUnknown* c) {
        return qv::test::Script(c).Text(u"FieldInfo", Args(), nullptr, DISPATCH_PROPERTYGET);
    }
};

TEST_F(Collection, DeclaredRecordSetsReadAsTheBindingReadsThem) {
    auto cfg = LoadTree(kConfig);
    ASSERT_TRUE(cfg);
    auto devices = RecordSet(cfg.get(), u"Device");
    ASSERT_TRUE(devices);
    // The declared fields in order, then the widest row's missing columns.
    EXPECT_EQ(3, Rows(devices.get()));
    ASSERT_EQ(6, Columns(devices.get()));
    std::u16string header;
    for (LONG c = 1; c <= 6; ++c) header += Cell(devices.get(), 0, c) + u";";
    EXPECT_EQ(u"Model;Name;^Alert^;Jobs;id;$Text;", header);
    EXPECT_EQ(u"[Model,Name,[Alert],Jobs,id,$Text]", FieldInfo(devices.get()));
    EXPECT_EQ(u"beta,Gamma,alpha", Column(devices.get(), 2));
    EXPECT_EQ(u"10,9,100", Column(devices.get(), 4));
    HRESULT hr = S_OK;
    EXPECT_EQ(u"", Cell(devices.get(), 9, 1, &hr));
    EXPECT_EQ(S_OK, hr);
    Cell(devices.get(), 1, 7, &hr);
    EXPECT_EQ(E_FAIL, hr);
    Cell(devices.get(), 2, 3, &hr);  // d2 declares no alerts
    EXPECT_EQ(E_FAIL, hr);

    // A nested record set is a "^name^" host field: the row's own collection.
    qv::Variant nested;
    ASSERT_EQ(S_OK, devices->getVariant(3, 3, OSPFORMAT_RAW, &nested.v));
    ASSERT_EQ(VT_UNKNOWN, nested.v.vt);
    qv::ComPtr<OLEDBSimpleProvider> alerts = qv::ComPtr<IUnknown>(nested.v.punkVal).As<OLEDBSimpleProvider>();
    ASSERT_TRUE(alerts);
    EXPECT_EQ(2, Rows(alerts.get()));
    EXPECT_EQ(u"Text", Cell(alerts.get(), 0, 1));
    EXPECT_EQ(u"ink,door", Column(alerts.get(), 1));

    OSPRW rw = OSPRW_READWRITE;
    EXPECT_EQ(S_OK, devices->getRWStatus(1, 1, &rw));
    EXPECT_EQ(OSPRW_READONLY, rw);
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(E_FAIL, devices->setVariant(1, 1, OSPFORMAT_RAW, none));
    LONG n = 0;
    EXPECT_EQ(E_FAIL, devices->insertRows(1, 1, &n));
    qv::Bstr locale;
    EXPECT_EQ(S_OK, devices->getLocale(locale.put()));
    EXPECT_EQ(u"US", locale.str());
    // Its data member is itself, whatever the qualifier.
    qv::test::Script s(devices.get());
    EXPECT_EQ(devices.As<IUnknown>().get(), s.Object(u"msDataSourceObject", Args().Text(u"x")).get());
    EXPECT_EQ(4, NumberProperty(s, u"ReadyState"));
    EXPECT_EQ(u"Device", s.Text(u"Name", Args(), nullptr, DISPATCH_PROPERTYGET));

    // The fields cannot change under a bound consumer.
    auto l = Listener::New();
    Bind(devices.get(), l.get());
    EXPECT_EQ(E_UNEXPECTED, s.Call(u"FieldInfo", Args().Text(u"[Status]"), nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(u"[Model,Name,[Alert],Jobs,id,$Text]", FieldInfo(devices.get()));
    devices->removeOLEDBSimpleProviderListener(l.get());
}

TEST_F(Collection, ACollectionMadeByAScript) {
    auto cfg = LoadTree(kConfig);
    // Without fields: the widest row's columns; without name or context: empty.
    auto c = Make();
    qv::test::Script s(c.get());
    EXPECT_EQ(E_FAIL, c->Load(VARIANT_FALSE));
    auto rows = c.As<OLEDBSimpleProvider>();
    EXPECT_EQ(0, Rows(rows.get()));
    EXPECT_EQ(0, Columns(rows.get()));
    ASSERT_EQ(S_OK, s.Call(u"Name", Args().Text(u"Alert"), nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, c->put_Context(ById(u"d3").get()));
    EXPECT_EQ(2, Rows(rows.get()));
    EXPECT_EQ(3, Columns(rows.get()));
    EXPECT_EQ(u"[Text,id,$Text]", FieldInfo(c.get()));
    EXPECT_EQ(u"a2,a3", Column(rows.get(), 2));
    // A search that finds nothing is S_FALSE, and is repeated.
    ASSERT_EQ(S_OK, s.Call(u"Name", Args().Text(u"Tray"), nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(S_FALSE, c->Load(VARIANT_TRUE));

    // Field lists: the first put sorts, a later one appends, a known field is skipped.
    auto f = Make();
    qv::test::Script fs(f.get());
    EXPECT_EQ(u"[]", FieldInfo(f.get()));
    for (const char16_t* put : {u"[Name,Model,[Alerts]]", u"Status", u"Name,,Model"})
        ASSERT_EQ(S_OK, fs.Call(u"FieldInfo", Args().Text(put), nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(u"[Model,Name,[Alerts],Status]", FieldInfo(f.get()));
    ASSERT_EQ(S_OK, fs.Call(u"FieldInfo", Args().Text(u""), nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(u"[]", FieldInfo(f.get()));
}

struct SortCase {
    const char16_t* field;
    ULONG options;
    const char16_t* names;
};

TEST_F(Collection, SortsByFieldWithTheBuiltInComparison) {
    const SortCase cases[] = {
        {u"Name", 0, u"alpha,beta,Gamma"},
        {u"Name", eAscending, u"alpha,beta,Gamma"},
        {u"Name", eDesending, u"Gamma,beta,alpha"},
        {u"Name", eCaseSensitive, u"Gamma,alpha,beta"},
        {u"Name", eCaseSensitive | eDesending, u"beta,alpha,Gamma"},
        {u"Jobs", 0, u"beta,alpha,Gamma"},
        {u"Jobs", eNumeric, u"Gamma,beta,alpha"},
        {u"Jobs", eNumeric | eDesending, u"alpha,beta,Gamma"},
        {u"Model", 0, u"beta,Gamma,alpha"},           // equal rows keep their order
        {u"Model", eDesending, u"Gamma,alpha,beta"},  // also descending
        {u"^Alert^", 0, u"beta,Gamma,alpha"},         // objects compare equal
    };
    for (const auto& c : cases) {
        auto cfg = LoadTree(kConfig);
        qv::test::Script s(cfg.get());
        EXPECT_EQ(S_OK, s.Call(u"Sort", Args().Text(u"Device").Text(c.field).I4(1).Number(c.options)));
        auto devices = RecordSet(cfg.get(), u"Device");
        EXPECT_EQ(c.names, Column(devices.get(), 2)) << qv::test::U8(c.field) << " " << c.options;
        EXPECT_EQ(c.field, s.Text(u"SortField", Args().Text(u"Device"), nullptr, DISPATCH_METHOD));
        qv::Variant options;
        EXPECT_EQ(S_OK, s.Call(u"SortOptions", Args().Text(u"Device"), options.put()));
        EXPECT_EQ(c.options, options.v.ulVal);
    }
}

TEST_F(Collection, ASortTellsTheConsumersOfEveryCell) {
    auto cfg = LoadTree(kConfig);
    auto devices = RecordSet(cfg.get(), u"Device");
    auto l = Listener::New();
    Bind(devices.get(), l.get());
    auto c = devices.As<IDSOXMLElementCollection>();
    VARIANT one, none;
    VariantInit(&none);
    VariantInit(&one);
    one.vt = VT_I4;
    one.lVal = 1;
    // Not a field, or no criteria: nothing moves and nobody hears of it.
    EXPECT_EQ(S_FALSE, c->Sort(qv::Bstr(u"Colour"), one, 0, none));
    EXPECT_EQ(S_FALSE, c->Sort(qv::Bstr(u"Name"), none, 0, none));
    EXPECT_TRUE(l->Take().empty());
    EXPECT_EQ(S_OK, c->Sort(qv::Bstr(u"Name"), one, 0, none));
    Calls heard = l->Take();
    ASSERT_EQ(36u, heard.size());  // 3 rows, 6 columns, before and after
    EXPECT_EQ("aboutToChangeCell(1,1)", heard.front());
    EXPECT_EQ("aboutToChangeCell(3,6)", heard[17]);
    EXPECT_EQ("cellChanged(1,1)", heard[18]);
    // Every row count sorts again; a consumer that counts the rows on hearing of it starts no sort of its own.
    LONG counted = 0;
    l->onCellChanged = [&] { ++counted, Rows(devices.get()); };
    EXPECT_EQ(3, Rows(devices.get()));
    EXPECT_EQ(36u, l->Take().size());
    EXPECT_EQ(18, counted);
    l->onCellChanged = nullptr;
    devices->removeOLEDBSimpleProviderListener(l.get());
}

TEST_F(Collection, SortsWithAComparerObjectOrAScriptFunction) {
    auto cfg = LoadTree(kConfig);
    qv::test::Script s(cfg.get());
    qv::ComPtr<Comparer> comparer(new Comparer());
    // Field texts go to Compare, row objects (no texts) to CompareItems with the parameter.
    ASSERT_EQ(S_OK, s.Call(u"Sort", Args().Text(u"Device").Text(u"Name").Object(comparer.get()).Number(eCaseSensitive)));
    auto devices = RecordSet(cfg.get(), u"Device");
    EXPECT_EQ(u"beta,alpha,Gamma", Column(devices.get(), 2));
    EXPECT_EQ(static_cast<ULONG>(eCaseSensitive), comparer->options_);
    ASSERT_EQ(S_OK, s.Call(u"Sort", Args().Text(u"Device").Text(u"^Alert^").Object(comparer.get()).Number(7).Text(u"tag")));
    EXPECT_EQ(u"alpha,Gamma,beta", Column(devices.get(), 2));
    EXPECT_EQ(7u, comparer->options_);
    EXPECT_EQ(u"tag", comparer->param_);

    // A ProgID that names no comparer compares every pair equal.
    cfg = LoadTree(kConfig);
    qv::test::Script t(cfg.get());
    ASSERT_EQ(S_OK, t.Call(u"Sort", Args().Text(u"Device").Text(u"Name").Text(u"No.Such.Comparer")));
    EXPECT_EQ(u"beta,Gamma,alpha", Column(RecordSet(cfg.get(), u"Device").get(), 2));

    // A function of the "JScript" engine sees (one, two, options, param).
    qv::ComPtr<IScriptHost> host;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host.put_void()));
    ASSERT_EQ(S_OK, host->LoadScript(qv::Bstr(u"var seen = '';"
                                              u"function byLength(a, b, o, p) { seen = o + ':' + p;"
                                              u"  return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0); }"),
                                     qv::Bstr(u""), qv::Bstr(u"")));
    qv::Variant fn, seen;
    ASSERT_EQ(S_OK, host->EvaluateScript(qv::Bstr(u"byLength"), qv::Bstr(u""), qv::Bstr(u""), fn.put()));
    ASSERT_EQ(VT_DISPATCH, fn.v.vt);
    VARIANT f;
    VariantInit(&f);
    ASSERT_EQ(S_OK, VariantCopy(&f, &fn.v));
    ASSERT_EQ(S_OK, t.Call(u"Sort", Args().Text(u"Device").Text(u"Name").Value(f).Number(eNumeric).Text(u"p")));
    EXPECT_EQ(u"beta,Gamma,alpha", Column(RecordSet(cfg.get(), u"Device").get(), 2));
    ASSERT_EQ(S_OK, host->EvaluateScript(qv::Bstr(u"seen"), qv::Bstr(u""), qv::Bstr(u""), seen.put()));
    EXPECT_EQ(u"32768:p", qv::test::Str(seen.v));
    EndTree();
    host->Shutdown();
}

TEST_F(Collection, ChangesOfTheTreeReachTheConsumersRowByRow) {
    auto cfg = LoadTree(kConfig);
    auto devices = RecordSet(cfg.get(), u"Device");
    auto bad = Listener::New("aboutToInsertRows"), good = Listener::New();
    ASSERT_EQ(3, Rows(devices.get()));
    Bind(devices.get(), bad.get());
    Bind(devices.get(), good.get());

    // An added device is the last row; the consumer that throws stops nobody.
    qv::ComPtr<IDOMFXObject> added;
    VARIANT text, none;
    VariantInit(&none);
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"<Device id='d4' Name='delta' Model='X9' Jobs='1'/>");
    ASSERT_EQ(S_OK, cfg->Add(text, none, VARIANT_FALSE, added.put()));
    VariantClear(&text);
    EXPECT_EQ((Calls{"aboutToInsertRows(4,1)", "insertedRows(4,1)", "transferComplete(0)"}), good->Take());
    EXPECT_EQ(Calls{"aboutToInsertRows(4,1)"}, bad->Take());
    EXPECT_EQ(u"beta,Gamma,alpha,delta", Column(devices.get(), 2));
    // An attribute's update: that column of that row.
    ASSERT_EQ(S_OK, cfg->ChangeNotify(ById(u"d3").get(), qv::Bstr(u"Name"), eUpdate));
    EXPECT_EQ((Calls{"aboutToChangeCell(3,2)", "cellChanged(3,2)"}), good->Take());
    ASSERT_EQ(S_OK, cfg->ChangeNotify(ById(u"d3").get(), qv::Bstr(u""), eUpdate));
    EXPECT_TRUE(good->Take().empty());
    // A removed device, and a row removed by id.
    qv::ComPtr<IDOMFXObject> gone;
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_BSTR;
    id.bstrVal = SysAllocString(u"d2");
    ASSERT_EQ(S_OK, cfg->Remove(id, gone.put()));
    VariantClear(&id);
    EXPECT_EQ((Calls{"aboutToDeleteRows(2,1)", "deletedRows(2,1)", "transferComplete(0)"}), good->Take());
    auto c = devices.As<IDSOXMLElementCollection>();
    ASSERT_EQ(S_OK, c->ChangeNotify(nullptr, qv::Bstr(u"d3"), eRemove));
    EXPECT_EQ((Calls{"aboutToDeleteRows(2,1)", "deletedRows(2,1)", "transferComplete(0)"}), good->Take());
    ASSERT_EQ(S_OK, c->ChangeNotify(nullptr, qv::Bstr(u"nobody"), eRemove));
    EXPECT_EQ(u"beta,delta", Column(devices.get(), 2));
    EXPECT_TRUE(good->Take().empty());
    bad->Take();

    // A new name empties the rows; the next call loads them again.
    ASSERT_EQ(S_OK, c->put_Name(qv::Bstr(u"Device")));
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,2)", "deletedRows(1,2)"}), good->Take());
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,2)", "deletedRows(1,2)"}), bad->Take());
    EXPECT_EQ(3, Rows(devices.get()));  // d3 is still in the tree
    EXPECT_EQ((Calls{"aboutToInsertRows(1,3)", "insertedRows(1,3)", "transferComplete(0)"}), good->Take());
    EXPECT_EQ(Calls{"aboutToInsertRows(1,3)"}, bad->Take());
}

TEST_F(Collection, AProxyMovesBetweenRealRecordSets) {
    auto cfg = LoadTree(kConfig);
    qv::ComPtr<IDSOXMLElementProxy> proxy;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DSOXMLElementProxy, proxy));
    auto devices = RecordSet(cfg.get(), u"Device");
    auto alerts = RecordSet(ById(u"d3").get(), u"Alert");
    ASSERT_EQ(S_FALSE, proxy->put_Target(devices.get()));
    auto rows = proxy.As<OLEDBSimpleProvider>();
    auto l = Listener::New();
    ASSERT_EQ(S_OK, rows->addOLEDBSimpleProviderListener(l.get()));
    EXPECT_EQ(Calls{"transferComplete(0)"}, l->Take());  // the collection's own greeting
    EXPECT_EQ(u"beta,Gamma,alpha", Column(rows.get(), 2));
    EXPECT_EQ(S_OK, proxy->put_Target(alerts.get()));
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,3)", "deletedRows(1,3)", "aboutToInsertRows(1,2)", "insertedRows(1,2)", "transferComplete(0)",
                     "transferComplete(0)"}),
              l->Take());
    // The proxy's columns: the devices' six, then the alerts' Text.
    EXPECT_EQ(u"Text", Cell(rows.get(), 0, 7));
    EXPECT_EQ(u"ink,door", Column(rows.get(), 7));
    EXPECT_EQ(u"a2,a3", Column(rows.get(), 5));
    EXPECT_EQ(u"<empty>", Cell(rows.get(), 1, 2));
    // The devices' collection no longer tells this consumer anything.
    ASSERT_EQ(S_OK, devices.As<IDSOXMLElementCollection>()->Load(VARIANT_TRUE));
    EXPECT_TRUE(l->Take().empty());
    rows->removeOLEDBSimpleProviderListener(l.get());
}

TEST_F(Collection, ARecordSetThatOutlivesItsTreeSearchesNothing) {
    auto cfg = LoadTree(kConfig);
    auto devices = RecordSet(cfg.get(), u"Device");
    auto l = Listener::New();
    Bind(devices.get(), l.get());
    cfg = nullptr;
    EndTree();  // the page still holds the record set
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,3)", "deletedRows(1,3)"}), l->Take());
    auto c = devices.As<IDSOXMLElementCollection>();
    EXPECT_EQ(E_FAIL, c->Load(VARIANT_TRUE));
    EXPECT_EQ(0, Rows(devices.get()));
    qv::ComPtr<IDOMFXObject> context;
    EXPECT_EQ(S_OK, c->get_Context(context.put()));
    EXPECT_FALSE(context);
}

}  // namespace
}  // namespace ddm::test
