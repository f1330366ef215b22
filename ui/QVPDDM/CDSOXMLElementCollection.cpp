// "ZEZOD.DSOXMLElementCollection": the record set of the DOMFX objects of one
// type below a context object, loaded lazily, sorted by field, comparer or
// script function, and announced to its bound consumers change by change. An
// apartment object: nothing is locked. The context is not owned: the element
// that declares the record set keeps the collection and lets it go (with
// Context cleared) before it goes itself.
#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "Classes.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "com/connpoint.h"
#include "common/Component.h"
#include "script/script.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOXMLElementCollection", &IID_IDSOXMLElementCollection, 1, {}};

using Listeners = std::vector<qv::ComPtr<OLEDBSimpleProviderListener>>;

// The %S log arguments need a real pointer, so a null string becomes an empty one.
const char16_t* T(const qv::Bstr& b) { return b.null() ? u"" : b.get(); }

// Calls f on each listener; one that throws is logged and the next is served.
template <class F> void EachListener(const Listeners& listeners, const char* failure, F&& f) {
    // Callers pass a copy or a temporary list, never listeners_ itself: a listener may add or
    // remove one during the call, which would invalidate this iteration.
    for (const auto& l : listeners) {
        try {
            f(l.get());
        } catch (...) {
            QV_LOG(1, "%s", failure);
        }
    }
}

qv::ComPtr<IDOMFXObject> ItemOf(IDOMFXObjectCollection* c, VARTYPE vt, LONG i, const qv::Bstr& type) {
    qv::ComPtr<IDOMFXObject> item;
    // Any result but S_OK counts as "no such item", S_FALSE included, and whatever was put into
    // item is then let go.
    if (c->Item(qv::Variant::Of(vt, &VARIANT::lVal, i).v, type.get(), item.put()) != S_OK) item = nullptr;
    return item;
}

// The object of the collection's type that a "Reference" leads to, else the object itself.
qv::ComPtr<IDOMFXObject> Referenced(qv::ComPtr<IDOMFXObject> o, const qv::Bstr& type) {
    // A "Reference" that holds no object of the type gives null, not the reference.
    if (!o || domfx::TypeOf(o.get()) != u"Reference") return o;
    return ItemOf(o.get(), VT_I4, 0, type);
}

// A decimal integer as the C library reads one: white space, a sign, the leading digits.
long long LeadingInteger(std::u16string_view s) {
    // "  -12abc" gives -12, "abc" gives 0. Once n has reached 2^53 further digits are skipped: the
    // largest n that still takes a digit is 2^53 - 1, which becomes about 9.0e16, far below the
    // limit of long long, so the sum cannot overflow.
    size_t i = 0;
    while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long n = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        if (n < (1LL << 53)) n = n * 10 + (s[i] - u'0');
    return negative ? -n : n;
}

