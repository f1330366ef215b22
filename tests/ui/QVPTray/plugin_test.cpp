// The icon's modules by script and from plug-in archives: zip archives made
// by zip and signed with the installation key as the installation signs
// them, named under the plug-in key or lying in the icon's module folder;
// an archive whose signature fails is refused and the others load; the
// modules in priority order ahead of "rootmenubase".
#include <chrono>
#include <filesystem>

#include "IArchives.h"
#include "ScriptHost.h"
#include "desktop.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "variant_args.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace tray::test {
namespace {

namespace fs = std::filesystem;

VARIANT Str(const std::u16string& s) { return qv::test::TextArg(s.c_str()); }
VARIANT Obj(IUnknown* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    p->AddRef();
    return v;
}

class PluginTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        plugins_ = MakeDir("tray/Plugins");
    }
    void TearDown() override {
        if (auto icon = Icon()) icon->Deactivate(VARIANT_TRUE, VARIANT_TRUE);
        unsetenv("QV_TRAY_BACKEND");
        TrayTest::TearDown();
    }
    HRESULT LoadIcon(const std::u16string& body = u"") {
        return Load(u"<TaskTrayIcon id='plugtray' modulepath='" + W(plugins_) +
                    u"'><Script>var log = '';</Script><TaskTrayModule id='own' priority='3'"
                    u" ondeactivate=\"log += 'off:' + module.Id + ';';\"/>" +
                    body + u"<Menu id='rootmenubase'/></TaskTrayIcon>");
    }
    // The ids of the icon's children in order, "," after each.
    std::string Children() {
        qv::ComPtr<IDOMFXObject> icon;
        Icon().As(icon);
        std::string out;
        ULONG n = 0;
        icon->get_Count(&n);
        for (ULONG i = 0; i < n; ++i) {
            VARIANT pos;
            VariantInit(&pos);
            pos.vt = VT_UI4;
            pos.ulVal = i;
            qv::ComPtr<IDOMFXObject> child;
            qv::Bstr id;
            if (icon->Item(pos, nullptr, child.put()) == S_OK && child && SUCCEEDED(child->get_Id(id.put())) && !id.view().empty())
                out += U8(id.view()) + ",";
        }
        return out;
    }
    std::string Evaluate(const std::u16string& script) { return ScriptValue(doc_.get(), script); }
    // A zip of the files (name, content) made by zip into path, signed
    // with the installation key unless sign is false.
    void Archive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files, bool sign = true) {
        const std::string src = path + ".src";
        fs::remove_all(src);
        std::string list;
        for (const auto& [name, text] : files) {
            fs::create_directories(fs::path(src + "/" + name).parent_path());
            ASSERT_TRUE(qv::test::WriteFile(src + "/" + name, text));
            list += " '" + name + "'";
        }
        int code = -1;
        std::string out = qv::test::RunCommand("cd '" + src + "' && rm -f '" + path + "' && zip -q -0 -X '" + path + "'" + list + " 2>&1", &code);
        ASSERT_EQ(0, code) << out;
        fs::remove_all(src);
        if (!sign) return;
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
        ASSERT_EQ(S_OK, s->SignArchive(qv::Bstr(u"")));
    }
    static std::string Module(const std::string& id, int priority, const std::string& open = "<TaskTrayModule ") {
        return open + "id='" + id + "' priority='" + std::to_string(priority) + "' onactivate=\"log += 'on:' + module.Id + ';';\"" +
               " ondeactivate=\"log += 'off:' + module.Id + ';';\"><Script>function who() { return module.Id; }</Script></TaskTrayModule>";
    }
    void Register(const std::u16string& name, const std::u16string& value, DWORD type = REG_SZ) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\QVPTaskTrayManager\\Plugins", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>((value.size() + 1) * 2)));
        RegCloseKey(k);
    }
    bool HaveDesktop() { return qv::test::Desktop::Current() && qv::test::Desktop::Current()->missing().empty(); }
    std::string plugins_;
};

