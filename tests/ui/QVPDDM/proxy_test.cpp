// The element proxy by ProgID: consumers bound to it move from one record set
// to the next and hear the rows go and come; its columns outlive its targets.
#include <algorithm>
#include "QVPDDM.h"
#include "args.h"
#include "comtest.h"
#include "common/ComText.h"
#include "common/CPComPtr.h"
#include "ddm_test.h"
#include "script.h"
#include "text.h"

namespace ddm::test {
namespace {

using Calls = std::vector<std::string>;

// A record set of fixed text cells: row 0 the column names.
class Rowset final : public qv::ComObject<Rowset, OLEDBSimpleProvider> {
public:
    Rowset(std::vector<std::u16string> columns, LONG rows) : columns_(std::move(columns)), rows_(rows) {}
    HRESULT getRowCount(LONG* n) override { return *n = rows_, S_OK; }
    HRESULT getColumnCount(LONG* n) override { return *n = static_cast<LONG>(columns_.size()), S_OK; }
    HRESULT getRWStatus(LONG, LONG, OSPRW* s) override { return *s = OSPRW_READWRITE, S_OK; }
    HRESULT getVariant(LONG r, LONG c, OSPFORMAT, VARIANT* v) override {
        if (c < 1 || c > static_cast<LONG>(columns_.size()) || r < 0 || r > rows_) return E_FAIL;
        VariantClear(v);
        v->vt = VT_BSTR;
        v->bstrVal = qv::MakeBstr(r == 0 ? columns_[c - 1] : columns_[c - 1] + qv::test::W(std::to_string(r))).detach();
        return S_OK;
    }
    HRESULT setVariant(LONG r, LONG c, OSPFORMAT, VARIANT) override {
        written_.push_back(std::to_string(r) + "," + std::to_string(c));
        return S_OK;
    }
    HRESULT getLocale(BSTR* out) override { return qv::ReturnText(u"DE", out); }
    HRESULT deleteRows(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT insertRows(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT find(LONG, LONG, VARIANT, OSPFIND, OSPCOMP, LONG*) override { return E_NOTIMPL; }
    HRESULT addOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* l) override { return listeners_.push_back(l), S_OK; }
    HRESULT removeOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* l) override {
        auto it = std::find(listeners_.begin(), listeners_.end(), l);
        if (it != listeners_.end()) listeners_.erase(it);
        return S_OK;
    }
    HRESULT isAsync(LONG* a) override { return *a = 1, S_OK; }
    HRESULT getEstimatedRows(LONG* n) override { return *n = rows_, S_OK; }
    HRESULT stopTransfer() override { return S_OK; }

    std::vector<OLEDBSimpleProviderListener*> listeners_;
    std::vector<std::string> written_;

private:
    ~Rowset() override = default;
    std::vector<std::u16string> columns_;
    LONG rows_;
};

qv::ComPtr<Rowset> MakeRowset(std::vector<std::u16string> columns, LONG rows) {
    return qv::ComPtr<Rowset>(new Rowset(std::move(columns), rows));
}

class Proxy : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DSOXMLElementProxy, proxy_));
        rowset_ = proxy_.As<OLEDBSimpleProvider>();
        ASSERT_TRUE(rowset_);
    }
    void TearDown() override {
        rowset_ = nullptr;
        proxy_ = nullptr;
        ComTest::TearDown();
    }
    HRESULT Aim(IUnknown* target) { return proxy_->put_Target(target); }
    std::u16string Cell(LONG r, LONG c) {
        qv::Variant v;
        EXPECT_EQ(S_OK, rowset_->getVariant(r, c, OSPFORMAT_RAW, &v.v));
        return v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : v.v.vt == VT_EMPTY ? u"<empty>" : u"<other>";
    }
    LONG Rows() {
        LONG n = -1;
        EXPECT_EQ(S_OK, rowset_->getRowCount(&n));
        return n;
    }
    LONG Columns() {
        LONG n = -1;
        EXPECT_EQ(S_OK, rowset_->getColumnCount(&n));
        return n;
    }
    bool Referenced() {
        qv::test::Script s(proxy_.get());
        qv::Variant v;
        EXPECT_EQ(S_OK, s.Call(u"Referenced", qv::test::Args(), v.put(), DISPATCH_PROPERTYGET));
        return v.v.vt == VT_BOOL && v.v.boolVal == VARIANT_TRUE;
    }

    qv::ComPtr<IDSOXMLElementProxy> proxy_;
    qv::ComPtr<OLEDBSimpleProvider> rowset_;
};

