// qvluBrowser: "ZEZOD.BrowserApplication", a process's top-level page. Run
// reads the page and features from the command line, hands a singleton's
// command line to the running window of its id (WM_COPYDATA through the
// platform's channel, which carries it between the user's own processes
// only) and otherwise shows the window and runs the thread's message loop
// until the window list reports the last window gone. A hung first instance
// is ended only when it is the user's own process of our own executable.
// The per-user browser settings stay while any running instance uses them:
// a start that only hands over never removes them. Apartment-threaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "BrowserCommand.h"
#include "Classes.h"
#include "QVPCtrls.h"
#include "UiLog.h"
#include "ZipEntries.h"
#include "common/Component.h"
#include "fs/fs.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

namespace browser {
namespace {

// This path is used in two hives: GetInstallFolder reads it under HKEY_LOCAL_MACHINE, while
// RemoveSettings prunes it under HKEY_CURRENT_USER. Changing it moves both.
const char16_t kProductKey[] = u"Software\\Corvanne\\Tessaly";
const char16_t kSettingsKey[] = u"Software\\Corvanne\\Tessaly\\QVPBrowser\\Settings";
// Instances meet only through these two names, the block with the count and the mutex guarding it.
// A process using other names would keep a count of its own, and its zero would remove settings
// that others still use.
const char16_t kSettingsUsers[] = u"QVPBrowser.SettingsUsers";
const char16_t kSettingsLock[] = u"QVPBrowser.SettingsLock";
// A size in bytes where it is divided by sizeof(char16_t), which gives 130 units;
// UserFolderWritable takes it times four as a number of units, 1040.
constexpr DWORD kPathBytes = 260;

template <class... A> void Log(uint32_t m, const char* format, A... args) { QV_LOG(m, format, args...); }

// ---- the per-user browser settings ----------------------------------------------------

struct Setting {
    const char16_t* key;
    const char16_t* name;
    DWORD type;
    // Read for REG_SZ rows only; the other types take number, so a row fills just one of the two.
    std::u16string_view text;
    DWORD number;
};
// WriteSettings and RemoveSettings both walk this table, so a new row is written and removed
// alike. A row under a new key also needs its own DeleteIfEmpty call in RemoveSettings, or the
// empty subkey stays and keeps its parents from being deleted.
const Setting kSettings[] = {
    {u"Main", u"Enable_Disk_Cache", REG_SZ, u"no", 0},
    {u"Main", u"Delete_Temp_Files_On_Exit", REG_SZ, u"yes", 0},
    {u"Main", u"Disable Script Debugger", REG_SZ, u"yes", 0},
    {u"Main", u"Error Dlg Displayed On Every Error", REG_SZ, u"no", 0},
    {u"Main", u"AllowWindowReuse", REG_DWORD, {}, 0},
    {u"International", u"AutoDetect", REG_DWORD, {}, 0},
    {u"International", u"Default_CodePage", REG_BINARY, {}, 65001},
};

std::u16string SettingsPath(const char16_t* key) { return std::u16string(kSettingsKey) + u"\\" + key; }

// Creates missing keys and overwrites present values, so repeated calls end in the same state. A
// key that cannot be opened is skipped and the remaining rows are still written; the caller is not
// told.
void WriteSettings() {
    for (const Setting& s : kSettings) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, SettingsPath(s.key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            continue;
        if (s.type == REG_SZ) {
            // The copy supplies the terminator that a string_view does not promise. The stored
            // size counts it, in bytes: "yes" takes (3 + 1) * 2 = 8.
            std::u16string text(s.text);
            RegSetValueExW(k, s.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        } else {
            // REG_BINARY holds the number's four little-endian bytes, as REG_DWORD does.
            const BYTE bytes[4] = {static_cast<BYTE>(s.number), static_cast<BYTE>(s.number >> 8),
                                   static_cast<BYTE>(s.number >> 16), static_cast<BYTE>(s.number >> 24)};
            // 65001 is 0xFDE9, so Default_CodePage is stored as the bytes E9 FD 00 00.
            RegSetValueExW(k, s.name, 0, s.type, bytes, sizeof bytes);
        }
        RegCloseKey(k);
    }
}

// Deletes the key when it has neither subkeys nor values.
void DeleteIfEmpty(const std::u16string& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    LONG rc = RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                               nullptr);
    RegCloseKey(k);
    // A failed query leaves both counts at zero, so rc is needed as well: without it a key of
    // unknown content would pass for an empty one.
    if (rc == ERROR_SUCCESS && subKeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

void RemoveSettings() {
    for (const Setting& s : kSettings) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsPath(s.key).c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) continue;
        RegDeleteValueW(k, s.name);
        RegCloseKey(k);
    }
    // Children go before their parents, as a key with a subkey left is not empty. A value that is
    // not in kSettings keeps its key and every key above it.
    DeleteIfEmpty(SettingsPath(u"Main"));
    DeleteIfEmpty(SettingsPath(u"International"));
    DeleteIfEmpty(kSettingsKey);
    DeleteIfEmpty(u"Software\\Corvanne\\Tessaly\\QVPBrowser");
    DeleteIfEmpty(kProductKey);
}

// How many of the user's running instances show windows with the settings:
// a count in a per-user shared block, changed under a per-user mutex
// together with the settings themselves.
class SettingsUse {
public:
    // The block is backed by no file, so a newly created one starts at zero; later instances open
    // the same one. If the block or its view cannot be had, count_ stays null and the methods
    // below skip the counting.
    SettingsUse() {
        lock_ = CreateMutexW(nullptr, FALSE, kSettingsLock);
        block_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), kSettingsUsers);
        if (block_) count_ = static_cast<volatile LONG*>(MapViewOfFile(block_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    }
    // Releases the view and the handles but leaves the number alone, so each Enter needs its own
    // Leave before the object goes.
    ~SettingsUse() {
        if (count_) UnmapViewOfFile(const_cast<LONG*>(count_));
        if (block_) CloseHandle(block_);
        if (lock_) CloseHandle(lock_);
    }
    SettingsUse(const SettingsUse&) = delete;
    SettingsUse& operator=(const SettingsUse&) = delete;
    // An instance starts showing windows: the settings are (again) in place.
    void Enter() {
        Locked l(lock_);
        // Counting and writing share one lock. A RemoveUnused in another process therefore runs
        // either before both, and the values are written again, or after both, and then it sees a
        // count above zero.
        if (count_) InterlockedIncrement(count_);
        WriteSettings();
    }
    // It has stopped showing windows.
    void Leave() {
        Locked l(lock_);
        // A count that falls below zero is put back: a Leave at 0 gives -1 and then 0, so the next
        // Enter reaches 1 and is not mistaken for no use.
        if (count_ && InterlockedDecrement(count_) < 0) InterlockedExchange(count_, 0);
    }
    // An application object goes: the settings go unless an instance still
    // shows windows. Without the block nothing is removed, as one may.
    void RemoveUnused() {
        Locked l(lock_);
        if (count_ && *count_ <= 0) RemoveSettings();
    }

private:
    struct Locked {
        explicit Locked(HANDLE h) : h_(h) {
            // After five seconds the caller goes on without the mutex; clearing h_ keeps the
            // destructor from releasing what was not acquired. A mutex abandoned by a process that
            // died does count as acquired, since only WAIT_TIMEOUT is singled out.
            if (h_ && WaitForSingleObject(h_, 5000) == WAIT_TIMEOUT) h_ = nullptr;
        }
        ~Locked() {
            if (h_) ReleaseMutex(h_);
        }
        HANDLE h_;
    };
    HANDLE lock_ = nullptr;
    HANDLE block_ = nullptr;
    // Points into the mapped view and is changed by other processes too, hence volatile and the
    // interlocked calls.
    volatile LONG* count_ = nullptr;
};

// ---- installation and permission ------------------------------------------------------

bool GetInstallFolder(REGSAM access, std::string& folder) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, access, &k) != ERROR_SUCCESS) return false;
    char16_t buf[kPathBytes / sizeof(char16_t)] = {};
    // One unit is held back, so the zero-filled buffer ends in a terminator even when the stored
    // text has none. That leaves 258 bytes, or 129 units; a longer value fails the query and the
    // result is false.
    DWORD size = sizeof buf - sizeof(char16_t), type = 0;
    LONG rc = RegQueryValueExW(k, u"RunPU", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // True says only that a text value was read. Whether the folder is empty is not tested here;
    // PermissionProblem does that.
    folder = LauncherFolder(qv::fs::NativePath(std::u16string(buf)));
    return true;
}

