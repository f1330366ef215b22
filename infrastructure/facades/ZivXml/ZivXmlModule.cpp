// The qvliZivXml module: the four XML facades and their manifest.
#include "CXMLAccess.h"
#include "CXMLCacheManager.h"
#include "CXMLDispatch.h"
#include "CxmlData.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_ASIXMLAccess, .progId = PROGID_ASIXMLAccess, .viProgId = VIPROGID_ASIXMLAccess,
     .description = u"XMLAccess Class", .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CXMLAccess, zivxml::kAccessErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_ASIXMLData, .progId = PROGID_ASIXMLData, .viProgId = VIPROGID_ASIXMLData,
     .description = u"XMLData Class", .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CxmlData, zivxml::kDataErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {.clsid = &CLSID_ASIXMLDispatch, .progId = PROGID_ASIXMLDispatch, .viProgId = VIPROGID_ASIXMLDispatch,
     .description = u"XMLDispatch Class", .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CXMLDispatch, zivxml::kDispatchErrors>,
     .flags = qv::kTypeLib},
    {.clsid = &CLSID_ASIXMLCacheManager, .progId = PROGID_ASIXMLCacheManager, .viProgId = VIPROGID_ASIXMLCacheManager,
     .description = u"XMLCacheManager Class", .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CXMLCacheManager, zivxml::kCacheErrors>, .flags = qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliZivXml", .classes = kClasses, .appId = &APPID_ASIXMLServices,
          .appName = u"ASIXMLServices", .typeLib = &LIBID_ASIXMLServices)
