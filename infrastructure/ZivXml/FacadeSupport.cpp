#include "FacadeSupport.h"

namespace zivxml {

HRESULT TicketOf(IXMLData* data, const TicketMessages& msgs, qv::ComPtr<IXMLDataUnion>& ticket) {
    ticket.reset();
    if (!data) return E_POINTER;
    qv::ComPtr<IUnknown> unk;
    HRESULT hr = data->GetXMLDataUnionObj(unk.put());
    if (FAILED(hr) || !unk) {
        if (msgs.noUnknown) TLOG(msgs.level, "%s", msgs.noUnknown);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = unk->QueryInterface(QV_IID_OF(IXMLDataUnion), ticket.put_void());
    if (FAILED(hr) || !ticket) {
        if (msgs.noTicket) TLOG(msgs.level, "%s", msgs.noTicket);
        ticket.reset();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return S_OK;
}

}  // namespace zivxml
