#include "SupportStart.h"

#include "AutomatedSupportManagerLib.h"
#include "SupportClient.h"
#include "common/CPComPtr.h"
#include "common/Component.h"

namespace tray {

void StartSupport() {
    qv::ComPtr<IAutomatedSupportManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_AutomatedSupportManager, manager);
    if (FAILED(hr)) {
        QV_LOG(1, "CTaskTrayApplication::StartSupport - error: no support manager | hr=0x%X", static_cast<unsigned>(hr));
        return;
    }
    // Registering again under the same name and UUID changes nothing.
    hr = manager->RegisterApplication(qv::Bstr(qv::ui::kSupportApplication).get(), qv::Bstr(qv::ui::kSupportApplicationUuid).get(),
                                      qv::Bstr(qv::ui::kSupportClientProgId).get());
    if (FAILED(hr)) {
        QV_LOG(1, "CTaskTrayApplication::StartSupport - error: the utility did not register | hr=0x%X", static_cast<unsigned>(hr));
        return;
    }
    // The session asks for the devices through this thread's message loop.
    hr = manager->CheckSystem(qv::Bstr(qv::ui::kSupportApplication).get());
    QV_LOG(FAILED(hr) ? 1 : 0x2000, "CTaskTrayApplication::StartSupport - check started | hr=0x%X", static_cast<unsigned>(hr));
}

}  // namespace tray