TEST_F(PluginTest, ModulesComeFromTheRegistryAndFromSignedArchivesOfTheFolderInPriorityOrder) {
    if (!HaveDesktop()) GTEST_SKIP() << "no desktop";
    setenv("QV_TRAY_BACKEND", "recording", 1);
    // Registered: a value of 300 characters first, then a good one, and values of other types.
    const std::string elsewhere = MakeDir("elsewhere");
    Archive(elsewhere + "/R.zip", {{"mods/reg.xml", Module("reg", 1, "<TaskTrayModule\r\n\t")}});
    Archive(elsewhere + "/X.zip", {{"x.xml", Module("expand", 0)}});
    Register(u"a-long", u"/" + std::u16string(299, u'l'));
    Register(u"b-good", W(elsewhere + "/R.zip"));
    Register(u"c-expand", W(elsewhere + "/X.zip"), REG_EXPAND_SZ);
    // In the folder: signed, unsigned, badly signed, hidden, a folder named like an archive.
    Archive(plugins_ + "/A.zip", {{"a.xml", Module("alpha", 5)}, {"images.xml", "<ImageList id='notamodule'/>"},
                                  {"d.xml", Module("delta", 5, "<TaskTrayModule\n")}});
    Archive(plugins_ + "/B.zip", {{"b.xml", Module("beta", 0)}}, false);
    Archive(plugins_ + "/C.zip", {{"c.xml", Module("gamma", 0)}});
    {
        std::string sig = qv::test::ReadFile(plugins_ + "/C.zip.sig");
        sig[sig.size() / 2] = static_cast<char>(sig[sig.size() / 2] ^ 0x55);
        ASSERT_TRUE(qv::test::WriteFile(plugins_ + "/C.zip.sig", sig));
    }
    Archive(plugins_ + "/.hidden.zip", {{"h.xml", Module("hidden", 0)}});
    fs::create_directories(plugins_ + "/D.zip");
    ASSERT_TRUE(qv::test::WriteFile(plugins_ + "/D.zip.sig", "x"));

    ASSERT_EQ(S_OK, LoadIcon());
    auto icon = Icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ("own,rootmenubase,", Children());
    ASSERT_EQ(S_OK, icon->Activate());
    EXPECT_EQ("reg,own,alpha,delta,rootmenubase,", Children());
    EXPECT_EQ("on:reg;on:alpha;on:delta;", Evaluate(u"log"));
    // Each in its own namespace, its scripts read from its archive.
    EXPECT_EQ("reg", Evaluate(u"reg.who()"));
    EXPECT_EQ("delta", Evaluate(u"delta.who()"));

    // The next activation reads the archives again: the same ids replace the modules there.
    ASSERT_EQ(S_OK, icon->Deactivate(VARIANT_FALSE, VARIANT_FALSE));
    Evaluate(u"log = ''");
    ASSERT_EQ(S_OK, icon->Activate());
    EXPECT_EQ("reg,own,alpha,delta,rootmenubase,", Children());
    EXPECT_EQ("off:reg;on:reg;off:alpha;on:alpha;off:delta;on:delta;", Evaluate(u"log"));
    // Unloading at deactivation takes all modules, the document's own too.
    ASSERT_EQ(S_OK, icon->Deactivate(VARIANT_TRUE, VARIANT_FALSE));
    EXPECT_EQ("rootmenubase,", Children());
}

