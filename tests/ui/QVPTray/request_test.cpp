// Service requests on a real tray icon on the rig's display and private
// session bus, shown through the recording back end: queues by severity,
// pre-emption, time-out, cancel, rotation, balloons, clicks, and the
// activation mutex shared with a second process.
#include <gio/gio.h>

#include <chrono>

#include "desk/notifyicon.h"
#include "desk/tray.h"
#include "desktop.h"
#include "DOMFXObjectImpl.h"
#include "ScriptHost.h"
#include "sync/sync.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "ui/ui.h"

// SetUp skips a test when this desktop is absent or reports something missing, so a machine
// without a display or bus skips the tests and does not fail them.
QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

// Holds the activation mutex for args[1] ms, having said so by the event args[0].
QV_CHILD(hold_activation) {
    // The exit code tells the parent how far the child came: 10 for a wrong argument count, 11 for
    // a handle that could not be made, 0 for a full run.
    if (args.size() != 2) return 10;
    HANDLE m = CreateMutexW(nullptr, TRUE, u"QVPU_SERVICEREQUEST_ACTIVATION");
    // Manual reset keeps the event signalled once set, so the parent may begin its wait after the
    // SetEvent and still get through.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, qv::ToUtf16(args[0]).c_str());
    if (!m || !held) return 11;
    // Signalled after the mutex was created with this thread as its owner, so a parent that sees
    // the event can count on its next activation having to wait.
    SetEvent(held);
    Sleep(static_cast<DWORD>(std::stoul(args[1])));
    // Released before the handle is closed and the process ends; otherwise a waiter would be told
    // the mutex was abandoned.
    ReleaseMutex(m);
    CloseHandle(m);
    CloseHandle(held);
    return 0;
}

