// The qvliZivXml module: the four XML facades and their manifest.
#include "CXMLAccess.h"
#include "CXMLCacheManager.h"
#include "CXMLDispatch.h"
#include "CxmlData.h"
#include "com/module.h"

namespace {

// Every class is created with the error source of its own facade, so its failures are logged under
// that facade's name. A new entry needs a matching pair of class and error source, since the table
// is the one place that joins them.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ASIXMLAccess, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CXMLAccess, zivxml::kAccessErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {QV_CLASS_ASIXMLData, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CxmlData, zivxml::kDataErrors>,
     .flags = qv::kAppId | qv::kTypeLib},
    {QV_CLASS_ASIXMLDispatch, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CXMLDispatch, zivxml::kDispatchErrors>,
     .flags = qv::kTypeLib},
    {QV_CLASS_ASIXMLCacheManager, .threading = qv::Threading::Apartment,
     .create = &qv::GuardedCreate<CXMLCacheManager, zivxml::kCacheErrors>, .flags = qv::kTypeLib},
};

}  // namespace

// The application id applies to the two entries flagged kAppId, while the type library serves all
// four.
QV_MODULE(.name = u"qvliZivXml", .classes = kClasses, .appId = &APPID_ASIXMLServices,
          .appName = u"ASIXMLServices", .typeLib = &LIBID_ASIXMLServices)
