// libFuzzer harness of the cross-process wire decoder: the input is what a
// peer sends on a connection (frames, each a call header and its values).
// Decoding may refuse it but must not crash, leak or accept what it cannot
// write back; what it accepts is written back to the same bytes.
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "com/rpc/wire.h"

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

// References as the sessions write them: kind (0 none, 1 or 2), oid, iid.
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
        if (kind != 1 && kind != 2) throw qv::rpc::WireError{"bad interface reference"};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
