// Sessions: the objects lent to the peer and held of it, and the channel
// a call to the peer goes on.
#include "com/rpc/session-private.h"
#include "com/runtime.h"

#include <unistd.h>
#include <cstring>

namespace qv::rpc {

// ---- this thread's calls -----------------------------------------------------
thread_local CallFrame* tFrame = nullptr;
thread_local ExportLog* tExportLog = nullptr;

namespace {

// The client channels of this thread, one per session; closed when the thread ends.
struct ThreadChannels {
    std::map<Session*, std::shared_ptr<Channel>> byPeer;
    ~ThreadChannels() {
        for (auto& [s, ch] : byPeer) ch->Shutdown();
    }
};
thread_local ThreadChannels tChannels;

}  // namespace

thread_local Session* tMarshalTarget = nullptr;

DWORD CallerProcessId() { return tFrame ? tFrame->callerPid : static_cast<DWORD>(getpid()); }

// ---- Session ----------------------------------------------------------------------
Session::~Session() = default;

void Session::SetToken(const uint8_t* t) { std::memcpy(token_, t, sizeof token_); }

void Session::AddChannel(const std::shared_ptr<Channel>& ch) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = channels_.begin(); it != channels_.end();) it = it->expired() ? channels_.erase(it) : std::next(it);
    channels_.push_back(ch);
}

size_t Session::ChannelCount() {
    std::lock_guard<std::mutex> l(mu_);
    size_t n = 0;
    for (auto& w : channels_) n += !w.expired();
    return n;
}