TEST_F(PluginTest, AnArchiveOf100MBIsRefusedAndTheTrayKeepsRunning) {
    if (!HaveDesktop()) GTEST_SKIP() << "no desktop";
    setenv("QV_TRAY_BACKEND", "recording", 1);
    const std::string src = MakeDir("big");
    int code = -1;
    std::string out = qv::test::RunCommand("head -c 104857600 /dev/urandom > '" + src + "/filler.bin' && printf \"%s\" \"" +
                                               "<TaskTrayModule id='big'/>\" > '" + src + "/big.xml' && cd '" + src + "' && zip -q -0 '" +
                                               plugins_ + "/Big.zip' filler.bin big.xml 2>&1",
                                           &code);
    ASSERT_EQ(0, code) << out;
    fs::remove_all(src);
    {
        // Signed as the others: it is its size alone that keeps it out.
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(plugins_ + "/Big.zip"))));
        ASSERT_EQ(S_OK, s->SignArchive(qv::Bstr(u"")));
    }
    Archive(plugins_ + "/Small.zip", {{"s.xml", Module("small", 2)}});
    ASSERT_EQ(S_OK, LoadIcon());
    auto icon = Icon();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, icon->Activate());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ("small,own,rootmenubase,", Children());
    VARIANT_BOOL active = VARIANT_FALSE;
    icon->get_Active(&active);
    EXPECT_EQ(VARIANT_TRUE, active);
    fs::remove(plugins_ + "/Big.zip");
}

// A module text written to a file, loaded by its absolute path: whether it is taken.
TEST_F(PluginTest, LoadModuleTakesFilesWhoseTextHoldsAModuleStartTag) {
    ASSERT_EQ(S_OK, LoadIcon());
    auto icon = Icon();
    struct Case {
        const char* text;
        bool module;
    } cases[] = {
        {"<TaskTrayModule id='m1'/>", true},
        {"<?xml version='1.0'?>\n<TaskTrayModule\nid='m2'/>", true},
        {"<TaskTrayModule\r\n\tpriority='0'\r\n\tid = 'm3'/>", true},
        {"<tasktraymodule\tid='m4'/>", true},
        // The pattern allows blanks after "<", which XML does not.
        {"< TaskTrayModule id='m9'/>", false},
        {"<TaskTrayModules id='m5'/>", false},
        {"<TaskTrayModule/>", false},
        {"<TaskTrayModule priority='1'>id='m7'</TaskTrayModule>", false},
        {"<ImageList id='m8'/>", false},
    };
    // Of priority 0, each goes ahead of "own" (3), after those before it.
    std::string expected;
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir_ + "/case" + std::to_string(++n) + ".xml";
        ASSERT_TRUE(qv::test::WriteFile(path, c.text));
        VARIANT m = Str(W(path)), none;
        VariantInit(&none);
        EXPECT_EQ(S_OK, icon->LoadModule(m, none)) << c.text;
        VariantClear(&m);
        if (c.module) expected += "m" + std::to_string(n) + ",";
        EXPECT_EQ(expected + "own,rootmenubase,", Children()) << c.text;
    }
}

// Modules loaded by the document's own script, as a tray document loads
// its modules: their event attributes run beside the handlers attached by
// script, also for a module loaded while the document loads, before its
// handlers are bound (it is activated with the icon).
TEST_F(PluginTest, AModuleLoadedByTheDocumentsScriptRunsItsEventAttributes) {
    setenv("QV_TRAY_BACKEND", "recording", 1);
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/m.xml", Module("m", 1)));
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/mods/late.xml", Module("late", 5)));
    ASSERT_EQ(S_OK, LoadIcon(u"<Script>plugtray.LoadModule('m.xml');"
                             u" plugtray.GetObjectById('m').attachEvent('OnActivate', function () { log += 'attached;'; });</Script>"));
    EXPECT_EQ("m,own,rootmenubase,", Children());
    EXPECT_EQ("", Evaluate(u"log"));
    ASSERT_EQ(S_OK, Icon()->Activate());
    EXPECT_EQ("on:m;attached;", Evaluate(u"log"));
    // A second activation of the icon does not activate the module again.
    Evaluate(u"log = ''; plugtray.Deactivate(false, true); plugtray.Activate(); 'x'");
    EXPECT_EQ("", Evaluate(u"log"));

    Evaluate(u"plugtray.LoadModule('mods/late.xml'); 'x'");
    EXPECT_EQ("m,own,late,rootmenubase,", Children());
    EXPECT_EQ("on:late;", Evaluate(u"log"));
    Evaluate(u"log = ''; plugtray.GetObjectById('late').attachEvent('OnDeactivate', function () { log += 'attached;'; });"
             u" plugtray.DeleteModule('late'); plugtray.DeleteModule('m'); 'x'");
    EXPECT_EQ("off:late;attached;off:m;", Evaluate(u"log"));
}

