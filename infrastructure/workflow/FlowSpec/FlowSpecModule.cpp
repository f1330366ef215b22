// qvliFlowSpec: the workflow description "RADIZ.WFDescription".
#include "CWFDescriptionWrapper.h"
#include "WFDescription.h"
#include "common/Component.h"

namespace {
// Changing Apartment here would break FlowDescription, which holds no lock for its own calls and
// counts on one thread at a time entering an object.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFDescription, .threading = qv::Threading::Apartment, .create = &flowspec::CWFDescriptionWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliFlowSpec", .classes = kClasses, .appId = &APPID_WFDescription, .appName = u"WFDescription",
          .typeLib = &LIBID_WFDescriptionLib)
