// "ZEZOD.DOMFXObjectMap": an ordered dictionary from id to value, a
// document's id map. With duplicates on, several values of one id go into a
// nested map under their identity keys. Apartment-threaded, no locks.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Classes.h"
#include "IdMapSlot.h"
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
    HRESULT ItemAt(BSTR id, VARIANT* value, IdMapSlot& where);

private:
    ~CDOMFXObjectMap() override { Clear(); }
    // The slot of an id in ids_, or -1.
    long Index(std::u16string_view id) const;
    // The value of slot at copied out (S_FALSE for none, a failed copy as VT_ERROR).
    HRESULT CopyOut(long at, VARIANT* value) const;
    // The slot of a position among the ids present, or -1.
    long Slot(LONG position);
    void Erase(size_t at);
    void Compact();
    VARIANT_BOOL duplicates_ = VARIANT_TRUE;
    // Ids in the order they came; a removed one leaves an empty slot until
    // the next compaction, so removing from a large map stays cheap.
    std::vector<std::u16string> ids_;
    // looked up by view: references look their targets up after every merge of a queue
    struct ViewHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view v) const { return std::hash<std::u16string_view>{}(v); }
    };
    std::unordered_map<std::u16string, size_t, ViewHash, std::equal_to<>> slots_;
    size_t live_ = 0;
    // the value of each slot of ids_, so a look-up hashes its id once
    std::vector<VARIANT> values_;
    // The ids whose value is a list of duplicates this map made; a value
    // that merely is an object map stays a single value.
    std::unordered_set<std::u16string> lists_;
};

}  // namespace

namespace {

long CDOMFXObjectMap::Index(std::u16string_view id) const {
    auto at = slots_.find(id);
    return at == slots_.end() ? -1 : static_cast<long>(at->second);
}

long CDOMFXObjectMap::Slot(LONG position) {
    if (position < 0 || static_cast<size_t>(position) >= live_) return -1;
    if (live_ != ids_.size()) Compact();
    return position;
}

void CDOMFXObjectMap::Compact() {
    size_t to = 0;
    for (size_t from = 0; from < ids_.size(); ++from) {
        if (ids_[from].empty()) continue;
        if (to != from) {
            ids_[to] = std::move(ids_[from]);
            values_[to] = values_[from];
            VariantInit(&values_[from]);
        }
        slots_[ids_[to]] = to;
        ++to;
    }
    ids_.resize(to);
    values_.resize(to);
}

void CDOMFXObjectMap::Erase(size_t at) {
    VariantClear(&values_[at]);
    lists_.erase(ids_[at]);
    slots_.erase(ids_[at]);
    ids_[at].clear();
    --live_;
    while (!ids_.empty() && ids_.back().empty()) {
        ids_.pop_back();
        values_.pop_back();
    }
    const size_t gaps = ids_.size() - live_;
    if (gaps > 64 && gaps > live_) Compact();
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
        if (PositionIn(Id, &pos)) at = Slot(pos);
    }
    return CopyOut(at, Value);
}

HRESULT CDOMFXObjectMap::CopyOut(long at, VARIANT* value) const {
    if (at < 0) return S_FALSE;
    HRESULT hr = VariantCopy(value, &values_[static_cast<size_t>(at)]);
    if (FAILED(hr)) {
        value->vt = VT_ERROR;
        value->scode = hr;
    }
    return S_OK;
}

HRESULT CDOMFXObjectMap::get_Duplicates(VARIANT_BOOL* out) { return qv::ReturnValue(duplicates_, out, E_INVALIDARG); }
HRESULT CDOMFXObjectMap::put_Duplicates(VARIANT_BOOL v) {
    duplicates_ = v;
    return S_OK;
}
HRESULT CDOMFXObjectMap::get_Type(BSTR* out) { return qv::ReturnText(u"#IdMap", out); }
HRESULT CDOMFXObjectMap::get_Count(LONG* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LONG>(live_);
    return S_OK;
}

HRESULT CDOMFXObjectMap::Add(BSTR Id, VARIANT Value) {
    if (qv::View(Id).empty()) return E_INVALIDARG;
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string id(qv::View(Id));
        long at = Index(id);
        if (at < 0) {
            qv::Variant copy;
            HRESULT hr = VariantCopyInd(copy.put(), &Value);
            if (FAILED(hr)) return hr;
            slots_[id] = ids_.size();
            ids_.push_back(id);
            ++live_;
            values_.push_back(copy.detach());
            return S_OK;
        }
        VARIANT& stored = values_[static_cast<size_t>(at)];
        if (!duplicates_) {
            qv::Variant copy;
            HRESULT hr = VariantCopyInd(copy.put(), &Value);
            if (FAILED(hr)) return hr;
            VariantClear(&stored);
            stored = copy.detach();
            lists_.erase(id);
            return S_OK;
        }
        const std::u16string key = IdentityKey(Value);
        if (qv::ComPtr<IDOMFXObjectMap> nested = lists_.count(id) ? NestedMap(stored) : nullptr) {
            qv::Variant found;
            if (nested->Item(qv::Variant(key).v, found.put()) == S_OK) return S_OK;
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
            if (PositionIn(Id, &pos) && (at = Slot(pos)) >= 0) Erase(static_cast<size_t>(at));
            return S_OK;
        }
        if ((at = Index(qv::View(Id.bstrVal))) < 0) return S_OK;
        const bool noRef = ItemRef.vt == VT_EMPTY || ItemRef.vt == VT_ERROR;
        if (noRef || !duplicates_) {
            Erase(static_cast<size_t>(at));
            return S_OK;
        }
        if (qv::ComPtr<IDOMFXObjectMap> nested = lists_.count(ids_[at]) ? NestedMap(values_[static_cast<size_t>(at)]) : nullptr) {
            nested->Remove(qv::Variant(IdentityKey(ItemRef)).v, ItemRef);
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
    for (auto& v : values_) VariantClear(&v);
    values_.clear();
    ids_.clear();
    slots_.clear();
    live_ = 0;
    lists_.clear();
    return S_OK;
}

HRESULT CDOMFXObjectMap::ItemAt(BSTR id, VARIANT* value, IdMapSlot& where) {
    if (!value) return E_INVALIDARG;
    const std::u16string_view key = qv::View(id);
    // a live id is in one slot only, so the slot that still holds it is the one a hash would find
    const bool same = where.slot < ids_.size() && ids_[where.slot] == key && !key.empty();
    const long at = same ? static_cast<long>(where.slot) : Index(key);
    VariantInit(value);
    if (at >= 0) where.slot = static_cast<size_t>(at);
    return CopyOut(at, value);
}

HRESULT IdMapItem(IDOMFXObjectMap* map, BSTR id, VARIANT* value, IdMapSlot& where) {
    if (auto* ours = dynamic_cast<CDOMFXObjectMap*>(map)) return ours->ItemAt(id, value, where);
    VARIANT key;
    key.vt = VT_BSTR;
    key.bstrVal = id;  // borrowed, not cleared
    return map->Item(key, value);
}

HRESULT CreateObjectMapClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXObjectMap::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
