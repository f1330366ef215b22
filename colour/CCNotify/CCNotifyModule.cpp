// qvlcNotify: "RAZAD.Handlers", the colour centre's alert handlers; created
// by the event manager for each delivery and by the colour-centre pages. No
// state between calls but the registry.
#include "CCNotify.h"
#include "CCRegistry.h"
#include "Handlers.h"
#include "Events.h"
#include "HostServices.h"
#include "ZivSvc.h"
#include "common/Component.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "ui/dialogs.h"


namespace {

using qvcc::kMachineRoot;

const char16_t* Answer(bool yes) { return yes ? u"true" : u"false"; }

// Every method's boundary: entry and exit lines, and any exception an E_FAIL.
template <class Body>
HRESULT Run(const char* name, Body body) {
    QV_LOG(5, "%s - Entering", name);
    HRESULT hr = E_FAIL;
    try {
        hr = body();
    } catch (...) {
        QV_LOG(1, "Unknown exception thrown!");
        hr = E_FAIL;
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", name, static_cast<unsigned>(hr));
    return hr;
}

// The class's own LogMessage hides the logger's inside its members.
void Log(int level, const std::string& text) { QV_LOG(level, "%s", text.c_str()); }
std::string Line(const char* format, const std::string& what) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, format, what.c_str());
    return buf;
}

bool SwitchOn(const char* value) { return RegistryGetString(qvcc::kVellmarKey, value, "", kMachineRoot) == "on"; }

// The event manager and the service list by ProgID, made on first use.
class ComEventManager final : public ccnotify::EventManager {
public:
    HRESULT Subscribe(const ccnotify::SubscriptionRecord& r, std::u16string& results, std::u16string& error) override {
        qv::ComPtr<IPUListServices> list;
        HRESULT hr = qv::CreateByProgId(u"RADIZ.ASIPUListServices", list);
        if (FAILED(hr)) return hr;
        qv::ComPtr<IUnknown> service;
        hr = list->GetService(qv::MakeBstr(r.serviceId).get(), qv::MakeBstr(r.serviceUri).get(), service.put());
        if (FAILED(hr) || !service) return FAILED(hr) ? hr : E_FAIL;
        if (FAILED(hr = Manager())) return hr;
        qv::Bstr exception, id;
        hr = em_->Subscribe(service.get(), qv::MakeBstr(ccnotify::BuildEventSubscription(r)).get(), qv::MakeBstr(u"XDM").get(),
                            exception.put(), id.put());
        results = id.str();
        error = exception.str();
        return hr;
    }
    HRESULT Unsubscribe(const std::string& id, std::u16string& error) override {
        HRESULT hr = Manager();
        if (FAILED(hr)) return hr;
        qv::Bstr exception;
        hr = em_->Unsubscribe(qv::MakeBstr(u"XDM").get(), qv::MakeBstr(qv::ToUtf16(id)).get(), exception.put());
        error = exception.str();
        return hr;
    }
    HRESULT Renew(const std::string& id, const std::string& duration, std::u16string& error) override {
        HRESULT hr = Manager();
        if (FAILED(hr)) return hr;
        qv::Bstr exception;
        hr = em_->RenewSubscription(qv::MakeBstr(u"XDM").get(), qv::MakeBstr(qv::ToUtf16(id)).get(),
                                    qv::MakeBstr(qv::ToUtf16(duration)).get(), exception.put());
        error = exception.str();
        return hr;
    }

private:
    HRESULT Manager() { return em_ ? S_OK : qv::CreateByProgId(VIPROGID_EventMgr, em_); }
    qv::ComPtr<IEventManagerEx> em_;
};

class CHandlersImpl final
    : public qv::ComObject<CHandlersImpl, qv::DispatchImpl<CHandlersImpl, IHandlers>, IPUComBaseClient> {
public:
    QV_DECL_IHandlers

private:
    ~CHandlersImpl() override = default;
};

HRESULT CHandlersImpl::Deliver(BSTR eventInfo, BSTR* /*exceptionInfo*/) {
    return Run("CHandlersImpl::Deliver", [&] { return ccnotify::Deliver(qv::View(eventInfo)); });
}

HRESULT CHandlersImpl::Subscribe(BSTR DeviceList, BSTR* /*ErrorMessage*/) {
    return Run("CHandlersImpl::Subscribe", [&] {
        ComEventManager em;
        return ccnotify::Subscribe(em, qv::View(DeviceList));
    });
}

HRESULT CHandlersImpl::Unsubscribe(BSTR DeviceList, BSTR* /*ErrorMessage*/) {
    return Run("CHandlersImpl::Unsubscribe", [&] {
        ComEventManager em;
        return ccnotify::Unsubscribe(em, qv::View(DeviceList));
    });
}

HRESULT CHandlersImpl::CleanUpSubscriptions() {
    return Run("CHandlersImpl::CleanUpSubscriptions", [&] {
        ComEventManager em;
        return ccnotify::CleanUpSubscriptions(em);
    });
}

HRESULT CHandlersImpl::IsEnabled(BSTR* Result) {
    return Run("CHandlersImpl::IsEnabled", [&] { return qv::ReturnText(Answer(ccnotify::NotificationsOn()), Result); });
}

HRESULT CHandlersImpl::EnableNotification() {
    return Run("CHandlersImpl::EnableNotification", [&] { return ccnotify::SetNotifications(true) ? S_OK : E_FAIL; });
}

