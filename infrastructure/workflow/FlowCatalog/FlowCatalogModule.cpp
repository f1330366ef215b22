// qvliFlowCatalog: the description manager "RADIZ.WFDescriptionManager".
#include "CWFDescriptionMgr.h"
#include "WFDescriptionManager.h"
#include "common/Component.h"

namespace {
const qv::ErrorSource kCreateErrors{u"RADIZ.WFDescriptionManager", &IID_IWFDescriptionManager, 2, {}};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFDescriptionMgr, .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<flowcatalog::CWFDescriptionMgr, kCreateErrors>, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

// The class key's own description differs from its ProgIDs'.
const char16_t kScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        NoRemove '%CLSID:RADIZ.WFDescriptionManager%' = s 'WFDescriptionManager Class'
    }
}
)";
}  // namespace

QV_MODULE(.name = u"qvliFlowCatalog", .classes = kClasses, .appId = &APPID_WFDescriptionManager,
          .appName = u"WFDescriptionManager", .typeLib = &LIBID_WFDescriptionManagerLib, .script = kScript)
