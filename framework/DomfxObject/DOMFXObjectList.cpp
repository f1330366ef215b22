#include "DOMFXObjectList.h"

#include "common/ComText.h"

namespace domfx {

IUnknown* ObjectIn(const VARIANT& v) {
    const VARIANT* p = &v;
    if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    switch (p->vt) {
    case VT_DISPATCH: return p->pdispVal;
    case VT_UNKNOWN: return p->punkVal;
    case VT_BYREF | VT_DISPATCH: return p->ppdispVal ? *p->ppdispVal : nullptr;
    case VT_BYREF | VT_UNKNOWN: return p->ppunkVal ? *p->ppunkVal : nullptr;
    default: return nullptr;
    }
}

bool HoldsObject(const VARIANT& v) {
    VARTYPE t = v.vt;
    if (t == (VT_BYREF | VT_VARIANT) && v.pvarVal) t = v.pvarVal->vt;
    t &= ~VT_BYREF;
    return t == VT_DISPATCH || t == VT_UNKNOWN;
}

qv::ComPtr<IDOMFXObject> DomfxOf(IUnknown* p) {
    qv::ComPtr<IDOMFXObject> o;
    if (p) p->QueryInterface(IID_IDOMFXObject, o.put_void());
    return o;
}

qv::ComPtr<IDOMFXObject> DomfxIn(const VARIANT& v) { return DomfxOf(ObjectIn(v)); }

bool PositionIn(const VARIANT& v, LONG* position) {
    qv::Variant n;
    if (FAILED(VariantChangeType(n.put(), &v, 0, VT_I4))) return false;
    *position = n.v.lVal;
    return true;
}

namespace {
template <class Get> std::u16string TextOf(IDOMFXObject* o, bool* null, Get get) {
    BSTR b = nullptr;
    if (null) *null = true;
    if (!o || FAILED((o->*get)(&b))) return {};
    std::u16string s(qv::View(b));
    if (null) *null = b == nullptr || s.empty();
    SysFreeString(b);
    return s;
}
}  // namespace

std::u16string IdOf(IDOMFXObject* o, bool* null) { return TextOf(o, null, &IDOMFXObject::get_Id); }
std::u16string TypeOf(IDOMFXObject* o) { return TextOf(o, nullptr, &IDOMFXObject::get_Type); }
std::u16string NamespaceOf(IDOMFXObject* o, bool* null) { return TextOf(o, null, &IDOMFXObject::get_Namespace); }

VARIANT UnknownVariant(IUnknown* p) { return qv::Variant::Unknown(p).detach(); }

IDOMFXObject* ObjectList::Owner() {
    if (!owner_) return nullptr;
    qv::ComPtr<IDOMFXObject> self = DomfxOf(holder_);
    owner_ = static_cast<bool>(self);
    return self.get();  // the holder keeps itself alive
}

long ObjectList::IndexOf(IDOMFXObject* o) const {
    constexpr size_t kIndexFrom = 64;
    if (!indexed_ && items_.size() >= kIndexFrom) {
        for (const auto& item : items_) members_.insert(item.get());
        indexed_ = true;
    }
    if (indexed_ && !members_.count(o)) return -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == o) return static_cast<long>(i);
    return -1;
}

long ObjectList::IndexOfId(BSTR id) const {
    std::u16string_view want = qv::View(id);
    if (want.empty()) return -1;
    for (size_t i = 0; i < items_.size(); ++i) {
        bool null = true;
        std::u16string have = IdOf(items_[i].get(), &null);
        if (!null && have == want) return static_cast<long>(i);
    }
    return -1;
}

void ObjectList::Detach(IDOMFXObject* child) {
    child->put_Parent(nullptr);
    child->put_OwnerDocument(nullptr);
}

HRESULT ObjectList::Item(const VARIANT& id, BSTR type, IDOMFXObject** out) const {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (items_.empty()) return S_FALSE;
    long found = -1;
    if (id.vt == VT_BSTR) {
        found = IndexOfId(id.bstrVal);
    } else if (!HoldsObject(id)) {
        LONG pos = -1;
        if (!PositionIn(id, &pos) || pos < 0 || pos >= static_cast<LONG>(items_.size())) return S_FALSE;
        std::u16string_view want = qv::View(type);
        if (want.empty()) {
            found = pos;
        } else {
            for (size_t i = 0; i < items_.size() && found < 0; ++i)
                if (TypeOf(items_[i].get()) == want && pos-- == 0) found = static_cast<long>(i);
        }
    }
    if (found < 0) return S_FALSE;
    return items_[found].CopyTo(out);
}

HRESULT ObjectList::Add(const VARIANT& item, const VARIANT& before, VARIANT_BOOL replace, IDOMFXObject** replaced) {
    if (replaced) *replaced = nullptr;
    qv::ComPtr<IDOMFXObject> add = DomfxIn(item);
    if (!add) return E_INVALIDARG;
    long at = IndexOf(add.get());
    if (at >= 0) {
        Unindex(add.get());
        items_.erase(items_.begin() + at);
    }
    IDOMFXObject* self = Owner();
    if (self) {
        qv::ComPtr<IDOMFXObject> doc, oldParent;
        self->get_OwnerDocument(doc.put());
        // this list no longer holds it: only another parent has it to let go
        if (SUCCEEDED(add->get_Parent(oldParent.put())) && oldParent && oldParent.get() != self) {
            oldParent->Remove(qv::Variant::Unknown(add.get()).v, nullptr);
        }
        add->put_Parent(self);
        add->put_OwnerDocument(doc.get());
    }
    // The place: before a child by id, by object or by position; else the end.
    const long place = before.vt == VT_EMPTY || before.vt == VT_NULL || before.vt == VT_ERROR ? -1 : IndexNamed(before);
    Index(add.get());
    if (place < 0 || place >= static_cast<long>(items_.size())) {
        items_.push_back(add);
        return S_OK;
    }
    items_.insert(items_.begin() + place, add);
    if (replace == VARIANT_TRUE && replaced) {
        qv::ComPtr<IDOMFXObject> old = std::move(items_[place + 1]);
        items_.erase(items_.begin() + place + 1);
        Unindex(old.get());
        if (Owner()) Detach(old.get());
        *replaced = old.detach();
    }
    return S_OK;
}

long ObjectList::IndexNamed(const VARIANT& item) const {
    if (item.vt == VT_BSTR) return IndexOfId(item.bstrVal);
    if (HoldsObject(item)) {
        IUnknown* p = ObjectIn(item);
        return p ? IndexOf(DomfxOf(p).get()) : 0;
    }
    LONG pos = -1;
    return PositionIn(item, &pos) && pos >= 0 && pos < static_cast<LONG>(items_.size()) ? pos : -1;
}

HRESULT ObjectList::Remove(const VARIANT& itemId, IDOMFXObject** removed) {
    if (removed) *removed = nullptr;
    if (items_.empty()) return S_FALSE;
    const long at = IndexNamed(itemId);
    if (at < 0) return S_FALSE;
    qv::ComPtr<IDOMFXObject> child = std::move(items_[at]);
    items_.erase(items_.begin() + at);
    Unindex(child.get());
    if (Owner()) Detach(child.get());
    if (removed) *removed = child.detach();
    return S_OK;
}

HRESULT ObjectList::RemoveAll() {
    if (Owner()) {
        for (const auto& child : items_) {
            Detach(child.get());
            child->RemoveAll();
        }
    }
    std::vector<qv::ComPtr<IDOMFXObject>> gone;
    gone.swap(items_);
    Clear();
    return S_OK;
}

}  // namespace domfx
