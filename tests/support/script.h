// Late-bound calls as a page script makes them: a member by name through
// IDispatch, arguments given in call order, and the VARIANTs scripts pass.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "args.h"
#include "com/object.h"
#include "com/owners.h"
#include "registration.h"
#include "text.h"

namespace qv::test {

// What a failed call showed the script: the exception's source and text
// (both empty when the member failed without one).
struct ScriptFailure {
    std::u16string source;
    std::u16string description;
};

// Arguments in call order; they are not freed. A member that fails with
// an exception answers its own code, and its source and text in failure.
HRESULT ScriptCall(IUnknown* obj, const char16_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
                   WORD kind = DISPATCH_METHOD);
// The same on one dispatch interface (also the dispatch part of a dual one).
HRESULT ScriptCallOn(IDispatch* disp, const char16_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
                   WORD kind = DISPATCH_METHOD, ScriptFailure* failure = nullptr);

VARIANT VarI4(LONG v);
// A new BSTR of UTF-8 text; the caller clears it.
VARIANT VarText(const std::string& utf8);
// VT_ARRAY of the array's own element type.
VARIANT VarArray(SAFEARRAY* sa);
VARIANT VarRef(VARIANT* target);
VARIANT VarRef(LONG* target);
// A new one-dimensional byte array.
SAFEARRAY* ByteArray(const std::string& bytes);
// The bytes of a VT_ARRAY|VT_UI1 value.
std::string BytesIn(const VARIANT& v);

// A script's view of one dispatch interface: the object's IDispatch, or the
// dispatch part of a typed interface asked for by its IID.
class Script {
public:
    explicit Script(IUnknown* obj, REFIID iid = IID_IDispatch) {
        if (obj) obj->QueryInterface(iid, disp_.put_void());
    }
    explicit operator bool() const { return static_cast<bool>(disp_); }
    HRESULT Call(const char16_t* name, const Args& args = Args(), VARIANT* result = nullptr, WORD kind = DISPATCH_METHOD) {
        if (!disp_) return E_NOINTERFACE;
        qv::Variant ignored;
        return ScriptCallOn(disp_.get(), name, args.InOrder(), result ? result : ignored.put(), kind, &failure_);
    }
    // What the last call that failed with an exception showed the script;
    // empty after a call that did not.
    const ScriptFailure& Failure() const { return failure_; }
    // A text property or method result ("" when it is no text).
    std::u16string Text(const char16_t* name, const Args& args = Args(), HRESULT* result = nullptr,
                        WORD kind = DISPATCH_PROPERTYGET) {
        qv::Variant v;
        HRESULT hr = Call(name, args, v.put(), kind);
        if (result) *result = hr;
        return Str(v.v);
    }
    // An object result (null when none).
    qv::ComPtr<IUnknown> Object(const char16_t* name, const Args& args = Args(), HRESULT* result = nullptr) {
        qv::Variant v;
        HRESULT hr = Call(name, args, v.put());
        if (result) *result = hr;
        qv::ComPtr<IUnknown> out;
        if ((v.v.vt == VT_UNKNOWN || v.v.vt == VT_DISPATCH) && v.v.punkVal) out = v.v.punkVal;
        return out;
    }
    LONG Number(const char16_t* name) {
        qv::Variant v;
        Call(name, Args(), v.put());
        return v.v.vt == VT_I4 ? v.v.lVal : -1;
    }

private:
    qv::ComPtr<IDispatch> disp_;
    ScriptFailure failure_;
};

}  // namespace qv::test
