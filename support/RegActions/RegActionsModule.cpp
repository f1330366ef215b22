// qvpsRegActions: the handlers that create registry keys, set a value and
// remove a value or a key for a solution's fix. Apartment-threaded objects
// without state: everything comes with the one call.
#include <new>

#include "ActionHandler.h"
#include "RegActionsClasses.h"
#include "RegEdit.h"
#include "common/Component.h"

namespace {

namespace ra = qv::support::regactions;

template <HRESULT (*Run)(IAction*)>
class CRegHandler final : public qv::ComObject<CRegHandler<Run>, qv::DispatchImpl<CRegHandler<Run>, IActionTypeHandler>> {
public:
    HRESULT Execute(BSTR applicationName, IDevice*, IAction* action, ISolution* solution) override {
        try {
            const HRESULT hr = qv::support::handler::CheckArguments(applicationName, action, solution);
            return FAILED(hr) ? hr : Run(action);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~CRegHandler() override = default;
};

using CAHMakeRegKey = CRegHandler<&ra::MakeKeys>;
using CAHSetRegValue = CRegHandler<&ra::SetValue>;
using CAHRemoveRegEntry = CRegHandler<&ra::RemoveEntry>;

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AHMakeRegKey, .threading = qv::Threading::Apartment, .create = &CAHMakeRegKey::CreateInstance, .flags = kFlags},
    {QV_CLASS_AHSetRegValue, .threading = qv::Threading::Apartment, .create = &CAHSetRegValue::CreateInstance, .flags = kFlags},
    {QV_CLASS_AHRemoveRegEntry, .threading = qv::Threading::Apartment, .create = &CAHRemoveRegEntry::CreateInstance,
     .flags = kFlags}};
}  // namespace

QV_MODULE(.name = u"qvpsRegActions", .classes = kClasses, .appId = &APPID_ActionsRegistry, .appName = u"ActionsRegistry",
          .typeLib = &LIBID_RegActionsLib)
