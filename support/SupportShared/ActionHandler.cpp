/*
 * Gives action handlers their inputs: named parameter values from an action, named message texts
 * from a solution, and the state of an application's stop event. FirstValue and AllValues both go
 * through Parameter, and Required tightens FirstValue's answer into an error whenever there is no
 * usable text. Strings received from the object model are copied and freed in Take, so callers
 * hold ordinary strings.
 */
#include "ActionHandler.h"

#include "StopAction.h"

#include "com/com.h"
#include "com/owners.h"
#include "sync/sync.h"

namespace qv::support::handler {

using namespace ::handler;

namespace {
// A collection's index by name.
struct NameIndex {
    VARIANT v;
    // Owns the string inside the variant. As a temporary in a get_Item call it lives until that
    // call has returned, then the destructor frees it.
    explicit NameIndex(std::u16string_view name) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    }
    ~NameIndex() { VariantClear(&v); }
};

HRESULT Parameter(IAction* action, std::u16string_view name, ComPtr<IValues>& values, LONG& count) {
    ComPtr<IParameters> params;
    HRESULT hr = action->get_Parameters(params.put());
    if (FAILED(hr)) return hr;
    if (!params) return E_POINTER;
    ComPtr<IParameter> p;
    hr = params->get_Item(NameIndex(name).v, p.put());
    // A failed lookup and a null item both become kMissingParameter, whatever code the collection
    // gave. Failures of the other calls are passed on unchanged.
    if (FAILED(hr) || !p) return kMissingParameter;
    hr = p->get_Values(values.put());
    if (FAILED(hr)) return hr;
    if (!values) return E_POINTER;
    return values->get_Count(&count);
}

// Takes over the BSTR and frees it. A null one becomes an empty text, and the stored length is
// used so that embedded NULs survive.
std::u16string Take(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return s;
}
}  // namespace

HRESULT CheckArguments(BSTR applicationName, IAction* action, ISolution* solution) {
    if (!applicationName || !action || !solution) return E_POINTER;
    return SysStringLen(applicationName) ? S_OK : E_INVALIDARG;
}

// Tells three cases apart: a missing parameter fails, a parameter without values gives S_FALSE and
// no value, and an empty first value gives S_OK with an empty text.
HRESULT FirstValue(IAction* action, std::u16string_view name, std::optional<std::u16string>& value) {
    value.reset();
    ComPtr<IValues> values;
    LONG count = 0;
    HRESULT hr = Parameter(action, name, values, count);
    if (FAILED(hr)) return hr;
    if (count < 1) return S_FALSE;
    BSTR b = nullptr;
    hr = values->get_Item(1, &b);
    if (FAILED(hr)) return hr;
    value = Take(b);
    return S_OK;
}

HRESULT AllValues(IAction* action, std::u16string_view name, std::vector<std::u16string>& out) {
    out.clear();
    ComPtr<IValues> values;
    LONG count = 0;
    HRESULT hr = Parameter(action, name, values, count);
    if (FAILED(hr)) return hr;
    // Items count from 1. A failure midway leaves the values read so far in out, so the result has
    // to be checked before the list is used.
    for (LONG i = 1; i <= count; ++i) {
        BSTR b = nullptr;
        hr = values->get_Item(i, &b);
        if (FAILED(hr)) return hr;
        out.push_back(Take(b));
    }
    return S_OK;
}

HRESULT Required(IAction* action, std::u16string_view name, std::u16string& value) {
    std::optional<std::u16string> v;
    const HRESULT hr = FirstValue(action, name, v);
    if (FAILED(hr)) return hr;
    // FirstValue's S_FALSE is not a failure code, so the parameter without values is caught here.
    // The caller's value is written only on success.
    if (!v) return kMissingParameter;
    if (v->empty()) return kBadParameter;
    value = std::move(*v);
    return S_OK;
}

// Any step that fails or yields null gives kNoMessage and leaves text alone; a message found but
// empty gives kEmptyMessage and clears text.
HRESULT Message(ISolution* solution, std::u16string_view name, std::u16string& text) {
    ComPtr<IInformation> info;
    HRESULT hr = solution->get_information(info.put());
    if (FAILED(hr) || !info) return kNoMessage;
    ComPtr<IMessages> messages;
    hr = info->get_Messages(messages.put());
    if (FAILED(hr) || !messages) return kNoMessage;
    ComPtr<IMessage> m;
    hr = messages->get_Item(NameIndex(name).v, m.put());
    if (FAILED(hr) || !m) return kNoMessage;
    BSTR b = nullptr;
    if (FAILED(m->get_Value(&b))) return kNoMessage;
    text = Take(b);
    return text.empty() ? kEmptyMessage : S_OK;
}

std::u16string StopEventName(std::u16string_view applicationName) { return StopActionEventName(applicationName); }

namespace {
// The event's state: set, and reset when reset is asked for.
bool StopSet(std::u16string_view applicationName, bool reset) {
    const std::u16string name = StopEventName(applicationName);
    HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    // Opening never creates the event, so an application without one simply counts as not stopped.
    if (!e) return false;
    // A zero timeout polls the state without blocking the handler.
    const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    if (set && reset) ResetEvent(e);
    CloseHandle(e);
    return set;
}
}  // namespace

// Consumes the stop: once seen, a second call gives S_OK until the event is set again.
HRESULT CheckAndClearStop(std::u16string_view applicationName) {
    return StopSet(applicationName, true) ? kStopSeen : S_OK;
}
HRESULT PeekStop(std::u16string_view applicationName) { return StopSet(applicationName, false) ? E_ABORT : S_OK; }

}  // namespace qv::support::handler
