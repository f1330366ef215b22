// qvpsSessions: "DIZORAZU.AutomatedSupportManager". Client applications
// register under a name and start sessions that run on threads of their
// own; the named events of each operation make the busy and stop tests work
// across manager objects and processes. A start claims the running state
// under a named mutex of the application, so that two starts cannot both
// see it idle.
#include <atomic>
#include "Devices.h"
#include "DisabledSolutions.h"
#include "RegisteredApplications.h"
#include "Sessions.h"
#include "SupportHelpers.h"
#include "SupportStores.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "com/module.h"
#include "com/remote.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/Component.h"

namespace sessions {

using qv::support::RegisteredApplications;

std::u16string RunningName(Kind k, std::u16string_view app) {
    const char16_t* p = k == Kind::Update  ? u"SessionManager_Update_Solutions_For_"
                        : k == Kind::Check ? u"SessionManager_Check_For_"
                                           : u"SessionManager_Accept_Prescription_For_";
    return p + std::u16string(app);
}

std::u16string StopName(Kind k, std::u16string_view app) {
    const char16_t* p = k == Kind::Update  ? u"SessionManager_Stop_Update_Solutions_For_"
                        : k == Kind::Check ? u"SessionManager_Stop_Check_For_"
                                           : u"ZephraInfrastructure_StopAction_";
    return p + std::u16string(app);
}

bool IsNamedEventSet(const std::u16string& name) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (!h) return false;
    const bool set = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return set;
}

void SetNamed(const std::u16string& name, bool set) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (!h) return;
    set ? SetEvent(h) : ResetEvent(h);
    CloseHandle(h);
}

HRESULT CreateClient(std::u16string_view app, REFIID iid, void** out) {
    *out = nullptr;
    auto found = RegisteredApplications::Find(app);
    if (!found || found->progId.empty()) return kNoProgId;
    return qv::CreateByProgId(found->progId.c_str(), iid, out);
}

HRESULT ClientEnumerator(std::u16string_view app, IDevicesEnumerator** out) {
    *out = nullptr;
    qv::ComPtr<IAutomatedSupportClientApplication> client;
    HRESULT hr = CreateClient(app, IID_IAutomatedSupportClientApplication, client.put_void());
    if (hr == kNoProgId) return hr;
    if (FAILED(hr)) return kClientNotCreated;
    if (FAILED(client->GetDevicesEnumerator(out)) || !*out) return kNoEnumerator;
    return S_OK;
}

namespace {

bool Blank(BSTR b) { return !SysStringLen(b); }

// A named mutex held for one scope.
class Claim {
public:
    explicit Claim(const std::u16string& name) : h_(CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()))) {
        if (h_) WaitForSingleObject(h_, INFINITE);
    }
    ~Claim() {
        if (!h_) return;
        ReleaseMutex(h_);
        CloseHandle(h_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

HRESULT CheckDeviceArg(IDevice* d) {
    if (!d) return E_POINTER;
    qv::Bstr id, name;
    DeviceIDType type = UnKnown;
    if (FAILED(d->get_ID(id.put())) || FAILED(d->get_FriendlyName(name.put())) || FAILED(d->get_IDType(&type)))
        return E_INVALIDARG;
    if (Blank(id.get()) || Blank(name.get()) || TrimmedModel(d).empty() || type == UnKnown) return E_INVALIDARG;
    return S_OK;
}


class CManager;

struct ThreadParameter {
    CManager* manager;
    std::u16string app;
    Kind kind;
    bool deviceOnly;
    IStream* stream;  // none for an accept without a device
    std::u16string solution;
};

class CManager final
    : public qv::AggregatableComObject<CManager, qv::DispatchImpl<CManager, IAutomatedSupportManager>,
                                       qv::ConnectionPointContainerImpl<CManager>> {
public:
    CManager() : events_(this, IID_IAutomatedSupportManagerEvents), host_(*this) {
        AddConnectionPoint(&events_);
        disableMutex_ = CreateMutexA(nullptr, FALSE, qv::support::DisabledSolutions::kMutex);
    }
    QV_DECL_IAutomatedSupportManager

    void Fire(DISPID id, qv::Args& args) {
        for (auto& sink : events_.Sinks()) {
            qv::Variant result;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), result.put(), nullptr, nullptr);
        }
    }
    static DWORD Run(void* p);

private:
    struct Host final : SessionHost {
        explicit Host(CManager& m) : m(m) {}
        void Fire(DISPID id, qv::Args& args) override { m.Fire(id, args); }
        HRESULT Disabled(BSTR app, ISolutions** out) override { return m.get_DisabledSolutions(app, out); }
        HRESULT Enable(BSTR app, BSTR solution) override { return m.EnableSolution(app, solution); }
        HRESULT Disable(BSTR app, BSTR solution) override { return m.DisableSolution(app, solution); }
        CManager& m;
    };

    ~CManager() override {
        for (auto* slot : {&checkEvents_, &updateEvents_, &acceptEvents_})
            for (HANDLE h : *slot)
                if (h) CloseHandle(h);
        if (disableMutex_) CloseHandle(disableMutex_);
    }
    static HRESULT CheckName(BSTR app) { return !app ? E_POINTER : Blank(app) ? E_INVALIDARG : S_OK; }
    static bool Registered(BSTR app) { return RegisteredApplications::Find(qv::View(app)).has_value(); }
    HRESULT Start(BSTR app, Kind kind, IDevice* device, BSTR solution = nullptr);
    HRESULT CachedSolution(BSTR app, BSTR solutionId, qv::ComPtr<ISolution>& solution);
    HRESULT Stop(BSTR app, Kind kind, HRESULT idle);
    void KeepEvents(HANDLE (&slot)[2], const std::u16string& app, Kind kind);

    qv::ConnectionPoint<IDispatch> events_;
    Host host_;
    HANDLE disableMutex_ = nullptr;
    HANDLE checkEvents_[2] = {}, updateEvents_[2] = {}, acceptEvents_[2] = {};
};

