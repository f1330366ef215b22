// The check session: the general recommendations and each device against
// the cached solutions of its model, the disabled ones left out; the rules
// engine records what applies, and each device's alert follows at once.
#include <cwctype>
#include <map>
#include "Sessions.h"
#include "common/CPComPtr.h"

namespace sessions {
namespace {

struct Check {
    SessionHost& host;
    qv::Bstr app;
    std::u16string stopName;
    qv::ComPtr<IRulesEngine> engine{};
    qv::ComPtr<ISolutionsManager> manager{};
    qv::ComPtr<ISolutions> disabled{};
    qv::ComPtr<IAutomatedSupportClientApplication2> client{};
    bool stopped = false;
    // The cache does not change while a check runs (an update cannot run beside
    // it), so each model's solutions are read once and the alerts reuse them.
    std::map<std::u16string, qv::ComPtr<ISolutions>> byModel{};
    KnownSolutions known{};

    void Fire(DISPID id, IDispatch* device = nullptr, bool withDevice = false) {
        qv::Args args;
        args.Text(qv::View(app.get()));
        if (withDevice) args.Dispatch(device);
        host.Fire(id, args);
    }
    bool Disabled(ISolution* s) {
        qv::Bstr id;
        if (FAILED(s->get_ID(id.put()))) return false;
        known.emplace(qv::View(id.get()), s);
        if (!disabled) return false;
        qv::ComPtr<ISolution> found;
        return SUCCEEDED(disabled->get_Item(qv::Variant(qv::View(id.get())).v, found.put())) && found;
    }
    // Every cached solution of the model for the device, until a stop.
    void Evaluate(const std::u16string& model, IDevice* device) {
        auto at = byModel.find(model);
        if (at == byModel.end()) {
            qv::ComPtr<ISolutions> fetched;
            if (FAILED(manager->get_CachedSolutions(qv::Bstr(model).get(), fetched.put()))) fetched = nullptr;
            at = byModel.emplace(model, fetched).first;
        }
        ISolutions* cached = at->second.get();
        if (!cached) return;
        LONG n = 0;
        cached->get_Count(&n);
        for (LONG j = 1; j <= n && !stopped; ++j) {
            qv::ComPtr<ISolution> s;
            if (SUCCEEDED(cached->get_Item(qv::Variant::I4(j).v, s.put())) && s && !Disabled(s.get())) {
                VARIANT_BOOL holds = VARIANT_FALSE;
                engine->EvaluateSolution(app.get(), device, s.get(), &holds);
            }
            stopped = IsNamedEventSet(stopName);
        }
    }
    void Alert(const std::u16string& deviceId) {
        qv::Bstr payload;
        if (SUCCEEDED(BuildAlertPayload(app.get(), qv::Bstr(deviceId).get(), payload.put(), &known)))
            PostAlert(payload.get(), client.get());
    }
};

}  // namespace

std::u16string TrimmedModel(IDevice* d) {
    qv::Bstr b;
    if (!d || FAILED(d->get_DeviceModel(b.put()))) return {};
    std::u16string m(qv::View(b.get()));
    size_t a = 0, e = m.size();
    while (a < e && std::iswspace(m[a])) ++a;
    while (e > a && std::iswspace(m[e - 1])) --e;
    return m.substr(a, e - a);
}

HRESULT CheckWorker(SessionHost& host, const std::u16string& application, IDevices* devices, bool deviceOnly) {
    if (!devices) return E_POINTER;
    if (application.empty()) return E_INVALIDARG;
    Check c{host, qv::Bstr(application), StopName(Kind::Check, application)};
    c.Fire(DISPID_IAutomatedSupportManagerEvents_OnCheckStart);
    c.stopped = IsNamedEventSet(c.stopName);
    CreateClient(application, IID_IAutomatedSupportClientApplication2, c.client.put_void());
    HRESULT hr = qv::CreateByProgId(VIPROGID_SolutionsEngine, c.engine);
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_SolutionsManager, c.manager);
    if (SUCCEEDED(hr)) {
        c.manager->put_Application(c.app.get());
        if (FAILED(host.Disabled(c.app.get(), c.disabled.put()))) c.disabled = nullptr;
        if (!deviceOnly) {
            c.Fire(DISPID_IAutomatedSupportManagerEvents_OnGeneralRecommendationsEvaluationStart);
            c.Evaluate(u"", nullptr);
            c.Fire(DISPID_IAutomatedSupportManagerEvents_OnGeneralRecommendationsEvaluationEnd);
            c.Alert(u"");
        }
        LONG n = 0;
        devices->get_Count(&n);
        for (LONG i = 1; i <= n; ++i) {
            if (c.stopped) break;
            qv::ComPtr<IDevice> d;
            if (SUCCEEDED(devices->get_Item(i, d.put())) && d) {
                c.Fire(DISPID_IAutomatedSupportManagerEvents_OnDeviceEvaluationStart, d.get(), true);
                qv::Bstr id;
                d->get_ID(id.put());
                c.Evaluate(TrimmedModel(d.get()), d.get());
                c.Fire(DISPID_IAutomatedSupportManagerEvents_OnDeviceEvaluationEnd, d.get(), true);
                c.Alert(std::u16string(qv::View(id.get())));
            }
            c.stopped = c.stopped || IsNamedEventSet(c.stopName);
        }
    }
    c.Fire(c.stopped ? DISPID_IAutomatedSupportManagerEvents_OnCheckStopped : DISPID_IAutomatedSupportManagerEvents_OnCheckEnd);
    return hr;
}

}  // namespace sessions
