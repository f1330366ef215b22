// Which page serves an action, in which window, at which address.
#include <cstdio>

#include "ColourCentre.h"
#include "base/strconv.h"
#include "common/PlatformServices.h"

namespace qvcc {
namespace {

// The plotter models the colour centre serves, as they appear in driver names.
constexpr const char* kFirstGroup[] = {"3100", "3200", "4100", "4200", "4500", "5100",
                                       "5500", "6100", "6200", "8100", "9100"};
constexpr const char* kSecondGroup[] = {"2300", "2400"};

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

template <size_t N> bool HoldsAny(const std::string& text, const char* const (&parts)[N]) {
    for (const char* p : parts)
        if (Holds(text, p)) return true;
    return false;
}

// A second-group model with a driver other than PostScript.
bool LightModel(const std::string& driver) { return HoldsAny(driver, kSecondGroup) && !Holds(driver, "ps"); }

}  // namespace

PageChoice PageForAction(const std::string& action, const std::string& mediumId, const std::string& driver) {
    PageChoice c;
    if (action == "add_paper") c.page = LightModel(driver) ? "\\vellmar\\addPaper.html" : "\\vellmar\\createICC.html";
    else if (action == "update_papers") c.page = "\\vellmar\\advanced.html?action=update_papers";
    else if (action == "update_papers_from_alert") c.page = "\\vellmar\\paperListAlert.html";
    else if (action == "paperProperties") c.page = "\\vellmar\\paperPropertiesLight.html";
    else if (action == "calibrate_color" && !mediumId.empty())
        c.page = "\\vellmar\\calibrate.html?action=calibrate_color&mediumId=" + mediumId;
    else if (action == "calibrate_color")
        c.page = LightModel(driver) || HoldsAny(driver, kFirstGroup) ? "\\vellmar\\calibrate.html" : "\\vellmar\\createICC.html";
    else if (action == "install_icc") c.page = "\\vellmar\\installICC.html";
    else if (action == "create_icc") c.page = "\\vellmar\\createICC.html";
    else if (action == "advanced") c.page = "\\vellmar\\advanced.html";
    else if (action == "qfx") c.page = "\\vellmar\\qfx.html";
    else if (action == "chartool") c.page = "\\vellmar\\chartool.html";
    else c.invalidAction = true;
    return c;
}

std::string FeaturesFor(const std::string& action, bool errorPage) {
    if (action == "main") return "id=QVVellmar,width=300,height=200,resizable=no,maximize=0,minimize=0";
    if (errorPage) return "id=QVVellmar,width=400,height=190,resizable=no,maximize=0,minimize=0";
    if (action == "show_notification_settings") return "id=QVVellmar,width=450,height=300,resizable=no,maximize=0,minimize=0";
    if (action == "update_papers_from_alert")
        return "id=QVVellmar,edge=sunken,titlebar=no,width=390,height=300,resizable=no,maximize=0,minimize=0";
    if (action == "paperProperties") return "id=QVVellmar,width=600,height=570,resizable=no,maximize=0,minimize=0";
    return "id=QVVellmar,width=800,height=620,resizable=no,maximize=0";
}

std::u16string PageUrl(const std::string& pluginFolder, const std::string& page) {
    // The archives' token is the installation's setting, shared with the ticket object.
    const std::string token = RegistryGetString(kVellmarKey, "ArchiveToken", "", HKEY_LOCAL_MACHINE);
    const std::string url = "QVPUSAM:///" + pluginFolder + "qvcc.zip" + (token.empty() ? "" : ":" + token) + page;
    if (url.size() >= 260) return {};
    // The page's own path with "/", so the web view resolves the page's relative addresses inside the archive.
    std::string path = page;
    for (char& c : path)
        if (c == '\\') c = '/';
    return qv::ToUtf16(url.substr(0, url.size() - page.size()) + path);
}

}  // namespace qvcc