namespace tray::test {
namespace {

// The script variable log is the shared record: the handlers in the request XML append to it and
// Log() reads it back. The id srqicon reappears in the window class name SetUp looks up, and
// tray.ico is why Shown() answers "tray" when no request is up.
const char16_t kTray[] =
    u"<TaskTrayIcon id='srqicon'><Script>var log = '';</Script><Image src='icons/tray.ico' tip='Bereit'/></TaskTrayIcon>";

// A request of that id and severity showing icons/<id>.ico with the tip "Tip <id>", logging its endings.
std::u16string Request(const std::u16string& id, unsigned severity, const std::u16string& more = u"", const std::u16string& children = u"") {
    const std::u16string s = qv::ToUtf16(std::to_string(severity));
    // The argument more lands inside the start tag, so it must be attributes, while children
    // follows the Image as elements. The id goes unescaped into both XML and script strings, so it
    // has to be a plain word. Request(u"a", 50) shows icons/a.ico with the tip "Tip a" and logs
    // "a:cancel;" or "a:pre;".
    return u"<ServiceRequest id='" + id + u"' severity='" + s + u"' ballooncaption='Text " + id + u"' balloontitle='Title " + id +
           u"' onrequestcancelled=\"log += '" + id + u":cancel;';\" onrequestpreempted=\"log += '" + id + u":pre;';\" " + more +
           u"><Image src='icons/" + id + u".ico' tip='Tip " + id + u"'/>" + children + u"</ServiceRequest>";
}

// The caller owns the returned string and must call VariantClear on it once the call that takes it
// has returned.
VARIANT Text(const std::u16string& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}


// Stands in for the rollup ("ZEZOD.TTMRollup", built beside this): a DOMFX
// object of type "Rollup" that the request reaches by name through
// IDispatch, recording the calls; Close does what the closing panel does.
class FakeRollup final : public domfx::DOMFXObjectImpl<FakeRollup, IDOMFXObjectDisp> {
public:
    static constexpr bool kAllowChildren = false, kAllowIdChange = true;
    static const qv::ErrorSource& Errors() {
        static const qv::ErrorSource errors{u"FakeRollup", &IID_IDOMFXObjectDisp, 1, {}};
        return errors;
    }
    FakeRollup() : DOMFXObjectImpl(u"Rollup") {}
    HRESULT ParseXML(VARIANT, BSTR, VARIANT, VARIANT) override { return S_OK; }
    HRESULT ToXML(ULONG, BSTR* out) override { return qv::ReturnText(u"<Rollup/>", out); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        // The order is tied to Invoke: a name's index plus 100 is its dispatch id, so "Active" at
        // index 2 becomes 102. A new name needs its place here, a larger bound in the loop below
        // and a case there.
        static const char16_t* const kNames[] = {u"NotifyWnd", u"Timeout", u"Active", u"Activate", u"Deactivate"};
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // The comparison is exact, including case, unlike many IDispatch servers.
            for (DISPID k = 0; k < 5; ++k)
                if (std::u16string_view(names[i]) == kNames[k]) ids[i] = 100 + k;
            // Stops at the first unknown name, leaving the ids after it unwritten.
            if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
        // Numbers go back as VT_I8, wide enough for a window handle. A caller that passes no
        // result pointer is allowed, and an old value in the result is cleared first.
        auto answer = [&](LONGLONG v) {
            if (result) {
                VariantClear(result);
                result->vt = VT_I8;
                result->llVal = v;
            }
        };
        switch (id) {
            case 100:
                if (flags & DISPATCH_PROPERTYPUT) {
                    VARIANT v;
                    VariantInit(&v);
                    // The handle may arrive in any numeric variant type, so it is converted to 64
                    // bits first. A put that cannot be converted leaves notifyWnd as it was, yet
                    // still returns S_OK.
                    if (params && params->cArgs == 1 && SUCCEEDED(VariantChangeType(&v, &params->rgvarg[0], 0, VT_UI8)))
                        notifyWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.ullVal));
                } else {
                    answer(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(notifyWnd)));
                }
                return S_OK;
            case 101: answer(timeout); return S_OK;
            // -1 is the value of VARIANT_TRUE, so the answer stays true for a caller that compares
            // it with that constant after conversion.
            case 102: answer(active ? -1 : 0); return S_OK;
            case 103: active = true, calls += "activate;"; return S_OK;
            // Merely records the call and leaves active true, as a panel still rolling down would.
            // The test decides when the rollup is gone by calling Close().
            case 104: calls += "deactivate;"; return S_OK;
            default: return DISP_E_MEMBERNOTFOUND;
        }
    }
    // The panel rolled down: it tells its window.
    void Close() {
        // Cleared before the message is posted, so whoever handles it and asks for Active already
        // gets false.
        active = false;
        // Posted, not sent: nothing happens until the test pumps messages, which is why a Pump
        // follows Close() in the test. notifyWnd must have been put by then.
        PostMessageW(notifyWnd, WM_USER + 5, 0, 0);
    }
    HWND notifyWnd = nullptr;
    // Read by the request through id 101. The test gives it a longer time than the request's own
    // to see which of the two counts.
    ULONG timeout = 0;
    bool active = false;
    std::string calls;

private:
    // Private, so the object goes away through its reference count; a raw pointer to it is good
    // while some reference is held.
    ~FakeRollup() override = default;
};

