#include "FacadeSupport.h"

namespace zivxml {

void ConfineToProductFolders(IUnknown* service) {
    qv::ComPtr<IScriptConfined> confined;
    if (service && SUCCEEDED(service->QueryInterface(QV_IID_OF(IScriptConfined), confined.put_void())) && confined)
        confined->ConfineToProductFolders();
}

qv::ComPtr<IXMLDataUnion> TicketOf(IXMLData* data, const char* noUnknown, const char* noTicket) {
    if (!data) qv::Fail(E_POINTER, "no xmlData object");
    qv::ComPtr<IUnknown> unk;
    HRESULT hr = data->GetXMLDataUnionObj(unk.put());
    if (FAILED(hr) || !unk) qv::Fail(FAILED(hr) ? hr : E_FAIL, noUnknown);
    qv::ComPtr<IXMLDataUnion> ticket;
    hr = unk->QueryInterface(QV_IID_OF(IXMLDataUnion), ticket.put_void());
    if (FAILED(hr) || !ticket) qv::Fail(FAILED(hr) ? hr : E_NOINTERFACE, noTicket);
    return ticket;
}

}  // namespace zivxml
