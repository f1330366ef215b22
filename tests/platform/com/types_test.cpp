// BSTR, VARIANT, SAFEARRAY, GUID text, error objects, memory streams,
// apartments and connection points.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "com/connpoint.h"
#include "com/object.h"
#include "text.h"

// The event interface of the connection point tests: Source fires it and Sink receives it.
struct ITick : IUnknown {
    virtual HRESULT Tick(LONG n) = 0;
};
QV_DEFINE_IID(ITick, "E1B7A1C0-0000-4000-8000-000000000001");
// Exists only for its id: Source has no connection point for it, so looking it up must fail.
struct IOther : IUnknown {};
QV_DEFINE_IID(IOther, "E1B7A1C0-0000-4000-8000-000000000002");

namespace {

using qv::test::Str;

// Owns one VARIANT for a scope, so its content is released even when an ASSERT leaves the test
// early. The overloaded operator& yields the address of the inner VARIANT, which lets a Var be
// passed wherever a call takes a VARIANT*.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
    VARIANT* operator->() { return &v; }
};

Var Text(const char16_t* s) {
    Var r;
    r->vt = VT_BSTR;
    r->bstrVal = SysAllocString(s);
    return r;
}

// ---- BSTR -------------------------------------------------------------------------
TEST(Bstr, LengthPrefixAndTerminator) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    uint32_t prefix;
    // The byte count sits in the four bytes before the text and leaves out the terminator: three
    // units of two bytes give 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);

    // Embedded zeros count; a null source gives zeroed text of the length.
    const char16_t withZero[] = {u'a', 0, u'b'};
    b = SysAllocStringLen(withZero, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'b');
    SysFreeString(b);
    b = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(b[4], u'\0');
    SysFreeString(b);

    // Null is a valid BSTR of length zero, and freeing it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, OddByteLengths) {
    BSTR b = SysAllocStringByteLen("hello", 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 5u);
    // Five bytes hold two whole units, so the length in units rounds down while the byte length
    // stays exact.
    EXPECT_EQ(SysStringLen(b), 2u);
    EXPECT_EQ(std::memcmp(b, "hello", 5), 0);
    // Zero after the odd byte and a full wide terminator after that.
    EXPECT_EQ(reinterpret_cast<char*>(b)[5], 0);
    EXPECT_EQ(reinterpret_cast<char*>(b)[6], 0);
    SysFreeString(b);
}

TEST(Bstr, ReAllocFromItsOwnText) {
    BSTR b = SysAllocString(u"abcdef");
    // The source points into the string being replaced, so the old block must not be freed or
    // overwritten before its text is copied. Three units from offset 2 of "abcdef" give "cde".
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 2, 3));
    EXPECT_EQ(Str(b), u"cde");
    ASSERT_TRUE(SysReAllocString(&b, u"xy"));
    EXPECT_EQ(Str(b), u"xy");
    SysFreeString(b);
}

// ---- VARIANT ---------------------------------------------------------------------------
struct ToTextCase {
    VARIANT in;
    USHORT flags;
    const char16_t* text;
};

// Builds a VARIANT that owns nothing. The floating types and VT_DATE take d, the integers and
// VT_BOOL take i, so an integer case has to pass a dummy d first, as in make(VT_I4, 0, -42). Types
// outside the switch, such as VT_EMPTY or VT_NULL, get only their tag.
VARIANT make(VARTYPE vt, double d = 0, LONGLONG i = 0) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
    case VT_R8: v.dblVal = d; break;
    case VT_R4: v.fltVal = static_cast<float>(d); break;
    case VT_DATE: v.date = d; break;
    // VARIANT_TRUE is -1, with all bits set, so any nonzero i is mapped to it and not stored as it
    // is.
    case VT_BOOL: v.boolVal = i ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: v.cVal = static_cast<CHAR>(i); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(i); break;
    case VT_I2: v.iVal = static_cast<SHORT>(i); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(i); break;
    case VT_I4: v.lVal = static_cast<LONG>(i); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(i); break;
    case VT_INT: v.intVal = static_cast<INT>(i); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(i); break;
    case VT_I8: v.llVal = i; break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(i); break;
    default: break;
    }
    return v;
}

