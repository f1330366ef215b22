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
    {QV_CLASS_PUService, .threading = qv::Threading::Apartment, .create = &CService::CreateInstance, .flags = kShared | qv::kAppId},
    {QV_CLASS_PUListServices, .threading = qv::Threading::Apartment, .create = &CPUListServices::Create, .flags = kShared | qv::kAppId},
    {QV_CLASS_PUServiceIterator, .threading = qv::Threading::Apartment, .create = &CPUServiceIterator::CreateInstance,
     .flags = kShared | qv::kAppId},
    {QV_CLASS_Initializer, .threading = qv::Threading::Apartment, .create = &CInitializer::CreateInstance, .flags = kShared},
    {QV_CLASS_FriendlyNameList, .threading = qv::Threading::Apartment, .create = &CFriendlyNameList::CreateInstance, .flags = kShared},
    {QV_CLASS_ZIVRegistrar, .threading = qv::Threading::Apartment, .create = &CZIVRegistrar::Create, .flags = kShared},
    {QV_CLASS_JobServices, .threading = qv::Threading::Apartment, .create = &CJobServices::CreateInstance, .flags = kShared | qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvliZivSvc", .classes = kClasses, .appId = &APPID_ZIVServices,
          .appName = u"ZIVServices", .typeLib = &LIBID_ZIVServicesLib)
