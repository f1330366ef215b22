// "ZEZOD.DSOXMLElementProxy": a record set that stands in for another, so a
// page stays bound while its creator replaces the record set behind it. An
// apartment object: nothing is locked. Results are codes only (no error
// object); listener failures are logged and never stop the other listeners.
#include <algorithm>
#include <string>
#include <vector>

#include "Classes.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "common/Component.h"

namespace ddm {
namespace {

using Listeners = std::vector<qv::ComPtr<OLEDBSimpleProviderListener>>;

qv::ComPtr<IUnknown> IdentityOf(IUnknown* p) {
    qv::ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.put_void());
    return id;
}

class CDSOXMLElementProxy final
    : public qv::AggregatableComObject<CDSOXMLElementProxy, qv::DispatchImpl<CDSOXMLElementProxy, IDSOXMLElementProxy>,
                                       OLEDBSimpleProvider> {
public:
    QV_DECL_IDSOXMLElementProxy

    HRESULT getRowCount(LONG* pcRows) override { return Count(pcRows, 0, &OLEDBSimpleProvider::getRowCount); }
    HRESULT getColumnCount(LONG* pcColumns) override {
        return Count(pcColumns, static_cast<LONG>(columns_.size()), &OLEDBSimpleProvider::getColumnCount);
    }
    HRESULT getRWStatus(LONG iRow, LONG iColumn, OSPRW* prwStatus) override {
        if (!prwStatus) return E_POINTER;
        *prwStatus = OSPRW_READONLY;
        return target_ ? target_->getRWStatus(iRow, iColumn, prwStatus) : S_OK;
    }
    HRESULT getVariant(LONG iRow, LONG iColumn, OSPFORMAT format, VARIANT* pVar) override {
        if (!pVar) return E_POINTER;
        return Safe([&] {
            LONG mapped = Mapped(iColumn);
            if (mapped) return target_->getVariant(iRow, mapped, format, pVar);
            VariantClear(pVar);
            if (iRow == 0 && iColumn >= 1 && iColumn <= static_cast<LONG>(columns_.size())) {
                pVar->vt = VT_BSTR;
                pVar->bstrVal = qv::MakeBstr(columns_[iColumn - 1]).detach();
            }
            return S_OK;
        });
    }
    HRESULT setVariant(LONG iRow, LONG iColumn, OSPFORMAT format, VARIANT Var) override {
        LONG mapped = Mapped(iColumn);
        return mapped ? target_->setVariant(iRow, mapped, format, Var) : E_FAIL;
    }
    HRESULT getLocale(BSTR* pbstrLocale) override {
        return target_ ? target_->getLocale(pbstrLocale) : qv::ReturnText(u"US", pbstrLocale);
    }
    HRESULT deleteRows(LONG iRow, LONG cRows, LONG* pcRowsDeleted) override {
        return target_ ? target_->deleteRows(iRow, cRows, pcRowsDeleted) : E_FAIL;
    }
    HRESULT insertRows(LONG iRow, LONG cRows, LONG* pcRowsInserted) override {
        return target_ ? target_->insertRows(iRow, cRows, pcRowsInserted) : E_FAIL;
    }
    HRESULT find(LONG iRowStart, LONG iColumn, VARIANT val, OSPFIND findFlags, OSPCOMP compType, LONG* piRowFound) override {
        return target_ ? target_->find(iRowStart, iColumn, val, findFlags, compType, piRowFound) : E_FAIL;
    }
    HRESULT addOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        if (!listener) return S_OK;
        return Safe([&] {
            qv::ComPtr<OLEDBSimpleProviderListener> keep(listener);
            if (target_) target_->addOLEDBSimpleProviderListener(listener);
            listeners_.push_back(std::move(keep));
            return S_OK;
        });
    }
    HRESULT removeOLEDBSimpleProviderListener(OLEDBSimpleProviderListener* listener) override {
        auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.get() == listener; });
        if (it == listeners_.end()) return S_OK;
        qv::ComPtr<OLEDBSimpleProviderListener> gone = std::move(*it);
        listeners_.erase(it);
        if (target_) target_->removeOLEDBSimpleProviderListener(listener);
        return S_OK;
    }
    HRESULT isAsync(LONG* pbAsynch) override { return Count(pbAsynch, 0, &OLEDBSimpleProvider::isAsync); }
    HRESULT getEstimatedRows(LONG* piRows) override { return Count(piRows, 0, &OLEDBSimpleProvider::getEstimatedRows); }
    HRESULT stopTransfer() override { return target_ ? target_->stopTransfer() : S_OK; }

