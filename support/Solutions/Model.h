// What every class of the solution object model shares: the marshal stream
// each object writes and reads itself through, the by-value marshaller, the
// accessor helpers and the three collection templates.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>
#include "SolutionsManagerLib.h"
#include "com/dispatch.h"
#include "com/owners.h"
#include "com/remote.h"

namespace solutions {

// Rule elements nested inside one another that a stream may carry.
constexpr int kMaxRuleDepth = 64;
// The most bytes one copy may take.
constexpr size_t kMaxStreamBytes = 32u << 20;

struct StreamFailure {
    HRESULT hr;
};
[[noreturn]] inline void Fail(HRESULT hr) { throw StreamFailure{hr}; }

class Node;

// One pass over an object's fields in stream order: measuring, writing or
// reading. A class lists its fields once (Node::Fields) and every pass
// follows that list. Reading trusts nothing: a length or count is bounded by
// the bytes left, a tag names one of the six rule-element classes, and rules
// nest at most kMaxRuleDepth deep.
class Stream {
public:
    enum Mode { Measure, Write, Read };
    explicit Stream(Mode m) : mode_(m) {}
    // Reads from stm: what it holds after its position, read at once; Done
    // leaves stm just after the bytes used.
    explicit Stream(IStream* in);
    void Done();
    Mode mode() const { return mode_; }

    void I32(LONG& v);
    void Bool(VARIANT_BOOL& v);
    void Str(qv::Bstr& s);
    void Child(Node& n);
    // A tagged rule element (an empty one is the null tag).
    void Rule(qv::ComPtr<IRuleElement>& r);
    // A list's count: written as n, or read and checked against the bytes left.
    LONG Count(LONG n);

    size_t size() const { return size_; }
    const std::vector<BYTE>& bytes() const { return out_; }

private:
    void Put(const void* p, size_t n);
    void Get(void* p, size_t n);

