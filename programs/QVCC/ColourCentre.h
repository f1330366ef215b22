// The colour centre's program: its steps, shared by the program's units and
// by its tests (the plain work, without the entry point).
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/types.h"
#include "CCRegistry.h"
#include "com/com.h"
#include "com/object.h"
#include "ui/ui.h"

struct IBrowserWindow;

namespace qvcc {

inline constexpr char kComponent[] = "QVVellmar.QVCC";
inline constexpr char16_t kWindowClass[] = u"QVPU:QVVellmar";
inline constexpr char kNotApply[] = "not-apply";
inline constexpr char kUtilityKey[] = "SOFTWARE\\Corvanne\\Tessaly";
// Thread messages of the main loop: end it, and register a window for a message number.
inline constexpr UINT kEndLoop = WM_USER + 257;
inline constexpr UINT kRegisterWindow = WM_USER + 258;
// Posted by a second start to the first one's window: show and raise it.
inline constexpr UINT kRaiseWindow = WM_USER + 0x2C3;

// ---- the command line ------------------------------------------------------------
struct Arguments {
    std::string friendlyName, language, address, action, mediumId, printerModel;
};
// The arguments as given (argv without the program). False after the usage
// went to standard output.
bool ParseCommandLine(const std::vector<std::string>& args, Arguments* out);
// The five usage lines.
std::string UsageText();
// Whether the arguments ask only for the program's registration
// ("/RegServer", "-UnregServer" in any case); *doRegister says which.
bool RegistrationSwitch(const std::vector<std::string>& args, bool* doRegister);

// ---- the page --------------------------------------------------------------------
struct PageChoice {
    std::string page;        // "\vellmar\..." with its query
    bool errorPage = false;
    bool invalidAction = false;
};
// The page of step 15 for action with the printer's driver name.
PageChoice PageForAction(const std::string& action, const std::string& mediumId, const std::string& driver);
// The window's features text for the action (or an error page, or the loading screen).
std::string FeaturesFor(const std::string& action, bool errorPage);
inline constexpr char kLoadingFeatures[] =
    "id=QVVellmar,edge=sunken,titlebar=no,width=250,height=190,resizable=no,maximize=0,minimize=0";
// "QVPUSAM:///<folder>qvcc.zip:<token><page>"; empty when it does not fit 260 characters.
std::u16string PageUrl(const std::string& pluginFolder, const std::string& page);

// ---- the installation and the printer --------------------------------------------
std::optional<std::string> GetUtilityRunPath();
std::optional<std::string> GetColourCentreRunPath();
bool IsPrinterInstalled(const std::string& name);
std::string GetPrinterDriverName(const std::string& name);
void ShowUtilityMissingMessage();
// The per-user state the program writes (its HKCU keys, the user's data and
// cache folders) can be written; otherwise the refusal is shown, false.
bool CheckUserStateWritable();
void ShowInsufficientPermissionsMessage();

// ---- single instance -----------------------------------------------------------
// The base name with the flags' parts (1 logon session, 2 desktop, 4 user); null for a null buffer.
char* MakeUniqueObjectName(const char* baseName, char* buffer, unsigned flags);
bool IsAnotherInstanceRunning(const char* baseName, unsigned flags);
// Asks every window of the colour centre's class to show itself and come to the front.
void ActivateExistingWindows();

// ---- message loops ------------------------------------------------------------------
// One message: got, translated, dispatched and relayed by the registry. False
// when the loop is to end (no message, or the end message).
class ThreadMessageRegistry;
bool HandleOneMessage(ThreadMessageRegistry& registry, HWND ownWindow);
void RunMainMessageLoop(HWND ownWindow);
// The loading screen's one step: one message with a registry of its own;
// false when that message ends the loading screen's loop.
bool PumpOneMessage();

// ---- the loading screen ---------------------------------------------------------
struct LoadingScreenState;
// Null when the mutex cannot be made (no loading screen then).
LoadingScreenState* StartLoadingScreen(const std::string& pluginFolder);
void StopLoadingScreen(LoadingScreenState* state);

// ---- the address ----------------------------------------------------------------
HRESULT SetTicketAddress(const std::string& address);
HRESULT FindPrinterInDeviceList(const std::string& name, std::string* address, std::string* model);
// The address and model of the first device of the document whose friendly
// name is one of names and whose model is the maker's plotter line.
HRESULT FindPrinterInDocument(const std::u16string& document, const std::vector<std::string>& names,
                              std::string* address, std::string* model);
// The installed queues on the same device as name (name among them).
std::vector<std::string> InstalledPrinterList(const std::string& name);

// ---- showing a page -------------------------------------------------------------
struct PageRequest {
    Arguments args;
    std::string page, pluginFolder, runPath;
    bool errorPage = false;
};
enum class PageOutcome { kShown, kSkipped, kEnd };
// Takes the window: the program holds no reference to it while the loop runs.
PageOutcome ShowPage(qv::ComPtr<IBrowserWindow> window, const PageRequest& request);

// ---- paper-list notifications ---------------------------------------------------
// One pending notification checked: its window's arguments (printer,
// "en-us", address, "update_papers_from_alert"); empty when it needs no
// window (check again); none when nothing is left to check. A printer that
// could not be asked keeps its notification and goes into kept.
std::optional<std::vector<std::string>> CheckPaperListNotifications(std::set<std::string>* kept);
HRESULT GetPrinterPaperListVersion(const std::string& address, std::string* version);
// The driver data's paper-list version of the queue: after "N_", "-1" without one, "" when unreadable.
std::string GetPaperListVersion(const std::string& printer);

// The whole run: argv without the program; the exit code.
int Run(const std::vector<std::string>& args);

}  // namespace qvcc
