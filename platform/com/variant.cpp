// VARIANT: init, clear, copy and type change for the types components and
// scripts exchange. Text conversions use the invariant forms the original
// produced under an English locale ("1.5", "-1", "True", "12/31/2024").
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include "com/com.h"

namespace {

// The types that may stand alone, behind a reference or in an array. VT_EMPTY, VT_NULL, VT_VARIANT
// and VT_DECIMAL are left out because each is allowed only in some of these places, and the
// callers add them where they fit.
bool isElementaryVt(VARTYPE t) {
    switch (t) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Whether vt may stand in a VARIANT at all.
bool isValidVariantVt(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    // Tested before the array flag, so a reference to an array is judged here by its element type.
    // VT_VARIANT is accepted by reference or as an array element but not as a plain type, and
    // VT_BYREF | VT_EMPTY is refused.
    if (vt & VT_BYREF) return isElementaryVt(base) || base == VT_VARIANT || base == VT_DECIMAL;
    if (vt & VT_ARRAY) return isElementaryVt(base) || base == VT_VARIANT;
    return base == VT_EMPTY || base == VT_NULL || isElementaryVt(base);
}

// A shallow view of what a by-reference VARIANT points at (owning nothing).
HRESULT derefView(const VARIANT* src, VARIANT* view) {
    *view = VARIANT{};
    // Pointers are copied without AddRef or duplication, here and below. The view is therefore
    // good only while src and its target live, and must not be passed to VariantClear, which would
    // release what src still owns.
    if (!(src->vt & VT_BYREF)) {
        *view = *src;
        return S_OK;
    }
    // Covers the outer pointer for each of the cases below.
    if (!src->byref) return E_INVALIDARG;
    VARTYPE base = src->vt & ~VT_BYREF;
    if (base & VT_ARRAY) {
        view->vt = base;
        view->parray = *src->pparray;
        return S_OK;
    }
    switch (base) {
    case VT_VARIANT:
        // Only one level is followed: a reference to a VARIANT that is itself a reference is
        // refused.
        if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        *view = *src->pvarVal;
        return S_OK;
    case VT_I1: view->cVal = *src->pcVal; break;
    case VT_UI1: view->bVal = *src->pbVal; break;
    case VT_I2: view->iVal = *src->piVal; break;
    case VT_UI2: view->uiVal = *src->puiVal; break;
    case VT_BOOL: view->boolVal = *src->pboolVal; break;
    case VT_I4: view->lVal = *src->plVal; break;
    case VT_UI4: view->ulVal = *src->pulVal; break;
    case VT_INT: view->intVal = *src->pintVal; break;
    case VT_UINT: view->uintVal = *src->puintVal; break;
    case VT_ERROR: view->scode = *src->pscode; break;
    case VT_I8: view->llVal = *src->pllVal; break;
    case VT_UI8: view->ullVal = *src->pullVal; break;
    case VT_CY: view->cyVal = *reinterpret_cast<CY*>(src->byref); break;
    case VT_R4: view->fltVal = *src->pfltVal; break;
    case VT_R8: view->dblVal = *src->pdblVal; break;
    case VT_DATE: view->date = *src->pdate; break;
    case VT_BSTR: view->bstrVal = *src->pbstrVal; break;
    case VT_UNKNOWN: view->punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: view->pdispVal = *src->ppdispVal; break;
    default: return DISP_E_BADVARTYPE;
    }
    // Set last, so a type the switch does not know leaves the view empty.
    view->vt = base;
    return S_OK;
}

// ---- numbers ---------------------------------------------------------------------
struct Num {
    // Tells which of the three values below holds the number; the other two mean nothing. Keeping
    // signed, unsigned and real apart lets 64-bit integers pass through without being rounded to a
    // double.
    enum Kind { Int, UInt, Real } kind;
    LONGLONG i = 0;
    ULONGLONG u = 0;
    double d = 0;
};

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The view points into the string's own memory, so it must not outlive b. Null counts as empty
// text.
std::u16string_view trimmed(BSTR b) {
    std::u16string_view s(b ? b : u"", SysStringLen(b));
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Parses a number strictly: decimal with optional sign, fraction and
// exponent, or "&H" hexadecimal / "&O" octal. Anything else is not a number.
HRESULT parseNumber(BSTR b, Num* out) {
    std::u16string_view s = trimmed(b);
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    std::string a;
    a.reserve(s.size());
    for (char16_t c : s) {
        // The parsers below work on char, so text with a character outside ASCII is turned away
        // before the narrowing cast can alter it.
        if (c > 0x7f) return DISP_E_TYPEMISMATCH;
        a += static_cast<char>(c);
    }
    // More than two characters are required, so a bare "&H" falls through and fails as a decimal.
    // "&HFF" gives 255 and "&O17" gives 15, both unsigned.
    if (a.size() > 2 && a[0] == '&' && (a[1] == 'H' || a[1] == 'h' || a[1] == 'O' || a[1] == 'o')) {
        int base = (a[1] == 'H' || a[1] == 'h') ? 16 : 8;
        ULONGLONG v = 0;
        auto r = std::from_chars(a.data() + 2, a.data() + a.size(), v, base);
        if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
        // The end pointer must reach the end of the text: "&H1G" stops at G and is refused.
        if (r.ec != std::errc() || r.ptr != a.data() + a.size()) return DISP_E_TYPEMISMATCH;
        out->kind = Num::UInt;
        out->u = v;
        return S_OK;
    }
    // Validate the shape first so from_chars cannot accept "inf", "nan" or hex floats.
    size_t i = 0;
    bool neg = false;
    if (a[i] == '+' || a[i] == '-') { neg = a[i] == '-'; ++i; }
    size_t digits = 0, intDigits = 0;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') { ++i; ++digits; ++intDigits; }
    bool integral = true;
    if (i < a.size() && a[i] == '.') {
        integral = false;
        ++i;
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') { ++i; ++digits; }
    }
    // A sign or a point alone has no digits and is not a number, while ".5" has one and goes on.
    if (digits == 0) return DISP_E_TYPEMISMATCH;
    if (i < a.size() && (a[i] == 'e' || a[i] == 'E')) {
        integral = false;
        ++i;
        if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
        size_t ed = 0;
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') { ++i; ++ed; }
        if (ed == 0) return DISP_E_TYPEMISMATCH;
    }
    if (i != a.size()) return DISP_E_TYPEMISMATCH;
    // from_chars takes a leading minus but not a plus, so the plus is skipped here.
    const char* first = a.data() + (a[0] == '+' ? 1 : 0);
    const char* last = a.data() + a.size();
    // Whole numbers stay exact in 64 bits: "-5" becomes Int and "5" becomes UInt. A point or an
    // exponent makes the value Real, even for "5.0" or "1e3".
    if (integral && intDigits > 0) {
        if (neg) {
            LONGLONG v;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc()) { out->kind = Num::Int; out->i = v; return S_OK; }
        } else {
            ULONGLONG v;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc()) { out->kind = Num::UInt; out->u = v; return S_OK; }
        }
        // Too long for 64 bits: fall through to a double, which the range checks reject.
    }
    double d;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow is zero; overflow is reported.
        bool tiny = false;
        for (size_t k = 0; k < a.size(); ++k)
            if ((a[k] == 'e' || a[k] == 'E') && k + 1 < a.size() && a[k + 1] == '-') tiny = true;
        if (!tiny) return DISP_E_OVERFLOW;
        d = 0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        return DISP_E_TYPEMISMATCH;
    }
    out->kind = Num::Real;
    out->d = d;
    return S_OK;
}

