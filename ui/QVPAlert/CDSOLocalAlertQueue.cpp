// The local alert queue's configuration, model, actions and saving.
#include "LocalAlertQueue.h"

namespace alert {

HRESULT CreateLocalAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv) {
    return laq::CDSOLocalAlertQueue::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
