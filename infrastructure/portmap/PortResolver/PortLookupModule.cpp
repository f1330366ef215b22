// The qvliPortLookup manifest and entry points.
#include "PortResolve.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_PortResolve, .threading = qv::Threading::Apartment, .create = &portlookup::PortResolve::CreateInstance, .flags = qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvliPortLookup", .classes = kClasses, .appId = &APPID_PortResolver,
          .appName = u"PortResolver", .typeLib = &LIBID_PortLookupLib)
