// BSTR: a 4-byte byte count, the UTF-16 text, and a zero terminator; the
// pointer handed out points at the text. Task memory is plain malloc.
#include <cstdlib>
#include <cstring>
#include <limits>
#include "com/com.h"

namespace {
constexpr size_t kPrefix = sizeof(uint32_t);

BSTR allocBytes(const void* src, UINT bytes) {
    // Room for the prefix, the bytes, and a full wide terminator even after an odd count.
    size_t total = kPrefix + static_cast<size_t>(bytes) + sizeof(OLECHAR) + 1;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) return nullptr;
    uint32_t n = bytes;
    std::memcpy(block, &n, kPrefix);
    if (src) std::memcpy(block + kPrefix, src, bytes);
    else std::memset(block + kPrefix, 0, bytes);
    std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

size_t wideLen(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    size_t n = wideLen(s);
    if (n > std::numeric_limits<UINT>::max() / 2 - 8) return nullptr;
    return allocBytes(s, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    if (len > std::numeric_limits<UINT>::max() / 2 - 8) return nullptr;
    return allocBytes(s, len * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* s, UINT bytes) {
    if (bytes > std::numeric_limits<UINT>::max() - 16) return nullptr;
    return allocBytes(s, bytes);
}

INT SysReAllocStringLen(BSTR* pb, const OLECHAR* s, UINT len) {
    if (!pb) return FALSE;
    BSTR fresh = SysAllocStringLen(s, len);  // s may point into *pb
    if (!fresh) return FALSE;
    SysFreeString(*pb);
    *pb = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pb, const OLECHAR* s) {
    if (!pb) return FALSE;
    if (!s) {
        SysFreeString(*pb);
        *pb = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pb, s, static_cast<UINT>(wideLen(s)));
}

UINT SysStringByteLen(BSTR b) {
    if (!b) return 0;
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<unsigned char*>(b) - kPrefix, kPrefix);
    return n;
}

UINT SysStringLen(BSTR b) { return SysStringByteLen(b) / sizeof(OLECHAR); }

void SysFreeString(BSTR b) {
    if (b) std::free(reinterpret_cast<unsigned char*>(b) - kPrefix);
}

LPVOID CoTaskMemAlloc(SIZE_T n) { return std::malloc(n ? n : 1); }
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T n) { return std::realloc(p, n ? n : 1); }
void CoTaskMemFree(LPVOID p) { std::free(p); }

}  // extern "C"
