// The wire form of cross-process calls: frames, and the values a call
// carries (integers, BSTRs, VARIANTs, SAFEARRAYs, interface references).
// Decoding trusts nothing: a short, oversized or inconsistent message throws
// WireError, and the connection it came on is closed.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "com/com.h"

namespace qv::rpc {

// Frames longer than this close the connection.
constexpr uint32_t kMaxMessage = 32u << 20;
constexpr uint32_t kProtocolVersion = 1;
// The hello's body: version, channel kind, session token. Nothing larger is
// read from a peer that has not said it.
constexpr uint32_t kHelloSize = 4 + 1 + 16;
// VARIANTs inside arrays inside VARIANTs...: deeper nesting is refused.
constexpr int kMaxDepth = 8;

enum Kind : uint8_t {
    kHello = 1,      // client -> server: version, channel kind, session token
    kWelcome = 2,    // server -> client: session token, server pid
    kRequest = 3,    // a call: oid, iid, slot, null mask, arguments
    kReply = 4,      // HRESULT, out values, error object
    kRelease = 5,    // (oid, count) pairs: references given back, no answer
    kActivate = 6,   // clsid, iid: the server's registered class object
    kActivated = 7,  // HRESULT, ms since the server's last class registration, reference
    kTaken = 8,      // (oid, count) pairs: references to the sender's own objects it has taken, no answer
};

struct FrameHeader {
    uint32_t size;  // bytes after the header
    uint8_t kind;
    uint8_t flags;
    uint16_t reserved;
    uint32_t callId;
};
static_assert(sizeof(FrameHeader) == 12);

struct WireError {
    const char* what;
};

// Interface references inside values: the session supplies both directions.
struct ItfCodec {
    virtual ~ItfCodec() = default;
    // Writes a reference to p as interface iid; a failure leaves nothing usable.
    virtual HRESULT Put(class Writer& w, IUnknown* p, const IID& iid) = 0;
    // Reads a reference and returns the interface (with a reference) or null.
    virtual IUnknown* Get(class Reader& r) = 0;
};

class Writer {
public:
    Writer() { buf_.reserve(kInline); buf_.resize(sizeof(FrameHeader)); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
    }
    // As Raw, but a large value is sent from where it lies when the writer
    // borrows: the caller keeps it unchanged until the frame is sent.
    void Lend(const void* p, size_t n) {
        if (!borrow_ || n < kLendMin || spans_.size() >= kMaxSpans) return Raw(p, n);
        spans_.push_back({buf_.size(), static_cast<const uint8_t*>(p), n});
        lent_ += n;
    }
    void Borrow(bool on) { borrow_ = on; }
    void U8(uint8_t v) { buf_.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void Guid(const GUID& g) { Raw(&g, sizeof g); }
    void Bstr(BSTR b);
    void Text(const char16_t* s);  // a null-terminated text as a BSTR
    // Fills in the header; the frame is then data()/size() (without lent
    // values) or its pieces in order through Pieces.
    void Finish(uint8_t kind, uint32_t callId, uint8_t flags = 0);
    const uint8_t* data() const { return buf_.data(); }
    size_t size() const { return buf_.size() + lent_; }
    size_t bodySize() const { return size() - sizeof(FrameHeader); }
    // Calls put(p, n) for each piece of the frame in order.
    template <class F> void Pieces(F&& put) const {
        size_t at = 0;
        for (const Span& s : spans_) {
            if (s.at > at) put(buf_.data() + at, s.at - at);
            put(s.p, s.n);
            at = s.at;
        }
        if (buf_.size() > at) put(buf_.data() + at, buf_.size() - at);
    }
    static constexpr size_t kMaxSpans = 16;
    // Pieces of the frame at most (lent values and the bytes between them).
    static constexpr size_t kMaxPieces = 2 * kMaxSpans + 1;

private:
    static constexpr size_t kInline = 256;
    static constexpr size_t kLendMin = 1024;
    struct Span {
        size_t at;  // where in buf_ the value goes
        const uint8_t* p;
        size_t n;
    };
    std::vector<uint8_t> buf_;
    std::vector<Span> spans_;
    size_t lent_ = 0;
    bool borrow_ = false;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    void Raw(void* out, size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) throw WireError{"message too short"};
        std::memcpy(out, p_, n);
        p_ += n;
    }
    uint8_t U8() { uint8_t v; Raw(&v, 1); return v; }
    uint16_t U16() { uint16_t v; Raw(&v, 2); return v; }
    uint32_t U32() { uint32_t v; Raw(&v, 4); return v; }
    uint64_t U64() { uint64_t v; Raw(&v, 8); return v; }
    GUID Guid() { GUID g; Raw(&g, sizeof g); return g; }
    // A new BSTR (null when null was sent); the caller frees it.
    BSTR Bstr();
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool done() const { return p_ == end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Bytes of a scalar VARTYPE's value, 0 for other types.
size_t ScalarSize(VARTYPE vt);

// Writes a VARIANT (by-reference values dereferenced). Interfaces go
// through codec (null codec: refused); itfIid, when given, is the interface
// an interface value is sent as. DISP_E_BADVARTYPE for what cannot travel.
HRESULT PutVariant(Writer& w, const VARIANT& v, ItfCodec* codec, const IID* itfIid = nullptr, int depth = 0);
// Reads a VARIANT into *out (VariantInit'ed by the caller, left empty on a throw).
void GetVariant(Reader& r, VARIANT* out, ItfCodec* codec, int depth = 0);

// Writes n bytes at p as a VARIANT holding a SAFEARRAY of VT_UI1 (null p:
// no array), as GetVariant reads it back.
void PutBytes(Writer& w, const void* p, size_t n);
// The integer value of a scalar VARIANT of an integer type (0 for others).
int64_t IntegerOf(const VARIANT& v);

// Writes the frame header and reads whole frames from a socket.
// Sends the whole frame; false when the peer is gone.
bool SendAll(int fd, const void* data, size_t n);
// Sends w's frame (lent values included) in one gathered write where it fits.
bool SendFrame(int fd, const Writer& w);
// Reads one frame: false on end of stream or a read error; throws WireError
// for a frame over limit (or kMaxMessage). Reads no byte past the frame.
bool RecvFrame(int fd, FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit = kMaxMessage);

// The frames of one connection, read through a buffer of its own: a small
// frame takes one receive, head and body together, and what arrived of the
// frames after it waits here for the next call. Only its owner reads the
// socket, one thread at a time.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // As RecvFrame.
    bool Next(FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit = kMaxMessage);
    // Whether bytes read ahead wait here (the socket may then have none).
    bool HasBuffered() const { return end_ != begin_; }

private:
    static constexpr size_t kCapacity = 16u << 10;
    // A frame after one larger than the buffer (and at most this large) is
    // read with its head straight into its body, sized as the last one.
    static constexpr size_t kDirectMax = 1u << 20;
    // Receives until at least n (<= kCapacity) bytes are buffered.
    bool Fill(size_t n);
    bool Direct(FrameHeader* h, std::vector<uint8_t>* body, uint32_t limit);
    size_t buffered() const { return end_ - begin_; }

    int fd_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = kCapacity;  // more only while bytes read ahead by Direct wait
    size_t begin_ = 0, end_ = 0;
    size_t expect_ = 0;  // the last frame's size when Direct is to read the next
};

}  // namespace qv::rpc