// The numeric value of a scalar variant; DISP_E_TYPEMISMATCH for non-numbers.
HRESULT numberOf(const VARIANT& v, Num* n) {
    // VT_EMPTY counts as 0 and true as -1. VT_NULL, VT_ERROR and objects end in the default branch
    // and are refused.
    switch (v.vt) {
    case VT_EMPTY: n->kind = Num::Int; n->i = 0; return S_OK;
    case VT_I1: n->kind = Num::Int; n->i = static_cast<signed char>(v.cVal); return S_OK;
    case VT_I2: n->kind = Num::Int; n->i = v.iVal; return S_OK;
    case VT_I4: n->kind = Num::Int; n->i = v.lVal; return S_OK;
    case VT_INT: n->kind = Num::Int; n->i = v.intVal; return S_OK;
    case VT_I8: n->kind = Num::Int; n->i = v.llVal; return S_OK;
    case VT_BOOL: n->kind = Num::Int; n->i = v.boolVal ? -1 : 0; return S_OK;
    case VT_UI1: n->kind = Num::UInt; n->u = v.bVal; return S_OK;
    case VT_UI2: n->kind = Num::UInt; n->u = v.uiVal; return S_OK;
    case VT_UI4: n->kind = Num::UInt; n->u = v.ulVal; return S_OK;
    case VT_UINT: n->kind = Num::UInt; n->u = v.uintVal; return S_OK;
    case VT_UI8: n->kind = Num::UInt; n->u = v.ullVal; return S_OK;
    case VT_R4: n->kind = Num::Real; n->d = v.fltVal; return S_OK;
    case VT_R8: n->kind = Num::Real; n->d = v.dblVal; return S_OK;
    case VT_DATE: n->kind = Num::Real; n->d = v.date; return S_OK;
    // Currency is an integer count of ten-thousandths: 15000 stands for 1.5.
    case VT_CY: n->kind = Num::Real; n->d = static_cast<double>(v.cyVal.int64) / 10000.0; return S_OK;
    case VT_BSTR: return parseNumber(v.bstrVal, n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Rounds half to even, as the original's integer conversions do.
HRESULT toInteger(const Num& n, long double lo, long double hi, bool isUnsigned, LONGLONG* si, ULONGLONG* ui) {
    // Writes to ui when isUnsigned is set and to si otherwise, leaving the other alone; on failure
    // neither is written. The unsigned branch tests for a negative value directly and does not
    // look at lo.
    if (n.kind == Num::Int) {
        if (isUnsigned) {
            if (n.i < 0 || static_cast<long double>(n.i) > hi) return DISP_E_OVERFLOW;
            *ui = static_cast<ULONGLONG>(n.i);
        } else {
            if (n.i < lo || n.i > hi) return DISP_E_OVERFLOW;
            *si = n.i;
        }
        return S_OK;
    }
    if (n.kind == Num::UInt) {
        // Only the upper bound is tested because an unsigned value cannot fall below lo, which is
        // zero or negative in each call here.
        if (static_cast<long double>(n.u) > hi) return DISP_E_OVERFLOW;
        if (isUnsigned) *ui = n.u; else *si = static_cast<LONGLONG>(n.u);
        return S_OK;
    }
    // Needs its own test, since NaN compares false with both bounds and would reach the integer
    // cast. Infinities are caught by the range check.
    if (std::isnan(n.d)) return DISP_E_OVERFLOW;
    // Rounds by the current mode, which by default sends ties to the even neighbour: 2.5 becomes 2
    // and 3.5 becomes 4. The range is checked after rounding, so 255.4 fits a byte and 255.5 does
    // not.
    long double r = std::nearbyintl(static_cast<long double>(n.d));
    if (r < lo || r > hi) return DISP_E_OVERFLOW;
    if (isUnsigned) *ui = static_cast<ULONGLONG>(r); else *si = static_cast<LONGLONG>(r);
    return S_OK;
}

double realOf(const Num& n) {
    return n.kind == Num::Int ? static_cast<double>(n.i) : n.kind == Num::UInt ? static_cast<double>(n.u) : n.d;
}

// ---- dates (days since 30 December 1899, time as the fraction) -------------------------------
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Counts days from 1 January 1970 in the Gregorian calendar. January and February are moved to
    // the end of the previous year, which puts the leap day last. For 30 December 1899, era is 4,
    // yoe 299, doy 304 and doe 109511, and 4 * 146097 + 109511 - 719468 gives -25569.
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
// The inverse of daysFromCivil, through the same 400-year eras and years that start in March. For
// day 0, era is 4, doe 135080, yoe 369, doy 306 and mp 10, which comes back as 1 January 1970.
void civilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
    z += 719468;
    // Rounds down for negative z as well, so that doe stays within 0 to 146096.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long yy = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yy + (*m <= 2);
}
// Works out to -25569. Adding it turns a DATE's day number into a day count from 1970, and
// subtracting it goes the other way.
const long long kEpochDays = daysFromCivil(1899, 12, 30);

std::u16string formatDate(DATE v) {
    double whole = std::trunc(v);
    // The fraction of a DATE runs forward in time even when the day is negative, so its sign is
    // dropped: -1.25 is day -1 at 6:00, written "12/29/1899 6:00:00 AM".
    double frac = std::fabs(v - whole);
    long long secs = std::llround(frac * 86400.0);
    long long days = static_cast<long long>(whole);
    if (secs >= 86400) { secs -= 86400; days += v < 0 ? -1 : 1; }
    long long y; unsigned m, d;
    civilFromDays(days + kEpochDays, &y, &m, &d);
    std::string out;
    char buf[64];
    // Day 0 with a time is taken as a time alone: 0.5 gives "12:00:00 PM" and 1.5 gives
    // "12/31/1899 12:00:00 PM". Plain 0 has no time to show, so it prints as "12/30/1899".
    if (days != 0 || secs == 0) {
        std::snprintf(buf, sizeof buf, "%u/%u/%lld", m, d, y);
        out += buf;
    }
    if (secs != 0) {
        int h = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), s = static_cast<int>(secs % 60);
        // Hours 0 and 12 both print as 12, the first as AM and the second as PM; 13 prints as 1
        // PM.
        std::snprintf(buf, sizeof buf, "%s%d:%02d:%02d %s", out.empty() ? "" : " ", h % 12 == 0 ? 12 : h % 12, mi, s, h < 12 ? "AM" : "PM");
        out += buf;
    }
    return std::u16string(out.begin(), out.end());
}

// Reads "YYYY-MM-DD[(T| )hh:mm[:ss]]", "M/D/YYYY[ h:mm[:ss][ AM|PM]]" or "h:mm[:ss][ AM|PM]".
HRESULT parseDate(BSTR b, DATE* out) {
    std::u16string_view s16 = trimmed(b);
    std::string s;
    for (char16_t c : s16) {
        if (c > 0x7f) return DISP_E_TYPEMISMATCH;
        s += static_cast<char>(c);
    }
    size_t p = 0;
    // Reads up to maxDigits digits at p and moves past them; it fails only if there is none. The
    // digit limit also keeps the int from overflowing.
    auto num = [&](int* v, int maxDigits) {
        size_t st = p;
        *v = 0;
        while (p < s.size() && p - st < static_cast<size_t>(maxDigits) && s[p] >= '0' && s[p] <= '9') *v = *v * 10 + (s[p++] - '0');
        return p > st;
    };
    auto lit = [&](char c) { if (p < s.size() && s[p] == c) { ++p; return true; } return false; };
    // The defaults are day 0 of the DATE scale, so a time alone yields just its fraction: "6:00"
    // gives 0.25.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, se = 0;
    bool haveDate = false;
    size_t save = p;
    int a1, a2, a3;
    if (num(&a1, 4) && lit('-') && num(&a2, 2) && lit('-') && num(&a3, 2)) {
        y = a1; mo = a2; d = a3; haveDate = true;
        if (!lit('T')) lit(' ');
    } else {
        // A failed attempt may have consumed digits, so each further form starts again from the
        // saved position.
        p = save;
        if (num(&a1, 2) && lit('/') && num(&a2, 2) && lit('/') && num(&a3, 4)) {
            mo = a1; d = a2; y = a3; haveDate = true;
            while (lit(' ')) {}
        } else {
            p = save;
        }
    }
    if (p < s.size()) {
        if (!(num(&h, 2) && lit(':') && num(&mi, 2))) return DISP_E_TYPEMISMATCH;
        if (lit(':') && !num(&se, 2)) return DISP_E_TYPEMISMATCH;
        while (lit(' ')) {}
        // Whatever follows the time must be exactly AM or PM in either case; other trailing text
        // is refused.
        if (p < s.size()) {
            std::string ampm = s.substr(p);
            for (char& c : ampm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (ampm != "AM" && ampm != "PM") return DISP_E_TYPEMISMATCH;
            if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
            // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, so these two are the
            // exceptions to adding 12 for PM.
            if (ampm == "AM" && h == 12) h = 0;
            if (ampm == "PM" && h != 12) h += 12;
            p = s.size();
        }
    } else if (!haveDate) {
        return DISP_E_TYPEMISMATCH;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return DISP_E_TYPEMISMATCH;
    long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    long long cy; unsigned cm, cd;
    civilFromDays(days, &cy, &cm, &cd);
    // Comparing the day is enough: d is at most 31, so an overlong date runs at most three days
    // into the next month and comes back as day 1, 2 or 3.
    if (cd != static_cast<unsigned>(d)) return DISP_E_TYPEMISMATCH;  // 31 February and such
    double t = (h * 3600 + mi * 60 + se) / 86400.0;
    double whole = static_cast<double>(days - kEpochDays);
    *out = whole >= 0 ? whole + t : whole - t;
    return S_OK;
}

// ---- text --------------------------------------------------------------------------
BSTR ascii(const char* s, size_t n) {
    // With a null source the string is allocated and terminated but its characters are not set, so
    // the loop fills in all n of them.
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!b) return nullptr;
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<OLECHAR>(s[i]);
    return b;
}

BSTR realText(double d, int digits) {
    // Handles negative zero too, which would otherwise print as "-0".
    if (d == 0) return SysAllocString(u"0");
    char buf[64];
    // Writes the shortest of fixed or exponent form at the given precision, without trailing
    // zeros. With 15 digits, the sum of 0.1 and 0.2 prints as "0.3", and 1e15 comes out as
    // "1e+15", which the code below turns into "1E+15".
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
    std::string s(buf, r.ptr);
    // Exponent as the original writes it: "E+15", "E-05".
    size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        char sign = s[e + 1];
        std::string ex = s.substr(e + 2);
        while (ex.size() < 2) ex = "0" + ex;
        s = mant + "E" + sign + ex;
    }
    return ascii(s.data(), s.size());
}

// Folds only a to z on both sides, so the result does not depend on the locale. b must be plain
// ASCII.
bool equalsNoCase(std::u16string_view a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        char d = b[i];
        if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
        if (c != static_cast<char16_t>(d)) return false;
    }
    return true;
}

