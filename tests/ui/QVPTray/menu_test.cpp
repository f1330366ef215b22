// Tray menus and their items built from a real DOMFX document: captions
// from a catalogue archive, check-mark images, submenus, the controller
// mode, and selections sent to the menu's window as the platform sends them.
#include "JITLMgr.h"
#include "MenuRecord.h"
#include "ScriptHost.h"
#include "com/connpoint.h"
#include "event_sink.h"
#include "tray_catalogue.h"
#include "ui/ui.h"

namespace tray::test {
namespace {

// An event's object argument as the id of its DOMFX object.
std::string ObjectId(const VARIANT& a) {
    qv::Bstr id;
    if (a.vt == VT_DISPATCH && a.pdispVal) {
        qv::ComPtr<IDOMFXObject> o;
        a.pdispVal->QueryInterface(IID_IDOMFXObject, o.put_void());
        if (o) o->get_Id(id.put());
    }
    return U8(id.str());
}
// A sink of the menu's events, or a script function (DISPID 0).
qv::ComPtr<qv::test::EventSink> MakeRecorder() { return qv::test::EventSink::New(IID__ITTMMenuEvents, ObjectId); }
// Each call's DISPID and the id of its object argument.
std::vector<std::string> Calls(const qv::test::EventSink& r) {
    std::vector<std::string> calls;
    for (const qv::test::SinkCall& c : r.Calls())
        calls.push_back(std::to_string(c.id) + ":" + (c.texts.size() == 1 ? c.texts[0] : ""));
    return calls;
}

std::u16string IdOfItem(ITTMMenuItem* item) {
    qv::Bstr id;
    if (item) item->get_Id(id.put());
    return id.str();
}
HMENU MenuOf(ULONGLONG h) { return reinterpret_cast<HMENU>(static_cast<uintptr_t>(h)); }
HWND WindowOf(ULONGLONG h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

struct Entry {
    std::u16string text;
    UINT type = 0, state = 0;
    bool checkmark = false;
    HMENU sub = nullptr;
};
Entry EntryAt(HMENU menu, UINT pos) {
    char16_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_CHECKMARKS;
    info.dwTypeData = reinterpret_cast<LPWSTR>(text);
    info.cch = 64;
    EXPECT_TRUE(GetMenuItemInfoW(menu, pos, TRUE, &info)) << pos;
    return {std::u16string(text), info.fType, info.fState & ~MFS_HILITE, info.hbmpChecked != nullptr, info.hSubMenu};
}

class MenuTest : public CatalogueTrayTest {
protected:
    void SetUp() override { SetUpCatalogue("<S id='Open'>&#214;ffnen</S><S id='Exit'>Beenden</S>"); }
    // The menu's message window, made by a Display that cannot show a menu without a display.
    HWND Window(ITTMMenu* menu) {
        EXPECT_EQ(E_FAIL, menu->Display(0, 0, 0, 0));
        ULONGLONG w = 0;
        EXPECT_EQ(S_OK, menu->get_hWnd(&w));
        EXPECT_NE(0u, w);
        return WindowOf(w);
    }
};

const char16_t kTray[] =
    u"<Tray>"
    u"<Menu id='tray' onselect=\"log = (typeof log == 'undefined' ? '' : log) + 'menu;';\">"
    u"<MenuItem id='open' caption='jitl:Menus?StringId=Open' default='true'><Image src='icons/tray.ico'/></MenuItem>"
    u"<MenuItem id='sep' separator='true' caption='ignored'/>"
    u"<MenuItem id='off' caption='Aus &amp; an' enabled='false' checked='true'/>"
    u"<MenuItem id='more' caption='Mehr'><Menu id='sub'><MenuItem id='deep' caption='Tief'/>"
    u"<MenuItem id='deeper' caption='Tiefer' onselect=\"log = (typeof log == 'undefined' ? '' : log) + 'deeper;';\"/></Menu></MenuItem>"
    u"</Menu></Tray>";

TEST_F(MenuTest, ItemsBuildThePopupWithLocalizedCaptionsImagesAndSubmenus) {
    ASSERT_EQ(S_OK, Load(kTray));
    auto menu = ById<ITTMMenu>(u"tray");
    ASSERT_TRUE(menu);
    ULONGLONG h = 0;
    ASSERT_EQ(S_OK, menu->get_HMENU(&h));
    HMENU popup = MenuOf(h);
    ASSERT_EQ(4, GetMenuItemCount(popup));
    Entry open = EntryAt(popup, 0), sep = EntryAt(popup, 1), off = EntryAt(popup, 2), more = EntryAt(popup, 3);
    EXPECT_EQ(u"\u00D6ffnen", open.text);
    EXPECT_TRUE(open.checkmark);  // the one image serves both states
    EXPECT_EQ(static_cast<UINT>(MFT_SEPARATOR), sep.type & MFT_SEPARATOR);
    EXPECT_EQ(u"", sep.text);
    EXPECT_EQ(u"Aus & an", off.text);
    EXPECT_EQ(static_cast<UINT>(MFS_DISABLED | MFS_GRAYED | MFS_CHECKED), off.state & (MFS_DISABLED | MFS_GRAYED | MFS_CHECKED));
    ASSERT_TRUE(more.sub);
    EXPECT_EQ(2, GetMenuItemCount(more.sub));
    EXPECT_EQ(u"Tief", EntryAt(more.sub, 0).text);
    EXPECT_EQ(0u, GetMenuDefaultItem(popup, TRUE, 0));

    // The caption keeps the reference; the image was sized to the check mark.
    auto item = ById<ITTMMenuItem>(u"open");
    qv::Bstr caption;
    item->get_Caption(caption.put());
    EXPECT_EQ(u"jitl:Menus?StringId=Open", caption.str());
    qv::ComPtr<ITTMImage> mark;
    ASSERT_EQ(S_OK, item->get_CheckedImage(mark.put()));
    ULONG w = 0;
    mark->get_Width(&w);
    EXPECT_EQ(static_cast<ULONG>(GetSystemMetrics(SM_CXMENUCHECK)), w);

    // A change re-sends only that item; a rebuild keeps the handle.
    item->put_Caption(qv::Bstr(u"jitl:Menus?StringId=Exit"));
    VARIANT_BOOL modified = VARIANT_FALSE;
    menu->get_Modified(&modified);
    EXPECT_EQ(VARIANT_TRUE, modified);
    EXPECT_EQ(S_OK, menu->Update());
    EXPECT_EQ(u"Beenden", EntryAt(popup, 0).text);
    ASSERT_EQ(S_OK, menu->get_HMENU(&h));
    EXPECT_EQ(popup, MenuOf(h));

    // The default by position, beyond the items none.
    VARIANT pos;
    VariantInit(&pos);
    pos.vt = VT_I4;
    pos.lVal = 2;
    ASSERT_EQ(S_OK, menu->put_Default(pos));
    qv::ComPtr<ITTMMenuItem> def;
    ASSERT_EQ(S_OK, menu->get_Default(def.put()));
    EXPECT_EQ(u"off", IdOfItem(def.get()));
    EXPECT_EQ(2u, GetMenuDefaultItem(popup, TRUE, GMDI_USEDISABLED));
    pos.lVal = 9;
    ASSERT_EQ(S_OK, menu->put_Default(pos));
    def = nullptr;
    EXPECT_EQ(S_FALSE, menu->get_Default(def.put()));
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuDefaultItem(popup, TRUE, 0));

    EXPECT_EQ(E_UNEXPECTED, menu->put_MenuBar(VARIANT_TRUE));
    EXPECT_EQ(S_OK, menu->put_MenuBar(VARIANT_FALSE));
    EXPECT_EQ(u"<Menu id='tray'><MenuItem id='open' caption='jitl:Menus?StringId=Exit'><Image src='icons/tray.ico' type='icon' width='" +
                  W(std::to_string(GetSystemMetrics(SM_CXMENUCHECK))) + u"' height='" + W(std::to_string(GetSystemMetrics(SM_CYMENUCHECK))) +
                  u"'/></MenuItem><MenuItem id='sep' separator='true'/><MenuItem id='off' caption='Aus &amp; an' enabled='false' checked='true'/>"
                  u"<MenuItem id='more' caption='Mehr'><Menu id='sub'><MenuItem id='deep' caption='Tief'/><MenuItem id='deeper' caption='Tiefer'/>"
                  u"</Menu></MenuItem></Menu>",
              Xml(menu.As<IDOMFXObject>().get()));
}

TEST_F(MenuTest, SelectionsThroughTheWindowReachScriptHandlersSinksAndRecursiveHandlers) {
    ASSERT_EQ(S_OK, Load(kTray));
    auto menu = ById<ITTMMenu>(u"tray");
    ASSERT_TRUE(menu);
    auto sink = MakeRecorder(), recursive = MakeRecorder(), item = MakeRecorder();
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, menu.As<IConnectionPointContainer>()->FindConnectionPoint(IID__ITTMMenuEvents, cp.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(sink.get()), &cookie));
    ASSERT_EQ(S_OK, menu->attachEvent(qv::Bstr(u"OnSelect"), static_cast<IDispatch*>(recursive.get()), VARIANT_TRUE));
    ASSERT_EQ(S_OK, ById<ITTMMenuItem>(u"open")->attachEvent(qv::Bstr(u"OnSelect"), static_cast<IDispatch*>(item.get())));

