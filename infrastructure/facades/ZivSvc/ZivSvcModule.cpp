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
    {.clsid = &CLSID_PUService, .progId = u"RADIZ.ZIVService.1", .viProgId = u"RADIZ.ZIVService",
     .description = u"Service Class", .threading = qv::Threading::Apartment, .create = &CService::CreateInstance,
     .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_PUListServices, .progId = u"RADIZ.ASIPUListServices.1", .viProgId = u"RADIZ.ASIPUListServices",
     .description = u"PUListServices Class", .threading = qv::Threading::Apartment, .create = &CPUListServices::Create,
     .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_PUServiceIterator, .progId = u"RADIZ.ASIPUServiceIterator.1",
     .viProgId = u"RADIZ.ASIPUServiceIterator", .description = u"PUServiceIterator Class",
     .threading = qv::Threading::Apartment, .create = &CPUServiceIterator::CreateInstance, .flags = kShared | qv::kAppId},
    {.clsid = &CLSID_Initializer, .progId = u"RADIZ.ZIVInitializer.1", .viProgId = u"RADIZ.ZIVInitializer",
     .description = u"Initializer Class", .threading = qv::Threading::Apartment,
     .create = &CInitializer::CreateInstance, .flags = kShared},
    {.clsid = &CLSID_FriendlyNameList, .progId = u"RADIZ.ZIVFriendlyNameList.1", .viProgId = u"RADIZ.ZIVFriendlyNameList",
     .description = u"FriendlyNameList Class", .threading = qv::Threading::Apartment,
     .create = &CFriendlyNameList::CreateInstance, .flags = kShared},
    {.clsid = &CLSID_ZIVRegistrar, .progId = u"RADIZ.ZIVRegistrar.1", .viProgId = u"RADIZ.ZIVRegistrar",
     .description = u"ZIVRegistrar Class", .threading = qv::Threading::Apartment, .create = &CZIVRegistrar::Create,
     .flags = kShared},
    {.clsid = &CLSID_JobServices, .progId = u"RADIZ.ZIVJobServices.1", .viProgId = u"RADIZ.ZIVJobServices",
     .description = u"JobServices Class", .threading = qv::Threading::Apartment,
     .create = &CJobServices::CreateInstance, .flags = kShared | qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvliZivSvc", .classes = kClasses, .appId = &APPID_ZIVServices,
          .appName = u"ZIVServices", .typeLib = &LIBID_ZIVServicesLib)
