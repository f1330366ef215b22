// The support settings between real processes: the tray process (the owner
// of "QVPU:ttmicon") changes, saves and publishes them, a page process sees
// the change; a process that is not the tray is refused whatever its
// document says, and bytes in the block that are no settings change nothing.
#include <unistd.h>

#include "DMSharedMemMgr.h"
#include "QVPAlert.h"
#include "alert_test.h"
#include "event_sink.h"
#include "hostile_record.h"
#include "popup_window.h"
#include "row_listener.h"
#include "ui/ui.h"

namespace alert::test {
namespace {

const std::u16string kModules = u"<Module id='ZephraSettings' progid='ZEZOD.DSOZephraSettings'/>";
std::u16string Page(const char16_t* context) {
    return u"<Tray id='tray' context='" + std::u16string(context) +
           u"'><Device id='D'><Fragment id='frag' resource='zephra.xml'><ZephraSettings id='Zephra' v='0'/></Fragment></Device></Tray>";
}
const char16_t kStored[] = u"<Fragment id='frag' resource='zephra.xml'><ZephraSettings id='Zephra' v='0'/></Fragment>";

LRESULT TrayProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
HWND TrayWindow() { return qv::test::PopupWindow(u"QVPU:ttmicon", &TrayProc); }
void Pump() { qv::test::PumpPending(); }

using ZephraTest = ArchiveTest;

using Listener = qv::test::RowListener;

// The calls a function attached by attachEvent got with an object, the
// settings, as their one argument.
int Handled(const qv::test::EventSink& handler) {
    int n = 0;
    for (const qv::test::SinkCall& c : handler.Calls()) n += c.types.size() == 1 && c.types[0] == VT_DISPATCH;
    return n;
}

// A page process: loads the settings from args[0] with the context args[2]
// and appends each new row to args[1] until args[1] + ".stop" exists. With
// args[3] "write" it first tries to change and to save them, and ends with
// 20 or 21 when either was taken.
QV_CHILD(zephra_page) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    int rc = 0;
    {
        qv::ComPtr<IDOMFXDocument> doc;
        if (FAILED(LoadTray(doc, args[0], Page(W(args[2]).c_str()), kModules))) return 12;
        auto s = ObjectById(doc.get(), u"Zephra");
        if (!s) return 13;
        if (args.size() > 3 && args[3] == "write") {
            VARIANT v = Text(u"intruder");
            HRESULT hr = s->SetAttribute(qv::Bstr(u"v"), v);
            VariantClear(&v);
            if (hr != E_ACCESSDENIED) rc = 20;
            qv::ComPtr<IDSOZephraSettings> z;
            s->QueryInterface(IID_IDSOZephraSettings, z.put_void());
            if (!z || z->DoSave() != E_ACCESSDENIED) rc = 21;
        }
        const std::string out = args[1];
        std::string last;
        for (int i = 0; i < 3000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
            Pump();
            std::string row = Row(s.get());
            if (row != last) {
                last = row;
                qv::test::WriteFile(out + ".tmp", qv::test::ReadFile(out) + row + "\n");
                rename((out + ".tmp").c_str(), out.c_str());
            }
            usleep(5000);
        }
        Unload(doc);
    }
    CoUninitialize();
    return rc;
}

TEST_F(ZephraTest, TheTrayPublishesASaveThatAPageSeesAndOthersAreRefused) {
    const std::string archive = Archive("user.sam", {{u"zephra.xml", kStored}});
    HWND tray = TrayWindow();
    ASSERT_TRUE(tray);
    ASSERT_EQ(S_OK, Load(archive, Page(u"alertclient"), kModules));
    auto s = ById(u"Zephra");
    ASSERT_TRUE(s);
    const std::string out = root() + "/page.txt", intruder = root() + "/intruder.txt";
    qv::test::Child page = qv::test::StartChild("zephra_page", {archive, out, "toolbox"});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=0;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    // A process that is not the tray says it is one: refused, nothing published.
    qv::test::Child other = qv::test::StartChild("zephra_page", {archive, intruder, "alertclient", "write"});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(intruder).find("v=0;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(intruder);
    // Bytes in the block that are no settings element leave the page's fields.
    ddm::CDMSharedMemMgr stray;
    ASSERT_EQ(S_OK, stray.InitSharedMemMgr(u"Zephra", u"", 0));
    const char16_t junk[] = u"<Other v='junk'/>";
    ASSERT_TRUE(stray.SetData(junk, sizeof junk - 2, false));
    ASSERT_TRUE(stray.SetData("\x01\x02\x03", 3, false));

    // The tray's change and save: stored in the fragment's item and seen by the page.
    Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"v"), Text(u"1")});
    Call(s.get(), u"DoSave", DISPATCH_METHOD, {});
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=1;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    EXPECT_NE(std::u16string::npos, Item(archive, u"zephra.xml").find(u"v='1'"));
    qv::test::WriteFile(out + ".stop", "");
    qv::test::WriteFile(intruder + ".stop", "");
    EXPECT_EQ(0, page.Wait(15000));
    EXPECT_EQ(0, other.Wait(15000));
    // Neither the refused change nor the stray bytes ever showed; the other reader saw the tray's save too.
    EXPECT_EQ("id=Zephra;v=0;\nid=Zephra;v=1;\n", qv::test::ReadFile(out));
    EXPECT_EQ("id=Zephra;v=0;\nid=Zephra;v=1;\n", qv::test::ReadFile(intruder));
    Unload(doc_);
    DestroyWindow(tray);
}