    HWND wnd = Window(menu.get());
    ULONGLONG h = 0, subh = 0;
    menu->get_HMENU(&h);
    ById<ITTMMenu>(u"sub")->get_HMENU(&subh);
    // The platform's order: the popup opens, an item is chosen by position, the popup closes.
    EXPECT_EQ(0, SendMessageW(wnd, WM_INITMENUPOPUP, static_cast<WPARAM>(h), 0));
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 0, static_cast<LPARAM>(h)));  // the item's own listener
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 2, static_cast<LPARAM>(h)));  // nobody: the menu's OnSelect
    EXPECT_EQ(0, SendMessageW(wnd, WM_INITMENUPOPUP, static_cast<WPARAM>(subh), 0));
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 1, static_cast<LPARAM>(subh)));  // the submenu item's handler
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 0, static_cast<LPARAM>(subh)));  // unhandled in the submenu
    EXPECT_EQ(0, SendMessageW(wnd, WM_UNINITMENUPOPUP, static_cast<WPARAM>(h), 0));

    EXPECT_EQ((std::vector<std::string>{"0:open"}), Calls(*item));  // a function: DISPID 0
    // The sink hears the menu's own events; the sub menu fired its OnSelect to nobody of this menu.
    EXPECT_EQ((std::vector<std::string>{"1:tray", "3:off", "2:tray"}), Calls(*sink));
    // Script functions are called with DISPID 0: the menu's own selection, then the unhandled one in the submenu.
    EXPECT_EQ((std::vector<std::string>{"0:off", "0:deep"}), Calls(*recursive));
    EXPECT_EQ("menu;deeper;", Evaluate(u"log"));

    cp->Unadvise(cookie);
    EXPECT_EQ(S_OK, menu->detachEvent(qv::Bstr(u"OnSelect"), static_cast<IDispatch*>(recursive.get())));
    EXPECT_EQ(S_OK, menu->detachEvent(qv::Bstr(u"OnSelect"), static_cast<IDispatch*>(recursive.get())));
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 0, static_cast<LPARAM>(subh)));
    EXPECT_EQ((std::vector<std::string>{"0:off", "0:deep"}), Calls(*recursive));
}

