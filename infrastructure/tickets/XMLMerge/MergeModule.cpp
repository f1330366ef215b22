// The library's manifest and entry points.
#include "com/module.h"
#include "merge.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_merge, .threading = qv::Threading::FreeLowerCase, .create = &xmlmerge::merge::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable | qv::kRenewClassKey},
};

// The library declares no AppID, and says so with an empty value.
const char16_t kScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        NoRemove '%CLSID:RADIZ.xmlmerge%'
        {
            val AppID = s ''
        }
    }
}
)";

}  // namespace

QV_MODULE(.name = u"qvliMerge", .classes = kClasses, .typeLib = &LIBID_XMLMergeLib, .script = kScript)
