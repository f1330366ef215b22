// GUIDs: the binary form, constexpr parsing of the "{...}" text form, and
// the interface-id trait behind __uuidof.
#pragma once
#include "base/types.h"
#include <cstring>
#include <type_traits>

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#define InlineIsEqualGUID(a, b) IsEqualGUID(a, b)

namespace qv {
namespace guid_detail {
constexpr int hexval(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr uint64_t hexn(const char* s, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (hexval(s[i]) < 0) throw "bad hex digit in GUID literal";
        v = v * 16 + hexval(s[i]);
    }
    return v;
}
}  // namespace guid_detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, at compile time.
constexpr GUID make_guid(const char* s) {
    if (*s == '{') ++s;
    GUID g{};
    g.Data1 = static_cast<uint32_t>(guid_detail::hexn(s, 8));
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID literal";
    g.Data2 = static_cast<uint16_t>(guid_detail::hexn(s + 9, 4));
    g.Data3 = static_cast<uint16_t>(guid_detail::hexn(s + 14, 4));
    g.Data4[0] = static_cast<uint8_t>(guid_detail::hexn(s + 19, 2));
    g.Data4[1] = static_cast<uint8_t>(guid_detail::hexn(s + 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(guid_detail::hexn(s + 24 + 2 * i, 2));
    return g;
}

// Interface id of an interface type; specialised by QV_DEFINE_IID.
template <class I> struct iid_traits;
}  // namespace qv

// Declares the interface id of interface I (use at namespace scope, after the
// interface's declaration), and the IID_I constant.
#define QV_DEFINE_IID(I, text)                                                 \
    template <> struct qv::iid_traits<I> {                                     \
        static constexpr GUID value = qv::make_guid(text);                     \
    };                                                                         \
    inline constexpr IID IID_##I = qv::make_guid(text)

#define QV_DEFINE_GUID(name, text) inline constexpr GUID name = qv::make_guid(text)

// Takes an interface type or an expression of interface pointer type, like the original.
#define __uuidof(I) (qv::iid_traits<std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<__typeof__(I)>>>>::value)
#define QV_IID_OF(I) (qv::iid_traits<I>::value)
#define IID_PPV_ARGS(pp) QV_IID_OF(std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>), reinterpret_cast<void**>(pp)

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
