// qvluTray's manifest and entry points; each class joins the table as it is built.
#include "QVPTray.h"
#include "com/module.h"
#include "common/Logging.h"

qv::ModuleLog gModuleLog{"QVPTray"};

QV_MODULE(.name = u"qvluTray", .classes = {}, .typeLib = &LIBID_QVPTrayLib)
