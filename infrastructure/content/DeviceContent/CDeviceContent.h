// The device record "RADIZ.DeviceContent": the device half of IContent, its
// XML form and its use as a query (IDeviceContent). IDispatch is IContent,
// so scripts see the property set. Apartment-threaded: one thread at a time
// uses a record, and it takes no lock.
#pragma once
#include <array>
#include "ContentXml.h"
#include "DeviceContent.h"
#include "com/owners.h"

namespace devcontent {

class CDeviceContent final
    : public qv::AggregatableComObject<CDeviceContent, qv::DispatchImpl<CDeviceContent, IContent>,
                                       qv::DispatchImpl<CDeviceContent, IDeviceContent>,
                                       qv::DispatchImpl<CDeviceContent, IContentXML>, IContentNode> {
public:
    CDeviceContent();
    QV_DECL_IContent
    QV_DECL_IDeviceContent
    QV_DECL_IContentXML
    HRESULT FromNode(xmlNodePtr element) override;

private:
    ~CDeviceContent() override;
    HRESULT PutSet(qv::Bstr& field, BSTR value);
    HRESULT Read(xmlNodePtr element);
    // The text fields in the order of the property table.
    std::array<qv::Bstr*, 11> Fields();
    // Takes (or, with clear, empties) each field other sets, and its services.
    HRESULT ApplyWhatIsSet(IDeviceContent* other, bool clear);

    qv::Bstr portId_, friendlyName_, model_, connectionType_, address_, hostName_, addressType_, portNumber_,
        ewsUri_, pnpId_, otherInfo_;
    qv::ComPtr<IUnknown> serviceList_;
    bool serviceListSet_ = false;
    bool nothingSet_ = true;
};

}  // namespace devcontent