// A record written by another process of the user: a size far past the
// data's view crashes neither this member nor the page process, and a
// capacity no mapping has keeps no new member out; the tray's next save
// reaches the page all the same.
TEST_F(ZephraTest, AHostileRecordCrashesNoMemberAndKeepsNoneOut) {
    const std::string archive = Archive("user.sam", {{u"zephra.xml", kStored}});
    HWND tray = TrayWindow();
    ASSERT_EQ(S_OK, Load(archive, Page(u"alertclient"), kModules));
    auto s = ById(u"Zephra");
    ASSERT_TRUE(s);
    const std::string out = root() + "/page.txt";
    qv::test::Child page = qv::test::StartChild("zephra_page", {archive, out, "toolbox"});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=0;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    WriteRecord(u"Zephra", 0x7FFFFFF0, 0);
    qv::test::WaitUntil([] { return Pump(), false; }, 300);
    EXPECT_EQ("id=Zephra;v=0;", Row(s.get()));
    WriteRecord(u"Zephra", 0, 0x7FFFFFF0);
    qv::test::WaitUntil([] { return Pump(), false; }, 300);
    ddm::CDMSharedMemMgr joiner;
    EXPECT_EQ(S_OK, joiner.InitSharedMemMgr(u"Zephra", u"", 1000));

    Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"v"), Text(u"1")});
    Call(s.get(), u"DoSave", DISPATCH_METHOD, {});
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=1;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    EXPECT_NE(std::u16string::npos, joiner.DataText().find(u"v='1'")) << qv::test::U8(joiner.DataText());
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, page.Wait(15000));
    EXPECT_EQ("id=Zephra;v=0;\nid=Zephra;v=1;\n", qv::test::ReadFile(out));
    Unload(doc_);
    DestroyWindow(tray);
}

