// qvpsDataSnmp: the SNMP and PML data adapters "DIZORAZU.DASNMP" and
// "DIZORAZU.DAPML"; the AppID "DataSNMP" is the SNMP class's.
#include "CDataSnmp.h"
#include "DataSnmp.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_DASNMP, .threading = qv::Threading::Apartment, .create = &dasnmp::CDataSnmp::CreateSnmp,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAppId},
    {QV_CLASS_DAPML, .threading = qv::Threading::Apartment, .create = &dasnmp::CDataSnmp::CreatePml,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvpsDataSnmp", .classes = kClasses, .appId = &APPID_DataSNMP, .appName = u"DataSNMP",
          .typeLib = &LIBID_DataSnmpLib)
