// The built-in objects scripts use with COM: ActiveXObject (creation by
// ProgID), Enumerator (over a collection's IEnumVARIANT) and VBArray (over a
// SAFEARRAY result).
#include "jscript.h"

namespace qvscript {
namespace {

// Property keys under which a script object carries its native state. Duktape hidden symbols can't
// be written as ordinary property names in script.
const char kEnumKey[] = DUK_HIDDEN_SYMBOL("enum");
const char kVBKey[] = DUK_HIDDEN_SYMBOL("vb");

duk_ret_t NewActiveXObject(duk_context* ctx) {
    std::u16string name = TextAt(ctx, 0);
    CLSID clsid;
    // A leading brace selects the CLSID parser; other text, the empty string included, goes to the
    // ProgID lookup. Whichever step fails, the script sees the one error kCannotCreate.
    HRESULT hr = !name.empty() && name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid);
    qv::ComPtr<IUnknown> obj;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown, obj.put_void());
    if (FAILED(hr) || !obj) {
        obj = nullptr;
        ThrowCom(ctx, kCannotCreate, nullptr);
    }
    PushObject(ctx, obj.get());
    return 1;
}

// ---- Enumerator ----

struct EnumState {
    IEnumVARIANT* e = nullptr;
    VARIANT item;
    bool atEnd = true;
    EnumState() { VariantInit(&item); }
    ~EnumState() {
        VariantClear(&item);
        if (e) e->Release();
    }
    // Fetches one element ahead, so atEnd is already known when script asks. A failed call ends
    // the enumeration just as S_FALSE does, and item holds a value only while atEnd is false.
    void Next() {
        VariantClear(&item);
        ULONG got = 0;
        atEnd = !e || e->Next(1, &item, &got) != S_OK || got != 1;
        if (atEnd) VariantClear(&item);
    }
};

EnumState* EnumOfThis(duk_context* ctx) {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, kEnumKey);
    auto* st = static_cast<EnumState*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    if (!st) ThrowCom(ctx, kObjectExpected, nullptr);
    return st;
}

duk_ret_t EnumFinalizer(duk_context* ctx) {
    duk_get_prop_string(ctx, 0, kEnumKey);
    auto* st = static_cast<EnumState*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    // The stored pointer is cleared before the delete, so a method called on the object afterwards
    // gets kObjectExpected from EnumOfThis.
    if (st) {
        duk_push_pointer(ctx, nullptr);
        duk_put_prop_string(ctx, 0, kEnumKey);
        delete st;
    }
    return 0;
}

duk_ret_t NewEnumerator(duk_context* ctx) {
    auto* st = new EnumState;
    duk_push_object(ctx);
    duk_push_pointer(ctx, st);
    // Pointer and finalizer are attached before the collection is asked for anything, so the
    // throws further down leave the state to the finalizer.
    duk_put_prop_string(ctx, -2, kEnumKey);
    duk_push_c_function(ctx, EnumFinalizer, 1);
    duk_set_finalizer(ctx, -2);
    duk_push_current_function(ctx);
    // The constructor returns an object of its own instead of the one made by "new", so it has to
    // link the prototype itself. At this point the stack is object, function, prototype, hence -3.
    duk_get_prop_string(ctx, -1, "prototype");
    duk_set_prototype(ctx, -3);
    duk_pop(ctx);
    // The new object already counts in the stack top, so more than 1 means an argument was passed.
    // Without a collection the enumerator stays at its end.
    if (duk_get_top(ctx) > 1 && !duk_is_undefined(ctx, 0)) {
        ComRef* ref = ComRefAt(ctx, 0);
        IDispatch* d = DispatchOf(ref);
        if (!d) ThrowCom(ctx, kObjectExpected, nullptr);
        VARIANT r;
        VariantInit(&r);
        DISPPARAMS dp{nullptr, nullptr, 0, 0};
        EXCEPINFO ei{};
        HRESULT hr = d->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, &r, &ei, nullptr);
        if (FAILED(hr)) ThrowCom(ctx, hr, &ei);
        if ((r.vt == VT_UNKNOWN || r.vt == VT_DISPATCH) && r.punkVal)
            r.punkVal->QueryInterface(QV_IID_OF(IEnumVARIANT), reinterpret_cast<void**>(&st->e));
        // QueryInterface gave st->e a reference of its own, so the one in the result variant can
        // go. A result that is no enumerator leaves st->e null and throws below.
        VariantClear(&r);
        if (!st->e) ThrowCom(ctx, kObjectExpected, nullptr);
        st->Next();
    }
    return 1;
}

