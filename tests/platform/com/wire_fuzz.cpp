// libFuzzer harness of the cross-process wire: the input is what a peer
// sends on a connection (frames, each a call header and its values).
// Decoding may refuse it but must not crash, leak or accept what it cannot
// write back; what it accepts is written back to the same bytes. The same
// frames then go to a session serving real objects (a box, oid 1, and a
// cell, oid 2): no call may reach an object as an interface it lacks, and
// no answer may name an object of the peer's that the session has already
// given back.
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "com/object.h"
#include "com/rpc/session.h"
#include "com/rpc/wire.h"
#include "kept_value.h"
#include "wire_fuzz.h"

namespace {

std::atomic<long> gLive{0};

// What an interface reference decodes to here: an object that counts itself.
class Stand final : public IUnknown {
public:
    Stand() { ++gLive; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        long n = --refs_;
        if (n == 0) {
            --gLive;
            delete this;
        }
        return static_cast<ULONG>(n);
    }

private:
    std::atomic<long> refs_{1};
};

// References as the sessions write them: kind (0 none, 1 to 3), oid, iid.
class Codec final : public qv::rpc::ItfCodec {
public:
    HRESULT Put(qv::rpc::Writer& w, IUnknown* p, const IID& iid) override {
        if (!p) {
            w.U8(0);
            return S_OK;
        }
        w.U8(1);
        w.U64(7);
        w.Guid(iid);
        return S_OK;
    }
    IUnknown* Get(qv::rpc::Reader& r) override {
        uint8_t kind = r.U8();
        if (kind == 0) return nullptr;
        if (kind > 3) throw qv::rpc::WireError{"bad interface reference"};
        r.U64();
        r.Guid();
        return new Stand;
    }
};

// Decodes one request body; false when it was refused.
bool Decode(const std::vector<uint8_t>& body, Codec& codec) {
    qv::rpc::Reader r(body.data(), body.size());
    std::vector<VARIANT> values;
    bool ok = true;
    try {
        r.U64();
        r.Guid();
        r.U16();
        r.U32();
        while (!r.done()) {
            values.emplace_back();
            VariantInit(&values.back());
            qv::rpc::GetVariant(r, &values.back(), &codec);
        }
    } catch (const qv::rpc::WireError&) {
        ok = false;
    }
    // Every value accepted can be written again, and reads back to the same bytes.
    for (VARIANT& v : values) {
        qv::rpc::Writer once, twice;
        if (FAILED(qv::rpc::PutVariant(once, v, &codec))) std::abort();
        qv::rpc::Reader again(once.data() + sizeof(qv::rpc::FrameHeader), once.bodySize());
        VARIANT copy;
        VariantInit(&copy);
        try {
            qv::rpc::GetVariant(again, &copy, &codec);
        } catch (const qv::rpc::WireError&) {
            std::abort();
        }
        if (!again.done() || FAILED(qv::rpc::PutVariant(twice, copy, &codec)) || once.size() != twice.size() ||
            std::memcmp(once.data(), twice.data(), once.size()) != 0)
            std::abort();
        VariantClear(&copy);
        VariantClear(&v);
    }
    return ok;
}

// ---- the session's dispatch path ------------------------------------------------
std::atomic<long> gObjects{0};

class Cell final : public qv::ComObject<Cell, IFuzzCell> {
public:
    Cell() { ++gObjects; }
    HRESULT Describe(BSTR prefix, BSTR* text) override {
        if (!text) return E_POINTER;
        std::u16string t = prefix ? std::u16string(prefix, SysStringLen(prefix)) : u"";
        *text = SysAllocStringLen((t + u"cell").c_str(), static_cast<UINT>(t.size() + 4));
        return S_OK;
    }

private:
    ~Cell() override { --gObjects; }
};

class Box final : public qv::ComObject<Box, IFuzzBox> {
public:
    Box() { ++gObjects; }
    HRESULT Read(IFuzzCell* cell, BSTR* text) override {
        if (!cell || !text) return E_POINTER;
        BSTR prefix = SysAllocString(u"read: ");
        HRESULT hr = cell->Describe(prefix, text);
        SysFreeString(prefix);
        return hr;
    }
    HRESULT Swap(VARIANT value, VARIANT* previous) override { return kept_.Swap(value, previous); }
    HRESULT Echo(VARIANT value, VARIANT* back) override { return back ? VariantCopy(back, &value) : E_POINTER; }

private:
    ~Box() override { --gObjects; }
    qv::test::KeptValue kept_;
};

// A session that watches, as the peer would, what it sends: how many
// references to each of the peer's objects it was lent and gave back, and
// that an answer names none of them once it gave back every one.
class Watched final : public qv::rpc::Session {
public:
    explicit Watched(int peerFd) : Session(false, getpid()), fd_(peerFd) {}
    IUnknown* Get(qv::rpc::Reader& r) override {
        qv::rpc::Reader peek = r;
        try {
            if (peek.U8() == 1) {
                uint64_t oid = peek.U64();
                Drain();
                ++lent_[oid];
            }
        } catch (const qv::rpc::WireError&) {
        }
        return Session::Get(r);
    }
    HRESULT Put(qv::rpc::Writer& w, IUnknown* p, const IID& iid) override {
        size_t at = w.size();
        HRESULT hr = Session::Put(w, p, iid);
        if (SUCCEEDED(hr) && w.size() == at + 25 && (w.data()[at] == 2 || w.data()[at] == 3))
            homeward_.emplace_back(w.data() + at, w.data() + at + 25);
        return hr;
    }
    // Reads what the session sent so far.
    void Drain() {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out_.insert(out_.end(), buf, buf + n);
        }
        while (out_.size() >= sizeof(qv::rpc::FrameHeader)) {
            qv::rpc::FrameHeader h;
            std::memcpy(&h, out_.data(), sizeof h);
            if (out_.size() < sizeof h + h.size) break;
            const uint8_t* body = out_.data() + sizeof h;
            if (h.kind == qv::rpc::kRelease) Released(body, h.size);
            if (h.kind == qv::rpc::kReply) Answered(body, h.size);
            out_.erase(out_.begin(), out_.begin() + sizeof h + h.size);
        }
    }

private:
    void Released(const uint8_t* body, size_t n) {
        qv::rpc::Reader r(body, n);
        for (uint32_t k = r.U32(); k; --k) {
            uint64_t oid = r.U64();
            if ((released_[oid] += r.U32()) > lent_[oid]) std::abort();  // more given back than lent
        }
    }
    void Answered(const uint8_t* body, size_t n) {
        for (auto& ref : homeward_) {
            if (std::search(body, body + n, ref.begin(), ref.end()) == body + n) continue;
            uint64_t oid;
            std::memcpy(&oid, ref.data() + 1, 8);
            if (lent_[oid] <= released_[oid]) std::abort();  // names an object the peer no longer lends
        }
        homeward_.clear();
    }
    int fd_;
    std::vector<uint8_t> out_;
    std::map<uint64_t, int64_t> lent_, released_;
    std::vector<std::vector<uint8_t>> homeward_;
};

