// The program's start-up: prerequisites, one instance, the page for the
// printer and action, then the pending paper-list notifications.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ColourCentre.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "ui/dialogs.h"

namespace qvcc {
namespace {

// The program's AppID; it serves no classes.
const char16_t kRegistrationScript[] =
    u"HKCR\n{\n"
    u"  NoRemove AppID\n  {\n"
    u"    '%APPID%' = s 'qvcc'\n"
    u"    'QVCC.EXE'\n    {\n      val AppID = s '%APPID%'\n    }\n"
    u"  }\n"
    u"}\n";
const char16_t kAppId[] = u"{6E0C5B1A-8F47-4D0B-9C3E-2A71D5B94F60}";

// The system's word for a failure the program cannot go on after.
void ShowSystemError(HRESULT hr) {
    MessageBoxW(nullptr, qv::ToUtf16(RegistryErrorText(static_cast<DWORD>(hr))).c_str(), u"Error", MB_OK);
}

enum class Step { kNotifications, kFailed };

// One page for one command line (steps 5 to 16).
Step ShowFor(const std::vector<std::string>& args) {
    qv::ComPtr<IBrowserWindow> window;
    if (FAILED(CoCreateInstance(CLSID_BrowserWindow, nullptr, CLSCTX_ALL, IID_IBrowserWindow, window.put_void()))) {
        ShowUtilityMissingMessage();
        return Step::kNotifications;
    }
    PageRequest r;
    const std::optional<std::string> run = GetUtilityRunPath();
    if (!run) return ShowUtilityMissingMessage(), Step::kFailed;
    r.runPath = *run;
    {
        std::unique_ptr<char, decltype(&free)> folder(GetPluginFolderFromRegistry(), &free);
        if (!folder) return ShowUtilityMissingMessage(), Step::kFailed;
        r.pluginFolder = folder.get();
    }
    if (!ParseCommandLine(args, &r.args)) return Step::kFailed;
    Arguments& a = r.args;
    const bool installed = IsPrinterInstalled(a.friendlyName);
    if (a.action == "main") {
        r.page = "\\vellmar\\deviceSelectNoPrinter.html";
    } else if (!installed && (a.action == "update_papers" || a.action == "update_papers_from_alert")) {
        r.page = "\\vellmar\\sharedPrinterError.html", r.errorPage = true;
    } else {
        if (a.address.empty()) {
            LoadingScreenState* loading = StartLoadingScreen(r.pluginFolder);
            HRESULT hr = E_FAIL;
            try {
                hr = FindPrinterInDeviceList(a.friendlyName, &a.address, &a.printerModel);
            } catch (const CPComError& e) {
                StopLoadingScreen(loading);
                ShowSystemError(e.Error());
                return Step::kFailed;
            }
            if (FAILED(hr)) r.page = "\\vellmar\\setAddressError.html", r.errorPage = true;
            StopLoadingScreen(loading);
        }
        if (r.errorPage) {
        } else if (a.address == kNotApply) {
            r.page = "\\vellmar\\alertSettings.html";
        } else if (FAILED(SetTicketAddress(a.address))) {
            r.page = "\\vellmar\\setAddressError.html", r.errorPage = true;
        } else {
            const PageChoice c = PageForAction(a.action, a.mediumId, GetPrinterDriverName(a.friendlyName));
            if (c.invalidAction) {
                MessageBoxW(nullptr, u"Error - Invalid Action", u"Vellmar", MB_OK);
                return Step::kFailed;
            }
            r.page = c.page;
        }
    }
    QV_LOG(3, "Showing %s for %s", r.page.c_str(), a.friendlyName.c_str());
    return ShowPage(std::move(window), r) == PageOutcome::kEnd ? Step::kFailed : Step::kNotifications;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
    bool doRegister = false;
    if (RegistrationSwitch(args, &doRegister)) {
        const HRESULT hr = qv::RunRegistrationScript(kRegistrationScript, doRegister, {{u"APPID", kAppId}});
        return FAILED(hr) ? 1 : 0;
    }
    if (!CheckUserStateWritable()) return 1;
    LogInit(kComponent);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    if (IsAnotherInstanceRunning("QVCC.exe", 0)) {
        QV_LOG(3, "Another colour centre runs: its window is raised");
        ActivateExistingWindows();
    } else {
        // The command line's page, then one window for each notification due.
        std::set<std::string> kept;
        std::optional<std::vector<std::string>> next = args;
        for (bool first = true; next; first = false) {
            if (!first && next->empty()) {
                next = CheckPaperListNotifications(&kept);
                continue;
            }
            const Step s = ShowFor(*next);
            if (s == Step::kFailed) code = 1;
            if (s != Step::kNotifications) break;
            next = CheckPaperListNotifications(&kept);
        }
    }
    LogEnd();
    if (SUCCEEDED(init)) CoUninitialize();
    return code;
}

}  // namespace qvcc