duk_ret_t EnumAtEnd(duk_context* ctx) {
    duk_push_boolean(ctx, EnumOfThis(ctx)->atEnd);
    return 1;
}
duk_ret_t EnumMoveNext(duk_context* ctx) {
    EnumOfThis(ctx)->Next();
    return 0;
}
duk_ret_t EnumMoveFirst(duk_context* ctx) {
    EnumState* st = EnumOfThis(ctx);
    if (st->e) st->e->Reset();
    st->Next();
    return 0;
}
duk_ret_t EnumItem(duk_context* ctx) {
    EnumState* st = EnumOfThis(ctx);
    if (st->atEnd) return 0;
    PushVariant(ctx, st->item);
    return 1;
}

// ---- VBArray ----

SAFEARRAY* VBOfThis(duk_context* ctx) {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, kVBKey);
    duk_remove(ctx, -2);
    SAFEARRAY* sa = ArrayAt(ctx, -1);
    // The popped value is still held by the hidden property of the object.
    duk_pop(ctx);
    if (!sa) ThrowCom(ctx, kVBArrayExpected, nullptr);
    return sa;
}

UINT DimensionArg(duk_context* ctx, SAFEARRAY* sa) {
    // Dimensions count from 1, and a missing argument means 1. For a two-dimensional array 1 and 2
    // pass, while 0 and 3 throw DISP_E_BADINDEX.
    UINT dim = duk_is_undefined(ctx, 0) ? 1u : static_cast<UINT>(duk_to_uint32(ctx, 0));
    if (dim < 1 || dim > SafeArrayGetDim(sa)) ThrowCom(ctx, DISP_E_BADINDEX, nullptr);
    return dim;
}

void PushElement(duk_context* ctx, SAFEARRAY* sa, LONG* indices) {
    VARTYPE vt = VT_VARIANT;
    SafeArrayGetVartype(sa, &vt);
    VARIANT v;
    VariantInit(&v);
    HRESULT hr;
    if (vt == VT_VARIANT) {
        hr = SafeArrayGetElement(sa, indices, &v);
    } else {
        v.vt = vt;
        // A typed array yields the bare value, written into the variant's union under the type set
        // just before. On failure the type goes back to VT_EMPTY, since no value stands behind it.
        hr = SafeArrayGetElement(sa, indices, &v.llVal);
        if (FAILED(hr)) v.vt = VT_EMPTY;
    }
    if (FAILED(hr)) ThrowCom(ctx, hr == DISP_E_BADINDEX ? hr : kTypeMismatch, nullptr);
    // The element read is a copy owned here, so it is cleared once script has its value.
    VariantClearer clear{&v};
    PushVariant(ctx, v);
}

duk_ret_t NewVBArray(duk_context* ctx) {
    SAFEARRAY* sa = ArrayAt(ctx, 0);
    // Another VBArray object is accepted too, through the array in its hidden property.
    if (!sa && duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, kVBKey);
        sa = ArrayAt(ctx, -1);
        duk_pop(ctx);
    }
    if (!sa) ThrowCom(ctx, kVBArrayExpected, nullptr);
    duk_push_object(ctx);
    PushArray(ctx, sa);
    duk_put_prop_string(ctx, -2, kVBKey);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, "prototype");
    duk_set_prototype(ctx, -3);
    duk_pop(ctx);
    return 1;
}