TEST_F(Proxy, RetargetingMovesTheConsumersAndTellsThem) {
    auto three = MakeRowset({u"A", u"B"}, 3), five = MakeRowset({u"A", u"B"}, 5);
    EXPECT_EQ(S_FALSE, Aim(three.get()));  // nobody bound yet
    auto first = Listener::New(), second = Listener::New();
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(first.get()));
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(second.get()));
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(nullptr));
    EXPECT_EQ(2u, three->listeners_.size());
    EXPECT_TRUE(Referenced());
    EXPECT_EQ(3, Rows());

    EXPECT_EQ(S_OK, Aim(three.get()));  // the same target: nobody hears of it
    EXPECT_TRUE(first->Take().empty());

    EXPECT_EQ(S_OK, Aim(five.get()));
    const Calls moved{"aboutToDeleteRows(1,3)", "deletedRows(1,3)", "aboutToInsertRows(1,5)", "insertedRows(1,5)", "transferComplete(0)"};
    EXPECT_EQ(moved, first->Take());
    EXPECT_EQ(moved, second->Take());
    EXPECT_TRUE(three->listeners_.empty());
    EXPECT_EQ(2u, five->listeners_.size());
    EXPECT_EQ(5, Rows());
    qv::ComPtr<IUnknown> now;
    ASSERT_EQ(S_OK, proxy_->get_Target(now.put()));
    EXPECT_EQ(five.As<IUnknown>().get(), now.get());

    // Unbinding leaves the target too; the last one gone, nobody is bound.
    ASSERT_EQ(S_OK, rowset_->removeOLEDBSimpleProviderListener(first.get()));
    ASSERT_EQ(S_OK, rowset_->removeOLEDBSimpleProviderListener(first.get()));
    EXPECT_TRUE(Referenced());
    ASSERT_EQ(S_OK, rowset_->removeOLEDBSimpleProviderListener(second.get()));
    EXPECT_FALSE(Referenced());
    EXPECT_TRUE(five->listeners_.empty());
    EXPECT_EQ(S_FALSE, Aim(three.get()));
    EXPECT_TRUE(first->Take().empty());
}