// Fixture with one active tray icon. Tests queue and cancel through icon_, send raw notifications
// to window_ and read what the user would see from rec_, while Log() gives the order in which
// script handlers ran.
class RequestTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        // Set before the icon is loaded and activated, and process-wide, so TearDown takes it away
        // again for later tests.
        setenv("QV_TRAY_BACKEND", "recording", 1);
        for (const char* name : {"a", "b", "b2", "c", "d"})
            ASSERT_TRUE(qv::test::WriteFile(dir_ + "/icons/" + name + ".ico", IconFileBytes()));
        ASSERT_EQ(S_OK, LoadTray(kTray));
        qv::ComPtr<IDOMFXObject> top;
        doc_->get_DocumentObject(top.put());
        ASSERT_TRUE(top);
        top->QueryInterface(IID_ITTMTaskTrayIcon, icon_.put_void());
        ASSERT_TRUE(icon_);
        ASSERT_EQ(S_OK, icon_->Activate());
        // The window is looked up after Activate, by a class name that carries the icon's id from
        // kTray.
        window_ = FindWindowW(u"QVPU:srqicon", nullptr);
        ASSERT_TRUE(window_);
        // The recording is found by window and icon number 1, the same number the click test
        // passes as wParam in its messages.
        rec_ = qv::desk::FindRecordedTray(qv::desk::NotifyIconId(window_, 1));
        ASSERT_TRUE(rec_);
    }
    void TearDown() override {
        // The icon is deactivated and let go before its document is unloaded. The null check
        // matters because TearDown also runs after a skipped or half-finished SetUp.
        if (icon_) icon_->Deactivate(VARIANT_TRUE, VARIANT_TRUE);
        icon_ = nullptr;
        rec_ = nullptr;
        Unload();
        unsetenv("QV_TRAY_BACKEND");
        TrayTest::TearDown();
    }
    // The tray's document with the request class mapped.
    HRESULT LoadTray(const std::u16string& xml) {
        return Load(xml, u"<Module id='ServiceRequest' progid='ZEZOD.TTMServiceRequest'/>");
    }
    HRESULT Queue(const std::u16string& xml) {
        VARIANT v = Text(xml);
        HRESULT hr = icon_->QueueServiceRequest(v);
        VariantClear(&v);
        return hr;
    }
    // The tests expect S_OK when a shown or waiting request has this id and S_FALSE when none has.
    HRESULT Cancel(const std::u16string& id) {
        VARIANT v = Text(id);
        HRESULT hr = icon_->CancelServiceRequest(v);
        VariantClear(&v);
        return hr;
    }
    std::string Log() { return Evaluate(u"log"); }
    // The icon file the icon shows, by its name without ".ico".
    std::string Shown() {
        std::string icon = rec_->look().icon;
        // For a path ending in "/icons/b2.ico" this yields "b2". A name without a slash or without
        // ".ico" comes back whole, so a failed comparison prints it.
        size_t slash = icon.find_last_of('/'), dot = icon.rfind(".ico");
        return slash == std::string::npos || dot == std::string::npos ? icon : icon.substr(slash + 1, dot - slash - 1);
    }
    qv::ComPtr<ITTMTaskTrayIcon> icon_;
    HWND window_ = nullptr;
    std::shared_ptr<qv::desk::RecordedTray> rec_;
};

TEST_F(RequestTest, RequestsComeOutByBandAndSeverityAndAMoreSevereOnePreempts) {
    ASSERT_EQ("tray", Shown());
    EXPECT_EQ(S_FALSE, Cancel(u"a"));  // nothing shown: nothing searched
    ASSERT_EQ(S_OK, Queue(Request(u"a", 50)));
    EXPECT_EQ("a", Shown());
    EXPECT_EQ("Tip a", rec_->look().tip);
    ASSERT_FALSE(rec_->balloons().empty());
    EXPECT_EQ("Text a", rec_->balloons().back().text);
    EXPECT_EQ("Title a", rec_->balloons().back().title);
    EXPECT_EQ(qv::desk::BalloonKind::Info, rec_->balloons().back().kind);

    // 250 pre-empts the shown 50, which waits; 150 and an equal 150 wait behind it.
    ASSERT_EQ(S_OK, Queue(Request(u"c", 250)));
    EXPECT_EQ("c", Shown());
    EXPECT_EQ(qv::desk::BalloonKind::Error, rec_->balloons().back().kind);
    // Pre-emption logs "pre" and no "cancel", since the request has not ended but gone back to
    // wait.
    EXPECT_EQ("a:pre;", Log());
    ASSERT_EQ(S_OK, Queue(Request(u"b", 150)));
    ASSERT_EQ(S_OK, Queue(Request(u"b2", 150)));
    EXPECT_EQ("c", Shown());
    EXPECT_EQ(S_FALSE, Cancel(u"nobody"));

    // Each turn cancels the shown request and names its successor: c (250) gives way to b, then b2
    // of the same 150 in order of arrival, then the pre-empted a (50), and the tray's own icon
    // once the queues are empty.
    for (const char* next : {"b", "b2", "a", "tray"}) {
        SCOPED_TRACE(next);
        const std::string shown = Shown();
        EXPECT_EQ(S_OK, Cancel(qv::ToUtf16(shown)));
        EXPECT_EQ(next, Shown());
    }
    // The request a appears twice, pre-empted once and cancelled once after its return.
    EXPECT_EQ("a:pre;c:cancel;b:cancel;b2:cancel;a:cancel;", Log());
    EXPECT_EQ("Bereit", rec_->look().tip);

    // Below the service level: refused; raising it over the shown one shows the next that meets it.
    ASSERT_EQ(S_OK, icon_->put_ServiceLevel(100));
    EXPECT_EQ(E_FAIL, Queue(Request(u"a", 50)));
    EXPECT_EQ("tray", Shown());
    ASSERT_EQ(S_OK, Queue(Request(u"c", 150)));
    ASSERT_EQ(S_OK, Queue(Request(u"b", 120)));
    ASSERT_EQ(S_OK, Queue(Request(u"b2", 110)));
    EXPECT_EQ("c", Shown());
    // The level passes b2's 110 but not the 150 on show, so the display stays as it is, and b with
    // 120 can still follow.
    EXPECT_EQ(S_OK, icon_->put_ServiceLevel(115));
    EXPECT_EQ("c", Shown());
    EXPECT_EQ(S_OK, Cancel(u"c"));
    EXPECT_EQ("b", Shown());
    // Now the level passes the shown b with 120, which ends as cancelled.
    ASSERT_EQ(S_OK, icon_->put_ServiceLevel(130));
    EXPECT_EQ("tray", Shown()) << "110 is below the level";
    // The log runs on from the first half. The refused a and the passed-over b2 add nothing to it,
    // having not been shown in this part.
    EXPECT_EQ("a:pre;c:cancel;b:cancel;b2:cancel;a:cancel;c:cancel;b:cancel;", Log());
}

