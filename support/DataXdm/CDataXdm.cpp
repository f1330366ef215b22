#include "CDataXdm.h"

#include "common/CPException.h"
#include "DeviceServices.h"
#include "common/DeviceNamespaces.h"
#include "com/owners.h"

namespace daxdm {

namespace ad = qv::support::adaptor;
using namespace ::adaptor;

namespace {
const std::u16string kNamespaces =
    u"xmlns:xdm=\"" + std::u16string(qv::devicens::kXdm) + u"\" xmlns:dd=\"" + qv::devicens::kDictionaries + u"\"";
}

CDataXdm::CDataXdm() {
    const HRESULT hr = ad::CreateView(view_, kNamespaces.c_str());
    if (FAILED(hr)) throw CPException("the view cannot be made", hr);
}

HRESULT CDataXdm::get_Location(BSTR* pVal) {
    if (pVal) *pVal = nullptr;
    return ad::NoLocation(pVal);
}
HRESULT CDataXdm::put_Location(BSTR newVal) { return ad::NoLocation(newVal); }
HRESULT CDataXdm::GetXpath(BSTR inputValue, BSTR* outputXPath) {
    if (outputXPath) *outputXPath = nullptr;
    return ad::NoConversion(inputValue, outputXPath);
}

HRESULT CDataXdm::BeginSession() {
    deviceId_.clear();
    return S_OK;
}

// The device's document through the device-data clients of its kind.
HRESULT CDataXdm::Fetch(IDevice* device, std::u16string& doc) {
    DeviceIDType kind = UnKnown;
    device->get_IDType(&kind);
    qv::ComPtr<IUnknown> service;
    HRESULT hr = ad::DeviceService(device, service);
    if (FAILED(hr)) return hr;
    if (!service) return S_FALSE;
    // The device element whole: its descendants one by one ("/xdm:Device//*")
    // come back as a run of fragments that no view can load.
    return ad::XdmServiceClients(kind).GetData(service.get(), u"/xdm:Device", ad::DevicePrefixes(), doc);
}

HRESULT CDataXdm::GetData(BSTR xPath, BSTR type, IDevice* pDevice, IXMLDOMNodeList** resultList) {
    ad::DeviceFields device;
    HRESULT hr = ad::CheckArguments(xPath, type, reinterpret_cast<void**>(resultList), pDevice, true, &device);
    if (FAILED(hr)) return hr;
    if (!view_) return kNoView;
    if (device.id != deviceId_ || deviceId_.empty()) {
        std::u16string doc;
        hr = Fetch(pDevice, doc);
        if (FAILED(hr)) return kSourceUnread;
        // A view that did not load holds no device's document: the next call
        // for the earlier device reads it again rather than finding nothing.
        deviceId_.clear();
        if (doc.size() > kMaxDocument) return kNoView;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(view_->loadXML(qv::Bstr(doc), &loaded)) || !loaded) return kNoView;
        deviceId_ = device.id;
    }
    return ad::Select(view_.get(), xPath, resultList);
}

HRESULT CDataXdm::GetDocument(BSTR xPath, BSTR type, IDevice* pDevice, BSTR* xmlDoc) {
    if (!xmlDoc) return E_POINTER;
    *xmlDoc = nullptr;
    qv::ComPtr<IXMLDOMNodeList> list;
    const HRESULT hr = GetData(xPath, type, pDevice, list.put());
    if (FAILED(hr)) return hr;
    return ad::WholeView(view_.get(), xmlDoc);
}

}  // namespace daxdm
