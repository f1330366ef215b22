#include "ActionsEngine.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "DeviceAddress.h"
#include "EngineText.h"
#include "IActionTypeHandler.h"
#include "SolutionsEngineLib.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "desk/shell.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace engine {
namespace {

using qv::Bstr;
using qv::ComPtr;

constexpr char16_t kAttributeStep[] = u"Action attriutes verification";

const char16_t* const kHandlerNames[] = {u"ShowURL",    u"http",          u"CopyFile",      u"DeleteFile",   u"MoveFile",
                                         u"Command",    u"SendFile",      u"MakeRegKey",    u"SetRegValue",  u"RemoveRegEntry",
                                         u"RemoveDriver", u"InstallDriver", u"SwapDriver",  u"SetFalse",     u"SetTrue",
                                         u"SetDisable", u"UnCompress",    u"Prompt",        u"Wait"};

struct NameIndex {
    VARIANT v;
    explicit NameIndex(std::u16string_view name) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    }
    ~NameIndex() { VariantClear(&v); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;
};

std::vector<std::u16string> Texts(IValues* values) {
    std::vector<std::u16string> out;
    LONG n = 0;
    if (!values || FAILED(values->get_Count(&n))) return out;
    for (LONG i = 1; i <= n; ++i) {
        Bstr b;
        if (FAILED(values->get_Item(i, b.put()))) break;
        out.emplace_back(qv::View(b.get()));
    }
    return out;
}

// Set: the attribute exists and its first value is "1".
bool AttributeSet(IAttributes* attributes, std::u16string_view name) {
    if (!attributes) return false;
    ComPtr<IAttribute> a;
    if (FAILED(attributes->get_Item(NameIndex(name).v, a.put())) || !a) return false;
    ComPtr<IValues> values;
    if (FAILED(a->get_Values(values.put()))) return false;
    const auto texts = Texts(values.get());
    return !texts.empty() && SameIgnoringCase(texts[0], u"1");
}

// Elevation is not carried, so only a process that already has the rights counts.
bool UserIsAdministrator() { return geteuid() == 0; }

bool PrinterIdle(IDevice* device) {
    Bstr text;
    if (FAILED(GetDeviceXdmData(device, Bstr(u"/xdm:Device/xdm:Status/xdm:StatusCollection/dd:DeviceState").get(),
                                text.put())))
        return false;
    ComPtr<IXMLDOMDocument2> doc;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, doc.put_void()))) return false;
    doc->put_async(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok) return false;
    ComPtr<IXMLDOMNode> node;
    if (FAILED(doc->selectSingleNode(Bstr(u"//*[local-name()='DeviceState']").get(), node.put())) || !node) return false;
    Bstr state;
    if (FAILED(node->get_text(state.put()))) return false;
    const std::u16string_view s = qv::View(state.get());
    return SameIgnoringCase(s, u"Idle") || SameIgnoringCase(s, u"ready") || SameIgnoringCase(s, u"sleeping");
}

std::u16string ProbeSetting() {
    HKEY key = nullptr;
    std::u16string out = kDefaultProbe;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qv::support::places::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    WCHAR buf[1024] = {};
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(key, kProbeSetting, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ && buf[0])
        out = reinterpret_cast<const char16_t*>(buf);
    RegCloseKey(key);
    return out;
}

// The host and port of an http or https address; false for anything else.
bool HostAndPort(const std::string& url, std::string& host, uint16_t& port) {
    size_t at;
    if (url.rfind("http://", 0) == 0) port = 80, at = 7;
    else if (url.rfind("https://", 0) == 0) port = 443, at = 8;
    else return false;
    const size_t end = url.find_first_of("/?#", at);
    std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (authority.find('@') != std::string::npos) return false;
    size_t colon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            colon = close + 1;
        }
    } else {
        colon = authority.find(':');
        host = authority.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long p = std::stoul(digits);
        if (p == 0 || p > 65535) return false;
        port = static_cast<uint16_t>(p);
    }
    return !host.empty();
}

std::u16string StatusMessage(IAction* action, ISolution* solution) {
    Bstr status;
    if (FAILED(action->get_Status(status.put())) || !SysStringLen(status.get())) return {};
    std::u16string text;
    return SUCCEEDED(qv::support::handler::Message(solution, qv::View(status.get()), text)) ? text : std::u16string();
}

struct Call {
    SolutionsEngine& engine;
    BSTR app;
    IDevice* device;
    ISolution* solution;
    const ActionRun& run;

    void Metric(const char16_t* type, std::u16string_view error, std::u16string_view step) {
        engine.LogSupportMetric(device, app, solution, Bstr(type).get(), Bstr(error).get(), Bstr(step).get());
    }

