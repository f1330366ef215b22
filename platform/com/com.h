// The object runtime: result codes, the core interfaces, BSTR, VARIANT,
// SAFEARRAY, activation and error objects. Components include this header.
#pragma once
#include "com/guid.h"
#include "base/hresult.h"
#include "base/types.h"

// ---- core interfaces ----------------------------------------------------------
struct IUnknown {
    // Declaration order is vtable order, here and in the interfaces below. Adding, removing or
    // moving a virtual method breaks components already built against the header.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Takes the interface id from the pointer's type, so the two cannot disagree; Q needs a
    // QV_DEFINE_IID. A class that overrides the two-argument form hides this one, so call it
    // through an interface pointer.
    template <class Q> HRESULT QueryInterface(Q** pp) { return QueryInterface(QV_IID_OF(Q), reinterpret_cast<void**>(pp)); }
protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, leaving
    // Release as the way to end an object, and the destructor takes no vtable slot.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
QV_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
    // A non-null outer asks for aggregation, which a class may refuse, as the global interface
    // table does with CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
QV_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// ---- BSTR -------------------------------------------------------------------
// Length-prefixed (bytes, 4 bytes before the text), zero-terminated UTF-16.
extern "C" {
// Stops at the first zero character, and null in gives null out. Text with zeros inside needs
// SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* s);
// Copies exactly len characters, zeros included, so s must have that many. A null s gives a
// zero-filled string of that length, to be written afterwards.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
// The count is in bytes and may be odd. For 5 bytes SysStringByteLen answers 5 and SysStringLen 2.
BSTR SysAllocStringByteLen(const char* s, UINT bytes);
// A null s frees the old string, stores null and counts as success, whereas SysReAllocStringLen
// with a null s stores a zero-filled string.
INT SysReAllocString(BSTR* pb, const OLECHAR* s);
// The new string is made before the old one is freed, so s may point into the old one, and on
// FALSE the old one is still there.
INT SysReAllocStringLen(BSTR* pb, const OLECHAR* s, UINT len);
// Read from the prefix in front of the text, so zeros inside count and null gives 0. An ordinary
// wide string has no prefix and must not be passed.
UINT SysStringLen(BSTR b);
UINT SysStringByteLen(BSTR b);
void SysFreeString(BSTR b);
// A request for 0 bytes still allocates one, so null means failure and nothing else.
LPVOID CoTaskMemAlloc(SIZE_T n);
// A size of 0 shrinks the block to one byte instead of freeing it. On null the old block is still
// owned by the caller, so do not overwrite the only pointer to it.
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T n);
// Not for a BSTR: its block begins 4 bytes before the pointer handed out, so it has to go through
// SysFreeString.
void CoTaskMemFree(LPVOID p);
}

// ---- VARIANT and SAFEARRAY ------------------------------------------------------
enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25, VT_PTR = 26, VT_SAFEARRAY = 27,
    VT_CARRAY = 28, VT_USERDEFINED = 29, VT_LPSTR = 30, VT_LPWSTR = 31, VT_CLSID = 72,
    // Flags added to a base type. An array of VT_I4 is 0x2000 | 3 = 0x2003, and 0x2003 &
    // VT_TYPEMASK gives 3 back.
    VT_VECTOR = 0x1000, VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0fff
};

struct IDispatch;
// A fixed-point amount in units of 1/10000: 1.25 is stored as 12500 in int64. Lo and Hi match its
// halves on a little-endian machine.
typedef union tagCY { struct { uint32_t Lo; int32_t Hi; } s; LONGLONG int64; } CY;

// The upper bound is lLbound + cElements - 1, so 5 elements from 1 run from 1 to 5, and 0 elements
// put it one below the lower bound.
typedef struct tagSAFEARRAYBOUND { ULONG cElements; LONG lLbound; } SAFEARRAYBOUND;
typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    // Only one entry is declared, so sizeof covers a single dimension. An array of 3 needs room
    // for two more behind it, and copying the struct by value loses them.
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, rightmost dimension first as on the original
} SAFEARRAY;
typedef SAFEARRAY* LPSAFEARRAY;
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
// This bit and the next three say that elements own strings, references or variants, which must be
// freed or released with the array.
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
#define FADF_HAVEVARTYPE 0x0080

