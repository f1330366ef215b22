// The workers' bodies: a work method on a ticket object of the worker's
// own, made on the worker's thread.
#pragma once
#include "TicketLink.h"

namespace ticketcomm {

// A work method run on a ticket object of the worker's own, bound to the
// printer first when bind.
template <class Work>
inline WorkerStatus::Body OnFreshObject(bool bind, Work work) {
    return [bind, work](IICCParametersContainer* c) -> HRESULT {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HRESULT hr = S_OK;
        {
            TicketLink fresh;
            qv::ComPtr<IUnknown> params;
            c->QueryInterface(IID_IUnknown, params.put_void());
            if (bind) hr = fresh.SetAddress(params.get());
            if (hr != E_FAIL) hr = work(fresh, params.get());
        }
        if (SUCCEEDED(init)) CoUninitialize();
        return hr;
    };
}


}  // namespace ticketcomm
