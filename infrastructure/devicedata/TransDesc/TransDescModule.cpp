// The qvliTransDesc manifest and entry points.
#include "CTransportDescriptorWrapper.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_TransportDescriptorWrapper, .threading = qv::Threading::Apartment,
     .create = &transdesc::CTransportDescriptorWrapper::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliTransDesc", .classes = kClasses, .appId = &APPID_TransDescApp,
          .appName = u"TransDesc", .typeLib = &LIBID_TransDescLib)
