// The uploader's devices from the device data manager and their documents
// from the service facades.
#pragma once
#include "QVPDOMFX.h"
#include "Uploader.h"

namespace tray {

class DataManagerSource : public UploadSource {
public:
    HRESULT Devices(UploadDevices& devices) override;
    HRESULT Document(const UploadDevice& device, std::string& xml) override;
};

// The supported devices below the object "AllDevices" of a data-manager
// document: those whose "supported" attribute, when it is a text that is
// not empty, is "true", of a model of the supported-model table.
HRESULT DevicesOf(IDOMFXObject* root, UploadDevices& devices);
bool IsSupportedModel(const std::string& model);

}  // namespace tray