    Mode mode_;
    size_t size_ = 0;
    std::vector<BYTE> out_;
    IStream* in_ = nullptr;
    std::unique_ptr<BYTE[]> inBytes_;
    size_t at_ = 0;
    ULONGLONG left_ = 0;
    int depth_ = 0;
};

// The stream side of every object-model object.
class Node {
public:
    // The fields in stream order.
    virtual void Fields(Stream& s) = 0;
    virtual const CLSID& Class() const = 0;
    // The objects below this one through which a rule element may reach another.
    virtual void Below(std::vector<Node*>&) {}

protected:
    ~Node() = default;
};

// Asked of an object, one of this module's answers with its Node (a plain
// pointer, no interface): far cheaper than a cast across the class tree,
// which every field of a copy would otherwise pay.
QV_DEFINE_GUID(IID_SolutionsNode, "6C1E2F3A-9B4D-4E57-8A60-3D2B1C0F9E84");
// The object's Node when it is one of this module's objects, else null.
inline Node* NodeOf(IUnknown* p) {
    void* node = nullptr;
    return p && SUCCEEDED(p->QueryInterface(IID_SolutionsNode, &node)) ? static_cast<Node*>(node) : nullptr;
}
// Whether target can be reached from start (start included) through Below.
bool Reaches(Node* start, const Node* target);
// The rule-element classes: what a tag may name, and how each is made.
struct RuleClass {
    const CLSID* cls;
    qv::ComPtr<IRuleElement> (*make)(Node** node);
};
// The rule-element class tag names, or null.
const RuleClass* FindRuleClass(REFCLSID tag);

// IMarshal of a class D: always by value, through D's Fields.
template <class D> class ByValue : public IMarshal {
public:
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cls) override {
        if (!cls) return E_POINTER;
        *cls = *D::kClass;
        return S_OK;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
        if (!size) return E_POINTER;
        *size = 0;
        return Run(Stream::Measure, [&](Stream& s) { *size = static_cast<DWORD>(s.size()); return S_OK; });
    }
    HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
        if (!stm) return E_POINTER;
        return Run(Stream::Write, [&](Stream& s) {
            ULONG written = 0;
            HRESULT hr = stm->Write(s.bytes().data(), static_cast<ULONG>(s.bytes().size()), &written);
            return FAILED(hr) || written != s.bytes().size() ? STG_E_MEDIUMFULL : S_OK;
        });
    }
    HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
        if (ppv) *ppv = nullptr;
        if (!stm) return E_POINTER;
        try {
            Stream s(stm);
            static_cast<D*>(this)->Fields(s);
            s.Done();
        } catch (const StreamFailure& f) {
            return f.hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return ppv ? static_cast<D*>(this)->QueryInterface(riid, ppv) : S_OK;
    }
    HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    template <class F> HRESULT Run(Stream::Mode mode, F&& done) {
        try {
            Stream s(mode);
            static_cast<D*>(this)->Fields(s);
            return done(s);
        } catch (const StreamFailure& f) {
            return f.hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace solutions
template <class D> struct qv::iid_traits<solutions::ByValue<D>> : qv::iid_traits<IMarshal> {};
namespace solutions {

// The base of every class: IMarshal first (it is the identity), then the
// class's dual interfaces; an outer object may aggregate it.
template <class D, class... Itfs>
class Model : public qv::AggregatableComObject<D, ByValue<D>, qv::DispatchImpl<D, Itfs>...>, public Node {
public:
    const CLSID& Class() const override { return *D::kClass; }
    // No reference is taken: the Node lives as long as the caller's pointer.
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        *ppv = riid == IID_SolutionsNode ? static_cast<Node*>(this) : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
};

// A new object of class C, children made.
template <class C> qv::ComPtr<C> New() { return C::template Make<C>(); }

// ---- accessors -----------------------------------------------------------------------
HRESULT GetText(const qv::Bstr& field, BSTR* out);
// Refuses null (E_POINTER) and the empty text (E_INVALIDARG).
HRESULT PutStrict(qv::Bstr& field, BSTR v);
// Refuses only null.
HRESULT PutLenient(qv::Bstr& field, BSTR v);

template <class T, class F> HRESULT GetValue(F field, T* out) {
    if (!out) return E_POINTER;
    *out = static_cast<T>(field);
    return S_OK;
}
template <class T, class V> HRESULT PutValue(T& field, V v) {
    field = static_cast<T>(v);
    return S_OK;
}
template <class I, class C> HRESULT GetChild(const qv::ComPtr<C>& child, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!child) return E_POINTER;
    return child->QueryInterface(QV_IID_OF(I), reinterpret_cast<void**>(out));
}
HRESULT GetRule(const qv::ComPtr<IRuleElement>& field, IRuleElement** out);
// Sets a rule-element reference of owner; an element through which owner
// can be reached is refused (E_INVALIDARG): a rule stays a tree.
HRESULT PutRule(qv::ComPtr<IRuleElement>& field, IRuleElement* v, const Node* owner);

// ---- collections --------------------------------------------------------------------
// A new enumerator over a snapshot of the items (each VARIANT copied out).
HRESULT NewEnum(std::vector<qv::Variant>&& items, IUnknown** out);
// 1-based numeric index; E_INVALIDARG outside 1..count.
HRESULT CheckIndex(LONG index, size_t count);

// The string list (Values).
template <class D, class I> class StringList : public Model<D, I> {
public:
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out) return E_POINTER;
        std::vector<qv::Variant> v;
        for (const qv::Bstr& s : items_) v.emplace_back(s.view());
        return NewEnum(std::move(v), out);
    }
    HRESULT get_Item(LONG index, BSTR* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = CheckIndex(index, items_.size());
        if (FAILED(hr)) return hr;
        const qv::Bstr& s = items_[static_cast<size_t>(index - 1)];
        *out = SysAllocStringLen(s.get(), SysStringLen(s.get()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_Count(LONG* out) override { return GetValue(static_cast<LONG>(items_.size()), out); }
    HRESULT Add(BSTR item) override {
        if (!item) return E_POINTER;
        qv::Bstr copy(std::u16string_view(item, SysStringLen(item)));
        if (copy.null()) return E_OUTOFMEMORY;
        items_.push_back(std::move(copy));
        return S_OK;
    }
    HRESULT Remove(LONG index) override {
        HRESULT hr = CheckIndex(index, items_.size());
        if (SUCCEEDED(hr)) items_.erase(items_.begin() + (index - 1));
        return hr;
    }
    HRESULT Clear() override {
        items_.clear();
        return S_OK;
    }
    void Fields(Stream& s) override {
        LONG n = s.Count(static_cast<LONG>(items_.size()));
        if (s.mode() != Stream::Read) {
            for (qv::Bstr& v : items_) s.Str(v);
            return;
        }
        for (LONG i = 0; i < n; ++i) {
            qv::Bstr v;
            s.Str(v);
            items_.push_back(std::move(v));
        }
    }

protected:
    std::vector<qv::Bstr> items_;
};

// What the object collections share: the items in order (the collection
// holds one reference each), the enumerator and the check that an entry
// can be written (one of this module's objects of the entry class).
template <class D, class I, class Item> class ObjectList : public Model<D, I> {
public:
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<qv::Variant> v;
        for (auto& item : items_) {
            qv::Variant x;
            HRESULT hr = item->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&x.v.pdispVal));
            if (FAILED(hr)) return hr;
            x.v.vt = VT_DISPATCH;
            v.push_back(std::move(x));
        }
        return NewEnum(std::move(v), out);
    }
    HRESULT get_Count(LONG* out) override { return GetValue(static_cast<LONG>(items_.size()), out); }
    HRESULT Clear() override {
        items_.clear();
        static_cast<D*>(this)->Cleared();
        return S_OK;
    }
    void Cleared() {}

protected:
    HRESULT ItemAt(LONG index, Item** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = CheckIndex(index, items_.size());
        if (FAILED(hr)) return hr;
        return items_[static_cast<size_t>(index - 1)]->QueryInterface(QV_IID_OF(Item), reinterpret_cast<void**>(out));
    }
    // Writes each entry (of the entry class), or reads entries and hands
    // each to add. A keyed list writes an object at several positions once:
    // reading adds it under all its keys again.
    template <class Entry, class AddFn> void Entries(Stream& s, bool keyed, AddFn&& add) {
        if (s.mode() == Stream::Read) {
            LONG n = s.Count(0);
            for (LONG i = 0; i < n; ++i) {
                qv::ComPtr<Entry> e = New<Entry>();
                e->Fields(s);
                qv::ComPtr<Item> item;
                HRESULT hr = e->QueryInterface(QV_IID_OF(Item), item.put_void());
                if (SUCCEEDED(hr)) hr = add(item.get());
                if (FAILED(hr)) Fail(hr);
            }
            return;
        }
        std::vector<Node*> entries;
        std::unordered_set<Node*> seen;
        for (auto& item : items_) {
            Node* node = NodeOf(item.get());
            if (!node || node->Class() != *Entry::kClass) Fail(E_NOINTERFACE);  // another implementation cannot be written
            if (!keyed || seen.insert(node).second) entries.push_back(node);
        }
        s.Count(static_cast<LONG>(entries.size()));
        for (Node* node : entries) node->Fields(s);
    }
    std::vector<qv::ComPtr<Item>> items_;
};

