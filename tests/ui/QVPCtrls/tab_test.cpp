// The tab controller on the rig's display: its host window and control,
// the owner's announcements reaching connection-point sinks and attached
// handlers with the results the owner reads back, a tab page from a real
// zip archive whose script attaches its handlers, and the tab-page list.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ActiveScript.h"
#include "browser_rig.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "variant_args.h"
#include "webview.h"

// Plays the owner of a tab controller and watches what comes out at the other end. The tests call
// the owner's methods on a controller made by NewTab and read the effects in two ways: in process,
// through Listener objects that append one line per call to a shared log, and through a page,
// whose script leaves values in the controller's environment for Env to read. Comparing the log as
// one list checks order and arguments together, so it is cleared between steps. Page effects
// arrive later and are awaited with Pump. The fixture holds a reference to each controller until
// TearDown.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

// A sink of the controller's events, or a handler attached by name: records
// "<dispid> <args in call order>" and answers with its result.
class Listener final : public qv::ComObject<Listener, qv::UntypedDispatch<>> {
public:
    // The result is copied with VariantCopy, so the caller may free its own string afterwards. The
    // log is borrowed, not owned: the vector has to outlive the last Invoke.
    Listener(std::vector<std::string>* log, std::string name, VARIANT result, HRESULT hr)
        : log_(log), name_(std::move(name)), hr_(hr) {
        // VariantCopy clears its destination first, so result_ has to be a valid empty variant
        // before the copy.
        VariantInit(&result_);
        VariantCopy(&result_, &result);
    }
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        // The event interface is a dispatch interface, so the IDispatch pointer serves for it.
        // Without this answer a query for the event interface by its own id would fail.
        if (riid != IID__IDHTMLTabControllerEvents) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // Name lookup is refused, but Invoke still works with whatever number it is given, since it
    // merely logs the id.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
        std::string line = name_ + ":" + std::to_string(id);
        // Automation passes arguments last first, so walking down from cArgs restores the call
        // order: for SetDisplayArea(640, 480) rgvarg[0] is 480 and rgvarg[1] is 640, and the line
        // reads "sink:1 640 480". Decrementing inside the test keeps the unsigned index from
        // wrapping below zero, also when there are no arguments.
        for (UINT i = params ? params->cArgs : 0; i-- > 0;) {
            const VARIANT& a = params->rgvarg[i];
            // A null BSTR counts as an empty string, but a u16string cannot be built from a null
            // pointer.
            if (a.vt == VT_BSTR) line += " " + qv::ToUtf8(std::u16string(a.bstrVal ? a.bstrVal : u""));
            else if (a.vt == VT_UI4) line += " " + std::to_string(a.ulVal);
            else line += " vt" + std::to_string(a.vt);
        }
        log_->push_back(line);
        // A caller that wants no value passes null. Otherwise the stored result is written even
        // when hr_ is a failure, and anything already in the variant is released first.
        if (result) {
            VariantClear(result);
            VariantCopy(result, &result_);
        }
        return hr_;
    }

private:
    ~Listener() override { VariantClear(&result_); }
    std::vector<std::string>* log_;
    std::string name_;
    VARIANT result_;
    HRESULT hr_;
};

// The name becomes the prefix of the log lines, which tells a sink from a handler writing to the
// same log. An omitted result is VT_EMPTY, a listener that answers nothing.
qv::ComPtr<IDispatch> MakeListener(std::vector<std::string>* log, const std::string& name, VARIANT result = VARIANT{},
                                   HRESULT hr = S_OK) {
    qv::ComPtr<IDispatch> d;
    Listener::CreateInstance(nullptr, IID_IDispatch, d.put_void(), log, name, result, hr);
    return d;
}

VARIANT Bool(bool b) { return qv::test::BoolArg(b); }
VARIANT Int(LONG n) { return qv::test::LongArg(n); }

