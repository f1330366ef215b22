// COM objects in script and script values in COM. A COM object is a proxy
// over a callable target whose finalizer releases the object: duktape's
// reference counts run it as soon as script drops the last reference.
#include <cmath>
#include <cstring>
#include <ctime>
#include "jscript.h"

namespace qvscript {

// ---- text ---------------------------------------------------------------------

std::string ToCesu(std::u16string_view s) {
    // Each UTF-16 unit is encoded on its own, so a surrogate pair becomes two three-byte
    // sequences: U+1F600 is D83D DE00 and gives ED A0 BD ED B8 80. Duktape keeps its strings in
    // this form, and a lone surrogate survives the round trip through FromCesu.
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reads what ToCesu writes and also plain four-byte UTF-8. It has no failure result: a byte that
// can't start a sequence becomes one U+FFFD and decoding goes on with the next byte.
std::u16string FromCesu(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
        else { out += u'\uFFFD'; ++i; continue; }
        // A sequence cut off by the end of the input gives one U+FFFD and ends the loop, so the
        // inner loop can't read past the view.
        if (i + n > s.size()) { out += u'\uFFFD'; break; }
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // Only a four-byte sequence gets here. F0 9F 98 80 decodes to 0x1F600; less 0x10000 that
        // is 0xF600, whose upper bits 0x3D and lower bits 0x200 make D83D DE00. Surrogates that
        // came as three bytes each are passed on below as they are.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

void PushText(duk_context* ctx, std::u16string_view s) {
    std::string t = ToCesu(s);
    duk_push_lstring(ctx, t.data(), t.size());
}

// A string is read in place. Anything else is converted on a duplicate, because the conversion
// replaces the stack slot it works on and the caller's value must stay as it was. The safe variant
// turns an error thrown by a script toString into text instead of letting it propagate.
std::u16string TextAt(duk_context* ctx, duk_idx_t idx) {
    duk_size_t n = 0;
    const char* p = duk_is_string(ctx, idx) ? duk_get_lstring(ctx, idx, &n) : nullptr;
    if (p) return FromCesu({p, n});
    duk_dup(ctx, idx);
    p = duk_safe_to_lstring(ctx, -1, &n);
    // The bytes belong to the string on the stack, so they are decoded before the pop.
    std::u16string out = FromCesu({p, n});
    duk_pop(ctx);
    return out;
}

// ---- COM objects in script ---------------------------------------------------------

struct Member {
    // An entry whose known is false records that the object refused the name, so a refusal is
    // remembered just like a hit.
    DISPID id = DISPID_UNKNOWN;
    bool known = false;
    // Set from type information at first lookup. TrapGet can still turn it on later, when a plain
    // read shows that the member needs arguments.
    bool callable = false;
    int fn = -1;  // magic of its method function, once made
};

// Owns one reference on each non-null interface pointer. The proxy's target holds a raw pointer to
// it, and TargetFinalizer deletes it when that target dies.
struct ComRef {
    IUnknown* unk = nullptr;   // a reference
    IDispatch* disp = nullptr; // a reference, or null for an object without IDispatch
    ITypeInfo* ti = nullptr;
    // Keeps a missing or failed type information from being asked for again: ti null with tiAsked
    // true means there is none.
    bool tiAsked = false;
    // Entries are added but not erased, and the map's nodes stay put when it grows. That is what
    // lets byFn and the callers of Lookup hold pointers and references to them.
    std::unordered_map<std::string, Member, NameHash, std::equal_to<>> members;
    std::vector<Member*> byFn;  // members by method function magic: a call hashes no name
    ~ComRef() {
        if (ti) ti->Release();
        if (disp) disp->Release();
        if (unk) unk->Release();
    }
};

// The pointer is borrowed: no reference is added, so it lasts only as long as the ComRef.
IDispatch* DispatchOf(ComRef* ref) { return ref ? ref->disp : nullptr; }
// Frees the ComRef and its references only. The heap's live set and slot table are left alone,
// whereas TargetFinalizer updates both before it deletes.
void DeleteRef(ComRef* ref) { delete ref; }

namespace {
const char kComKey[] = DUK_HIDDEN_SYMBOL("com");
const char kArrayKey[] = DUK_HIDDEN_SYMBOL("sa");

// Works on a target and on the proxy over it, since Duktape takes hidden keys past the traps
// straight to the target. A value without the key yields undefined, which reads as a null pointer.
ComRef* RefOfTarget(duk_context* ctx, duk_idx_t idx) {
    duk_get_prop_literal(ctx, idx, kComKey);
    auto* ref = static_cast<ComRef*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return ref;
}

// A trap's target (at 0): by its magic while it has a slot.
ComRef* RefOfTrapTarget(duk_context* ctx) {
    // The magic holds slot + 1, because a C function's magic starts as 0 and that must mean "no
    // slot". Magic 5 therefore reads slots[4], saving a property lookup on each trap.
    int slot = duk_get_magic(ctx, 0);
    if (slot > 0) return HeapOf(ctx)->slots[static_cast<size_t>(slot - 1)];
    return RefOfTarget(ctx, 0);
}

// The result is non-null and has an IDispatch. An object that offers only IUnknown is refused here
// too, as ThrowCom doesn't return.
ComRef* NeedRef(duk_context* ctx, duk_idx_t idx) {
    ComRef* ref = RefOfTarget(ctx, idx);
    if (!ref || !ref->disp) ThrowCom(ctx, kNotSupported, nullptr);
    return ref;
}

duk_ret_t TargetFinalizer(duk_context* ctx) {
    duk_get_prop_string(ctx, 0, kComKey);
    auto* ref = static_cast<ComRef*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (ref) {
        // The pointer is cleared before anything is released, so a second run of the finalizer
        // finds null and does nothing.
        duk_push_pointer(ctx, nullptr);
        duk_put_prop_string(ctx, 0, kComKey);
        Heap* h = HeapOf(ctx);
        if (int slot = duk_get_magic(ctx, 0); slot > 0) {
            // The slot is emptied before it goes on the free list, from which PushObject may give
            // it to another object. Resetting the magic cuts this target's tie to it.
            h->slots[static_cast<size_t>(slot - 1)] = nullptr;
            h->freeSlots.push_back(slot - 1);
            duk_set_magic(ctx, 0, 0);
        }
        h->live.erase(ref);
        // Comes last because the releases can run outside code that calls back into script; by
        // then no table names this object.
        delete ref;
    }
    return 0;
}

// Exists so that the target is a function: a proxy honours its apply trap only over a callable
// target. The trap answers the calls, so this body has nothing to do.
duk_ret_t TargetCall(duk_context*) { return 0; }

// Whether a member is called (a method, or a property that takes arguments)
// or read, from the object's type information.
bool IsCallable(ComRef* ref, DISPID id) {
    if (!ref->tiAsked) {
        ref->tiAsked = true;
        UINT n = 0;
        if (SUCCEEDED(ref->disp->GetTypeInfoCount(&n)) && n > 0) ref->disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ref->ti);
    }
    // Without type information a member counts as readable; TrapGet corrects that if the read
    // fails for lack of arguments.
    if (!ref->ti) return false;
    TYPEATTR* ta = nullptr;
    if (FAILED(ref->ti->GetTypeAttr(&ta))) return false;
    bool method = false, get = false, getWithArgs = false;
    // The whole list is walked because a property's getter and setter are separate entries with
    // the same memid.
    for (UINT i = 0; i < ta->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ref->ti->GetFuncDesc(i, &fd))) continue;
        if (fd->memid == id) {
            if (fd->invkind & INVOKE_FUNC) method = true;
            if (fd->invkind & INVOKE_PROPERTYGET) {
                get = true;
                // Only required parameters count. A getter with one required index gives 1 - 0 = 1
                // and is called; with one optional index it gives 1 - 1 = 0 and is simply read.
                if (fd->cParams - fd->cParamsOpt > 0) getWithArgs = true;
            }
        }
        ref->ti->ReleaseFuncDesc(fd);
    }
    ref->ti->ReleaseTypeAttr(ta);
    return method || (get && getWithArgs);
}

// Asks the object once per spelling of a name and keeps the answer, good or bad, for the ComRef's
// life. The find uses a view, so a hit allocates nothing. Needs a non-null disp.
Member& Lookup(ComRef* ref, const char* name, duk_size_t len) {
    auto it = ref->members.find(std::string_view(name, len));
    if (it != ref->members.end()) return it->second;
    std::string key(name, len);
    Member m;
    std::u16string wide = FromCesu(key);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(ref->disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        m.id = id;
        m.known = true;
        m.callable = IsCallable(ref, id);
    }
    return ref->members.emplace(std::move(key), m).first->second;
}

// Symbols begin with a byte no text begins with.
bool IsSymbolKey(const char* p, duk_size_t n) {
    // Duktape hands symbol keys to the traps as strings with a lead byte in 80-BF or F8-FF. They
    // must be sorted out before Lookup, or they would be sent to the object as member names. The
    // empty string counts as text.
    if (n == 0) return false;
    auto b = static_cast<unsigned char>(p[0]);
    return (b >= 0x80 && b < 0xC0) || b >= 0xF8;
}

// Magics are numbered for the whole heap, so an object's byFn can have gaps. An object whose first
// method has magic 40 gets 41 entries, 40 of them null.
Member& MemberOfFn(ComRef* ref, int fn, Member& m) {
    auto i = static_cast<size_t>(fn);
    if (ref->byFn.size() <= i) ref->byFn.resize(i + 1, nullptr);
    ref->byFn[i] = &m;
    return m;
}

// The function that calls member names[magic] on its this value.
duk_ret_t MethodCall(duk_context* ctx) {
    int fn = duk_get_current_magic(ctx);
    duk_idx_t n = duk_get_top(ctx);
    // The function is shared by all objects with a member of this name, so the object has to come
    // from this and not from the function.
    duk_push_this(ctx);
    ComRef* ref = NeedRef(ctx, -1);
    duk_pop(ctx);
    auto i = static_cast<size_t>(fn);
    Member* found = i < ref->byFn.size() ? ref->byFn[i] : nullptr;
    // Reached when the function was fetched from one object and is called on another, as in
    // a.Close.call(b). The name then leads to b's own DISPID, and the result is stored for the
    // next call.
    if (!found) {
        const std::string& name = HeapOf(ctx)->names[i];
        found = &MemberOfFn(ref, fn, Lookup(ref, name.data(), name.size()));
    }
    Member& m = *found;
    if (!m.known) ThrowCom(ctx, kNotSupported, nullptr);
    // Both flags are passed because script writes a method call and a property read with arguments
    // alike; the object picks the one it has.
    InvokePush(ctx, ref->disp, m.id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, n);
    return 1;
}

// One function per member name, kept by the stash for the heap's life;
// returns its magic.
int PushMethodByName(duk_context* ctx, const char* name, duk_size_t len) {
    Heap* h = HeapOf(ctx);
    auto it = h->methods.find(std::string_view(name, len));
    if (it != h->methods.end()) {
        duk_push_heapptr(ctx, h->functions[static_cast<size_t>(it->second)]);
        return it->second;
    }
    // The magic is a signed 16-bit number, so indexes stop at 32766 and a further name is an error
    // instead of a wrapped index.
    if (h->names.size() >= 32767) ThrowCom(ctx, E_OUTOFMEMORY, nullptr);
    int index = static_cast<int>(h->names.size());
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "methods");
    duk_push_c_function(ctx, MethodCall, DUK_VARARGS);
    duk_set_magic(ctx, -1, index);
    // The raw pointer stays valid because the stash array filled on the next line holds a
    // reference to the function and Duktape doesn't move its objects.
    void* fn = duk_get_heapptr(ctx, -1);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(index));
    duk_pop_2(ctx);
    // The three tables grow together, so one index fits names, functions and the magic. They are
    // filled only after the stash has the function; a throw before this point leaves no entry
    // without one.
    h->names.emplace_back(name, len);
    h->functions.push_back(fn);
    h->methods.emplace(std::string(name, len), index);
    duk_push_heapptr(ctx, fn);
    return index;
}

