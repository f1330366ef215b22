// qvjscript: the Active Scripting engine "JScript"; apartment-threaded, one
// duktape heap per engine object.
#include "com/module.h"
#include "jscript.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_JScript, .threading = qv::Threading::Apartment, .create = &qvscript::CreateEngine},
};
}  // namespace

QV_MODULE(.name = u"qvjscript", .classes = kClasses)