TEST_F(MenuTest, AControllerShowsTheItemsOfItsMenusAndACopyMakesItemsOfASystemMenu) {
    ASSERT_EQ(S_OK, Load(u"<Tray><Menu id='root'><Menu id='a'><MenuItem id='a1' caption='A1'/></Menu>"
                         u"<Menu id='b'><MenuItem id='b1' caption='B1'/><MenuItem id='b2' caption='B2' checked='true'/></Menu></Menu>"
                         u"<Menu id='empty'/></Tray>"));
    auto root = ById<ITTMMenu>(u"root");
    ASSERT_TRUE(root);
    ULONGLONG h = 0;
    EXPECT_EQ(E_FAIL, root->get_HMENU(&h));  // a normal menu of menus has no items
    ASSERT_EQ(S_OK, root->put_MenuController(VARIANT_TRUE));
    VARIANT_BOOL controller = VARIANT_FALSE;
    root->get_MenuController(&controller);
    EXPECT_EQ(VARIANT_TRUE, controller);
    ASSERT_EQ(S_OK, root->get_HMENU(&h));
    HMENU joined = MenuOf(h);
    ASSERT_EQ(3, GetMenuItemCount(joined));
    EXPECT_EQ(u"A1", EntryAt(joined, 0).text);
    EXPECT_EQ(u"B2", EntryAt(joined, 2).text);
    VARIANT pos;
    VariantInit(&pos);
    pos.vt = VT_I4;
    EXPECT_EQ(E_UNEXPECTED, root->put_Default(pos));

    // Selecting in the joined menu chooses the child menu's item.
    auto sink = MakeRecorder();
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, ById<ITTMMenu>(u"b").As<IConnectionPointContainer>()->FindConnectionPoint(IID__ITTMMenuEvents, cp.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(sink.get()), &cookie));
    HWND wnd = Window(root.get());
    EXPECT_EQ(0, SendMessageW(wnd, WM_INITMENUPOPUP, static_cast<WPARAM>(h), 0));
    EXPECT_EQ(0, SendMessageW(wnd, WM_MENUCOMMAND, 1, static_cast<LPARAM>(h)));
    EXPECT_EQ((std::vector<std::string>{"1:b"}), Calls(*sink));  // initialized with its controller; the item had no listener
    cp->Unadvise(cookie);

    auto empty = ById<ITTMMenu>(u"empty");
    EXPECT_EQ(E_FAIL, empty->get_HMENU(&h));
    EXPECT_EQ(E_FAIL, empty->Display(0, 0, 0, 0));
    ASSERT_EQ(S_OK, empty->CopyMenu(static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(joined))));
    ULONG n = 0;
    empty.As<IDOMFXObject>()->get_Count(&n);
    EXPECT_EQ(3u, n);
    EXPECT_EQ(u"<Menu><MenuItem caption='A1'/><MenuItem caption='B1'/><MenuItem caption='B2' checked='true'/></Menu>",
              Xml(empty.As<IDOMFXObject>().get()));
    ASSERT_EQ(S_OK, empty->get_HMENU(&h));
    EXPECT_EQ(3, GetMenuItemCount(MenuOf(h)));
    EXPECT_EQ(E_INVALIDARG, ById<ITTMMenuItem>(u"a1")->CopyMenuItem(0));
}

