// The qvliZivXml module: the four XML facades and their manifest.
#include "CXMLAccess.h"
#include "CXMLCacheManager.h"
#include "CXMLDispatch.h"
#include "CxmlData.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_ASIXMLAccess, u"RADIZ.ASIXMLAccess.1", u"RADIZ.ASIXMLAccess", u"XMLAccess Class", u"Apartment", &CXMLAccess::Create,
     qv::kAppId | qv::kTypeLib},
    {&CLSID_ASIXMLData, u"RADIZ.ASIXMLData.1", u"RADIZ.ASIXMLData", u"XMLData Class", u"Apartment", &CxmlData::Create,
     qv::kAppId | qv::kTypeLib},
    {&CLSID_ASIXMLDispatch, u"RADIZ.ASIXMLDispatch.1", u"RADIZ.ASIXMLDispatch", u"XMLDispatch Class", u"Apartment",
     &CXMLDispatch::Create, qv::kTypeLib},
    {&CLSID_ASIXMLCacheManager, u"RADIZ.ASIXMLCacheManager.1", u"RADIZ.ASIXMLCacheManager", u"XMLCacheManager Class",
     u"Apartment", &CXMLCacheManager::Create, qv::kTypeLib},
};

}  // namespace

const qv::ModuleInfo kModule{u"qvliZivXml", kClasses, &APPID_ASIXMLServices, u"ASIXMLServices", &LIBID_ASIXMLServices};

QV_MODULE(kModule)
