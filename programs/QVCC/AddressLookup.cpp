// Where the printer is: its address from the colour-centre device list, and
// the ticket object told of it.
#include <regex>

#include "ColourCentre.h"
#include "CCDeviceList.h"
#include "ICCParameters.h"
#include "TicketComm.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "spool/spool.h"

namespace qvcc {
namespace {

// The maker's plotter line at the start of a model text.
bool PlotterModel(const std::string& model) {
    // Built once, on first use. match_continuous ties the match to the start of the text, and the
    // rest is free: "qv  plotara 24" fits, "New QV Plotara" does not.
    static const std::regex kLine("QV[ ]+Plotara", std::regex::icase);
    return std::regex_search(model, kLine, std::regex_constants::match_continuous);
}

// An empty port or mac means unknown and is never taken as equal to another empty one.
struct Queue {
    std::u16string name, port, mac;
};

// Gives an empty string when the queue cannot be opened or has no such string value.
std::u16string MacOf(const std::u16string& name) {
    HANDLE p = nullptr;
    std::u16string n = name;
    if (!OpenPrinterW(n.data(), &p, nullptr)) return {};
    char16_t buf[64] = {};
    DWORD type = 0, needed = 0;
    // Two bytes are held back, so the zeroed last character ends the text even if the stored data
    // has no terminator.
    const DWORD r = GetPrinterDataExW(p, u"PrinterDriverData", u"PUMacAddress", &type, reinterpret_cast<BYTE*>(buf), sizeof buf - 2, &needed);
    ClosePrinter(p);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buf) : std::u16string();
}

std::vector<Queue> Queues() {
    std::vector<Queue> out;
    DWORD needed = 0, count = 0;
    // Only asks how many bytes are needed; zero means there is nothing to list. If the second call
    // fails, the result is empty too.
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
    if (!needed) return out;
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), needed, &needed, &count)) return out;
    // The names and ports are pointers into buf, so they are copied into the Queue while buf is
    // alive.
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
        Queue q{info[i].pPrinterName ? info[i].pPrinterName : u"", info[i].pPortName ? info[i].pPortName : u"", {}};
        q.mac = MacOf(q.name);
        out.push_back(q);
    }
    return out;
}

}  // namespace

// Compares every queue with the named one only, by port or by MAC. With A on port P1, B on P1, C
// on P2 with A's MAC and D on P3 without one, asking for A gives A, B and C. The result keeps the
// enumeration order, and a name that is not installed comes back alone.
std::vector<std::string> InstalledPrinterList(const std::string& name) {
    const std::u16string wide = qv::ToUtf16(name);
    const std::vector<Queue> queues = Queues();
    // Points into queues, which is not changed afterwards, so the address comparison below
    // identifies the queue itself.
    const Queue* self = nullptr;
    for (const Queue& q : queues)
        if (q.name == wide) self = &q;
    std::vector<std::string> out;
    if (!self) return {name};
    for (const Queue& q : queues) {
        const bool samePort = !q.port.empty() && q.port == self->port;
        const bool sameMac = !q.mac.empty() && q.mac == self->mac;
        if (&q == self || samePort || sameMac) out.push_back(qv::ToUtf8(q.name));
    }
    return out;
}

// E_FAIL means that no device matched, and then neither output is touched. A DOM that cannot be
// created or text that cannot be loaded throws CPComError instead. Document order decides between
// several matches, not the order of names.
HRESULT FindPrinterInDocument(const std::u16string& document, const std::vector<std::string>& names, std::string* address,
                              std::string* model) {
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&why);
    if (!doc) throw CPComError(FAILED(why) ? why : E_FAIL);
    // The load must be complete before the nodes are selected, and it neither validates nor
    // fetches external parts.
    doc->put_async(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);
    if (!qv::dom::LoadXml(doc.get(), document)) throw CPComError(E_FAIL);
    qv::ComPtr<IXMLDOMNodeList> devices = qv::dom::SelectNodes(doc.get(), u"/DeviceList/Device");
    for (long i = 0, n = qv::dom::Length(devices.get()); i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> device = qv::dom::Item(devices.get(), i);
        qv::ComPtr<IXMLDOMNode> friendly = qv::dom::SelectSingle(device.get(), u"./FriendlyName");
        const std::string text = friendly ? qv::ToUtf8(qv::dom::Text(friendly.get())) : std::string();
        if (text.empty()) continue;
        for (const std::string& name : names) {
            if (name != text) continue;
            qv::ComPtr<IXMLDOMNode> m = qv::dom::SelectSingle(device.get(), u"./Model");
            const std::string modelText = m ? qv::ToUtf8(qv::dom::Text(m.get())) : std::string();
            // A matching name on another model does not end the search; a later device may still
            // fit.
            if (!PlotterModel(modelText)) continue;
            qv::ComPtr<IXMLDOMNode> a = qv::dom::SelectSingle(device.get(), u"./Address");
            *address = a ? qv::ToUtf8(qv::dom::Text(a.get())) : std::string();
            *model = modelText;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Tries all queue names of the same device, since the list may know it under another one.
// Exceptions from the document search pass through.
HRESULT FindPrinterInDeviceList(const std::string& name, std::string* address, std::string* model) {
    return FindPrinterInDocument(BuildDeviceListXml(), InstalledPrinterList(name), address, model);
}

// The address travels as the "Host" entry of a parameter container. Both objects are created
// before it is set, and the first failure is returned as it is.
HRESULT SetTicketAddress(const std::string& address) {
    CPComPtr<IICCParametersContainer> params;
    HRESULT hr = params.CreateInstance(u"RAZAD.ICCParameters");
    if (FAILED(hr)) return hr;
    CPComPtr<ITicketComm> ticket;
    hr = ticket.CreateInstance(u"RAZAD.TicketComm");
    if (FAILED(hr)) return hr;
    hr = params->Set(qv::Bstr(u"Host"), qv::Bstr(qv::ToUtf16(address)));
    if (FAILED(hr)) return hr;
    return ticket->SetAddress(params.Get(), nullptr);
}

}  // namespace qvcc