// The member's method function, found by name once per object and member.
void PushMethod(duk_context* ctx, ComRef* ref, Member& m, const char* name, duk_size_t len) {
    if (m.fn >= 0) {
        duk_push_heapptr(ctx, HeapOf(ctx)->functions[static_cast<size_t>(m.fn)]);
        return;
    }
    // The magic is noted on the member for the next read and in byFn for the call, so MethodCall
    // goes from magic to DISPID without hashing.
    m.fn = PushMethodByName(ctx, name, len);
    MemberOfFn(ref, m.fn, m);
}

// An object used as a value: its default member (DISPID 0).
duk_ret_t DefaultValue(duk_context* ctx) {
    duk_push_this(ctx);
    ComRef* ref = NeedRef(ctx, -1);
    duk_pop(ctx);
    InvokePush(ctx, ref->disp, DISPID_VALUE, DISPATCH_PROPERTYGET, 0, 0);
    // Magic 1 marks the toString flavour, whose result must be a string; with 0, as valueOf, the
    // default member's value is returned as it came.
    if (duk_get_current_magic(ctx) == 1) duk_to_string(ctx, -1);
    return 1;
}

duk_ret_t TrapGet(duk_context* ctx) {
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 1, &len);
    ComRef* ref = RefOfTrapTarget(ctx);
    // Returning 0 makes the read give undefined, which is what script sees for symbols and for
    // objects without IDispatch.
    if (!name || IsSymbolKey(name, len) || !ref || !ref->disp) return 0;
    Member& m = Lookup(ref, name, len);
    if (!m.known) {
        // These two are supplied only when the object has no such member itself, so that
        // expressions like obj + "" reach its default member. Other unknown names read as
        // undefined.
        bool toString = len == 8 && std::memcmp(name, "toString", 8) == 0;
        if (toString || (len == 7 && std::memcmp(name, "valueOf", 7) == 0)) {
            duk_push_c_function(ctx, DefaultValue, 0);
            duk_set_magic(ctx, -1, toString ? 1 : 0);
            return 1;
        }
        return 0;
    }
    // Reading a method only yields a function; the object is invoked when script calls it and
    // MethodCall runs.
    if (m.callable) {
        PushMethod(ctx, ref, m, name, len);
        return 1;
    }
    DISPID id = m.id;
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ei{};
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    HRESULT hr = ref->disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &dp, &r, &ei, nullptr);
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL) {
        // No type information said so, but it takes arguments: a method after all.
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrHelpFile);
        // Remembered, so only the first read of such a member pays for a failed Invoke; later
        // reads return at the callable test above.
        m.callable = true;
        PushMethod(ctx, ref, m, name, len);
        return 1;
    }
    if (FAILED(hr)) ThrowCom(ctx, hr, &ei);
    // The result can be cleared on leaving because PushVariant copies text and arrays and takes
    // its own reference on objects.
    VariantClearer clear{&r};
    PushVariant(ctx, r);
    return 1;
}

