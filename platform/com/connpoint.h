// Connection points: a reusable connection point for one outgoing interface
// and the container side (FindConnectionPoint / EnumConnectionPoints).
//
//   class CFoo : public qv::ComObject<CFoo, qv::DispatchImpl<CFoo, IFoo>,
//                                     qv::ConnectionPointContainerImpl<CFoo>> {
//   public:
//       CFoo() : events_(this) { AddConnectionPoint(&events_); }
//       void Fire() { for (auto& s : events_.Sinks()) s->OnThing(); }
//   private:
//       qv::ConnectionPoint<_IFooEvents> events_;
//   };
//
// The connection point lives inside its container and shares its reference
// count. Sinks are held with a reference; Sinks() hands out a snapshot, so a
// sink may Unadvise (or Advise) while an event is being delivered.
#pragma once
#include <mutex>
#include <utility>
#include <vector>
#include "ConnectionPoints.h"
#include "com/object.h"

namespace qv {

namespace cp_detail {
// IEnumConnections / IEnumConnectionPoints over a fixed list of references.
template <class Enum, class Item> class Enumerator final : public ComObject<Enumerator<Enum, Item>, Enum> {
public:
    Enumerator(std::vector<Item> items, size_t pos) : items_(std::move(items)), pos_(pos) {
        for (Item& i : items_) addRef(i);
    }
    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++];
            addRef(out[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::lock_guard<std::mutex> l(m_);
        size_t left = items_.size() - pos_;
        if (count > left) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += count;
        return S_OK;
    }
    HRESULT Reset() override {
        std::lock_guard<std::mutex> l(m_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        return Enumerator::CreateInstance(nullptr, QV_IID_OF(Enum), reinterpret_cast<void**>(out), items_, pos_);
    }

private:
    ~Enumerator() override {
        for (Item& i : items_) release(i);
    }
    static void addRef(CONNECTDATA& c) { if (c.pUnk) c.pUnk->AddRef(); }
    static void release(CONNECTDATA& c) { if (c.pUnk) c.pUnk->Release(); }
    static void addRef(IConnectionPoint* p) { if (p) p->AddRef(); }
    static void release(IConnectionPoint* p) { if (p) p->Release(); }
    std::mutex m_;
    std::vector<Item> items_;
    size_t pos_;
};
}  // namespace cp_detail

// The connection point for outgoing interface Sink (a dispinterface passes
// IDispatch as Sink and its own IID to the constructor).
template <class Sink> class ConnectionPoint final : public IConnectionPoint {
public:
    explicit ConnectionPoint(IConnectionPointContainer* container, const IID& iid = QV_IID_OF(Sink))
        : container_(container), iid_(iid) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() { UnadviseAll(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = container_;
        container_->AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        Sink* s = nullptr;
        if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&s))) || !s) return CONNECT_E_CANNOTCONNECT;
        std::lock_guard<std::mutex> l(m_);
        DWORD c = nextCookie_++;
        if (c == 0) c = nextCookie_++;
        sinks_.push_back({c, s});
        *cookie = c;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        Sink* gone = nullptr;
        {
            std::lock_guard<std::mutex> l(m_);
            for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
                if (it->first == cookie) {
                    gone = it->second;
                    sinks_.erase(it);
                    break;
                }
        }
        if (!gone) return CONNECT_E_NOCONNECTION;
        gone->Release();  // outside the lock: the sink's destructor may call back
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** out) override {
        if (!out) return E_POINTER;
        std::vector<CONNECTDATA> items;
        {
            std::lock_guard<std::mutex> l(m_);
            for (auto& [c, s] : sinks_) items.push_back({s, c});
            // The enumerator takes its own references before the lock is left.
            return cp_detail::Enumerator<IEnumConnections, CONNECTDATA>::CreateInstance(
                nullptr, IID_IEnumConnections, reinterpret_cast<void**>(out), std::move(items), size_t{0});
        }
    }

    // The connected sinks at this moment, each with a reference of its own.
    std::vector<ComPtr<Sink>> Sinks() const {
        std::lock_guard<std::mutex> l(m_);
        std::vector<ComPtr<Sink>> out;
        out.reserve(sinks_.size());
        for (auto& [c, s] : sinks_) out.emplace_back(s);
        return out;
    }
    // Calls f(Sink*) for each sink of a snapshot.
    template <class F> void ForEach(F&& f) const {
        for (auto& s : Sinks()) f(s.get());
    }
    size_t Count() const {
        std::lock_guard<std::mutex> l(m_);
        return sinks_.size();
    }
    // Drops every connection (the container's shutdown).
    void UnadviseAll() {
        std::vector<std::pair<DWORD, Sink*>> gone;
        {
            std::lock_guard<std::mutex> l(m_);
            gone.swap(sinks_);
        }
        for (auto& [c, s] : gone) s->Release();
    }

private:
    IConnectionPointContainer* container_;
    IID iid_;
    mutable std::mutex m_;
    std::vector<std::pair<DWORD, Sink*>> sinks_;
    DWORD nextCookie_ = 1;
};

// IConnectionPointContainer for a class Derived whose connection points are
// members (added once in the constructor with AddConnectionPoint).
template <class Derived> class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (IConnectionPoint* cp : points_) {
            IID iid;
            if (SUCCEEDED(cp->GetConnectionInterface(&iid)) && iid == riid) {
                cp->AddRef();
                *out = cp;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (!out) return E_POINTER;
        return cp_detail::Enumerator<IEnumConnectionPoints, IConnectionPoint*>::CreateInstance(
            nullptr, IID_IEnumConnectionPoints, reinterpret_cast<void**>(out), points_, size_t{0});
    }

protected:
    void AddConnectionPoint(IConnectionPoint* cp) { points_.push_back(cp); }

private:
    std::vector<IConnectionPoint*> points_;  // fixed after construction
};

template <class D> struct iid_traits<ConnectionPointContainerImpl<D>> : iid_traits<IConnectionPointContainer> {};

}  // namespace qv
