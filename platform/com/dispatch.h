// Dispatch descriptions: an automation interface is declared once as a table
// of members; the table serves GetIDsOfNames, Invoke and ITypeInfo (and the
// cross-process proxies later). Argument types and directions come from the
// member function's own signature:
//   BSTR, LONG, ULONG, SHORT-free scalars, VARIANT_BOOL, DOUBLE, FLOAT, BYTE,
//   LONGLONG, enums (as VT_I4), VARIANT (by value), IUnknown*, IDispatch* and
//   any declared interface pointer are [in]; a pointer to one of those is
//   [out], and the last [out] of a method or property get is the retval.
// A parameter spec may override: qv::disp::opt(), inout(), out(), vt().
//
//   // header, after the interface:      QV_DECLARE_DISPATCH(IFoo);
//   // one source file of the module:
//   QV_DISPATCH_TABLE(IFoo, nullptr,
//       QV_DISP_GET(u"name", 1, get_name),
//       QV_DISP_PUT(u"name", 1, put_name),
//       QV_DISP_METHOD(u"doIt", 2, doIt, {u"text", qv::disp::opt(u"count", u"1")}));
//   class CFoo : public qv::DispatchImpl<CFoo, IFoo> { ... };
#pragma once
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "com/com.h"
#include "com/object.h"

namespace qv::disp {

enum Kind : WORD { Method = DISPATCH_METHOD, Get = DISPATCH_PROPERTYGET, Put = DISPATCH_PROPERTYPUT, PutRef = DISPATCH_PROPERTYPUTREF };

// One parameter as the table states it; vt and flags are filled from the
// signature unless the spec overrides them.
struct Param {
    const char16_t* name = nullptr;
    VARTYPE vt = VT_EMPTY;        // base type, without VT_BYREF
    USHORT flags = 0;             // PARAMFLAG_FIN / FOUT / FRETVAL / FOPT / FHASDEFAULT
    const char16_t* defaultValue = nullptr;  // text converted to vt when the argument is missing
    // spec-only overrides
    USHORT forceFlags = 0;
    VARTYPE forceVt = VT_EMPTY;
    Param() = default;
    Param(const char16_t* n) : name(n) {}
};
inline Param opt(const char16_t* name, const char16_t* def = nullptr) {
    Param p(name);
    p.forceFlags = PARAMFLAG_FOPT | (def ? PARAMFLAG_FHASDEFAULT : 0);
    p.defaultValue = def;
    return p;
}
inline Param inout(const char16_t* name) { Param p(name); p.forceFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT; return p; }
inline Param out(const char16_t* name) { Param p(name); p.forceFlags = PARAMFLAG_FOUT; return p; }
inline Param vt(const char16_t* name, VARTYPE t) { Param p(name); p.forceVt = t; return p; }

// Calls the member on the interface pointer. args holds one VARIANT per
// parameter, in declaration order: [in] ones already converted to the
// parameter's vt, [out] ones empty with vt set, [in,out] ones holding the value.
typedef HRESULT (*Caller)(void* itf, VARIANT* args);

struct Member {
    const char16_t* name;
    DISPID id;
    WORD kind;
    std::vector<Param> params;  // retval included (last, PARAMFLAG_FRETVAL)
    Caller call;
    SHORT vtblIndex;             // slot of the member in the interface's vtable (-1: unknown)
    // Per parameter: the interface an [in] interface argument is asked for
    // before the call (GUID_NULL for every other parameter).
    std::vector<IID> paramIids;
};

struct InterfaceDesc {
    const char16_t* name;
    IID iid;
    const InterfaceDesc* base;   // the table of the interface this one extends, or null (IDispatch)
    std::vector<Member> members;
};

// The table of interface I, defined by QV_DISPATCH_TABLE in one source file.
template <class I> const InterfaceDesc& table_of();

// ---- the engine (dispatch.cpp) -------------------------------------------------
HRESULT GetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT Invoke(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excep, UINT* argErr);
// Type information over a table; cached per table.
HRESULT GetTypeInfo(const InterfaceDesc& desc, ITypeInfo** out);
// Finds the member with DISPID id whose kind shares a bit with kind, searching base tables.
const Member* FindMember(const InterfaceDesc& desc, DISPID id, WORD kind);

// ---- argument traits ----------------------------------------------------------------
template <class T, class = void> struct arg;  // in-argument of type T

template <class I> constexpr bool is_dispatch_v = std::is_base_of_v<IDispatch, I>;

#define QV_DISP_SCALAR(T, VT, FIELD)                                    \
    template <> struct arg<T> {                                        \
        static constexpr VARTYPE vt = VT;                              \
        static T& ref(VARIANT& v) { return reinterpret_cast<T&>(v.FIELD); } \
    };
QV_DISP_SCALAR(BSTR, VT_BSTR, bstrVal)
QV_DISP_SCALAR(LONG, VT_I4, lVal)
QV_DISP_SCALAR(ULONG, VT_UI4, ulVal)
QV_DISP_SCALAR(VARIANT_BOOL, VT_BOOL, boolVal)
QV_DISP_SCALAR(DOUBLE, VT_R8, dblVal)
QV_DISP_SCALAR(FLOAT, VT_R4, fltVal)
QV_DISP_SCALAR(BYTE, VT_UI1, bVal)
QV_DISP_SCALAR(SHORT, VT_I2, iVal)
QV_DISP_SCALAR(USHORT, VT_UI2, uiVal)
QV_DISP_SCALAR(LONGLONG, VT_I8, llVal)
QV_DISP_SCALAR(ULONGLONG, VT_UI8, ullVal)
QV_DISP_SCALAR(SAFEARRAY*, VT_ARRAY | VT_VARIANT, parray)
QV_DISP_SCALAR(IUnknown*, VT_UNKNOWN, punkVal)
QV_DISP_SCALAR(IDispatch*, VT_DISPATCH, pdispVal)
#undef QV_DISP_SCALAR

template <class E> struct arg<E, std::enable_if_t<std::is_enum_v<E> && !std::is_same_v<E, VARIANT_BOOL>>> {
    static constexpr VARTYPE vt = VT_I4;
    static E& ref(VARIANT& v) { void* p = &v.lVal; return *static_cast<E*>(p); }
};
template <> struct arg<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT& ref(VARIANT& v) { return v; }
};
// Declared interfaces other than IUnknown and IDispatch travel as their
// IDispatch (dual) or IUnknown; the caller receives exactly that pointer type.
template <class I> struct arg<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I> && !std::is_same_v<I, IUnknown> && !std::is_same_v<I, IDispatch>>> {
    static constexpr VARTYPE vt = is_dispatch_v<I> ? VT_DISPATCH : VT_UNKNOWN;
    static I*& ref(VARIANT& v) { void* p = &v.punkVal; return *static_cast<I**>(p); }
};