void CManager::KeepEvents(HANDLE (&slot)[2], const std::u16string& app, Kind kind) {
    const std::u16string names[2] = {RunningName(kind, app), StopName(kind, app)};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(names[i].c_str()));
        if (!h) continue;
        if (slot[i]) CloseHandle(slot[i]);
        slot[i] = h;
    }
}

HRESULT CManager::Start(BSTR bapp, Kind kind, IDevice* device, BSTR solution) {
    if (!Registered(bapp)) return kNotRegistered;
    if (kind == Kind::Accept) {
        if (HRESULT hr = InInbox(bapp, solution, device); FAILED(hr)) return hr;
    }
    const std::u16string app(qv::View(bapp));
    // The busy test and the claim of the running state are one step.
    Claim claim(u"SessionManager_Start_For_" + app);
    if (!claim.held()) return E_FAIL;
    const HRESULT busy[] = {kUpdateRunning, kCheckRunning, kAcceptRunning};
    for (Kind k : {Kind::Update, Kind::Check, Kind::Accept}) {
        // An accept may run beside an update.
        if (kind == Kind::Accept && k == Kind::Update) continue;
        if (IsNamedEventSet(RunningName(k, app))) return busy[static_cast<int>(k)];
    }
    auto& slot = kind == Kind::Check ? checkEvents_ : kind == Kind::Update ? updateEvents_ : acceptEvents_;
    KeepEvents(slot, app, kind);
    if (!slot[0] || !slot[1]) return HRESULT_FROM_WIN32(GetLastError());
    qv::ComPtr<IUnknown> handed;
    HRESULT hr = S_OK;
    if (device) {
        handed = device;
    } else if (kind != Kind::Accept) {
        qv::ComPtr<IDevicesEnumerator> e;
        if (FAILED(hr = ClientEnumerator(app, e.put()))) return hr;
        handed = e;
    }
    auto* p = new (std::nothrow)
        ThreadParameter{this, app, kind, device != nullptr, nullptr, solution ? std::u16string(qv::View(solution)) : u""};
    if (!p) return E_OUTOFMEMORY;
    ResetEvent(slot[1]);
    if (handed) hr = CoMarshalInterThreadInterfaceInStream(device ? IID_IDevice : IID_IDevicesEnumerator, handed.get(), &p->stream);
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    SetEvent(slot[0]);
    AddRef();
    ++qv::ModuleLockCount();
    HANDLE thread = CreateThread(nullptr, 0, &CManager::Run, p, 0, nullptr);
    if (!thread) {
        ResetEvent(slot[0]);
        if (p->stream) p->stream->Release();
        delete p;
        --qv::ModuleLockCount();
        Release();
        return kNoThread;
    }
    CloseHandle(thread);  // never waited for: the thread holds its own reference
    return S_OK;
}

