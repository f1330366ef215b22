#include "CDeviceList.h"

#include "ContentXml.h"

namespace devlist {
namespace {

const content::ListKind kKind{"CDeviceList", u"DeviceList", "./Device", "Device", u"RADIZ.DeviceContent.1",
                              "CDeviceList::FromXML(), CPXPathDevices: %s, count: %d", &IContent::get_PortID, 256};
content::LiveCount gLive("CDeviceList");

}  // namespace

CDeviceList::CDeviceList() : list_(kKind) { gLive.Constructed(); }
CDeviceList::~CDeviceList() { gLive.Destroyed(); }

HRESULT CDeviceList::Next(IContent** c) { return list_.Next(c); }
HRESULT CDeviceList::Prev(IContent** c) { return list_.Prev(c); }
HRESULT CDeviceList::Add(IContent* c) { return list_.Add(c); }
HRESULT CDeviceList::First(IContent** c) { return list_.First(c); }
HRESULT CDeviceList::Last(IContent** c) { return list_.Last(c); }
// The argument is a port id, whatever its declared name says.
HRESULT CDeviceList::Find(BSTR portId, IContent** c) { return list_.Find(portId, c); }
HRESULT CDeviceList::get_Size(ULONG* n) { return list_.Size(n); }
HRESULT CDeviceList::Remove(BSTR portId) { return list_.Remove(portId); }
HRESULT CDeviceList::ToXML(BSTR* xml) { return list_.ToXML(xml); }
HRESULT CDeviceList::FromXML(BSTR xml) { return list_.FromXML(xml); }
HRESULT CDeviceList::FromNode(xmlNodePtr element) { return list_.FromNode(element); }

}  // namespace devlist
