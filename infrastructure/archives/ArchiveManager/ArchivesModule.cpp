// The qvliArchives module: the zip and secured archive classes, their
// AppID "ArchiveManager" and type library.
#include "CSecuredArchive.h"
#include "CZipArchive.h"
#include "com/module.h"

namespace {

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_ZipArchive, .threading = qv::Threading::Apartment, .create = &archives::CZipArchive::CreateInstance, .flags = kFlags},
    {QV_CLASS_SecuredArchive, .threading = qv::Threading::Apartment, .create = &archives::CSecuredArchive::CreateInstance, .flags = kFlags},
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

}  // namespace

QV_MODULE(.name = u"qvliArchives", .classes = kClasses, .appId = &APPID_ArchiveManager,
          .appName = u"ArchiveManager", .typeLib = &LIBID_ArchiveManagerLib, .script = kScript)