duk_ret_t TrapSet(duk_context* ctx) {
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 1, &len);
    ComRef* ref = RefOfTrapTarget(ctx);
    if (!name || IsSymbolKey(name, len) || !ref || !ref->disp) return 0;
    Member& m = Lookup(ref, name, len);
    // Assigning to a name the object doesn't know is an error, though reading one gives undefined:
    // a COM object gains no properties from script.
    if (!m.known) ThrowCom(ctx, kNotSupported, nullptr);
    DISPID id = m.id;
    VARIANT v;
    VariantInit(&v);
    ToVariant(ctx, 2, &v);
    // COM expects the new value of a property put as an argument named DISPID_PROPERTYPUT, hence
    // one argument and one name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&v, &named, 1, 1};
    EXCEPINFO ei{};
    HRESULT hr = ref->disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, &ei, nullptr);
    // Some properties take objects only by reference. The second form is tried just for object
    // values, and only when the first wasn't found.
    if (hr == DISP_E_MEMBERNOTFOUND && (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN))
        hr = ref->disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &dp, nullptr, &ei, nullptr);
    // Cleared before the check, since ThrowCom doesn't come back.
    VariantClear(&v);
    if (FAILED(hr)) ThrowCom(ctx, hr, &ei);
    // A set trap has to return true, or the assignment counts as refused and strict code gets a
    // TypeError.
    duk_push_true(ctx);
    return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 1, &len);
    ComRef* ref = RefOfTrapTarget(ctx);
    // Answers the in operator from the same cache as reads and writes, without fetching the
    // member's value.
    bool has = name && !IsSymbolKey(name, len) && ref && ref->disp && Lookup(ref, name, len).known;
    duk_push_boolean(ctx, has);
    return 1;
}