// How one parameter of C++ type A is passed.
template <class A> struct param_traits {
    static constexpr bool is_out = false;
    using base = A;
    static constexpr VARTYPE vt = arg<A>::vt;
};
template <class A> struct param_traits<A*> {
    static constexpr bool is_in_type = requires { arg<A*>::vt; };
    static constexpr bool is_out = !is_in_type;
    using base = std::conditional_t<is_in_type, A*, A>;
    static constexpr VARTYPE vt = arg<base>::vt;
};
template <> struct param_traits<IUnknown*> { static constexpr bool is_out = false; using base = IUnknown*; static constexpr VARTYPE vt = VT_UNKNOWN; };
template <> struct param_traits<IDispatch*> { static constexpr bool is_out = false; using base = IDispatch*; static constexpr VARTYPE vt = VT_DISPATCH; };
template <> struct param_traits<SAFEARRAY*> { static constexpr bool is_out = false; using base = SAFEARRAY*; static constexpr VARTYPE vt = VT_ARRAY | VT_VARIANT; };

// Value for the C++ parameter from its VARIANT slot.
template <class A, class = void> struct pass_in {
    static A get(VARIANT& v) { return arg<A>::ref(v); }
};
template <class I> struct pass_in<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I> && !std::is_same_v<I, IUnknown> && !std::is_same_v<I, IDispatch>>> {
    // The engine has already asked the object for I (see Invoke), so the slot holds an I*.
    static I* get(VARIANT& v) { return reinterpret_cast<I*>(v.punkVal); }
};

template <class A> decltype(auto) pass(VARIANT& v) {
    if constexpr (param_traits<A>::is_out)
        return &arg<typename param_traits<A>::base>::ref(v);
    else
        return pass_in<A>::get(v);
}

