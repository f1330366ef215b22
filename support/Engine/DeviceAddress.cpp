/*
 * Answers questions about a Device by going from its kind and ID to a print queue, a service
 * object or a device-data document. The port lookup builds on the queue name, and the product
 * number on the device-data document. Each public function refuses null pointers and clears its
 * output before other work, so a caller that fails later finds null there.
 */
#include "DeviceAddress.h"

#include <vector>

#include "PUService.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "spool/spool.h"
#include "xml/msxml.h"

namespace engine {
namespace {

using qv::Bstr;
using qv::ComPtr;
namespace adaptor = qv::support::adaptor;

// Asks GetPrinterW twice: the first call, without a buffer, only reports the size needed, and the
// second fills a buffer of that size. The port name points into that buffer and is therefore
// copied out before it goes away. The handle is closed on success and on failure alike.
bool QueuePort(const std::u16string& printer, std::u16string& port) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    bool ok = false;
    if (needed) {
        std::vector<BYTE> buf(needed);
        if (GetPrinterW(h, 2, buf.data(), needed, &needed)) {
            auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
            if (info->pPortName) port = info->pPortName, ok = true;
        }
    }
    ClosePrinter(h);
    return ok;
}

}  // namespace

HRESULT GetDeviceIPAddress(IDevice* device, BSTR* address) {
    if (!device || !address) return E_POINTER;
    *address = nullptr;
    std::u16string a;
    HRESULT hr = adaptor::DeviceIPAddress(device, a);
    return FAILED(hr) ? hr : qv::ReturnText(a, address);
}

HRESULT GetDevicePrinterName(IDevice* device, BSTR* name) {
    if (!device || !name) return E_POINTER;
    *name = nullptr;
    DeviceIDType type{};
    Bstr id;
    if (FAILED(device->get_IDType(&type)) || FAILED(device->get_ID(id.put())) || !id.get()) return E_FAIL;
    // For this kind the ID is itself the queue name, so no service is asked. The other accepted
    // kinds take the friendly name from their service object.
    if (type == PrinterInPrintersFolder) return qv::ReturnText(qv::View(id.get()), name);
    if (type < IPAddress || type > MorvikURI) return E_FAIL;
    ComPtr<IUnknown> service;
    ComPtr<IPUService> svc;
    if (HRESULT hr = adaptor::DeviceService(device, service); FAILED(hr)) return hr;
    if (!service || FAILED(service.As(svc))) return E_FAIL;
    HRESULT hr = svc->get_friendlyName(name);
    // S_FALSE counts as success in COM, so passing it on would let a caller take a missing name
    // for a real one.
    return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT GetDevicePrinterPort(IDevice* device, BSTR* port) {
    if (!device || !port) return E_POINTER;
    *port = nullptr;
    Bstr name;
    // Success alone is not enough: the name is also tested for null before it is viewed as text. A
    // failure here or in the queue lookup is reported as plain E_FAIL.
    if (FAILED(GetDevicePrinterName(device, name.put())) || !name.get()) return E_FAIL;
    std::u16string p;
    if (!QueuePort(std::u16string(qv::View(name.get())), p)) return E_FAIL;
    return qv::ReturnText(p, port);
}

HRESULT GetDeviceXdmData(IDevice* device, BSTR xdmPath, BSTR* document) {
    if (!device || !xdmPath || !document) return E_POINTER;
    *document = nullptr;
    DeviceIDType type{};
    if (HRESULT hr = device->get_IDType(&type); FAILED(hr)) return hr;
    ComPtr<IUnknown> service;
    if (HRESULT hr = adaptor::DeviceService(device, service); FAILED(hr)) return hr;
    // The clients are chosen by the device's kind, which is why the kind is read first and its
    // failure ends the call.
    adaptor::XdmServiceClients clients(type);
    std::u16string text;
    HRESULT hr = clients.GetData(service.get(), std::u16string(qv::View(xdmPath)), adaptor::DevicePrefixes(), text);
    return FAILED(hr) ? hr : qv::ReturnText(text, document);
}

HRESULT GetDeviceProductNumber(IDevice* device, BSTR* number) {
    if (!device || !number) return E_POINTER;
    *number = nullptr;
    ComPtr<IXMLDOMDocument2> doc;
    // The parser is created before the device is asked, so a missing parser costs no device
    // request.
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, doc.put_void());
    if (FAILED(hr)) return hr;
    Bstr text;
    if (FAILED(hr = GetDeviceXdmData(device, Bstr(u"/xdm:Device/xdm:Information/xdm:Component/dd:ProductNumber").get(),
                                     text.put())))
        return hr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // loadXML reports malformed text through its flag as well as its result, so both are tested.
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok) return E_FAIL;
    ComPtr<IXMLDOMNodeList> nodes;
    // Matching on local-name() finds the element under whatever prefix the document uses, with no
    // namespace declared to the parser. If several components carry a number, the first in
    // document order is returned.
    if (FAILED(hr = doc->selectNodes(Bstr(u"//*[local-name()='ProductNumber']").get(), nodes.put()))) return hr;
    ComPtr<IXMLDOMNode> first;
    // Asking for an item past the end of a list succeeds with a null node, so an empty list is
    // caught by the test on first.
    if (!nodes || FAILED(nodes->get_item(0, first.put())) || !first) return E_FAIL;
    return first->get_text(number);
}

}  // namespace engine
