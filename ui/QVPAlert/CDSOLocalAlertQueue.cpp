// The local alert queue's configuration, model, actions and saving.
#include "EventSource.h"
#include "LocalAlertQueue.h"

namespace alert {
namespace laq {

const qv::disp::ClassDesc kClass{u"DSOLocalAlertQueue", CLSID_DSOLocalAlertQueue, qv::ui::EventClassTypes<IDSOLocalAlertQueue, _IDSOLocalAlertQueueEvents>};

}  // namespace laq

HRESULT CreateLocalAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv) {
    return laq::CDSOLocalAlertQueue::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
