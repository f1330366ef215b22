// "RADIZ.ASIXMLData": holds one ticket and forwards its properties.
#pragma once
#include "FacadeSupport.h"

class CxmlData final : public qv::ComObject<CxmlData, qv::DispatchImpl<CxmlData, IXMLData>> {
public:
    CxmlData();
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    QV_FORWARD_IXMLData_GUARDED(ticket_, zivxml::kDataErrors)

private:
    ~CxmlData() override = default;
    zivxml::FacadeLog log_{"RADIZ.ASIXMLData"};
    qv::ComPtr<IXMLDataUnion> ticket_;
};