TEST_F(RequestTest, CancellingAQueuedRequestLeavesTheShownOne) {
    ASSERT_EQ(S_OK, Queue(Request(u"a", 50)));
    ASSERT_EQ(S_OK, Queue(Request(u"b", 150)));
    ASSERT_EQ("b", Shown());
    EXPECT_EQ(S_OK, Cancel(u"a"));
    EXPECT_EQ("b", Shown());
    // Cancelling a while it waits fires no handler; its one entry is from the pre-emption by b.
    EXPECT_EQ("a:pre;", Log());
    EXPECT_EQ(S_FALSE, Cancel(u"a"));
    EXPECT_EQ(S_OK, Cancel(u"b"));
    EXPECT_EQ("tray", Shown()) << "a was taken from its queue";
}

TEST_F(RequestTest, ATimeOutHandsTheIconToTheNextRequest) {
    ASSERT_EQ(S_OK, Queue(Request(u"a", 60, u"timeout='100'")));
    // 40 is less severe than 60, so b waits and does not pre-empt, and its turn comes from the
    // time-out alone.
    ASSERT_EQ(S_OK, Queue(Request(u"b", 40)));
    EXPECT_EQ("a", Shown());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Pump([&] { return Shown() == "b"; }, 10000)) << Shown();
    // The clock starts after a is already up, so slightly less than 256 ms may be measured; 200
    // leaves room for that and still rules out a 100 ms time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "100 is held as 256";
    // A time-out reaches script as a cancellation.
    EXPECT_EQ("a:cancel;", Log());
}

