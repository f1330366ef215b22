// qvpsDataXdm: the XDM data adapter "DIZORAZU.DAXDM", its AppID "DataXDM"
// and type library.
#include "CDataXdm.h"
#include "DataXdm.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DAXDM, .threading = qv::Threading::Apartment, .create = &daxdm::CDataXdm::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAppId},
};

}  // namespace

QV_MODULE(.name = u"qvpsDataXdm", .classes = kClasses, .appId = &APPID_DataXDM, .appName = u"DataXDM",
          .typeLib = &LIBID_DataXdmLib)