DWORD CManager::Run(void* raw) {
    auto* p = static_cast<ThreadParameter*>(raw);
    CoInitialize(nullptr);
    {
        qv::ComPtr<IUnknown> handed;
        const IID& iid = p->deviceOnly ? IID_IDevice : IID_IDevicesEnumerator;
        qv::ComPtr<IDevices> devices;
        const bool unmarshalled = !p->stream || SUCCEEDED(CoGetInterfaceAndReleaseStream(p->stream, iid, handed.put_void()));
        if (unmarshalled && p->kind == Kind::Accept) {
            AcceptWorker(p->manager->host_, p->app, p->solution, static_cast<IDevice*>(handed.get()));
        } else if (unmarshalled && SUCCEEDED(qv::CreateByProgId(VIPROGID_Devices, devices))) {
            if (p->kind == Kind::Check) {
                if (p->deviceOnly) {
                    devices->Add(static_cast<IDevice*>(handed.get()));
                } else {
                    static_cast<IDevicesEnumerator*>(handed.get())->Enumerate(devices.get());
                }
                CheckWorker(p->manager->host_, p->app, devices.get(), p->deviceOnly);
            } else {
                UpdateWorker(p->manager->host_, p->app, static_cast<IDevicesEnumerator*>(handed.get()));
            }
        }
    }
    SetNamed(RunningName(p->kind, p->app), false);
    p->manager->Release();
    delete p;
    CoUninitialize();
    --qv::ModuleLockCount();
    return 0;
}

HRESULT CManager::Stop(BSTR app, Kind kind, HRESULT idle) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    if (!Registered(app)) return kNotRegistered;
    if (!IsNamedEventSet(RunningName(kind, qv::View(app)))) return idle;
    SetNamed(StopName(kind, qv::View(app)), true);
    return S_OK;
}

HRESULT CManager::RegisterApplication(BSTR name, BSTR uuid, BSTR progId) {
    if (!name || !uuid || !progId) return E_POINTER;
    if (Blank(name) || Blank(uuid) || Blank(progId)) return E_INVALIDARG;
    qv::ComPtr<IAutomatedSupportClientApplication> client;
    if (FAILED(qv::CreateByProgId(qv::View(progId).data(), IID_IAutomatedSupportClientApplication, client.put_void())))
        return kNoClient;
    client = nullptr;
    HRESULT hr = RegisteredApplications::Add({std::u16string(qv::View(name)), std::u16string(qv::View(uuid)),
                                              std::u16string(qv::View(progId))});
    if (hr == RegisteredApplications::kNameTaken) return kNameTaken;
    if (hr == RegisteredApplications::kUuidTaken) return kUuidTaken;
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    qv::ComPtr<IPrescriptionsInbox> inbox;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) return hr;
    inbox->put_Application(name);
    inbox->Initialize();
    qv::ComPtr<ISolutionsManager> manager;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager))) return hr;
    manager->put_Application(name);
    manager->InitializeCache();
    return S_OK;
}

HRESULT CManager::UnregisterApplication(BSTR name) {
    qv::ComPtr<IPrescriptionsInbox> inbox;
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) {
        inbox->put_Application(name);
        inbox->Finalize();
    }
    qv::ComPtr<ISolutionsManager> manager;
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_SolutionsManager, manager))) {
        manager->put_Application(name);
        manager->FinalizeCache();
    }
    if (HRESULT hr = CheckName(name); FAILED(hr)) return hr;
    HRESULT hr = RegisteredApplications::Unregister(qv::View(name));
    return hr == S_FALSE ? kNotRegistered : hr;
}

HRESULT CManager::UpdateSolutions(BSTR app) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    return Start(app, Kind::Update, nullptr);
}

HRESULT CManager::StopUpdateSolutions(BSTR app) { return Stop(app, Kind::Update, kNoUpdate); }

HRESULT CManager::CheckDevice(BSTR app, IDevice* device) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    if (HRESULT hr = CheckDeviceArg(device); FAILED(hr)) return hr;
    return Start(app, Kind::Check, device);
}

HRESULT CManager::CheckSystem(BSTR app) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    return Start(app, Kind::Check, nullptr);
}

HRESULT CManager::StopCheck(BSTR app) { return Stop(app, Kind::Check, kNoCheck); }

HRESULT CManager::AcceptPrescription(BSTR app, BSTR solutionId, IDispatch* pDevice) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    if (HRESULT hr = CheckName(solutionId); FAILED(hr)) return hr;
    qv::ComPtr<IDevice> device;
    if (pDevice) {
        if (FAILED(pDevice->QueryInterface(IID_IDevice, device.put_void())) || !device) return E_INVALIDARG;
        if (HRESULT hr = CheckDeviceArg(device.get()); FAILED(hr)) return hr;
    }
    return Start(app, Kind::Accept, device.get(), solutionId);
}

HRESULT CManager::StopAcceptPrescription(BSTR app) { return Stop(app, Kind::Accept, kNoAccept); }

