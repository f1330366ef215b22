#include "CXMLAccess.h"

using zivxml::kAccessErrors;

CXMLAccess::CXMLAccess() { zivxml::CreateService(VIPROGID_XMLSimpleAccessor, inner_, nullptr); }

HRESULT CXMLAccess::put_xmlData(IXMLData* xmlData) {
    return qv::Guard(kAccessErrors, [&] {
        if (!inner_) return E_FAIL;
        qv::ComPtr<IXMLDataUnion> ticket = zivxml::TicketOf(xmlData, "put_xmlData: Error - unable to get internal IUnknown object.",
                                                            "put_xmlData: Error - unable to query internal dataUnion object.");
        return inner_->put_xmlDataUnion(ticket.get());
    });
}
