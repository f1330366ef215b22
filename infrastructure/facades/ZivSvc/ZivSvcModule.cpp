// The qvliZivSvc manifest: the service facades, their AppID "ZIVServices"
// (named by the service object, the list, the iterator and the job
// services) and type library.
#include "CInitializer.h"
#include "CJobServices.h"
#include "CPUListServices.h"
#include "CPUServiceIterator.h"
#include "CService.h"
#include "CZIVRegistrar.h"
#include "com/module.h"

namespace {

using namespace zivsvc;

constexpr unsigned kShared = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_PUService, .progId = PROGID_PUService, .viProgId = VIPROGID_PUService,
     .description = u"Service Class", .threading = qv::Threading::Apartment, .create = &CService::CreateInstance,
     .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_PUListServices, .progId = PROGID_PUListServices, .viProgId = VIPROGID_PUListServices,
     .description = u"PUListServices Class", .threading = qv::Threading::Apartment, .create = &CPUListServices::Create,
     .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_PUServiceIterator, .progId = PROGID_PUServiceIterator,
     .viProgId = VIPROGID_PUServiceIterator, .description = u"PUServiceIterator Class",
     .threading = qv::Threading::Apartment, .create = &CPUServiceIterator::CreateInstance, .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_Initializer, .progId = PROGID_Initializer, .viProgId = VIPROGID_Initializer,
     .description = u"Initializer Class", .threading = qv::Threading::Apartment,
     .create = &CInitializer::CreateInstance, .flags = kShared},
    {.clsid = &CLSID_FriendlyNameList, .progId = PROGID_FriendlyNameList, .viProgId = VIPROGID_FriendlyNameList,
     .description = u"FriendlyNameList Class", .threading = qv::Threading::Apartment,
     .create = &CFriendlyNameList::CreateInstance, .flags = kShared},
    {.clsid = &CLSID_ZIVRegistrar, .progId = PROGID_ZIVRegistrar, .viProgId = VIPROGID_ZIVRegistrar,
     .description = u"ZIVRegistrar Class", .threading = qv::Threading::Apartment, .create = &CZIVRegistrar::Create,
     .flags = kShared},
    {.clsid = &CLSID_JobServices, .progId = PROGID_JobServices, .viProgId = VIPROGID_JobServices,
     .description = u"JobServices Class", .threading = qv::Threading::Apartment,
     .create = &CJobServices::CreateInstance, .flags = kShared | qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvliZivSvc", .classes = kClasses, .appId = &APPID_ZIVServices,
          .appName = u"ZIVServices", .typeLib = &LIBID_ZIVServicesLib)
