// qvpsMiscActions: "DIZORAZU.AH" + ShowURL, Command, SendFile, UnCompress,
// Prompt, Wait and HTTP, each one IActionTypeHandler over a plain function.
// No state: one object, one call.
#include "AdaptorObject.h"
#include "MiscActions.h"
#include "MiscActionsClasses.h"
#include "common/Component.h"

namespace {

namespace misc = qv::support::misc;
using Handler = HRESULT (*)(const misc::Call&);

template <Handler Run>
class CHandler final : public qv::ComObject<CHandler<Run>, qv::DispatchImpl<CHandler<Run>, IActionTypeHandler>> {
public:
    HRESULT Execute(BSTR applicationName, IDevice* device, IAction* action, ISolution* solution) override {
        return qv::Guard(qv::support::adaptor::kBoundary, "IActionTypeHandler::Execute",
                         [&] { return Run(misc::Call{applicationName, device, action, solution}); });
    }

private:
    ~CHandler() override = default;
};

constexpr unsigned kShared = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
constexpr unsigned kOwn = qv::kProgrammable | qv::kTypeLib;

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AHShowURL, .threading = qv::Threading::Apartment, .create = &CHandler<misc::ShowUrl>::CreateInstance,
     .flags = kShared},
    {QV_CLASS_AHCommand, .threading = qv::Threading::Apartment, .create = &CHandler<misc::Command>::CreateInstance,
     .flags = kShared},
    {QV_CLASS_AHSendFile, .threading = qv::Threading::Apartment, .create = &CHandler<misc::SendFile>::CreateInstance,
     .flags = kShared},
    {QV_CLASS_AHUnCompress, .threading = qv::Threading::Apartment,
     .create = &CHandler<misc::UnCompress>::CreateInstance, .flags = kShared},
    {QV_CLASS_AHPrompt, .threading = qv::Threading::Apartment, .create = &CHandler<misc::Prompt>::CreateInstance,
     .flags = kOwn},
    {QV_CLASS_AHWait, .threading = qv::Threading::Apartment, .create = &CHandler<misc::Wait>::CreateInstance,
     .flags = kOwn},
    {QV_CLASS_AHHTTP, .threading = qv::Threading::Apartment, .create = &CHandler<misc::Http>::CreateInstance,
     .flags = kOwn},
};
}  // namespace

QV_MODULE(.name = u"AHMisc", .classes = kClasses, .appId = &APPID_ActionsMiscellaneous,
          .appName = u"ActionsMiscellaneous", .typeLib = &LIBID_MiscActionsLib)