// Named ahead of the struct because the union inside holds a pointer to another VARIANT.
typedef struct tagVARIANT VARIANT;
struct tagVARIANT {
    // Decides which union member may be read. With VT_BYREF set it is one of the pointer members,
    // and the variant does not own what that points to.
    VARTYPE vt;
    // Padding that puts the union at offset 8, part of the binary layout shared with components.
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        // True is -1, all 16 bits set, not 1; test against zero rather than comparing with 1.
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

#define V_VT(v) ((v)->vt)
// Yields the bit itself, 0x4000, not 1, so test it for non-zero. V_ISARRAY likewise yields 0x2000.
#define V_ISBYREF(v) (V_VT(v) & VT_BYREF)
#define V_ISARRAY(v) (V_VT(v) & VT_ARRAY)
// The accessors neither check nor set vt. They are assignable, so a writer has to set V_VT as
// well.
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I2(v) ((v)->iVal)
#define V_UI1(v) ((v)->bVal)
#define V_I8(v) ((v)->llVal)
#define V_R8(v) ((v)->dblVal)
#define V_R4(v) ((v)->fltVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_DATE(v) ((v)->date)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ARRAY(v) ((v)->parray)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BYREF(v) ((v)->byref)

#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_LOCALBOOL 0x10

extern "C" {
// For raw memory only: it marks the variant empty without freeing anything, so on a live one it
// leaks what VariantClear would have released.
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Copies, dereferencing a by-reference source.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src);
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* sa);
HRESULT SafeArrayCopy(SAFEARRAY* sa, SAFEARRAY** out);
UINT SafeArrayGetDim(SAFEARRAY* sa);
UINT SafeArrayGetElemsize(SAFEARRAY* sa);
HRESULT SafeArrayGetVartype(SAFEARRAY* sa, VARTYPE* vt);
// Dimensions count from 1 here, not 0, and the same goes for SafeArrayGetUBound.
HRESULT SafeArrayGetLBound(SAFEARRAY* sa, UINT dim, LONG* lb);
HRESULT SafeArrayGetUBound(SAFEARRAY* sa, UINT dim, LONG* ub);
HRESULT SafeArrayGetElement(SAFEARRAY* sa, LONG* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* sa, LONG* indices, void* value);
// Locks the array while the pointer is in use; each success needs one SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* sa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* sa);
HRESULT SafeArrayLock(SAFEARRAY* sa);
HRESULT SafeArrayUnlock(SAFEARRAY* sa);
HRESULT SafeArrayRedim(SAFEARRAY* sa, SAFEARRAYBOUND* newLast);
}

namespace qv {
// VT_DATE (local time in days from 1899-12-30; before the epoch day the
// fraction still counts forward from midnight) and a script's time (UTC
// milliseconds from 1970), both ways.
double DateToUtcMs(DATE d);
// A DATE of -1.25 is 1899-12-29 at 06:00: day -1, then a quarter day forward. Plain arithmetic
// would give 18:00 on the 28th.
DATE UtcMsToDate(double ms);
}  // namespace qv

// ---- IDispatch and type information ------------------------------------------------
typedef struct tagDISPPARAMS {
    // For f(a, b, c) rgvarg[0] is c and rgvarg[2] is a; argument i, counted from 0, sits at cArgs
    // - 1 - i.
    VARIANTARG* rgvarg;        // arguments in reverse order
    // Names the first cNamedArgs entries of rgvarg, which cArgs includes. In a property put the
    // new value is named DISPID_PROPERTYPUT.
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    // The three strings pass to whoever receives the structure, who frees them with SysFreeString.
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    // When set, it has to be called before the other fields are read, since the callee has put off
    // filling them.
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO;

// Bits that may be combined: a script that cannot tell a call from a read passes 0x1 | 0x2 = 0x3.
// The values equal those of INVOKEKIND, so the two can be matched directly.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
// The member that returns an enumerator, on which a caller then asks for IEnumVARIANT.
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NEUTRAL 0

typedef LONG MEMBERID;
// A handle with meaning only for the ITypeInfo that issued it: GetRefTypeOfImplType gives it out
// and GetRefTypeInfo on the same object resolves it.
typedef DWORD HREFTYPE;
#define IMPLTYPEFLAG_FDEFAULT 0x1
// Marks an interface the class calls rather than implements, meaning events. The default event
// interface carries both flags, 0x3.
#define IMPLTYPEFLAG_FSOURCE 0x2
#define MEMBERID_NIL DISPID_UNKNOWN
// The values follow from the order, from TKIND_ENUM at 0 to TKIND_UNION at 7, so new kinds cannot
// be put in between.
typedef enum tagTYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS, TKIND_UNION, TKIND_MAX } TYPEKIND;
typedef enum tagINVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 } INVOKEKIND;
typedef enum tagFUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH } FUNCKIND;
typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;
#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FLCID 0x4
#define PARAMFLAG_FRETVAL 0x8
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20

// Holds just the type number, so VT_PTR or VT_USERDEFINED does not tell what is pointed to or
// which type is meant.
typedef struct tagTYPEDESC { VARTYPE vt; } TYPEDESC;
typedef struct tagPARAMDESC { VARIANT* pparamdescexDefault; USHORT wParamFlags; } PARAMDESC;
typedef struct tagELEMDESC { TYPEDESC tdesc; PARAMDESC paramdesc; } ELEMDESC;
typedef struct tagFUNCDESC {
    // The getter and setter of a property share one memid; invkind tells them apart.
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC;
typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    // The limit for the index given to GetFuncDesc, as cImplTypes is for GetRefTypeOfImplType.
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
} TYPEATTR;

