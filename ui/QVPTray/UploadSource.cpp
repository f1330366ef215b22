// The uploader's devices from the device data manager and their documents
// from the service facades.
#include "UploadSource.h"

#include <unistd.h>
#include "IPUXDMAccessEx.h"
#include "UiLog.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/DeviceNamespaces.h"
#include "common/CPComPtr.h"

namespace tray {
namespace {

// The maker's large-format models that collect usage data, and the table's end marker.
const char* const kSupportedModels[] = {
    "Tessaly Kestrel 24",  "Tessaly Kestrel 44",  "Tessaly Kestrel 60",  "Tessaly Osprey 24",   "Tessaly Osprey 44",
    "Tessaly Osprey 60",   "Tessaly Heron 24",    "Tessaly Heron 36",    "Tessaly Heron 44",    "Tessaly Plover 24",
    "Tessaly Plover 36",   "Tessaly Plover 44",   "Tessaly Merlin 24",   "Tessaly Merlin 44",   "Tessaly Merlin 60",
    "Tessaly Lanner 24",   "Tessaly Lanner 44",   "Tessaly Lanner 64",   "Tessaly Avocet 36",   "Tessaly Avocet 44",
    "Tessaly Avocet 60",   "Tessaly Shrike 24",   "Tessaly Shrike 44",   "Tessaly Shrike 60",   "Tessaly Godwit 36",
    "Tessaly Godwit 44",   "Tessaly Godwit 64",   "Tessaly Curlew 24",   "Tessaly Curlew 36",   "Tessaly Curlew 44",
    "Tessaly Dunlin 24",   "Tessaly Dunlin 44",   "Tessaly Dunlin 60",   "Tessaly Egret 36",    "Tessaly Egret 44",
    "Tessaly Egret 64",    "Tessaly Gannet 24",   "Tessaly Gannet 44",   "Tessaly Gannet 60",   "Tessaly Harrier 24",
    "Tessaly Harrier 36",  "Tessaly Harrier 44",  "Tessaly Ibis 44",     "Tessaly Ibis 60",     "Tessaly Ibis 64",
    "Tessaly Jacana 24",   "Tessaly Jacana 36",   "Tessaly Jacana 44",   "Tessaly Kittiwake 44", "Tessaly Kittiwake 60",
    "Tessaly Kittiwake 64", "Tessaly Lapwing 24", "Tessaly Lapwing 36",  "Tessaly Lapwing 44",  "Tessaly Nightjar 44",
    "Tessaly Nightjar 60", "Tessaly Nightjar 64", "end_devices_list"};

// The device model's namespaces on the printers' schema host, as every
// other reader of device data names them.
constexpr char16_t kPrefixes[] =
    u"<Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/xdm/1.1/</URL>"
    u"</PrefixMap><PrefixMap><Prefix>dd</Prefix>"
    u"<URL>http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/dictionaries/1.0/</URL></PrefixMap></Prefixes>";

// An attribute's text; false when it is absent or no text.
bool Attribute(IDOMFXObject* o, const char16_t* name, std::string& text) {
    qv::Variant v;
    if (FAILED(o->GetAttribute(qv::Bstr(name), 0, &v.v)) || v.v.vt != VT_BSTR) return false;
    text = qv::ToUtf8(v.v.bstrVal);
    return true;
}

}  // namespace

bool IsSupportedModel(const std::string& model) {
    for (const char* m : kSupportedModels) {
        if (std::string(m) == "end_devices_list") break;
        if (model == m) return true;
    }
    return false;
}

HRESULT DevicesOf(IDOMFXObject* root, UploadDevices& devices) {
    devices.clear();
    qv::ComPtr<IDOMFXObject> all;
    HRESULT hr = root->GetObjectById(qv::Bstr(u"AllDevices"), nullptr, VARIANT_FALSE, all.put());
    if (FAILED(hr) || !all) return FAILED(hr) ? hr : E_FAIL;
    qv::ComPtr<IDOMFXObjectCollection> found;
    hr = all->GetObjectsByType(found.put(), qv::Bstr(u"Device"), nullptr, 5);
    if (FAILED(hr) || !found) return FAILED(hr) ? hr : E_FAIL;
    ULONG count = 0;
    found->get_Count(&count);
    for (ULONG i = 0; i < count; ++i) {
        qv::Variant index;
        index.v.vt = VT_I4;
        index.v.lVal = static_cast<LONG>(i);
        qv::ComPtr<IDOMFXObject> o;
        if (FAILED(found->Item(index.v, nullptr, o.put())) || !o) continue;
        std::string supported;
        // The data manager writes every stored value of a device, empty when it was never set: an empty one says nothing.
        if (Attribute(o.get(), u"supported", supported) && !supported.empty() && supported != "true") continue;
        UploadDevice d;
        Attribute(o.get(), u"id", d.id);
        Attribute(o.get(), u"serviceuri", d.serviceUri);
        Attribute(o.get(), u"serviceid", d.serviceId);
        Attribute(o.get(), u"model", d.model);
        if (IsSupportedModel(d.model)) devices.push_back(std::move(d));
    }
    return S_OK;
}

HRESULT DataManagerSource::Devices(UploadDevices& devices) {
    devices.clear();
    qv::ComPtr<IDOMFXDocument> doc;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void());
    if (SUCCEEDED(hr)) hr = doc->put_Properties(12);
    if (SUCCEEDED(hr))
        hr = doc->put_ModuleMappings(
            qv::Bstr(u"<Modules><Module id='DataManager' progid='ZEZOD.DataManagerSingleton'/></Modules>"));
    if (SUCCEEDED(hr)) hr = doc->Load(qv::Bstr(u"<DataManager/>"));
    qv::ComPtr<IDOMFXObject> root;
    if (SUCCEEDED(hr)) hr = doc->get_DocumentObject(root.put());
    if (SUCCEEDED(hr) && !root) hr = E_FAIL;
    return SUCCEEDED(hr) ? DevicesOf(root.get(), devices) : hr;
}

HRESULT DataManagerSource::Document(const UploadDevice& device, std::string& xml) {
    xml.clear();
    qv::ComPtr<IInitializer> init;
    qv::ComPtr<IPUXDMAccessEx> data;
    qv::ComPtr<IPUListServices> list;
    // Through the platform's services, so the out-of-process list is honoured.
    HRESULT hr = qv::CreateByProgId(VIPROGID_Initializer, init);
    if (SUCCEEDED(hr)) hr = init->Initialize(static_cast<ULONG>(getpid()));
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(u"RADIZ.ASIPUXDMAccessEx", data);
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_PUListServices, list);
    if (FAILED(hr)) return hr;
    const qv::Bstr id(qv::ToUtf16(device.serviceId)), uri(qv::ToUtf16(device.serviceUri));
    qv::ComPtr<IUnknown> service;
    for (int i = 0; i < 3 && !service; ++i) list->GetService(id, uri, service.put());
    if (!service) return E_UNEXPECTED;
    const qv::Bstr path(u"/xdm:Device//*"), prefixes(kPrefixes);
    hr = E_FAIL;
    for (int i = 0; i < 2 && hr != S_OK; ++i) {
        qv::Bstr exception, document;
        hr = data->GetData(service.get(), path, prefixes, exception.put(), document.put());
        // The document stays Unicode: it is form-encoded as UTF-8, nothing replaced.
        if (hr == S_OK) xml = qv::ToUtf8(document.get());
    }
    return hr;
}

}  // namespace tray
