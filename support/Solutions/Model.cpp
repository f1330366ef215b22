// The marshal stream, the tree walk that keeps rules trees, the accessors
// and the collections' enumerator.
#include "Model.h"
#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace solutions {

// ---- the stream ------------------------------------------------------------------------
Stream::Stream(IStream* in) : mode_(Read), in_(in) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    STATSTG st{};
    ULONGLONG n = kMaxStreamBytes;
    if (SUCCEEDED(in->Seek(zero, STREAM_SEEK_CUR, &pos)) && SUCCEEDED(in->Stat(&st, STATFLAG_NONAME)))
        n = st.cbSize.QuadPart > pos.QuadPart ? st.cbSize.QuadPart - pos.QuadPart : 0;
    if (n > kMaxStreamBytes) n = kMaxStreamBytes;
    // Not cleared first: the read fills what is used.
    inBytes_.reset(new BYTE[static_cast<size_t>(n ? n : 1)]);
    ULONG got = 0;
    if (n && FAILED(in->Read(inBytes_.get(), static_cast<ULONG>(n), &got))) got = 0;
    left_ = got;
}

void Stream::Done() {
    // What follows the copy in the stream stays for its next reader.
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(left_);
    if (left_) in_->Seek(back, STREAM_SEEK_CUR, nullptr);
}

void Stream::Put(const void* p, size_t n) {
    size_ += n;
    // A tree sharing sub-elements could otherwise write without end.
    if (size_ > kMaxStreamBytes) Fail(STG_E_MEDIUMFULL);
    if (mode_ != Write) return;
    // Grown by doubling from a size most solutions fit in.
    if (out_.capacity() - out_.size() < n) out_.reserve(std::max<size_t>(2 * out_.capacity() + n, 16u << 10));
    const size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
}

void Stream::Get(void* p, size_t n) {
    if (n > left_) Fail(RPC_E_INVALID_DATA);
    std::memcpy(p, inBytes_.get() + at_, n);
    at_ += n;
    left_ -= n;
}

void Stream::I32(LONG& v) {
    if (mode_ == Read) Get(&v, 4);
    else Put(&v, 4);
}

void Stream::Bool(VARIANT_BOOL& v) {
    if (mode_ == Read) Get(&v, 2);
    else Put(&v, 2);
}

void Stream::Str(qv::Bstr& s) {
    if (mode_ != Read) {
        LONG n = static_cast<LONG>(SysStringLen(s.get()));
        I32(n);
        if (n) Put(s.get(), 2 * static_cast<size_t>(n));
        return;
    }
    LONG n = 0;
    I32(n);
    if (n < 1) {
        // Every string arrives set, an empty one too.
        s = qv::Bstr(std::u16string_view());
        if (s.null()) Fail(E_OUTOFMEMORY);
        return;
    }
    if (2 * static_cast<ULONGLONG>(n) > left_) Fail(RPC_E_INVALID_DATA);
    qv::Bstr text;
    *text.put() = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (text.null()) Fail(E_OUTOFMEMORY);
    Get(text.get(), 2 * static_cast<size_t>(n));
    s = std::move(text);
}

void Stream::Child(Node& n) { n.Fields(*this); }

void Stream::Rule(qv::ComPtr<IRuleElement>& r) {
    if (mode_ != Read) {
        CLSID tag = GUID_NULL;
        Node* node = NodeOf(r.get());
        if (r && (!node || !FindRuleClass(node->Class()))) Fail(E_NOINTERFACE);  // not one of ours: it cannot be written
        if (node) tag = node->Class();
        Put(&tag, sizeof tag);
        if (!node) return;
        if (++depth_ > kMaxRuleDepth) Fail(E_INVALIDARG);
        node->Fields(*this);
        --depth_;
        return;
    }
    CLSID tag;
    Get(&tag, sizeof tag);
    if (tag == GUID_NULL) {
        r = nullptr;
        return;
    }
    // Only the rule-element classes, made here: a tag never names what gets created elsewhere.
    const RuleClass* cls = FindRuleClass(tag);
    if (!cls || ++depth_ > kMaxRuleDepth) Fail(RPC_E_INVALID_DATA);
    Node* node = nullptr;
    qv::ComPtr<IRuleElement> e = cls->make(&node);
    node->Fields(*this);
    --depth_;
    r = std::move(e);
}