private:
    ~CDSOXMLElementProxy() override {
        qv::ComPtr<OLEDBSimpleProvider> last = std::move(target_);
        target_ = nullptr;
    }
    // *out is value until a target answers in its place.
    HRESULT Count(LONG* out, LONG value, HRESULT (OLEDBSimpleProvider::*ask)(LONG*)) {
        if (!out) return E_POINTER;
        *out = value;
        return target_ ? (target_.get()->*ask)(out) : S_OK;
    }
    template <class F> static HRESULT Safe(F&& body) {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    // The target's column for column c of the proxy, 0 when it has none.
    LONG Mapped(LONG c) const {
        if (!target_ || c < 1 || c > static_cast<LONG>(columns_.size()) || targetColumns_.empty()) return 0;
        auto it = std::find(targetColumns_.begin(), targetColumns_.end(), columns_[c - 1]);
        return it == targetColumns_.end() ? 0 : static_cast<LONG>(it - targetColumns_.begin()) + 1;
    }
    void ReadTargetColumns() {
        targetColumns_.clear();
        if (!target_) return;
        LONG n = 0;
        if (FAILED(target_->getColumnCount(&n))) return;
        for (LONG c = 1; c <= n; ++c) {
            qv::Variant v;
            if (FAILED(target_->getVariant(0, c, OSPFORMAT_RAW, &v.v)) || v.v.vt != VT_BSTR) continue;
            std::u16string name(qv::View(v.v.bstrVal));
            if (std::find(columns_.begin(), columns_.end(), name) == columns_.end()) columns_.push_back(name);
            targetColumns_.push_back(std::move(name));
        }
    }
    static LONG RowsOf(OLEDBSimpleProvider* p) {
        LONG n = 0;
        if (!p || FAILED(p->getRowCount(&n))) return 0;
        return n;
    }
    HRESULT ChangeTarget(IUnknown* object) {
        if (IdentityOf(object).get() == IdentityOf(target_.get()).get()) return listeners_.empty() ? S_FALSE : S_OK;
        qv::ComPtr<OLEDBSimpleProvider> old = std::move(target_);
        target_ = nullptr;
        if (object) object->QueryInterface(IID_OLEDBSimpleProvider, target_.put_void());
        ReadTargetColumns();
        const Listeners listeners = listeners_;  // a listener may add or remove listeners
        if (!listeners.empty() && (old || target_)) {
            qv::ComPtr<OLEDBSimpleProvider> now = target_;
            const LONG before = RowsOf(old.get()), after = RowsOf(now.get());
            for (const auto& l : listeners) {
                try {
                    if (old) {
                        old->removeOLEDBSimpleProviderListener(l.get());
                        if (before) l->aboutToDeleteRows(1, before), l->deletedRows(1, before);
                    }
                    if (now) {
                        if (after) l->aboutToInsertRows(1, after), l->insertedRows(1, after), l->transferComplete(OSPXFER_COMPLETE);
                        now->addOLEDBSimpleProviderListener(l.get());
                    }
                } catch (...) {
                    QV_LOG(1, "CDSOXMLElementProxy::put_Target - error: Listener threw exception!!!");
                }
            }
        }
        old = nullptr;
        return listeners_.empty() ? S_FALSE : S_OK;
    }

    qv::Bstr targetPath_;
    qv::ComPtr<OLEDBSimpleProvider> target_;
    Listeners listeners_;
    // Every column name any target reported, in the order first seen; never shrinks.
    std::vector<std::u16string> columns_;
    std::vector<std::u16string> targetColumns_;
};

HRESULT CDSOXMLElementProxy::get_Referenced(VARIANT_BOOL* Referenced) {
    if (!Referenced) return E_POINTER;
    *Referenced = listeners_.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}
HRESULT CDSOXMLElementProxy::get_TargetPath(BSTR* Path) {
    if (!Path) return E_POINTER;
    return Safe([&] { return qv::ReturnText(targetPath_.view(), Path); });
}
HRESULT CDSOXMLElementProxy::put_TargetPath(BSTR Path) {
    return Safe([&] {
        targetPath_ = qv::Bstr(qv::View(Path));
        return S_OK;
    });
}
HRESULT CDSOXMLElementProxy::get_Target(IUnknown** Target) {
    if (!Target) return E_POINTER;
    *Target = IdentityOf(target_.get()).detach();
    return S_OK;
}
HRESULT CDSOXMLElementProxy::put_Target(IUnknown* Target) {
    return Safe([&] { return ChangeTarget(Target); });
}
HRESULT CDSOXMLElementProxy::get_ReadyState(LONG* State) { return qv::ReturnValue(4, State); }
HRESULT CDSOXMLElementProxy::msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    QV_LOG(0x8000, "CDSOXMLElementProxy::msDataSourceObject - qualifier=%S", qualifier ? qualifier : u"");
    if (qv::View(qualifier).empty()) return QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
    if (!target_) return E_FAIL;
    qv::ComPtr<OLEDBSimpleProvider> target = target_;  // the call may re-target the proxy
    return Safe([&] { return dso::InvokeDataSourceObject(target.get(), qv::View(qualifier), ppUnk); });
}

}  // namespace

HRESULT CreateElementProxy(IUnknown* outer, REFIID riid, void** ppv) { return CDSOXMLElementProxy::CreateInstance(outer, riid, ppv); }

}  // namespace ddm
