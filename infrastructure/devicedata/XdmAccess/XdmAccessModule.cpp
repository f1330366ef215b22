// qvliXdmAccess: the XDM accessor "RADIZ.XDMAccessor".
#include "CXDMAccessor.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_XDMAccessor, .progId = PROGID_XDMAccessor, .viProgId = VIPROGID_XDMAccessor,
     .description = u"XDMAccessor Class", .threading = qv::Threading::Apartment,
     .create = &xdmaccess::CXDMAccessor::CreateInstance},
};
}  // namespace

QV_MODULE(.name = u"qvliXdmAccess", .classes = kClasses)