class TabTest : public browser::test::RigTest {
protected:
    // The controllers are released before the base class tears down its part; left in the member
    // they would live until the fixture's destructor, which runs after TearDown.
    void TearDown() override {
        tabs_.clear();
        RigTest::TearDown();
    }
    // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value; the caller has to test the pointer. The stored reference keeps the controller alive
    // when a test returns early.
    qv::ComPtr<IDHTMLTabController> NewTab() {
        qv::ComPtr<IDHTMLTabController> t;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DHTMLTabController, t));
        if (t) tabs_.push_back(t);
        return t;
    }
    static HWND Host(IDHTMLTabController* t) {
        ULONGLONG h = 0;
        EXPECT_EQ(S_OK, t->get_HWND(&h));
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    }
    static std::u16string Env(IDHTMLTabController* t, const char16_t* name) {
        qv::Variant id(name), value;
        t->GetEnvironment(id.v, value.put());
        return value.v.vt == VT_BSTR && value.v.bstrVal ? std::u16string(value.v.bstrVal) : u"<none>";
    }

    std::vector<qv::ComPtr<IDHTMLTabController>> tabs_;
};

TEST_F(TabTest, ACreatedControllerHasItsHiddenHostAndIsKnownToItsControl) {
    qv::ComPtr<IUnknown> aggregated;
    qv::ComPtr<IUnknown> outer;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserCtrlEnv, outer));
    // A non-null outer object is what makes this a request for aggregation; the environment object
    // made above serves merely to have one.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_DHTMLTabController, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, aggregated.put_void()));

    auto tab = NewTab();
    ASSERT_TRUE(tab);
    HWND host = Host(tab.get());
    ASSERT_TRUE(host);
    EXPECT_FALSE(IsWindowVisible(host));
    // The host has the child style but no parent yet, so an owner can take it into a window of its
    // own.
    EXPECT_FALSE(GetParent(host));
    auto style = static_cast<ULONG>(GetWindowLongPtrW(host, GWL_STYLE));
    // WS_VISIBLE is masked out, so this compares the other style bits exactly; visibility was
    // checked above.
    EXPECT_EQ(static_cast<ULONG>(WS_CHILD | WS_CLIPCHILDREN | 0x00010000), style & ~static_cast<ULONG>(WS_VISIBLE));

    // The page's side: the environment names the controller, whose dispatch
    // interface answers the page's members.
    qv::Variant id(u"TabController"), found;
    ASSERT_EQ(S_OK, tab->GetEnvironment(id.v, found.put()));
    ASSERT_EQ(VT_DISPATCH, found.v.vt);
    DISPID dispid = 0;
    LPOLESTR name = const_cast<LPOLESTR>(u"clientWidth");
    // The interface id argument is reserved in GetIDsOfNames and has to be the null GUID.
    ASSERT_EQ(S_OK, found.v.pdispVal->GetIDsOfNames(GUID{}, &name, 1, 0, &dispid));
    EXPECT_EQ(DISPID_IDHTMLTabControllerDisp_clientWidth, dispid);
    // The host's client area is the control's: placed by the owner, read by the page.
    ASSERT_TRUE(SetWindowPos(host, nullptr, 0, 0, 360, 240, SWP_NOZORDER | SWP_NOMOVE));
    RECT client{};
    ASSERT_TRUE(GetClientRect(host, &client));
    LONG width = 0, height = 0;
    ASSERT_EQ(S_OK, tab->get_clientWidth(&width));
    ASSERT_EQ(S_OK, tab->get_clientHeight(&height));
    // GetClientRect gives a rectangle starting at 0,0, so right and bottom are the width and
    // height. Comparing with them rather than with 360 and 240 keeps the check true if the host
    // has a border.
    EXPECT_EQ(client.right, width);
    EXPECT_EQ(client.bottom, height);
    // The two methods answer a null out pointer differently: E_FAIL for the width, E_INVALIDARG
    // for the environment.
    EXPECT_EQ(E_FAIL, tab->get_clientWidth(nullptr));
    VARIANT* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, tab->GetEnvironment(id.v, none));

    qv::ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(S_OK, tab.As(errors));
    EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID_IDHTMLTabController));
    // S_FALSE is the regular answer for an interface without rich error information, not a
    // failure.
    EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_IDHTMLTabControllerDisp));
    qv::ComPtr<IProvideClassInfo2> info;
    ASSERT_EQ(S_OK, tab.As(info));
    GUID source{};
    // This is how a host finds the default event interface without knowing the class. It has to be
    // the id under which the connection point is found, or such a host would connect to nothing.
    ASSERT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
    EXPECT_EQ(IID__IDHTMLTabControllerEvents, source);
}

