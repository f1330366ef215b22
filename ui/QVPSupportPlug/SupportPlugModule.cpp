// qvluSupportPlug: "ZEZOD.PUAutoSupClientApp" and "ZEZOD.PUDevicesEnumerator",
// the utility's face towards the support engine: prompts, the utility's
// devices as support devices, alerts on to the utility's event manager and
// files sent to a printer's raw port. Neither class keeps state, so the
// objects are created per use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "AutomatedSupportManagerLib.h"
#include "Events.h"
#include "IActionTypeHandler.h"
#include "IDevice.h"
#include "QVPDOMFX.h"
#include "SolutionsEngineLib.h"
#include "StopAction.h"
#include "SupportPlug.h"
#include "SupportClient.h"
#include "SupportPlugClasses.h"
#include "WorkflowContracts.h"
#include "ZivStream.h"
#include "base/strconv.h"
#include "common/Component.h"
#include "ui/dialogs.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace supportplug {
namespace {

constexpr char kSendFile[] = "CPUAutoSupClientApp::SendFile";
constexpr size_t kBlock = 65536;
constexpr LONG kWriteRetry = 30000;

#define PLUG_ERROR(method, hr) \
    QV_LOG(1, "%s - *Error* (%#8x) in %s at line %d", method, static_cast<unsigned>(hr), "SupportPlug", __LINE__)

// Every exception stays inside the call, each kind with its own answer.
constexpr qv::Boundary kBoundary{
    .to = qv::FailureTo::Nowhere,
    .traceLevel = 16,
    .entry = "%s - Entering",
    .exit = "%s - Exiting ( res: %#08x)",
    .thrown = {.from = qv::CodeFrom::Thrown, .line = "%s - *Exception* '%s', mapping to %#08x",
               .args = qv::LineArgs::NameWhatCode, .report = false},
    .standard = {.code = E_FAIL, .line = "%s - *Exception* '%s', mapping to %#08x", .args = qv::LineArgs::NameWhatCode,
                 .report = false},
    .unknown = {.code = E_UNEXPECTED, .line = "%s - *Exception* unexpected exception", .report = false},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY, .line = "%s - *Exception* '%s', mapping to %#08x",
                                   .args = qv::LineArgs::NameWhatCode, .report = false}};

std::u16string Take(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return s;
}

// A file open for reading, closed once.
class File {
public:
    explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

HRESULT SendFile(IDevice* device, BSTR path) {
    DeviceIDType type = UnKnown;
    BSTR raw = nullptr;
    HRESULT hr = device ? device->get_ID(&raw) : E_POINTER;
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Could not retrieve deviceID.", kSendFile);
        return hr;
    }
    const std::u16string id = Take(raw);
    if (FAILED(hr = device->get_IDType(&type))) type = UnKnown;
    std::u16string address;
    if (FAILED(StreamAddress(type, id, RawPort(), &address))) {
        QV_LOG(1, "%s - deviceIDType not supported.", kSendFile);
        // The send-file action then sends it its own way (a queue, a resolved address).
        return E_NOTIMPL;
    }
    if (!path) return E_POINTER;
    const std::string file = qv::ToUtf8(qv::View(path));
    File in(file);
    struct stat st {};
    if (in.fd() < 0) {
        QV_LOG(1, "%s - Could not open file.", kSendFile);
        return E_FAIL;
    }
    QV_LOG(8192, "deviceID: %S, filePath: %S", address.c_str(), qv::View(path).data());
    // Only a regular file has a size; a device or pipe would be sent without end.
    if (fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        QV_LOG(1, "%s - File size: unknown", kSendFile);
        return E_FAIL;
    }
    const int flags = fcntl(in.fd(), F_GETFL);
    if (flags >= 0) fcntl(in.fd(), F_SETFL, flags & ~O_NONBLOCK);

