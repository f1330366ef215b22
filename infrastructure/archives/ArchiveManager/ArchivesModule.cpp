// The qvliArchives module: the zip and secured archive classes, their
// AppID "ArchiveManager" and type library.
#include "CSecuredArchive.h"
#include "CZipArchive.h"
#include "com/module.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;

const qv::ClassEntry kClasses[] = {
    {&CLSID_ZipArchive, u"RADIZ.ArchiveManager.1", u"RADIZ.ArchiveManager", u"ArchiveManager Class", u"Apartment",
     &archives::CZipArchive::CreateInstance, kFlags},
    {&CLSID_SecuredArchive, u"RADIZ.SecuredArchiveMgr.1", u"RADIZ.SecuredArchive", u"SecuredArchive Class", u"Apartment",
     &archives::CSecuredArchive::CreateInstance, kFlags},
};

// Both names of the secured archive class have RADIZ.SecuredArchive.1 as
// their current version.
const char16_t kScript[] = uR"(
HKCR
{
    'RADIZ.SecuredArchive' = s 'SecuredArchive Class'
    {
        CurVer = s 'RADIZ.SecuredArchive.1'
    }
    'RADIZ.SecuredArchive.1' = s 'SecuredArchive Class'
    {
        CLSID = s '%CLSID:RADIZ.SecuredArchive%'
    }
    'RADIZ.SecuredArchiveMgr' = s 'SecuredArchive Class'
    {
        CLSID = s '%CLSID:RADIZ.SecuredArchive%'
        CurVer = s 'RADIZ.SecuredArchive.1'
    }
}
)";

const qv::ModuleInfo kModule{u"qvliArchives", kClasses, &APPID_ArchiveManager, u"ArchiveManager", &LIBID_ArchiveManagerLib,
                             nullptr, kScript};

}  // namespace

QV_MODULE(kModule)