HRESULT CHandlersImpl::DisableNotification() {
    return Run("CHandlersImpl::DisableNotification", [&] { return ccnotify::SetNotifications(false) ? S_OK : E_FAIL; });
}

std::string RunPath() { return RegistryGetString(qvcc::kVellmarKey, qvcc::kRunCCValue, "", kMachineRoot); }

HRESULT CHandlersImpl::ShowSettings() {
    return Run("CHandlersImpl::ShowSettings", [&] {
        const std::string program = RunPath();
        if (program.empty()) {
            ccnotify::ShowRunCCMissing();
            return E_FAIL;
        }
        if (!ccnotify::StartProgram(program, {"show_notification_settings"})) Log(1, Line("Could not start %s", program));
        return S_OK;
    });
}

HRESULT CHandlersImpl::LogMessage(BSTR Message, LONG Level) {
    return Run("CHandlersImpl::LogMessage", [&] {
        Log(static_cast<int>(Level), qv::ToUtf8(qv::View(Message)));
        return S_OK;
    });
}

HRESULT CHandlersImpl::GetCCInstallationPath(BSTR* Path) {
    return Run("CHandlersImpl::GetCCInstallationPath", [&] {
        const std::string program = RunPath();
        if (program.empty()) {
            ccnotify::ShowRunCCMissing();
            return E_FAIL;
        }
        return qv::ReturnText(qv::ToUtf16(program), Path);
    });
}

HRESULT CHandlersImpl::IsCCEnabledForThePrinter(BSTR friendlyName, BSTR* Result) {
    return Run("CHandlersImpl::IsCCEnabledForThePrinter", [&] {
        const std::u16string name(qv::View(friendlyName));
        const bool yes = !name.empty() && ccnotify::queues::Exists(name);
        Log(3, Line(yes ? "Vellmar is Enabled for printer %s" : "Vellmar is Disabled for printer %s", qv::ToUtf8(name)));
        return qv::ReturnText(Answer(yes), Result);
    });
}

HRESULT CHandlersImpl::GetQVFerrolinInstallationPath(BSTR* Path) {
    return Run("CHandlersImpl::GetQVFerrolinInstallationPath", [&] {
        return qv::ReturnText(qv::ToUtf16(RegistryGetString(qvcc::kFerrolinKey, qvcc::kFerrolinDirValue, "", kMachineRoot)),
                              Path);
    });
}

HRESULT CHandlersImpl::IsFerrolinEnabled(BSTR* Result) {
    return Run("CHandlersImpl::IsFerrolinEnabled", [&] { return qv::ReturnText(Answer(SwitchOn(qvcc::kFerrolinInfoValue)), Result); });
}

HRESULT CHandlersImpl::DisableFerrolinNotification() {
    return Run("CHandlersImpl::DisableFerrolinNotification", [&] {
        if (RegistrySetString(qvcc::kVellmarKey, qvcc::kFerrolinInfoValue, "off", kMachineRoot)) return S_OK;
        Log(1, "Error! Could not enable Notification in the register!");
        return E_FAIL;
    });
}

HRESULT CHandlersImpl::GetColorSystemFolder(BSTR* Path) {
    return Run("CHandlersImpl::GetColorSystemFolder", [&] {
        char windir[1024] = {};
        const DWORD n = GetEnvironmentVariableA("windir", windir, sizeof windir);
        if (n == 0 || n >= sizeof windir) {
            MessageBoxW(nullptr, u"The windir environment variable was not found", u"Vellmar Registry Error", MB_OK | MB_ICONERROR);
            return E_FAIL;
        }
        return qv::ReturnText(qv::ToUtf16(std::string(windir) + "\\system32\\spool\\drivers\\color"), Path);
    });
}

HRESULT CHandlersImpl::isQVGL2(BSTR friendlyName, BSTR* Result) {
    return Run("CHandlersImpl::isQVGL2", [&] {
        const std::u16string name(qv::View(friendlyName));
        const bool yes = !name.empty() && ccnotify::queues::DriverName(name).find(u"QVGL2") != std::u16string::npos;
        Log(3, Line(yes ? "The printer %s is QVGL2" : "The printer %s is not QVGL2", qv::ToUtf8(name)));
        return qv::ReturnText(Answer(yes), Result);
    });
}

HRESULT CHandlersImpl::IsQFXEnabled(BSTR* Result) {
    return Run("CHandlersImpl::IsQFXEnabled", [&] { return qv::ReturnText(Answer(SwitchOn(qvcc::kQFXInfoValue)), Result); });
}

HRESULT CHandlersImpl::FileExists(BSTR filePath, BSTR* Result) {
    return Run("CHandlersImpl::FileExists", [&] {
        const std::u16string path(qv::View(filePath));
        const bool yes = !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        return qv::ReturnText(Answer(yes), Result);
    });
}

// The handlers are named as the consumer of their subscriptions (docs/events.md).
const char16_t kRegistration[] =
    u"HKLM { NoRemove SOFTWARE { NoRemove Corvanne { NoRemove Tessaly {\n"
    u"    NoRemove EventConsumers { val 'RAZAD.Handlers' = s '' } } } } }\n";

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_HandlersImpl, .threading = qv::Threading::Apartment, .create = &CHandlersImpl::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

qv::ModuleLog gModuleLog{"RAZAD.Handlers"};

QV_MODULE(.name = u"qvlcNotify", .classes = kClasses, .appId = &APPID_CCHandlers, .appName = u"CCHandlers",
          .typeLib = &LIBID_CCNotifyLib, .script = kRegistration)