TEST_F(RequestTest, TheRequestsTimesAreAtLeast256AndItsXmlCarriesItsValues) {
    // The text is put straight after both attribute names, so "='100'" makes timeout='100'
    // rotateinterval='100', and the empty case leaves the attributes out. Missing, empty and 0
    // stay 0, meaning they are not raised to the minimum; 1 to 255 would become 256.
    for (const auto& [attr, expected] : std::vector<std::pair<std::u16string, ULONG>>{
             {u"", 0}, {u"=''", 0}, {u"='0'", 0}, {u"='100'", 256}, {u"='255'", 256}, {u"='5000'", 5000}}) {
        SCOPED_TRACE(U8(attr));
        qv::ComPtr<ITTMServiceRequest> r;
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMServiceRequest", r));
        const std::u16string xml = u"<servicerequest " + (attr.empty() ? u"" : u"timeout" + attr + u" rotateinterval" + attr) + u"/>";
        VARIANT x = Text(xml), none;
        VariantInit(&none);
        ASSERT_EQ(S_OK, r.As<IDOMFXObject>()->ParseXML(x, nullptr, none, none));
        VariantClear(&x);
        // Started at 1, so that an expected 0 proves the getter wrote it.
        ULONG t = 1, ri = 1;
        r->get_Timeout(&t);
        r->get_RotateInterval(&ri);
        EXPECT_EQ(expected, t);
        EXPECT_EQ(expected, ri);
    }
    qv::ComPtr<ITTMServiceRequest> r;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMServiceRequest", r));
    // The setter applies the same minimum as the parser.
    ASSERT_EQ(S_OK, r->put_Timeout(10));
    ULONG t = 0;
    r->get_Timeout(&t);
    EXPECT_EQ(256u, t);
    r->put_Severity(7);
    r->put_BalloonCaption(qv::Bstr(u"a<'b'>&"));
    r->put_BalloonTimeout(3);
    // The written XML has just the values set above, with markup characters escaped. The balloon
    // time-out of 3 shows that the 256 minimum does not apply to it.
    EXPECT_EQ(u"<ServiceRequest severity='7' timeout='256' ballooncaption='a&lt;&apos;b&apos;&gt;&amp;' balloontimeout='3'/>",
              Xml(r.As<IDOMFXObject>().get()));
    VARIANT x = Text(u"<Other/>"), none;
    VariantInit(&none);
    EXPECT_EQ(E_FAIL, r.As<IDOMFXObject>()->ParseXML(x, nullptr, none, none));
    VariantClear(&x);
    qv::Variant value;
    EXPECT_EQ(E_NOTIMPL, r.As<IDOMFXObject>()->GetAttribute(qv::Bstr(u"severity"), 0, value.put()));
    EXPECT_EQ(S_OK, r->Deactivate(eCancel)) << "inactive: nothing to do";
}

TEST_F(RequestTest, BalloonsShowTheirOwnCaptionTitleAndSeverityIcon) {
    struct Case {
        unsigned severity;
        size_t captionLength, titleLength;
        qv::desk::BalloonKind kind;
    };
    using K = qv::desk::BalloonKind;
    ASSERT_EQ(S_OK, Queue(Request(u"a", 1)));  // an earlier balloon whose texts must not come back
    ASSERT_EQ(S_OK, Cancel(u"a"));
    // The severities sit on the borders between icons: 0 has none, 100 is still Info, 101 is
    // Warning and so is 200. Captions of 255 fit whole, while 256, 300 and 1000 are cut to 255.
    for (const Case& c : {Case{0, 10, 5, K::None}, Case{100, 255, 63, K::Info}, Case{101, 256, 10, K::Warning},
                          Case{300, 300, 10, K::Error}, Case{200, 1000, 10, K::Warning}}) {
        SCOPED_TRACE(std::to_string(c.severity) + "/" + std::to_string(c.captionLength));
        const std::u16string caption(c.captionLength, u'x'), title(c.titleLength, u't');
        ASSERT_EQ(S_OK, Queue(u"<ServiceRequest id='r' severity='" + qv::ToUtf16(std::to_string(c.severity)) + u"' ballooncaption='" +
                              caption + u"' balloontitle='" + title + u"'/>"));
        ASSERT_FALSE(rec_->balloons().empty());
        const qv::desk::Balloon b = rec_->balloons().back();
        EXPECT_EQ(std::string(std::min<size_t>(c.captionLength, 255), 'x'), b.text);
        EXPECT_EQ(U8(title), b.title);
        EXPECT_EQ(c.kind, b.kind);
        // Without this the 200 case would queue behind the 300 still on show, and the last balloon
        // would be the wrong one.
        EXPECT_EQ(S_OK, Cancel(u"r"));
    }
    // A title too long for its field is not used.
    ASSERT_EQ(S_OK, Queue(u"<ServiceRequest id='r' ballooncaption='x' balloontitle='" + std::u16string(64, u't') + u"'/>"));
    EXPECT_EQ("", rec_->balloons().back().title) << "the icon's own title stays";
    EXPECT_EQ(S_OK, Cancel(u"r"));
    // The tip is cut to its field.
    ASSERT_EQ(S_OK, Queue(u"<ServiceRequest id='r'><Image src='icons/a.ico' tip='" + std::u16string(300, u'p') + u"'/></ServiceRequest>"));
    EXPECT_EQ(std::string(127, 'p'), rec_->look().tip);
}