TEST(Variant, ToText) {
    // Dates count days from 1899-12-30 with the time as a fraction: 45657.75 is 12/31/2024 plus 18
    // of 24 hours, thus 6 PM. A whole number prints no time and a pure fraction prints no date.
    // The VT_R4 case must print as "0.1", without the extra digits that widening the float to a
    // double would show.
    const ToTextCase cases[] = {
        {make(VT_I4, 0, -42), 0, u"-42"},
        {make(VT_UI1, 0, 255), 0, u"255"},
        {make(VT_I1, 0, -5), 0, u"-5"},
        {make(VT_UI4, 0, 4000000000LL), 0, u"4000000000"},
        {make(VT_I8, 0, -9000000000000LL), 0, u"-9000000000000"},
        {make(VT_INT, 0, 7), 0, u"7"},
        {make(VT_R8, 1.5), 0, u"1.5"},
        {make(VT_R8, 0.1), 0, u"0.1"},
        {make(VT_R8, -0.0), 0, u"0"},
        {make(VT_R8, 1e20), 0, u"1E+20"},
        {make(VT_R8, 1.25e-7), 0, u"1.25E-07"},
        {make(VT_R8, 123456789012345.0), 0, u"123456789012345"},
        {make(VT_R4, 0.1), 0, u"0.1"},
        {make(VT_BOOL, 0, 1), 0, u"-1"},
        {make(VT_BOOL, 0, 0), 0, u"0"},
        {make(VT_BOOL, 0, 1), VARIANT_ALPHABOOL, u"True"},
        {make(VT_BOOL, 0, 0), VARIANT_ALPHABOOL, u"False"},
        {make(VT_EMPTY), 0, u""},
        {make(VT_DATE, 45657.0), 0, u"12/31/2024"},
        {make(VT_DATE, 45657.75), 0, u"12/31/2024 6:00:00 PM"},
        {make(VT_DATE, 0.5), 0, u"12:00:00 PM"},
    };
    for (const auto& c : cases) {
        // A fresh target for each case keeps one result from passing for the next.
        Var out;
        ASSERT_EQ(VariantChangeType(&out, &c.in, c.flags, VT_BSTR), S_OK) << "vt " << c.in.vt;
        EXPECT_EQ(out->vt, VT_BSTR);
        EXPECT_EQ(Str(out->bstrVal), c.text) << "vt " << c.in.vt;
    }
}

struct FromTextCase {
    const char16_t* text;
    VARTYPE vt;
    HRESULT hr;
    double value;  // compared after a change to VT_R8
};

TEST(Variant, FromTextStrict) {
    // Two kinds of failure are kept apart: a well-formed number that does not fit gives
    // DISP_E_OVERFLOW ("256" as VT_UI1), while text that is no number gives DISP_E_TYPEMISMATCH
    // ("12abc"). The prefixes are &H and &o, so "&H1F" is 16 + 15 = 31 and "0x10" is refused.
    // Digits outside ASCII, inf and nan are refused too.
    const FromTextCase cases[] = {
        {u"42", VT_I4, S_OK, 42},
        {u"  -17 ", VT_I4, S_OK, -17},
        {u"+8", VT_I2, S_OK, 8},
        {u"2.5", VT_I4, S_OK, 2},       // half to even
        {u"3.5", VT_I4, S_OK, 4},
        {u"-2.5", VT_I4, S_OK, -2},
        {u"1e3", VT_I4, S_OK, 1000},
        {u"&H1F", VT_I4, S_OK, 31},
        {u"&o17", VT_UI1, S_OK, 15},
        {u"0.25", VT_R8, S_OK, 0.25},
        {u"-1.5E+2", VT_R4, S_OK, -150},
        {u"255", VT_UI1, S_OK, 255},
        {u"256", VT_UI1, DISP_E_OVERFLOW, 0},
        {u"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        {u"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
        {u"32768", VT_I2, DISP_E_OVERFLOW, 0},
        {u"1e400", VT_R8, DISP_E_OVERFLOW, 0},
        {u"1e39", VT_R4, DISP_E_OVERFLOW, 0},
        {u"18446744073709551615", VT_UI8, S_OK, 18446744073709551615.0},
        {u"99999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"   ", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"abc", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"1.2.3", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"inf", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"nan", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"0x10", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"1e", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"\u0661", VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        Var in = Text(c.text), out;
        HRESULT hr = VariantChangeType(&out, &in, 0, c.vt);
        // Units are narrowed one by one, which is enough for a failure message but not a real
        // conversion to UTF-8.
        EXPECT_EQ(hr, c.hr) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " -> vt " << c.vt;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(out->vt, c.vt);
            Var d;
            // A second change to VT_R8 lets a single double check every target type. The largest
            // VT_UI8 value rounds to 2^64 here, as does the literal in the table, so the two still
            // match.
            ASSERT_EQ(VariantChangeType(&d, &out, 0, VT_R8), S_OK);
            EXPECT_DOUBLE_EQ(d->dblVal, c.value);
        } else {
            EXPECT_EQ(out->vt, VT_EMPTY);  // the target is left alone on failure
        }
    }
}

TEST(Variant, BoolAndNumbers) {
    // Besides the two words, numeric text is accepted and any nonzero number counts as true, so
    // "2" yields VARIANT_TRUE and not 2.
    struct C { const char16_t* text; HRESULT hr; VARIANT_BOOL b; } cases[] = {
        {u"True", S_OK, VARIANT_TRUE}, {u"false", S_OK, VARIANT_FALSE}, {u"-1", S_OK, VARIANT_TRUE},
        {u"0", S_OK, VARIANT_FALSE}, {u"2", S_OK, VARIANT_TRUE}, {u"yes", DISP_E_TYPEMISMATCH, VARIANT_FALSE},
    };
    for (const auto& c : cases) {
        Var in = Text(c.text), out;
        EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_BOOL), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(out->boolVal, c.b);
        }
    }
    VARIANT t = make(VT_BOOL, 0, 1);
    Var i4, ui1, r8;
    ASSERT_EQ(VariantChangeType(&i4, &t, 0, VT_I4), S_OK);
    EXPECT_EQ(i4->lVal, -1);
    // True becomes 255 in an unsigned byte, the bit pattern of -1, with no overflow. An ordinary
    // VT_I4 of -1 does overflow when changed to an unsigned type, as the last check shows.
    ASSERT_EQ(VariantChangeType(&ui1, &t, 0, VT_UI1), S_OK);
    EXPECT_EQ(ui1->bVal, 255);
    VARIANT d = make(VT_R8, 0.0);
    ASSERT_EQ(VariantChangeType(&r8, &d, 0, VT_BOOL), S_OK);
    EXPECT_EQ(r8->boolVal, VARIANT_FALSE);
    // 1e10 lies beyond 2147483647, the largest VT_I4.
    VARIANT big = make(VT_R8, 1e10);
    Var o;
    EXPECT_EQ(VariantChangeType(&o, &big, 0, VT_I4), DISP_E_OVERFLOW);
    VARIANT neg = make(VT_I4, 0, -1);
    EXPECT_EQ(VariantChangeType(&o, &neg, 0, VT_UI2), DISP_E_OVERFLOW);
}

