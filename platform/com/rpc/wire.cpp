// Encoding and checked decoding of frames and call values.
#include "com/rpc/wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace qv::rpc {
namespace {

constexpr uint32_t kNullText = 0xFFFFFFFFu;
constexpr uint16_t kMaxDims = 32;

bool ElementOk(VARTYPE vt) {
    return ScalarSize(vt) || vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// Least bytes one element takes on the wire, so a count cannot ask for more
// memory than the message could fill.
size_t MinWire(VARTYPE vt) {
    if (size_t n = ScalarSize(vt)) return n;
    if (vt == VT_BSTR) return 4;
    if (vt == VT_VARIANT) return 2;
    return 1;  // interface reference
}

HRESULT PutItf(Writer& w, IUnknown* p, const IID& iid, ItfCodec* codec) {
    if (!codec) return DISP_E_BADVARTYPE;
    return codec->Put(w, p, iid);
}

HRESULT PutArray(Writer& w, SAFEARRAY* sa, ItfCodec* codec, int depth) {
    VARTYPE vt = VT_EMPTY;
    if (!sa) {
        w.U16(VT_EMPTY);
        return S_OK;
    }
    if (FAILED(SafeArrayGetVartype(sa, &vt)) || !ElementOk(vt) || sa->cDims == 0 || sa->cDims > kMaxDims) return DISP_E_BADVARTYPE;
    w.U16(vt);
    w.U16(sa->cDims);
    size_t cells = 1;
    // Left to right, as SafeArrayCreate takes them (stored rightmost first).
    for (int i = sa->cDims - 1; i >= 0; --i) {
        w.U32(sa->rgsabound[i].cElements);
        w.U32(static_cast<uint32_t>(sa->rgsabound[i].lLbound));
        cells *= sa->rgsabound[i].cElements;
    }
    if (!cells) return S_OK;
    const auto* data = static_cast<const uint8_t*>(sa->pvData);
    if (!data) return E_INVALIDARG;
    if (size_t n = ScalarSize(vt)) {
        if (cells > kMaxMessage / n) return E_OUTOFMEMORY;
        w.Lend(data, cells * n);
        return S_OK;
    }
    for (size_t i = 0; i < cells; ++i) {
        const void* cell = data + i * sa->cbElements;
        HRESULT hr = S_OK;
        if (vt == VT_BSTR) w.Bstr(*static_cast<const BSTR*>(cell));
        else if (vt == VT_VARIANT) hr = PutVariant(w, *static_cast<const VARIANT*>(cell), codec, nullptr, depth + 1);
        else hr = PutItf(w, *static_cast<IUnknown* const*>(cell), vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, codec);
        if (FAILED(hr)) return hr;
        if (w.bodySize() > kMaxMessage) return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Null for an empty reference; throws on malformed input.
SAFEARRAY* GetArray(Reader& r, ItfCodec* codec, int depth) {
    VARTYPE vt = r.U16();
    if (vt == VT_EMPTY) return nullptr;
    if (!ElementOk(vt)) throw WireError{"bad array element type"};
    uint16_t dims = r.U16();
    if (dims == 0 || dims > kMaxDims) throw WireError{"bad array dimensions"};
    SAFEARRAYBOUND b[kMaxDims];
    // Counted over all bounds first: a later empty dimension makes the array
    // empty however large the others are.
    size_t cells = 1;
    bool empty = false;
    for (uint16_t i = 0; i < dims; ++i) {
        b[i].cElements = r.U32();
        b[i].lLbound = static_cast<LONG>(r.U32());
        if (b[i].cElements == 0) empty = true;
        else cells = cells > SIZE_MAX / b[i].cElements ? SIZE_MAX : cells * b[i].cElements;
    }
    if (empty) cells = 0;
    if (cells > r.left() / MinWire(vt)) throw WireError{"array larger than its message"};
    SAFEARRAY* sa = SafeArrayCreate(vt, dims, b);
    if (!sa) throw WireError{"array cannot be made"};
    try {
        auto* data = static_cast<uint8_t*>(sa->pvData);
        if (size_t n = ScalarSize(vt)) {
            if (cells) r.Raw(data, cells * n);
        } else {
            for (size_t i = 0; i < cells; ++i) {
                void* cell = data + i * sa->cbElements;
                if (vt == VT_BSTR) {
                    *static_cast<BSTR*>(cell) = r.Bstr();
                } else if (vt == VT_VARIANT) {
                    GetVariant(r, static_cast<VARIANT*>(cell), codec, depth + 1);
                } else {
                    if (!codec) throw WireError{"interface where none may be"};
                    *static_cast<IUnknown**>(cell) = codec->Get(r);
                }
            }
        }
    } catch (...) {
        SafeArrayDestroy(sa);
        throw;
    }
    return sa;
}

}  // namespace

size_t ScalarSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
    }
}

void Writer::Bstr(BSTR b) {
    if (!b) {
        U32(kNullText);
        return;
    }
    UINT n = SysStringByteLen(b);
    U32(n);
    Lend(b, n);
}

void Writer::Text(const char16_t* s) {
    if (!s) {
        U32(kNullText);
        return;
    }
    size_t n = std::char_traits<char16_t>::length(s) * 2;
    U32(static_cast<uint32_t>(n));
    Raw(s, n);
}

void Writer::Finish(uint8_t kind, uint32_t callId, uint8_t flags) {
    FrameHeader h{static_cast<uint32_t>(bodySize()), kind, flags, 0, callId};
    std::memcpy(buf_.data(), &h, sizeof h);
}

BSTR Reader::Bstr() {
    uint32_t n = U32();
    if (n == kNullText) return nullptr;
    if (n > left()) throw WireError{"text longer than its message"};
    BSTR b = SysAllocStringByteLen(reinterpret_cast<const char*>(p_), n);
    if (!b) throw WireError{"out of memory"};
    p_ += n;
    return b;
}

HRESULT PutVariant(Writer& w, const VARIANT& in, ItfCodec* codec, const IID* itfIid, int depth) {
    if (depth > kMaxDepth) return DISP_E_BADVARTYPE;
    const VARIANT* v = &in;
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
        if (!v->pvarVal) return E_POINTER;
        return PutVariant(w, *v->pvarVal, codec, itfIid, depth + 1);
    }
    VARTYPE vt = v->vt & ~VT_BYREF;
    bool byref = (v->vt & VT_BYREF) != 0;
    if (byref && !v->byref) return E_POINTER;
    if (vt & VT_ARRAY) {
        if ((vt & ~VT_ARRAY) & ~VT_TYPEMASK) return DISP_E_BADVARTYPE;
        w.U16(VT_ARRAY);
        return PutArray(w, byref ? *v->pparray : v->parray, codec, depth);
    }
    if (size_t n = ScalarSize(vt)) {
        w.U16(vt);
        w.Raw(byref ? v->byref : static_cast<const void*>(&v->llVal), n);
        return S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        if (byref) return DISP_E_BADVARTYPE;
        w.U16(vt);
        return S_OK;
    case VT_BSTR:
        w.U16(vt);
        w.Bstr(byref ? *v->pbstrVal : v->bstrVal);
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        w.U16(vt);
        IUnknown* p = byref ? *v->ppunkVal : v->punkVal;
        return PutItf(w, p, itfIid ? *itfIid : vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, codec);
    }
    default:
        return DISP_E_BADVARTYPE;
    }
}