TEST_F(RequestTest, TheIconRotatesThroughTheImagesUntilACycleHandlerSaysStop) {
    // The comma expression logs the cycle and then yields false, which is the answer that stops
    // the rotation.
    ASSERT_EQ(S_OK, Queue(u"<ServiceRequest id='r' rotateinterval='256' oncyclecomplete=\"(log += 'cycle;', false)\">"
                          u"<Image src='icons/a.ico' tip='one'/><Image src='icons/b.ico' tip='two'/><Image src='icons/c.ico'/>"
                          u"</ServiceRequest>"));
    EXPECT_EQ("a", Shown());
    std::vector<std::string> seen{"a"};
    ASSERT_TRUE(Pump([&] {
        // Notes changes, not polls, so the list grows by one for each new image: a, b, c and a
        // again make four.
        if (Shown() != seen.back()) seen.push_back(Shown());
        return seen.size() == 4;
    }, 10000));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "a"}), seen);
    EXPECT_EQ("one", rec_->look().tip);
    EXPECT_EQ("cycle;", Log());
    // 700 ms covers more than two intervals of 256, enough for a further step to show if the
    // rotation were still running.
    Pump([] { return false; }, 700);
    EXPECT_EQ("a", Shown()) << "the rotation stopped on the first image";
    EXPECT_EQ("cycle;", Log());
}

TEST_F(RequestTest, ClicksAndBalloonNotificationsReachScript) {
    const std::u16string handlers =
        u"onleftclick=\"log += 'left;';\" ondoubleclick=\"(log += 'double;', true)\" onballoonclick=\"log += 'bclick;';\""
        u" onballoontimeout=\"log += 'btimeout;';\"";
    ASSERT_EQ(S_OK, Queue(Request(u"a", 50, handlers)));
    rec_->ClickBalloon();
    ASSERT_TRUE(Pump([&] { return Log() == "bclick;"; }, 10000)) << Log();
    // Sent straight to the icon's window, with the icon number in wParam and the notification in
    // lParam.
    EXPECT_EQ(1, SendMessageW(window_, WM_USER + 1, 1, NIN_BALLOONTIMEOUT));
    ASSERT_TRUE(Pump([&] { return Log() == "bclick;btimeout;"; }, 10000)) << Log();
    // A double click the handler took: the icon does not see it, and its button-up is no click.
    EXPECT_EQ(1, SendMessageW(window_, WM_USER + 1, 1, WM_LBUTTONDBLCLK));
    EXPECT_EQ(1, SendMessageW(window_, WM_USER + 1, 1, WM_LBUTTONUP));
    // Waits so that a click held back for the double-click time would have logged "left;" by now.
    Pump([] { return false; }, 700);
    EXPECT_EQ("bclick;btimeout;double;", Log());
    EXPECT_EQ("a", Shown());
    // A single click: the request's click after the double-click time, then the icon's, which dismisses it.
    rec_->Activate();
    ASSERT_TRUE(Pump([&] { return Shown() == "tray"; }, 10000));
    EXPECT_EQ("bclick;btimeout;double;left;a:cancel;", Log());
}

TEST_F(RequestTest, TheActivationMutexIsWaitedForAndItsFailureIsNoSuccess) {
    // Another process of the user activating: this activation waits for it.
    qv::test::Child holder = qv::test::StartChild("hold_activation", {"srq-held", "600"});
    HANDLE held = nullptr;
    // The child may not have made its event yet, so opening it is retried until it succeeds.
    ASSERT_TRUE(Pump([&] { return (held = OpenEventW(SYNCHRONIZE, FALSE, u"srq-held")) != nullptr; }, 10000));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    CloseHandle(held);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, Queue(Request(u"a", 50)));
    // Queue itself blocks while the child holds the mutex for 600 ms. Some of that has passed
    // before the clock starts, so the test asks for just 300.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ("a", Shown());
    EXPECT_EQ(0, holder.Wait(10000));

    // The name taken by an object of another kind: the mutex cannot be had, and deactivating fails.
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, u"QVPU_SERVICEREQUEST_ACTIVATION");
    ASSERT_TRUE(squatter);
    EXPECT_EQ(S_OK, Cancel(u"a")) << "the scheduler waits for the request";
    EXPECT_EQ("a", Shown());
    EXPECT_EQ("", Log());
    CloseHandle(squatter);
    // With the event closed the name is free, and the same cancel now goes through.
    EXPECT_EQ(S_OK, Cancel(u"a"));
    EXPECT_EQ("tray", Shown());
    EXPECT_EQ("a:cancel;", Log());
}