template <class F> struct fn_traits;
template <class I, class... A> struct fn_traits<HRESULT (I::*)(A...)> {
    using itf = I;
    static constexpr size_t arity = sizeof...(A);
    static void fill(std::vector<Param>& ps) {
        size_t i = 0;
        ((ps[i].vt = param_traits<A>::vt, ps[i].flags = param_traits<A>::is_out ? PARAMFLAG_FOUT : PARAMFLAG_FIN, ++i), ...);
    }
    // For an interface pointer parameter, the IID the engine asks the argument for (GUID_NULL otherwise).
    static void iids(std::vector<IID>& out) { (out.push_back(iid_for<A>()), ...); }
    template <class X> static constexpr IID iid_for() {
        using B = std::remove_pointer_t<X>;
        if constexpr (std::is_pointer_v<X> && std::is_base_of_v<IUnknown, B> && !std::is_same_v<B, IUnknown> && !std::is_same_v<B, IDispatch>)
            return qv::iid_traits<B>::value;
        else
            return GUID_NULL;
    }
};

template <auto Fn> struct thunk;
template <class I, class... A, HRESULT (I::*Fn)(A...)> struct thunk<Fn> {
    static HRESULT call(void* itf, VARIANT* args) {
        return call_impl(static_cast<I*>(itf), args, std::index_sequence_for<A...>{});
    }
    template <size_t... N> static HRESULT call_impl(I* p, VARIANT* args, std::index_sequence<N...>) {
        return (p->*Fn)(pass<A>(args[N])...);
    }
};

// Builds one member from the member function pointer and the parameter specs.
template <auto Fn> Member make_member(const char16_t* name, DISPID id, WORD kind, std::initializer_list<Param> specs = {}) {
    using T = fn_traits<decltype(Fn)>;
    Member m{name, id, kind, std::vector<Param>(T::arity), &thunk<Fn>::call, -1, {}};
    T::iids(m.paramIids);
    T::fill(m.params);
    size_t i = 0;
    for (const Param& s : specs) {
        if (i >= m.params.size()) break;
        m.params[i].name = s.name;
        if (s.forceVt != VT_EMPTY) m.params[i].vt = s.forceVt;
        if (s.forceFlags) {
            USHORT dir = s.forceFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT);
            if (dir) m.params[i].flags = dir;
            m.params[i].flags |= s.forceFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
            m.params[i].defaultValue = s.defaultValue;
        }
        ++i;
    }
    // The last pure [out] of a method or property get is its return value.
    if ((kind & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) && !m.params.empty()) {
        Param& last = m.params.back();
        if ((last.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == PARAMFLAG_FOUT) last.flags |= PARAMFLAG_FRETVAL;
    }
    return m;
}

}  // namespace qv::disp

#define QV_DECLARE_DISPATCH(I) template <> const qv::disp::InterfaceDesc& qv::disp::table_of<I>()

// Defines the table of interface I; BASE is a pointer to the table of the
// interface I extends (&qv::disp::table_of<IBase>()) or nullptr.
#define QV_DISPATCH_TABLE(I, BASE, ...)                                              \
    template <> const qv::disp::InterfaceDesc& qv::disp::table_of<I>() {             \
        using QvItf = I;                                                             \
        static const qv::disp::InterfaceDesc d{u## #I, QV_IID_OF(I), BASE, {__VA_ARGS__}}; \
        return d;                                                                    \
    }

#define QV_DISP_METHOD(name, id, fn, ...) qv::disp::make_member<&QvItf::fn>(name, id, qv::disp::Method, ##__VA_ARGS__)
#define QV_DISP_GET(name, id, fn, ...) qv::disp::make_member<&QvItf::fn>(name, id, qv::disp::Get, ##__VA_ARGS__)
#define QV_DISP_PUT(name, id, fn, ...) qv::disp::make_member<&QvItf::fn>(name, id, qv::disp::Put, ##__VA_ARGS__)
#define QV_DISP_PUTREF(name, id, fn, ...) qv::disp::make_member<&QvItf::fn>(name, id, qv::disp::PutRef, ##__VA_ARGS__)

namespace qv {
// IDispatch over the table of I for a class Derived that implements I
// (I extends IDispatch). Derived still provides IUnknown.
template <class Derived, class I> class DispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return disp::GetTypeInfo(disp::table_of<I>(), out);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return disp::GetIDsOfNames(disp::table_of<I>(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        return disp::Invoke(disp::table_of<I>(), static_cast<I*>(static_cast<Derived*>(this)), id, flags, params, result, excep, argErr);
    }
};

// DispatchImpl<D, I> stands for I in a ComObject's interface list:
//   class CFoo : public qv::ComObject<CFoo, qv::DispatchImpl<CFoo, IFoo>> { ... };
template <class D, class I> struct iid_traits<DispatchImpl<D, I>> : iid_traits<I> {};
template <class D, class I> struct interface_base<DispatchImpl<D, I>> : interface_base<I> {};
}  // namespace qv
