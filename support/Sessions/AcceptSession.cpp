// The accept session: a prescription's fix run through the actions engine,
// then what its completion code asks for (the solution evaluated again on
// every device of the client, disabled, or both), the end events and a
// fresh alert for the device. A stop reaches the running actions through
// the application's actions stop event.
#include "Sessions.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "common/CPComPtr.h"

namespace sessions {
namespace {

// Passes the engine's action and evaluation events on as the manager's, with the application in front.
class CForward final : public qv::ComObject<CForward, IDispatch> {
public:
    CForward(SessionHost& host, const std::u16string& app, REFIID source) : host_(host), app_(app), source_(source) {}
    // The engine's connection point asks for its events' interface.
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        if (riid != source_) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        DISPID to = 0;
        UINT count = 0;
        if (source_ == IID_IActionsEngineEvents) {
            if (id == DISPID_IActionsEngineEvents_OnIndividualActionStart) to = DISPID_IAutomatedSupportManagerEvents_OnIndividualActionStart;
            if (id == DISPID_IActionsEngineEvents_OnIndividualActionEnd) to = DISPID_IAutomatedSupportManagerEvents_OnIndividualActionEnd;
            count = 3;
        } else {
            if (id == DISPID_IRulesEngineEvents_OnEvaluateSolutionStart) to = DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionStart, count = 2;
            if (id == DISPID_IRulesEngineEvents_OnEvaluateSolutionEnd) to = DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionEnd, count = 3;
        }
        if (!to) return S_OK;
        if (!params || params->cArgs != count) return E_INVALIDARG;
        qv::Args args;
        args.Text(app_);
        for (UINT i = count; i-- > 0;) {
            VARIANT v;
            VariantInit(&v);
            if (FAILED(VariantCopyInd(&v, &params->rgvarg[i]))) return E_INVALIDARG;
            args.Value(v);
        }
        host_.Fire(to, args);
        return S_OK;
    }

private:
    ~CForward() override = default;
    SessionHost& host_;
    std::u16string app_;
    IID source_;
};

// One sink advised on the engine for as long as it lives.
class Advised {
public:
    Advised(IUnknown* engine, qv::ComPtr<IDispatch> sink, REFIID source) : sink_(std::move(sink)) {
        qv::ComPtr<IConnectionPointContainer> container;
        if (FAILED(engine->QueryInterface(IID_IConnectionPointContainer, container.put_void())) ||
            FAILED(container->FindConnectionPoint(source, point_.put())) || FAILED(point_->Advise(sink_.get(), &cookie_)))
            point_ = nullptr;
    }
    ~Advised() {
        if (point_) point_->Unadvise(cookie_);
    }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

private:
    qv::ComPtr<IDispatch> sink_;
    qv::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

struct Accept {
    SessionHost& host;
    const std::u16string& application;
    qv::Bstr app;
    std::u16string stopName;
    qv::ComPtr<IRulesEngine> rules{};
    qv::ComPtr<ISolution> solution{};

