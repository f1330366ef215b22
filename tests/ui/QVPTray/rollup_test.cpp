// The rollup window from a real tray document on the rig's display: its
// page from a zip archive reaches "RollupController", the window slides up
// to the corner of the work area, stays for its time-out (a refused
// roll-down keeps it another one) and slides down; the events reach script
// handlers and sinks, and the notify window hears the close. Its
// properties' bounds and its element without windows.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "QVPCtrls.h"
#include "ScriptHost.h"
#include "browser_rig.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "tray_test.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace tray::test {
namespace {

using Clock = std::chrono::steady_clock;

// A sink of the rollup's events: records each event with the time and the
// window's height; answers false to the first n roll-downs.
class Sink final : public qv::ComObject<Sink, qv::UntypedDispatch<>> {
public:
    struct Seen {
        DISPID id;
        Clock::time_point at;
    };
    explicit Sink(int refusals) : refusals_(refusals) {}
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        if (riid != IID__ITTMRollupEvents) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
        seen.push_back({id, Clock::now()});
        if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH && params->rgvarg[0].pdispVal) ++withRollup;
        if (id == DISPID__ITTMRollupEvents_OnStartRollDown && refusals_ > 0 && result) {
            --refusals_;
            VariantClear(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_FALSE;
        }
        return S_OK;
    }
    std::vector<DISPID> Ids() const {
        std::vector<DISPID> ids;
        for (const Seen& s : seen) ids.push_back(s.id);
        return ids;
    }
    const Seen* Last(DISPID id) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->id == id) return &*it;
        return nullptr;
    }
    std::vector<Seen> seen;
    int withRollup = 0;

private:
    ~Sink() override = default;
    int refusals_;
};

int gClosed = 0;
LRESULT NotifyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + WM_OFFSET_TTMROLLUP_CLOSE && w == 0 && l == 0) ++gClosed;
    return DefWindowProcW(h, m, w, l);
}

// This process's top-level windows with the rollup's extended styles.
std::vector<HWND> RollupWindows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            if (pid == static_cast<DWORD>(getpid()) &&
                (GetWindowLongPtrW(h, GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW)) == (WS_EX_TOPMOST | WS_EX_TOOLWINDOW))
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

class RollupTest : public browser::test::RigTest {
protected:
    void SetUp() override {
        RigTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dir_ = MakeDir("rollup");
    }
    void TearDown() override {
        if (doc_) {
            qv::ComPtr<IDOMFXObject> top;
            doc_->get_DocumentObject(top.put());
            if (top) top->RemoveAll();
            doc_ = nullptr;
        }
        RigTest::TearDown();
    }
    // The sink advised on the rollup's events until the test ends.
    void Advise(ITTMRollup* rollup, Sink* sink) {
        qv::ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(S_OK, rollup->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__ITTMRollupEvents, point_.put()));
        ASSERT_EQ(S_OK, point_->Advise(static_cast<IDispatch*>(sink), &cookie_));
    }
    void Unadvise() { EXPECT_EQ(S_OK, point_->Unadvise(cookie_)); }
    // The pages zipped into pages.zip below the test's folder.
    void Zip(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, text] : files) ASSERT_TRUE(qv::test::WriteFile(dir_ + "/pages/" + name, text));
        int code = -1;
        std::string out = qv::test::RunCommand("cd '" + dir_ + "/pages' && zip -qr '" + dir_ + "/pages.zip' .", &code);
        ASSERT_EQ(0, code) << out;
    }
    // A tray document whose loader's root is the archive, context "ui".
    HRESULT Load(const std::u16string& xml) {
        HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void());
        if (FAILED(hr)) return hr;
        qv::ComPtr<IDOMFXModuleLoader> loader;
        hr = CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void());
        if (FAILED(hr)) return hr;
        loader->put_RootPath(qv::Bstr(u"qvpuzip:///" + W(dir_) + u"/pages.zip"));
        loader->put_ContextPath(qv::Bstr(u"ui"));
        doc_->put_ModuleLoader(loader.get());
        doc_->put_ModuleMappings(qv::Bstr(u"<Modules>" + kTrayModules + u"<Module id='Rollup' progid='ZEZOD.TTMRollup'/></Modules>"));
        return doc_->Load(qv::Bstr(xml));
    }
    qv::ComPtr<ITTMRollup> Rollup(const char16_t* id) {
        qv::ComPtr<IDOMFXObject> self, found;
        qv::ComPtr<ITTMRollup> out;
        doc_->QueryInterface(IID_IDOMFXObject, self.put_void());
        if (self) self->GetObjectById(qv::Bstr(id), nullptr, VARIANT_FALSE, found.put());
        if (found) found.As(out);
        return out;
    }
    std::string Evaluate(const std::u16string& script) {
        qv::ComPtr<IDOMFXObject> top;
        qv::ComPtr<IDOMFXModuleLoader> loader;
        qv::ComPtr<IScriptHost> host;
        doc_->get_DocumentObject(top.put());
        if (top) top->get_ModuleLoader(loader.put());
        if (loader) loader->get_ScriptHost(host.put());
        qv::Variant v;
        if (!host || FAILED(host->EvaluateScript(qv::Bstr(script), qv::Bstr(u""), qv::Bstr(u""), v.put()))) return "<failed>";
        return v.v.vt == VT_BSTR ? U8(v.v.bstrVal) : "<not text>";
    }
    static std::u16string Env(ITTMRollup* r, const char16_t* name) {
        qv::Variant id(name), value;
        r->GetEnvironment(id.v, value.put());
        return value.v.vt == VT_BSTR && value.v.bstrVal ? std::u16string(value.v.bstrVal) : u"<none>";
    }
    static HWND NotifyWindow() {
        static ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &NotifyProc;
            wc.lpszClassName = u"RollupTestNotify";
            return RegisterClassW(&wc);
        }();
        return cls ? CreateWindowExW(0, u"RollupTestNotify", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr) : nullptr;
    }

    std::string dir_;
    qv::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    qv::ComPtr<IDOMFXDocument> doc_;
};

