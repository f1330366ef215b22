// Browser windows on the rig's display with pages from a real zip archive:
// a menu bar from a DOMFX menu document of the tray's menu objects, whose
// item handlers hear a choice made through the window's messages, and the
// window list as pages see it through their page services.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QVPCtrls.h"
#include "browser_rig.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

const char kMenu[] =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<?DOMFXModules modules.xml?>\n"
    "<Menu id='bar' menubar='true'>"
    "<MenuItem id='file' caption='&amp;File'><Menu id='filemenu'>"
    "<MenuItem id='open' caption='Open' onselect=\"window.SetEnvironment('chosen', 'open:' + window.Id);\"/>"
    "<MenuItem id='quit' caption='Quit' onselect=\"window.SetEnvironment('chosen', 'quit');\"/>"
    "</Menu></MenuItem></Menu>";

class WindowMenuTest : public browser::test::RigTest {
protected:
    void SetUp() override {
        RigTest::SetUp();
        if (IsSkipped()) return;
        const std::pair<const char*, std::string> pages[] = {
            {"menu.xml", kMenu},
            {"modules.xml", "<Modules><Module id='Menu' progid='ZEZOD.TTMMenu'/><Module id='MenuItem' progid='ZEZOD.TTMMenuItem'/>"
                            "</Modules>"},
            {"plain.xml", "<?xml version='1.0'?>\n<Tray id='none'/>"},
            {"title.htm", "<html><head><title>Archive page</title></head><body>x</body></html>"},
            {"opener.htm", "<html><head><title>opener</title></head><body><script>"
                           "function run(what) { setTimeout(function () { try { document.title = 'done:' + what(); }"
                           " catch (e) { document.title = 'done:error:' + e; } }, 0); }</script></body></html>"},
        };
        std::string url;
        ASSERT_NO_FATAL_FAILURE(ZipPages(pages, &url));
        base_ = qv::ToUtf16(url);
        // The DOMFX handler takes a path from the root after its scheme's three slashes.
        menus_ = u"QVPUZIP:///" + qv::ToUtf16(root() + "/pages.zip/");
    }
    void TearDown() override {
        for (auto& w : windows_) w->Close();
        windows_.clear();
        RigTest::TearDown();
    }
    // A shown window of features and page, its page loaded.
    qv::ComPtr<IBrowserWindow> Shown(const std::u16string& features, const char16_t* page) {
        qv::ComPtr<IBrowserWindow> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, w));
        if (!w) return w;
        windows_.push_back(w);
        EXPECT_EQ(S_OK, w->ParseFeatures(qv::Bstr(features + u";basepath=" + base_), nullptr));
        EXPECT_EQ(S_OK, w->put_Url(qv::Bstr(page)));
        EXPECT_EQ(S_OK, w->Create(0, -1, -1, -1, -1, 0, 0));
        EXPECT_EQ(S_OK, w->put_Show(VARIANT_TRUE));
        EXPECT_TRUE(Pump([&] { return Caption(w.get()) != u""; }, 20000));
        return w;
    }
    static VARTYPE EnvType(IBrowserWindow* w, const char16_t* name) {
        qv::Variant id(name), value;
        w->GetEnvironment(id.v, value.put());
        return value.v.vt;
    }
    static std::u16string EnvText(IBrowserWindow* w, const char16_t* name) {
        qv::Variant id(name), v;
        w->GetEnvironment(id.v, v.put());
        return v.v.vt == VT_BSTR && v.v.bstrVal ? std::u16string(v.v.bstrVal) : u"<none>";
    }

    std::vector<qv::ComPtr<IBrowserWindow>> windows_;
    std::u16string base_, menus_;
};

