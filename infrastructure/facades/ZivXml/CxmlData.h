// "RADIZ.ASIXMLData": holds one ticket and forwards its properties.
#pragma once
#include "FacadeSupport.h"

class CxmlData final : public qv::ComObject<CxmlData, qv::DispatchImpl<CxmlData, IXMLData>> {
public:
    CxmlData();

    QV_FORWARD_IXMLData_GUARDED(ticket_, zivxml::kDataErrors)

private:
    ~CxmlData() override = default;
    qv::ObjectLog log_{"RADIZ.ASIXMLData"};
    qv::ComPtr<IXMLDataUnion> ticket_;
};
