// The device list "RADIZ.DeviceList": device records keyed by PortID (at
// most 256), walked through IIterator (also its IDispatch) and stored
// through IContentXML (or, in process, read from a parsed element); the port
// map hands its query results out in one.
// Apartment-threaded, no lock.
#pragma once
#include "ContentXml.h"
#include "DeviceList.h"
#include "RecordList.h"

namespace devlist {

class CDeviceList final
    : public qv::AggregatableComObject<CDeviceList, qv::DispatchImpl<CDeviceList, IIterator>,
                                       qv::DispatchImpl<CDeviceList, IDeviceList>,
                                       qv::DispatchImpl<CDeviceList, IContentXML>, IContentNode> {
public:
    CDeviceList();
    QV_DECL_IIterator
    QV_DECL_IContentXML
    HRESULT FromNode(xmlNodePtr element) override;

private:
    ~CDeviceList() override;
    content::RecordList list_;
};

}  // namespace devlist
