// IStream over a growable memory block. Clones share the bytes and keep a
// seek pointer of their own, as the stream contract says.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include "com/object.h"

namespace {

// One block serves a stream and all its clones through shared_ptr, so the bytes live until the
// last holder is gone. The mutex guards the bytes and also the pos_ of each MemStream on the
// block. It is not recursive, so a method that holds it must not call another method that locks
// it.
struct Buffer {
    std::mutex m;
    std::vector<BYTE> bytes;
};

class MemStream final : public qv::ComObject<MemStream, IStream> {
public:
    explicit MemStream(std::shared_ptr<Buffer> b, ULONGLONG pos = 0) : buf_(std::move(b)), pos_(pos) {}

    // A short read is reported, not refused: with 10 bytes, pos_ at 8 and cb of 5, two bytes are
    // copied, pos_ becomes 10 and the result is S_FALSE. At or past the end it copies nothing.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> l(buf_->m);
        ULONG n = 0;
        if (pos_ < buf_->bytes.size()) {
            ULONGLONG avail = buf_->bytes.size() - pos_;
            n = static_cast<ULONG>(avail < cb ? avail : cb);
            std::memcpy(pv, buf_->bytes.data() + pos_, n);
            pos_ += n;
        }
        if (pcbRead) *pcbRead = n;
        return n < cb ? S_FALSE : S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> l(buf_->m);
        if (cb == 0) return S_OK;
        // pos_ may lie beyond the end. Writing 2 bytes at position 10 of a 4-byte block gives end
        // 12, and resize fills the gap, bytes 4 to 9, with zeros.
        ULONGLONG end = pos_ + cb;
        if (end > kMax) return STG_E_MEDIUMFULL;
        try {
            if (end > buf_->bytes.size()) buf_->bytes.resize(static_cast<size_t>(end));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(buf_->bytes.data() + pos_, pv, cb);
        // Set only once the block has grown and been filled, so a write that fails moves nothing.
        pos_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> l(buf_->m);
        long long base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<long long>(buf_->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        long long target;
        // Signed overflow and targets before the start are refused with pos_ unchanged. A target
        // past the end is accepted, and the block grows only when something is written there.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<ULONGLONG>(target);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMax) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> l(buf_->m);
        try {
            // Growth appends zero bytes. Shrinking leaves the seek pointers of this stream and its
            // clones where they are, which is why readers compare pos_ with the size before
            // subtracting: the unsigned difference would wrap.
            buf_->bytes.resize(static_cast<size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (!dst) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        {
            std::lock_guard<std::mutex> l(buf_->m);
            if (pos_ < buf_->bytes.size()) {
                ULONGLONG avail = buf_->bytes.size() - pos_;
                ULONGLONG n = avail < cb.QuadPart ? avail : cb.QuadPart;
                chunk.assign(buf_->bytes.begin() + static_cast<long>(pos_), buf_->bytes.begin() + static_cast<long>(pos_ + n));
                // Advances by what was taken from the block, and stays there even if the target
                // later accepts less.
                pos_ += n;
            }
        }
        // Written outside the lock: the target may be a clone of this stream.
        ULONGLONG written = 0;
        HRESULT hr = S_OK;
        while (written < chunk.size()) {
            ULONG part = static_cast<ULONG>(std::min<ULONGLONG>(chunk.size() - written, 0x40000000));
            ULONG w = 0;
            hr = dst->Write(chunk.data() + written, part, &w);
            written += w;
            // A target that reports success but takes nothing would otherwise loop forever. The
            // caller then gets S_OK and sees the shortfall only by comparing the two counts.
            if (FAILED(hr) || w == 0) break;
        }
        if (pcbRead) pcbRead->QuadPart = chunk.size();
        if (pcbWritten) pcbWritten->QuadPart = written;
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        std::lock_guard<std::mutex> l(buf_->m);
        st->cbSize.QuadPart = buf_->bytes.size();
        return S_OK;
    }

    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        ULONGLONG pos;
        {
            std::lock_guard<std::mutex> l(buf_->m);
            // Read under the lock because another thread may be moving pos_. The clone starts
            // here, and from then on the two positions change independently.
            pos = pos_;
        }
        return MemStream::CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(out), buf_, pos);
    }

private:
    static constexpr ULONGLONG kMax = 0x7FFFFFFFull;  // the block is addressed with 32-bit counts
    std::shared_ptr<Buffer> buf_;
    ULONGLONG pos_;  // guarded by buf_->m

private:
    ~MemStream() override = default;
};

}  // namespace

extern "C" IStream* SHCreateMemStream(const BYTE* data, UINT size) {
    auto buf = std::make_shared<Buffer>();
    try {
        // Null data or a zero size gives an empty stream, not a failure. The bytes are copied, so
        // the caller may release its own afterwards.
        if (data && size) buf->bytes.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    IStream* s = nullptr;
    if (FAILED(MemStream::CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(&s), std::move(buf)))) return nullptr;
    return s;
}
