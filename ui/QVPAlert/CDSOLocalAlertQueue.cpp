// The local alert queue's configuration, model, actions and saving.
#include "LocalAlertQueue.h"

namespace alert {
namespace laq {

const qv::disp::ImplType kTypes[] = {
    {&qv::disp::table_of<IDSOLocalAlertQueue>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<_IDSOLocalAlertQueueEvents>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const qv::disp::ClassDesc kClass{u"DSOLocalAlertQueue", CLSID_DSOLocalAlertQueue, kTypes};

}  // namespace laq

HRESULT CreateLocalAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv) {
    return laq::CDSOLocalAlertQueue::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
