// GUID creation and the "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text form.
#include <sys/random.h>
#include <cerrno>
#include <cstring>
#include "com/com.h"

namespace {
const char kHex[] = "0123456789ABCDEF";

int hexDigit(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool readHex(const OLECHAR* s, int n, uint64_t* v) {
    *v = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexDigit(s[i]);
        if (d < 0) return false;
        *v = *v * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

// Parses exactly the braced form; nothing may follow the closing brace.
bool parseBraced(LPCOLESTR s, GUID* g) {
    if (!s || s[0] != u'{') return false;
    size_t n = 0;
    while (s[n] && n < 40) ++n;
    if (n != 38 || s[37] != u'}') return false;
    const OLECHAR* p = s + 1;
    if (p[8] != u'-' || p[13] != u'-' || p[18] != u'-' || p[23] != u'-') return false;
    uint64_t v;
    GUID r{};
    if (!readHex(p, 8, &v)) return false;
    r.Data1 = static_cast<uint32_t>(v);
    if (!readHex(p + 9, 4, &v)) return false;
    r.Data2 = static_cast<uint16_t>(v);
    if (!readHex(p + 14, 4, &v)) return false;
    r.Data3 = static_cast<uint16_t>(v);
    if (!readHex(p + 19, 2, &v)) return false;
    r.Data4[0] = static_cast<uint8_t>(v);
    if (!readHex(p + 21, 2, &v)) return false;
    r.Data4[1] = static_cast<uint8_t>(v);
    for (int i = 0; i < 6; ++i) {
        if (!readHex(p + 24 + 2 * i, 2, &v)) return false;
        r.Data4[2 + i] = static_cast<uint8_t>(v);
    }
    *g = r;
    return true;
}

void put(OLECHAR*& o, uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) *o++ = static_cast<OLECHAR>(kHex[(v >> (4 * i)) & 0xF]);
}
}  // namespace

extern "C" {

HRESULT CoCreateGuid(GUID* g) {
    if (!g) return E_INVALIDARG;
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        got += static_cast<size_t>(r);
    }
    std::memcpy(g, b, sizeof b);
    g->Data3 = static_cast<uint16_t>((g->Data3 & 0x0FFF) | 0x4000);         // version 4
    g->Data4[0] = static_cast<uint8_t>((g->Data4[0] & 0x3F) | 0x80);        // RFC 4122 variant
    return S_OK;
}

INT StringFromGUID2(REFGUID g, LPOLESTR buf, INT cchMax) {
    if (!buf || cchMax < 39) return 0;
    OLECHAR* o = buf;
    *o++ = u'{';
    put(o, g.Data1, 8);
    *o++ = u'-';
    put(o, g.Data2, 4);
    *o++ = u'-';
    put(o, g.Data3, 4);
    *o++ = u'-';
    put(o, g.Data4[0], 2);
    put(o, g.Data4[1], 2);
    *o++ = u'-';
    for (int i = 2; i < 8; ++i) put(o, g.Data4[i], 2);
    *o++ = u'}';
    *o = 0;
    return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    if (parseBraced(text, clsid)) return S_OK;
    *clsid = GUID_NULL;
    // As on the original, a ProgID is accepted too.
    if (text[0] && text[0] != u'{') {
        CLSID c;
        if (SUCCEEDED(CLSIDFromProgID(text, &c))) {
            *clsid = c;
            return S_OK;
        }
    }
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid) return E_INVALIDARG;
    if (!text) {
        *iid = GUID_NULL;
        return S_OK;
    }
    if (parseBraced(text, iid)) return S_OK;
    *iid = GUID_NULL;
    return CO_E_IIDSTRING;
}

}  // extern "C"
