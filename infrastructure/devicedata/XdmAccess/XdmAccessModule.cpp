// qvliXdmAccess: the XDM accessor "RADIZ.XDMAccessor".
#include "CXDMAccessor.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_XDMAccessor, .threading = qv::Threading::Apartment, .create = &xdmaccess::CXDMAccessor::CreateInstance},
};
}  // namespace

QV_MODULE(.name = u"qvliXdmAccess", .classes = kClasses)