const char kPage[] =
    "<html><head><title>rollup</title></head><body><script>"
    "var rc = external.GetEnvironment('RollupController');"
    "rc.SetEnvironment('href', String(location.href));"
    "rc.SetEnvironment('seen', 'page:' + rc.Width);"
    "</script></body></html>";

TEST_F(RollupTest, APageFromTheArchiveSlidesUpStaysForItsTimeoutAndSlidesDown) {
    Zip({{"ui/rollup.htm", kPage},
         {"ui/full.htm", "<html><body><script>external.GetEnvironment('RollupController').SetEnvironment('seen', 'full');"
                         "</script></body></html>"}});
    ASSERT_EQ(S_OK, Load(u"<Tray><Script>var log = '';</Script>"
                         u"<Rollup id='r' href='rollup.htm' width='200' height='100' step='15' pad='10' timeout='5000'"
                         u" onactivate=\"log += 'activate;';\" onstartrollup=\"log += 'up;';\" onrolldone=\"log += 'done;';\""
                         u" onstartrolldown=\"log += 'down;';\" ondeactivate=\"log += 'deactivate;';\"/></Tray>"));
    auto rollup = Rollup(u"r");
    ASSERT_TRUE(rollup);
    HWND notify = NotifyWindow();
    ASSERT_TRUE(notify);
    gClosed = 0;
    ASSERT_EQ(S_OK, rollup->put_NotifyWnd(static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(notify))));
    qv::ComPtr<Sink> sink(new Sink(1));
    ASSERT_NO_FATAL_FAILURE(Advise(rollup.get(), sink.get()));

    VARIANT_BOOL active = VARIANT_TRUE;
    ASSERT_EQ(S_OK, rollup->get_Active(&active));
    EXPECT_EQ(VARIANT_FALSE, active);
    ASSERT_EQ(S_OK, rollup->Activate(VARIANT_FALSE));
    ASSERT_EQ(S_OK, rollup->get_Active(&active));
    EXPECT_EQ(VARIANT_TRUE, active);
    EXPECT_EQ(E_UNEXPECTED, rollup->Activate(VARIANT_FALSE));
    auto windows = RollupWindows();
    ASSERT_EQ(1u, windows.size());
    HWND window = windows[0];
    EXPECT_EQ(static_cast<LONG_PTR>(WS_POPUP | WS_CLIPCHILDREN),
              GetWindowLongPtrW(window, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE));
    EXPECT_TRUE(IsWindowVisible(window));

    // The page sees the rollup, and its address has no token in it.
    ASSERT_TRUE(Pump([&] { return Env(rollup.get(), u"seen") != u"<none>"; }, 20000));
    EXPECT_EQ(u"page:200", Env(rollup.get(), u"seen"));
    std::u16string href = Env(rollup.get(), u"href");
    EXPECT_NE(std::u16string::npos, href.find(u"pages.zip")) << U8(href);
    EXPECT_NE(std::u16string::npos, href.find(u"rollup.htm")) << U8(href);
    EXPECT_EQ(std::u16string::npos, href.find(u"{")) << U8(href);

    // Up to the first multiple of the step not below the height, its
    // bottom edge at the work area's, less the pad.
    ASSERT_TRUE(Pump([&] { return sink->Last(DISPID__ITTMRollupEvents_OnRollDone) != nullptr; }, 20000));
    RECT area{}, r{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(area.right - 200 - 10, r.left);
    EXPECT_EQ(area.bottom - 10, r.bottom);
    EXPECT_EQ(105, r.bottom - r.top);
    EXPECT_EQ(200, r.right - r.left);
    ULONG left = 0, top = 0;
    rollup->get_Left(&left);
    rollup->get_Top(&top);
    EXPECT_EQ(static_cast<ULONG>(r.left), left);
    EXPECT_EQ(static_cast<ULONG>(area.bottom - 10), top);

    // The sink refuses the first roll-down: up for another time-out, then down.
    ASSERT_TRUE(Pump([&] { return gClosed > 0; }, 30000));
    Pump([] { return false; }, 200);
    EXPECT_EQ(1, gClosed);
    ASSERT_EQ(S_OK, rollup->get_Active(&active));
    EXPECT_EQ(VARIANT_FALSE, active);
    EXPECT_TRUE(RollupWindows().empty());
    EXPECT_EQ((std::vector<DISPID>{DISPID__ITTMRollupEvents_OnActivate, DISPID__ITTMRollupEvents_OnStartRollUp,
                                   DISPID__ITTMRollupEvents_OnRollDone, DISPID__ITTMRollupEvents_OnStartRollDown,
                                   DISPID__ITTMRollupEvents_OnStartRollDown, DISPID__ITTMRollupEvents_OnDeactivate}),
              sink->Ids());
    EXPECT_EQ(static_cast<int>(sink->seen.size()), sink->withRollup);
    auto at = [&](size_t i) { return sink->seen[i].at; };
    using std::chrono::milliseconds;
    ASSERT_EQ(6u, sink->seen.size());
    EXPECT_GE(at(3) - at(2), milliseconds(4900));
    EXPECT_GE(at(4) - at(3), milliseconds(4900));
    EXPECT_EQ("activate;up;done;down;down;deactivate;", Evaluate(u"log"));

    // A full address as it stands; no time-out keeps it up until it is
    // deactivated, and the close brings the time-out back to its least.
    ASSERT_EQ(S_OK, rollup->put_DocumentURL(qv::Bstr(u"qvpuzip:///" + W(dir_) + u"/pages.zip/ui/full.htm")));
    ASSERT_EQ(S_OK, rollup->put_Timeout(0));
    ASSERT_EQ(S_OK, rollup->Activate(VARIANT_FALSE));
    ASSERT_TRUE(Pump([&] { return Env(rollup.get(), u"seen") == u"full"; }, 20000));
    ASSERT_TRUE(Pump([&] { return sink->seen.back().id == DISPID__ITTMRollupEvents_OnRollDone; }, 20000));
    // A reset rolls it up again from where it is.
    ASSERT_EQ(S_OK, rollup->Activate(VARIANT_TRUE));
    EXPECT_EQ(DISPID__ITTMRollupEvents_OnStartRollUp, sink->seen.back().id);
    ASSERT_TRUE(Pump([&] { return sink->seen.back().id == DISPID__ITTMRollupEvents_OnRollDone; }, 20000));
    Pump([] { return false; }, 300);
    EXPECT_EQ(DISPID__ITTMRollupEvents_OnRollDone, sink->seen.back().id);
    ULONG timeout = 1;
    rollup->get_Timeout(&timeout);
    EXPECT_EQ(0u, timeout);
    ASSERT_EQ(S_OK, rollup->Deactivate(VARIANT_FALSE));
    EXPECT_EQ(DISPID__ITTMRollupEvents_OnDeactivate, sink->seen.back().id);
    rollup->get_Timeout(&timeout);
    EXPECT_EQ(5000u, timeout);
    Pump([&] { return gClosed == 2; }, 2000);
    EXPECT_EQ(2, gClosed);
    // The page's entry goes with the control; the rollup's own stay.
    EXPECT_EQ(u"full", Env(rollup.get(), u"seen"));
    qv::Variant id(u"RollupController"), value;
    rollup->GetEnvironment(id.v, value.put());
    EXPECT_EQ(VT_EMPTY, value.v.vt);
    EXPECT_EQ(S_OK, rollup->Deactivate(VARIANT_TRUE));

    Unadvise();
    DestroyWindow(notify);
}

