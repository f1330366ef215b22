// DAXDM: a device's whole device-model document, fetched through the
// device-data facades once per device and session, is the view every XPath
// of a rule is selected on.
#pragma once
#include <string>

#include "DataAdaptor.h"
#include "com/object.h"

namespace daxdm {

class CDataXdm final : public qv::ComObject<CDataXdm, qv::DispatchImpl<CDataXdm, IDataAdaptor>, IDataAdaptorSession> {
public:
    CDataXdm();
    QV_DECL_IDataAdaptor
    HRESULT BeginSession() override;

    // The longest device-model document the view takes, in characters.
    static constexpr size_t kMaxDocument = 32u << 20;

private:
    ~CDataXdm() override = default;
    HRESULT Fetch(IDevice* device, std::u16string& doc);
    qv::ComPtr<IXMLDOMDocument2> view_;
    std::u16string deviceId_;  // whose document the view holds; empty for none
};

}  // namespace daxdm