TEST_F(MenuTest, AnItemRendersItsRecordAndAMenuUnderABarItemIsABar) {
    qv::ComPtr<ITTMMenuItem> item;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TTMMenuItem, item));
    qv::Bstr rec;
    ASSERT_EQ(S_OK, item->get_MenuItemInfo(rec.put()));
    EXPECT_EQ(kItemRecordSize, SysStringByteLen(rec.get()));
    item->put_Caption(qv::Bstr(u"Los"));
    item->put_Separator(VARIANT_TRUE);
    rec = qv::Bstr();
    ASSERT_EQ(S_OK, item->get_MenuItemInfo(rec.put()));
    MENUITEMINFOW info;
    ASSERT_TRUE(ReadItemRecord(rec.get(), &info));
    EXPECT_EQ(static_cast<UINT>(MIIM_FTYPE | MIIM_STRING), info.fMask | MIIM_STRING);  // a separator only: no state, marks or submenu
    EXPECT_EQ(static_cast<UINT>(MFT_SEPARATOR), info.fType);
    EXPECT_EQ(u"Los", std::u16string(reinterpret_cast<const char16_t*>(info.dwTypeData), info.cch));
    qv::ComPtr<IDispatch> chosen;
    EXPECT_EQ(S_FALSE, item->Select(0, 0, chosen.put()));
    EXPECT_EQ(static_cast<IDispatch*>(item.get()), chosen.get());

    ASSERT_EQ(S_OK, Load(u"<Tray><Menu id='bar' menubar='TRUE'><MenuItem id='file' caption='Datei'><Menu id='filemenu'>"
                         u"<MenuItem caption='Neu'/></Menu></MenuItem></Menu></Tray>"));
    auto bar = ById<ITTMMenu>(u"bar");
    ULONGLONG h = 0, w = 0;
    ASSERT_EQ(S_OK, bar->get_HMENU(&h));
    bar->get_hWnd(&w);
    EXPECT_NE(0u, w);  // a bar's window comes with its first build
    VARIANT_BOOL isBar = VARIANT_FALSE;
    ById<ITTMMenu>(u"filemenu")->get_MenuBar(&isBar);
    EXPECT_EQ(VARIANT_TRUE, isBar);
    EXPECT_EQ(u"<Menu id='bar' menubar='true'/>", Xml(bar.As<IDOMFXObject>().get(), 0));
}

