// The qvliZivArchives module: the two archive facades, their AppID
// "ZIVArchiveManager" and type library.
#include "ArchiveFacades.h"
#include "com/module.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;

const qv::ClassEntry kClasses[] = {
    {&CLSID_ArchiveManager, u"RADIZ.ZIVArchiveManager.1", u"RADIZ.ZIVArchiveManager", u"ArchiveManager Class", u"Apartment",
     &zivarchives::ArchiveManager::Create, kFlags},
    {&CLSID_SecureArchiveManager, u"RADIZ.ZIVSecureArchiveManager.1", u"RADIZ.ZIVSecureArchiveManager",
     u"SecureArchiveManager Class", u"Apartment", &zivarchives::SecureArchiveManager::Create, kFlags},
};

const qv::ModuleInfo kModule{u"qvliZivArchives", kClasses, &APPID_ZIVArchiveManager, u"ZIVArchiveManager",
                             &LIBID_ZIVArchivesLib};

}  // namespace

QV_MODULE(kModule)
