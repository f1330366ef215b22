// The data-source template through the fixture's data-source class: the
// rowset of fields and recordsets, data members by qualifier, attributes and
// XML, and change notification to listeners, recordsets and the parent.
#include <functional>
#include <vector>
#include "common/ComText.h"
#include "domfx_test.h"
#include "source_tree.h"
#include "registry/registry.h"
#include "dso_fixture.h"
#include "row_listener.h"

namespace domfx::test {
namespace {

using Listener = qv::test::RowListener;

// Reads one Printer element as a table of a single row and follows changes to it. Each test calls
// Tree first and then works on printer_, the element as an object, and rowset_, its table view,
// where row 0 is the header and columns count from 1. A name between carets, such as ^Tray^,
// stands for a recordset, both as a column header and as an attribute name. Changes made through
// printer_ are then looked for in the calls that listeners on rowset_ and the recordsets have
// logged.
class DataSource : public SourceTreeTest {
protected:
    void SetUp() override {
        SourceTreeTest::SetUp();
        // Bin is mapped as well, so that the tree holds a nested data source that can answer for
        // itself.
        MapModules(u"<Modules><Module id='Printer' progid='QvDOMFX.FixtureDataSource'/>"
                   u"<Module id='Bin' progid='QvDOMFX.FixtureDataSource'/></Modules>");
    }
    // A cell that is not text comes back as its VARTYPE number in angle brackets, so one holding
    // an IUnknown reads "<13>".
    std::u16string Cell(LONG row, LONG column) {
        qv::Variant v;
        EXPECT_EQ(S_OK, rowset_->getVariant(row, column, OSPFORMAT_RAW, &v.v));
        return v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : u"<" + qv::test::W(std::to_string(v.v.vt)) + u">";
    }
    LONG Columns() {
        LONG n = 0;
        EXPECT_EQ(S_OK, rowset_->getColumnCount(&n));
        return n;
    }
    // Adds the carets itself: Tray is looked up as ^Tray^. A missing recordset yields an empty
    // string, just like one that has logged nothing.
    std::u16string Calls(const char16_t* recordset) {
        qv::Variant v;
        qv::Bstr name(u"^" + std::u16string(recordset) + u"^");
        EXPECT_EQ(S_OK, printer_->GetAttribute(name.get(), 0, v.put()));
        qv::ComPtr<IFixtureRecordset> r;
        if (v.v.vt == VT_UNKNOWN && v.v.punkVal) v.v.punkVal->QueryInterface(IID_IFixtureRecordset, r.put_void());
        qv::Bstr calls;
        if (r) r->get_Calls(calls.put());
        return calls.str();
    }
    HRESULT Set(const char16_t* name, const char16_t* value) {
        qv::Bstr n(name);
        VARIANT v = Text(value);
        HRESULT hr = printer_->SetAttribute(n.get(), v);
        VariantClear(&v);
        return hr;
    }
    // Missing and non-text values both read as empty; a caller that must tell them apart passes
    // hr, which is S_FALSE for a missing attribute.
    std::u16string Get(const char16_t* name, ULONG options, HRESULT* hr = nullptr) {
        qv::Bstr n(name);
        qv::Variant v;
        HRESULT r = printer_->GetAttribute(n.get(), options, v.put());
        if (hr) *hr = r;
        return v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : u"";
    }

};

// Name and the text-only Model show up as fields, Bin, Status and the repeated Tray as recordsets.
// The bracketed Jobs gives both, the field !Jobs and the recordset ^Jobs^, and the comment gives
// no column.
const char kPrinter[] =
    "<Printer Name='P1' Jobs='[Id,State]'><Model>X100</Model><!--c--><Tray/><Tray/>"
    "<Bin id='b1' Size='A4'/><Status id='s' level='2'>ok</Status></Printer>";

TEST_F(DataSource, FieldsAndRecordsetsMakeTheRowset) {
    Tree(kPrinter);
    // Fields in case-sensitive order, then recordsets, then the text column.
    ASSERT_EQ(8, Columns());
    std::vector<std::u16string> header;
    for (LONG c = 1; c <= 8; ++c) header.push_back(Cell(0, c));
    // "!" sorts before the letters, so !Jobs leads the three fields. Four recordsets and $Text
    // make up the eight, with both Tray elements sharing one column.
    EXPECT_EQ((std::vector<std::u16string>{u"!Jobs", u"Model", u"Name", u"^Bin^", u"^Jobs^", u"^Status^", u"^Tray^", u"$Text"}), header);
    EXPECT_EQ(u"[Id,State]", Cell(1, 1));
    EXPECT_EQ(u"X100", Cell(1, 2));
    EXPECT_EQ(u"P1", Cell(1, 3));
    EXPECT_EQ(u"<13>", Cell(1, 7));  // VT_UNKNOWN, the recordset
    // The text column joins the text of the child elements, X100 from Model and ok from Status,
    // and leaves attribute values out.
    EXPECT_EQ(u"X100ok", Cell(1, 8));
    // A column past the end is no error in the header row: it gets the name of the text column.
    EXPECT_EQ(u"$Text", Cell(0, 99));
    // A VARIANT that holds a value gets the cell's value in its place.
    qv::Variant held(u"mine");
    EXPECT_EQ(S_OK, rowset_->getVariant(1, 2, OSPFORMAT_RAW, &held.v));
    EXPECT_EQ(u"X100", std::u16string(qv::View(held.v.bstrVal)));
    LONG n = 0;
    EXPECT_EQ(S_OK, rowset_->getRowCount(&n));
    EXPECT_EQ(1, n);
    EXPECT_EQ(S_OK, rowset_->getEstimatedRows(&n));
    EXPECT_EQ(3, n);
    VARIANT none = Empty();
    // Cells cannot be written through the rowset; the tests change values with SetAttribute
    // instead.
    EXPECT_EQ(E_FAIL, rowset_->setVariant(1, 1, OSPFORMAT_RAW, none));
    // The bracketed field information reaches its recordset.
    qv::Variant jobs;
    qv::Bstr name(u"^Jobs^");
    ASSERT_EQ(S_OK, printer_->GetAttribute(name.get(), 0, jobs.put()));
    qv::ComPtr<IDSOXMLElementCollection> c;
    ASSERT_EQ(S_OK, jobs.v.punkVal->QueryInterface(IID_IDSOXMLElementCollection, c.put_void()));
    qv::Bstr info;
    c->get_FieldInfo(info.put());
    EXPECT_EQ(u"[Id,State]", info.str());
}

TEST_F(DataSource, DataMembersByQualifier) {
    Tree(kPrinter);
    // Every call overwrites the caller's hr, so it has to be checked before the next one.
    auto member = [&](const char16_t* q, HRESULT* hr) {
        qv::ComPtr<IUnknown> out;
        qv::Bstr b(q);
        qv::ComPtr<IFixtureDataSource> d = printer_.As<IFixtureDataSource>();
        *hr = d->msDataSourceObject(b.get(), out.put());
        return out;
    };
    HRESULT hr;
    // An empty qualifier returns the source itself. Pointers can be compared here because COM
    // gives an object one IUnknown identity.
    EXPECT_TRUE(member(u"", &hr).get() == printer_.As<IUnknown>().get());
    // A recordset of two rows is the member; a nested data source by id, by
    // type, or by a dotted path answers for itself.
    qv::ComPtr<IUnknown> tray = member(u"Tray", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(qv::ComPtr<IUnknown>(tray).As<IFixtureRecordset>());
    // Model is 0, the Trays are 1 and 2 and Bin is 3: the XML comment takes no place among the
    // children.
    qv::ComPtr<IDOMFXObject> bin = Child(printer_.get(), 3);
    EXPECT_TRUE(member(u"b1", &hr).get() == bin.As<IUnknown>().get());
    EXPECT_TRUE(member(u"Bin.", &hr).get() == bin.As<IUnknown>().get());
    member(u"Nothing", &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(DataSource, AttributesAndXml) {
    Tree("<Printer Name=\"a'b&amp;&lt;c\"><Model>X</Model></Printer>");
    HRESULT hr;
    EXPECT_EQ(u"X", Get(u"Model", 0, &hr));
    EXPECT_EQ(S_OK, hr);
    Get(u"Tray", 0, &hr);
    EXPECT_EQ(S_FALSE, hr);
    // The element has no lang, yet a value comes back, and the name matches in upper case. It is
    // not kept with the other attributes: after it is set to de-de, the XML below still does not
    // show it.
    EXPECT_EQ(u"en-us", Get(u"LANG", 0));
    EXPECT_EQ(S_OK, Set(u"Added", u"v"));
    EXPECT_EQ(u"v", Get(u"Added", 0));
    VARIANT number = Number(3);
    qv::Bstr n(u"Added");
    // A VARIANT that is not text is turned down with S_FALSE, and Added keeps the value v, as the
    // XML below shows.
    EXPECT_EQ(S_FALSE, printer_->SetAttribute(n.get(), number));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegCloseKey(k);
    EXPECT_EQ(S_OK, Set(u"lang", u"de-de"));
    EXPECT_EQ(u"de-de", Get(u"lang", 0));
    // Attributes are written in name order, so Added precedes Name although it was set later.
    // Values stand in single quotes, which is why the apostrophe has to become &apos;.
    EXPECT_EQ(u"<Printer Added='v' Name='a&apos;b&amp;&lt;c'><Model>X</Model></Printer>", Xml(printer_.get(), eRecurse));
    EXPECT_EQ(u"<Printer Added='v' Name='a&apos;b&amp;&lt;c'>", Xml(printer_.get(), eStartTag));
    EXPECT_EQ(u"</Printer>", Xml(printer_.get(), eEndTag));
    EXPECT_EQ(u"<Printer Added='v' Name='a&apos;b&amp;&lt;c'/>", Xml(printer_.get(), 0));
}

TEST_F(DataSource, ChangesReachListenersRecordsetsAndParent) {
    Tree(kPrinter);
    qv::ComPtr<Listener> l = Listener::Make<Listener>(), bad = Listener::Make<Listener>(true);
    Listener* seen = static_cast<Listener*>(l.get());
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(bad.get()));
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(l.get()));
    // Registering l again brings a second transferComplete but no second entry: the change of Name
    // below reaches it once.
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(l.get()));
    EXPECT_EQ((std::vector<std::string>{"transferComplete(0,0)", "transferComplete(0,0)"}), seen->calls);
    seen->calls.clear();
    // Same value: nothing; another: the cell of column 3 (Name), once per
    // listener, the throwing one first.
    EXPECT_EQ(S_OK, Set(u"Name", u"P1"));
    EXPECT_TRUE(seen->calls.empty());
    EXPECT_EQ(S_OK, Set(u"Name", u"P2"));
    EXPECT_EQ((std::vector<std::string>{"aboutToChangeCell(1,3)", "cellChanged(1,3)"}), seen->calls);
    // The three are transferComplete from registering and the two calls for the cell. A listener
    // that throws is still called the next time and does not keep l from being told.
    EXPECT_EQ(3u, static_cast<Listener*>(bad.get())->calls.size());
    // An added Tray goes to the Tray recordset; an added Cover reloads every recordset.
    for (const char16_t* xml : {u"<Tray/>", u"<Cover/>"}) {
        VARIANT x = Text(xml);
        qv::ComPtr<IUnknown> made;
        ASSERT_EQ(S_OK, loader_->LoadModule(x, nullptr, Empty(), Empty(), made.put()));
        VariantClear(&x);
        // item only borrows the new object, so made must stay in scope until Add has returned.
        VARIANT item = Object(made.get());
        qv::ComPtr<IDOMFXObject> added;
        ASSERT_EQ(S_OK, printer_->Add(item, Empty(), VARIANT_FALSE, added.put()));
    }
    // Tray logs its own addition and then the reload caused by Cover; Jobs sees only the reload.
    EXPECT_EQ(u"ChangeNotify(Tray,,1);Load;", Calls(u"Tray"));
    EXPECT_EQ(u"Load;", Calls(u"Jobs"));
    // RemoveAll tells the listeners the row is gone and leaves the text column.
    seen->calls.clear();
    ASSERT_EQ(S_OK, printer_->RemoveAll());
    EXPECT_EQ((std::vector<std::string>{"aboutToDeleteRows(1,1)", "deletedRows(1,1)"}), seen->calls);
    EXPECT_EQ(1, Columns());
}

TEST_F(DataSource, SortGoesToTheNamedRecordset) {
    Tree(kPrinter);
    qv::ComPtr<IFixtureDataSource> d = printer_.As<IFixtureDataSource>();
    qv::Bstr tray(u"Tray"), field(u"Size"), none(u"None");
    VARIANT empty = Empty();
    // The recordset is named without carets here. The Tray elements have no Size, and the call
    // still succeeds; only an unknown recordset fails.
    EXPECT_EQ(S_OK, d->Sort(tray.get(), field.get(), empty, eNumeric, empty));
    EXPECT_EQ(E_FAIL, d->Sort(none.get(), field.get(), empty, 0, empty));
}

}  // namespace
}  // namespace domfx::test