TEST(Variant, EmptyNullErrorAndBadTypes) {
    // Empty and null differ: empty converts to the zero of the target type, while null is refused
    // even as text. An error code does not pass as a number either, only as VT_ERROR.
    VARIANT empty = make(VT_EMPTY), null = make(VT_NULL), err = make(VT_ERROR);
    err.scode = DISP_E_PARAMNOTFOUND;
    Var o;
    ASSERT_EQ(VariantChangeType(&o, &empty, 0, VT_I4), S_OK);
    EXPECT_EQ(o->vt, VT_I4);
    EXPECT_EQ(o->lVal, 0);
    EXPECT_EQ(VariantChangeType(&o, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&o, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&o, &err, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&o, &err, 0, VT_ERROR), S_OK);
    EXPECT_EQ(o->scode, DISP_E_PARAMNOTFOUND);
    ASSERT_EQ(VariantChangeType(&o, &empty, 0, VT_NULL), S_OK);
    EXPECT_EQ(o->vt, VT_NULL);
    VARIANT bad = make(VT_I4);
    // VT_VARIANT is valid only together with VT_BYREF or VT_ARRAY, so it cannot be a target by
    // itself.
    EXPECT_EQ(VariantChangeType(&o, &bad, 0, VT_VARIANT), DISP_E_BADVARTYPE);
    VARIANT junk;
    VariantInit(&junk);
    // A tag the library does not know must be reported by clear and copy, since neither can tell
    // what the value would own.
    junk.vt = 0x7f;
    EXPECT_EQ(VariantClear(&junk), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&o, &junk), DISP_E_BADVARTYPE);
}

TEST(Variant, DatesFromText) {
    // Both the ISO and the month-first form are read. 18:00 is 18/24 = 0.75 of a day, and
    // 1899-12-30 is day zero. 2023 is no leap year, so February 29 is refused and does not roll
    // over into March.
    struct C { const char16_t* text; HRESULT hr; double date; } cases[] = {
        {u"2024-12-31", S_OK, 45657.0},
        {u"2024-12-31T18:00:00", S_OK, 45657.75},
        {u"12/31/2024 6:00 PM", S_OK, 45657.75},
        {u"1899-12-30", S_OK, 0},
        {u"2023-02-29", DISP_E_TYPEMISMATCH, 0},
        {u"tomorrow", DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        Var in = Text(c.text), out;
        EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_DATE), c.hr);
        if (c.hr == S_OK) {
            // The tolerance of 1e-9 days is about 86 microseconds, far below the one second that
            // the texts can express.
            EXPECT_NEAR(out->date, c.date, 1e-9);
        }
    }
}

