// The tray on a private display: opening the icon's context menu of 200
// items with "jitl:" captions (the catalogue loaded once) against the floor
// of building and popping up the same 200-item GTK menu directly; and an
// alert from the receiver "ZEZOD.AlertReceiver" in a second process through
// the icon's window to the balloon shown, against the floor of the bare
// WM_COPYDATA round trip between the same two processes.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "JITLMgr.h"
#include "QVPAlert.h"
#include "bench_main.h"
#include "common/ScriptletText.h"
#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "desktop.h"
#include "sync/sync.h"
#include "tray_test.h"
#include "ui/ui.h"

namespace {

constexpr int kItems = 200;
const char16_t kEvent[] = u"<Event id='E1' severity='Warning' device='{5A1D7C42-0B9E-4C3F-8A61-2D7E9F04B315}'>Paper out</Event>";
const char16_t kFloorClass[] = u"QVPU:traybenchfloor";

std::u16string Number(int i) { return qv::ToUtf16(std::to_string(i)); }

// The tray document: a menu of 200 catalogue captions, and the alert
// client's Deliver queueing a request with a balloon in place of the last.
std::u16string TrayDocument() {
    std::u16string items;
    for (int i = 0; i < kItems; ++i)
        items += u"<MenuItem id='i" + Number(i) + u"' caption='jitl:Menus?StringId=S" + Number(i) + u"' onselect=\"picked = " +
                 Number(i) + u";\"/>";
    return u"<TaskTrayIcon id='ttmicon'><Script>var picked = -1;"
           u"var TTMAlertClient = { n: 0, Deliver: function (d) { ttmicon.CancelServiceRequest('alert');"
           u" ttmicon.QueueServiceRequest(\"&lt;ServiceRequest id='alert' severity='50' balloontitle='Alert' ballooncaption='Alert \""
           u" + (++this.n) + \"'/&gt;\"); } };</Script>"
           u"<Image src='icons/tray.ico' tip='Bereit'/><Menu id='main'>" + items + u"</Menu></TaskTrayIcon>";
}

std::string Catalogue() {
    std::string s;
    for (int i = 0; i < kItems; ++i) s += "<S id='S" + std::to_string(i) + "'>Druckerfunktion " + std::to_string(i) + "</S>";
    return s;
}

// The tray of this process: its document loaded, its icon active in the
// recording back end.
class Tray {
public:
    Tray() {
        setenv("QV_TRAY_BACKEND", "recording", 1);
        ok_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        for (const char* m : {"qvxml", "qvjscript", "qvliArchives", "qvliTickets", "qvliZivSvc", "qvliZivDevData", "qvliZivXml",
                              "qvluObjects", "qvluBrowser", "qvluDispatch", "qvluUtils", "qvluDevData", "qvluTray", "qvluAlert"})
            ok_ = ok_ && qv::test::RegisterModule(m);
        dir_ = root_.path() + "/tray";
        ok_ = ok_ && qv::test::WriteFile(dir_ + "/icons/tray.ico", tray::test::IconFileBytes());
        if (!ok_) return;
        tray::CJITLMgr::ResetCachedLanguage();
        tray::test::SetUserLanguage(u"de-de");
        tray::test::LoadCatalogues(dir_, {{"Menus.xml", tray::test::CatalogFile("menus", Catalogue())}}, catalogue_);
        tray::CJITLMgr::GetUserLanguage();
        ok_ = catalogue_ && Load();
        if (!ok_) fprintf(stderr, "the tray did not start: %s\n", catalogue_ ? "its document or icon failed" : "no catalogue");
    }
    ~Tray() {
        if (icon_) icon_->Deactivate(VARIANT_TRUE, VARIANT_TRUE);
        icon_ = nullptr;
        qv::ComPtr<IDOMFXObject> top;
        if (doc_) doc_->get_DocumentObject(top.put());
        if (top) top->RemoveAll();
        doc_ = nullptr;
        if (catalogue_) catalogue_->Reset();
        catalogue_ = nullptr;
    }
    bool ok() const { return ok_; }
    HWND window() const { return window_; }
    size_t balloons() const { return rec_ ? rec_->balloons().size() : 0; }

private:
    bool Load() {
        if (FAILED(CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()))) return false;
        qv::ComPtr<IDOMFXModuleLoader> loader;
        if (FAILED(CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void())))
            return false;
        loader->put_RootPath(qv::Bstr(u"file:///" + qv::ToUtf16(dir_)));
        doc_->put_ModuleLoader(loader.get());
        doc_->put_ModuleMappings(qv::Bstr(u"<Modules>" + tray::test::kTrayModules +
                                          u"<Module id='ServiceRequest' progid='ZEZOD.TTMServiceRequest'/></Modules>"));
        const HRESULT hr = doc_->Load(qv::Bstr(TrayDocument()));
        if (hr != S_OK) return fprintf(stderr, "the tray document did not load: 0x%X\n", static_cast<unsigned>(hr)), false;
        qv::ComPtr<IDOMFXObject> top;
        doc_->get_DocumentObject(top.put());
        if (!top || FAILED(top->QueryInterface(IID_ITTMTaskTrayIcon, icon_.put_void())) || icon_->Activate() != S_OK) return false;
        window_ = FindWindowW(u"QVPU:ttmicon", nullptr);
        rec_ = window_ ? qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window_, 1)) : nullptr;
        return rec_ != nullptr;
    }
    qv::test::ScopedRoot root_;
    bool ok_ = false;
    std::string dir_;
    qv::ComPtr<IStringCatalogHandler> catalogue_;
    qv::ComPtr<IDOMFXDocument> doc_;
    qv::ComPtr<ITTMTaskTrayIcon> icon_;
    HWND window_ = nullptr;
    std::shared_ptr<qv::desk::RecordedTray> rec_;
};

