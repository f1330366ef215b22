// "ZEZOD.DOMFXObjectMap": an ordered dictionary from id to value, a
// document's id map. With duplicates on, several values of one id go into a
// nested map under their identity keys. Apartment-threaded, no locks.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Classes.h"
#include "ValueKey.h"
#include "DOMFXObjectList.h"
#include "QVPDOMFX.h"
#include "common/Component.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXObjectMap", &IID_IDOMFXObjectMap, 1, {}};

class CDOMFXObjectMap final : public qv::ComObject<CDOMFXObjectMap, qv::DispatchImpl<CDOMFXObjectMap, IDOMFXObjectMap>> {
public:
    QV_DECL_IDOMFXObjectMap

private:
    ~CDOMFXObjectMap() override { Clear(); }
    long Index(std::u16string_view id) const;
    void Erase(size_t at);
    VARIANT_BOOL duplicates_ = VARIANT_TRUE;
    std::vector<std::u16string> ids_;
    std::unordered_map<std::u16string, VARIANT> values_;
    // The ids whose value is a list of duplicates this map made; a value
    // that merely is an object map stays a single value.
    std::unordered_set<std::u16string> lists_;
};

}  // namespace

namespace {

long CDOMFXObjectMap::Index(std::u16string_view id) const {
    for (size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return static_cast<long>(i);
    return -1;
}

void CDOMFXObjectMap::Erase(size_t at) {
    auto v = values_.find(ids_[at]);
    if (v != values_.end()) {
        VariantClear(&v->second);
        values_.erase(v);
    }
    lists_.erase(ids_[at]);
    ids_.erase(ids_.begin() + static_cast<long>(at));
}

qv::ComPtr<IDOMFXObjectMap> NestedMap(const VARIANT& v) {
    qv::ComPtr<IDOMFXObjectMap> m;
    if (IUnknown* p = HoldsObject(v) ? ObjectIn(v) : nullptr) p->QueryInterface(IID_IDOMFXObjectMap, m.put_void());
    return m;
}

}  // namespace

HRESULT CDOMFXObjectMap::Item(VARIANT Id, VARIANT* Value) {
    if (!Value) return E_INVALIDARG;
    VariantInit(Value);
    long at = -1;
    if (Id.vt == VT_BSTR) {
        at = Index(qv::View(Id.bstrVal));
    } else {
        LONG pos = -1;
        if (PositionIn(Id, &pos) && pos >= 0 && pos < static_cast<LONG>(ids_.size())) at = pos;
    }
    if (at < 0) return S_FALSE;
    HRESULT hr = VariantCopy(Value, &values_[ids_[at]]);
    if (FAILED(hr)) {
        Value->vt = VT_ERROR;
        Value->scode = hr;
    }
    return S_OK;
}

HRESULT CDOMFXObjectMap::get_Duplicates(VARIANT_BOOL* out) {
    if (!out) return E_INVALIDARG;
    *out = duplicates_;
    return S_OK;
}
HRESULT CDOMFXObjectMap::put_Duplicates(VARIANT_BOOL v) {
    duplicates_ = v;
    return S_OK;
}
HRESULT CDOMFXObjectMap::get_Type(BSTR* out) { return qv::ReturnText(u"#IdMap", out); }
HRESULT CDOMFXObjectMap::get_Count(LONG* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LONG>(ids_.size());
    return S_OK;
}

HRESULT CDOMFXObjectMap::Add(BSTR Id, VARIANT Value) {
    if (qv::View(Id).empty()) return E_INVALIDARG;
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string id(qv::View(Id));
        long at = Index(id);
        if (at < 0) {
            VARIANT copy;
            VariantInit(&copy);
            HRESULT hr = VariantCopyInd(&copy, &Value);
            if (FAILED(hr)) return hr;
            ids_.push_back(id);
            values_[id] = copy;
            return S_OK;
        }
        VARIANT& stored = values_[id];
        if (!duplicates_) {
            VARIANT copy;
            VariantInit(&copy);
            HRESULT hr = VariantCopyInd(&copy, &Value);
            if (FAILED(hr)) return hr;
            VariantClear(&stored);
            stored = copy;
            lists_.erase(id);
            return S_OK;
        }
        const std::u16string key = IdentityKey(Value);
        if (qv::ComPtr<IDOMFXObjectMap> nested = lists_.count(id) ? NestedMap(stored) : nullptr) {
            VARIANT k, found;
            VariantInit(&k);
            VariantInit(&found);
            k.vt = VT_BSTR;
            k.bstrVal = SysAllocString(key.c_str());
            HRESULT hr = nested->Item(k, &found);
            VariantClear(&k);
            VariantClear(&found);
            if (hr == S_OK) return S_OK;
            qv::Bstr kb(key);
            return nested->Add(kb.get(), Value);
        }
        const std::u16string storedKey = IdentityKey(stored);
        if (HoldsObject(stored) == HoldsObject(Value) && storedKey == key) return S_OK;
        qv::ComPtr<IDOMFXObjectMap> nested;
        HRESULT hr = CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, nested.put_void());
        if (FAILED(hr)) return hr;
        qv::Bstr k1(storedKey), k2(key);
        HRESULT a = nested->Add(k1.get(), stored);
        HRESULT b = nested->Add(k2.get(), Value);
        VariantClear(&stored);
        stored.vt = VT_DISPATCH;
        stored.pdispVal = nested.detach();
        lists_.insert(id);
        return FAILED(a) ? a : b;
    });
}

HRESULT CDOMFXObjectMap::Remove(VARIANT Id, VARIANT ItemRef) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        long at = -1;
        if (Id.vt != VT_BSTR) {
            LONG pos = -1;
            if (PositionIn(Id, &pos) && pos >= 0 && pos < static_cast<LONG>(ids_.size())) Erase(static_cast<size_t>(pos));
            return S_OK;
        }
        if ((at = Index(qv::View(Id.bstrVal))) < 0) return S_OK;
        const bool noRef = ItemRef.vt == VT_EMPTY || ItemRef.vt == VT_ERROR;
        if (noRef || !duplicates_) {
            Erase(static_cast<size_t>(at));
            return S_OK;
        }
        if (qv::ComPtr<IDOMFXObjectMap> nested = lists_.count(ids_[at]) ? NestedMap(values_[ids_[at]]) : nullptr) {
            VARIANT k;
            VariantInit(&k);
            k.vt = VT_BSTR;
            k.bstrVal = SysAllocString(IdentityKey(ItemRef).c_str());
            nested->Remove(k, ItemRef);
            VariantClear(&k);
            LONG left = 0;
            nested->get_Count(&left);
            if (left == 0) Erase(static_cast<size_t>(at));
            return S_OK;
        }
        Erase(static_cast<size_t>(at));
        return S_OK;
    });
}

HRESULT CDOMFXObjectMap::Clear() {
    for (auto& v : values_) VariantClear(&v.second);
    values_.clear();
    ids_.clear();
    lists_.clear();
    return S_OK;
}

HRESULT CreateObjectMapClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXObjectMap::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