// The encoding is told from the content: a leading FF FE or a zero byte anywhere means
// little-endian UTF-16, all else is taken as UTF-8. The zero byte catches UTF-16 without a mark,
// where a character such as '<' is stored as 3C 00.
std::u16string DecodedText(const std::string& bytes) {
    bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (!utf16) utf16 = bytes.find('\0') != std::string::npos;
    if (!utf16) {
        std::string_view text(bytes);
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        return qv::ToUtf16(text);
    }
    std::u16string out;
    // The low byte comes first, so 3C 00 gives 0x003C. An odd last byte has no partner and is
    // dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (!out.empty() && out.front() == 0xFEFF) out.erase(0, 1);
    return out;
}

// The catalogue entry's bytes, through a private (0600) file of our own.
bool ReadCatalogue(const std::string& archive, std::string& bytes) {
    ZipEntries zip;
    uint64_t size = 0;
    uint32_t time = 0;
    // ExtractTo names no entry and works on the one Find settled on, so Find has to come first.
    if (!zip.Open(archive) || !zip.Find("acl_ctlg.xml", size, time)) return false;
    std::string file = qv::fs::TempFolder() + "/ruxXXXXXX";
    // mkstemp writes the final name into the string and creates the file in one step, so no other
    // process can take the name in between. The descriptor is closed at once because ExtractTo
    // takes a path.
    int fd = mkstemp(file.data());
    if (fd < 0) return false;
    close(fd);
    bool ok = zip.ExtractTo(file);
    if (ok) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reached whether or not the extraction worked, so the temporary file does not stay behind.
    unlink(file.c_str());
    return ok;
}

