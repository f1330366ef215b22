// Member tables of automation interfaces. The tables are generated from the
// interface declarations (.idl files, see tools/qvidl/qvidl.py): one static
// table per interface serves GetIDsOfNames, Invoke and ITypeInfo, and tells
// the cross-process proxies what each member passes. A class implementing
// dual interface I derives from qv::DispatchImpl<Class, I> and writes
// QV_DECL_I to declare the overrides:
//   class CFoo final : public qv::ComObject<CFoo, qv::DispatchImpl<CFoo, IFoo>> {
//   public:
//       QV_DECL_IFoo
//   };
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"
#include "com/object.h"

namespace qv::disp {

enum Kind : WORD { Method = DISPATCH_METHOD, Get = DISPATCH_PROPERTYGET, Put = DISPATCH_PROPERTYPUT, PutRef = DISPATCH_PROPERTYPUTREF };

struct Param {
    const char16_t* name;
    VARTYPE vt;                    // base type, without VT_BYREF
    USHORT flags;                  // PARAMFLAG_FIN / FOUT / FRETVAL / FOPT / FHASDEFAULT
    const char16_t* defaultValue;  // text converted to vt when the argument is missing
    const IID* iid;                // [in] interface argument: what the engine asks it for
};

// Calls the member on the interface pointer. args holds one VARIANT per
// parameter, in declaration order: [in] ones already converted to the
// parameter's vt, [out] ones empty with vt set, [in,out] ones holding the value.
typedef HRESULT (*Caller)(void* itf, VARIANT* args);

struct Member {
    const char16_t* name;
    DISPID id;
    WORD kind;
    std::span<const Param> params;  // retval included (last, PARAMFLAG_FRETVAL)
    Caller call;
    SHORT vtblIndex;                 // slot of the member in the interface's vtable
    bool exactCount;                 // callers pass every argument: any other count is DISP_E_BADPARAMCOUNT
    bool retvalAsArgument;           // the return value is a plain [out]: a caller may pass it by reference
                                     // instead, as the last argument or by name, and gets no result then
    SHORT exceptionInfo;             // the [out] BSTR ExceptionInfo parameter, or -1
};

struct InterfaceDesc;
typedef const InterfaceDesc& (*DescFn)();
struct InterfaceDesc {
    const char16_t* name;
    IID iid;
    DescFn baseFn;                   // the table of the interface this one extends, or null (IDispatch)
    std::span<const Member> members;
    const InterfaceDesc* base() const { return baseFn ? &baseFn() : nullptr; }
};

// The table of interface I, defined in the interface's generated tables.
template <class I> const InterfaceDesc& table_of();

// ---- the engine (dispatch.cpp) -------------------------------------------------
HRESULT GetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT Invoke(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excep, UINT* argErr);
// Byte buffers of the generated thunks (a SAFEARRAY of VT_UI1 by name).
// InBytes: the data of the [in] array in v, which must hold at least n
// bytes (null for a missing array). OutBytes: a new n-byte array in the
// [out] slot v and its data. TrimBytes: keeps the first n bytes of it.
// E_INVALIDARG for a negative or too large length, DISP_E_TYPEMISMATCH for
// an array of another kind.
HRESULT InBytes(VARIANT& v, LONGLONG n, BYTE** data);
HRESULT OutBytes(VARIANT& v, LONGLONG n, BYTE** data);
void TrimBytes(VARIANT& v, LONGLONG n);
// Type information over a table; cached per table.
HRESULT GetTypeInfo(const InterfaceDesc& desc, ITypeInfo** out);

// A class's type information, as IProvideClassInfo hands it out: the
// interfaces it implements and those it raises (IMPLTYPEFLAG_FSOURCE), the
// defaults marked IMPLTYPEFLAG_FDEFAULT. Declared static by the class.
struct ImplType {
    DescFn type;
    INT flags;
};
struct ClassDesc {
    const char16_t* name;
    CLSID clsid;
    std::span<const ImplType> types;
};
// Cached per description.
HRESULT GetClassTypeInfo(const ClassDesc& desc, ITypeInfo** out);
// Finds the member with DISPID id whose kind shares a bit with kind, searching base tables.
const Member* FindMember(const InterfaceDesc& desc, DISPID id, WORD kind);

}  // namespace qv::disp

#define QV_DECLARE_DISPATCH(I) template <> const qv::disp::InterfaceDesc& qv::disp::table_of<I>()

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

// IDispatch of objects without type information (a script's own values).
template <class I = IDispatch> struct UntypedDispatch : I {
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (out) *out = nullptr;
        return DISP_E_BADINDEX;
    }
};
// UntypedDispatch<I> stands for I in a ComObject's interface list.
template <class I> struct iid_traits<UntypedDispatch<I>> : iid_traits<I> {};

// The member names such an object was asked for: DISPIDs 1, 2, ... in the
// order first asked, so a caller's ids stay valid for the object's life.
class DispatchNames {
public:
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
        if (!names || !ids) return E_POINTER;
        for (UINT i = 0; i < count; ++i) {
            std::u16string_view n = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
            DISPID id = 0;
            for (size_t k = 0; k < names_.size() && !id; ++k)
                if (names_[k] == n) id = static_cast<DISPID>(k + 1);
            if (!id) {
                names_.emplace_back(n);
                id = static_cast<DISPID>(names_.size());
            }
            ids[i] = id;
        }
        return S_OK;
    }
    // The name of id, or null for an id never given.
    const std::u16string* Name(DISPID id) const {
        return id >= 1 && static_cast<size_t>(id) <= names_.size() ? &names_[static_cast<size_t>(id - 1)] : nullptr;
    }

private:
    std::vector<std::u16string> names_;
};
}  // namespace qv

namespace qv::disp {
// What IDispatch answers for an interface without a member table (declared
// [local, nodispatch]): no type information, no names, nothing to invoke.
// DISP_E_UNKNOWNNAME also sets the first id to DISPID_UNKNOWN.
struct Refusal {
    HRESULT typeInfo;
    HRESULT names;
    HRESULT invoke;
};
inline constexpr Refusal kNoMembers{DISP_E_BADINDEX, DISP_E_UNKNOWNNAME, DISP_E_MEMBERNOTFOUND};  // [nodispatch]
inline constexpr Refusal kNotImplemented{E_NOTIMPL, E_NOTIMPL, E_NOTIMPL};                        // [nodispatch(notimpl)]
}  // namespace qv::disp

// The refusing IDispatch overrides; the generated QV_DECL_<I> of a
// [nodispatch] interface ends with it.
#define QV_NODISPATCH(refusal)                                                                      \
    HRESULT GetTypeInfoCount(UINT* n) override {                                                    \
        if (!n) return E_POINTER;                                                                   \
        *n = 0;                                                                                     \
        return S_OK;                                                                                \
    }                                                                                               \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {                                     \
        if (out) *out = nullptr;                                                                    \
        return (refusal).typeInfo;                                                                  \
    }                                                                                               \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {                    \
        if (ids && (refusal).names == DISP_E_UNKNOWNNAME) *ids = DISPID_UNKNOWN;                    \
        return (refusal).names;                                                                     \
    }                                                                                               \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
        return (refusal).invoke;                                                                    \
    }