// Deactivate(true) starts the roll-down through the time-out step; the
// Timeout setter of an open rollup arms the time-out anew.
TEST_F(RollupTest, DeactivateWithRollSlidesDownAtOnce) {
    Zip({{"ui/rollup.htm", kPage}});
    ASSERT_EQ(S_OK, Load(u"<Tray><Rollup id='r' href='rollup.htm' height='40' timeout='0'/></Tray>"));
    auto rollup = Rollup(u"r");
    ASSERT_TRUE(rollup);
    qv::ComPtr<Sink> sink(new Sink(0));
    ASSERT_NO_FATAL_FAILURE(Advise(rollup.get(), sink.get()));
    ULONG timeout = 0;
    rollup->get_Timeout(&timeout);
    EXPECT_EQ(5000u, timeout);  // the element's 0 is raised
    ASSERT_EQ(S_OK, rollup->Activate(VARIANT_FALSE));
    ASSERT_TRUE(Pump([&] { return sink->Last(DISPID__ITTMRollupEvents_OnRollDone) != nullptr; }, 20000));
    auto start = Clock::now();
    ASSERT_EQ(S_OK, rollup->Deactivate(VARIANT_TRUE));
    VARIANT_BOOL active = VARIANT_FALSE;
    ASSERT_TRUE(Pump([&] { return SUCCEEDED(rollup->get_Active(&active)) && !active; }, 5000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ((std::vector<DISPID>{DISPID__ITTMRollupEvents_OnActivate, DISPID__ITTMRollupEvents_OnStartRollUp,
                                   DISPID__ITTMRollupEvents_OnRollDone, DISPID__ITTMRollupEvents_OnStartRollDown,
                                   DISPID__ITTMRollupEvents_OnDeactivate}),
              sink->Ids());

    // Without a time-out it stays; a time-out set while it is up starts from then.
    ASSERT_EQ(S_OK, rollup->put_Timeout(0));
    ASSERT_EQ(S_OK, rollup->Activate(VARIANT_FALSE));
    ASSERT_TRUE(Pump([&] { return sink->seen.back().id == DISPID__ITTMRollupEvents_OnRollDone; }, 20000));
    Pump([] { return false; }, 500);
    EXPECT_EQ(DISPID__ITTMRollupEvents_OnRollDone, sink->seen.back().id);
    start = Clock::now();
    ASSERT_EQ(S_OK, rollup->put_Timeout(5000));
    ASSERT_TRUE(Pump([&] { return sink->seen.back().id == DISPID__ITTMRollupEvents_OnDeactivate; }, 20000));
    EXPECT_GE(sink->Last(DISPID__ITTMRollupEvents_OnStartRollDown)->at - start, std::chrono::milliseconds(4900));
    Unadvise();
}

TEST_F(RollupTest, PropertiesKeepTheirBoundsAndTheElementReadsAndWritesBack) {
    qv::ComPtr<ITTMRollup> rollup;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMRollup", rollup));
    struct Case {
        const char* what;
        std::function<HRESULT(ULONG)> put;
        std::function<HRESULT(ULONG*)> get;
        ULONG refused, taken;
    } cases[] = {
        {"interval", [&](ULONG v) { return rollup->put_Interval(v); }, [&](ULONG* v) { return rollup->get_Interval(v); }, 5, 10},
        {"step", [&](ULONG v) { return rollup->put_Step(v); }, [&](ULONG* v) { return rollup->get_Step(v); }, 9, 15},
        {"timeout", [&](ULONG v) { return rollup->put_Timeout(v); }, [&](ULONG* v) { return rollup->get_Timeout(v); }, 3000, 0},
        {"timeout at its least", [&](ULONG v) { return rollup->put_Timeout(v); }, [&](ULONG* v) { return rollup->get_Timeout(v); },
         4999, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ULONG before = 0, after = 0;
        ASSERT_EQ(S_OK, c.get(&before));
        EXPECT_EQ(E_INVALIDARG, c.put(c.refused));
        ASSERT_EQ(S_OK, c.get(&after));
        EXPECT_EQ(before, after);
        EXPECT_EQ(S_OK, c.put(c.taken));
        ASSERT_EQ(S_OK, c.get(&after));
        EXPECT_EQ(c.taken, after);
        EXPECT_EQ(E_INVALIDARG, c.get(nullptr));
    }
    EXPECT_EQ(E_INVALIDARG, rollup->get_DocumentURL(nullptr));
    EXPECT_EQ(E_UNEXPECTED, rollup->Activate(VARIANT_FALSE));  // no page
    EXPECT_EQ(S_OK, rollup->Deactivate(VARIANT_TRUE));
    qv::Variant id(u"x"), value;
    EXPECT_EQ(S_FALSE, rollup->GetEnvironment(id.v, value.put()));
    EXPECT_EQ(E_INVALIDARG, rollup->GetEnvironment(id.v, nullptr));
    qv::Variant text(u"v");
    ASSERT_EQ(S_OK, rollup->SetEnvironment(qv::Bstr(u"x"), text.v));
    EXPECT_EQ(S_OK, rollup->GetEnvironment(id.v, value.put()));
    ASSERT_EQ(VT_BSTR, value.v.vt);
    EXPECT_EQ(u"v", std::u16string(value.v.bstrVal));
    qv::ComPtr<IDispatch> env;
    ASSERT_EQ(S_OK, rollup->get_Environment(env.put()));
    EXPECT_TRUE(env);
    ASSERT_EQ(S_OK, rollup->put_Environment(nullptr));
    EXPECT_EQ(S_FALSE, rollup->GetEnvironment(id.v, value.put()));

    auto o = rollup.As<IDOMFXObject>();
    VARIANT none;
    VariantInit(&none);
    auto parse = [&](const char16_t* xml) {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(xml);
        HRESULT hr = o->ParseXML(x, nullptr, none, none);
        VariantClear(&x);
        return hr;
    };
    struct Element {
        const char16_t* xml;
        HRESULT result;
        std::u16string written;
    } elements[] = {
        {u"<rollup ID='a' HREF='p&amp;q.htm' interval='5' step='-3' timeout='0'/>", S_OK,
         u"<Rollup id='a' href='p&amp;q.htm' width='225' height='250' interval='10' step='10' timeout='5000'/>"},
        {u"<Rollup href='' left='7' top='8' width='100' height='50' pad='4' interval='30' step='20' timeout='6000'/>", S_OK,
         u"<Rollup href='' left='7' top='8' width='100' height='50' pad='4' interval='30' step='20' timeout='6000'/>"},
        {u"<Rollup/>", S_OK, u"<Rollup width='225' height='250' interval='30' step='20' timeout='6000'/>"},
        {u"<Roll/>", E_FAIL, u"<Rollup width='225' height='250' interval='30' step='20' timeout='6000'/>"},
        {u"<Rollup", E_FAIL, u"<Rollup width='225' height='250' interval='30' step='20' timeout='6000'/>"},
    };
    for (const Element& e : elements) {
        SCOPED_TRACE(U8(e.xml));
        EXPECT_EQ(e.result, parse(e.xml));
        EXPECT_EQ(e.written, Xml(o.get(), 0));
    }
    EXPECT_EQ(E_NOTIMPL, o->GetAttribute(qv::Bstr(u"href"), 0, value.put()));
    EXPECT_EQ(E_NOTIMPL, o->SetAttribute(qv::Bstr(u"href"), text.v));
    qv::Bstr type;
    ASSERT_EQ(S_OK, o->get_Type(type.put()));
    EXPECT_EQ(u"Rollup", type.str());
}

}  // namespace
}  // namespace tray::test