    HRESULT One(IAction* action, LONG index) {
        const std::u16string status = StatusMessage(action, solution);
        if (run.actionStarted) run.actionStarted(action, status);
        HRESULT hr = E_FAIL;
        ActionType type{};
        if (SUCCEEDED(action->get_Type(&type))) {
            if (const char16_t* name = HandlerName(type)) {
                ComPtr<IActionTypeHandler> handler;
                hr = qv::CreateByProgId((u"DIZORAZU.AH" + std::u16string(name)).c_str(), handler);
                if (SUCCEEDED(hr)) hr = handler->Execute(app, device, action, solution);
            }
        }
        // A handler that missed a stop request still ends the run here; the event stays the session's.
        if (SUCCEEDED(hr) && qv::support::handler::PeekStop(qv::View(app)) != S_OK) hr = kStopped;
        if (SUCCEEDED(hr)) {
            if (run.actionEnded) run.actionEnded(action, VARIANT_TRUE);
            return hr;
        }
        if (run.actionEnded) run.actionEnded(action, VARIANT_FALSE);
        char code[16];
        snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(hr));
        const std::u16string step = status.empty() ? qv::ToUtf16(std::to_string(index)) : status;
        if (hr == kStopped) {
            Metric(u"cancelled_fix", u"cancelled", step);
            return hr;
        }
        VARIANT_BOOL critical = VARIANT_TRUE;
        if (SUCCEEDED(action->get_critical(&critical)) && critical == VARIANT_FALSE) return S_OK;
        Metric(u"failed_fix", qv::ToUtf16(code), step);
        return hr;
    }

    // Steps after the start event; the result is the call's.
    HRESULT Body(VARIANT_BOOL* result) {
        *result = VARIANT_FALSE;
        Bstr schema;
        if (FAILED(solution->get_SchemaVersion(schema.put())) ||
            (qv::View(schema.get()) != u"1.0" && qv::View(schema.get()) != u"1.1"))
            return S_OK;
        VARIANT_BOOL has = VARIANT_FALSE;
        if (FAILED(solution->get_HasActions(&has)) || has != VARIANT_TRUE) {
            *result = VARIANT_TRUE;
            return S_OK;
        }
        ComPtr<ISolutionActions> sa;
        ComPtr<IActions> actions;
        ComPtr<IValues> onComplete;
        ComPtr<IAttributes> attributes;
        HRESULT hr = solution->get_SolutionActions(sa.put());
        if (SUCCEEDED(hr) && !sa) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = sa->get_Actions(actions.put());
        if (SUCCEEDED(hr)) hr = sa->get_OnComplete(onComplete.put());
        if (SUCCEEDED(hr)) hr = sa->get_Attributes(attributes.put());
        if (SUCCEEDED(hr) && !actions) hr = E_POINTER;
        if (FAILED(hr)) return hr;

        if (AttributeSet(attributes.get(), u"AdminFlag") && !UserIsAdministrator()) {
            Metric(u"failed_fix", u"No admin rights", kAttributeStep);
            return kNoAdmin;
        }
        if (device && AttributeSet(attributes.get(), u"NoPrintFlag") && !PrinterIdle(device)) {
            Metric(u"failed_fix", u"Printer busy", kAttributeStep);
            return kPrinterBusy;
        }
        if (AttributeSet(attributes.get(), u"ConnectedToInternet") && !InternetReachable()) {
            Metric(u"failed_fix", u"No internet connection", kAttributeStep);
            return kNoInternet;
        }
        const HRESULT code = OnCompleteCode(onComplete.get());
        if (FAILED(code)) return code;

        {
            qv::sync::MutexHold lock(engine.mutex());
            LONG n = 0;
            hr = actions->get_Count(&n);
            for (LONG i = 1; SUCCEEDED(hr) && i <= n; ++i) {
                ComPtr<IAction> action;
                hr = actions->get_Item(i, action.put());
                if (SUCCEEDED(hr) && !action) hr = E_POINTER;
                if (SUCCEEDED(hr)) hr = One(action.get(), i);
            }
        }
        if (FAILED(hr)) return MapHandlerResult(hr);

        *result = VARIANT_TRUE;
        if (code != 1) return code;
        VARIANT_BOOL holds = VARIANT_FALSE;
        if (!run.reevaluate || FAILED(run.reevaluate(&holds))) return kReevaluateFailed;
        return !holds && Texts(onComplete.get()).size() == 2 ? kDisable : S_OK;
    }
};

}  // namespace

const char16_t* HandlerName(LONG type) {
    return type >= 0 && static_cast<size_t>(type) < std::size(kHandlerNames) ? kHandlerNames[type] : nullptr;
}