std::shared_ptr<Channel> Session::ChannelForCall(HRESULT* hr) {
    *hr = S_OK;
    if (!alive_.load()) {
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    for (CallFrame* f = tFrame; f; f = f->prev)
        if (f->ch->session() == this) return f->ch->shared_from_this();
    if (server_) {
        auto m = main();
        if (!m) *hr = RPC_E_DISCONNECTED;
        return m;
    }
    auto& mine = tChannels.byPeer;
    for (auto it = mine.begin(); it != mine.end();) {
        if (!it->first->alive()) {
            it->second->Shutdown();
            it = mine.erase(it);
        } else {
            ++it;
        }
    }
    auto it = mine.find(this);
    if (it != mine.end()) return it->second;
    int fd = ConnectChannel(path, token_, nullptr, nullptr);
    if (fd < 0) {
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    auto ch = std::make_shared<Channel>(fd, shared_from_this(), false);
    AddChannel(ch);
    mine[this] = ch;
    return ch;
}

HRESULT Session::Put(Writer& w, IUnknown* p, const IID& iid) {
    if (!p) {
        w.U8(0);
        return S_OK;
    }
    // A proxy of the peer's own object goes home as the peer's reference.
    ProxyManager* pm = nullptr;
    if (SUCCEEDED(p->QueryInterface(kIidProxyManager, reinterpret_cast<void**>(&pm))) && pm) {
        if (pm->session() == this) {
            // The proxy stays until the peer has taken the reference (kind 3).
            uint64_t oid = pm->oid();
            if (!Pin(pm)) {
                pm->Release();
                return RPC_E_DISCONNECTED;
            }
            if (tExportLog) tExportLog->pins.emplace_back(this, oid);
            w.U8(3);
            w.U64(oid);
            w.Guid(iid);
            return S_OK;
        }
        pm->Release();
    }
    IMarshal* m = nullptr;
    CLSID cls;
    // An object that travels by value writes itself.
    if (qv::com_internal::TravelsByValue(p, iid, MSHCTX_LOCAL, &m, &cls)) {
        Session* prev = tMarshalTarget;
        tMarshalTarget = this;
        std::vector<uint8_t> bytes;
        HRESULT hr = qv::com_internal::MarshalByValue(m, p, iid, cls, MSHCTX_LOCAL, &bytes);
        tMarshalTarget = prev;
        m->Release();
        if (SUCCEEDED(hr)) w.Raw(bytes.data(), bytes.size());
        return hr;
    }
    // An object that marshals itself writes a standard reference (of
    // whatever object it chooses) through CoMarshalInterface.
    if (SUCCEEDED(p->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m))) && m) {
        CLSID cls = GUID_NULL;
        HRESULT hr = m->GetUnmarshalClass(iid, p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &cls);
        if (SUCCEEDED(hr) && cls == CLSID_StdMarshal) {
            IStream* stm = SHCreateMemStream(nullptr, 0);
            if (!stm) {
                m->Release();
                return E_OUTOFMEMORY;
            }
            Session* prev = tMarshalTarget;
            tMarshalTarget = this;
            hr = m->MarshalInterface(stm, iid, p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
            tMarshalTarget = prev;
            if (SUCCEEDED(hr)) {
                LARGE_INTEGER zero{};
                ULARGE_INTEGER end{};
                stm->Seek(zero, STREAM_SEEK_CUR, &end);
                stm->Seek(zero, STREAM_SEEK_SET, nullptr);
                std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
                ULONG got = 0;
                stm->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
                if (got == 25 && (bytes[0] == 1 || bytes[0] == 2)) w.Raw(bytes.data(), got);
                else hr = E_UNEXPECTED;
            }
            stm->Release();
            m->Release();
            return hr;
        }
        m->Release();
    }
    return Export(w, p, iid);
}

HRESULT Session::Export(Writer& w, IUnknown* p, const IID& iid) {
    if (!alive_.load()) return RPC_E_DISCONNECTED;
    // No proxy for it on the other side: the reference would arrive as nothing.
    if (iid != IID_IUnknown && !FindInterface(iid)) return REGDB_E_IIDNOTREG;
    IUnknown* itf = nullptr;
    HRESULT hr = p->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr) || !itf) return FAILED(hr) ? hr : E_NOINTERFACE;
    IUnknown* id = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) {
        itf->Release();
        return E_NOINTERFACE;
    }
    uint64_t oid;
    IUnknown* dropItf = nullptr;
    IUnknown* dropId = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        ExportEntry* e;
        auto it = byIdentity_.find(id);
        if (it != byIdentity_.end()) {
            e = exports_[it->second];
            dropId = id;
        } else {
            e = new ExportEntry{nextOid_++, id, 0, {}};
            exports_[e->oid] = e;
            byIdentity_[id] = e->oid;
        }
        e->refs++;
        auto [slot, added] = e->itfs.emplace(iid, itf);
        if (!added) dropItf = itf;
        oid = e->oid;
    }
    if (dropItf) dropItf->Release();
    if (dropId) dropId->Release();
    if (tExportLog) tExportLog->oids.emplace_back(this, oid);
    w.U8(1);
    w.U64(oid);
    w.Guid(iid);
    return S_OK;
}

void Session::Unexport(uint64_t oid, int64_t n) {
    ExportEntry* gone = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = exports_.find(oid);
        if (it == exports_.end()) return;
        it->second->refs -= n;
        if (it->second->refs <= 0) {
            gone = it->second;
            exports_.erase(it);
            byIdentity_.erase(gone->identity);
        }
    }
    if (gone) {
        for (auto& [iid, itf] : gone->itfs) itf->Release();
        gone->identity->Release();
        delete gone;
    }
}

bool Session::Pin(ProxyManager* pm) {
    std::lock_guard<std::mutex> l(mu_);
    if (!alive_.load()) return false;
    pins_.emplace(pm->oid(), pm);
    return true;
}

void Session::Unpin(uint64_t oid, int64_t n) {
    std::vector<ProxyManager*> gone;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto it = pins_.find(oid); n > 0 && it != pins_.end() && it->first == oid; --n) {
            gone.push_back(it->second);
            it = pins_.erase(it);
        }
    }
    for (ProxyManager* pm : gone) pm->Release();
}

