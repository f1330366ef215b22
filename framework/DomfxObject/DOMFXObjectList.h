// The child list of a DOMFX object (and the whole of an object collection):
// an ordered list of strong IDOMFXObject references. While the object that
// holds it answers IDOMFXObject (the owner flag, re-tested until it turns
// false), the list keeps the parent and owner document of its children.
#pragma once
#include <string>
#include <unordered_set>
#include <vector>
#include "QVPDOMFX.h"
#include "com/object.h"

namespace domfx {

// The object a VARIANT holds (VT_DISPATCH or VT_UNKNOWN, a VT_BYREF followed); null otherwise.
IUnknown* ObjectIn(const VARIANT& v);
bool HoldsObject(const VARIANT& v);
// The object's IDOMFXObject, or null.
qv::ComPtr<IDOMFXObject> DomfxIn(const VARIANT& v);
qv::ComPtr<IDOMFXObject> DomfxOf(IUnknown* p);
// A position from the 32-bit integer value of a VARIANT; false when it has none.
bool PositionIn(const VARIANT& v, LONG* position);
// The object's Id, Type or Namespace as text; a null string is empty (null is told apart by *null when given).
std::u16string IdOf(IDOMFXObject* o, bool* null = nullptr);
std::u16string TypeOf(IDOMFXObject* o);
std::u16string NamespaceOf(IDOMFXObject* o, bool* null = nullptr);
// A VARIANT of the object, VT_UNKNOWN, with a reference of its own.
VARIANT UnknownVariant(IUnknown* p);

class ObjectList {
public:
    explicit ObjectList(IUnknown* holder) : holder_(holder) {}
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    HRESULT Item(const VARIANT& id, BSTR type, IDOMFXObject** out) const;
    ULONG Count() const { return static_cast<ULONG>(items_.size()); }
    HRESULT Add(const VARIANT& item, const VARIANT& before, VARIANT_BOOL replace, IDOMFXObject** replaced);
    HRESULT Remove(const VARIANT& itemId, IDOMFXObject** removed);
    HRESULT RemoveAll();
    // Releases every child without touching it (the holder's destruction).
    void Release() { Clear(); }
    // Appends o leaving its parent and document alone (what a reference holds).
    void Keep(qv::ComPtr<IDOMFXObject> o) {
        Index(o.get());
        items_.push_back(std::move(o));
    }
    const std::vector<qv::ComPtr<IDOMFXObject>>& items() const { return items_; }

private:
    // The holder's IDOMFXObject while the owner flag holds (no reference), else null.
    IDOMFXObject* Owner();
    // The index of the child that is o (compared through IDOMFXObject), or -1.
    long IndexOf(IDOMFXObject* o) const;
    long IndexOfId(BSTR id) const;
    // The child an argument names: by id, by object (0 for a null one) or by
    // position in range; -1 for none.
    long IndexNamed(const VARIANT& item) const;
    void Detach(IDOMFXObject* child);
    // The members of a long list, so an object new to it is told in one look
    // rather than a scan (a queue of thousands of alerts loads one by one).
    void Index(IDOMFXObject* o) {
        if (indexed_) members_.insert(o);
    }
    void Unindex(IDOMFXObject* o) {
        if (!indexed_) return;
        auto it = members_.find(o);
        if (it != members_.end()) members_.erase(it);
    }
    void Clear() {
        items_.clear();
        members_.clear();
        indexed_ = false;
    }

    IUnknown* holder_;
    std::vector<qv::ComPtr<IDOMFXObject>> items_;
    mutable std::unordered_multiset<IDOMFXObject*> members_;
    mutable bool indexed_ = false;
    bool owner_ = true;
};

}  // namespace domfx