void GetVariant(Reader& r, VARIANT* out, ItfCodec* codec, int depth) {
    if (depth > kMaxDepth) throw WireError{"values nested too deeply"};
    VARTYPE vt = r.U16();
    if (vt == VT_ARRAY) {
        SAFEARRAY* sa = GetArray(r, codec, depth);
        VARTYPE et = VT_VARIANT;
        if (sa) SafeArrayGetVartype(sa, &et);
        out->vt = static_cast<VARTYPE>(VT_ARRAY | et);
        out->parray = sa;
        return;
    }
    if (size_t n = ScalarSize(vt)) {
        out->llVal = 0;
        r.Raw(&out->llVal, n);
        out->vt = vt;
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        out->vt = vt;
        return;
    case VT_BSTR:
        out->bstrVal = r.Bstr();
        out->vt = VT_BSTR;
        return;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (!codec) throw WireError{"interface where none may be"};
        out->punkVal = codec->Get(r);
        out->vt = vt;
        return;
    default:
        throw WireError{"bad value type"};
    }
}

void PutBytes(Writer& w, const void* p, size_t n) {
    w.U16(VT_ARRAY);
    if (!p) {
        w.U16(VT_EMPTY);
        return;
    }
    w.U16(VT_UI1);
    w.U16(1);
    w.U32(static_cast<uint32_t>(n));
    w.U32(0);
    if (n) w.Lend(p, n);
}

int64_t IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v.ullVal);
    default: return 0;
    }
}