IUnknown* Session::Exported(uint64_t oid, const GUID& iid, bool queryIfMissing) {
    IUnknown* identity = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = exports_.find(oid);
        if (it == exports_.end()) return nullptr;
        auto f = it->second->itfs.find(iid);
        if (f != it->second->itfs.end()) {
            f->second->AddRef();
            return f->second;
        }
        identity = it->second->identity;
        identity->AddRef();
    }
    // Interfaces are cached as the peer learns of them; a call names one it was given.
    (void)queryIfMissing;
    IUnknown* itf = nullptr;
    identity->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    identity->Release();
    if (!itf) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    auto it = exports_.find(oid);
    if (it != exports_.end() && it->second->itfs.emplace(iid, itf).second) itf->AddRef();  // the entry keeps one
    return itf;
}

size_t Session::ExportCount() {
    std::lock_guard<std::mutex> l(mu_);
    return exports_.size();
}

IUnknown* Session::Get(Reader& r) {
    uint8_t kind = r.U8();
    if (kind == 0) return nullptr;
    if (kind == qv::com_internal::kByValueRef) {
        // A copy: a class off the allow-list, or bytes it refuses, arrive as nothing.
        CLSID cls = r.Guid();
        GUID iid = r.Guid();
        uint32_t n = r.U32();
        if (n > r.left()) throw WireError{"message too short"};
        std::vector<uint8_t> bytes(n);
        if (n) r.Raw(bytes.data(), n);
        Session* prev = tMarshalTarget;
        tMarshalTarget = this;
        void* p = nullptr;
        qv::com_internal::UnmarshalByValue(cls, iid, bytes.data(), n, &p);
        tMarshalTarget = prev;
        return static_cast<IUnknown*>(p);
    }
    if (kind > 3) throw WireError{"bad interface reference"};
    uint64_t oid = r.U64();
    GUID iid = r.Guid();
    if (kind >= 2) {
        IUnknown* p = Exported(oid, iid, true);
        // The peer keeps its proxy for a kind 3 reference until told it arrived.
        if (kind == 3) PostRefs(kTaken, oid, 1);
        return p;
    }
    ProxyManager* pm = nullptr;
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = imports_.find(oid);
        if (it != imports_.end()) {
            pm = it->second;
        } else {
            pm = new ProxyManager(shared_from_this(), oid);
            imports_[oid] = pm;
        }
        ++pm->refs_;
        pm->remoteRefs++;
    }
    IUnknown* p = pm->ProxyFor(iid);
    pm->Release();
    return p;
}

void Session::DropImport(ProxyManager* pm, uint32_t remoteRefs) { PostRefs(kRelease, pm->oid(), remoteRefs); }

void Session::PostRefs(uint8_t kind, uint64_t oid, uint32_t n) {
    if (!n || !alive_.load()) return;
    auto m = main();
    if (!m) return;
    Writer w;
    w.U32(1);
    w.U64(oid);
    w.U32(n);
    m->Post(w, kind);
}

void Session::End() {
    if (!alive_.exchange(false)) return;
    std::vector<ExportEntry*> gone;
    std::vector<std::weak_ptr<Channel>> chans;
    std::shared_ptr<Channel> m;
    std::multimap<uint64_t, ProxyManager*> pins;
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto& [oid, e] : exports_) gone.push_back(e);
        exports_.clear();
        byIdentity_.clear();
        pins.swap(pins_);
        chans.swap(channels_);
        m.swap(main_);
    }
    for (auto& w : chans)
        if (auto c = w.lock()) c->Shutdown();
    if (m) m->Shutdown();
    for (ExportEntry* e : gone) {
        for (auto& [iid, itf] : e->itfs) itf->Release();
        e->identity->Release();
        delete e;
    }
    for (auto& [oid, pm] : pins) pm->Release();
    SessionEnded(this);
}

}  // namespace qv::rpc