    qv::ComPtr<IASIDataStream> stream;
    if (FAILED(hr = qv::CreateByProgId(VIPROGID_ZIVDataStreamImp, stream))) {
        QV_LOG(1, "%s - Could not create ZIVDataStream instance.", kSendFile);
        return hr;
    }
    qv::Bstr reply;
    if (FAILED(hr = stream->OpenStream(qv::Bstr(address), 0, 1, nullptr, reply.put()))) {
        QV_LOG(1, "%s - Could not open stream.", kSendFile);
        return hr;
    }
    QV_LOG(8192, "%s - File size: %d", kSendFile, static_cast<int>(st.st_size));
    if (st.st_size > 0) {
        std::vector<BYTE> buffer(kBlock);
        long long total = 0;
        for (;;) {
            const ssize_t n = read(in.fd(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                QV_LOG(1, "%s - Error reading file.", kSendFile);
                hr = E_FAIL;
                break;
            }
            if (n == 0) break;
            const HRESULT w = stream->Write(static_cast<LONG>(n), buffer.data(), kWriteRetry);
            if (FAILED(w)) {
                QV_LOG(1, "%s - Could not write.", kSendFile);
                hr = w;
                break;
            }
            total += n;
            QV_LOG(8192, "%s - Written: %d - Total so far: %d", kSendFile, static_cast<int>(n), static_cast<int>(total));
        }
    }
    if (stream->Close() == E_FAIL) {
        QV_LOG(1, "%s - Could not close stream.", kSendFile);
        hr = E_FAIL;
    }
    if (!in.Close()) {
        QV_LOG(1, "%s - Error closing file.", kSendFile);
        hr = E_FAIL;
    }
    return hr;
}

HRESULT Notify(BSTR eventInfo) {
    if (!eventInfo) return E_INVALIDARG;
    qv::ComPtr<IPUComBaseClient> events;
    HRESULT hr = qv::CreateByProgId(VIPROGID_EventMgr, events);
    if (FAILED(hr)) {
        PLUG_ERROR("CPUAutoSupClientApp::Notify", hr);
        return hr;
    }
    qv::Bstr text(AlertEvent(qv::View(eventInfo))), exception;
    hr = events->Deliver(text.get(), exception.put());
    if (FAILED(hr))
        QV_LOG(1, "%s - Deliver of Zephra event FAILED - Exception: %S", "CPUAutoSupClientApp::Notify",
               exception.get() ? qv::View(exception.get()).data() : u"");
    return hr;
}

// A text attribute of the element; S_FALSE for a value of another kind.
HRESULT TextAttribute(IDOMFXObject* o, const char16_t* name, std::optional<std::u16string>& out) {
    out.reset();
    qv::Variant v;
    const HRESULT hr = o->GetAttribute(qv::Bstr(name), 1, v.put());
    if (hr != S_OK) return hr;
    if (v.v.vt == VT_BSTR) out = std::u16string(qv::View(v.v.bstrVal));
    return S_OK;
}

HRESULT AddDevice(IDevices* devices, const std::optional<std::u16string>& id, const std::optional<std::u16string>& name,
                  const std::optional<std::u16string>& model) {
    qv::ComPtr<IDevice> device;
    HRESULT hr = qv::CreateByProgId(VIPROGID_Device, device);
    auto put = [&](auto setter, const std::optional<std::u16string>& text) {
        if (SUCCEEDED(hr) && text) hr = (device.get()->*setter)(qv::Bstr(*text).get());
    };
    if (SUCCEEDED(hr)) hr = device->put_IDType(MorvikURI);
    put(&IDevice::put_ID, id);
    put(&IDevice::put_FriendlyName, name);
    put(&IDevice::put_DeviceModel, model);
    if (SUCCEEDED(hr)) hr = devices->Add(device.get());
    return hr;
}

HRESULT Enumerate(IDevices* devices) {
    constexpr char kName[] = "CPUDevicesEnumerator::Enumerate";
    if (!devices) return E_POINTER;
    qv::ComPtr<IDOMFXDocument> doc;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void());
    if (SUCCEEDED(hr)) hr = doc->put_Properties(12);
    if (SUCCEEDED(hr))
        hr = doc->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='DataManager' progid='ZEZOD.DataManagerSingleton'/></Modules>"));
    if (SUCCEEDED(hr)) hr = doc->Load(qv::Bstr(u"<DataManager/>"));
    qv::ComPtr<IDOMFXObject> root, all;
    if (SUCCEEDED(hr)) hr = doc->get_DocumentObject(root.put());
    if (SUCCEEDED(hr) && !root) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = root->GetObjectById(qv::Bstr(u"AllDevices"), nullptr, VARIANT_FALSE, all.put());
    if (SUCCEEDED(hr) && !all) hr = E_FAIL;
    qv::ComPtr<IDOMFXObjectCollection> found;
    if (SUCCEEDED(hr)) hr = all->GetObjectsByType(found.put(), qv::Bstr(u"Device"), qv::Bstr(u""), 5);
    if (SUCCEEDED(hr) && !found) hr = E_FAIL;
    if (FAILED(hr)) {
        PLUG_ERROR(kName, hr);
        return E_FAIL;
    }
    ULONG count = 0;
    found->get_Count(&count);
    QV_LOG(8192, "%s - *message* %lu devices in list", kName, static_cast<unsigned long>(count));
    for (ULONG i = 0; i < count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_UI4;
        index.ulVal = i;
        qv::ComPtr<IDOMFXObject> element;
        hr = found->Item(index, qv::Bstr(u"Device"), element.put());
        if (hr != S_OK || !element) {
            PLUG_ERROR(kName, hr);
            hr = E_FAIL;
            continue;
        }
        qv::Variant supported;
        if ((hr = element->GetAttribute(qv::Bstr(u"supported"), 1, supported.put())) != S_OK) {
            PLUG_ERROR(kName, hr);
            continue;
        }
        // The data manager answers a value never set as empty text: that says nothing, as no value does.
        if (supported.v.vt == VT_BSTR && !qv::View(supported.v.bstrVal).empty() && qv::View(supported.v.bstrVal) != u"true") continue;
        std::optional<std::u16string> uri, name, model;
        if ((hr = TextAttribute(element.get(), u"serviceuri", uri)) != S_OK ||
            (hr = TextAttribute(element.get(), u"name", name)) != S_OK ||
            (hr = TextAttribute(element.get(), u"model", model)) != S_OK) {
            PLUG_ERROR(kName, hr);
            continue;
        }
        QV_LOG(8192, "%s - *message* enumerating device '%S'", kName, name ? name->c_str() : u"");
        if (FAILED(hr = AddDevice(devices, uri, name, model))) {
            PLUG_ERROR(kName, hr);
            break;
        }
    }
    return hr == S_OK ? S_OK : E_FAIL;
}

