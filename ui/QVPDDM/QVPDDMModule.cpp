// qvluDevData's manifest and entry points; each class joins the table as it is built.
#include "Classes.h"
#include "QVPDDM.h"
#include "com/module.h"
#include "common/Logging.h"

namespace {

// The first class to join turns this into `const qv::ClassEntry kClasses[] = {...};`.
constexpr std::span<const qv::ClassEntry> kClasses{};

}  // namespace

qv::ModuleLog gModuleLog{"QVPDDM"};

QV_MODULE(.name = u"qvluDevData", .classes = kClasses, .appId = &APPID_QVPDDM, .appName = u"QVPDDM",
          .typeLib = &LIBID_QVPDDMLib)
