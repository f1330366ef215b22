// The update session: the solutions of every printer model of the client's
// devices (the general ones first) fetched through the solutions manager;
// a solution the server withdrew is enabled again when it was disabled,
// else its prescriptions leave the inbox for every device of the session.
#include <algorithm>
#include <set>
#include <vector>
#include "Sessions.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "common/CPComPtr.h"

namespace sessions {
namespace {

// Hears the solutions manager's withdrawn solutions while a download runs.
class CObsoleted final : public EventsSink<CObsoleted> {
public:
    CObsoleted(SessionHost& host, const std::u16string& app, const std::set<std::u16string>& devices)
        : EventsSink(IID__ISolutionsManagerEvents), host_(host), app_(app), devices_(devices) {}
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != DISPID__ISolutionsManagerEvents_OnSolutionObsoleted) return S_OK;
        if (!params || params->cArgs < 1 || params->rgvarg[params->cArgs - 1].vt != VT_BSTR) return E_INVALIDARG;
        BSTR solution = params->rgvarg[params->cArgs - 1].bstrVal;
        // Enabled again: its prescriptions left the inbox when it was disabled.
        if (host_.Enable(qv::Bstr(app_).get(), solution) == S_OK) return S_OK;
        qv::ComPtr<IPrescriptionsInbox> inbox;
        HRESULT hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox);
        if (FAILED(hr)) return hr;
        inbox->put_Application(qv::Bstr(app_).get());
        for (const auto& device : devices_)
            if (FAILED(hr = inbox->RemovePrescription(solution, qv::Bstr(device).get()))) return hr;
        return S_OK;
    }

private:
    ~CObsoleted() override = default;
    SessionHost& host_;
    std::u16string app_;
    std::set<std::u16string> devices_;  // ascending, the empty ID among them
};

}  // namespace

HRESULT UpdateWorker(SessionHost& host, const std::u16string& application, IDevicesEnumerator* enumerator) {
    if (!enumerator) return E_POINTER;
    if (application.empty()) return E_INVALIDARG;
    const qv::Bstr app(application);
    const std::u16string stopName = StopName(Kind::Update, application);
    auto fire = [&](DISPID id, const std::u16string* model = nullptr, const bool* result = nullptr) {
        qv::Args args;
        args.Text(application);
        if (model) args.Text(*model);
        if (result) args.Bool(*result);
        host.Fire(id, args);
    };
    fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStart);
    bool stopped = IsNamedEventSet(stopName), result = true;
    // The distinct models in enumeration order, the empty one first.
    std::vector<std::u16string> models;
    std::set<std::u16string> devices{u""};
    qv::ComPtr<IDevices> list;
    qv::ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_Devices, list);
    if (SUCCEEDED(hr)) {
        enumerator->Enumerate(list.get());
        LONG n = 0;
        list->get_Count(&n);
        for (LONG i = n; i >= 1; --i) {
            qv::ComPtr<IDevice> d;
            if (FAILED(list->get_Item(i, d.put())) || !d) continue;
            std::u16string model = TrimmedModel(d.get());
            if (model == u"NONE") model.clear();
            if (std::find(models.begin(), models.end(), model) == models.end()) models.insert(models.begin(), model);
            qv::Bstr id;
            d->get_ID(id.put());
            devices.insert(std::u16string(qv::View(id.get())));
        }
        models.erase(std::remove(models.begin(), models.end(), u""), models.end());
        models.insert(models.begin(), u"");
        hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    }
    if (SUCCEEDED(hr)) hr = manager->put_Application(app.get());
    if (FAILED(hr)) {
        result = false;
        models.clear();
    }
    for (const auto& model : models) {
        if (stopped) {
            fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped);
            return hr;
        }
        fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsForPrinterModelStart, &model);
        qv::ComPtr<IConnectionPoint> point;
        qv::ComPtr<IConnectionPointContainer> container;
        DWORD cookie = 0;
        auto sink = CObsoleted::Make<IDispatch>(host, application, devices);
        if (SUCCEEDED(manager.As(container)) &&
            SUCCEEDED(container->FindConnectionPoint(IID__ISolutionsManagerEvents, point.put())) &&
            FAILED(point->Advise(sink.get(), &cookie)))
            point = nullptr;
        qv::ComPtr<ISolutions> fetched;
        hr = manager->get_ServerSolutions(qv::Bstr(model).get(), fetched.put());
        if (point) point->Unadvise(cookie);
        const bool ok = SUCCEEDED(hr);
        result = result && ok;
        fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsForPrinterModelEnd, &model, &ok);
        stopped = IsNamedEventSet(stopName);
    }
    if (stopped) fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsStopped);
    else fire(DISPID_IAutomatedSupportManagerEvents_OnUpdateSolutionsEnd, nullptr, &result);
    return hr;
}

}  // namespace sessions