// The part of type information that components and scripts read: the
// interface's attributes, its members and their names.
struct ITypeInfo : IUnknown {
    // The structure stays the type object's and goes back through ReleaseTypeAttr on the same
    // object, not CoTaskMemFree. GetFuncDesc pairs with ReleaseFuncDesc in the same way.
    virtual HRESULT GetTypeAttr(TYPEATTR** ppattr) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppdesc) = 0;
    // The member's own name comes first, then its parameters; the caller frees the count strings
    // returned.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pattr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pdesc) = 0;
    // A class's implemented interfaces (an interface's: its base as index 0).
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) = 0;
};
QV_DEFINE_IID(ITypeInfo, "00020401-0000-0000-C000-000000000046");

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    // argErr is an index into rgvarg and so counts from the last argument: with three arguments, 2
    // means the first. It is null when the caller does not care, as are result and excep.
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;
};
typedef IDispatch* LPDISPATCH;
QV_DEFINE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");

struct IEnumVARIANT : IUnknown {
    // Fewer than celt items come back as S_FALSE, still a success, so loop on S_OK or on fetched.
    // The caller clears each variant received.
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;
};
QV_DEFINE_IID(IEnumVARIANT, "00020404-0000-0000-C000-000000000046");

// ---- error objects ------------------------------------------------------------------
struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};
QV_DEFINE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");
struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};
QV_DEFINE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");
struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
QV_DEFINE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");

extern "C" {
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* perrinfo);
// Hands over the thread's error object (S_FALSE and null when there is none) and clears it.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** pperrinfo);
// The new object is filled through ICreateErrorInfo, then asked for IErrorInfo, and that is given
// to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
}

// ---- connection points: declared in ConnectionPoints.idl (com/connpoint.h) ------------

// ---- streams ------------------------------------------------------------------------------
typedef struct tagSTATSTG {
    // When filled in, the caller frees it with CoTaskMemFree; STATFLAG_NONAME asks for it to be
    // left out.
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime, ctime, atime;
    DWORD grfMode, grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits, reserved;
} STATSTG;
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};
QV_DEFINE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");
struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER off, ULARGE_INTEGER cb, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER off, ULARGE_INTEGER cb, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD flag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;
};
QV_DEFINE_IID(IStream, "0000000C-0000-0000-C000-000000000046");

extern "C" {
// A stream over a growable memory block, seeded with a copy of data (may be null).
IStream* SHCreateMemStream(const BYTE* data, UINT size);
}

// ---- activation ------------------------------------------------------------------------------
enum tagCLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = 0x3,
    // The sum 0x1 | 0x4 | 0x10; CLSCTX_ALL adds the handler bit 0x2. With either, CoGetClassObject
    // tries the in-process server first and goes to a local one only if the class has none
    // registered.
    CLSCTX_SERVER = 0x15,
    CLSCTX_ALL = 0x17,
};
typedef DWORD CLSCTX;
enum tagCOINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    // CoInitializeEx looks at bit 0x2 alone, so 0x2 | 0x4 is the same model as 0x2.
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
// Left incomplete, as CoGetClassObject ignores the argument; callers pass null.
typedef struct tagCOSERVERINFO COSERVERINFO;

extern "C" {
HRESULT CoInitialize(LPVOID reserved);
// S_FALSE also counts and needs its own CoUninitialize. RPC_E_CHANGED_MODE does not count, and an
// extra CoUninitialize after it would undo someone else's call.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();
HRESULT CoCreateGuid(GUID* pguid);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // freed with CoTaskMemFree
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);    // freed with CoTaskMemFree
INT StringFromGUID2(REFGUID guid, LPOLESTR buf, INT cchMax); // "{...}" upper case; 39 with terminator, 0 when short
HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, COSERVERINFO* server, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, LPVOID* ppv);
// Calls DllCanUnloadNow in each loaded module that exports it, but unloads none, so code pointers
// into modules stay valid.
void CoFreeUnusedLibraries();
// The table holds a reference to unk until CoRevokeClassObject is given the cookie, so the object
// lives at least that long.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* unk, DWORD ctx, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
}
// With no multiple-use flag the object is handed out once; later lookups pass over it although it
// stays registered.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
#define REGCLS_MULTI_SEPARATE 2
#define REGCLS_SUSPENDED 4

// The four entry points every component library exports.
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*PFN_DllCanUnloadNow)();
typedef HRESULT (*PFN_DllRegisterServer)();
typedef HRESULT (*PFN_DllUnregisterServer)();