// obj(args): the default member called.
duk_ret_t TrapApply(duk_context* ctx) {
    ComRef* ref = RefOfTrapTarget(ctx);
    if (!ref || !ref->disp) ThrowCom(ctx, kNotSupported, nullptr);
    duk_idx_t n = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
    // The arguments arrive as one array at index 2 and are spread above it. For obj(7, 8) the 7
    // lands at 3 and the 8 at 4, so InvokePush starts at 3 with n = 2.
    for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
    InvokePush(ctx, ref->disp, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 3, n);
    return 1;
}

duk_ret_t TrapDelete(duk_context* ctx) {
    // Members belong to the object, so delete is refused: false in ordinary code, a TypeError in
    // strict code.
    duk_push_false(ctx);
    return 1;
}

duk_ret_t TrapKeys(duk_context* ctx) {
    // An empty list means that for-in and Object.keys show nothing of a COM object.
    duk_push_array(ctx);
    return 1;
}

// A SAFEARRAY from COM: a holder that only VBArray reads.
duk_ret_t ArrayFinalizer(duk_context* ctx) {
    duk_get_prop_string(ctx, 0, kArrayKey);
    auto* sa = static_cast<SAFEARRAY*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (sa) {
        // Same order as in TargetFinalizer: the pointer is forgotten first, so a second run can't
        // destroy the array twice.
        duk_push_pointer(ctx, nullptr);
        duk_put_prop_string(ctx, 0, kArrayKey);
        SafeArrayDestroy(sa);
    }
    return 0;
}
}  // namespace

ComRef* ComRefAt(duk_context* ctx, duk_idx_t idx) {
    // Checked first so that a primitive is answered with null, without a property read on it.
    if (!duk_is_object(ctx, idx)) return nullptr;
    return RefOfTarget(ctx, idx);
}

// Takes its own references, so the caller still has to release the one it holds. Each call makes a
// new ComRef and proxy; pushing one object twice gives two values that aren't === to each other.
void PushObject(duk_context* ctx, IUnknown* unk) {
    if (!unk) {
        duk_push_null(ctx);
        return;
    }
    auto* ref = new ComRef;
    ref->unk = unk;
    unk->AddRef();
    unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ref->disp));
    Heap* h = HeapOf(ctx);
    h->live.insert(ref);
    duk_push_c_function(ctx, TargetCall, 0);
    int slot = -1;  // past the magic's range: no slot, the property still names the object
    // Freed slots are used before the table grows. The limit of 32767 slots makes the highest slot
    // + 1 equal 32767, the largest value the magic can hold.
    if (!h->freeSlots.empty()) {
        slot = h->freeSlots.back();
        h->freeSlots.pop_back();
        h->slots[static_cast<size_t>(slot)] = ref;
    } else if (h->slots.size() < 32767) {
        slot = static_cast<int>(h->slots.size());
        h->slots.push_back(ref);
    }
    if (slot >= 0) duk_set_magic(ctx, -1, slot + 1);
    duk_push_pointer(ctx, ref);
    duk_put_prop_string(ctx, -2, kComKey);
    // The finalizer sits on the target, where the pointer and the magic are. The target lives as
    // long as the proxy does.
    duk_push_c_function(ctx, TargetFinalizer, 1);
    duk_set_finalizer(ctx, -2);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "comHandler");
    duk_remove(ctx, -2);
    // Replaces the target and the shared handler on the stack with the proxy, so one value is left
    // for the caller.
    duk_push_proxy(ctx, 0);
}

// A SAFEARRAY held by script: the holder of a copy.
void PushArray(duk_context* ctx, SAFEARRAY* sa) {
    SAFEARRAY* copy = nullptr;
    // A null array still gets a holder, but with a null pointer, and ArrayAt then answers as if
    // the value weren't an array.
    if (sa && FAILED(SafeArrayCopy(sa, &copy))) ThrowCom(ctx, E_OUTOFMEMORY, nullptr);
    duk_push_object(ctx);
    duk_push_pointer(ctx, copy);
    duk_put_prop_string(ctx, -2, kArrayKey);
    duk_push_c_function(ctx, ArrayFinalizer, 1);
    duk_set_finalizer(ctx, -2);
}