// Sinks first, with the event's id, then the handlers of the name; the last
// result written is the one the owner reads.
TEST_F(TabTest, AnnouncementsReachSinksAndHandlersAndTheirResultsComeBack) {
    auto tab = NewTab();
    ASSERT_TRUE(tab);
    std::vector<std::string> log;
    qv::ComPtr<IConnectionPointContainer> cpc;
    qv::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, tab.As(cpc));
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IDHTMLTabControllerEvents, point.put()));
    auto sink = MakeListener(&log, "sink");
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));

    // No handler: the sink's empty result vetoes nothing and validates nothing.
    VARIANT_BOOL disable = VARIANT_TRUE;
    // The flag starts as VARIANT_TRUE, so reading VARIANT_FALSE afterwards shows that the call
    // wrote it.
    EXPECT_EQ(S_OK, tab->OnSelectionChanging(qv::Bstr(u"pap"), &disable));
    EXPECT_EQ(VARIANT_FALSE, disable);
    qv::Bstr info;
    EXPECT_EQ(S_OK, tab->OnValidate(info.put()));
    EXPECT_TRUE(info.null());
    EXPECT_EQ(S_OK, tab->SetDisplayArea(640, 480));
    EXPECT_EQ(S_OK, tab->OnSelectionChange(qv::Bstr(u"col")));
    // A sink is called with the number of the event, here 2, 4, 1 and 3 in the order of the four
    // calls above. OnValidate passes no arguments, so its line ends after the number.
    EXPECT_EQ((std::vector<std::string>{"sink:2 pap", "sink:4", "sink:1 640 480", "sink:3 col"}), log);
    log.clear();

    // The type decides as well as the value: a boolean true vetoes, while the number 1 does not.
    struct Case {
        const char* what;
        VARIANT result;
        VARIANT_BOOL disable;
    } vetoes[] = {
        {"true vetoes", Bool(true), VARIANT_TRUE},
        {"false", Bool(false), VARIANT_FALSE},
        {"the number 1", Int(1), VARIANT_FALSE},
    };
    for (const Case& c : vetoes) {
        SCOPED_TRACE(c.what);
        auto handler = MakeListener(&log, "f", c.result);
        ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnSelectionChanging"), handler.get()));
        // Attaching the same handler twice has to count once. The log below shows a single "f:0
        // gen", and the one detach is enough, since the next case again sees just one handler
        // line.
        ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnSelectionChanging"), handler.get()));
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a flag left untouched would fail the
        // comparison.
        disable = static_cast<VARIANT_BOOL>(7);
        EXPECT_EQ(S_OK, tab->OnSelectionChanging(qv::Bstr(u"gen"), &disable));
        EXPECT_EQ(c.disable, disable);
        // A handler attached by name is invoked with id 0, the default member, where the sink gets
        // the event's own number.
        EXPECT_EQ((std::vector<std::string>{"sink:2 gen", "f:0 gen"}), log);
        ASSERT_EQ(S_OK, tab->detachEvent(qv::Bstr(u"OnSelectionChanging"), handler.get()));
        log.clear();
    }
    {
        qv::Variant text(u"veto");
        auto handler = MakeListener(&log, "f", text.v);
        ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnSelectionChanging"), handler.get()));
        EXPECT_EQ(S_OK, tab->OnSelectionChanging(qv::Bstr(u"gen"), &disable));
        EXPECT_EQ(VARIANT_FALSE, disable);  // a string is no veto
        ASSERT_EQ(S_OK, tab->detachEvent(qv::Bstr(u"OnSelectionChanging"), handler.get()));
        // A string from a validation handler comes back, a number does not.
        ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnValidate"), handler.get()));
        EXPECT_EQ(S_OK, tab->OnValidate(info.put()));
        EXPECT_EQ(u"veto", info.str());
        ASSERT_EQ(S_OK, tab->detachEvent(qv::Bstr(u"OnValidate"), handler.get()));
        auto number = MakeListener(&log, "n", Int(3));
        ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnValidate"), number.get()));
        // info still holds "veto" from the call before, so a null string here shows that the
        // number cleared the old answer.
        EXPECT_EQ(S_OK, tab->OnValidate(info.put()));
        EXPECT_TRUE(info.null());
    }
    // Names match exactly; a failing handler leaves SetDisplayArea S_OK.
    log.clear();
    auto failing = MakeListener(&log, "bad", VARIANT{}, E_ABORT);
    // Attaching under a name that matches no event succeeds and the handler stays silent. If case
    // were ignored, "bad:0 1 2" would appear twice in the log.
    ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"onsetdisplayarea"), failing.get()));
    ASSERT_EQ(S_OK, tab->attachEvent(qv::Bstr(u"OnSetDisplayArea"), failing.get()));
    EXPECT_EQ(S_OK, tab->SetDisplayArea(1, 2));
    EXPECT_EQ((std::vector<std::string>{"sink:1 1 2", "bad:0 1 2"}), log);
    EXPECT_EQ(E_FAIL, tab->attachEvent(qv::Bstr(u"OnValidate"), nullptr));
    // This handler was never attached under OnValidate: detaching an unknown pair is not an error.
    EXPECT_EQ(S_OK, tab->detachEvent(qv::Bstr(u"OnValidate"), failing.get()));
    ASSERT_EQ(S_OK, point->Unadvise(cookie));
}