HRESULT Prompt(const std::u16string& text);

class CPUAutoSupClientApp final
    : public qv::ComObject<CPUAutoSupClientApp, qv::DispatchImpl<CPUAutoSupClientApp, IAutomatedSupportClientApplication2>> {
public:
    QV_DECL_IAutomatedSupportClientApplication2

private:
    ~CPUAutoSupClientApp() override = default;
};

HRESULT CPUAutoSupClientApp::GetDevicesEnumerator(IDevicesEnumerator** out) {
    return qv::Guard(kBoundary, "CPUAutoSupClientApp::GetDevicesEnumerator", [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        const HRESULT hr = qv::CreateByProgId(VIPROGID_PUDevicesEnumerator, IID_IDevicesEnumerator, reinterpret_cast<void**>(out));
        if (FAILED(hr)) PLUG_ERROR("CPUAutoSupClientApp::GetDevicesEnumerator", hr);
        return hr;
    });
}

HRESULT CPUAutoSupClientApp::Notify(BSTR EventInfo) {
    return qv::Guard(kBoundary, "CPUAutoSupClientApp::Notify", [&] { return supportplug::Notify(EventInfo); });
}

HRESULT CPUAutoSupClientApp::sendFile(IDevice* pDevice, BSTR FilePath) {
    return qv::Guard(kBoundary, kSendFile, [&] { return SendFile(pDevice, FilePath); });
}

