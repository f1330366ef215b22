// The library's manifest and entry points.
#include "com/module.h"
#include "merge.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_merge, u"RADIZ.xmlmerge.1", u"RADIZ.xmlmerge", u"merge Object", u"free",
     &xmlmerge::merge::CreateInstance, qv::kProgrammable | qv::kTypeLib | qv::kAggregatable | qv::kRenewClassKey},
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

const qv::ModuleInfo kModule{u"qvliMerge", kClasses, nullptr, nullptr, &LIBID_XMLMergeLib, nullptr, kScript};

}  // namespace

QV_MODULE(kModule)