TEST_F(PluginTest, ModulesByScriptAreReplacedByIdAndDeletedByIdOrObject) {
    ASSERT_EQ(S_OK, LoadIcon());
    auto icon = Icon();
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/mods/one.xml", Module("one", 7)));
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/mods/first.xml", Module("first", 1)));
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/mods/two.xml", Module("own", 2)));
    VARIANT none;
    VariantInit(&none);
    // A relative item is read beside the tray's own files.
    for (const char16_t* item : {u"mods/one.xml", u"mods/first.xml"}) {
        VARIANT m = Str(item);
        EXPECT_EQ(S_OK, icon->LoadModule(m, none));
        VariantClear(&m);
    }
    EXPECT_EQ("first,own,one,rootmenubase,", Children());
    // The same id replaces the module, which leaves deactivated.
    VARIANT m = Str(u"mods/two.xml");
    EXPECT_EQ(S_OK, icon->LoadModule(m, none));
    VariantClear(&m);
    EXPECT_EQ("first,own,one,rootmenubase,", Children());
    EXPECT_EQ("on:one;on:first;off:own;on:own;", Evaluate(u"log"));

    // With a loader given, an item that is no module fails.
    qv::ComPtr<IDOMFXObject> top;
    doc_->get_DocumentObject(top.put());
    qv::ComPtr<IDOMFXModuleLoader> loader;
    ASSERT_EQ(S_OK, top->get_ModuleLoader(loader.put()));
    VARIANT given = Obj(loader.get()), missing = Str(u"mods/none.xml");
    EXPECT_EQ(E_FAIL, icon->LoadModule(missing, given));
    VariantClear(&missing);
    VariantClear(&given);

    // An object that is no module, or a number: E_FAIL and nothing added.
    qv::ComPtr<IDOMFXObject> menu;
    top->GetObjectById(qv::Bstr(u"rootmenubase"), nullptr, VARIANT_FALSE, menu.put());
    ASSERT_TRUE(menu);
    VARIANT notModule = Obj(menu.get()), number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 1;
    EXPECT_EQ(E_FAIL, icon->LoadModule(notModule, none));
    EXPECT_EQ(E_FAIL, icon->LoadModule(number, none));
    VariantClear(&notModule);
    EXPECT_EQ("first,own,one,rootmenubase,", Children());

    // Deleted by id and by object, deactivated; anything else is S_OK and changes nothing.
    Evaluate(u"log = ''");
    VARIANT id = Str(u"one");
    EXPECT_EQ(S_OK, icon->DeleteModule(id));
    VariantClear(&id);
    qv::ComPtr<IDOMFXObject> first;
    top->GetObjectById(qv::Bstr(u"first"), nullptr, VARIANT_FALSE, first.put());
    ASSERT_TRUE(first);
    VARIANT object = Obj(first.get());
    EXPECT_EQ(S_OK, icon->DeleteModule(object));
    EXPECT_EQ(S_OK, icon->DeleteModule(number));
    EXPECT_EQ("own,rootmenubase,", Children());
    EXPECT_EQ("off:one;off:first;", Evaluate(u"log"));
    // A module object loads again where its priority puts it.
    EXPECT_EQ(S_OK, icon->LoadModule(object, none));
    VariantClear(&object);
    EXPECT_EQ("first,own,rootmenubase,", Children());
}

}  // namespace
}  // namespace tray::test
