// qvliFlowFactory: the description factory "RADIZ.WFDescriptionFactory".
#include "CWFDescriptionFactoryWrapper.h"
#include "WFDescriptionFactory.h"
#include "common/Component.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_WFDescriptionFactory, .progId = PROGID_WFDescriptionFactory,
     .viProgId = VIPROGID_WFDescriptionFactory, .description = u"WFDescriptionFactory Class",
     .threading = qv::Threading::Apartment, .create = &flowfactory::CWFDescriptionFactoryWrapper::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliFlowFactory", .classes = kClasses, .appId = &APPID_WFDescriptionFactory,
          .appName = u"WFDescriptionFactory", .typeLib = &LIBID_WFDescriptionFactoryLib)