// The page's script finds the controller in its environment, attaches its
// handlers and hears the owner's announcements.
TEST_F(TabTest, ATabPageFromAnArchiveHearsTheOwnersAnnouncements) {
    // The script sets 'ready' last, so once the test sees it both handlers are attached and no
    // announcement can come too early.
    std::string folder = MakeDir("pages");
    ASSERT_TRUE(qv::test::WriteFile(
        folder + "/tab.htm",
        "<html><head><title>tab</title></head><body><script>"
        "var tc = external.GetEnvironment('TabController');"
        "tc.attachEvent('OnSetDisplayArea', function (cx, cy) { tc.SetEnvironment('area', cx + 'x' + cy + ':' + tc.clientWidth); });"
        "tc.attachEvent('OnSelectionChange', function (p) { tc.SetEnvironment('selected', p); return true; });"
        "tc.SetEnvironment('ready', 'yes');"
        "</script></body></html>"));
    int code = -1;
    std::string out = qv::test::RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/pages.zip' .", &code);
    ASSERT_EQ(0, code) << out;
    auto tab = NewTab();
    ASSERT_TRUE(tab);
    HWND host = Host(tab.get());
    ASSERT_TRUE(SetWindowPos(host, nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOMOVE));
    ShowWindow(host, SW_SHOW);
    ASSERT_EQ(S_OK, tab->LoadDocument(qv::Bstr(qv::ToUtf16("qvpuzip://" + root() + "/pages.zip/tab.htm"))));
    ASSERT_TRUE(Pump([&] { return Env(tab.get(), u"ready") == u"yes"; }, 20000));
    LONG width = 0;
    // The width is read before the announcement because the page's handler appends its own
    // tc.clientWidth; a width of 400 gives "320x200:400".
    ASSERT_EQ(S_OK, tab->get_clientWidth(&width));
    EXPECT_EQ(S_OK, tab->SetDisplayArea(320, 200));
    // Waiting for any value, not for the right one, lets a wrong value show up at once in the
    // comparison below.
    EXPECT_TRUE(Pump([&] { return Env(tab.get(), u"area") != u"<none>"; }, 20000));
    EXPECT_EQ(u"320x200:" + qv::ToUtf16(std::to_string(width)), Env(tab.get(), u"area"));
    EXPECT_EQ(S_OK, tab->OnSelectionChange(qv::Bstr(u"pap")));
    EXPECT_TRUE(Pump([&] { return Env(tab.get(), u"selected") == u"pap"; }, 20000)) << qv::ToUtf8(Env(tab.get(), u"selected"));
}

