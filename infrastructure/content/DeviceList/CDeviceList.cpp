#include "CDeviceList.h"

#include "ContentXml.h"

namespace devlist {

const content::ListKind kKind{"CDeviceList", u"DeviceList", "./Device", "Device", u"RADIZ.DeviceContent.1",
                              "CDeviceList::FromXML(), CPXPathDevices: %s, count: %d", &IContent::get_PortID, 256};

CDeviceList::CDeviceList() : RecordListObject(kKind) {}

}  // namespace devlist
