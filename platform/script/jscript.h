// The engine's parts (private): the heap's shared state, the bridge between
// COM values and script values, and the built-in objects.
#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "com/dispatch.h"
#include "com/object.h"
#include "duktape.h"
#include "script/script.h"

namespace qvscript {

class Engine;
struct ComRef;

// Hash of names, looked up by view without a copy.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The most a heap may hold unless its host says otherwise.
inline constexpr size_t kDefaultMemoryLimit = size_t{512} << 20;

// One duktape heap: its allocation account, its interrupt and time limit,
// and the COM objects script still holds. The heap's user data.
struct Heap {
    Engine* engine = nullptr;
    duk_context* ctx = nullptr;
    size_t used = 0;
    size_t limit = kDefaultMemoryLimit;
    std::atomic<bool> interrupt{false};
    std::atomic<int> depth{0};  // entries into script now running
    bool dying = false;         // the heap is being destroyed: no new calls into it
    std::chrono::steady_clock::time_point deadline{};
    bool timed = false;
    bool stopped = false;  // an allocation was refused because the time was up
    std::unordered_set<ComRef*> live;  // released at the latest when the heap goes
    std::vector<ComRef*> slots;        // objects by their target's magic - 1, so a trap reads no property
    std::vector<int> freeSlots;
    std::vector<std::string> names;    // member names of the method functions (their magic)
    std::vector<void*> functions;      // the method functions, by magic
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> methods;  // name to its function's magic
    std::unordered_map<void*, IDispatch*> lent;  // script objects COM holds, by heap pointer: one IDispatch each
};

Heap* HeapOf(duk_context* ctx);

// Clears a VARIANT at the end of a scope (also when a script error unwinds it).
struct VariantClearer {
    VARIANT* v;
    ~VariantClearer() { VariantClear(v); }
};

// IDispatch of the engine's own objects, which have no type information.
using qv::UntypedDispatch;

// Text between UTF-16 and duktape's strings (CESU-8: a surrogate is kept
// as its own three bytes, so every BSTR comes back unchanged).
std::string ToCesu(std::u16string_view s);
std::u16string FromCesu(std::string_view s);
void PushText(duk_context* ctx, std::u16string_view s);
std::u16string TextAt(duk_context* ctx, duk_idx_t idx);  // ToString of the value

// COM values and script values. PushVariant throws a script error when the
// value cannot be shown; ToVariant gives a value of its own to dst.
void PushVariant(duk_context* ctx, const VARIANT& v);
void ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* dst);
// An object as script sees it: a proxy whose members resolve by name.
void PushObject(duk_context* ctx, IUnknown* unk);
// A SAFEARRAY as script holds it (a copy, for VBArray), and the array
// behind such a holder, or null.
void PushArray(duk_context* ctx, SAFEARRAY* sa);
SAFEARRAY* ArrayAt(duk_context* ctx, duk_idx_t idx);
// The COM object behind a pushed proxy, or null.
ComRef* ComRefAt(duk_context* ctx, duk_idx_t idx);
IDispatch* DispatchOf(ComRef* ref);
void DeleteRef(ComRef* ref);  // releases the object
// Throws a script error for a failed call (number = hr, as script reads it).
[[noreturn]] void ThrowCom(duk_context* ctx, HRESULT hr, const EXCEPINFO* ei);
// Calls member id with the script values at [first, first + n) and pushes the result.
void InvokePush(duk_context* ctx, IDispatch* disp, DISPID id, WORD flags, duk_idx_t first, duk_idx_t n);

// Sets up the bridge's shared objects and the built-ins (ActiveXObject,
// Enumerator, VBArray) on a new heap.
void InstallBridge(duk_context* ctx);
void InstallBuiltins(duk_context* ctx);

// The stash's table of values COM holds (script functions handed out):
// Keep stores the value at idx and returns its key.
uint32_t Keep(duk_context* ctx, duk_idx_t idx);
void PushKept(duk_context* ctx, uint32_t key);
void Drop(duk_context* ctx, uint32_t key);

// A script value handed to COM: an IDispatch whose DISPID 0 calls it, the
// same one each time while COM holds it.
HRESULT MakeScriptDispatch(Engine* engine, duk_context* ctx, duk_idx_t idx, IDispatch** out);

// Runs fn(ctx) as an entry into script from COM (an event, a callback):
// protected, with the interrupt and time limit in force; a script error
// goes to the site. S_OK, or DISP_E_EXCEPTION with ei filled.
HRESULT CallIn(Engine* engine, duk_context* ctx, duk_ret_t (*fn)(duk_context*, void*), void* udata, EXCEPINFO* ei);

// The engine's side that the bridge calls.
duk_context* ContextOf(Engine* e);
bool OnEngineThread(Engine* e);
void EngineAddRef(Engine* e);
void EngineRelease(Engine* e);

HRESULT CreateEngine(IUnknown* outer, REFIID riid, void** ppv);

// Script error numbers, as script reads Error.number.
constexpr HRESULT kSyntaxError = static_cast<HRESULT>(0x800A03EA);
constexpr HRESULT kUndefined = static_cast<HRESULT>(0x800A1391);       // 'x' is undefined
constexpr HRESULT kObjectExpected = static_cast<HRESULT>(0x800A138F);
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x800A01B6);    // no such property or method
constexpr HRESULT kCannotCreate = static_cast<HRESULT>(0x800A01AD);    // cannot create the object
constexpr HRESULT kOutOfStack = static_cast<HRESULT>(0x800A001C);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x800A0007);
constexpr HRESULT kUncaught = static_cast<HRESULT>(0x800A139E);        // a thrown value no one caught
constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x800A000D);
constexpr HRESULT kVBArrayExpected = static_cast<HRESULT>(0x800A1395);

}  // namespace qvscript