HRESULT OnCompleteCode(IValues* values) {
    const auto words = Texts(values);
    if (words.empty() || words.size() > 2) return kOnCompleteCount;
    struct Word {
        const char16_t* text;
        HRESULT alone, withDisable;
    };
    static const Word kWords[] = {{u"NOEVAL", S_OK, kDisable},
                                  {u"REEVALTHIS", 1, 1},
                                  {u"REEVALALL", kReevaluateAll, kReevaluateAllDisable}};
    auto find = [](const std::u16string& w) -> const Word* {
        for (const auto& k : kWords)
            if (w == k.text) return &k;
        return nullptr;
    };
    if (words.size() == 1) {
        if (words[0] == u"DISABLE") return kDisable;
        const Word* w = find(words[0]);
        return w ? w->alone : kOnCompleteWords;
    }
    const std::u16string& other = words[0] == u"DISABLE" ? words[1] : words[1] == u"DISABLE" ? words[0] : u"";
    const Word* w = find(other);
    return w ? w->withDisable : kOnCompleteWords;
}

HRESULT MapHandlerResult(HRESULT hr) {
    const auto u = static_cast<unsigned>(hr);
    if (u >= 0x80040501u && u <= 0x80040507u) return static_cast<HRESULT>(u - 0x80040501u + 0x80040700u);
    return hr;
}

namespace {
// The values expansion replaced, put back once the run is over: each run
// expands for its own device, and the session's solution stays as it came.
// Every action parameter's values are expanded in place, in their order,
// and kept to be put back.
class ExpandedValues {
public:
    ExpandedValues() = default;
    ExpandedValues(const ExpandedValues&) = delete;
    ExpandedValues& operator=(const ExpandedValues&) = delete;
    ~ExpandedValues() {
        for (auto& [values, before] : kept_) {
            if (FAILED(values->Clear())) continue;
            for (const auto& v : before) values->Add(Bstr(v).get());
        }
    }
    void Keep(ComPtr<IValues> values, std::vector<std::u16string> before) { kept_.emplace_back(std::move(values), std::move(before)); }

private:
    std::vector<std::pair<ComPtr<IValues>, std::vector<std::u16string>>> kept_;
};

void ExpandActionParameters(ISolution* solution, const Variables& table, ExpandedValues& kept) {
    ComPtr<ISolutionActions> sa;
    ComPtr<IActions> actions;
    if (FAILED(solution->get_SolutionActions(sa.put())) || !sa || FAILED(sa->get_Actions(actions.put())) || !actions) return;
    LONG n = 0;
    if (FAILED(actions->get_Count(&n))) return;
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IAction> action;
        ComPtr<IParameters> params;
        LONG count = 0;
        if (FAILED(actions->get_Item(i, action.put())) || !action || FAILED(action->get_Parameters(params.put())) || !params ||
            FAILED(params->get_Count(&count)))
            continue;
        for (LONG p = 1; p <= count; ++p) {
            VARIANT index;
            VariantInit(&index);
            index.vt = VT_I4;
            index.lVal = p;
            ComPtr<IParameter> param;
            ComPtr<IValues> values;
            if (FAILED(params->get_Item(index, param.put())) || !param || FAILED(param->get_Values(values.put())) || !values)
                continue;
            const auto before = Texts(values.get());
            const auto after = ExpandValues(before, table);
            if (after == before) continue;
            // Rewritten whole so a handler reading several values sees them in the solution's order.
            if (FAILED(values->Clear())) continue;
            for (const auto& v : after) values->Add(Bstr(v).get());
            kept.Keep(values, before);
        }
    }
}

}  // namespace

bool InternetReachable() {
    std::string host;
    uint16_t port = 0;
    if (!HostAndPort(qv::ToUtf8(ProbeSetting()), host, port)) return false;
    return qv::desk::CanReach(host, port);
}

HRESULT ExecuteActions(SolutionsEngine& engine, BSTR app, IDevice* device, ISolution* solution, VARIANT_BOOL* result,
                       const ActionRun& run) {
    if (!app || !solution || !result) return E_POINTER;
    if (!SysStringLen(app)) return E_INVALIDARG;
    if (HRESULT hr = CheckDevice(device); FAILED(hr)) return hr;

    Call call{engine, app, device, solution, run};
    engine.LogSupportMetric(device, app, solution, Bstr(u"fix").get(), nullptr, nullptr);
    HRESULT hr;
    {
        ExpandedValues kept;
        ExpandActionParameters(solution, engine.CallTable(device, solution), kept);
        if (run.started) run.started();
        hr = call.Body(result);
    }
    if (run.ended) run.ended(*result);
    return hr;
}

}  // namespace engine
