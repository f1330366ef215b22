// A tray module whose library holds its menu and a caption, on the rig's
// display and private session bus: the menu a status-notifier host reads
// from the icon is made of the library's resources, and a host's click on
// one of its entries reaches the item the module's menu made of it.
#include "com/connpoint.h"
#include "desktop.h"
#include "event_sink.h"
#include "panel.h"
#include "sni_watcher.h"
#include "tray_catalogue.h"
#include "tray_rig.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace tray::test {
namespace {

class ResourceTrayTest : public CatalogueTrayTest {
protected:
    void SetUp() override {
        SetUpCatalogue("<S id='Open'>&#214;ffnen</S>");
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        PutResourceModule();
    }
};

const char16_t kTray[] =
    u"<TaskTrayIcon id='ttmicon'>"
    u"<Image src='icons/tray.ico' tip='Bereit'/>"
    u"<Menu id='main'><MenuItem id='open' resource='lib/QvTrayModuleFixture.so' captionid='101'/></Menu>"
    u"<TaskTrayModule id='status' priority='3'>"
    u"<Menu id='statusMenu' resource='lib/QvTrayModuleFixture.dll' menuid='301'/>"
    u"</TaskTrayModule></TaskTrayIcon>";

TEST_F(ResourceTrayTest, AHostReadsAndDrivesTheMenuOfAModulesLibrary) {
    qv::test::SniWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    ASSERT_EQ(S_OK, Load(kTray));
    auto icon = Icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(S_OK, icon->Activate());
    ASSERT_TRUE(Pump([&] { return watcher.registered() > 0; }, 30000)) << "the item never registered";
    qv::test::SniItem item(watcher.connection(), watcher.lastItem());

    // The icon's own item with its caption from the library, then the module's menu as the library has it.
    std::map<std::string, int32_t> ids;
    EXPECT_EQ("\u00D6ffnen\nStatus\n---\nExtras [submenu]\n  Hilfe [checkmark on]\nBeenden [off]\n", item.Menu(&ids));
    ASSERT_TRUE(ids.count("Status"));

    // The host's click reaches the entry's item, which the module's menu made of it.
    qv::ComPtr<IDOMFXObject> first;
    ASSERT_EQ(S_OK, ById<IDOMFXObject>(u"statusMenu")->Item(qv::Variant::UI4(0).v, nullptr, first.put()));
    auto sink = qv::test::EventSink::New(IID__ITTMMenuItemEvents);
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, first.As<IConnectionPointContainer>()->FindConnectionPoint(IID__ITTMMenuItemEvents, cp.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(sink.get()), &cookie));
    EXPECT_TRUE(item.MenuEvent(ids["Status"], "clicked"));
    EXPECT_TRUE(Pump([&] { return sink->Calls().size() == 1; }, 20000));
    cp->Unadvise(cookie);
    icon->Deactivate(VARIANT_FALSE, VARIANT_FALSE);
}

}  // namespace
}  // namespace tray::test