// The catalogue's "InsufficientPermissions" text, or empty.
std::u16string InsufficientPermissionsText() {
    HKEY lang = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", 0, KEY_READ, &lang) != ERROR_SUCCESS)
        return std::u16string();
    std::string folder;
    char16_t buf[kPathBytes / sizeof(char16_t)] = {};
    DWORD size = sizeof buf - sizeof(char16_t);
    // The Lang key's default value names the archive: "en" would lead to Lang/en.zip in the
    // installation folder.
    bool ok = GetInstallFolder(KEY_READ, folder) &&
              RegQueryValueExW(lang, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS;
    RegCloseKey(lang);
    std::string bytes;
    if (!ok || !ReadCatalogue(folder + "/Lang/" + qv::ToUtf8(buf) + ".zip", bytes)) return std::u16string();
    std::u16string text = DecodedText(bytes);
    // A plain search stands in for an XML parser: from the id on, the message lies between the
    // next '>' and the next '<'. So id="InsufficientPermissions">Denied</ yields "Denied". A match
    // at position 0 is refused, as no tag could have opened before it.
    size_t at = text.find(u"id=\"InsufficientPermissions\"");
    if (at == std::u16string::npos || at == 0) return std::u16string();
    size_t open = text.find(u'>', at);
    if (open == std::u16string::npos) return std::u16string();
    size_t close = text.find(u'<', open + 1);
    std::u16string message = text.substr(open + 1, close == std::u16string::npos ? std::u16string::npos : close - open - 1);
    // The entity is six units long and its replacement contains none, so each round leaves one
    // fewer and the loop ends.
    for (size_t p; (p = message.find(u"&#010;")) != std::u16string::npos;) message.replace(p, 6, u"\n");
    return message;
}

// When the catalogue gives no text, the reason is shown alone, so the user gets a message even
// from a damaged installation.
void ShowInsufficientPermissions(const std::string& why) {
    std::u16string message = InsufficientPermissionsText();
    if (!message.empty()) message += u"\n\n";
    message += qv::ToUtf16(why);
    MessageBoxW(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR);
}

// The user's own folder can take files: what this process writes goes
// there (and to the user's registry), never into the installation.
bool UserFolderWritable(std::string& folder) {
    char16_t path[kPathBytes * 4] = {};
    // The create flag keeps a new user, whose folder does not exist yet, from being refused. On
    // failure folder stays as it came in, which lets the caller word its message without a path.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path))) return false;
    folder = qv::fs::NativePath(std::u16string(path));
    // Making a file in a directory takes search permission as well as write permission, so both
    // are asked for.
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

// Why this user cannot run the browser, or empty when they can.
std::string PermissionProblem() {
    std::string folder;
    if (!GetInstallFolder(KEY_READ, folder) || folder.empty()) return "The installation's launcher is not registered.";
    if (access(folder.c_str(), R_OK | X_OK) != 0) return "The installation folder " + folder + " cannot be read.";
    std::string own;
    if (!UserFolderWritable(own)) return "Your own folder " + (own.empty() ? std::string("for application data") : own) + " cannot be written.";
    return std::string();
}

// The user has already been told when this returns false, so the caller only has to stop.
bool RunPermissionsCheck() {
    std::string problem = PermissionProblem();
    const bool canRun = problem.empty();
    if (!canRun) ShowInsufficientPermissions(problem);
    Log(4, "CBrowserApplication::RunPermissionsCheck - can run:%s", canRun ? "true" : "false");
    return canRun;
}

// ---- a hung first instance --------------------------------------------------------------

std::string ExecutableOf(const std::string& procDir) {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the text is built from the returned length. A failed read
    // gives an empty text.
    ssize_t n = readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Another process of this user running our own executable.
bool IsOwnProductProcess(pid_t pid) {
    // kill takes zero and negative numbers as groups of processes, so these must not get through.
    if (pid <= 0 || pid == getpid()) return false;
    std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
    std::string exe = ExecutableOf(dir);
    // Two unreadable links would both be empty and compare equal, so an empty one counts as no
    // match.
    return !exe.empty() && exe == ExecutableOf("/proc/self");
}

// Acts on what it finds: the process behind a hung window is ended if IsOwnProductProcess accepts
// it. The answer is false whether or not that worked, and Run then opens a window of its own.
bool IsWindowResponsive(HWND hwnd) {
    if (!IsHungAppWindow(hwnd)) return true;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // SIGKILL needs no cooperation from a process that has stopped answering. The wait lasts at
    // most 100 * 20 ms, two seconds, and gives the old window time to go before ShowAndLoop
    // creates one with the same id.
    if (IsOwnProductProcess(static_cast<pid_t>(pid)) && kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        // Its window counts as gone once the process has ended.
        for (int i = 0; i < 100 && IsWindow(hwnd); ++i) Sleep(20);
    }
    return false;
}

// A singleton is found by window class, not by title: the id "help" is looked up as "QVPU:help".
HWND FindSingleton(std::u16string_view id) { return FindWindowW((u"QVPU:" + std::u16string(id)).c_str(), nullptr); }

// Tries the ids between the bars from left to right and takes the first that has a window. In
// "a||b" the empty piece is skipped, since it would look up the bare prefix.
HWND FindInGroup(std::u16string_view group) {
    size_t at = 0;
    while (at <= group.size()) {
        size_t end = group.find(u'|', at);
        if (end == std::u16string_view::npos) end = group.size();
        if (end > at)
            if (HWND found = FindSingleton(group.substr(at, end - at))) return found;
        at = end + 1;
    }
    return nullptr;
}

// ---- the message loop -----------------------------------------------------------------

void RunMessageLoop() {
    std::map<UINT, std::vector<HWND>> relays;
    MSG msg{};
    // Zero stands for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // Messages with a window are done once dispatched. Those posted to the thread itself have
        // none and are handled below.
        if (msg.hwnd) continue;
        if (msg.message == WM_USER + eRegThreadMsg) {
            if (!msg.wParam) continue;
            // A registration carries the message number to relay in wParam and the receiving
            // window in lParam. Registering the same pair twice adds one entry, so the window gets
            // the message once.
            auto& list = relays[static_cast<UINT>(msg.wParam)];
            HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(msg.lParam));
            if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
            continue;
        }
        if (auto it = relays.find(msg.message); it != relays.end()) {
            const std::vector<HWND> targets = it->second;
            for (HWND target : targets) SendMessageW(target, msg.message, msg.wParam, msg.lParam);
        }
        // Tested after the relay, so a window registered for this message still receives it before
        // the loop ends.
        if (msg.message == WM_USER + eInactive) PostQuitMessage(0);
    }
}

// ---- the application ------------------------------------------------------------------

class CBrowserApplication final
    : public qv::ComObject<CBrowserApplication, qv::DispatchImpl<CBrowserApplication, IBrowserApplication>, ISupportErrorInfo> {
public:
    // ShowAndLoop's Enter writes the same values again, since another process may have removed
    // them after this object was made.
    CBrowserApplication() { WriteSettings(); }
    QV_DECL_IBrowserApplication
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IBrowserApplication ? S_OK : S_FALSE; }

private:
    ~CBrowserApplication() override { SettingsUse().RemoveUnused(); }
    HRESULT Hand(IBrowserWindow* window, HWND found, BSTR commandLine);
    HRESULT ShowAndLoop(IBrowserWindow* window, BSTR commandLine);
};