TEST(Variant, InPlaceAndByRef) {
    Var v = Text(u"123");
    // Source and target are the same VARIANT, so the text has to be read before it is freed and
    // the number stored in its place.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v->vt, VT_I4);
    EXPECT_EQ(v->lVal, 123);

    BSTR held = SysAllocString(u"by ref");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    // The VARIANT only points at held, and the test stays the owner of the string.
    ref.pbstrVal = &held;
    Var copy;
    // VariantCopyInd follows the reference and allocates its own string, so the pointers differ
    // while the text is equal.
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy->vt, VT_BSTR);
    EXPECT_NE(copy->bstrVal, held);
    EXPECT_EQ(Str(copy->bstrVal), u"by ref");
    Var plain;
    ASSERT_EQ(VariantCopy(&plain, &ref), S_OK);  // a plain copy keeps the reference
    EXPECT_EQ(plain->vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(plain->pbstrVal, &held);
    ASSERT_EQ(VariantClear(&plain), S_OK);        // and clearing it frees nothing
    EXPECT_EQ(Str(held), u"by ref");

    LONG n = 99;
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_BYREF | VT_I4;
    inner.plVal = &n;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    // This builds a chain of two references, from outer to inner to n.
    outer.pvarVal = &inner;
    Var o;
    EXPECT_EQ(VariantCopyInd(&o, &outer), E_INVALIDARG);  // a reference to a reference
    Var ch;
    // A single reference is followed by the conversion itself, so the caller need not resolve it
    // first.
    ASSERT_EQ(VariantChangeType(&ch, &inner, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Str(ch->bstrVal), u"99");
    // No Var owns this string, so it is freed by hand, after the last use of the VARIANTs that
    // refer to it.
    SysFreeString(held);
}

// A dispatch object that counts its living instances in a counter owned by the test. A leaked
// reference leaves the counter above zero, which is how the tests check ownership in VARIANTs and
// arrays. The counter must outlive every object that points to it.
class Counted final : public qv::ComObject<Counted, IDispatch> {
public:
    explicit Counted(std::atomic<int>* live) : live_(live) { ++*live_; }
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The default value is the text "default".
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
        // Only a property get of the default member with room for a result is served. This is the
        // path that a conversion from VT_DISPATCH to text takes.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !r) return DISP_E_MEMBERNOTFOUND;
        r->vt = VT_BSTR;
        r->bstrVal = SysAllocString(u"default");
        return S_OK;
    }

private:
    // The private destructor keeps instances off the stack and out of reach of a plain delete, so
    // they end through their reference count.
    ~Counted() override { --*live_; }
    std::atomic<int>* live_;
};