// The checks of DisableSolution and EnableSolution, and the cached solution they name.
HRESULT CManager::CachedSolution(BSTR app, BSTR solutionId, qv::ComPtr<ISolution>& solution) {
    if (HRESULT hr = CheckName(app); FAILED(hr)) return hr;
    if (HRESULT hr = CheckName(solutionId); FAILED(hr)) return hr;
    if (!Registered(app)) return kNotRegistered;
    qv::ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    if (FAILED(hr)) return hr;
    manager->put_Application(app);
    if (FAILED(manager->GetSolution(solutionId, solution.put())) || !solution) return kNotCached;
    return S_OK;
}

HRESULT CManager::DisableSolution(BSTR app, BSTR solutionId) {
    qv::ComPtr<ISolution> solution;
    HRESULT hr = CachedSolution(app, solutionId, solution);
    if (FAILED(hr)) return hr;
    qv::Bstr collection;
    solution->get_CollectionID(collection.put());
    const std::u16string sid(qv::View(solutionId));
    hr = qv::support::DisabledSolutions::Disable(qv::View(app), sid, qv::View(collection.get()));
    if (hr == S_OK) {
        // Its prescriptions of every device leave the inbox; the one without a device stays.
        qv::ComPtr<IPrescriptionsInbox> inbox;
        if (FAILED(hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) return hr;
        inbox->put_Application(app);
        qv::ComPtr<IPrescriptions> list;
        LONG n = 0;
        if (SUCCEEDED(inbox->get_Prescriptions(nullptr, list.put())) && list) list->get_Count(&n);
        for (LONG i = 1; i <= n; ++i) {
            qv::ComPtr<IPrescription> p;
            qv::Bstr id, deviceId;
            qv::ComPtr<IDevice> d;
            if (FAILED(list->get_Item(i, p.put())) || !p || FAILED(p->get_solutionID(id.put())) || qv::View(id.get()) != sid ||
                FAILED(p->get_Device(d.put())) || !d || FAILED(d->get_ID(deviceId.put())) || Blank(deviceId.get()))
                continue;
            inbox->RemovePrescription(solutionId, deviceId.get());
        }
    }
    if (SUCCEEDED(hr)) {
        qv::Args args;
        args.Text(qv::View(app)).Text(sid);
        Fire(DISPID_IAutomatedSupportManagerEvents_OnSolutionDisabled, args);
    }
    return hr;
}

HRESULT CManager::EnableSolution(BSTR app, BSTR solutionId) {
    qv::ComPtr<ISolution> solution;
    HRESULT hr = CachedSolution(app, solutionId, solution);
    if (FAILED(hr)) return hr;
    hr = qv::support::DisabledSolutions::Enable(qv::View(app), qv::View(solutionId));
    if (SUCCEEDED(hr)) {
        qv::Args args;
        args.Text(qv::View(app)).Text(qv::View(solutionId));
        Fire(DISPID_IAutomatedSupportManagerEvents_OnSolutionEnabled, args);
    }
    return hr;
}

HRESULT CManager::get_DisabledSolutions(BSTR app, ISolutions** out) {
    if (!app || !out) return E_POINTER;
    *out = nullptr;
    if (Blank(app)) return E_INVALIDARG;
    if (!Registered(app)) return kNotRegistered;
    qv::ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    if (FAILED(hr)) return hr;
    manager->put_Application(app);
    std::vector<std::u16string> ids;
    if (FAILED(hr = qv::support::DisabledSolutions::List(qv::View(app), ids))) return hr;
    qv::ComPtr<ISolutions> list;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_Solutions, list))) return hr;
    for (const auto& id : ids) {
        qv::ComPtr<ISolution> s;
        if (SUCCEEDED(manager->GetSolution(qv::Bstr(id).get(), s.put())) && s) list->Add(s.get());
    }
    *out = list.detach();
    return S_OK;
}

// The stores' folder is made first; a data folder past the stores' path
// buffer leaves the manager unmade.
HRESULT CreateManager(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const std::string folder = qv::support::SupportDataFolder();
    if (folder.size() > 260 || FAILED(qv::support::EnsureDirectoryExists(folder))) return E_FAIL;
    return CManager::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AutomatedSupportManager, .threading = qv::Threading::Apartment, .create = &CreateManager,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
    {QV_CLASS_Devices, .threading = qv::Threading::Apartment, .create = &CreateDevices, .flags = qv::kProgrammable}};

}  // namespace
}  // namespace sessions

QV_MODULE(.name = u"qvpsSessions", .classes = sessions::kClasses, .typeLib = &LIBID_AutomatedSupportManagerLib)
