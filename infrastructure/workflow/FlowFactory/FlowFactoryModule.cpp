// qvliFlowFactory: the description factory "RADIZ.WFDescriptionFactory".
#include "CWFDescriptionFactoryWrapper.h"
#include "WFDescriptionFactory.h"
#include "common/Component.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFDescriptionFactory, .threading = qv::Threading::Apartment,
     .create = &flowfactory::CWFDescriptionFactoryWrapper::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliFlowFactory", .classes = kClasses, .appId = &APPID_WFDescriptionFactory,
          .appName = u"WFDescriptionFactory", .typeLib = &LIBID_WFDescriptionFactoryLib)