duk_ret_t VBDimensions(duk_context* ctx) {
    duk_push_uint(ctx, SafeArrayGetDim(VBOfThis(ctx)));
    return 1;
}
template <HRESULT (*Bound)(SAFEARRAY*, UINT, LONG*)>
duk_ret_t VBBound(duk_context* ctx) {
    SAFEARRAY* sa = VBOfThis(ctx);
    LONG b = 0;
    Bound(sa, DimensionArg(ctx, sa), &b);
    duk_push_int(ctx, b);
    return 1;
}
duk_ret_t VBGetItem(duk_context* ctx) {
    SAFEARRAY* sa = VBOfThis(ctx);
    UINT dims = SafeArrayGetDim(sa);
    // The method is registered with a variable argument count, so the stack top is the number of
    // indices the script really passed.
    if (static_cast<UINT>(duk_get_top(ctx)) != dims) ThrowCom(ctx, DISP_E_BADPARAMCOUNT, nullptr);
    std::vector<LONG> idx(dims);
    for (UINT i = 0; i < dims; ++i) idx[i] = duk_to_int32(ctx, static_cast<duk_idx_t>(i));
    PushElement(ctx, sa, idx.data());
    return 1;
}
// All elements in storage order, the leftmost index counting fastest.
duk_ret_t VBToArray(duk_context* ctx) {
    SAFEARRAY* sa = VBOfThis(ctx);
    UINT dims = SafeArrayGetDim(sa);
    std::vector<LONG> lo(dims), hi(dims), idx(dims);
    size_t total = dims ? 1 : 0;
    for (UINT d = 0; d < dims; ++d) {
        SafeArrayGetLBound(sa, d + 1, &lo[d]);
        SafeArrayGetUBound(sa, d + 1, &hi[d]);
        // An empty dimension (upper bound below lower) makes the whole product 0, and the result
        // is an empty script array.
        total *= hi[d] >= lo[d] ? static_cast<size_t>(hi[d] - lo[d] + 1) : 0;
        idx[d] = lo[d];
    }
    duk_push_array(ctx);
    for (size_t n = 0; n < total; ++n) {
        PushElement(ctx, sa, idx.data());
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(n));
        // Steps the indices like an odometer: the first that stays within its bound ends the step,
        // one that passes it restarts and carries on. Bounds 0..1 and 0..2 give 6 elements: (0,0),
        // (1,0), (0,1), (1,1), (0,2), (1,2).
        for (UINT d = 0; d < dims; ++d) {
            if (++idx[d] <= hi[d]) break;
            idx[d] = lo[d];
        }
    }
    return 1;
}

void DefineClass(duk_context* ctx, const char* name, duk_c_function ctor, const duk_function_list_entry* methods) {
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, ctor, DUK_VARARGS);
    // Instances find their methods through this object, which the constructors read back from the
    // function's "prototype" property.
    duk_push_object(ctx);
    if (methods) duk_put_function_list(ctx, -1, methods);
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

}  // namespace

void InstallBuiltins(duk_context* ctx) {
    DefineClass(ctx, "ActiveXObject", NewActiveXObject, nullptr);
    static const duk_function_list_entry enumerator[] = {
        {"atEnd", EnumAtEnd, 0}, {"moveNext", EnumMoveNext, 0}, {"moveFirst", EnumMoveFirst, 0},
        {"item", EnumItem, 0}, {nullptr, nullptr, 0}};
    DefineClass(ctx, "Enumerator", NewEnumerator, enumerator);
    static const duk_function_list_entry vbarray[] = {
        {"dimensions", VBDimensions, 0}, {"lbound", VBBound<SafeArrayGetLBound>, 1},
        {"ubound", VBBound<SafeArrayGetUBound>, 1}, {"getItem", VBGetItem, DUK_VARARGS}, {"toArray", VBToArray, 0},
        {nullptr, nullptr, 0}};
    DefineClass(ctx, "VBArray", NewVBArray, vbarray);
}

}  // namespace qvscript