// Compares code unit by code unit, without locale collation. If the common part is equal the
// shorter text comes first: "ab" before "abc". Without case, "Ab" and "aB" are equal.
int CompareText(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wint_t x = a[i], y = b[i];
        if (!caseSensitive) x = std::towlower(x), y = std::towlower(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The old content of v is freed first, so v must be initialised; the new string then belongs to v.
void PutText(VARIANT& v, std::u16string_view text) {
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = qv::MakeBstr(text).detach();
}

// Looks at the text before the first colon: "xps:a" and "script:f" are computed, "name" and
// "foo:x" are not. NotifyListeners announces such columns on an update of any named attribute,
// since their value is not tied to one attribute name.
bool Computed(std::u16string_view field) {
    size_t colon = field.find(u':');
    if (colon == std::u16string_view::npos) return false;
    std::u16string_view scheme = field.substr(0, colon);
    return scheme == u"xps" || scheme == u"script";
}

// Row numbers in the provider methods start at 1 and row 0 is the header, so row n is rows_[n -
// 1]. Cells come from one of two places: with fields_ filled, a column is an attribute name read
// from the row's DOMFX object; with fields_ empty, the call goes to the row's own provider, or the
// row object itself is the cell if host_ is set. Setters drop the rows where the search would
// change, and the next read loads them again.
class CDSOXMLElementCollection final
    : public qv::ui::EventClassImpl<
          CDSOXMLElementCollection, IDSOXMLElementCollection, _IDSOXMLElementCollectionEvents,
          qv::AggregatableComObject<CDSOXMLElementCollection, qv::DispatchImpl<CDSOXMLElementCollection, IDSOXMLElementCollection>,
                                    ISupportErrorInfo, IProvideClassInfo2, qv::ConnectionPointContainerImpl<CDSOXMLElementCollection>,
                                    OLEDBSimpleProvider>> {
public:
    QV_DECL_IDSOXMLElementCollection

    static constexpr qv::ui::ClassNames kNames{u"DSOXMLElementCollection", CLSID_DSOXMLElementCollection, kErrors};

    CDSOXMLElementCollection() {
        QV_LOG(0x4014, "CDSOXMLElementCollection::FinalConstruct()");
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDSOXMLElementCollection ? S_OK : S_FALSE; }

    // ---- OLEDBSimpleProvider ----
    HRESULT getRowCount(LONG* pcRows) override {
        if (!pcRows) return E_POINTER;
        return Run([&] {
            // Called even when rows are there: LoadRows then skips the search but still tests for
            // a host and sorts. The methods that check rows_.empty() first avoid that pass.
            LoadRows(false);
            *pcRows = RowCount();
            QV_LOG(0x8000, "CDSOXMLElementCollection::getRowCount - pcRows=%d | mElementName=%S", *pcRows, T(name_));
            return S_OK;
        });
    }
    HRESULT getColumnCount(LONG* pcColumns) override {
        if (!pcColumns) return E_POINTER;
        return Run([&] {
            LoadRows(false);
            // A declared or collected field list decides first. Otherwise a host has one column,
            // and an ordinary set collects its fields from the widest row. That fills fields_, so
            // from then on Cell reads attributes by name instead of asking the row's provider.
            LONG n = 0;
            if (!fields_.empty()) n = static_cast<LONG>(fields_.size());
            else if (rows_.empty()) n = 0;
            else if (host_) n = 1;
            else AddFieldsFromRow(FindWidestRow()), n = static_cast<LONG>(fields_.size());
            *pcColumns = n;
            QV_LOG(0x8000, "CDSOXMLElementCollection::getColumnCount - pcColumns=%d | mElementName=%S", n, T(name_));
            return S_OK;
        });
    }
    HRESULT getRWStatus(LONG, LONG, OSPRW* prwStatus) override {
        if (!prwStatus) return E_POINTER;
        return Run([&] {
            // The answer is the same for any row and column and matches setVariant, insertRows and
            // deleteRows, which all fail.
            if (rows_.empty()) LoadRows(false);
            *prwStatus = OSPRW_READONLY;
            return S_OK;
        });
    }
    HRESULT getVariant(LONG iRow, LONG iColumn, OSPFORMAT format, VARIANT* pVar) override {
        if (!pVar) return E_POINTER;
        return Run([&] { return Cell(iRow, iColumn, format, pVar); });
    }
    HRESULT setVariant(LONG, LONG, OSPFORMAT, VARIANT) override { return E_FAIL; }
    HRESULT getLocale(BSTR* pbstrLocale) override {
        if (!pbstrLocale) return E_POINTER;
        return Run([&] {
            if (rows_.empty()) LoadRows(false);
            if (rows_.empty()) return qv::ReturnText(u"US", pbstrLocale);
            // Held in a local pointer so that the row survives the call even if it leads to a
            // change of rows_.
            qv::ComPtr<OLEDBSimpleProvider> first = rows_.front();
            return first->getLocale(pbstrLocale);
        });
    }
    HRESULT deleteRows(LONG, LONG, LONG*) override { return E_FAIL; }
    HRESULT insertRows(LONG, LONG, LONG*) override { return E_FAIL; }
    HRESULT find(LONG, LONG, VARIANT, OSPFIND, OSPCOMP, LONG*) override { return E_FAIL; }
    HRESULT addOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        return Run([&] {
            // The load comes before the listener is stored, so the newcomer is not told of these
            // rows as an insertion; listeners already bound are. A null listener still causes the
            // load and is then ignored.
            if (rows_.empty()) LoadRows(false);
            if (!listener) return S_OK;
            qv::ComPtr<OLEDBSimpleProviderListener> keep(listener);
            // The data is complete by now, which the newcomer is told at once. If it throws here,
            // it is logged and stored all the same.
            EachListener({keep}, "DSOXMLElementCollection::addOLEDBSimpleProviderListener - error: Listener threw exception!!!",
                         [](OLEDBSimpleProviderListener* l) { l->transferComplete(OSPXFER_COMPLETE); });
            listeners_.push_back(std::move(keep));
            return S_OK;
        });
    }
    HRESULT removeOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        // Takes out one entry per call: a listener added twice must be removed twice. An unknown
        // one is no error.
        auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.get() == listener; });
        if (it != listeners_.end()) {
            // Keeps the last reference until the entry is erased, so a release that runs consumer
            // code finds listeners_ in order.
            qv::ComPtr<OLEDBSimpleProviderListener> gone = std::move(*it);
            listeners_.erase(it);
        }
        return S_OK;
    }
    HRESULT isAsync(LONG* pbAsynch) override { return qv::ReturnValue(0, pbAsynch); }
    HRESULT getEstimatedRows(LONG* piRows) override {
        if (!piRows) return E_POINTER;
        return Run([&] {
            // The estimate is the exact count, since loading is synchronous.
            if (rows_.empty()) LoadRows(false);
            *piRows = RowCount();
            return S_OK;
        });
    }
    HRESULT stopTransfer() override { return S_OK; }