// The pointer is borrowed from the holder and is good only while that value stays alive.
SAFEARRAY* ArrayAt(duk_context* ctx, duk_idx_t idx) {
    if (!duk_is_object(ctx, idx)) return nullptr;
    duk_get_prop_string(ctx, idx, kArrayKey);
    auto* sa = static_cast<SAFEARRAY*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return sa;
}

// ---- values ----------------------------------------------------------------------------

}  // namespace qvscript

// The engine's own IDispatch over a script value, recognised when it comes back.
struct IQvScriptValue : IUnknown {
    // EngineOf and Key together let PushVariant see that a value came from its own context and
    // fetch the original from the stash.
    virtual qvscript::Engine* EngineOf() = 0;
    virtual uint32_t Key() = 0;
};
QV_DEFINE_IID(IQvScriptValue, "3D5C2E7A-8B41-4F0E-9A6D-1E7F2C4B8A93");

namespace qvscript {
using IScriptValue = IQvScriptValue;

namespace {
// A number, boolean or date owns nothing: a call clears it without VariantClear.
void ClearOwned(VARIANT* v) {
    // VT_DATE and the types below it are plain numbers, empty or null. Array and by-reference
    // flags lift vt above these ranges, so such values go to VariantClear.
    VARTYPE vt = v->vt;
    if (vt <= VT_DATE || vt == VT_BOOL || vt == VT_ERROR || (vt >= VT_I1 && vt <= VT_UINT)) return;
    VariantClear(v);
}
}  // namespace

void PushVariant(duk_context* ctx, const VARIANT& in) {
    // Automation servers may nest variants by reference; the loop follows them to the innermost,
    // and nothing is copied.
    const VARIANT* v = &in;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    VARIANT tmp;
    VariantInit(&tmp);
    // A reference to any other type is copied into tmp, so the switch below sees a plain type.
    // From here on tmp may own something, and each way out has to clear it.
    if (v->vt & VT_BYREF) {
        if (FAILED(VariantCopyInd(&tmp, v))) ThrowCom(ctx, kTypeMismatch, nullptr);
        v = &tmp;
    }
    if (v->vt & VT_ARRAY) {
        PushArray(ctx, v->parray);
        VariantClear(&tmp);
        return;
    }
    switch (v->vt) {
    case VT_EMPTY: duk_push_undefined(ctx); break;
    case VT_NULL: duk_push_null(ctx); break;
    case VT_BOOL: duk_push_boolean(ctx, v->boolVal != VARIANT_FALSE); break;
    case VT_I1: duk_push_int(ctx, v->cVal); break;
    case VT_UI1: duk_push_uint(ctx, v->bVal); break;
    case VT_I2: duk_push_int(ctx, v->iVal); break;
    case VT_UI2: duk_push_uint(ctx, v->uiVal); break;
    case VT_I4: duk_push_int(ctx, v->lVal); break;
    case VT_UI4: duk_push_uint(ctx, v->ulVal); break;
    case VT_INT: duk_push_int(ctx, v->intVal); break;
    case VT_UINT: duk_push_uint(ctx, v->uintVal); break;
    // A double holds whole numbers exactly only up to 2^53: 9007199254740993 arrives in script as
    // 9007199254740992.
    case VT_I8: duk_push_number(ctx, static_cast<double>(v->llVal)); break;
    case VT_UI8: duk_push_number(ctx, static_cast<double>(v->ullVal)); break;
    case VT_R4: duk_push_number(ctx, v->fltVal); break;
    case VT_R8: duk_push_number(ctx, v->dblVal); break;
    // Currency is an integer count of ten-thousandths: 123450 becomes 12.345.
    case VT_CY: duk_push_number(ctx, static_cast<double>(v->cyVal.int64) / 10000.0); break;
    // This code marks an optional argument that was left out, so script sees undefined. Other
    // codes come through as signed numbers: 0x80020005 is -2147352571.
    case VT_ERROR: v->scode == DISP_E_PARAMNOTFOUND ? duk_push_undefined(ctx) : duk_push_int(ctx, v->scode); break;
    case VT_HRESULT: duk_push_int(ctx, v->scode); break;
    // A null BSTR is a valid empty string. The length comes from the BSTR itself, so embedded
    // zeros are kept.
    case VT_BSTR: PushText(ctx, std::u16string_view(v->bstrVal ? v->bstrVal : u"", v->bstrVal ? SysStringLen(v->bstrVal) : 0)); break;
    case VT_DATE:
        // Made with the global constructor, so ToVariant's instanceof test recognises the value if
        // it goes back to COM.
        duk_get_global_string(ctx, "Date");
        duk_push_number(ctx, qv::DateToUtcMs(v->date));
        duk_new(ctx, 1);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* unk = v->punkVal;
        qv::ComPtr<IScriptValue> mine;
        // A script value coming home is unwrapped to the very value that was kept, so identity
        // holds. One from another engine is treated like any foreign COM object.
        if (unk && SUCCEEDED(unk->QueryInterface(QV_IID_OF(IScriptValue), mine.put_void())) && ContextOf(mine->EngineOf()) == ctx) {
            PushKept(ctx, mine->Key());
        } else {
            PushObject(ctx, unk);
        }
        break;
    }
    default: {
        VARIANT r8;
        VariantInit(&r8);
        if (FAILED(VariantChangeType(&r8, v, 0, VT_R8))) {
            VariantClear(&tmp);
            ThrowCom(ctx, kTypeMismatch, nullptr);
        }
        duk_push_number(ctx, r8.dblVal);
    }
    }
    ClearOwned(&tmp);
}

