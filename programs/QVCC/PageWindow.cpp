// The chosen page in the browser window: its URL, features, placement and
// the values its scripts read, then the main loop until its work ends.
#include "ColourCentre.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "ui/dialogs.h"

namespace qvcc {
namespace {

// Sets one value; false (after the message) when the window refused it outright.
bool SetValue(IBrowserWindow* w, const char16_t* name, const std::string& value, const char16_t* what) {
    qv::Variant v{std::u16string_view(qv::ToUtf16(value))};
    if (w->SetEnvironment(qv::Bstr(name), v.v) != E_FAIL) return true;
    MessageBoxW(nullptr, what, u"QVPBrowser::SetEnvironment Error", MB_OK);
    return false;
}

}  // namespace

PageOutcome ShowPage(qv::ComPtr<IBrowserWindow> w, const PageRequest& r) {
    const std::u16string url = PageUrl(r.pluginFolder, r.page);
    if (url.empty() || FAILED(w->put_Url(qv::Bstr(url)))) {
        QV_LOG(1, "The page %s cannot be set", r.page.c_str());
        return PageOutcome::kSkipped;
    }
    const std::string& action = r.args.action;
    w->ParseFeatures(qv::Bstr(qv::ToUtf16(FeaturesFor(action, r.errorPage))), nullptr);
    w->ParseFeatures(qv::Bstr(qv::ToUtf16("icon=" + r.pluginFolder + "qvcc.ico")), nullptr);
    LONG left = -1, top = -1, width = -1, height = -1;
    if (action == "update_papers_from_alert" && !r.errorPage) {
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        left = area.right - 400, top = area.bottom - 310, width = 390, height = 300;
    }
    if (FAILED(w->Create(0, left, top, width, height, 0, 0))) {
        QV_LOG(1, "The page's window cannot be made");
        return PageOutcome::kSkipped;
    }
    if (action == "main") {
        if (!SetValue(w.get(), u"runSarvel", r.runPath, u"Error setting SarvelReg in IBrowser environment")) return PageOutcome::kEnd;
    } else if (!r.errorPage) {
        if (!SetValue(w.get(), u"host", r.args.address, u"Error setting Address in IBrowser environment") ||
            !SetValue(w.get(), u"FriendlyName", r.args.friendlyName, u"Error setting friendlyName in IBrowser environment") ||
            !SetValue(w.get(), u"model", r.args.printerModel, u"Error setting printer model in IBrowser environment") ||
            !SetValue(w.get(), u"language", r.args.language, u"Error setting language in IBrowser environment"))
            return PageOutcome::kEnd;
    }
    w->put_Show(VARIANT_TRUE);
    LONGLONG hwnd = 0;
    w->get_HWND(&hwnd);
    w = nullptr;
    RunMainMessageLoop(reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd)));
    return PageOutcome::kShown;
}

}  // namespace qvcc
