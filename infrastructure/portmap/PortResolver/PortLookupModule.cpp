// The qvliPortLookup manifest and entry points.
#include "PortResolve.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_PortResolve, u"RADIZ.PortResolver.1", u"PUPortResolver", u"PortResolve Class", u"Apartment",
     &portlookup::PortResolve::Create, qv::kAppId},
};

const qv::ModuleInfo kModule{u"qvliPortLookup", kClasses, &APPID_PortResolver, u"PortResolver", &LIBID_PortLookupLib};

}  // namespace

QV_MODULE(kModule)
