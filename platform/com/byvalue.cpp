// Objects that travel as copies, references for other threads of this
// process, and the global interface table.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include "com/object.h"
#include "com/rpc/wire.h"
#include "com/runtime.h"
#include "registry/registry.h"

namespace qv::com_internal {
namespace {

// The braced form takes 39 characters with its terminator, so 40 are enough and StringFromGUID2
// cannot come back short.
std::u16string GuidText(REFGUID g) {
    OLECHAR buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

// A class whose module registered it as one a copy may be made of.
bool MayUnmarshal(REFCLSID cls) {
    // The presence of the key is the whole answer: no value under it is read, and a key that fails
    // to open for whatever reason counts as no.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(cls) + u"\\MarshalByValue").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A read-only stream over bytes the caller keeps alive: a copy is read
// where it arrived, without copying it first.
class ViewStream final : public ComObject<ViewStream, IStream> {
public:
    // Keeps only the pointer, so the bytes must outlive the last reference to the stream,
    // including one that a reader holds on to.
    ViewStream(const uint8_t* bytes, size_t n) : bytes_(bytes), n_(n) {}
    // Gives what is left and reports a short read as S_FALSE, which still passes SUCCEEDED. With
    // 10 bytes, position 8 and cb 4, it copies 2, sets got to 2 and answers S_FALSE.
    HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // Seek may leave pos_ beyond n_; without the comparison the unsigned n_ - pos_ would wrap
        // to a huge count.
        const size_t n = pos_ < n_ ? std::min<size_t>(cb, n_ - pos_) : 0;
        if (n) std::memcpy(pv, bytes_ + pos_, n);
        pos_ += n;
        if (got) *got = static_cast<ULONG>(n);
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        // An unknown origin yields -1, which the next test turns into an error before pos_ is
        // touched.
        long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<long long>(pos_)
                         : origin == STREAM_SEEK_END ? static_cast<long long>(n_) : -1;
        if (base < 0) return STG_E_INVALIDFUNCTION;
        // A target before the start is refused and the position stays put, while one past the end
        // is accepted and later reads give 0 bytes. With 10 bytes, STREAM_SEEK_END and a move of
        // -3 lead to 7.
        const long long to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<size_t>(to);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    // Fills in just type and size. The name stays null whatever the flag asks, so the caller has
    // no string to free.
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = n_;
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    ~ViewStream() override = default;
    const uint8_t* bytes_;
    size_t n_, pos_ = 0;
};

}  // namespace

// Asks the object itself, through its IMarshal, which class would rebuild it. On true the caller
// owns a reference in marshal and must release it; on false marshal is null and cls is left
// unwritten.
bool TravelsByValue(IUnknown* unk, REFIID riid, DWORD destContext, IMarshal** marshal, CLSID* cls) {
    *marshal = nullptr;
    IMarshal* m = nullptr;
    if (FAILED(unk->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m))) || !m) return false;
    CLSID c = GUID_NULL;
    // The standard marshaler stands for a reference to the live object rather than a copy, so it
    // counts as not travelling by value, as does a null class.
    if (FAILED(m->GetUnmarshalClass(riid, unk, destContext, nullptr, MSHLFLAGS_NORMAL, &c)) || c == GUID_NULL ||
        c == CLSID_StdMarshal) {
        m->Release();
        return false;
    }
    *marshal = m;
    *cls = c;
    return true;
}

// Lets the object write itself into a memory stream, then appends head and bytes to out. What out
// already held is kept, and on failure out returns to its former length.
HRESULT MarshalByValue(IMarshal* marshal, IUnknown* unk, REFIID riid, REFCLSID cls, DWORD destContext,
                       std::vector<uint8_t>* out) {
    IStream* stm = SHCreateMemStream(nullptr, 0);
    if (!stm) return E_OUTOFMEMORY;
    HRESULT hr = marshal->MarshalInterface(stm, riid, unk, destContext, nullptr, MSHLFLAGS_NORMAL);
    // The copy's bytes go straight behind their head in out.
    const size_t at = out->size();
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // A move of 0 from the current position only asks where the stream stands, which after
    // MarshalInterface is taken as the number of bytes written.
    if (SUCCEEDED(hr)) hr = stm->Seek(zero, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(hr) && end.QuadPart > rpc::kMaxMessage) hr = STG_E_MEDIUMFULL;
    // After a failure this may be a meaningless or cut-off number, but n is used only while hr is
    // a success.
    const uint32_t n = static_cast<uint32_t>(end.QuadPart);
    if (SUCCEEDED(hr)) {
        out->resize(at + kByValueHead + n);
        stm->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        hr = n ? stm->Read(out->data() + at + kByValueHead, n, &got) : S_OK;
        // A short read can come back as S_FALSE, a success, so the count has to be compared as
        // well.
        if (SUCCEEDED(hr) && got != n) hr = STG_E_READFAULT;
    }
    stm->Release();
    if (FAILED(hr)) {
        out->resize(at);
        return hr;
    }
    // Taken only after the resize, which may have moved the vector's storage.
    uint8_t* p = out->data() + at;
    p[0] = kByValueRef;
    // The head holds the mark at 0, the class at 1 to 16, the interface at 17 to 32 and the length
    // at 33 to 36. memcpy is needed because these offsets are not aligned for their types.
    std::memcpy(p + 1, &cls, 16);
    std::memcpy(p + 17, &riid, 16);
    std::memcpy(p + 33, &n, 4);
    return S_OK;
}

// Takes the bytes without their head. On success ppv is non-null and holds a reference; on failure
// it is null.
HRESULT UnmarshalByValue(REFCLSID cls, REFIID riid, const uint8_t* bytes, size_t n, void** ppv) {
    *ppv = nullptr;
    // Must stay ahead of CoCreateInstance, which may load the class's module: a class without the
    // MarshalByValue key is turned away before any of its code runs.
    if (!MayUnmarshal(cls)) return CO_E_CLASS_DISALLOWED;
    IMarshal* m = nullptr;
    HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, reinterpret_cast<void**>(&m));
    if (FAILED(hr)) return hr;
    IStream* stm = nullptr;
    hr = ViewStream::CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(&stm), bytes, n);
    if (FAILED(hr)) {
        m->Release();
        return hr;
    }
    hr = m->UnmarshalInterface(stm, riid, ppv);
    stm->Release();
    m->Release();
    if (SUCCEEDED(hr) && !*ppv) hr = E_NOINTERFACE;
    // An object delivered along with a failure would leak, since callers ignore ppv when the
    // result is an error.
    if (FAILED(hr) && *ppv) {
        static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
    }
    return hr;
}