// Reads the object's default property without arguments. On success the caller owns out and must
// clear it; on failure it holds nothing, and whatever the object reported becomes a type mismatch.
HRESULT defaultValueOf(IDispatch* disp, VARIANT* out) {
    if (!disp) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(out);
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
    if (FAILED(hr)) {
        VariantClear(out);
        return DISP_E_TYPEMISMATCH;
    }
    // An object as default value is not followed further. This bounds the recursion between
    // changeScalar and viaDefaultValue to one step.
    if (out->vt == VT_DISPATCH || out->vt == VT_UNKNOWN) {
        VariantClear(out);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Declared ahead because it and viaDefaultValue call each other.
HRESULT changeScalar(VARIANT* res, const VARIANT& src, USHORT flags, VARTYPE vt);

HRESULT viaDefaultValue(VARIANT* res, const VARIANT& src, USHORT flags, VARTYPE vt) {
    if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
    VARIANT val;
    HRESULT hr = defaultValueOf(src.pdispVal, &val);
    if (FAILED(hr)) return hr;
    hr = changeScalar(res, val, flags, vt);
    // Runs whether or not the conversion worked, since val belongs to this function and
    // changeScalar has put its own copy into res.
    VariantClear(&val);
    return hr;
}

// Converts a non-reference value into res (which starts empty).
HRESULT changeScalar(VARIANT* res, const VARIANT& src, USHORT flags, VARTYPE vt) {
    // Comes before the array test, so an array can be copied to its own type although no other
    // array conversion exists.
    if (src.vt == vt) return VariantCopy(res, &src);
    if (src.vt & VT_ARRAY || vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    // An object is replaced by its default value for each target but VT_UNKNOWN, which wants the
    // object itself. A VT_DISPATCH target was already served by the copy above.
    if (src.vt == VT_DISPATCH && vt != VT_UNKNOWN) return viaDefaultValue(res, src, flags, vt);

    switch (vt) {
    case VT_EMPTY:
        // res starts empty, so accepting VT_NULL needs no further work.
        if (src.vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        return S_OK;
    case VT_NULL:
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        res->vt = VT_NULL;
        return S_OK;
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8: {
        Num n;
        HRESULT hr = numberOf(src, &n);
        if (FAILED(hr)) return hr;
        // A true value becomes all bits set in unsigned targets, as on the original.
        if (src.vt == VT_BOOL && n.i == -1) {
            n.kind = Num::UInt;
            // Picks the mask for the width of the target: 255 for VT_UI1, 65535 for VT_UI2.
            // Without it, -1 would overflow in each unsigned type. Zero marks a signed target, for
            // which the next line restores -1.
            n.u = vt == VT_UI1 ? 0xFF : vt == VT_UI2 ? 0xFFFF : vt == VT_UI8 ? ~0ULL : (vt == VT_UI4 || vt == VT_UINT) ? 0xFFFFFFFFULL : 0;
            if (n.u == 0) { n.kind = Num::Int; n.i = -1; }
        }
        LONGLONG si = 0;
        ULONGLONG ui = 0;
        switch (vt) {
        case VT_I1: hr = toInteger(n, -128, 127, false, &si, &ui); res->cVal = static_cast<CHAR>(si); break;
        case VT_I2: hr = toInteger(n, -32768, 32767, false, &si, &ui); res->iVal = static_cast<SHORT>(si); break;
        case VT_I4: hr = toInteger(n, INT32_MIN, INT32_MAX, false, &si, &ui); res->lVal = static_cast<LONG>(si); break;
        case VT_INT: hr = toInteger(n, INT32_MIN, INT32_MAX, false, &si, &ui); res->intVal = static_cast<INT>(si); break;
        case VT_I8: hr = toInteger(n, static_cast<long double>(INT64_MIN), static_cast<long double>(INT64_MAX), false, &si, &ui); res->llVal = si; break;
        case VT_UI1: hr = toInteger(n, 0, 255, true, &si, &ui); res->bVal = static_cast<BYTE>(ui); break;
        case VT_UI2: hr = toInteger(n, 0, 65535, true, &si, &ui); res->uiVal = static_cast<USHORT>(ui); break;
        case VT_UI4: hr = toInteger(n, 0, UINT32_MAX, true, &si, &ui); res->ulVal = static_cast<ULONG>(ui); break;
        case VT_UINT: hr = toInteger(n, 0, UINT32_MAX, true, &si, &ui); res->uintVal = static_cast<UINT>(ui); break;
        default: hr = toInteger(n, 0, static_cast<long double>(UINT64_MAX), true, &si, &ui); res->ullVal = ui; break;
        }
        // vt is still VT_EMPTY here, so the caller's VariantClear frees nothing; the value that
        // the switch stored is wiped.
        if (FAILED(hr)) { res->llVal = 0; return hr; }
        res->vt = vt;
        return S_OK;
    }
    case VT_R4: case VT_R8: case VT_DATE: {
        Num n;
        HRESULT hr;
        if (vt == VT_DATE && src.vt == VT_BSTR) {
            DATE dt;
            // Dates come as text in scripts; a plain number is a day count.
            hr = parseDate(src.bstrVal, &dt);
            // Text such as "45000" matches no date form and is read as a day number instead.
            if (FAILED(hr)) {
                hr = parseNumber(src.bstrVal, &n);
                if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
                dt = realOf(n);
            }
            res->vt = VT_DATE;
            res->date = dt;
            return S_OK;
        }
        hr = numberOf(src, &n);
        if (FAILED(hr)) return hr;
        double d = realOf(n);
        if (vt == VT_R4) {
            // Only finite values can overflow; infinities and NaN pass into the float unchanged.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
            res->fltVal = static_cast<float>(d);
        } else if (vt == VT_DATE) {
            // By civilFromDays, -657434 is 1 January of the year 100 and 2958466 is 1 January
            // 10000, so the lower limit is included and the upper one is not.
            if (!std::isfinite(d) || d < -657434.0 || d >= 2958466.0) return DISP_E_OVERFLOW;
            res->date = d;
        } else {
            res->dblVal = d;
        }
        res->vt = vt;
        return S_OK;
    }
    case VT_BOOL: {
        if (src.vt == VT_BSTR) {
            std::u16string_view s = trimmed(src.bstrVal);
            // The words are tried first. Other text must be a number, so "0" is false, "2" is true
            // and "yes" is a type mismatch.
            if (equalsNoCase(s, "True") || equalsNoCase(s, "#TRUE#")) { res->vt = VT_BOOL; res->boolVal = VARIANT_TRUE; return S_OK; }
            if (equalsNoCase(s, "False") || equalsNoCase(s, "#FALSE#")) { res->vt = VT_BOOL; res->boolVal = VARIANT_FALSE; return S_OK; }
        }
        Num n;
        HRESULT hr = numberOf(src, &n);
        if (FAILED(hr)) return hr;
        bool t = n.kind == Num::Int ? n.i != 0 : n.kind == Num::UInt ? n.u != 0 : n.d != 0;
        res->vt = VT_BOOL;
        res->boolVal = t ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_BSTR: {
        BSTR b = nullptr;
        char buf[32];
        switch (src.vt) {
        case VT_EMPTY: b = SysAllocString(u""); break;
        case VT_BOOL:
            // Without the flag a truth value becomes its number, "-1" or "0".
            if (flags & VARIANT_ALPHABOOL) b = SysAllocString(src.boolVal ? u"True" : u"False");
            else b = SysAllocString(src.boolVal ? u"-1" : u"0");
            break;
        // Seven digits for float and fifteen for double are as many as survive the way from
        // decimal text and back, so 0.1f prints as "0.1" and not as its binary neighbour.
        case VT_R4: b = realText(src.fltVal, 7); break;
        case VT_R8: b = realText(src.dblVal, 15); break;
        case VT_CY: b = realText(static_cast<double>(src.cyVal.int64) / 10000.0, 19); break;
        case VT_DATE: {
            std::u16string t = formatDate(src.date);
            b = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
            break;
        }
        default: {
            Num n;
            HRESULT hr = numberOf(src, &n);
            if (FAILED(hr)) return hr;
            // Only integers get here: real numbers, currency and dates have cases of their own,
            // and numberOf refuses VT_NULL, VT_ERROR and VT_UNKNOWN. The 32-byte buffer has room
            // for the longest 64-bit value with its sign.
            auto r = n.kind == Num::Int ? std::to_chars(buf, buf + sizeof buf, n.i) : std::to_chars(buf, buf + sizeof buf, n.u);
            b = ascii(buf, static_cast<size_t>(r.ptr - buf));
        }
        }
        if (!b) return E_OUTOFMEMORY;
        res->vt = VT_BSTR;
        res->bstrVal = b;
        return S_OK;
    }
    case VT_UNKNOWN:
        if (src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        res->vt = VT_UNKNOWN;
        res->punkVal = nullptr;
        // QueryInterface hands back a reference of its own, which res then owns. A null object
        // converts to a null VT_UNKNOWN.
        if (src.pdispVal) return src.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&res->punkVal));
        return S_OK;
    case VT_DISPATCH:
        if (src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        res->vt = VT_DISPATCH;
        res->pdispVal = nullptr;
        if (src.punkVal) {
            HRESULT hr = src.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&res->pdispVal));
            // Resets res so that the caller's VariantClear finds no interface to release.
            if (FAILED(hr)) { res->vt = VT_EMPTY; res->pdispVal = nullptr; return E_NOINTERFACE; }
        }
        return S_OK;
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    default:
        return DISP_E_BADVARTYPE;
    }
}

// Stricter than isValidVariantVt: a conversion cannot produce a reference, and VT_CY is accepted
// as a source but not as a target.
bool isValidTarget(VARTYPE vt) {
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) return false;
    if (vt & VT_ARRAY) return isElementaryVt(vt & VT_TYPEMASK) || (vt & VT_TYPEMASK) == VT_VARIANT;
    return vt == VT_EMPTY || vt == VT_NULL || (isElementaryVt(vt) && vt != VT_CY);
}

}  // namespace

extern "C" {

// Overwrites without releasing, so it is meant for fresh storage. A VARIANT that already holds a
// value needs VariantClear, or the string, array or object in it leaks.
void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // vt decides what gets freed, so v must have been initialised. An impossible type is reported
    // and v is left as it is.
    if (!isValidVariantVt(v->vt)) return DISP_E_BADVARTYPE;
    // A by-reference VARIANT does not own its target, so it is only reset to empty.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (v->parray) {
                HRESULT hr = SafeArrayDestroy(v->parray);
                // The array is still there when destroying it fails, so v keeps it and is not
                // marked empty.
                if (FAILED(hr)) return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            // IDispatch derives from IUnknown and both pointers share the union, so one Release
            // serves both types.
            if (v->punkVal) v->punkVal->Release();
        }
    }
    v->vt = VT_EMPTY;
    v->llVal = 0;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (dst == src) return S_OK;
    if (!isValidVariantVt(src->vt)) return DISP_E_BADVARTYPE;
    // The copy is completed in tmp before dst is touched. A failed copy thus leaves dst as it was,
    // and src may depend on something that clearing dst would free. A by-reference source is
    // copied as the same pointer, not followed.
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            tmp.parray = nullptr;
            if (src->parray) {
                HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (src->vt == VT_BSTR) {
            if (src->bstrVal) {
                // Copies by byte count, so embedded zero characters and an odd number of bytes
                // survive. Null stays null.
                tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
                if (!tmp.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
            // tmp already holds the pointer; this takes the reference that dst will own.
            if (src->punkVal) src->punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(dst);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *dst = tmp;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dst, src);
    if (!isValidVariantVt(src->vt)) return DISP_E_BADVARTYPE;
    // The view only borrows from src, so it is not cleared on any path. VariantCopy makes the
    // owned duplicate.
    VARIANT view;
    HRESULT hr = derefView(src, &view);
    if (FAILED(hr)) return hr;
    VARIANT tmp;
    VariantInit(&tmp);
    hr = VariantCopy(&tmp, &view);
    if (FAILED(hr)) return hr;
    // Cleared only after the duplicate exists, because src may point at dst itself or at something
    // dst owns.
    hr = VariantClear(dst);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *dst = tmp;
    return S_OK;
}

// The locale argument is not used. The result is built in res and moved into dst last, so dst may
// be the same VARIANT as src, and a failed conversion leaves dst as it was.
HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    if (!isValidVariantVt(src->vt)) return DISP_E_BADVARTYPE;
    if (!isValidTarget(vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = derefView(src, &view);
    if (FAILED(hr)) return hr;
    VARIANT res;
    VariantInit(&res);
    hr = changeScalar(&res, view, flags, vt);
    if (FAILED(hr)) {
        VariantClear(&res);
        return hr;
    }
    // From here on view may dangle if src and dst are the same; only res is used after this.
    hr = VariantClear(dst);
    if (FAILED(hr)) {
        VariantClear(&res);
        return hr;
    }
    *dst = res;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}

}  // extern "C"

namespace qv {
namespace {
constexpr double kDayMs = 86400000.0;
// The same distance as kEpochDays with the sign turned: DATE 25569 is day 0 of Unix time.
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01

// Seconds to add to UTC to get local time at t, positive east of Greenwich, with daylight saving
// as it applied then.
long LocalOffsetSeconds(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    return lt.tm_gmtoff;
}
}  // namespace

// Takes the DATE as local time. Day and fraction are split as in formatDate, so -1.25 counts as a
// quarter day after the start of day -1 and not before it. Rounding to whole milliseconds removes
// the noise of the binary fraction.
double DateToUtcMs(DATE d) {
    double day = std::trunc(d);
    double frac = std::fabs(d - day);
    double local = std::round((day - kUnixEpochDays) * kDayMs + frac * kDayMs);
    return local - LocalOffsetSeconds(static_cast<time_t>(local / 1000.0)) * 1000.0;
}

DATE UtcMsToDate(double ms) {
    // floor keeps moments before 1970 in the right second: -1 ms belongs to second -1, where a
    // plain cast would give 0.
    double local = ms + LocalOffsetSeconds(static_cast<time_t>(std::floor(ms / 1000.0))) * 1000.0;
    // Also floor, so the fraction lies between 0 and 1 on both sides of 1970.
    double day = std::floor(local / kDayMs);
    double frac = (local - day * kDayMs) / kDayMs;
    double d = day + kUnixEpochDays;
    // Puts the time back in the DATE convention: day -1 with a fraction of 0.25 becomes -1.25, and
    // day 1 becomes 1.25.
    return d < 0 ? d - frac : d + frac;
}
}  // namespace qv