// Overwrites dst without clearing it, so dst must own nothing beforehand; afterwards the caller
// owns the content and has to clear it. Values with no COM form leave it VT_EMPTY.
void ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* dst) {
    VariantInit(dst);
    // The code below pushes values, which would shift the meaning of a negative index.
    idx = duk_normalize_index(ctx, idx);
    switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED: case DUK_TYPE_NONE: return;
    case DUK_TYPE_NULL: dst->vt = VT_NULL; return;
    case DUK_TYPE_BOOLEAN:
        dst->vt = VT_BOOL;
        dst->boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case DUK_TYPE_NUMBER: {
        double d = duk_get_number(ctx, idx);
        // Whole numbers in the 32-bit range go as VT_I4, since many objects expect integers: 3
        // becomes VT_I4, 2147483648 stays VT_R8. NaN fails the trunc comparison, infinity the
        // range, and -0 is kept as a double so as not to lose its sign.
        if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d))) {
            dst->vt = VT_I4;
            dst->lVal = static_cast<LONG>(d);
        } else {
            dst->vt = VT_R8;
            dst->dblVal = d;
        }
        return;
    }
    case DUK_TYPE_STRING: {
        duk_size_t n = 0;
        const char* p = duk_get_lstring(ctx, idx, &n);
        std::u16string w = FromCesu({p, n});
        dst->vt = VT_BSTR;
        dst->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
        return;
    }
    case DUK_TYPE_OBJECT: {
        // An object that came from COM goes back as itself, not as a wrapper around its proxy. The
        // reference added here belongs to dst.
        if (ComRef* ref = RefOfTarget(ctx, idx)) {
            dst->vt = ref->disp ? VT_DISPATCH : VT_UNKNOWN;
            dst->punkVal = ref->disp ? static_cast<IUnknown*>(ref->disp) : ref->unk;
            dst->punkVal->AddRef();
            return;
        }
        if (SAFEARRAY* sa = ArrayAt(ctx, idx)) {
            // Stands as the element type if the array can't name one. dst gets a copy, so the
            // receiver can change or destroy it without touching script's array.
            VARTYPE et = VT_VARIANT;
            SafeArrayGetVartype(sa, &et);
            SAFEARRAY* copy = nullptr;
            if (SUCCEEDED(SafeArrayCopy(sa, &copy))) {
                dst->vt = static_cast<VARTYPE>(VT_ARRAY | et);
                dst->parray = copy;
            }
            return;
        }
        duk_get_global_string(ctx, "Date");
        bool date = duk_instanceof(ctx, idx, -1);
        duk_pop(ctx);
        if (date) {
            duk_get_prop_string(ctx, idx, "getTime");
            duk_dup(ctx, idx);
            duk_call_method(ctx, 0);
            double ms = duk_get_number(ctx, -1);
            duk_pop(ctx);
            // An invalid date has no COM counterpart and goes out as VT_EMPTY.
            if (std::isnan(ms)) return;
            dst->vt = VT_DATE;
            dst->date = qv::UtcMsToDate(ms);
            return;
        }
        // Functions, script arrays and plain objects end here. The reference that
        // MakeScriptDispatch returns passes straight to dst.
        IDispatch* d = nullptr;
        if (SUCCEEDED(MakeScriptDispatch(HeapOf(ctx)->engine, ctx, idx, &d))) {
            dst->vt = VT_DISPATCH;
            dst->pdispVal = d;
        }
        return;
    }
    default: return;
    }
}

// ---- calls -------------------------------------------------------------------------------

[[noreturn]] void ThrowCom(duk_context* ctx, HRESULT hr, const EXCEPINFO* ei) {
    std::u16string text;
    HRESULT number = hr;
    if (ei) {
        // A server may put off filling in the details until asked, so this has to run before any
        // field is read.
        if (ei->pfnDeferredFillIn) ei->pfnDeferredFillIn(const_cast<EXCEPINFO*>(ei));
        if (ei->bstrDescription) text = ei->bstrDescription;
        // The object's own code wins over the HRESULT, which often says only that an exception
        // occurred. A wCode of 1001 becomes 0x800403E9.
        if (ei->scode) number = ei->scode;
        else if (ei->wCode) number = static_cast<HRESULT>(0x80040000 | ei->wCode);
        // The strings are used up here, after the description was copied, so callers must not free
        // them once they pass ei.
        SysFreeString(ei->bstrSource);
        SysFreeString(ei->bstrDescription);
        SysFreeString(ei->bstrHelpFile);
    }
    if (text.empty()) {
        switch (number) {
        case kNotSupported: case DISP_E_MEMBERNOTFOUND: case DISP_E_UNKNOWNNAME:
            text = u"Object doesn't support this property or method"; break;
        case kTypeMismatch: case DISP_E_TYPEMISMATCH: text = u"Type mismatch"; break;
        case DISP_E_BADPARAMCOUNT: case DISP_E_PARAMNOTOPTIONAL:
            text = u"Wrong number of arguments or invalid property assignment"; break;
        case kCannotCreate: text = u"Automation server can't create object"; break;
        case kObjectExpected: text = u"Object expected"; break;
        case kVBArrayExpected: text = u"VBArray expected"; break;
        case E_OUTOFMEMORY: case kOutOfMemory: text = u"Out of memory"; break;
        default: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "Automation error 0x%08X", static_cast<unsigned>(number));
            for (const char* p = buf; *p; ++p) text += static_cast<char16_t>(*p);
        }
        }
    }
    std::string msg = ToCesu(text);
    // No C file to blame: the error is the script line's that made the call.
    duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", msg.c_str());
    // Pushed as a signed integer, so script sees 0x80004005 as -2147467259 and can mask out the
    // low word.
    duk_push_int(ctx, number);
    duk_put_prop_string(ctx, -2, "number");
    duk_push_lstring(ctx, msg.data(), msg.size());
    duk_put_prop_string(ctx, -2, "description");
    (void)duk_throw(ctx);
    __builtin_unreachable();
}

