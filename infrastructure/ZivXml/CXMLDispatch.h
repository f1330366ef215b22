// "RADIZ.ASIXMLDispatch": the XML dispatcher for scripts.
#pragma once
#include <optional>
#include "FacadeSupport.h"

class CXMLDispatch final : public qv::ComObject<CXMLDispatch, qv::DispatchImpl<CXMLDispatch, IXMLDispatch>> {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    HRESULT Init();

    HRESULT RegisterHandler(BSTR handlerid, BSTR handlerProgId, LONG options) override;
    HRESULT UnregisterHandler(BSTR handlerid) override;
    HRESULT get_handlerList(BSTR* xmlStream) override;
    HRESULT GetHandlerInfo(BSTR handlerid, BSTR* xmlStream) override;
    HRESULT ApplyHandler(BSTR handlerid, IXMLData* xmlData, BSTR xmlContextData, BSTR* xmlResult) override;
    HRESULT ProcessXML(IXMLData* xmlDirectives, IXMLData* xmlData, BSTR params, ULONG options, BSTR asyncId,
                       BSTR* xmlResult) override;

private:
    std::optional<zivxml::FacadeLog> log_;
    qv::ComPtr<IXMLDispatcher> inner_;
};