private:
    ~CDSOXMLElementCollection() override {
        // A listener told below may touch the collection: no reference it takes may end it a second time.
        refs_ += 0x10000;
        QV_LOG(0x4014, "CDSOXMLElementCollection::FinalRelease() | type=%S", T(name_));
        // Reset comes before the lists are cleared, because it needs listeners_ to announce that
        // the rows go. Nothing may be thrown out of a destructor, hence the catch.
        try {
            Reset(true);
        } catch (...) {
        }
        listeners_.clear();
        rows_.clear();
        fields_.clear();
    }
    template <class Body> HRESULT Run(Body&& body) { return qv::Guard(kErrors, body); }
    LONG RowCount() const { return static_cast<LONG>(rows_.size()); }

    // ---- loading ----
    HRESULT LoadRows(bool refresh) {
        // Returns S_OK if there are rows at the end, S_FALSE if the search met no candidate, and
        // E_FAIL if there was nothing to search with (no name or no context) or no candidate could
        // serve as a row.
        QV_LOG(0x4010, "CDSOXMLElementCollection::Load - Enter | type=%S", T(name_));
        HRESULT hr = E_FAIL;
        // Emptying rows_ is what makes the condition below true again; without refresh, loaded
        // rows are kept and not searched anew.
        if (refresh) {
            host_ = false;
            Reset(false);
        }
        if (rows_.empty() && !name_.null() && context_) {
            QV_LOG(0x4000, "CDSOXMLElementCollection::Load - loading recordset | type=%S", T(name_));
            if (Search() == 0) hr = S_FALSE;
            QV_LOG(0x4000, "CDSOXMLElementCollection::Load - recordset size=%d | type=%S", RowCount(), T(name_));
            if (!rows_.empty() && !listeners_.empty()) {
                QV_LOG(0x4000, "CDSOXMLElementCollection::Load - notifying listeners of update | type=%S", T(name_));
                // The set was empty before the search, so the insertion is announced as rows 1 to
                // n in one piece. The list is copied because a listener may unbind itself while it
                // is told.
                const LONG n = RowCount();
                EachListener(Listeners(listeners_), "DSOXMLElementCollection::Load - error: Listener threw exception!!!",
                             [n](OLEDBSimpleProviderListener* l) {
                                 l->aboutToInsertRows(1, n);
                                 l->insertedRows(1, n);
                                 l->transferComplete(OSPXFER_COMPLETE);
                             });
            }
        }
        if (!rows_.empty()) {
            qv::ComPtr<OLEDBSimpleProvider> first = rows_.front();
            qv::Variant label;
            // The first row's header for column 1 decides: a label starting with "^", the mark for
            // a nested record set, makes this collection a host whose cells are the row objects.
            if (SUCCEEDED(first->getVariant(0, 1, OSPFORMAT_RAW, &label.v)) && label.v.vt == VT_BSTR &&
                qv::View(label.v.bstrVal).starts_with(u"^")) {
                QV_LOG(0x4000, "CDSOXMLElementCollection::Load - recordset host | type=%S", T(name_));
                host_ = true;
            }
            if (name_.null())
                if (qv::ComPtr<IDOMFXObject> o = domfx::DomfxOf(first.get())) name_ = qv::Bstr(domfx::TypeOf(o.get()));
            // Only a list that already has fields is extended here. An empty one stays empty, so
            // cells keep coming from the rows' providers until getColumnCount collects the fields.
            if (!fields_.empty()) AddFieldsFromRow(FindWidestRow());
            // Must follow the line above: SortCollection sorts only by a field that is in fields_,
            // and that field may just have been added.
            SortCollection();
            hr = S_OK;
        }
        QV_LOG(0x4010, "CDSOXMLElementCollection::Load - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    // The candidates below the context become rows; their number.
    ULONG Search() {
        qv::ComPtr<IDOMFXObject> context(context_);  // held while it is searched
        // Two searches share the pointer found: references first, then objects of the wanted type,
        // with the first call's collection passed into the second. The result is taken over once,
        // by attach.
        const qv::Bstr reference(u"Reference"), none(u"");
        IDOMFXObjectCollection* found = nullptr;
        context->GetObjectsByType(&found, reference.get(), none.get(), depth_);
        context->GetObjectsByType(&found, name_.get(), none.get(), depth_);
        qv::ComPtr<IDOMFXObjectCollection> candidates;
        candidates.attach(found);
        ULONG count = 0;
        if (!candidates || FAILED(candidates->get_Count(&count))) return 0;
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> candidate = ItemOf(candidates.get(), VT_UI4, static_cast<LONG>(i), none);
            // A reference is replaced by its first item of type name_; if it has none, the
            // candidate is null and is dropped below.
            if (candidate && domfx::TypeOf(candidate.get()) == u"Reference") candidate = ItemOf(candidate.get(), VT_I4, 0, name_);
            qv::ComPtr<OLEDBSimpleProvider> row;
            if (candidate) candidate->QueryInterface(IID_OLEDBSimpleProvider, row.put_void());
            // An object met both directly and through a reference becomes one row. The returned
            // count is still that of the candidates: three candidates of which two lead to the
            // same object give 3, but two rows.
            if (row && IndexOf(row.get()) < 0) rows_.push_back(std::move(row));
        }
        return count;
    }
    LONG IndexOf(OLEDBSimpleProvider* row) const {
        // Rows are matched by interface pointer, not by id or content. The result counts from 0,
        // with -1 for not found.
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r.get() == row; });
        return it == rows_.end() ? -1 : static_cast<LONG>(it - rows_.begin());
    }

    // ---- columns ----
    LONG FindWidestRow() {
        // Returns -1 without rows, which AddFieldsFromRow rejects. Column counts 2, 5, 5 give
        // index 1: the first of equals wins. Rows whose count fails are passed over.
        if (rows_.empty()) return -1;
        LONG widest = 0, most = 0;
        // A copy, because getColumnCount calls out to the rows and rows_ may change meanwhile.
        const auto rows = rows_;
        for (size_t i = 0; i < rows.size(); ++i) {
            LONG n = 0;
            if (SUCCEEDED(rows[i]->getColumnCount(&n)) && n > most) most = n, widest = static_cast<LONG>(i);
        }
        return widest;
    }
    void AddFieldsFromRow(LONG index) {
        // Covers the -1 of an empty set and an index that no longer fits rows_.
        if (index < 0 || index >= RowCount()) return;
        qv::ComPtr<OLEDBSimpleProvider> row = rows_[index];
        LONG n = 0;
        if (FAILED(row->getColumnCount(&n)) || n <= 0) return;
        // Reads the row's header, row 0, over its columns from 1. Known names are skipped and new
        // ones go last: [b, a] with a row of a, c becomes [b, a, c]. Existing column numbers
        // therefore stay valid.
        for (LONG c = 1; c <= n; ++c) {
            qv::Variant name;
            if (FAILED(row->getVariant(0, c, OSPFORMAT_RAW, &name.v)) || name.v.vt != VT_BSTR) continue;
            std::u16string field(qv::View(name.v.bstrVal));
            if (std::find(fields_.begin(), fields_.end(), field) == fields_.end()) fields_.push_back(std::move(field));
        }
    }

    // ---- cells ----
    HRESULT Cell(LONG row, LONG column, OSPFORMAT format, VARIANT* out) {
        // Loads only when empty, so reading cells one after another does not sort each time.
        if (rows_.empty()) LoadRows(false);
        HRESULT hr = E_FAIL;
        qv::Variant value;
        const LONG rows = RowCount();
        if (!fields_.empty()) {
            // Columns count from 1. One out of range leaves value empty, and the call ends with
            // E_FAIL.
            if (column >= 1 && column <= static_cast<LONG>(fields_.size())) {
                const std::u16string& field = fields_[column - 1];
                if (row == 0) {
                    PutText(value.v, field);
                } else if (row > rows) {
                    // With a field list, a row past the end is an empty text and a success;
                    // without one, it fails.
                    PutText(value.v, u"");
                } else if (row >= 1) {
                    if (qv::ComPtr<IDOMFXObject> o = domfx::DomfxOf(rows_[row - 1].get())) {
                        qv::Bstr name(field);
                        // An attribute that yields no value leaves value empty, which also ends as
                        // E_FAIL.
                        o->GetAttribute(name.get(), eResolveReferences, value.put());
                    }
                }
            }
        } else if (!rows_.empty()) {
            // A host ignores the column number. Its header is its type between carets, "^Item^"
            // for the type Item, and a data cell is the row object itself as IUnknown.
            if (host_) {
                if (row == 0) PutText(value.v, u"^" + name_.str() + u"^");
                else if (row >= 1 && row <= rows) {
                    value.v.vt = VT_UNKNOWN;
                    rows_[row - 1]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&value.v.punkVal));
                }
            } else if (row >= 0 && row <= rows) {
                // Each row object is a one-row source of its own: row 3 here is row 1 of rows_[2].
                // The header is taken from the first row object, so it needs at least one row.
                qv::ComPtr<OLEDBSimpleProvider> source = rows_[row == 0 ? 0 : row - 1];
                hr = source->getVariant(row == 0 ? 0 : 1, column, format, value.put());
            }
        }
        // A value decides the result: if there is one, the call succeeds whatever hr was. Without
        // one, out is left as it came. It is cleared here, not initialised, so the caller must
        // pass an initialised VARIANT.
        if (value.v.vt != VT_EMPTY) {
            VariantClear(out);
            *out = value.detach();
            hr = S_OK;
        }
        QV_LOG(0x8000, "CDSOXMLElementCollection::getVariant - %S | iRow=%d | iColumn=%d | format=%d | result=%S ", T(name_), row, column,
                format, out->vt == VT_BSTR ? (out->bstrVal ? out->bstrVal : u"") : u"<Object>");
        return hr;
    }

    // ---- sorting ----
    HRESULT SortCollection() {
        QV_LOG(0x4010, "CDSOXMLElementCollection::SortCollection - Enter | type=%S", T(name_));
        // S_FALSE means that no row was placed: fewer than two rows, no sort field, a field not in
        // fields_, no criteria, or a sort already running.
        HRESULT hr = S_FALSE;
        const std::u16string field(qv::View(sortField_.get()));
        // A consumer that reads the row count while it hears of a sort would sort again without end.
        if (!sorting_ && rows_.size() >= 2 && !field.empty() && std::find(fields_.begin(), fields_.end(), field) != fields_.end() &&
            sortCriteria_.v.vt != VT_EMPTY) {
            sorting_ = true;
            QV_LOG(0x4000, "CDSOXMLElementCollection::SortCollection - sorting recordset | type=%S | field=%S | options=0x%X", T(name_),
                    field.c_str(), static_cast<unsigned>(sortOptions_));
            // Insertion sort. Row i is compared with the rows before it, from the nearest back,
            // and goes behind the first one it is not less than. With keys 1, 3, 2 the last row
            // passes 3, stops at 1 and lands at index 1. Equal rows keep their order, because a
            // result of 0 ends the walk.
            for (size_t i = 1; i < rows_.size(); ++i) {
                qv::ComPtr<IDOMFXObject> one = domfx::DomfxOf(rows_[i].get());
                if (!one) continue;
                for (size_t j = i; j-- > 0;) {
                    qv::ComPtr<IDOMFXObject> two = domfx::DomfxOf(rows_[j].get());
                    if (!two) continue;
                    const long r = CompareRows(one.get(), two.get());
                    if (r >= 0 || j == 0) {
                        // A row already in place is moved onto itself, which changes nothing but
                        // still gives S_OK, so listeners are told after such a pass as well.
                        MoveRow(i, r >= 0 ? j + 1 : 0);
                        hr = S_OK;
                        break;
                    }
                }
            }
            if (hr == S_OK && !listeners_.empty()) {
                QV_LOG(0x4000, "CDSOXMLElementCollection::SortCollection - notifying listeners of update | type=%S", T(name_));
                // Rows may have moved anywhere, so all cells are announced. A listener first gets
                // aboutToChangeCell for the whole table, then cellChanged for the whole table: 2
                // rows by 3 columns make 12 calls.
                const LONG rows = RowCount(), columns = static_cast<LONG>(fields_.size());
                const Listeners listeners = listeners_;
                for (const auto& l : listeners)
                    for (bool after : {false, true})
                        for (LONG r = 1; r <= rows; ++r)
                            for (LONG c = 1; c <= columns; ++c) {
                                // The catch is around the single call, so a listener that throws
                                // for one cell is still told of the rest.
                                try {
                                    after ? l->cellChanged(r, c) : l->aboutToChangeCell(r, c);
                                } catch (...) {
                                    QV_LOG(1, "DSOXMLElementCollection::SortCollection - error: Listener threw exception!!!");
                                }
                            }
            }
            sorting_ = false;
        }
        QV_LOG(0x4010, "CDSOXMLElementCollection::SortCollection - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    // The target counts after the removal: moving 3 to 1 turns a, b, c, d into a, d, b, c. The
    // sort only moves rows forward or onto themselves.
    void MoveRow(size_t from, size_t to) {
        qv::ComPtr<OLEDBSimpleProvider> row = std::move(rows_[from]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(to), std::move(row));
    }
    // Negative means that one comes before two. A failure on the way gives 0, "equal", which
    // leaves the two rows in their present order.
    long CompareRows(IDOMFXObject* one, IDOMFXObject* two) {
        qv::Variant valueOne, valueTwo;
        if (!qv::View(sortField_.get()).empty()) {
            one->GetAttribute(sortField_.get(), eResolveReferences, valueOne.put());
            two->GetAttribute(sortField_.get(), eResolveReferences, valueTwo.put());
        }
        const bool texts = valueOne.v.vt == VT_BSTR && valueTwo.v.vt == VT_BSTR;
        const VARIANT& criteria = sortCriteria_.v;
        qv::ComPtr<IComparer> comparer;
        // The type of the criteria picks the comparison: a text is the ProgID of a comparer, an
        // IDispatch is a comparer or else a script function, an IUnknown must be a comparer, and
        // anything else means the built-in comparison.
        switch (criteria.vt) {
            case VT_BSTR: {
                // The comparer is created anew for each pair of rows, so it cannot carry state
                // from one comparison to the next.
                CLSID clsid;
                if (FAILED(CLSIDFromProgID(qv::View(criteria.bstrVal).empty() ? u"" : criteria.bstrVal, &clsid)) ||
                    FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IComparer, comparer.put_void())) || !comparer)
                    return 0;
                break;
            }
            case VT_DISPATCH:
                if (!criteria.pdispVal) return 0;
                // The comparer interface is tried first; an object without it is called as a
                // function.
                if (FAILED(criteria.pdispVal->QueryInterface(IID_IComparer, comparer.put_void())) || !comparer)
                    return CallScript(criteria.pdispVal, one, two, valueOne.v, valueTwo.v);
                break;
            case VT_UNKNOWN:
                if (!criteria.punkVal || FAILED(criteria.punkVal->QueryInterface(IID_IComparer, comparer.put_void())) || !comparer) return 0;
                break;
            default:
                // The built-in comparison knows only texts. If either value is of another type or
                // missing, the rows count as equal.
                return texts ? Builtin(qv::View(valueOne.v.bstrVal), qv::View(valueTwo.v.bstrVal)) : 0;
        }
        // Preset, so a comparer that fails without writing a result means equal.
        LONG result = 0;
        // Two texts are compared by value. Otherwise the comparer gets the objects themselves, and
        // with them the sort parameter, which Compare does not take.
        if (texts) comparer->Compare(valueOne.v.bstrVal, valueTwo.v.bstrVal, sortOptions_, &result);
        else comparer->CompareItems(one, two, sortOptions_, sortParam_.v, &result);
        return result;
    }
    long CallScript(IDispatch* f, IDOMFXObject* one, IDOMFXObject* two, const VARIANT& valueOne, const VARIANT& valueTwo) {
        // IDispatch takes arguments last to first, so the script sees f(one, two, options, param).
        qv::Variant args[4];  // in reverse: param, options, two, one
        VariantCopy(&args[0].v, &sortParam_.v);
        args[1].v.vt = VT_UI4;
        args[1].v.ulVal = sortOptions_;
        // With a sort field the function gets the two attribute values, without one the two
        // objects.
        if (!qv::View(sortField_.get()).empty()) {
            VariantCopy(&args[2].v, &valueTwo);
            VariantCopy(&args[3].v, &valueOne);
        } else {
            args[2].v.vt = args[3].v.vt = VT_UNKNOWN;
            (args[2].v.punkVal = two)->AddRef();
            (args[3].v.punkVal = one)->AddRef();
        }
        // Shallow copies in the contiguous form that DISPPARAMS needs. args still owns the
        // contents, so raw must not be cleared.
        VARIANT raw[4] = {args[0].v, args[1].v, args[2].v, args[3].v};
        DISPPARAMS params{raw, nullptr, 4, 0};
        qv::Variant result, number;
        if (FAILED(f->Invoke(DISPID_VALUE, IID_NULL, 0x400, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr))) return 0;
        // The script may return any type that converts to a number: the text "-1" works like -1. A
        // fraction is rounded, so -0.4 counts as equal.
        if (FAILED(VariantChangeType(&number.v, &result.v, 0, VT_I4))) return 0;
        return number.v.lVal;
    }
    long Builtin(std::u16string_view a, std::u16string_view b) const {
        long r;
        // Numeric order puts "9" before "10", text order "10" before "9". The case option has no
        // effect on numbers.
        if (sortOptions_ & eNumeric) {
            const long long x = LeadingInteger(a), y = LeadingInteger(b);
            r = x < y ? -1 : x > y ? 1 : 0;
        } else {
            r = CompareText(a, b, (sortOptions_ & eCaseSensitive) != 0);
        }
        // Only the sign is turned, so equal rows stay equal and keep their order in a descending
        // sort too.
        return (sortOptions_ & eDesending) ? -r : r;
    }

    // ---- change notification ----
    LONG FindRow(IDOMFXObject* object) {
        if (rows_.empty() || !object) return -1;
        qv::ComPtr<IDOMFXObject> o(object);
        // A reference stands for the object it leads to, because Search stores that object as the
        // row. If it leads to none of this type, the reference itself is looked up.
        if (domfx::TypeOf(o.get()) == u"Reference")
            if (qv::ComPtr<IDOMFXObject> target = ItemOf(o.get(), VT_I4, 0, name_)) o = target;
        qv::ComPtr<OLEDBSimpleProvider> row;
        o->QueryInterface(IID_OLEDBSimpleProvider, row.put_void());
        return row ? IndexOf(row.get()) : -1;
    }
    // Turns a change in the object tree into a change of rows_ and tells the listeners. Row
    // numbers passed on count from 1, so index 0 is announced as row 1.
    void Changed(IDOMFXObject* object, std::u16string_view attribute, ULONG action) {
        if (action == 0 || (!object && attribute.empty())) return;
        if (action == eAdd) {
            if (!object || FindRow(object) >= 0) return;
            // The first object triggers a full load instead of a single insertion; the search
            // finds it and LoadRows does the announcing.
            if (rows_.empty()) {
                LoadRows(true);
                return;
            }
            qv::ComPtr<OLEDBSimpleProvider> row;
            Referenced(qv::ComPtr<IDOMFXObject>(object), name_).As(row);
            if (!row || IndexOf(row.get()) >= 0) return;
            // The new row goes last, whatever the sort order; it gets its place at the next sort,
            // for example when the row count is read.
            rows_.push_back(std::move(row));
            NotifyListeners(RowCount(), attribute, eAdd);
        } else if (action == eRemove) {
            if (rows_.empty()) return;
            LONG index = -1;
            if (object) {
                index = FindRow(object);
            } else {
                // Without an object the attribute argument is taken as the id of the removed
                // object, and the first row with that id goes.
                const qv::Bstr id(attribute);
                for (size_t i = 0; i < rows_.size() && index < 0; ++i)
                    if (qv::ComPtr<IDOMFXObject> o = domfx::DomfxOf(rows_[i].get())) {
                        qv::Bstr rowId;
                        o->get_Id(rowId.put());
                        if (rowId.view() == id.view()) index = static_cast<LONG>(i);
                    }
            }
            if (index < 0) return;
            // Keeps the row alive until the listeners have been told. The number announced is the
            // place it had before the removal.
            qv::ComPtr<OLEDBSimpleProvider> gone = std::move(rows_[index]);
            rows_.erase(rows_.begin() + index);
            NotifyListeners(index + 1, attribute, eRemove);
        } else if (action == eUpdate) {
            const LONG index = FindRow(object);
            if (index >= 0) NotifyListeners(index + 1, attribute, eUpdate);
        }
    }
    void NotifyListeners(LONG row, std::u16string_view attribute, ULONG action) {
        // An update without an attribute name is not announced, as no column could be matched.
        // Added and removed rows need no name.
        if (listeners_.empty() || (action == eUpdate && attribute.empty())) return;
        QV_LOG(0x4000, "CDSOXMLElementCollection::SortCollection - notifying listeners of update | type=%S", T(name_));
        const char* failure = "DSOXMLElementCollection::SortCollection - error: Listener threw exception!!!";
        const Listeners listeners = listeners_;
        if (action != eUpdate) {
            EachListener(listeners, failure, [&](OLEDBSimpleProviderListener* l) {
                if (action == eAdd) l->aboutToInsertRows(row, 1), l->insertedRows(row, 1);
                else l->aboutToDeleteRows(row, 1), l->deletedRows(row, 1);
                l->transferComplete(OSPXFER_COMPLETE);
            });
            return;
        }
        // Copied like the listeners, since a listener may cause fields to be added while the loop
        // runs.
        const std::vector<std::u16string> fields = fields_;
        for (const auto& l : listeners)
            for (size_t c = 0; c < fields.size(); ++c)
                if (fields[c] == attribute || Computed(fields[c])) {
                    const LONG column = static_cast<LONG>(c + 1);
                    // Only the matching columns are announced: with fields name, xps:a, size a
                    // change of size reports columns 2 and 3. The list of one gives each listener
                    // and column its own catch.
                    EachListener({l}, failure, [&](OLEDBSimpleProviderListener* one) {
                        one->aboutToChangeCell(row, column);
                        one->cellChanged(row, column);
                    });
                }
    }

    // ---- reset ----
    void Reset(bool full) {
        QV_LOG(0x4010, "CDSOXMLElementCollection::Reset - Enter | type=%S", T(name_));
        if (!rows_.empty()) {
            QV_LOG(0x4000, "CDSOXMLElementCollection::Reset - notifying listeners of update | type=%S", T(name_));
            // Count and listeners are taken before anything is told. Listeners hear
            // aboutToDeleteRows while the rows can still be read, and deletedRows once the
            // collection is empty.
            const LONG n = RowCount();
            const Listeners listeners = listeners_;
            const char* failure = "DSOXMLElementCollection::Reset - error: Listener threw exception!!!";
            EachListener(listeners, failure, [n](OLEDBSimpleProviderListener* l) { l->aboutToDeleteRows(1, n); });
            // The row objects live on in gone until the end of the block, past the second notice.
            // The clear that follows is needed because a moved-from vector is not guaranteed to be
            // empty.
            std::vector<qv::ComPtr<OLEDBSimpleProvider>> gone = std::move(rows_);
            rows_.clear();
            EachListener(listeners, failure, [n](OLEDBSimpleProviderListener* l) { l->deletedRows(1, n); });
        }
        // Puts the search and sort settings back to their initial values. fields_, listeners_ and
        // sortParam_ are not touched; the destructor clears the first two itself.
        if (full) {
            QV_LOG(0x4000, "CDSOXMLElementCollection::Reset - full reset | type=%S", T(name_));
            depth_ = 1;
            name_ = qv::Bstr();
            context_ = nullptr;
            sortOptions_ = 0;
            sortField_ = qv::Bstr();
            VariantClear(&sortCriteria_.v);
            host_ = false;
        }
        QV_LOG(0x4010, "CDSOXMLElementCollection::Reset - Exit");
    }
    // A partial reset, then the new value.
    template <class Store> HRESULT ResetAndStore(Store&& store) {
        return Run([&] {
            // Listeners hear of the removal while the old setting is still in force. Nothing is
            // loaded here: the empty rows_ makes the next read search with the new value.
            Reset(false);
            store();
            return S_OK;
        });
    }
    // Null stays null instead of becoming an empty text, because LoadRows takes a null name as "no
    // type set".
    static qv::Bstr Copy(BSTR text) { return text ? qv::Bstr(qv::View(text)) : qv::Bstr(); }
    HRESULT CopyOut(const qv::Bstr& text, BSTR* out) {
        if (!out) return E_POINTER;
        // The caller owns the string it gets and must free it; a null text comes back as a null
        // pointer.
        return Run([&] {
            *out = text.null() ? nullptr : qv::MakeBstr(text.view()).detach();
            return S_OK;
        });
    }
    // The collection keeps a copy of its own, so the caller's variant stays the caller's. If
    // copying fails, the variant holds the error code as VT_ERROR and no part of the old value.
    static HRESULT CopyIn(qv::Variant& to, const VARIANT& from) {
        VariantClear(&to.v);
        HRESULT hr = VariantCopy(&to.v, &from);
        if (FAILED(hr)) {
            to.v.vt = VT_ERROR;
            to.v.scode = hr;
        }
        return hr;
    }

    // Passed to both searches in Search.
    LONG depth_ = 1;
    ULONG sortOptions_ = 0;
    qv::Bstr name_;
    qv::Bstr sortField_;
    IDOMFXObject* context_ = nullptr;  // not owned
    bool host_ = false;
    // True while SortCollection runs; a LoadRows called from a listener then skips the sort.
    bool sorting_ = false;
    qv::Variant sortCriteria_;
    qv::Variant sortParam_;
    // In display order, without duplicates and without null pointers.
    std::vector<qv::ComPtr<OLEDBSimpleProvider>> rows_;
    Listeners listeners_;
    // Column names in column order; a name in carets, "^Items^", stands for a nested record set.
    std::vector<std::u16string> fields_;
};

