// qvpsSolActions: "DIZORAZU.AHSetTrue", "DIZORAZU.AHSetFalse" and
// "DIZORAZU.AHSetDisable", a solution marked found, not found or disabled
// through the solutions manager, the prescriptions inbox and the
// disabled-solutions store. The solution is proved to exist before
// anything changes.
#include <strings.h>

#include "ActionHandler.h"
#include "AutomatedSupportManagerLib.h"
#include "DisabledSolutions.h"
#include "IPrescriptionsInbox.h"
#include "RegisteredApplications.h"
#include "SolActionsClasses.h"
#include "SolutionsManagerLib.h"
#include "HandlerModule.h"
#include "base/strconv.h"
#include "common/Component.h"

namespace {

namespace ah = qv::support::handler;
using qv::ComPtr;

using qv::support::handler::kBoundary;

// The session manager's answer for an application that never registered.
constexpr HRESULT kApplicationUnknown = static_cast<HRESULT>(0x80040801);

enum class Kind { SetTrue, SetFalse, SetDisable };

bool SameNoCase(const std::u16string& a, std::u16string_view b) {
    return a.size() == b.size() && strcasecmp(qv::ToUtf8(a).c_str(), qv::ToUtf8(b).c_str()) == 0;
}

// The ID of the solution, proved to be known; the solution in *out.
HRESULT KnownSolution(IAction* action, std::u16string& id, ComPtr<ISolution>& out) {
    std::optional<std::u16string> v;
    HRESULT hr = ah::FirstValue(action, u"SolutionID", v);
    if (FAILED(hr)) return hr;
    if (!v) return handler::kMissingParameter;
    id = *v;
    ComPtr<ISolutionsManager> manager;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager))) return hr;
    if (FAILED(manager->GetSolution(qv::Bstr(id), out.put())) || !out) return handler::kBadParameter;
    return S_OK;
}

// Takes the solution's prescriptions off every device: a disabled
// solution is no finding any more. The workstation's one stays.
HRESULT ClearPrescriptions(BSTR application, const std::u16string& id) {
    ComPtr<IPrescriptionsInbox> inbox;
    HRESULT hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox);
    if (FAILED(hr)) return hr;
    inbox->put_Application(application);
    ComPtr<IPrescriptions> list;
    LONG n = 0;
    if (FAILED(inbox->get_Prescriptions(nullptr, list.put())) || !list || FAILED(list->get_Count(&n))) return S_OK;
    std::vector<qv::Bstr> devices;
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IPrescription> p;
        qv::Bstr sid, did;
        ComPtr<IDevice> device;
        if (FAILED(list->get_Item(i, p.put())) || !p || FAILED(p->get_solutionID(sid.put())) || qv::View(sid.get()) != id ||
            FAILED(p->get_Device(device.put())) || !device || FAILED(device->get_ID(did.put())) ||
            qv::View(did.get()).empty())
            continue;
        devices.push_back(std::move(did));
    }
    for (const auto& d : devices) inbox->RemovePrescription(qv::Bstr(id), d.get());
    return S_OK;
}

HRESULT Disable(BSTR application, const std::u16string& id, ISolution* solution) {
    const std::u16string app(qv::View(application));
    if (!qv::support::RegisteredApplications::Find(app)) return kApplicationUnknown;
    qv::Bstr collection;
    solution->get_CollectionID(collection.put());
    HRESULT hr = qv::support::DisabledSolutions::Disable(app, id, qv::View(collection.get()));
    if (hr == qv::support::DisabledSolutions::kAlreadyDisabled) return S_OK;
    if (FAILED(hr)) return hr;
    return ClearPrescriptions(application, id);
}

// Which devices "ForPrinter" names: all of the application's (*all), else
// the action's own.
HRESULT Devices(IAction* action, IDevice* device, bool& all) {
    all = false;
    std::optional<std::u16string> v;
    HRESULT hr = ah::FirstValue(action, u"ForPrinter", v);
    if (hr == handler::kMissingParameter || (SUCCEEDED(hr) && !v)) return S_OK;
    if (FAILED(hr)) return hr;
    if (SameNoCase(*v, u"ALL")) return all = true, S_OK;
    if (SameNoCase(*v, u"%THISPRINTER%")) return S_OK;
    qv::Bstr name;
    if (!device || FAILED(device->get_FriendlyName(name.put())) || qv::View(name.get()).empty() ||
        qv::View(name.get()) != *v)
        return handler::kBadParameter;
    return S_OK;
}