HRESULT CBrowserApplication::Hand(IBrowserWindow* window, HWND found, BSTR commandLine) {
    qv::Bstr id;
    window->get_Id(id.put());
    Log(0x4000, "BrowserApplication::Run - singleton instance - deferring to existing BrowserWindow | singleton=%S",
        (u"QVPU:" + id.str()).c_str());
    // The block below only borrows this text, which works because SendMessageW returns after the
    // receiver is done. Its size is in bytes without the terminator, so 10 characters count as 20.
    std::u16string script = HandOverScript(qv::View(commandLine), id.view());
    // Windows of other processes cannot be raised from here; the running
    // window comes forward when its page takes the command.
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), script.data()};
    // Zero is the one answer that leads to GetLastError, and clearing the error here keeps a code
    // from an earlier call out of that.
    SetLastError(0);
    LRESULT answer = SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    if (answer) return static_cast<HRESULT>(answer);
    DWORD error = GetLastError();
    Log(1, "BrowserApplication::Run - error: hand-over to the running BrowserWindow failed!!! | error=%u", error);
    // HRESULT_FROM_WIN32(0) would be S_OK and report the failure as a success, so a missing code
    // becomes E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT CBrowserApplication::ShowAndLoop(IBrowserWindow* window, BSTR commandLine) {
    HRESULT hr = window->Create(0, -1, -1, -1, -1, 0, 0);
    if (FAILED(hr)) {
        Log(1, "BrowserApplication::Run - error: BrowserWindow->Create() failed!!! | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    // S_FALSE: a window of the same singleton appeared meanwhile; none of
    // ours exists, so no loop would ever end.
    if (hr != S_OK) return hr;
    // Made only after Create has succeeded, so a start without a window does not raise the count.
    SettingsUse use;
    use.Enter();
    qv::Variant value{qv::View(commandLine)};
    // Stored before the window is shown, so that the page can already ask for it.
    window->SetEnvironment(qv::Bstr(u"CommandLine"), value.v);
    window->put_Show(VARIANT_TRUE);
    // Blocks for as long as windows are open, so Run returns only after that; hr still holds the
    // S_OK of Create.
    RunMessageLoop();
    use.Leave();
    return hr;
}

HRESULT CBrowserApplication::Run(BSTR CommandLine, IBrowserControlEnvironment* Env) {
    LogInit("ZEZOD.BrowserUICore");
    Log(0x4018, "BrowserApplication::Run Entry | Commandline: %S", std::u16string(qv::View(CommandLine)).c_str());
    // The answer for an empty command line and for a failed permission check; creating the window
    // object overwrites it.
    HRESULT hr = E_INVALIDARG;
    if (CommandLine && SysStringLen(CommandLine) && RunPermissionsCheck()) {
        qv::ComPtr<IBrowserWindow> window;
        hr = CoCreateInstance(CLSID_BrowserWindow, nullptr, CLSCTX_ALL, IID_IBrowserWindow, window.put_void());
        if (FAILED(hr)) {
            Log(1, "BrowserApplication::Run - error: unable to create BrowserWindow object!!!");
        } else {
            BrowserCommand command = ParseBrowserCommand(qv::View(CommandLine));
            if (Env) window->put_Environment(Env);
            if (!command.address.empty() && SUCCEEDED(window->put_Url(qv::Bstr(command.address)))) {
                // The features can set the window's id, so they are parsed before anything below
                // asks for it.
                if (!command.features.empty()) window->ParseFeatures(qv::Bstr(command.features), nullptr);
                try {
                    HWND found = nullptr;
                    VARIANT_BOOL singleton = VARIANT_FALSE;
                    window->get_Singleton(&singleton);
                    if (singleton) {
                        qv::Bstr id, group;
                        window->get_Id(id.put());
                        found = FindSingleton(id.view());
                        // The group is searched only when the window's own id is not in use. A
                        // hung window leads straight to a new one.
                        if (found && !IsWindowResponsive(found)) {
                            Log(1, "BrowserApplication::Run - detected existing singleton window but is hung!!!");
                            found = nullptr;
                        } else if (!found) {
                            window->get_SingletonGroup(group.put());
                            found = FindInGroup(group.view());
                        }
                    }
                    hr = found ? Hand(window.get(), found, CommandLine) : ShowAndLoop(window.get(), CommandLine);
                } catch (...) {
                    Log(0x501, "BrowserApplication::Run - error: uncaught exception!!!");
                }
            }
        }
    }
    Log(0x4018, "BrowserApplication::Run - Exit");
    LogEnd();
    return hr;
}

}  // namespace

HRESULT CreateBrowserApplication(IUnknown* outer, REFIID riid, void** ppv) {
    return CBrowserApplication::CreateInstance(outer, riid, ppv);
}

}  // namespace browser