TEST_F(Proxy, ColumnsOutliveTheirTargets) {
    auto ab = MakeRowset({u"A", u"B"}, 2), bc = MakeRowset({u"B", u"C"}, 1);
    auto l = Listener::New();
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(l.get()));
    Aim(ab.get());
    EXPECT_EQ(u"A2", Cell(2, 1));
    Aim(bc.get());
    EXPECT_EQ(2, Columns());  // the target's own count
    EXPECT_EQ(u"A", Cell(0, 1));
    EXPECT_EQ(u"<empty>", Cell(1, 1));
    EXPECT_EQ(u"B1", Cell(1, 2));
    EXPECT_EQ(u"C", Cell(0, 3));
    EXPECT_EQ(u"C1", Cell(1, 3));
    EXPECT_EQ(u"<empty>", Cell(1, 4));
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(S_OK, rowset_->setVariant(1, 3, OSPFORMAT_RAW, none));
    EXPECT_EQ(std::vector<std::string>{"1,2"}, bc->written_);
    EXPECT_EQ(E_FAIL, rowset_->setVariant(1, 1, OSPFORMAT_RAW, none));
    qv::Bstr locale;
    EXPECT_EQ(S_OK, rowset_->getLocale(locale.put()));
    EXPECT_EQ(u"DE", locale.str());
    l->Take();

    // To no target: the rows go, and the proxy answers from its columns alone.
    EXPECT_EQ(S_OK, Aim(nullptr));
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,1)", "deletedRows(1,1)"}), l->Take());
    EXPECT_TRUE(bc->listeners_.empty());
    EXPECT_EQ(0, Rows());
    EXPECT_EQ(3, Columns());
    EXPECT_EQ(u"B", Cell(0, 2));
    EXPECT_EQ(u"<empty>", Cell(1, 2));
    EXPECT_EQ(u"<empty>", Cell(0, 4));
    EXPECT_EQ(E_FAIL, rowset_->setVariant(1, 1, OSPFORMAT_RAW, none));
    LONG n = -1;
    EXPECT_EQ(E_FAIL, rowset_->deleteRows(1, 1, &n));
    EXPECT_EQ(E_FAIL, rowset_->insertRows(1, 1, &n));
    EXPECT_EQ(E_FAIL, rowset_->find(1, 1, none, OSPFIND_DEFAULT, OSPCOMP_EQ, &n));
    EXPECT_EQ(S_OK, rowset_->getLocale(locale.put()));
    EXPECT_EQ(u"US", locale.str());
    EXPECT_EQ(S_OK, rowset_->isAsync(&n));
    EXPECT_EQ(0, n);
    OSPRW rw = OSPRW_READWRITE;
    EXPECT_EQ(S_OK, rowset_->getRWStatus(1, 1, &rw));
    EXPECT_EQ(OSPRW_READONLY, rw);
}

TEST_F(Proxy, AThrowingConsumerDoesNotStopTheOthers) {
    auto from = MakeRowset({u"A"}, 2), to = MakeRowset({u"A"}, 4);
    Aim(from.get());
    auto bad = Listener::New("aboutToDeleteRows"), good = Listener::New();
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(bad.get()));
    ASSERT_EQ(S_OK, rowset_->addOLEDBSimpleProviderListener(good.get()));
    EXPECT_EQ(S_OK, Aim(to.get()));
    EXPECT_EQ(Calls{"aboutToDeleteRows(1,2)"}, bad->Take());
    EXPECT_EQ((Calls{"aboutToDeleteRows(1,2)", "deletedRows(1,2)", "aboutToInsertRows(1,4)", "insertedRows(1,4)", "transferComplete(0)"}),
              good->Take());
    EXPECT_EQ(std::vector<OLEDBSimpleProviderListener*>{good.get()}, to->listeners_);
}

TEST_F(Proxy, ByNameAsAPageDrivesIt) {
    qv::test::Script s(proxy_.get());
    EXPECT_EQ(S_OK, s.Call(u"TargetPath", qv::test::Args().Text(u"Devices.Alerts"), nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(u"Devices.Alerts", s.Text(u"TargetPath", qv::test::Args(), nullptr, DISPATCH_PROPERTYGET));
    EXPECT_EQ(4, NumberProperty(s, u"ReadyState"));
    // The data member of an empty qualifier is the proxy; any other needs a target.
    HRESULT hr = E_FAIL;
    qv::ComPtr<IUnknown> self = s.Object(u"msDataSourceObject", qv::test::Args().Text(u""), &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(proxy_.As<IUnknown>().get(), self.get());
    s.Object(u"msDataSourceObject", qv::test::Args().Text(u"Alerts"), &hr);
    EXPECT_EQ(E_FAIL, hr);
    auto plain = MakeRowset({u"A"}, 1);  // a target without IDispatch has no members
    Aim(plain.get());
    s.Object(u"msDataSourceObject", qv::test::Args().Text(u"Alerts"), &hr);
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
}  // namespace ddm::test