TEST_F(RequestTest, ARequestWithItsRollupUpYieldsOnlyOnceTheRollupClosed) {
    // A request of 5000 ms whose rollup stays 8000 ms.
    qv::ComPtr<ITTMServiceRequest> a;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMServiceRequest", a));
    VARIANT x = Text(Request(u"a", 50, u"timeout='5000'")), none;
    VariantInit(&none);
    qv::ComPtr<IDOMFXModuleLoader> loader;
    icon_.As<IDOMFXObject>()->get_ModuleLoader(loader.put());
    ASSERT_TRUE(loader);
    // The request is parsed here and not by the queue, so the test hands over the icon's module
    // loader itself.
    VARIANT withLoader = domfx::UnknownVariant(loader.get());
    ASSERT_EQ(S_OK, a.As<IDOMFXObject>()->ParseXML(x, nullptr, withLoader, none));
    VariantClear(&withLoader);
    VariantClear(&x);
    qv::ComPtr<IDOMFXObject> made;
    ASSERT_EQ(S_OK, FakeRollup::CreateInstance(nullptr, IID_IDOMFXObject, made.put_void()));
    // The cast holds because FakeRollup made the object; made keeps it alive for the whole test.
    auto* rollup = static_cast<FakeRollup*>(made.get());
    rollup->timeout = 8000;
    VARIANT item = domfx::UnknownVariant(made.get());
    ASSERT_EQ(S_OK, a.As<IDOMFXObjectCollection>()->Add(item, none, VARIANT_FALSE, nullptr));
    VariantClear(&item);
    VARIANT request = domfx::UnknownVariant(a.get());
    // The queue takes a finished request object as well as XML text, which lets the test keep hold
    // of both a and its rollup.
    ASSERT_EQ(S_OK, icon_->QueueServiceRequest(request));
    VariantClear(&request);
    EXPECT_EQ("a", Shown());
    EXPECT_EQ("activate;", rollup->calls);
    EXPECT_EQ(window_, rollup->notifyWnd);
    ULONG timeout = 0;
    a->get_Timeout(&timeout);
    // The rollup's 8000 ms replaces the request's shorter 5000.
    EXPECT_EQ(8000u, timeout);

    // A more severe request waits while the rollup rolls down, then the first yields.
    ASSERT_EQ(S_OK, Queue(Request(u"c", 250)));
    // The rollup has been asked to close but still reports itself active, so a keeps the icon and
    // no handler has run.
    EXPECT_EQ("activate;deactivate;", rollup->calls);
    EXPECT_EQ("a", Shown());
    EXPECT_EQ("", Log());
    rollup->Close();
    ASSERT_TRUE(Pump([&] { return Shown() == "c"; }, 10000)) << Shown();
    EXPECT_EQ("a:pre;", Log());
    // The yielded request comes back once the other ends.
    EXPECT_EQ(S_OK, Cancel(u"c"));
    EXPECT_EQ("a", Shown());
    // Coming back activates the rollup afresh, so the cancel below has to wait for it again.
    EXPECT_EQ("activate;deactivate;activate;", rollup->calls);

    // Closing the rollup of a request that is not pre-empted: the next one (none) is shown.
    EXPECT_EQ(S_OK, Cancel(u"a"));
    EXPECT_EQ("a", Shown()) << "the rollup closes first";
    rollup->Close();
    ASSERT_TRUE(Pump([&] { return Shown() == "tray"; }, 10000)) << Shown();
    EXPECT_EQ("a:pre;c:cancel;a:cancel;", Log());
}

}  // namespace
}  // namespace tray::test
