// qvliWssFinder: the workflow discovery "RADIZ.WSSDiscovery".
#include "CWSSDiscovery.h"
#include "WSSDiscovery.h"
#include "common/Component.h"

namespace {
const qv::ErrorSource kCreateErrors{u"RADIZ.WSSDiscovery", &IID_IWSSDiscovery, 1, {}};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WSSDiscovery, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<wssfinder::CWSSDiscovery, kCreateErrors>,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliWssFinder", .classes = kClasses, .appId = &APPID_WSSDiscoveryApp,
          .appName = u"WSSDiscovery", .typeLib = &LIBID_WSSDiscoveryLib)