TEST_F(TabTest, TheTabPageListPairsTitlesAndIdsOfDirectTabPages) {
    // The expected strings follow one rule: a page first adds a comma if the text is not empty,
    // then "title,id" if it has both attributes. For A, B without id, C the text grows from "A,a"
    // to "A,a,", then to "A,a,,C,c". When the incomplete page comes first the text is still empty,
    // so no comma is left. An attribute that is present but empty counts, which gives ",x".
    struct Case {
        const char* what;
        std::string xml;
        std::u16string expected;  // u"<null>" for a null string
    } cases[] = {
        {"three pages",
         "<TabControlInfo><TabPage title='General' id='gen'/><TabPage title='Paper' id='pap'/>"
         "<TabPage title='Colour' id='col'/></TabControlInfo>",
         u"General,gen,Paper,pap,Colour,col"},
        {"a page without id leaves its separator",
         "<TabControlInfo><TabPage title='A' id='a'/><TabPage title='B'/><TabPage title='C' id='c'/></TabControlInfo>",
         u"A,a,,C,c"},
        {"the last page without id ends in a comma",
         "<TabControlInfo><TabPage title='A' id='a'/><TabPage title='B'/></TabControlInfo>", u"A,a,"},
        {"attribute names without case, empty values count",
         "<TabControlInfo><TabPage TITLE='' Id='x'/></TabControlInfo>", u",x"},
        {"a prefixed attribute does not match, and nothing before leaves no separator",
         "<TabControlInfo xmlns:p='urn:p'><TabPage p:title='P' id='p'/><TabPage title='Q' id='q'/></TabControlInfo>", u"Q,q"},
        {"elements in any namespace, only direct pages",
         "<r xmlns:t='urn:t'><t:TabControlInfo><t:TabPage title='N' id='n'/><g><TabPage title='D' id='d'/></g>"
         "</t:TabControlInfo><tabpage title='L' id='l'/></r>",
         u"N,n"},
        {"no pages", "<TabControlInfo/>", u"<null>"},
        {"not well formed", "<TabControlInfo>", u"<null>"},
    };
    auto tab = NewTab();
    ASSERT_TRUE(tab);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own for each case, so no answer can come from the text of an earlier one.
        std::string path = root() + "/tabs" + std::to_string(n++) + ".xml";
        ASSERT_TRUE(qv::test::WriteFile(path, c.xml));
        // Without regard to case, the prefix goes and the local path is the location.
        for (const std::string& doc : {path, "FILE:///" + path, "file:///" + path}) {
            qv::Bstr info;
            ASSERT_EQ(S_OK, tab->GetTabPageInfo(qv::Bstr(qv::ToUtf16(doc)), info.put()));
            EXPECT_EQ(c.expected, info.null() ? std::u16string(u"<null>") : info.str()) << doc;
        }
    }
    qv::Bstr info;
    // A missing file is reported like a malformed one, as S_OK with a null string, so a caller has
    // to look at the string and not at the result. Just the null out pointer is an error.
    ASSERT_EQ(S_OK, tab->GetTabPageInfo(qv::Bstr(qv::ToUtf16(root() + "/missing.xml")), info.put()));
    EXPECT_TRUE(info.null());
    EXPECT_EQ(E_INVALIDARG, tab->GetTabPageInfo(qv::Bstr(u"x"), nullptr));
}

}  // namespace