// A collection without keys (Actions, Paragraphs...): long index, Add appends.
template <class D, class I, class Item, class Entry> class List : public ObjectList<D, I, Item> {
public:
    HRESULT get_Item(LONG index, Item** out) override { return this->ItemAt(index, out); }
    HRESULT Add(Item* item) override {
        if (!item) return E_POINTER;
        this->items_.emplace_back(item);
        return S_OK;
    }
    HRESULT Remove(LONG index) override {
        HRESULT hr = CheckIndex(index, this->items_.size());
        if (SUCCEEDED(hr)) this->items_.erase(this->items_.begin() + (index - 1));
        return hr;
    }
    void Fields(Stream& s) override {
        this->template Entries<Entry>(s, false, [&](Item* item) { return Add(item); });
    }
};

// A keyed collection: a key per entry, taken when the entry is added and
// compared whole and case-sensitively (null equal to empty). A string index
// is a key, anything else a number from 1. D's Add keys the item.
template <class D, class I, class Item, class Entry> class Keyed : public ObjectList<D, I, Item> {
public:
    HRESULT get_Item(VARIANT index, Item** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        size_t at;
        HRESULT hr = Find(index, &at);
        if (FAILED(hr)) return hr;
        return this->items_[at]->QueryInterface(QV_IID_OF(Item), reinterpret_cast<void**>(out));
    }
    HRESULT Remove(VARIANT index) override {
        size_t at;
        HRESULT hr = Find(index, &at);
        if (FAILED(hr)) return hr;
        this->items_.erase(this->items_.begin() + static_cast<long>(at));
        keys_.erase(keys_.begin() + static_cast<long>(at));
        return S_OK;
    }
    void Cleared() { keys_.clear(); }
    void Fields(Stream& s) override {
        this->template Entries<Entry>(s, true, [&](Item* item) { return this->Add(item); });
    }

protected:
    // The keyed add: a taken key is SOLUTIONS_E_KEY_EXISTS, a null one E_POINTER.
    HRESULT AddUnder(BSTR key, Item* item) {
        if (Position(key) >= 0) return SOLUTIONS_E_KEY_EXISTS;
        if (!key) return E_POINTER;
        qv::ComPtr<Item> held;
        HRESULT hr = item->QueryInterface(QV_IID_OF(Item), held.put_void());
        if (FAILED(hr)) return hr;
        keys_.emplace_back(key, SysStringLen(key));
        this->items_.push_back(std::move(held));
        return S_OK;
    }

private:
    long Position(BSTR key) const {
        std::u16string_view k = key ? std::u16string_view(key, SysStringLen(key)) : std::u16string_view();
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == k) return static_cast<long>(i);
        return -1;
    }
    HRESULT Find(const VARIANT& index, size_t* at) {
        const VARIANT* v = &index;
        if (v->vt == (VT_BSTR | VT_BYREF)) {
            long pos = Position(v->pbstrVal ? *v->pbstrVal : nullptr);
            if (pos < 0) return SOLUTIONS_E_KEY_NOT_FOUND;
            *at = static_cast<size_t>(pos);
            return S_OK;
        }
        if (v->vt == VT_BSTR) {
            long pos = Position(v->bstrVal);
            if (pos < 0) return SOLUTIONS_E_KEY_NOT_FOUND;
            *at = static_cast<size_t>(pos);
            return S_OK;
        }
        qv::Variant n;
        HRESULT hr = VariantChangeType(&n.v, v, 0, VT_UI4);
        if (FAILED(hr)) return hr;
        if (n.v.ulVal < 1 || n.v.ulVal > this->items_.size()) return E_INVALIDARG;
        *at = n.v.ulVal - 1;
        return S_OK;
    }
    std::vector<std::u16string> keys_;
};

// A collection keyed by one property of its items (KeyOf: Name, ID).
template <class D, class I, class Item, class Entry, HRESULT (Item::*KeyOf)(BSTR*)>
class KeyedBy : public Keyed<D, I, Item, Entry> {
public:
    HRESULT Add(Item* item) override {
        if (!item) return E_INVALIDARG;
        qv::Bstr key;
        HRESULT hr = (item->*KeyOf)(key.put());
        if (FAILED(hr)) return hr;
        return this->AddUnder(key, item);
    }
};

}  // namespace solutions