TEST(Variant, InterfacesAndArraysAreOwned) {
    // Declared outside the inner block so that all the Vars below are destroyed before the final
    // check for zero.
    std::atomic<int> live{0};
    {
        Var a;
        a->vt = VT_DISPATCH;
        // The detach hands the only reference to the VARIANT, and the destructor of a releases it.
        a->pdispVal = Counted::Make<IDispatch>(&live).detach();
        Var b, u, back, text;
        // Copies and changes between the interface types add references to the one object and do
        // not clone it, which is why live is still 1 further down.
        ASSERT_EQ(VariantCopy(&b, &a), S_OK);
        ASSERT_EQ(VariantChangeType(&u, &a, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(u->vt, VT_UNKNOWN);
        ASSERT_EQ(VariantChangeType(&back, &u, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(back->pdispVal, a->pdispVal);
        ASSERT_EQ(VariantChangeType(&text, &a, 0, VT_BSTR), S_OK);  // through the default value
        EXPECT_EQ(Str(text->bstrVal), u"default");
        // VARIANT_NOVALUEPROP forbids asking for the default value, so the conversion that has
        // just worked must fail.
        EXPECT_EQ(VariantChangeType(&text, &a, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(live.load(), 1);

        Var arr;
        arr->vt = VT_ARRAY | VT_BSTR;
        // Two elements with the indexes 0 and 1. Only the second is set, so the copy below also
        // meets a null BSTR.
        arr->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG i = 1;
        BSTR s = SysAllocString(u"x");
        // For BSTR elements the string itself is passed, not its address. The array stores a copy,
        // so s can be freed at once.
        ASSERT_EQ(SafeArrayPutElement(arr->parray, &i, s), S_OK);
        SysFreeString(s);
        Var arr2;
        ASSERT_EQ(VariantCopy(&arr2, &arr), S_OK);
        // Copying a VARIANT that holds an array duplicates the whole array.
        EXPECT_NE(arr2->parray, arr->parray);
        BSTR got = nullptr;
        // The element comes out as a new string that the caller must free.
        ASSERT_EQ(SafeArrayGetElement(arr2->parray, &i, &got), S_OK);
        EXPECT_EQ(Str(got), u"x");
        SysFreeString(got);
        Var wrong;
        EXPECT_EQ(VariantChangeType(&wrong, &arr, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(live.load(), 0);
}

// ---- SAFEARRAY ------------------------------------------------------------------------------
TEST(SafeArray, AnEmptyDimensionMakesAnEmptyArray) {
    // Each bound is a count followed by a lower bound. The upper bound is lower + count - 1, thus
    // 0 + 0 - 1 = -1 for the rows and 0 + 2 - 1 = 1 for the columns. The array is still created,
    // and its bounds can be read.
    SAFEARRAYBOUND b[2] = {{0, 0}, {2, 0}};  // no rows of two columns
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, b);
    ASSERT_NE(sa, nullptr);
    LONG lb = 9, ub = 9;
    ASSERT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
    EXPECT_EQ(ub, -1);
    ASSERT_EQ(SafeArrayGetUBound(sa, 2, &ub), S_OK);
    EXPECT_EQ(ub, 1);
    LONG idx[2] = {0, 0};
    VARIANT v;
    VariantInit(&v);
    // With no rows there is no valid index, not even {0, 0}.
    EXPECT_EQ(SafeArrayGetElement(sa, idx, &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, TwoDimensionsBoundsAndLayout) {
    SAFEARRAYBOUND b[2] = {{3, 1}, {2, 10}};  // rows 1..3, columns 10..11
    SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(sa), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(sa), 4u);
    LONG lb, ub;
    ASSERT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    ASSERT_EQ(SafeArrayGetLBound(sa, 2, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(sa, 2, &ub), S_OK);
    EXPECT_EQ(lb, 10);
    EXPECT_EQ(ub, 11);
    // Dimensions are numbered from 1, so with two of them both 3 and 0 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(sa, 3, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(sa, 0, &lb), DISP_E_BADINDEX);
    // Bounds are stored rightmost dimension first.
    EXPECT_EQ(sa->rgsabound[0].lLbound, 10);
    EXPECT_EQ(sa->rgsabound[1].cElements, 3u);
    for (LONG r = 1; r <= 3; ++r)
        for (LONG c = 10; c <= 11; ++c) {
            LONG idx[2] = {r, c};
            // The value spells out its own index, so row 2, column 10 holds 210 and the memory
            // layout can be read off the raw data below.
            LONG v = r * 100 + c;
            ASSERT_EQ(SafeArrayPutElement(sa, idx, &v), S_OK);
        }
    // One index is past the upper row bound of 3, the other below the lower column bound of 10.
    LONG bad[2] = {4, 10};
    LONG v = 0;
    EXPECT_EQ(SafeArrayPutElement(sa, bad, &v), DISP_E_BADINDEX);
    LONG bad2[2] = {1, 9};
    EXPECT_EQ(SafeArrayGetElement(sa, bad2, &v), DISP_E_BADINDEX);
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), S_OK);
    // The leftmost index varies fastest.
    EXPECT_EQ(data[0], 110);
    EXPECT_EQ(data[1], 210);
    // Row 1, column 11 lies at (1 - 1) + (11 - 10) * 3 = 3, right after the three rows of column
    // 10.
    EXPECT_EQ(data[3], 111);
    // Access to the data holds a lock, and a locked array cannot be destroyed. Once the access
    // ends the lock count is back at zero, so one more unlock is an error.
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(sa), E_UNEXPECTED);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
    // The copy keeps the lower bounds, so the same index finds the same value.
    LONG idx[2] = {3, 11};
    ASSERT_EQ(SafeArrayGetElement(copy, idx, &v), S_OK);
    EXPECT_EQ(v, 311);
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, RedimKeepsAndClearsElements) {
    std::atomic<int> live{0};
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(sa, nullptr);
    for (LONG i = 0; i < 3; ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = Counted::Make<IDispatch>(&live).detach();
        ASSERT_EQ(SafeArrayPutElement(sa, &i, &v), S_OK);
        // The array took its own reference when the element was put, so this drops the one held by
        // the test and leaves the array as sole owner.
        VariantClear(&v);
    }
    EXPECT_EQ(live.load(), 3);
    SAFEARRAYBOUND nb{1, 0};
    // Shrinking from three elements to one must release the objects at 1 and 2.
    ASSERT_EQ(SafeArrayRedim(sa, &nb), S_OK);
    EXPECT_EQ(live.load(), 1);
    nb.cElements = 4;
    // Growing from one element to four keeps element 0 and gives the new ones the value VT_EMPTY.
    ASSERT_EQ(SafeArrayRedim(sa, &nb), S_OK);
    LONG i = 3;
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(sa, &i, &got), S_OK);
    EXPECT_EQ(got.vt, VT_EMPTY);
    i = 0;
    ASSERT_EQ(SafeArrayGetElement(sa, &i, &got), S_OK);
    EXPECT_EQ(got.vt, VT_DISPATCH);
    // The element was handed out with its own reference. Without this the count at the end would
    // not reach zero.
    VariantClear(&got);
    ASSERT_EQ(SafeArrayLock(sa), S_OK);
    // A locked array refuses to be resized even when the new bound equals the present one, as it
    // does here.
    EXPECT_EQ(SafeArrayRedim(sa, &nb), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
    ASSERT_EQ(SafeArrayDestroy(sa), S_OK);
    EXPECT_EQ(live.load(), 0);

    // Unknown and BSTR elements are released with the array too.
    SAFEARRAY* u = SafeArrayCreateVector(VT_UNKNOWN, 5, 2);
    LONG j = 6;
    IDispatch* d = Counted::Make<IDispatch>(&live).detach();
    // As with BSTR, the interface pointer itself is passed. The array adds a reference, which lets
    // the test release its own right after.
    ASSERT_EQ(SafeArrayPutElement(u, &j, d), S_OK);
    d->Release();
    j = 7;
    EXPECT_EQ(SafeArrayPutElement(u, &j, nullptr), DISP_E_BADINDEX);
    EXPECT_EQ(live.load(), 1);
    ASSERT_EQ(SafeArrayDestroy(u), S_OK);
    EXPECT_EQ(live.load(), 0);
    // These calls return no HRESULT: an element type that cannot be stored and a count of zero
    // dimensions both show up as a null array.
    EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
}

// ---- GUID -------------------------------------------------------------------------------------
TEST(Guid, TextForms) {
    constexpr GUID g = qv::make_guid("{9eb28106-cdb1-4b6e-a304-310e711d3248}");
    OLECHAR buf[39];
    // The text has 32 digits, 4 hyphens and 2 braces, so 38 characters, and both the buffer size
    // and the result count the terminator as well. With room for 38 the call returns 0.
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{9EB28106-CDB1-4B6E-A304-310E711D3248}");
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &s), S_OK);
    EXPECT_EQ(std::u16string(s), u"{9EB28106-CDB1-4B6E-A304-310E711D3248}");
    // StringFromCLSID allocates the text with the task allocator, and the caller has to free it
    // there.
    CoTaskMemFree(s);

    GUID back;
    ASSERT_EQ(CLSIDFromString(u"{9eb28106-CDB1-4b6e-A304-310e711d3248}", &back), S_OK);
    EXPECT_EQ(back, g);
    ASSERT_EQ(IIDFromString(u"{9EB28106-CDB1-4B6E-A304-310E711D3248}", &back), S_OK);
    EXPECT_EQ(back, g);
    // In order: a digit short, no closing brace, a wrong separator, a digit that is not
    // hexadecimal, a trailing character, no braces, empty. Both parsers refuse all of them, each
    // with its own error code.
    const char16_t* bad[] = {u"{9EB28106-CDB1-4B6E-A304-310E711D324}", u"{9EB28106-CDB1-4B6E-A304-310E711D3248",
                             u"{9EB28106+CDB1-4B6E-A304-310E711D3248}", u"{9EB28106-CDB1-4B6E-A304-310E711D324G}",
                             u"{9EB28106-CDB1-4B6E-A304-310E711D3248}x", u"9EB28106-CDB1-4B6E-A304-310E711D3248", u""};
    for (const char16_t* t : bad) {
        EXPECT_EQ(IIDFromString(t, &back), CO_E_IIDSTRING);
        EXPECT_EQ(CLSIDFromString(t, &back), CO_E_CLASSSTRING);
    }
    EXPECT_EQ(__uuidof(IDispatch), IID_IDispatch);
    // Here __uuidof works from the static type of the pointer, so p may stay null.
    IStream* p = nullptr;
    EXPECT_EQ(__uuidof(p), IID_IStream);
}

TEST(Guid, CreatedAreRandomVersion4) {
    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    for (const GUID& g : {a, b}) {
        // The version is in the top four bits of Data3. The variant is in the top two bits of
        // Data4[0], which must be binary 10, hence the mask 0xC0 and the value 0x80.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    }
}

// ---- error objects ------------------------------------------------------------------------------
TEST(ErrorInfo, PerThreadAndHandedOverOnce) {
    IErrorInfo* ei = nullptr;
    // Clears whatever an earlier test may have left on this thread, so that the next call finds
    // nothing. That case is S_FALSE and not a failure.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, &ei), S_FALSE);
    EXPECT_EQ(ei, nullptr);

    ICreateErrorInfo* cei = nullptr;
    ASSERT_EQ(CreateErrorInfo(&cei), S_OK);
    std::u16string src = u"Source", desc = u"Description";
    cei->SetSource(src.data());
    cei->SetDescription(desc.data());
    constexpr GUID g = qv::make_guid("01234567-89AB-CDEF-0123-456789ABCDEF");
    cei->SetGUID(g);
    cei->SetHelpContext(42);
    qv::ComPtr<IErrorInfo> set;
    // One object has two faces: ICreateErrorInfo fills it and IErrorInfo reads it. Once cei is
    // released, set keeps the object alive.
    ASSERT_EQ(cei->QueryInterface(IID_IErrorInfo, set.put_void()), S_OK);
    cei->Release();
    ASSERT_EQ(SetErrorInfo(0, set.get()), S_OK);

    // Another thread sees none of it.
    std::thread([] {
        IErrorInfo* other = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
    }).join();

    // Fetching the object also empties the slot of this thread, so the second fetch further down
    // finds nothing.
    ASSERT_EQ(GetErrorInfo(0, &ei), S_OK);
    ASSERT_NE(ei, nullptr);
    BSTR b = nullptr;
    ei->GetSource(&b);
    EXPECT_EQ(Str(b), u"Source");
    SysFreeString(b);
    ei->GetDescription(&b);
    EXPECT_EQ(Str(b), u"Description");
    SysFreeString(b);
    GUID got;
    ei->GetGUID(&got);
    EXPECT_EQ(got, g);
    DWORD ctx = 0;
    ei->GetHelpContext(&ctx);
    EXPECT_EQ(ctx, 42u);
    ei->Release();
    IErrorInfo* again = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);

    // One left behind on a thread that ends is released with it.
    std::thread([&] { SetErrorInfo(0, set.get()); }).join();
    IErrorInfo* raw = set.detach();
    // The raw pointer is detached so that the result of Release can be read. Zero proves that
    // neither this thread nor the ended one still holds a reference.
    EXPECT_EQ(raw->Release(), 0u);
}

// ---- streams --------------------------------------------------------------------------------------
TEST(Stream, ReadWriteSeekSizeCloneCopy) {
    const BYTE seed[] = {1, 2, 3, 4, 5};
    qv::ComPtr<IStream> s;
    // SHCreateMemStream returns a reference that already belongs to the caller, so it is attached
    // and not counted again.
    s.attach(SHCreateMemStream(seed, sizeof seed));
    ASSERT_TRUE(s);
    BYTE buf[8] = {};
    ULONG n = 0;
    EXPECT_EQ(s->Read(buf, 3, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(s->Read(buf, 8, &n), S_FALSE);  // short read at the end
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[1], 5);

    LARGE_INTEGER off;
    ULARGE_INTEGER pos;
    off.QuadPart = 2;
    // The end is at 5, so two past it is 7. Writing two bytes there brings the size to 9 and
    // leaves a gap at offsets 5 and 6.
    ASSERT_EQ(s->Seek(off, STREAM_SEEK_END, &pos), S_OK);  // past the end
    EXPECT_EQ(pos.QuadPart, 7u);
    const BYTE more[] = {9, 9};
    ASSERT_EQ(s->Write(more, 2, &n), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 9u);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    off.QuadPart = -100;
    // The position is 9 after the write, so going back by 100 would end before the start of the
    // stream.
    EXPECT_EQ(s->Seek(off, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(off, 7, &pos), STG_E_INVALIDFUNCTION);

    off.QuadPart = 4;
    ASSERT_EQ(s->Seek(off, STREAM_SEEK_SET, nullptr), S_OK);
    qv::ComPtr<IStream> c;
    // The clone starts at the position of its source, here 4, and therefore reads the last seed
    // byte, the gap and the two bytes written.
    ASSERT_EQ(s->Clone(c.put()), S_OK);
    ASSERT_EQ(c->Read(buf, 5, &n), S_OK);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 5), (std::vector<BYTE>{5, 0, 0, 9, 9}));  // the gap reads as zeros
    // The clone shares the bytes but not the position.
    const BYTE x = 77;
    ASSERT_EQ(c->Seek(LARGE_INTEGER{.QuadPart = 0}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(c->Write(&x, 1, nullptr), S_OK);
    // The source is still at 4 although the clone has read, moved and written. Only after going
    // back to the start does it see the 77.
    ASSERT_EQ(s->Read(buf, 1, &n), S_OK);
    EXPECT_EQ(buf[0], 5);
    ASSERT_EQ(s->Seek(LARGE_INTEGER{.QuadPart = 0}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(buf, 1, &n), S_OK);
    EXPECT_EQ(buf[0], 77);

    ASSERT_EQ(s->SetSize(ULARGE_INTEGER{.QuadPart = 3}), S_OK);
    qv::ComPtr<IStream> dst;
    dst.attach(SHCreateMemStream(nullptr, 0));
    ASSERT_EQ(s->Seek(LARGE_INTEGER{.QuadPart = 1}, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER rd, wr;
    // The stream was cut to three bytes and is read from offset 1, so two are left. Asking for 100
    // is no error, and the counts tell how much was moved.
    ASSERT_EQ(s->CopyTo(dst.get(), ULARGE_INTEGER{.QuadPart = 100}, &rd, &wr), S_OK);
    EXPECT_EQ(rd.QuadPart, 2u);
    EXPECT_EQ(wr.QuadPart, 2u);
    ASSERT_EQ(dst->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 2u);
    qv::ComPtr<ISequentialStream> seq;
    EXPECT_EQ(s.As(seq), S_OK);
}

// ---- apartments ----------------------------------------------------------------------------------
TEST(Apartment, CountsAndRefusesAnotherModel) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // S_FALSE still counts as an entry and needs its own CoUninitialize. The refused call with
        // the other model does not count, so two exits balance this thread.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);  // still one left
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_OK);  // all gone: a new model is fine
        CoUninitialize();
    }).join();
    std::thread([] {
        // Each thread keeps its own books.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        CoUninitialize();
        CoUninitialize();  // one too many is harmless
    }).join();
}

// ---- connection points ------------------------------------------------------------------------------

class Source final : public qv::ComObject<Source, qv::ConnectionPointContainerImpl<Source>> {
public:
    // The point gets a pointer back to its container, through which GetConnectionPointContainer
    // can answer. It is a member, so the registered address stays valid for the life of the
    // Source.
    Source() : ticks_(this) { AddConnectionPoint(&ticks_); }
    void Fire(LONG n) { ticks_.ForEach([n](ITick* s) { s->Tick(n); }); }
    qv::ConnectionPoint<ITick> ticks_;

private:
    ~Source() override = default;
};

// Records the ticks it receives and, when told to, disconnects itself from within the call.
class Sink final : public qv::ComObject<Sink, ITick> {
public:
    HRESULT Tick(LONG n) override {
        got.push_back(n);
        // This runs inside ForEach, so delivery has to cope with a connection that goes away while
        // it is under way and must not hold a lock that Unadvise needs.
        if (unadviseOnTick && cp) cp->Unadvise(cookie);
        return S_OK;
    }
    std::vector<LONG> got;
    bool unadviseOnTick = false;
    // A plain pointer without a reference: the test must keep the connection point alive while
    // events can arrive.
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;

private:
    ~Sink() override = default;
};

TEST(ConnectionPoint, AdviseFireUnadviseEnumerate) {
    qv::ComPtr<Source> src = new Source;
    qv::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(src->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    qv::ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IOther, cp.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(IID_ITick, cp.put()), S_OK);
    IID iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_ITick);
    qv::ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
    EXPECT_EQ(back.get(), cpc.get());

    qv::ComPtr<Sink> a = new Sink, b = new Sink;
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(cp->Advise(static_cast<ITick*>(a.get()), &ca), S_OK);
    ASSERT_EQ(cp->Advise(static_cast<ITick*>(b.get()), &cb), S_OK);
    // Cookies are distinct and never zero, so zero can stand for "not connected".
    EXPECT_NE(ca, cb);
    EXPECT_NE(ca, 0u);
    // A sink without the interface cannot connect.
    qv::ComPtr<IStream> notASink;
    notASink.attach(SHCreateMemStream(nullptr, 0));
    // Starts at 1 to show that a failed Advise sets the cookie to zero.
    DWORD cx = 1;
    EXPECT_EQ(cp->Advise(notASink.get(), &cx), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cx, 0u);

    // b drops itself while the event is delivered; both still get this one.
    b->unadviseOnTick = true;
    b->cp = cp.get();
    b->cookie = cb;
    src->Fire(1);
    src->Fire(2);
    EXPECT_EQ(a->got, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(b->got, (std::vector<LONG>{1}));
    // The cookie was already given up inside Tick, and a second use is refused.
    EXPECT_EQ(cp->Unadvise(cb), CONNECT_E_NOCONNECTION);

    qv::ComPtr<IEnumConnections> en;
    ASSERT_EQ(cp->EnumConnections(en.put()), S_OK);
    CONNECTDATA cd[2];
    ULONG fetched = 0;
    // Two are asked for and only a is still connected, so the call reports S_FALSE along with the
    // one entry.
    EXPECT_EQ(en->Next(2, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(cd[0].dwCookie, ca);
    // Each entry carries a reference that the caller has to release.
    cd[0].pUnk->Release();
    qv::ComPtr<IEnumConnections> clone;
    // The Next above used up the only entry. A clone takes over the position, so without the reset
    // its first Skip would already fail.
    ASSERT_EQ(en->Reset(), S_OK);
    ASSERT_EQ(en->Clone(clone.put()), S_OK);
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);

    qv::ComPtr<IEnumConnectionPoints> ecp;
    ASSERT_EQ(cpc->EnumConnectionPoints(ecp.put()), S_OK);
    IConnectionPoint* p = nullptr;
    // The count may be null when a single item is asked for.
    ASSERT_EQ(ecp->Next(1, &p, nullptr), S_OK);
    EXPECT_EQ(p, cp.get());
    p->Release();
    ASSERT_EQ(cp->Unadvise(ca), S_OK);
    EXPECT_EQ(src->ticks_.Count(), 0u);
}

// Fires without pause while four threads connect and disconnect 200 sinks each. It checks that
// delivery and changes to the list can overlap and that no connection is left over.
TEST(ConnectionPoint, ConcurrentAdviseAndFire) {
    qv::ComPtr<Source> src = new Source;
    std::atomic<bool> stop{false};
    std::thread firer([&] {
        while (!stop) src->Fire(0);
    });
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The sink can lose this reference right after Unadvise while a delivery is still
                // running, so ForEach must hold its own for as long as it makes the call.
                qv::ComPtr<ITick> s = static_cast<ITick*>(new Sink);
                DWORD c = 0;
                // An ASSERT in a lambda leaves only the lambda, so a failure ends this worker and
                // not the test.
                ASSERT_EQ(src->ticks_.Advise(s.get(), &c), S_OK);
                ASSERT_EQ(src->ticks_.Unadvise(c), S_OK);
            }
        });
    // The workers are joined before stop is set, so that firing goes on for as long as connections
    // change. All threads use src by reference and must end before it does.
    for (auto& t : ts) t.join();
    stop = true;
    firer.join();
    EXPECT_EQ(src->ticks_.Count(), 0u);
}

}  // namespace