LONG Stream::Count(LONG n) {
    I32(n);
    // Every entry takes at least four bytes.
    if (mode_ == Read && (n < 0 || 4 * static_cast<ULONGLONG>(n) > left_)) Fail(RPC_E_INVALID_DATA);
    return n;
}

// ---- trees --------------------------------------------------------------------------------
bool Reaches(Node* start, const Node* target) {
    std::vector<Node*> todo;
    std::unordered_set<Node*> seen;
    if (start) todo.push_back(start);
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        if (n == target) return true;
        if (seen.insert(n).second) n->Below(todo);
    }
    return false;
}

// ---- accessors ------------------------------------------------------------------------------
HRESULT GetText(const qv::Bstr& field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (field.null()) return S_OK;
    *out = SysAllocStringLen(field.get(), SysStringLen(field.get()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PutLenient(qv::Bstr& field, BSTR v) {
    if (!v) return E_POINTER;
    qv::Bstr copy(std::u16string_view(v, SysStringLen(v)));
    if (copy.null()) return E_OUTOFMEMORY;
    field = std::move(copy);
    return S_OK;
}

HRESULT PutStrict(qv::Bstr& field, BSTR v) {
    if (v && SysStringLen(v) == 0) return E_INVALIDARG;
    return PutLenient(field, v);
}

HRESULT GetRule(const qv::ComPtr<IRuleElement>& field, IRuleElement** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!field) return E_POINTER;
    return field.CopyTo(out);
}

HRESULT PutRule(qv::ComPtr<IRuleElement>& field, IRuleElement* v, const Node* owner) {
    if (!v) return E_POINTER;
    if (owner && Reaches(NodeOf(v), owner)) return E_INVALIDARG;
    field = v;
    return S_OK;
}

HRESULT CheckIndex(LONG index, size_t count) {
    return index < 1 || static_cast<size_t>(index) > count ? E_INVALIDARG : S_OK;
}

// ---- enumerators --------------------------------------------------------------------------
namespace {
class Enum final : public qv::ComObject<Enum, IEnumVARIANT> {
public:
    Enum(std::shared_ptr<const std::vector<qv::Variant>> items, size_t at) : items_(std::move(items)), at_(at) {}
    HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) override {
        if (!out || (!fetched && celt != 1)) return E_POINTER;
        ULONG n = 0;
        for (; n < celt && at_ < items_->size(); ++n, ++at_) {
            VariantInit(&out[n]);
            HRESULT hr = VariantCopy(&out[n], &(*items_)[at_].v);
            if (FAILED(hr)) {
                for (ULONG i = 0; i <= n; ++i) VariantClear(&out[i]);
                return hr;
            }
        }
        if (fetched) *fetched = n;
        return n < celt ? S_FALSE : S_OK;
    }
    HRESULT Skip(ULONG celt) override {
        size_t left = items_->size() - at_;
        at_ += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        return Enum::CreateInstance(nullptr, IID_IEnumVARIANT, reinterpret_cast<void**>(out), items_, at_);
    }

private:
    ~Enum() override = default;
    std::shared_ptr<const std::vector<qv::Variant>> items_;
    size_t at_;
};
}  // namespace

HRESULT NewEnum(std::vector<qv::Variant>&& items, IUnknown** out) {
    *out = nullptr;
    auto shared = std::make_shared<const std::vector<qv::Variant>>(std::move(items));
    return Enum::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(out), std::move(shared), size_t{0});
}

}  // namespace solutions