// Made on first use, ended before the display goes.
std::unique_ptr<Tray> gTray;
Tray& TheTray() {
    if (!gTray) gTray = std::make_unique<Tray>();
    return *gTray;
}

// Messages and GLib's sources, without sleeping, until done() or 5 s.
bool Spin(const std::function<bool()>& done) {
    const DWORD until = GetTickCount() + 5000;
    while (!done()) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (GetTickCount() > until) return false;
    }
    return true;
}

// Closes the menu as soon as its loop looks at its queue: the menu is up.
// Its window is noted there, and watched for the popup's WM_INITMENUPOPUP:
// the tray's own part ends when the platform starts tracking.
HWND gMenuWindow = nullptr;
WNDPROC gMenuProc = nullptr;
std::chrono::steady_clock::time_point gTracked;
LRESULT MenuWatch(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITMENUPOPUP) gTracked = std::chrono::steady_clock::now();
    return CallWindowProcW(gMenuProc, h, m, w, l);
}
LRESULT CloserProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_APP) return DefWindowProcW(h, m, w, l);
    if (!gMenuWindow && (gMenuWindow = GetActiveWindow()))
        gMenuProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(gMenuWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuWatch)));
    return EndMenu();
}
HWND Closer() {
    static HWND w = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = CloserProc;
        wc.lpszClassName = u"QVPU:traybenchcloser";
        RegisterClassW(&wc);
        return CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }();
    return w;
}

// Counter "tray_ms": the mean time from the click to the platform's tracking.
void BM_OpenTrayMenu(benchmark::State& state) {
    Tray& t = TheTray();
    if (!t.ok() || !Closer()) {
        state.SkipWithError("the tray did not start");
        return;
    }
    // The first opening makes the menu's window.
    PostMessageW(Closer(), WM_APP, 0, 0);
    SendMessageW(t.window(), WM_USER + 1, 1, WM_CONTEXTMENU);
    std::chrono::duration<double, std::milli> own{0};
    for (auto _ : state) {
        PostMessageW(Closer(), WM_APP, 0, 0);
        const auto start = std::chrono::steady_clock::now();
        SendMessageW(t.window(), WM_USER + 1, 1, WM_CONTEXTMENU);
        own += gTracked - start;
    }
    state.counters["tray_ms"] = benchmark::Counter(own.count() / static_cast<double>(state.iterations()));
}