namespace {

// One per process. An entry holds the object, or for an object that travels
// by value the copy's bytes taken at registration.
class GlobalTable final : public IGlobalInterfaceTable, public IClassFactory {
public:
    // Both bases derive from IUnknown separately, so IID_IUnknown has to pick the same one each
    // time for pointer comparisons to identify the object. No reference is counted, as the counts
    // below are constants.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) *ppv = static_cast<IGlobalInterfaceTable*>(this);
        else if (riid == IID_IClassFactory) *ppv = static_cast<IClassFactory*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Creates nothing: every caller gets the one table, which is why the table can act as its own
    // class factory.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    // Calls into the object happen before mu_ is taken, so an object that uses the table from its
    // own QueryInterface or marshaling does not deadlock.
    HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) override {
        if (!cookie) return E_INVALIDARG;
        *cookie = 0;
        if (!unk) return E_INVALIDARG;
        Entry e;
        e.iid = riid;
        IMarshal* m = nullptr;
        CLSID cls;
        if (TravelsByValue(unk, riid, MSHCTX_INPROC, &m, &cls)) {
            e.cls = cls;
            HRESULT hr = MarshalByValue(m, unk, riid, cls, MSHCTX_INPROC, &e.bytes);
            m->Release();
            if (FAILED(hr)) return hr;
        } else {
            // The reference gained here belongs to the entry until RevokeInterfaceFromGlobal
            // releases it.
            HRESULT hr = unk->QueryInterface(riid, reinterpret_cast<void**>(&e.object));
            if (FAILED(hr)) return hr;
            if (!e.object) return E_NOINTERFACE;
        }
        std::lock_guard<std::mutex> l(mu_);
        *cookie = next_++;
        entries_.emplace(*cookie, std::move(e));
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
        IUnknown* drop = nullptr;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            drop = it->second.object;
            entries_.erase(it);
        }
        // Released after the lock is gone, because the last Release may run a destructor that
        // calls back into the table, and mu_ is not recursive.
        if (drop) drop->Release();
        return S_OK;
    }

    // Under the lock it takes its own reference or its own copy of the bytes, so a revoke on
    // another thread cannot pull them away. The rest runs unlocked. A by-value entry is rebuilt on
    // each call.
    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* object = nullptr;
        CLSID cls = GUID_NULL;
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            object = it->second.object;
            if (object) object->AddRef();
            else cls = it->second.cls, bytes = it->second.bytes;
        }
        if (!object)
            return UnmarshalByValue(cls, riid, bytes.data() + kByValueHead, bytes.size() - kByValueHead, ppv);
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

private:
    // A null object marks a by-value entry. The pointer is raw and Entry has no destructor, so
    // whoever erases an entry must release the object.
    struct Entry {
        IID iid = GUID_NULL;
        IUnknown* object = nullptr;
        CLSID cls = GUID_NULL;
        std::vector<uint8_t> bytes;  // the by-value reference, head included
    };
    std::mutex mu_;
    // Starts at 1, since registration leaves 0 in the cookie when it fails.
    DWORD next_ = 1;
    std::map<DWORD, Entry> entries_;
};

GlobalTable& TheTable() {
    static auto* t = new GlobalTable;  // lives for the process: entries may be fetched until its end
    return *t;
}

}  // namespace

// CLASS_E_CLASSNOTAVAILABLE tells CoGetClassObject to go on to registered and in-process classes;
// any other result ends its search. It must therefore not be returned for a class handled here.
HRESULT BuiltInClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_StdGlobalInterfaceTable) return TheTable().QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qv::com_internal

extern "C" {

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stm) {
    if (!stm) return E_INVALIDARG;
    *stm = nullptr;
    if (!unk) return E_INVALIDARG;
    IStream* s = SHCreateMemStream(nullptr, 0);
    if (!s) return E_OUTOFMEMORY;
    HRESULT hr = CoMarshalInterface(s, riid, unk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    LARGE_INTEGER zero{};
    // The stream stands behind the written data; without going back to the start the receiving
    // thread would begin reading at the end.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    *stm = s;
    return S_OK;
}

// Consumes the stream on every path, even when ppv is null or unmarshaling fails, so the caller
// must not release or reuse it afterwards.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stm, REFIID riid, void** ppv) {
    if (!ppv) {
        if (stm) stm->Release();
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!stm) return E_INVALIDARG;
    HRESULT hr = CoUnmarshalInterface(stm, riid, ppv);
    stm->Release();
    return hr;
}

}  // extern "C"
