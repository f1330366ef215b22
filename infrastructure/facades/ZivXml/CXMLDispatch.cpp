#include "CXMLDispatch.h"

using zivxml::kDispatchErrors;

CXMLDispatch::CXMLDispatch() {
    zivxml::CreateService(VIPROGID_XMLDispatcher, inner_, "Constructor: Error - unable to create private XMLDispatcher instance.");
}

// A failure of the service keeps the service's own error object; the facade only logs it.
HRESULT CXMLDispatch::ApplyHandler(BSTR handlerid, IXMLData* xmlData, BSTR xmlContextData, BSTR* xmlResult) {
    return qv::Guard(kDispatchErrors, [&] {
        qv::ComPtr<IXMLDataUnion> ticket = zivxml::TicketOf(xmlData, "ApplyHandler: Error - unable to get internal IUnknown object.",
                                                            "ApplyHandler: Error - unable to query for internal IXMLDataUnion object.");
        HRESULT hr = inner_->ApplyHandler(handlerid, ticket.get(), xmlContextData, xmlResult);
        if (FAILED(hr)) QV_LOG(1, "ApplyHandler: Error - call to internal ApplyHandler returned a failure.");
        return hr;
    });
}

HRESULT CXMLDispatch::ProcessXML(IXMLData* xmlDirectives, IXMLData* xmlData, BSTR params, ULONG options, BSTR asyncId,
                                 BSTR* xmlResult) {
    return qv::Guard(kDispatchErrors, [&] {
        qv::ComPtr<IXMLDataUnion> directives = zivxml::TicketOf(
            xmlDirectives, "ProcessXML: Error - Unable to retreive internal IUnknown object for xmlDirectives parameter.",
            "ProcessXML: Error - Unable to retreive query XMLDataUnion object for xmlDirectives parameter.");
        qv::ComPtr<IXMLDataUnion> data =
            zivxml::TicketOf(xmlData, "ProcessXML: Error - Unable to retreive internal IUnknown object for xmlData parameter.",
                             "ProcessXML: Error - Unable to query internal XMLDataUnion object for xmlData parameter.");
        HRESULT hr = inner_->ProcessXML(directives.get(), data.get(), params, options, asyncId, xmlResult);
        if (FAILED(hr)) QV_LOG(1, "ProcessXML: Error - call to internal ProcessXML() returned a failure.");
        return hr;
    });
}
