// The qvliZivSvc manifest: the service facades, their AppID "ZIVServices"
// (named by the service object, the list and the iterator) and type library.
#include "CInitializer.h"
#include "CPUListServices.h"
#include "CPUServiceIterator.h"
#include "CService.h"
#include "CZIVRegistrar.h"
#include "com/module.h"

namespace {

using namespace zivsvc;

constexpr unsigned kShared = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;

const qv::ClassEntry kClasses[] = {
    {&CLSID_PUService, u"RADIZ.ZIVService.1", u"RADIZ.ZIVService", u"Service Class", u"Apartment",
     &CService::CreateInstance, kShared | qv::kAppId},
    {&CLSID_PUListServices, u"RADIZ.ASIPUListServices.1", u"RADIZ.ASIPUListServices", u"PUListServices Class",
     u"Apartment", &CPUListServices::Create, kShared | qv::kAppId},
    {&CLSID_PUServiceIterator, u"RADIZ.ASIPUServiceIterator.1", u"RADIZ.ASIPUServiceIterator",
     u"PUServiceIterator Class", u"Apartment", &CPUServiceIterator::CreateInstance, kShared | qv::kAppId},
    {&CLSID_Initializer, u"RADIZ.ZIVInitializer.1", u"RADIZ.ZIVInitializer", u"Initializer Class", u"Apartment",
     &CInitializer::CreateInstance, kShared},
    {&CLSID_FriendlyNameList, u"RADIZ.ZIVFriendlyNameList.1", u"RADIZ.ZIVFriendlyNameList", u"FriendlyNameList Class",
     u"Apartment", &CFriendlyNameList::CreateInstance, kShared},
    {&CLSID_ZIVRegistrar, u"RADIZ.ZIVRegistrar.1", u"RADIZ.ZIVRegistrar", u"ZIVRegistrar Class", u"Apartment",
     &CZIVRegistrar::Create, kShared},
};

const qv::ModuleInfo kModule{u"qvliZivSvc", kClasses, &APPID_ZIVServices, u"ZIVServices", &LIBID_ZIVServicesLib};

}  // namespace

QV_MODULE(kModule)