bool SendAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool SendFrame(int fd, const Writer& w) {
    iovec v[Writer::kMaxPieces];
    size_t count = 0;
    w.Pieces([&](const void* p, size_t n) { v[count++] = {const_cast<void*>(p), n}; });
    msghdr m{};
    m.msg_iov = v;
    for (size_t first = 0; first < count;) {
        m.msg_iov = v + first;
        m.msg_iovlen = count - first;
        ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        // A short write: on from the first piece not wholly sent.
        for (auto left = static_cast<size_t>(k); left;) {
            size_t take = std::min(left, v[first].iov_len);
            v[first].iov_base = static_cast<uint8_t*>(v[first].iov_base) + take;
            v[first].iov_len -= take;
            left -= take;
            if (!v[first].iov_len) ++first;
        }
        while (first < count && !v[first].iov_len) ++first;
    }
    return true;
}

namespace {
// Bytes a frame's body grows by per read.
constexpr size_t kRecvStep = 64u << 10;

bool RecvAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void CheckSize(const FrameHeader& h, uint32_t limit) {
    if (h.size > limit || h.size > kMaxMessage) throw WireError{"message larger than the limit"};
}

// The body grows as its bytes come: an announced size alone takes no memory.
bool RecvBody(int fd, uint32_t size, std::vector<uint8_t>* body) {
    while (body->size() < size) {
        size_t got = body->size();
        body->resize(got + std::min<size_t>(size - got, kRecvStep));
        if (!RecvAll(fd, body->data() + got, body->size() - got)) return false;
    }
    return true;
}
}  // namespace

bool RecvFrame(int fd, FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit) {
    if (!RecvAll(fd, h, sizeof *h)) return false;
    CheckSize(*h, limit);
    body->clear();
    return RecvBody(fd, h->size, body);
}

bool FrameReader::Fill(size_t n) {
    if (!buf_) buf_.reset(new uint8_t[cap_]);
    if (begin_ == end_) begin_ = end_ = 0;
    if (cap_ - begin_ < n) {
        std::memmove(buf_.get(), buf_.get() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    while (buffered() < n) {
        ssize_t k = ::recv(fd_, buf_.get() + end_, cap_ - end_, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        end_ += static_cast<size_t>(k);
    }
    return true;
}

bool FrameReader::Direct(FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit) {
    // Some room over the last size: a slightly larger frame still comes in one read.
    body->resize(expect_ + expect_ / 8);
    iovec v[2] = {{h, sizeof *h}, {body->data(), body->size()}};
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = 2;
    ssize_t k;
    do k = ::recvmsg(fd_, &m, 0);
    while (k < 0 && errno == EINTR);
    if (k <= 0) return false;
    auto got = static_cast<size_t>(k);
    if (got < sizeof *h) {
        if (!RecvAll(fd_, reinterpret_cast<uint8_t*>(h) + got, sizeof *h - got)) return false;
        got = sizeof *h;
    }
    got -= sizeof *h;
    CheckSize(*h, limit);
    if (got > h->size) {
        // The start of the frames after it: they wait in the buffer.
        size_t ahead = got - h->size;
        if (!buf_ || cap_ < ahead) {
            cap_ = std::max(kCapacity, ahead);
            buf_.reset(new uint8_t[cap_]);
        }
        std::memcpy(buf_.get(), body->data() + h->size, ahead);
        begin_ = 0;
        end_ = ahead;
        got = h->size;
    }
    body->resize(got);
    return got == h->size || RecvBody(fd_, h->size, body);
}

bool FrameReader::Next(FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit) {
    bool ok;
    if (!buffered() && expect_) {
        ok = Direct(h, body, limit);
    } else {
        if (!buffered() && cap_ > kCapacity) {
            // What Direct read ahead is gone: the buffer shrinks back.
            buf_.reset();
            cap_ = kCapacity;
        }
        if (!Fill(sizeof *h)) return false;
        std::memcpy(h, buf_.get() + begin_, sizeof *h);
        begin_ += sizeof *h;
        CheckSize(*h, limit);
        size_t here = std::min<size_t>(h->size, buffered());
        // Room for what came and the next read: the rest then lands in place.
        body->clear();
        body->reserve(std::min<size_t>(h->size, here + kRecvStep));
        body->assign(buf_.get() + begin_, buf_.get() + begin_ + here);
        begin_ += here;
        // The buffer is empty now: the rest is read straight into the body.
        ok = here == h->size || RecvBody(fd_, h->size, body);
    }
    if (ok) expect_ = h->size + sizeof *h > kCapacity && h->size <= kDirectMax ? h->size : 0;
    return ok;
}

}  // namespace qv::rpc
