// qv::test::EventSink: the sink a test advises on a source's connection
// point, or attaches as a script function by name. It records each call:
// its DISPID and its arguments in call order, as values and as texts, and
// answers S_OK. Given the events' IID, it answers QueryInterface for it, as
// a connection point asks before it connects. A sink that must answer
// something of its own (a result, a failure) stays the test's.
//
//   auto sink = qv::test::EventSink::New(IID__IFooEvents);
//   ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));
//   ASSERT_TRUE(sink->WaitFor(2, 5000, qv::test::PumpWindowsUntil));
//   EXPECT_EQ((std::vector<DISPID>{1, 2}), sink->Ids());
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/dispatch.h"
#include "com/object.h"
#include "com/owners.h"
#include "text.h"

namespace qv::test {

// An argument as text: a text as itself, a whole number in decimal, a truth
// value as "true" or "false", an error code as "0x..." in hex, an object as
// "object" ("null" for none), a reference as what it refers to, anything
// else as "vt<type>".
inline std::string ArgText(const VARIANT& a) {
    if (a.vt & VT_BYREF) {
        Variant value;
        return SUCCEEDED(VariantCopyInd(value.put(), &a)) ? ArgText(value.v) : "vt" + std::to_string(a.vt);
    }
    switch (a.vt) {
        case VT_EMPTY: return "";
        case VT_BSTR: return U8(a.bstrVal);
        case VT_BOOL: return a.boolVal ? "true" : "false";
        case VT_ERROR: {
            char code[16];
            snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(a.scode));
            return code;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: return a.punkVal ? "object" : "null";
        case VT_I1: return std::to_string(a.cVal);
        case VT_I2: return std::to_string(a.iVal);
        case VT_I4: return std::to_string(a.lVal);
        case VT_INT: return std::to_string(a.intVal);
        case VT_I8: return std::to_string(a.llVal);
        case VT_UI1: return std::to_string(a.bVal);
        case VT_UI2: return std::to_string(a.uiVal);
        case VT_UI4: return std::to_string(a.ulVal);
        case VT_UINT: return std::to_string(a.uintVal);
        case VT_UI8: return std::to_string(a.ullVal);
        default: return "vt" + std::to_string(a.vt);
    }
}

// One call an EventSink got.
struct SinkCall {
    DISPID id = DISPID_UNKNOWN;
    // The arguments, the first first. An object is kept as the number 1:
    // holding it would tie its source to the sink. A reference is kept as
    // what it referred to.
    std::vector<Variant> args;
    // Each argument's type as it came, and its text as the sink's reader
    // made it during the call (ArgText unless the test gave its own).
    std::vector<VARTYPE> types;
    std::vector<std::string> texts;

    SinkCall() = default;
    SinkCall(const SinkCall& o) : id(o.id), args(o.args.size()), types(o.types), texts(o.texts) {
        for (size_t i = 0; i < args.size(); ++i) VariantCopy(args[i].put(), &o.args[i].v);
    }
    SinkCall(SinkCall&&) = default;
    SinkCall& operator=(SinkCall&&) = default;
};

class EventSink final : public ComObject<EventSink, UntypedDispatch<>> {
public:
    using Reader = std::function<std::string(const VARIANT&)>;

    // events: the outgoing interface a source asks for (IID_NULL for a
    // script function, which is asked for IDispatch only).
    explicit EventSink(const IID& events = IID_NULL, Reader read = ArgText) : events_(events), read_(std::move(read)) {}
    static ComPtr<EventSink> New(const IID& events = IID_NULL, Reader read = ArgText) {
        return ComPtr<EventSink>(new EventSink(events, std::move(read)));
    }

    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        if (riid == IID_NULL || riid != events_) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        SinkCall call;
        call.id = id;
        const UINT n = params ? params->cArgs : 0;
        call.args = std::vector<Variant>(n);
        for (UINT i = 0; i < n; ++i) {
            const VARIANT& a = params->rgvarg[n - 1 - i];
            call.types.push_back(a.vt);
            call.texts.push_back(read_(a));
            IUnknown* object = nullptr;
            if (a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) object = a.punkVal;
            if ((a.vt == (VT_BYREF | VT_DISPATCH) || a.vt == (VT_BYREF | VT_UNKNOWN)) && a.ppunkVal) object = *a.ppunkVal;
            if (object) {
                call.args[i].v.vt = VT_I4;
                call.args[i].v.lVal = 1;
            } else {
                VariantCopyInd(call.args[i].put(), &a);
            }
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            calls_.push_back(std::move(call));
        }
        arrived_.notify_all();
        return S_OK;
    }

    // What came so far, in order.
    std::vector<SinkCall> Calls() const {
        std::lock_guard<std::mutex> l(lock_);
        return calls_;
    }
    std::vector<DISPID> Ids() const {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<DISPID> ids;
        for (const SinkCall& c : calls_) ids.push_back(c.id);
        return ids;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> l(lock_);
        return calls_.size();
    }
    size_t Count(DISPID id) const {
        std::lock_guard<std::mutex> l(lock_);
        size_t n = 0;
        for (const SinkCall& c : calls_) n += c.id == id;
        return n;
    }
    // Each call as "<dispid> <text> <text>...".
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<std::string> lines;
        for (const SinkCall& c : calls_) {
            std::string line = std::to_string(c.id);
            for (const std::string& t : c.texts) line += " " + t;
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Waits until n calls have come, from other threads, for ms at most;
    // whether they did.
    bool WaitFor(size_t n, unsigned ms) {
        std::unique_lock<std::mutex> l(lock_);
        return arrived_.wait_for(l, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
    }
    // The same for calls on the test's thread, which pump(done, ms) serves
    // (PumpWindowsUntil, say) until done() holds.
    template <class Pump> bool WaitFor(size_t n, unsigned ms, Pump&& pump) {
        return pump([this, n] { return Count() >= n; }, ms);
    }
    void Clear() {
        std::lock_guard<std::mutex> l(lock_);
        calls_.clear();
    }

private:
    ~EventSink() override = default;
    const IID events_;
    const Reader read_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<SinkCall> calls_;
};

}  // namespace qv::test
