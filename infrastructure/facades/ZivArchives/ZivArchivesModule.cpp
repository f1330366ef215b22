// The qvliZivArchives module: the two archive facades, their AppID
// "ZIVArchiveManager" and type library.
#include "ArchiveFacades.h"
#include "com/module.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ArchiveManager, .threading = qv::Threading::Apartment, .create = &zivarchives::ArchiveManager::Create, .flags = kFlags},
    {QV_CLASS_SecureArchiveManager, .threading = qv::Threading::Apartment, .create = &zivarchives::SecureArchiveManager::Create,
     .flags = kFlags},
};

}  // namespace

QV_MODULE(.name = u"qvliZivArchives", .classes = kClasses, .appId = &APPID_ZIVArchiveManager,
          .appName = u"ZIVArchiveManager", .typeLib = &LIBID_ZIVArchivesLib)