namespace {
// A call's arguments: on the stack for the usual few.
struct Args {
    VARIANT small[8];
    std::vector<VARIANT> more;
    // Points into this very object when n is 8 or less, so an Args must not be copied or moved.
    VARIANT* v;
    size_t n;
    explicit Args(size_t count) : n(count) {
        if (n > 8) more.resize(n);
        v = n > 8 ? more.data() : small;
        // All are initialised before the first conversion, so the destructor can clear every entry
        // even if only some were filled.
        for (size_t i = 0; i < n; ++i) VariantInit(&v[i]);
    }
    ~Args() {
        for (size_t i = 0; i < n; ++i) ClearOwned(&v[i]);
    }
};
}  // namespace

void InvokePush(duk_context* ctx, IDispatch* disp, DISPID id, WORD flags, duk_idx_t first, duk_idx_t n) {
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ei{};
    HRESULT hr;
    {
        // The arguments live in this inner block so that they are released before the result is
        // pushed or an error is thrown.
        Args args(static_cast<size_t>(n));
        // COM wants arguments last to first: for f(a, b, c) the array holds c, b, a.
        for (duk_idx_t i = 0; i < n; ++i) ToVariant(ctx, first + i, &args.v[static_cast<size_t>(n - 1 - i)]);
        DISPPARAMS dp{args.v, nullptr, static_cast<UINT>(n), 0};
        hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &r, &ei, nullptr);
    }
    if (FAILED(hr)) ThrowCom(ctx, hr, &ei);
    struct Clearer {
        VARIANT* v;
        ~Clearer() { ClearOwned(v); }
    } clear{&r};
    PushVariant(ctx, r);
}

// ---- script values held by COM --------------------------------------------------------------

uint32_t Keep(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "kept");
    duk_get_prop_string(ctx, -2, "nextKept");
    // Drop doesn't hand its key back for reuse, so a key left over after a Drop finds undefined
    // and not some later value.
    auto key = static_cast<uint32_t>(duk_get_uint(ctx, -1));
    duk_pop(ctx);
    duk_push_uint(ctx, key + 1);
    duk_put_prop_string(ctx, -3, "nextKept");
    duk_dup(ctx, idx);
    duk_put_prop_index(ctx, -2, key);
    duk_pop_2(ctx);
    return key;
}

void PushKept(duk_context* ctx, uint32_t key) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "kept");
    duk_get_prop_index(ctx, -1, key);
    // The value replaces the stash at the bottom of the three entries and the pop removes the
    // table, leaving just the value.
    duk_replace(ctx, -3);
    duk_pop(ctx);
}

void Drop(duk_context* ctx, uint32_t key) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "kept");
    // This may remove the last reference to the value, in which case its finalizers run right
    // here, before the call returns.
    duk_del_prop_index(ctx, -1, key);
    duk_pop_2(ctx);
}

namespace {
// A script value as COM sees it. DISPID 0 calls a function (or reads the
// value); other names are the value's properties, numbered as first asked.
class ScriptDispatch final : public qv::ComObject<ScriptDispatch, UntypedDispatch<>, IScriptValue> {
public:
    // Takes over the key from Keep, which the destructor gives up with Drop. The engine reference
    // keeps engine_ valid however long COM holds this object, even after the script context is
    // gone.
    ScriptDispatch(Engine* e, uint32_t key, void* object) : engine_(e), key_(key), object_(object) { EngineAddRef(e); }