void Serve(const uint8_t* data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    std::weak_ptr<qv::rpc::Session> gone;
    {
        auto s = std::make_shared<Watched>(sv[0]);
        auto ch = std::make_shared<qv::rpc::Channel>(sv[1], s, false);
        s->SetMain(ch);
        gone = s;
        qv::rpc::Writer refs;
        qv::ComPtr<IFuzzBox> box = Box::Make<IFuzzBox>();
        qv::ComPtr<IFuzzCell> cell = Cell::Make<IFuzzCell>();
        s->Export(refs, box.get(), IID_IFuzzBox);  // oid 1
        s->Export(refs, cell.get(), IID_IFuzzCell);  // oid 2
        box.reset();
        cell.reset();
        if (qv::rpc::SendAll(sv[0], data, size)) {
            ::shutdown(sv[0], SHUT_WR);
            ch->Serve();  // requests are served on this thread, in order
        }
        s->End();
        s->Drain();
    }
    ::close(sv[0]);
    if (!gone.expired() || gObjects.load() != 0) std::abort();  // the ended session keeps nothing
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Serve(data, size);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    bool sent = qv::rpc::SendAll(sv[0], data, size);
    ::shutdown(sv[0], SHUT_WR);
    Codec codec;
    if (sent) {
        for (;;) {
            qv::rpc::FrameHeader h;
            std::vector<uint8_t> body;
            try {
                if (!qv::rpc::RecvFrame(sv[1], &h, &body)) break;
            } catch (const qv::rpc::WireError&) {
                if (h.size <= qv::rpc::kMaxMessage) std::abort();  // refused only for its size
                break;
            }
            if (h.size > qv::rpc::kMaxMessage) std::abort();
            if (!Decode(body, codec)) break;  // the connection would close here
        }
    }
    ::close(sv[0]);
    ::close(sv[1]);
    if (gLive.load() != 0) std::abort();  // a refused message keeps no reference
    return 0;
}
