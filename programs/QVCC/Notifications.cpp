// Pending paper-list notifications, written by the colour-centre alert
// handlers into the user's hive: one value per printer (name in UTF-8,
// data the address), each checked once after a window has closed.
#include <cstdlib>
#include <set>

#include "ColourCentre.h"
#include "ICCParameters.h"
#include "TicketComm.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "spool/spool.h"
#include "ui/dialogs.h"

namespace qvcc {
namespace {

// The part after an "N_" that is not at the start; "-1" otherwise.
std::string AfterMarker(const std::string& text) {
    const size_t at = text.find("N_");
    return at != std::string::npos && at > 0 ? text.substr(at + 2) : std::string("-1");
}

// The first pending notification not kept back in this run: printer name and address.
bool FirstPending(const std::set<std::string>& kept, std::string* printer, std::string* address) {
    for (const std::string& name : RegistryValueNames(kNotificationsKey, HKEY_CURRENT_USER)) {
        if (kept.count(name)) continue;
        *printer = name;
        *address = RegistryGetString(kNotificationsKey, name, "", HKEY_CURRENT_USER);
        return true;
    }
    return false;
}

}  // namespace

std::string GetPaperListVersion(const std::string& printer) {
    std::u16string name = qv::ToUtf16(printer);
    HANDLE p = nullptr;
    if (!OpenPrinterW(name.data(), &p, nullptr)) return {};
    char16_t buf[128] = {};
    DWORD type = 0, needed = 0;
    const DWORD r = GetPrinterDataExW(p, u"PrinterDriverData\\PaperList", u"Version", &type, reinterpret_cast<BYTE*>(buf),
                                      sizeof buf - 2, &needed);
    ClosePrinter(p);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    return AfterMarker(qv::ToUtf8(std::u16string(buf)));
}

HRESULT GetPrinterPaperListVersion(const std::string& address, std::string* version) {
    version->clear();
    CPComPtr<IICCParametersContainer> params;
    HRESULT hr = params.CreateInstance(u"RAZAD.ICCParameters");
    if (FAILED(hr)) return hr;
    CPComPtr<ITicketComm> ticket;
    if (FAILED(hr = ticket.CreateInstance(u"RAZAD.TicketComm"))) return hr;
    if (FAILED(hr = params->Set(qv::Bstr(u"Host"), qv::Bstr(qv::ToUtf16(address))))) return hr;
    if (FAILED(hr = ticket->SetAddress(params.Get(), nullptr))) return hr;
    qv::Bstr result;
    if (FAILED(hr = ticket->GetMediumListVersionRequest(params.Get(), result.put()))) return hr;
    qv::Bstr text;
    if (SUCCEEDED(params->Get(qv::Bstr(u"GetMediumListVersionRequest.Version"), text.put())) && !text.view().empty())
        *version = AfterMarker(text.utf8());
    return S_OK;
}

std::optional<std::vector<std::string>> CheckPaperListNotifications(std::set<std::string>* kept) {
    if (RegistryGetString(kVellmarKey, "Notification", "", HKEY_CURRENT_USER) != "on") return std::nullopt;
    std::string printer, address;
    if (!FirstPending(*kept, &printer, &address)) return std::nullopt;
    std::string stored = GetPaperListVersion(printer);
    if (stored.empty()) stored = "-1";
    QV_LOG(3, "Media List version in the registry %s", stored.c_str());
    std::string current;
    if (FAILED(GetPrinterPaperListVersion(address, &current))) {
        // Kept for the next check: the printer could not be asked this time.
        QV_LOG(1, "The paper-list version of %s could not be read; the notification stays", printer.c_str());
        kept->insert(printer);
        return std::vector<std::string>{};
    }
    QV_LOG(3, "Media List version in the printer %s", current.c_str());
    RegistryDeleteValue(printer, kNotificationsKey, HKEY_CURRENT_USER);
    if (atol(stored.c_str()) == atol(current.c_str())) {
        QV_LOG(1, "No need to update paper list.");
        return std::vector<std::string>{};
    }
    QV_LOG(3, "Showing Notification for printer %s, address %s, medium version %s", printer.c_str(), address.c_str(), current.c_str());
    if (!GetColourCentreRunPath()) {
        const std::u16string text = u"The value RunCC wasn't found under the key SOFTWARE\\Corvanne\\Vellmar!";
        MessageBoxW(nullptr, text.c_str(), u"Vellmar Registry Error", MB_OK);
    }
    return std::vector<std::string>{printer, "en-us", address, "update_papers_from_alert"};
}

}  // namespace qvcc
