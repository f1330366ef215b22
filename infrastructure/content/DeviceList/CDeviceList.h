// The device list "RADIZ.DeviceList": device records keyed by PortID (at
// most 256), walked through IIterator (also its IDispatch) and stored
// through IContentXML (or, in process, read from a parsed element); the port
// map hands its query results out in one.
// Apartment-threaded, no lock.
#pragma once
#include "DeviceList.h"
#include "RecordList.h"

namespace devlist {

class CDeviceList final : public content::RecordListObject<CDeviceList, IDeviceList> {
public:
    CDeviceList();

private:
    ~CDeviceList() override = default;
};

}  // namespace devlist