    Engine* EngineOf() override { return engine_; }
    uint32_t Key() override { return key_; }

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        // The value itself isn't consulted, so whether such a property exists shows only at
        // Invoke.
        return names_.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei, UINT*) override {
        // COM may call after the context has closed or from another thread. Both cases are turned
        // away before anything touches the Duktape stack.
        duk_context* ctx = ContextOf(engine_);
        if (!ctx) return E_UNEXPECTED;
        if (!OnEngineThread(engine_)) return RPC_E_WRONG_THREAD;
        // Also guards Run, which dereferences the name for any id other than 0 without checking
        // again.
        if (id != DISPID_VALUE && !names_.Name(id)) return DISP_E_MEMBERNOTFOUND;
        if (result) VariantInit(result);
        Call call{this, id, flags, params, result};
        return CallIn(engine_, ctx, &Call::Run, &call, ei);
    }

private:
    struct Call {
        ScriptDispatch* self;
        DISPID id;
        WORD flags;
        DISPPARAMS* params;
        VARIANT* result;
        static duk_ret_t Run(duk_context* ctx, void* p) {
            auto* c = static_cast<Call*>(p);
            PushKept(ctx, c->self->key_);
            // Named arguments come first in rgvarg and are left out of the count. With cArgs 3 and
            // cNamedArgs 1, n is 2 and the loops below read rgvarg[2], then rgvarg[1], which is
            // script order.
            UINT n = c->params ? c->params->cArgs - c->params->cNamedArgs : 0;
            if (c->id == DISPID_VALUE) {
                // Without the method flag, or when the value isn't a function, the value stays on
                // top of the stack and is itself the result.
                if ((c->flags & DISPATCH_METHOD) && duk_is_callable(ctx, -1)) {
                    duk_push_undefined(ctx);
                    for (UINT i = 0; i < n; ++i) PushVariant(ctx, c->params->rgvarg[c->params->cArgs - 1 - i]);
                    duk_call_method(ctx, static_cast<duk_idx_t>(n));
                }
            } else {
                std::string name = ToCesu(*c->self->names_.Name(c->id));
                if (c->flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                    if (!c->params || c->params->cArgs < 1) return DUK_RET_TYPE_ERROR;
                    PushVariant(ctx, c->params->rgvarg[0]);
                    duk_put_prop_lstring(ctx, -2, name.data(), name.size());
                    // Gives an assignment an empty result, as the final step converts whatever is
                    // on top of the stack.
                    duk_push_undefined(ctx);
                } else {
                    duk_get_prop_lstring(ctx, -1, name.data(), name.size());
                    // A property that isn't a function is returned as read, even if the caller
                    // asked for a method.
                    if ((c->flags & DISPATCH_METHOD) && duk_is_callable(ctx, -1)) {
                        // The kept value becomes this, so a function called through its property
                        // sees its object.
                        duk_dup(ctx, -2);
                        for (UINT i = 0; i < n; ++i) PushVariant(ctx, c->params->rgvarg[c->params->cArgs - 1 - i]);
                        duk_call_method(ctx, static_cast<duk_idx_t>(n));
                    }
                }
            }
            if (c->result) ToVariant(ctx, -1, c->result);
            return 0;
        }
    };

    ~ScriptDispatch() override {
        // Once the context is gone there is no stash or lent table left to tidy, and only the
        // engine reference is given back.
        if (duk_context* ctx = ContextOf(engine_)) {
            // Forgotten before the drop, whose releases may run script that hands the value out again.
            auto& lent = HeapOf(ctx)->lent;
            // The entry is erased only if it still names this object, so a newer wrapper for the
            // same value keeps its place.
            if (auto it = lent.find(object_); it != lent.end() && it->second == this) lent.erase(it);
            Drop(ctx, key_);
        }
        // Last, because the steps above still need the engine.
        EngineRelease(engine_);
    }
    Engine* engine_;
    uint32_t key_;
    void* object_;  // the value's heap pointer, stable while the stash keeps it
    qv::DispatchNames names_;
};
}  // namespace

HRESULT MakeScriptDispatch(Engine* engine, duk_context* ctx, duk_idx_t idx, IDispatch** out) {
    *out = nullptr;
    if (!engine) return E_UNEXPECTED;
    // The same object for the same value, so a handler attached twice is one
    // handler and detaching finds it.
    void* object = duk_get_heapptr(ctx, idx);
    auto& lent = HeapOf(ctx)->lent;
    if (auto it = lent.find(object); it != lent.end()) {
        // The caller gets its own reference, just as for a new wrapper.
        it->second->AddRef();
        *out = it->second;
        return S_OK;
    }
    // Kept before the wrapper exists: the stash's reference is what keeps the heap pointer used as
    // the map key from going stale.
    uint32_t key = Keep(ctx, idx);
    auto* d = new ScriptDispatch(engine, key, object);
    d->AddRef();
    // The table holds a bare pointer and no reference, so it doesn't keep the wrapper alive; the
    // destructor removes the entry.
    lent.emplace(object, d);
    *out = d;
    return S_OK;
}

// Has to run before any object, method function or kept value is pushed, because the functions
// above read these stash entries without checking that they exist.
void InstallBridge(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_push_array(ctx);
    duk_put_prop_string(ctx, -2, "methods");
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "kept");
    duk_push_uint(ctx, 1);
    duk_put_prop_string(ctx, -2, "nextKept");
    duk_push_object(ctx);
    // One handler serves all proxies. The argument counts fix the stack layout the traps rely on:
    // set finds the value at 2, and apply, with three arguments, can spread its list from 3 on.
    static const duk_function_list_entry traps[] = {
        {"get", TrapGet, 3}, {"set", TrapSet, 4}, {"has", TrapHas, 2}, {"apply", TrapApply, 3},
        {"deleteProperty", TrapDelete, 2}, {"ownKeys", TrapKeys, 1}, {nullptr, nullptr, 0}};
    duk_put_function_list(ctx, -1, traps);
    duk_put_prop_string(ctx, -2, "comHandler");
    duk_pop(ctx);
}

}  // namespace qvscript
