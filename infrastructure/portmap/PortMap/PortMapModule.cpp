// The qvliPortMap manifest and entry points.
#include "CPM.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_PortMap, .threading = qv::Threading::Apartment, .create = &portmap::CPM::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable},
};

}  // namespace

QV_MODULE(.name = u"qvliPortMap", .classes = kClasses, .appId = &APPID_PortMapApp,
          .appName = u"Fendrel2", .typeLib = &LIBID_PortMapLib)
