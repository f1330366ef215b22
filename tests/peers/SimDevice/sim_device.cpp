// qvsimdevice ADDRESS PORT PACKAGE [NAME [MODEL]]: makes the simulated
// printer at http://ADDRESS:PORT/ one of the user's devices, as a user's
// installation knows a printer: its device in the port map (the job-control
// service "WSS1" over SOAP at that address, found by the address as a
// discovered device is), and its device in the user's device list, created
// through the list the content package's pages load (PACKAGE/devices.xml),
// so that the pages show it; of the model "QV Simulated" unless MODEL names
// another (one of the maker's, say). Exits 0 when both worked, 1 with a line
// on standard error when not, 2 for a wrong line.
// --colour first: the simulated colour printer (qvcfsim) at ADDRESS instead,
// whose paper management answers on PORT and calibration on PORT + 1: its
// device carries those two services, its name and model, as the colour
// centre finds a printer; it stays out of the utility's device list.
#include <cstdio>
#include <string>

#include "Content.h"
#include "PortMap.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "ui/ui.h"

namespace {

int Fail(const std::string& why, HRESULT hr) {
    std::fprintf(stderr, "qvsimdevice: %s (0x%08X)\n", why.c_str(), static_cast<unsigned>(hr));
    return 1;
}

// Only a loopback address and a port number: both go into an XML attribute.
bool Plain(const std::string& s, const char* allowed) {
    return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// The colour printer's two services, as service discovery stores them.
HRESULT AddColourServices(IIterator* list, const std::u16string& address, const std::u16string& port) {
    const std::u16string next = qv::ToUtf16(std::to_string(std::stoi(qv::ToUtf8(port)) + 1));
    for (const auto& [type, at] : {std::pair<std::u16string, std::u16string>{u"paper.management", port}, {u"paper.calibration", next}}) {
        qv::ComPtr<IContent> service;
        HRESULT hr = service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) return hr;
        service->put_ServiceID(qv::Bstr(type));
        service->put_ServiceType(qv::Bstr(type));
        service->put_ServiceAddress(qv::Bstr(u"http://" + address + u":" + at + u"/"));
        service->put_Transport(qv::Bstr(u"network"));
        if (FAILED(hr = list->Add(service.get()))) return hr;
    }
    return S_OK;
}

HRESULT AddToPortMap(const std::u16string& portId, const std::u16string& address, const std::u16string& url, bool colour,
                     const std::u16string& port, const std::u16string& name, const std::u16string& model) {
    qv::ComPtr<IContent> device, service;
    qv::ComPtr<IIterator> list;
    qv::ComPtr<IPortMap> map;
    HRESULT hr;
    if (FAILED(hr = device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER)) ||
        FAILED(hr = service.CoCreateInstance(u"RADIZ.ServiceContent.1", CLSCTX_INPROC_SERVER)) ||
        FAILED(hr = list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER)) ||
        FAILED(hr = map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER)))
        return hr;
    device->put_PortID(qv::Bstr(portId));
    // The local alert queue finds the service by the device's address.
    device->put_Address(qv::Bstr(address));
    device->put_AddressType(qv::Bstr(u"IP"));
    if (colour) {
        device->put_FriendlyName(qv::Bstr(name));
        device->put_Model(qv::Bstr(model));
        if (FAILED(hr = AddColourServices(list.get(), address, port)) || FAILED(hr = device->put_ServiceList(list.get()))) return hr;
        return map->Add(device.get());
    }
    service->put_ServiceID(qv::Bstr(u"WSS1"));
    service->put_ServiceAddress(qv::Bstr(url));
    service->put_Transport(qv::Bstr(u"SOAP"));
    if (FAILED(hr = list->Add(service.get())) || FAILED(hr = device->put_ServiceList(list.get()))) return hr;
    return map->Add(device.get());
}

HRESULT AddToDeviceList(const std::u16string& package, const std::u16string& element) {
    qv::ComPtr<IDOMFXDocument> doc;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IDOMFXDocument, doc.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = doc->Load(qv::Bstr(u"qvpuzip:///" + package + u"/devices.xml")))) return hr;
    qv::ComPtr<IDOMFXObject> self, found;
    doc->QueryInterface(IID_IDOMFXObject, self.put_void());
    if (!self || FAILED(hr = self->GetObjectById(qv::Bstr(u"AllDevices"), qv::Bstr(u""), VARIANT_FALSE, found.put())) || !found)
        return FAILED(hr) ? hr : E_FAIL;
    qv::ComPtr<IDSODevices> devices;
    if (FAILED(hr = found->QueryInterface(IID_IDSODevices, devices.put_void()))) return hr;
    qv::Bstr id;
    hr = devices->CreateDevice(qv::Bstr(element), id.put());
    // What the list posted to the other lists of the user goes before the tree does.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    found = nullptr;
    self->RemoveAll();
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool colour = argc > 1 && std::string(argv[1]) == "--colour";
    if (colour) --argc, ++argv;
    if (argc < 4 || argc > 6 || !Plain(argv[1], "0123456789.") || !Plain(argv[2], "0123456789") ||
        std::string(argv[1]).rfind("127.", 0) != 0) {
        std::fprintf(stderr, "usage: qvsimdevice [--colour] 127.X.Y.Z PORT PACKAGE.zip [NAME [MODEL]]\n");
        return 2;
    }
    const std::u16string address = qv::ToUtf16(argv[1]), port = qv::ToUtf16(argv[2]), package = qv::ToUtf16(argv[3]);
    const std::u16string name = argc >= 5 ? qv::ToUtf16(argv[4]) : u"Simulated printer";
    const std::u16string model = argc == 6 ? qv::ToUtf16(argv[5]) : u"QV Simulated";
    for (char16_t c : name + model)
        if (c == u'<' || c == u'&' || c == u'\'' || c == u'"') {
            std::fprintf(stderr, "qvsimdevice: a name or model holds no < & or quotes\n");
            return 2;
        }
    const std::u16string portId = u"IP_" + address, url = u"http://" + address + u":" + port + u"/";
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("no apartment", E_FAIL);
    int code = 0;
    HRESULT hr = AddToPortMap(portId, address, url, colour, port, name, model);
    if (FAILED(hr)) code = Fail("the port map did not take the device", hr);
    else if (colour)
        std::printf("qvsimdevice: %s is a colour printer at %s\n", qv::ToUtf8(name).c_str(), qv::ToUtf8(address).c_str());
    else if (FAILED(hr = AddToDeviceList(package, u"<Device model='" + model + u"' name='" + name + u"' supported='true' portid='" + portId +
                                                     u"' serviceid='" + (colour ? u"paper.management" : u"WSS1") + u"' serviceuri='" + url + u"' address='" + address + u"'/>")))
        code = Fail("the device list did not take the device", hr);
    else
        std::printf("qvsimdevice: %s is a device at %s\n", qv::ToUtf8(name).c_str(), qv::ToUtf8(url).c_str());
    CoUninitialize();
    return code;
}