// The objects of a thread run their calls on it, whichever thread calls:
// the data manager belongs to the thread that made it (the tray's), and a
// session calls from its own thread. A hidden window of the thread takes
// the calls; the thread's message loop serves them.
constexpr UINT kRunHere = WM_APP + 0x35;
constexpr UINT kPromptHere = WM_APP + 0x36;
constexpr char16_t kHomeClass[] = u"ZEZOD:ZephraPluginHome";

struct Work {
    IDevices* devices;
    HRESULT hr = E_FAIL;
};

void ServePrompt(LPARAM id);

LRESULT HomeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kPromptHere) {
        ServePrompt(lParam);
        return 0;
    }
    if (msg != kRunHere) return DefWindowProcW(hwnd, msg, wParam, lParam);
    auto* work = reinterpret_cast<Work*>(lParam);
    work->hr = Enumerate(work->devices);
    return 1;
}

// The process's UI thread's home, once an object was made there.
std::atomic<HWND> gUiHome{nullptr};

HWND ThreadHome() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HomeProc;
        wc.lpszClassName = kHomeClass;
        RegisterClassW(&wc);
    });
    thread_local HWND home = CreateWindowExW(0, kHomeClass, u"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (home && GetCurrentThreadId() == static_cast<DWORD>(getpid())) gUiHome = home;
    return home;
}

// Where an object made now runs its calls: on the UI thread, which holds the
// process's data manager, when it has taken calls before (an action of a
// session makes the object on the session's thread), else where it is made.
HWND Home() {
    HWND ui = gUiHome.load();
    return ui && IsWindow(ui) ? ui : ThreadHome();
}

// ---- prompts on the UI thread --------------------------------------------------
// The platform shows a real dialog on the UI thread only: a session's prompt
// is handed there and its thread waits for the user. A stop of the fix or a
// quit of the UI thread ends the box and answers as cancelled, as a stopped
// action answers: the fix ends there.
constexpr HRESULT kPromptCancelled = ::handler::kCancelled;
constexpr auto kPromptLook = std::chrono::milliseconds(100);
// A UI thread that has not looked at its messages for this long (it left its
// loop) never shows the prompt handed to it.
constexpr auto kUiGone = std::chrono::seconds(30);

struct PromptJob {
    std::u16string text;
    std::mutex lock;
    std::condition_variable answered;
    bool shown = false, done = false;
    std::atomic<bool> cancel{false};
    HRESULT hr = kPromptCancelled;
};

// The prompts handed over, by the number their message carries: a message
// never served leaves nothing behind.
std::mutex gJobsLock;
std::map<LPARAM, std::shared_ptr<PromptJob>> gJobs;
LPARAM gLastJob = 0;