TEST_F(WindowMenuTest, AMenuDocumentBecomesTheBarAndAChosenItemRunsItsScript) {
    auto w = Shown(u"id=menued;menu=" + menus_ + u"menu.xml", u"title.htm");
    ASSERT_TRUE(w);
    HWND hwnd = Hwnd(w.get());
    HMENU bar = GetMenu(hwnd);
    ASSERT_TRUE(bar);
    ASSERT_EQ(1, GetMenuItemCount(bar));
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(2, GetMenuItemCount(file));
    // The loaded document stands in for its address; the page sees the menu object.
    qv::Variant menu;
    ASSERT_EQ(S_OK, w->get_Menu(menu.put()));
    EXPECT_EQ(VT_DISPATCH, menu.v.vt);
    EXPECT_EQ(VT_DISPATCH, EnvType(w.get(), u"Menu"));

    // The platform's order for a choice in the bar: the loop starts, the
    // popup opens, the chosen item is posted by position, the loop ends.
    SendMessageW(hwnd, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    ASSERT_TRUE(PostMessageW(hwnd, WM_MENUCOMMAND, 0, reinterpret_cast<LPARAM>(file)));
    SendMessageW(hwnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    SendMessageW(hwnd, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_TRUE(Pump([&] { return EnvText(w.get(), u"chosen") != u"<none>"; }, 5000));
    EXPECT_EQ(u"open:menued", EnvText(w.get(), u"chosen"));
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    SendMessageW(hwnd, WM_MENUCOMMAND, 1, reinterpret_cast<LPARAM>(file));
    EXPECT_EQ(u"quit", EnvText(w.get(), u"chosen"));

    // An unsupported value leaves no bar; an empty one clears the item too.
    qv::Variant path(menus_ + u"menu.xml");
    ASSERT_EQ(S_OK, w->put_Menu(path.v));
    EXPECT_TRUE(GetMenu(hwnd));
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 5;
    EXPECT_EQ(E_INVALIDARG, w->put_Menu(number));
    EXPECT_FALSE(GetMenu(hwnd));
    VARIANT empty;
    VariantInit(&empty);
    ASSERT_EQ(S_OK, w->put_Menu(empty));
    EXPECT_FALSE(GetMenu(hwnd));
    EXPECT_EQ(VT_EMPTY, EnvType(w.get(), u"Menu"));
}

TEST_F(WindowMenuTest, ADocumentOfNoMenuObjectLeavesTheWindowWithoutABar) {
    auto w = Shown(u"id=plain;menu=" + menus_ + u"plain.xml", u"title.htm");
    ASSERT_TRUE(w);
    EXPECT_FALSE(GetMenu(Hwnd(w.get())));
    qv::Variant menu;
    ASSERT_EQ(S_OK, w->get_Menu(menu.put()));
    EXPECT_EQ(VT_EMPTY, menu.v.vt);
    EXPECT_EQ(VT_EMPTY, EnvType(w.get(), u"Menu"));
}

// A page asks its control for the window list: the count of open windows,
// its own window, and another by id.
TEST_F(WindowMenuTest, PagesReadTheWindowListThroughTheirPageServices) {
    auto other = Shown(u"id=other", u"title.htm");
    auto w = Shown(u"id=lister", u"opener.htm");
    ASSERT_TRUE(other && w);
    ASSERT_TRUE(Pump([&] { return Caption(w.get()) == u"opener"; }, 20000));
    auto run = [&](const std::u16string& call) { return RunInPage(w.get(), call); };
    EXPECT_EQ("done:2", run(u"return external.ExecuteCommand('ActiveBrowserWindows');"));
    EXPECT_EQ("done:lister", run(u"return external.ExecuteCommand('getbrowserwindow').Id;"));
    EXPECT_EQ("done:other", run(u"return external.ExecuteCommand('GetBrowserWindow', false, 'other').Id;"));
    EXPECT_EQ("done:undefined", run(u"return typeof external.ExecuteCommand('GetBrowserWindow', false, 'nobody');"));
    // A command of no page service leaves the page as it is.
    EXPECT_EQ("done:kept", run(u"external.ExecuteCommand('Copy'); return window.held = 'kept';"));
    Pump([] { return false; }, 1500);
    EXPECT_EQ("done:still kept", run(u"return 'still ' + window.held;"));
    ASSERT_EQ(S_OK, other->Close());
    Pump([] { return false; }, 600);
    EXPECT_EQ("done:1", run(u"return external.ExecuteCommand('ActiveBrowserWindows');"));
}

}  // namespace