HRESULT CDSOXMLElementCollection::get_Depth(LONG* Depth) { return qv::ReturnValue(depth_, Depth); }
HRESULT CDSOXMLElementCollection::put_Depth(LONG Depth) {
    return ResetAndStore([&] { depth_ = Depth; });
}
HRESULT CDSOXMLElementCollection::get_Name(BSTR* Name) { return CopyOut(name_, Name); }
HRESULT CDSOXMLElementCollection::put_Name(BSTR Name) {
    return ResetAndStore([&] { name_ = Copy(Name); });
}
HRESULT CDSOXMLElementCollection::get_Context(IDOMFXObject** Context) {
    if (!Context) return E_POINTER;
    *Context = context_;
    // The caller gets a reference of its own, although the collection holds none.
    if (context_) context_->AddRef();
    return S_OK;
}
HRESULT CDSOXMLElementCollection::put_Context(IDOMFXObject* Context) {
    // Stored without AddRef, so the owner must set null before the context goes. With a null
    // context LoadRows does not search.
    return ResetAndStore([&] { context_ = Context; });
}
HRESULT CDSOXMLElementCollection::get_SortField(BSTR* Field) { return CopyOut(sortField_, Field); }
HRESULT CDSOXMLElementCollection::put_SortField(BSTR Field) {
    return Run([&] {
        // Neither resets nor sorts: the new field takes effect with the next pass through
        // SortCollection, as do the criteria, options and parameter set below.
        sortField_ = Copy(Field);
        return S_OK;
    });
}
HRESULT CDSOXMLElementCollection::get_SortCriteria(VARIANT* Criteria) {
    if (!Criteria) return E_POINTER;
    // The out value is taken as uninitialised, so it is initialised and not cleared.
    VariantInit(Criteria);
    return VariantCopy(Criteria, &sortCriteria_.v);
}
HRESULT CDSOXMLElementCollection::put_SortCriteria(VARIANT Criteria) { return CopyIn(sortCriteria_, Criteria); }
HRESULT CDSOXMLElementCollection::get_SortOptions(ULONG* Options) { return qv::ReturnValue(sortOptions_, Options); }
HRESULT CDSOXMLElementCollection::put_SortOptions(ULONG Options) {
    sortOptions_ = Options;
    return S_OK;
}
HRESULT CDSOXMLElementCollection::get_SortParam(VARIANT* Param) {
    if (!Param) return E_POINTER;
    VariantInit(Param);
    return VariantCopy(Param, &sortParam_.v);
}
HRESULT CDSOXMLElementCollection::put_SortParam(VARIANT Param) { return CopyIn(sortParam_, Param); }
HRESULT CDSOXMLElementCollection::get_FieldInfo(BSTR* FieldInfo) {
    if (!FieldInfo) return E_POINTER;
    return Run([&] {
        std::u16string text = u"[";
        for (size_t i = 0; i < fields_.size(); ++i) {
            const std::u16string& f = fields_[i];
            if (i) text += u",";
            // Turns the carets back into brackets: fields name and ^Items^ give "[name,[Items]]".
            // The size test keeps a lone "^", which is both front and back, from making f.size() -
            // 2 wrap around.
            text += f.size() >= 2 && f.front() == u'^' && f.back() == u'^' ? u"[" + f.substr(1, f.size() - 2) + u"]" : f;
        }
        text += u"]";
        QV_LOG(0x4010, "CDSOXMLElementCollection::get_FieldInfo() | type=%S | fieldinfo=%S", T(name_), text.c_str());
        return qv::ReturnText(text, FieldInfo);
    });
}
HRESULT CDSOXMLElementCollection::put_FieldInfo(BSTR FieldInfo) {
    return Run([&] {
        QV_LOG(0x4010, "CDSOXMLElementCollection::put_FieldInfo() | type=%S | fieldinfo=%S", T(name_), FieldInfo ? FieldInfo : u"");
        // Bound listeners know columns by number, and an insertion or a cleared list would shift
        // those, so the list can be set only before the first listener is added.
        if (!listeners_.empty()) return E_UNEXPECTED;
        std::u16string_view text = qv::View(FieldInfo);
        // An empty text drops the list, and the columns are again taken from the rows.
        if (text.empty()) {
            fields_.clear();
            return S_OK;
        }
        const bool wasEmpty = fields_.empty();
        if (dso::Bracketed(text)) text = text.substr(1, text.size() - 2);
        bool added = false;
        // Splits at each comma and ends when at passes the end of the text. "[name,[Items],,name]"
        // gives name and ^Items^: empty and repeated tokens are skipped.
        for (size_t at = 0; at <= text.size();) {
            size_t comma = text.find(u',', at);
            if (comma == std::u16string_view::npos) comma = text.size();
            std::u16string token(text.substr(at, comma - at));
            at = comma + 1;
            if (token.empty()) continue;
            if (dso::Bracketed(token)) token = u"^" + token.substr(1, token.size() - 2) + u"^";
            if (std::find(fields_.begin(), fields_.end(), token) != fields_.end()) continue;
            // A list that starts empty ends up in ascending order: c, a, b becomes a, b, c, as
            // each token goes before the first greater one. Tokens added to an existing list go
            // last in the order given, which keeps the present column numbers.
            if (wasEmpty && added)
                fields_.insert(std::find_if(fields_.begin(), fields_.end(), [&](const std::u16string& f) { return f > token; }), token);
            else fields_.push_back(token);
            added = true;
        }
        return S_OK;
    });
}
HRESULT CDSOXMLElementCollection::Load(VARIANT_BOOL Refresh) {
    // Only VARIANT_TRUE, which is -1, asks for a refresh; a plain 1 does not.
    return Run([&] { return LoadRows(Refresh == VARIANT_TRUE); });
}
HRESULT CDSOXMLElementCollection::Sort(BSTR SortField, VARIANT SortCriteria, ULONG Options, VARIANT Param) {
    return Run([&] {
        // All four settings are stored before any sorting. An empty collection is loaded, and
        // LoadRows sorts as its last step; otherwise the present rows are sorted directly.
        sortField_ = Copy(SortField);
        CopyIn(sortCriteria_, SortCriteria);
        sortOptions_ = Options;
        CopyIn(sortParam_, Param);
        return rows_.empty() ? LoadRows(false) : SortCollection();
    });
}
HRESULT CDSOXMLElementCollection::ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) {
    // The result of the body is dropped, so whoever reports a change gets S_OK even if the update
    // failed here.
    Run([&] {
        Changed(pChangedObject, qv::View(Attribute), Action);
        return S_OK;
    });
    return S_OK;
}
HRESULT CDSOXMLElementCollection::get_ReadyState(LONG* State) {
    if (!State) return E_POINTER;
    return Run([&] {
        // Loads first, so the rows are there when the caller sees the state; the value is 4 even
        // if nothing was found.
        LoadRows(false);
        *State = 4;
        return S_OK;
    });
}
HRESULT CDSOXMLElementCollection::msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) {
    if (!ppUnk) return E_POINTER;
    QV_LOG(0x8000, "CDSOXMLElementCollection::msDataSourceObject - qualifier=%S | mElementName=%S", qualifier ? qualifier : u"", T(name_));
    // The qualifier is only logged: each one gets this same object. The reference belongs to the
    // caller.
    return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}

}  // namespace

HRESULT CreateElementCollection(IUnknown* outer, REFIID riid, void** ppv) {
    return CDSOXMLElementCollection::CreateInstance(outer, riid, ppv);
}

}  // namespace ddm