TEST_F(ZephraTest, ASaveFiresHereAndReloadsTheOtherCopyForItsBindings) {
    const std::string archive = Archive("user.sam", {{u"zephra.xml", kStored}});
    HWND tray = TrayWindow();
    ASSERT_EQ(S_OK, Load(archive, Page(u"alertclient"), kModules));
    qv::ComPtr<IDOMFXDocument> second;
    ASSERT_EQ(S_OK, LoadTray(second, archive, Page(u"alertclient"), kModules));
    auto s = ById(u"Zephra"), copy = ObjectById(second.get(), u"Zephra");
    ASSERT_TRUE(s && copy);
    qv::ComPtr<qv::test::EventSink> here = qv::test::EventSink::New(), there = qv::test::EventSink::New();
    VARIANT h;
    VariantInit(&h);
    h.vt = VT_DISPATCH;
    h.pdispVal = here.get();
    here->AddRef();
    Call(s.get(), u"attachEvent", DISPATCH_METHOD, {Text(u"OnZephraSettingsChange"), h});
    VariantInit(&h);
    h.vt = VT_DISPATCH;
    h.pdispVal = there.get();
    there->AddRef();
    Call(copy.get(), u"attachEvent", DISPATCH_METHOD, {Text(u"OnZephraSettingsChange"), h});
    qv::ComPtr<Listener> bound = Listener::Make<Listener>();
    qv::ComPtr<OLEDBSimpleProvider> provider;
    ASSERT_EQ(S_OK, copy->QueryInterface(IID_OLEDBSimpleProvider, provider.put_void()));
    provider->addOLEDBSimpleProviderListener(bound.get());

    Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"v"), Text(u"5")});
    Call(s.get(), u"DoSave", DISPATCH_METHOD, {});
    EXPECT_EQ(1, Handled(*here));
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Pump(), Handled(*there) == 1; }, 5000));
    EXPECT_EQ("id=Zephra;v=5;", Row(copy.get()));
    EXPECT_EQ("transferComplete(0,0);aboutToDeleteRows(1,1);deletedRows(1,1);aboutToInsertRows(1,1);insertedRows(1,1);"
              "transferComplete(0,0);",
              bound->Joined());
    EXPECT_EQ(1, Handled(*here));
    provider->removeOLEDBSimpleProviderListener(bound.get());
    provider = nullptr;
    copy = nullptr;
    Unload(second);
    Unload(doc_);
    DestroyWindow(tray);
}

// The settings' element names its handler; an empty one binds nothing.
TEST_F(ZephraTest, TheHandlerTheElementNamesHearsASave) {
    const std::string archive = Archive("user.sam", {{u"zephra.xml", kStored}});
    HWND tray = TrayWindow();
    for (const char16_t* handler : {u"onZephra", u""}) {
        std::u16string page = Page(u"alertclient");
        page.replace(page.find(u"<ZephraSettings "), 16, u"<ZephraSettings onzephrasettingschange='" + std::u16string(handler) + u"' ");
        ASSERT_EQ(S_OK, Load(archive, page, kModules));
        auto host = PageScriptHost(doc_.get());
        ASSERT_TRUE(host);
        ASSERT_EQ(S_OK, host->LoadScript(qv::Bstr(u"var seen = [];\n"
                                                  u"function onZephra(id, args) { seen.push(id + ' ' + args[0].GetAttribute('v', 1)); }"),
                                         qv::Bstr(u""), qv::Bstr(u"")));
        auto s = ById(u"Zephra");
        ASSERT_TRUE(s);
        Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"v"), Text(u"7")});
        Call(s.get(), u"DoSave", DISPATCH_METHOD, {});
        EXPECT_EQ(*handler ? "Zephra 7" : "", PageScriptValue(doc_.get(), u"seen")) << qv::test::U8(handler);
        Unload(doc_);
    }
    DestroyWindow(tray);
}

TEST_F(ZephraTest, WithoutTheTrayWindowAChangeIsRefusedWhateverTheDocumentSays) {
    const std::string archive = Archive("user.sam", {{u"zephra.xml", kStored}});
    ASSERT_EQ(S_OK, Load(archive, Page(u"alertclient"), kModules));
    auto s = ById(u"Zephra");
    ASSERT_TRUE(s);
    HRESULT hr = S_OK;
    Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"v"), Text(u"2")}, &hr);
    EXPECT_EQ(E_ACCESSDENIED, hr);
    Call(s.get(), u"DoSave", DISPATCH_METHOD, {}, &hr);
    EXPECT_EQ(E_ACCESSDENIED, hr);
    EXPECT_NE(std::u16string::npos, Item(archive, u"zephra.xml").find(u"v='0'"));
    EXPECT_EQ("0", TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(u"v"), Long(1)})));
    EXPECT_EQ(4, Call(s.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
    Unload(doc_);
}

}  // namespace
}  // namespace alert::test