// The solution found (or no longer found) for one device; with no device, the workstation.
HRESULT MarkOne(Kind kind, IPrescriptionsInbox* inbox, const std::u16string& id, IDevice* device) {
    HRESULT hr;
    if (kind == Kind::SetTrue) {
        hr = inbox->AddPrescription(qv::Bstr(id), device);
        return hr == inbox::kAlreadyThere ? S_OK : hr;
    }
    qv::Bstr did;
    if (device && FAILED(hr = device->get_ID(did.put()))) return hr;
    hr = inbox->RemovePrescription(qv::Bstr(id), did.get());
    return hr == inbox::kNotFound ? S_OK : hr;
}

// The registered client application's own device list.
HRESULT ClientDevices(BSTR application, ComPtr<IDevices>& devices) {
    const auto found = qv::support::RegisteredApplications::Find(qv::View(application));
    if (!found || found->progId.empty()) return handler::kNotRegistered;
    ComPtr<IAutomatedSupportClientApplication> client;
    HRESULT hr = qv::CreateByProgId(found->progId.c_str(), IID_IAutomatedSupportClientApplication, client.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IDevicesEnumerator> enumerator;
    if (FAILED(hr = client->GetDevicesEnumerator(enumerator.put()))) return hr;
    if (!enumerator) return E_POINTER;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_Devices, devices))) return hr;
    return enumerator->Enumerate(devices.get());
}

HRESULT Mark(Kind kind, BSTR application, IDevice* device, IAction* action, const std::u16string& id) {
    bool all = false;
    HRESULT hr = Devices(action, device, all);
    if (FAILED(hr)) return hr;
    ComPtr<IPrescriptionsInbox> inbox;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) return hr;
    inbox->put_Application(application);
    if (!all) return MarkOne(kind, inbox.get(), id, device);
    ComPtr<IDevices> devices;
    if (FAILED(hr = ClientDevices(application, devices))) return hr;
    LONG n = 0;
    if (FAILED(hr = devices->get_Count(&n))) return hr;
    for (LONG i = 1; i <= n && SUCCEEDED(hr); ++i) {
        ComPtr<IDevice> each;
        if (SUCCEEDED(hr = devices->get_Item(i, each.put()))) hr = MarkOne(kind, inbox.get(), id, each.get());
    }
    return hr;
}

HRESULT Run(Kind kind, BSTR application, IDevice* device, IAction* action, ISolution* solution) {
    HRESULT hr = ah::CheckArguments(application, action, solution);
    if (FAILED(hr)) return hr;
    std::u16string id;
    ComPtr<ISolution> known;
    if (FAILED(hr = KnownSolution(action, id, known))) return hr;
    if (kind == Kind::SetDisable) return Disable(application, id, known.get());
    known = nullptr;
    return Mark(kind, application, device, action, id);
}

template <Kind K>
class CStateAction final : public qv::ComObject<CStateAction<K>, qv::DispatchImpl<CStateAction<K>, IActionTypeHandler>> {
public:
    QV_DECL_IActionTypeHandler

private:
    ~CStateAction() override = default;
};

template <Kind K>
HRESULT CStateAction<K>::Execute(BSTR applicationName, IDevice* pDevice, IAction* action, ISolution* solution) {
    return qv::Guard(kBoundary, "StateAction::Execute", [&] { return Run(K, applicationName, pDevice, action, solution); });
}

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AHSetFalse, .threading = qv::Threading::Apartment, .create = &CStateAction<Kind::SetFalse>::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_AHSetTrue, .threading = qv::Threading::Apartment, .create = &CStateAction<Kind::SetTrue>::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_AHSetDisable, .threading = qv::Threading::Apartment,
     .create = &CStateAction<Kind::SetDisable>::CreateInstance, .flags = kFlags}};
}  // namespace

QV_MODULE(.name = u"qvpsSolActions", .classes = kClasses, .appId = &APPID_ActionsSolutions, .appName = u"ActionsSolutions",
          .typeLib = &LIBID_SolActionsLib, .script = QV_HANDLER_APPID_KEY_SCRIPT("AHSolutions.DLL"))
