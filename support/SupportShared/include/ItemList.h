// The support components' listings as scripts read them: a fixed list of
// objects, Item counted from 1, Count, and _NewEnum's enumerator handing
// each out as a VT_DISPATCH value. Coll is the listing's interface (its
// get__NewEnum, get_Item, get_Count), Item the elements' own.
#pragma once
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include "com/dispatch.h"
#include "com/object.h"

namespace qv::support {

// Serves a fixed list of interface pointers to scripts by index or by enumeration. One immutable
// vector is shared between a list and its enumerators, so an enumerator keeps the elements alive
// after its list is released. A new enumerator starts at the front, a clone at its source's
// position, and each then moves on its own. The list needs no lock because its vector never
// changes; an enumerator guards its position with its own mutex.
template <class Item> using Items = std::shared_ptr<const std::vector<ComPtr<Item>>>;

template <class Item> class ItemEnum final : public ComObject<ItemEnum<Item>, IEnumVARIANT> {
public:
    ItemEnum(Items<Item> items, size_t pos) : items_(std::move(items)), pos_(pos) {}
    HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
        // A null fetched is accepted only when one element is asked for, since the return code
        // alone then tells whether it came.
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        ULONG n = 0;
        for (; n < count && pos_ < items_->size(); ++n, ++pos_) {
            VariantInit(&out[n]);
            IDispatch* d = nullptr;
            if (FAILED((*items_)[pos_]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
                // Slots already filled are cleared to give back their references, as the caller is
                // told that nothing was fetched.
                for (ULONG i = 0; i < n; ++i) VariantClear(&out[i]);
                if (fetched) *fetched = 0;
                return E_FAIL;
            }
            out[n].vt = VT_DISPATCH;
            out[n].pdispVal = d;
        }
        if (fetched) *fetched = n;
        // With three elements, Next(2) gives two and S_OK; the following Next(2) gives one and
        // S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::lock_guard<std::mutex> l(m_);
        size_t left = items_->size() - pos_;
        // Comparing with what is left keeps pos_ within the size: Skip(5) with two left stops at
        // the end and returns S_FALSE.
        pos_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard<std::mutex> l(m_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        return ItemEnum::CreateInstance(nullptr, IID_IEnumVARIANT, reinterpret_cast<void**>(out), items_, pos_);
    }

private:
    ~ItemEnum() override = default;
    std::mutex m_;
    Items<Item> items_;
    size_t pos_;
};

template <class Coll, class Item> class ItemList final : public ComObject<ItemList<Coll, Item>, DispatchImpl<ItemList<Coll, Item>, Coll>> {
public:
    explicit ItemList(std::vector<ComPtr<Item>> items)
        : items_(std::make_shared<const std::vector<ComPtr<Item>>>(std::move(items))) {}
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out) return E_POINTER;
        return ItemEnum<Item>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(out), items_, size_t{0});
    }
    HRESULT get_Item(LONG index, Item** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Zero and negative indexes are refused before the cast; index 3 of three elements reads
        // slot 2.
        if (index < 1 || static_cast<size_t>(index) > items_->size()) return E_INVALIDARG;
        return (*items_)[index - 1].CopyTo(out);
    }
    HRESULT get_Count(LONG* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<LONG>(items_->size());
        return S_OK;
    }

private:
    ~ItemList() override = default;
    Items<Item> items_;
};

}  // namespace qv::support