// A tray module whose library beside it holds its menu, captions, tip and check mark.
const char16_t kResourceModule[] =
    u"<Tray><TaskTrayModule id='status'>"
    u"<Menu id='fromres' resource='lib\\QvTrayModuleFixture.dll' menuid='301'/>"
    u"<Menu id='own'><MenuItem id='open' resource='lib/QvTrayModuleFixture.so' captionid='101' tipid='102'>"
    u"<Image src='lib/QvTrayModuleFixture.dll' type='bitmap' imageid='201'/></MenuItem>"
    u"<MenuItem id='none' resource='lib/QvTrayModuleFixture.so' captionid='999'/></Menu>"
    u"</TaskTrayModule></Tray>";

TEST_F(MenuTest, AModulesMenuCaptionsAndMarksComeFromItsLibrarysResources) {
    PutResourceModule();
    ASSERT_EQ(S_OK, Load(kResourceModule));
    auto fromres = ById<ITTMMenu>(u"fromres");
    ASSERT_TRUE(fromres);
    ULONGLONG h = 0;
    ASSERT_EQ(S_OK, fromres->get_HMENU(&h));
    HMENU popup = MenuOf(h);
    ASSERT_EQ(4, GetMenuItemCount(popup));
    Entry status = EntryAt(popup, 0), sep = EntryAt(popup, 1), extras = EntryAt(popup, 2), quit = EntryAt(popup, 3);
    EXPECT_EQ(u"Status", status.text);
    EXPECT_EQ(static_cast<UINT>(MFT_SEPARATOR), sep.type & MFT_SEPARATOR);
    EXPECT_EQ(u"Beenden", quit.text);
    EXPECT_EQ(static_cast<UINT>(MFS_GRAYED), quit.state & MFS_GRAYED);
    ASSERT_TRUE(extras.sub);
    EXPECT_EQ(u"Hilfe", EntryAt(extras.sub, 0).text);
    EXPECT_EQ(static_cast<UINT>(MFS_CHECKED), EntryAt(extras.sub, 0).state & MFS_CHECKED);
    // The entries are the menu's items now; the loading build sets no default, the next one the item's.
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuDefaultItem(popup, TRUE, 0));
    qv::ComPtr<ITTMMenuItem> def;
    ASSERT_EQ(S_OK, fromres->get_Default(def.put()));
    qv::Bstr caption;
    def->get_Caption(caption.put());
    EXPECT_EQ(u"Status", caption.str());
    EXPECT_EQ(S_OK, fromres->Update());
    EXPECT_EQ(0u, GetMenuDefaultItem(popup, TRUE, 0));
    qv::ComPtr<IDispatch> chosen;
    fromres->Select(3, 0, chosen.put());
    qv::ComPtr<ITTMMenuItem> chosenItem;
    ASSERT_TRUE(chosen && SUCCEEDED(chosen->QueryInterface(IID_ITTMMenuItem, chosenItem.put_void())));
    caption = qv::Bstr();
    chosenItem->get_Caption(caption.put());
    EXPECT_EQ(u"Beenden", caption.str());
    EXPECT_EQ(u"<Menu id='fromres' resource='lib\\QvTrayModuleFixture.dll' menuid='301'/>", Xml(fromres.As<IDOMFXObject>().get(), 0));

    // A menu id the library lacks builds nothing; the right one again builds it anew.
    ASSERT_EQ(S_OK, fromres->put_MenuId(302));
    EXPECT_EQ(E_FAIL, fromres->get_HMENU(&h));
    ASSERT_EQ(S_OK, fromres->put_MenuId(301));
    ASSERT_EQ(S_OK, fromres->get_HMENU(&h));
    EXPECT_EQ(4, GetMenuItemCount(MenuOf(h)));

    // Captions and tips by string id, a resource text being a catalogue reference; a missing id leaves the caption empty.
    auto own = ById<ITTMMenu>(u"own");
    ASSERT_EQ(S_OK, own->get_HMENU(&h));
    Entry open = EntryAt(MenuOf(h), 0);
    EXPECT_EQ(u"\u00D6ffnen", open.text);
    EXPECT_TRUE(open.checkmark);
    EXPECT_EQ(u"", EntryAt(MenuOf(h), 1).text);
    qv::Bstr tip;
    ById<ITTMMenuItem>(u"open")->get_Tip(tip.put());
    EXPECT_EQ(u"Zeigt den Status", tip.str());
}

}  // namespace
}  // namespace tray::test