    bool StopSet() const { return IsNamedEventSet(stopName); }
    void Reevaluate(IDevice* device) {
        qv::Args start;
        start.Text(application).Dispatch(device).Dispatch(solution.get());
        host.Fire(DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionStart, start);
        VARIANT_BOOL holds = VARIANT_FALSE;
        rules->EvaluateSolution(app.get(), device, solution.get(), &holds);
        qv::Args end;
        end.Text(application).Dispatch(device).Dispatch(solution.get()).Bool(holds != VARIANT_FALSE);
        host.Fire(DISPID_IAutomatedSupportManagerEvents_OnReevaluateSolutionEnd, end);
    }
    // Every device of the client (none: the workstation) until a stop; false when a stop cut it short.
    bool ReevaluateAll(IDevice* device, HRESULT& result) {
        if (!device) {
            Reevaluate(nullptr);
            return true;
        }
        qv::ComPtr<IDevices> devices;
        qv::ComPtr<IDevicesEnumerator> enumerator;
        HRESULT hr = qv::CreateByProgId(VIPROGID_Devices, devices);
        if (SUCCEEDED(hr)) hr = ClientEnumerator(application, enumerator.put());
        if (FAILED(hr)) {
            result = hr;
            return true;
        }
        enumerator->Enumerate(devices.get());
        LONG n = 0;
        devices->get_Count(&n);
        for (LONG i = 1; i <= n; ++i) {
            if (StopSet()) return false;
            qv::ComPtr<IDevice> d;
            if (SUCCEEDED(devices->get_Item(i, d.put())) && d) Reevaluate(d.get());
        }
        return true;
    }
};

}  // namespace

bool HasRebootFlag(ISolution* solution) {
    qv::ComPtr<ISolutionActions> actions;
    qv::ComPtr<IAttributes> attributes;
    qv::ComPtr<IAttribute> flag;
    qv::ComPtr<IValues> values;
    LONG n = 0;
    qv::Bstr first;
    return solution && SUCCEEDED(solution->get_SolutionActions(actions.put())) && actions &&
           SUCCEEDED(actions->get_Attributes(attributes.put())) && attributes &&
           SUCCEEDED(attributes->get_Item(qv::Variant(std::u16string_view(u"RebootFlag")).v, flag.put())) && flag &&
           SUCCEEDED(flag->get_Values(values.put())) && values && SUCCEEDED(values->get_Count(&n)) && n >= 1 &&
           SUCCEEDED(values->get_Item(1, first.put())) && qv::View(first.get()) == u"1";
}

HRESULT InInbox(BSTR app, BSTR solutionId, IDevice* device) {
    qv::Bstr deviceId(u"");
    if (device && FAILED(device->get_ID(deviceId.put()))) return kNotInInbox;
    qv::ComPtr<IPrescriptionsInbox> inbox;
    qv::ComPtr<IPrescriptions> listed;
    LONG n = 0;
    if (FAILED(qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox)) || FAILED(inbox->put_Application(app)) ||
        FAILED(inbox->get_Prescriptions(deviceId.get(), listed.put())) || !listed || FAILED(listed->get_Count(&n)))
        return kNotInInbox;
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IPrescription> p;
        qv::Bstr id;
        if (SUCCEEDED(listed->get_Item(i, p.put())) && p && SUCCEEDED(p->get_solutionID(id.put())) &&
            qv::View(id.get()) == qv::View(solutionId))
            return S_OK;
    }
    return kNotInInbox;
}

HRESULT AcceptWorker(SessionHost& host, const std::u16string& application, const std::u16string& solutionId, IDevice* device) {
    if (application.empty() || solutionId.empty()) return E_INVALIDARG;
    Accept a{host, application, qv::Bstr(application), StopName(Kind::Accept, application)};
    const qv::Bstr sid(solutionId);
    qv::ComPtr<IAutomatedSupportClientApplication2> client;
    CreateClient(application, IID_IAutomatedSupportClientApplication2, client.put_void());
    qv::ComPtr<IActionsEngine> engine;
    qv::ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_SolutionsEngine, engine);
    if (SUCCEEDED(hr)) hr = engine.As(a.rules);
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    if (FAILED(hr)) return hr;
    manager->put_Application(a.app.get());
    if (FAILED(manager->GetSolution(sid.get(), a.solution.put()))) a.solution = nullptr;
    {
        qv::Args args;
        args.Text(application).Dispatch(device).Dispatch(a.solution.get());
        host.Fire(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStart, args);
    }
    HRESULT result = S_OK;
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    bool stopped = false;
    if (a.solution) {
        {
            Advised actions(engine.get(), CForward::Make<IDispatch>(host, application, IID_IActionsEngineEvents),
                            IID_IActionsEngineEvents);
            Advised rules(engine.get(), CForward::Make<IDispatch>(host, application, IID_IRulesEngineEvents),
                          IID_IRulesEngineEvents);
            result = engine->ExecuteActions(a.app.get(), device, a.solution.get(), &succeeded);
        }
        bool complete = true;
        if (result == engine::kReevaluateAll || result == engine::kReevaluateAllDisable) {
            stopped = a.StopSet();
            if (!stopped) complete = a.ReevaluateAll(device, result);
            stopped = stopped || !complete;
        }
        if (complete && (result == engine::kReevaluateAllDisable || result == engine::kDisable)) host.Disable(a.app.get(), sid.get());
        stopped = stopped || a.StopSet();
    }
    if (stopped || result == engine::kStopped) {
        qv::Args args;
        args.Text(application);
        host.Fire(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionStopped, args);
    } else {
        const bool reboot = succeeded != VARIANT_FALSE && HasRebootFlag(a.solution.get());
        qv::Args args;
        args.Text(application).Dispatch(device).Dispatch(a.solution.get()).Bool(succeeded != VARIANT_FALSE).Bool(reboot);
        host.Fire(DISPID_IAutomatedSupportManagerEvents_OnAcceptPrescriptionEnd, args);
    }
    if (SUCCEEDED(result)) {
        qv::Bstr deviceId(u"");
        qv::Bstr payload;
        if ((!device || SUCCEEDED(device->get_ID(deviceId.put()))) &&
            SUCCEEDED(BuildAlertPayload(a.app.get(), deviceId.get(), payload.put())))
            PostAlert(payload.get(), client.get());
    }
    return result;
}

}  // namespace sessions