// The floor: the same 200 labels in a GTK menu built directly, and popped
// up and closed as the platform does (or only built, with range 0).
void BM_GtkMenuFloor(benchmark::State& state) {
    Tray& t = TheTray();
    if (!t.ok()) {
        state.SkipWithError("the tray did not start");
        return;
    }
    const bool popup = state.range(0) != 0;
    std::string labels[kItems];
    for (int i = 0; i < kItems; ++i) labels[i] = "Druckerfunktion " + std::to_string(i);
    for (auto _ : state) {
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (const auto& label : labels) {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            gtk_widget_show(item);
        }
        if (popup) {
            GdkRectangle at{10, 10, 1, 1};
            GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
            trigger->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
            trigger->button.time = GDK_CURRENT_TIME;
            trigger->button.button = 3;
            if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
                gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
            gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                                   GDK_GRAVITY_SOUTH_EAST, trigger);
            gdk_event_free(trigger);
            if (!gtk_widget_get_visible(menu)) state.SkipWithError("the GTK menu did not show");
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        }
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
}

// The second process: waits on the "go" event args[0] and each time hands
// the event to the receiver (args[1] "receiver") or sends the same
// WM_COPYDATA to the floor's window (args[1] "bare"); ends after 10 s idle.
int Sender(const std::vector<std::string>& args) {
    if (args.size() != 2) return 10;
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, qv::ToUtf16(args[0]).c_str());
    if (!go || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 11;
    qv::ComPtr<IReceiver> receiver;
    if (args[1] == "receiver" &&
        FAILED(CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_ALL, IID_IReceiver, receiver.put_void())))
        return 12;
    const std::u16string script = qv::AlertDeliverScript(kEvent);
    qv::Bstr event(kEvent);
    while (WaitForSingleObject(go, 10000) == WAIT_OBJECT_0) {
        if (receiver) {
            qv::Bstr exc;
            receiver->Deliver(event.get(), exc.put());
        } else {
            COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.c_str())};
            SendMessageW(FindWindowW(kFloorClass, nullptr), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
    }
    receiver = nullptr;
    CoUninitialize();
    fflush(nullptr);
    _exit(0);
}
QV_CHILD(tray_bench_sender) { return Sender(args); }

int gFloorCopies = 0;
LRESULT FloorProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) return ++gFloorCopies, 1;
    return DefWindowProcW(h, m, w, l);
}

void RoundTrips(benchmark::State& state, const char* kind, const std::function<size_t()>& seen) {
    const std::string name = "traybench-go-" + std::string(kind) + "-" + std::to_string(getpid());
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, qv::ToUtf16(name).c_str());
    qv::test::Child sender = qv::test::StartChild("tray_bench_sender", {name, kind});
    // One delivery before timing: the sender's objects are made.
    size_t before = seen();
    SetEvent(go);
    if (!Spin([&] { return seen() > before; })) {
        state.SkipWithError("nothing arrived from the second process");
        CloseHandle(go);
        return;
    }
    for (auto _ : state) {
        before = seen();
        SetEvent(go);
        if (!Spin([&] { return seen() > before; })) state.SkipWithError("a delivery was lost");
    }
    CloseHandle(go);
}

void BM_ReceiverToBalloon(benchmark::State& state) {
    Tray& t = TheTray();
    if (!t.ok()) {
        state.SkipWithError("the tray did not start");
        return;
    }
    RoundTrips(state, "receiver", [&] { return t.balloons(); });
}

void BM_CopyDataFloor(benchmark::State& state) {
    static HWND floor = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = FloorProc;
        wc.lpszClassName = kFloorClass;
        RegisterClassW(&wc);
        return CreateWindowExW(0, kFloorClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }();
    if (!floor) {
        state.SkipWithError("no floor window");
        return;
    }
    RoundTrips(state, "bare", [] { return static_cast<size_t>(gFloorCopies); });
}

BENCHMARK(BM_OpenTrayMenu)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_GtkMenuFloor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ReceiverToBalloon)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CopyDataFloor)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::ChildOrBenchmarks(argc, argv, [] {
        qv::test::Desktop desktop(qv::test::kDisplay | qv::test::kSessionBus);
        if (!desktop.missing().empty()) {
            fprintf(stderr, "no desktop: %s\n", desktop.missing().c_str());
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        gTray.reset();
        benchmark::Shutdown();
        return 0;
    });
}