bool QuitPending() {
    MSG m;
    return PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

gboolean EndWhenCancelled(gpointer cancel) {
    if (static_cast<std::atomic<bool>*>(cancel)->load()) qv::ui::EndMessageBoxes();
    return G_SOURCE_CONTINUE;
}

// The box on this thread: S_OK once the user closed it, cancelled when the
// thread's quit or *cancel ended it.
HRESULT ShowPrompt(const std::u16string& text, std::atomic<bool>* cancel) {
    if (QuitPending() || (cancel && *cancel)) return kPromptCancelled;
    const guint watch = cancel ? g_timeout_add(kPromptLook.count(), EndWhenCancelled, cancel) : 0;
    MessageBoxW(nullptr, text.c_str(), u"Tessaly", MB_OK);
    if (watch) g_source_remove(watch);
    return QuitPending() || (cancel && *cancel) ? kPromptCancelled : S_OK;
}

void ServePrompt(LPARAM id) {
    std::shared_ptr<PromptJob> job;
    {
        std::lock_guard l(gJobsLock);
        auto it = gJobs.find(id);
        if (it == gJobs.end()) return;
        job = it->second;
    }
    {
        std::lock_guard l(job->lock);
        if (job->cancel) return;
        job->shown = true;
    }
    const HRESULT hr = ShowPrompt(job->text, &job->cancel);
    std::lock_guard l(job->lock);
    job->hr = hr;
    job->done = true;
    job->answered.notify_all();
}

// Looked at, not reset: the engine's own wait still has to see it.
bool StopAsked() {
    const std::u16string name = qv::support::StopActionEventName(qv::ui::kSupportApplication);
    HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (!e) return false;
    const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    CloseHandle(e);
    return set;
}

HRESULT Prompt(const std::u16string& text) {
    HWND ui = gUiHome.load();
    if (!ui || !IsWindow(ui) || GetWindowThreadProcessId(ui, nullptr) == GetCurrentThreadId()) return ShowPrompt(text, nullptr);
    auto job = std::make_shared<PromptJob>();
    job->text = text;
    LPARAM id = 0;
    {
        std::lock_guard l(gJobsLock);
        id = ++gLastJob;
        gJobs.emplace(id, job);
    }
    struct Leave {
        LPARAM id;
        ~Leave() {
            std::lock_guard l(gJobsLock);
            gJobs.erase(id);
        }
    } leave{id};
    if (!PostMessageW(ui, kPromptHere, 0, id)) return kPromptCancelled;
    using Clock = std::chrono::steady_clock;
    Clock::time_point hungSince{};  // the epoch: not hung
    std::unique_lock l(job->lock);
    while (!job->answered.wait_for(l, kPromptLook, [&] { return job->done; })) {
        if (!IsWindow(ui)) return kPromptCancelled;
        if (!job->cancel && StopAsked()) {
            QV_LOG(8192, "%s - *message* the fix was stopped: the prompt ends", "CPUAutoSupClientApp::prompt");
            job->cancel = true;
        }
        if (job->shown) continue;
        // Not shown yet: the UI thread takes the cancel when it comes to it, or never comes.
        if (job->cancel) return kPromptCancelled;
        if (!IsHungAppWindow(ui)) {
            hungSince = {};
        } else if (hungSince == Clock::time_point{}) {
            hungSince = Clock::now();
        } else if (Clock::now() - hungSince > kUiGone) {
            QV_LOG(1, "%s - *Error* the UI thread serves no messages", "CPUAutoSupClientApp::prompt");
            return kPromptCancelled;
        }
    }
    return job->hr;
}

class CPUDevicesEnumerator final
    : public qv::ComObject<CPUDevicesEnumerator, qv::DispatchImpl<CPUDevicesEnumerator, IDevicesEnumerator>> {
public:
    QV_DECL_IDevicesEnumerator

private:
    ~CPUDevicesEnumerator() override = default;
    HWND home_ = Home();
    DWORD thread_ = home_ ? GetWindowThreadProcessId(home_, nullptr) : GetCurrentThreadId();
};

HRESULT CPUDevicesEnumerator::Enumerate(IDevices* pDevices) {
    return qv::Guard(kBoundary, "CPUDevicesEnumerator::Enumerate", [&]() -> HRESULT {
        if (!pDevices) return E_POINTER;
        if (GetCurrentThreadId() == thread_ || !home_) return supportplug::Enumerate(pDevices);
        Work work{pDevices};
        // A home thread that is gone answers nothing: the work stays E_FAIL.
        SendMessageW(home_, kRunHere, 0, reinterpret_cast<LPARAM>(&work));
        return work.hr;
    });
}

HRESULT CPUAutoSupClientApp::prompt(BSTR message) {
    return qv::Guard(kBoundary, "CPUAutoSupClientApp::prompt", [&]() -> HRESULT {
        if (!message) return E_POINTER;
        return Prompt(std::u16string(qv::View(message)));
    });
}

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_PUAutoSupClientApp, .threading = qv::Threading::Apartment, .create = &CPUAutoSupClientApp::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_PUDevicesEnumerator, .threading = qv::Threading::Apartment, .create = &CPUDevicesEnumerator::CreateInstance,
     .flags = kFlags}};
}  // namespace
}  // namespace supportplug

qv::ModuleLog gModuleLog{"ZEZOD.ZephraPlugin"};

QV_MODULE(.name = u"qvluSupportPlug", .classes = supportplug::kClasses, .appId = &APPID_QVPZephraPlugin,
          .appName = u"QVPZephraPlugin", .typeLib = &LIBID_QVPZephraPluginLib)
