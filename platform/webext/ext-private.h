// The web process's side of the extension (internal to qvwebext.so): page
// scripts' COM objects, values both ways and the <object> elements.
#pragma once
#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "com/com.h"
#include "com/object.h"
#include "SimpleProvider.h"

namespace qv::webext {

struct Held;

// What one script context (a trusted frame's main world) has of ours. It is
// the context's own data, so it holds no reference to any of its values.
struct World {
    JSCContext* ctx = nullptr;
    JSGlobalContextRef js = nullptr;    // the same context for the C API (members' calls)
    JSCClass* comClass = nullptr;       // "ActiveXObject": COM object wrappers
    JSCClass* providerClass = nullptr;  // "OLEDBSimpleProvider": provider wrappers
    // What its wrappers hold; under the holders' lock.
    std::unordered_set<Held*> held;
    bool closed = false;
};
World* WorldOf(JSCContext* ctx);
// Registers the classes on ctx (once) and answers its world.
World* MakeWorld(JSCContext* ctx);

// What a wrapper holds for its page: COM objects, and script values lent to
// COM, which the runtime keeps alive. A page's script values and objects
// refer to each other through these, so the collector alone never frees a
// page that bound a table or lent a callback: they are let go when the
// page's world closes, and the wrapper is a shell from then on.
struct Held {
    virtual ~Held() = default;
    // Moves what it holds into work that releases it (run later, on the
    // page's thread); called under the holders' lock.
    virtual void LetGo(std::vector<std::function<void()>>& work) = 0;
    World* world = nullptr;  // under the holders' lock; null once let go
};
// Counts h among w's holders; a closed world's new holder lets go at once.
void Hold(World* w, Held* h);
// Before h is freed.
void Unhold(Held* h);
// Before h is freed: out of its world, and what it still holds let go.
void Drop(Held* h);
// The page of w is gone: every holder lets go.
void CloseWorld(World* w);
// What the page's thread runs after the collector's sweep (see DeferRelease).
void Defer(std::function<void()> work);

// A COM object behind a wrapper: its object, dispatch and names found.
struct ComObj final : Held {
    void LetGo(std::vector<std::function<void()>>& work) override;
    struct Member {
        DISPID id = DISPID_UNKNOWN;
        bool known = false;
        bool callable = false;
        JSCValue* fn = nullptr;  // the method's function, once made (a reference)
    };
    ComPtr<IUnknown> unk;
    ComPtr<IDispatch> disp;
    ComPtr<ITypeInfo> ti;
    bool tiAsked = false;
    std::unordered_map<std::string, Member> members;
};

// ---- values ----
// A new value for v (null pointers are null).
JSCValue* ToJs(World* w, const VARIANT& v);
// v as a VARIANT in *out (the caller clears it).
HRESULT ToVariant(World* w, JSCValue* v, VARIANT* out);
// A wrapper of unk (null for null).
JSCValue* WrapObject(World* w, IUnknown* unk);
// The COM object of a wrapper, or null for any other value.
ComObj* ObjOf(World* w, JSCValue* v);
// Calls disp's member with args in call order; a failure is thrown into the
// running script and gives undefined.
JSCValue* InvokeMember(World* w, IDispatch* disp, DISPID id, WORD flags, JSCValue* const* args, guint n);
// Throws an Error with description and number into the running script.
void ThrowCom(World* w, HRESULT hr, EXCEPINFO* ei);
void ThrowText(World* w, const std::string& text, HRESULT hr);

// ---- creation, providers and <object> ----
// Makes the object progId or "{clsid}" names; a failure is thrown.
HRESULT CreateObject(const std::u16string& name, IUnknown** out);
JSCValue* WrapProvider(World* w, OLEDBSimpleProvider* p);
// The native half of the page's <object> glue (ext-objects.cpp).
JSCValue* MakeObjectNatives(World* w);
// The script half (object-glue.js), a function of the natives and the
// window.external getter: it creates the page's <object classid> objects
// once the parser has passed each element, before inline scripts after it
// and before onload; members the element lacks go to its object.
std::string_view ObjectGlue();

// Runs release work after the garbage collector's sweep, outside it: a COM
// object's release may call back into script, and a value's release
// unprotects it in the heap being swept.
void DeferRelease(IUnknown* p);

}  // namespace qv::webext
