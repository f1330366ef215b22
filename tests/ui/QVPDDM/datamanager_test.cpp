// The data roots over a real installation: a private installation folder with
// its secured configuration archive ("config\QVPConfig.zip") and a private
// home, started as a user-interface process starts them (each start a child
// process of its own, since the singleton and the module's log live as long
// as the process): fresh and existing user archives, a damaged one, the
// seed, the freshness of the user's copy, the singleton's one object and its
// shutdown handshake, and the module and environment maps seen by script.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "ActiveScript.h"
#include "IArchives.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "ScriptHost.h"
#include "UserArchive.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "comtest.h"
#include "crypto/protected.h"
#include "proc/proc.h"
#include "qvtest.h"
#include "registration.h"
#include "registry/registry.h"
#include "text.h"
#include "variant_args.h"
#include "ui/ui.h"

namespace ddm::test {
namespace {

namespace fs = std::filesystem;
using qv::test::W;
using qv::test::U8;

// SetUp stores this as the machine's ArchiveToken and MakeConfiguration creates the installed
// archive with it, so both have to use the same constant.
constexpr char16_t kToken[] = u"{0D5B7C1E-93A4-4E61-8F2B-6C0A9D3E5F71}";
// Differs from kToken on purpose: a user archive made with it is expected to fail to load, and
// inside a contentpath it is expected to be missing from what is read back.
constexpr char16_t kOtherToken[] = u"{5E2A9F40-1B7C-4D83-A6E5-0F9C8B7D2A13}";

// The caller owns the string in the result and ends its use with VariantClear.
VARIANT Text(const std::u16string& s) { return qv::test::TextArg(s.c_str()); }
// The pointer is borrowed, so the result is not cleared and the object has to outlive it.
VARIANT Object(IUnknown* p) { return qv::test::BorrowedArg(p); }

// A secured archive with the entries (text items), made through the archives component.
void MakeSecured(const std::string& path, const std::vector<std::pair<std::u16string, std::u16string>>& entries, const char16_t* token) {
    // Makes missing parents such as "data" below the installation; folders that already exist are
    // no error, so the helper can run repeatedly.
    fs::create_directories(fs::path(path).parent_path());
    qv::ComPtr<ISecuredArchive> s;
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with an
    // archive that is missing or incomplete.
    ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
    ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(token)));
    // Path and token are set before the first entry is added, since they say which archive the
    // entries go into and how it is opened.
    for (const auto& [id, text] : entries) ASSERT_EQ(S_OK, s->AddStream(qv::Bstr(id), qv::Bstr(text), 1));
}

std::string Narrow(const char16_t* s) { return qv::ToUtf8(std::u16string_view(s)); }
std::string Lower(std::string s) {
    // The cast matters for bytes above 0x7F: where char is signed they would reach tolower as
    // negative values, which it does not accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The results a start reports, one "key=value" a line.
std::map<std::string, std::string> Lines(const std::string& out) {
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    // The first '=' splits the line, so a value may contain more of them: "a=b=c" gives key "a"
    // and value "b=c". Lines without one are dropped and a repeated key keeps its last value.
    // Tests look results up with [], so a key the child did not print reads as an empty string and
    // the comparison fails there.
    for (std::string line; std::getline(in, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

std::string Attribute(IDOMFXObject* o, const char16_t* name) {
    qv::Variant v;
    if (FAILED(o->GetAttribute(qv::Bstr(name), 0, v.put())) || v.v.vt != VT_BSTR) return "<none>";
    return U8(v.v.bstrVal);
}

// One user-interface process: args are the ProgID, the bootstrap element, a
// script expression and the mode ("modify": a change, then the host's
// shutdown handshake).
QV_CHILD(start) {
    // The exit code tells how far the process came: 2 for too few arguments, 3 without loader or
    // host, 4 without a data root. Start expects 0.
    if (args.size() < 4) return 2;
    // The block that follows holds the smart pointers, so they release their objects before
    // CoUninitialize runs.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        const std::u16string progId = W(args[0]);
        qv::ComPtr<IDOMFXModuleLoader> loader;
        qv::ComPtr<IScriptHost> host;
        CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void());
        CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host.put_void());
        if (!loader || !host) return 3;
        // Set before ParseXML receives the loader, because the expression evaluated further down
        // expects the tree's names, such as DM, in this very host.
        loader->put_ScriptHost(host.get());
        qv::ComPtr<IDOMFXObject> dm, again;
        if (FAILED(dm.CoCreateInstance(progId.c_str(), CLSCTX_INPROC_SERVER))) return 4;
        // A second creation in the same process: the singleton has to return the first object,
        // which the pointer comparison shows. The extra reference is dropped at once so that it
        // cannot keep the root alive later.
        again.CoCreateInstance(progId.c_str(), CLSCTX_INPROC_SERVER);
        printf("same=%d\n", again.get() == dm.get() ? 1 : 0);
        again = nullptr;
        VARIANT x = Text(W(args[1])), l = Object(loader.get()), none;
        VariantInit(&none);
        HRESULT hr = dm->ParseXML(x, nullptr, l, none);
        VariantClear(&x);
        // Printed unsigned and without padding, so S_OK reads "0x0" and E_FAIL "0x80004005", the
        // forms the tests compare with.
        printf("hr=0x%X\n", static_cast<unsigned>(hr));
        ULONG n = 0;
        dm->get_Count(&n);
        printf("children=%u\n", n);
        printf("instance=%s\n", Attribute(dm.get(), u"instance").c_str());
        printf("contentpath=%s\n", Attribute(dm.get(), u"contentpath").c_str());
        if (!args[2].empty()) {
            qv::Variant r;
            // String(...) turns the result of the expression into text, so a number such as 4
            // arrives as "4" and passes the VT_BSTR test. A script error, or a result that is not
            // text, prints "<failed>"; an empty expression prints no line at all.
            HRESULT e = host->EvaluateScript(qv::Bstr(u"String(" + W(args[2]) + u")"), qv::Bstr(u""), qv::Bstr(u""), r.put());
            printf("script=%s\n", SUCCEEDED(e) && r.v.vt == VT_BSTR ? U8(r.v.bstrVal).c_str() : "<failed>");
        }
        // Stays null for a root without this interface, which skips the "modify" part and selects
        // the other take-down at the end.
        qv::ComPtr<IDataManagerSingleton> single;
        dm->QueryInterface(IID_IDataManagerSingleton, single.put_void());
        if (single && args[3] == "modify") {
            VARIANT note = Text(u"changed");
            dm->SetAttribute(qv::Bstr(u"note"), note);
            VariantClear(&note);
            // Preset to false, so a getter that fails cannot pass for a modification.
            VARIANT_BOOL modified = VARIANT_FALSE;
            single->get_Modified(&modified);
            printf("modified=%d\n", modified == VARIANT_TRUE ? 1 : 0);
            // The host's loop: the registration names the window for 0x0501.
            MSG msg{};
            HWND window = nullptr;
            // Empties the thread's queue without dispatching. The registration is a thread message
            // (no hwnd): its number is WM_USER + 258, wParam repeats the message the window wants,
            // and lParam is the window. WM_USER is 0x0400 and 257 is 0x0101, which gives 0x0501.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!msg.hwnd && msg.message == WM_USER + 258 && msg.wParam == WM_USER + 257) window = reinterpret_cast<HWND>(msg.lParam);
            printf("registered=%d\n", window && IsWindow(window) ? 1 : 0);
            // SendMessageW returns after the window has handled the message, so the values read
            // next show the finished shutdown. A posted message would stay in the queue, as
            // nothing here dispatches.
            if (window) SendMessageW(window, WM_USER + 257, 0, 0);
            single->get_Modified(&modified);
            dm->get_Count(&n);
            // Flag, child count and window in one line; "0,0,0" is the complete take-down. The
            // window is tested by its old handle, which must no longer be valid.
            printf("after=%d,%u,%d\n", modified == VARIANT_TRUE ? 1 : 0, n, window && IsWindow(window) ? 1 : 0);
        }
        // The host's named items hold the root, which holds the host through its
        // loader: the tree goes first, then the loader lets the host go.
        host->Shutdown();
        // The singleton has its own Reset; the plain root is emptied by hand and then gives up its
        // loader. Either way this comes before the loader releases the host, which breaks the
        // circle of references.
        if (single) single->Reset();
        else dm->RemoveAll(), dm->put_ModuleLoader(nullptr);
        loader->put_ScriptHost(nullptr);
    }
    CoUninitialize();
    // Output to a pipe or file is buffered in blocks, so it is written out before the process ends
    // and the parent reads the results.
    fflush(stdout);
    return 0;
}

// The singleton's flags, saves and take-down in one process: args are the
// bootstrap element.
QV_CHILD(edges) {
    if (args.empty()) return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        qv::ComPtr<IDOMFXModuleLoader> loader;
        CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void());
        qv::ComPtr<IDataManagerSingleton> dm;
        if (!loader || FAILED(dm.CoCreateInstance(VIPROGID_DataManagerSingleton, CLSCTX_INPROC_SERVER))) return 3;
        qv::ComPtr<IDOMFXObject> o;
        dm->QueryInterface(IID_IDOMFXObject, o.put_void());
        VARIANT_BOOL b = VARIANT_FALSE;
        // Reads Modified for true and AutoSave for false. The value is cleared first and compared
        // with VARIANT_TRUE exactly, so a failed getter and any other nonzero value both count as
        // 0.
        auto flag = [&](bool modified) {
            b = VARIANT_FALSE;
            modified ? dm->get_Modified(&b) : dm->get_AutoSave(&b);
            return b == VARIANT_TRUE ? 1 : 0;
        };
        // Nothing has been loaded yet; a reset at this point has to succeed all the same.
        printf("reset-before=0x%X\n", static_cast<unsigned>(dm->Reset()));
        qv::ComPtr<IProvideClassInfo2> info;
        qv::ComPtr<IConnectionPointContainer> points;
        qv::ComPtr<IConnectionPoint> point;
        qv::ComPtr<IDOMFXIdMapContainer> ids;
        GUID events{};
        dm->QueryInterface(IID_IProvideClassInfo2, info.put_void());
        dm->QueryInterface(IID_IConnectionPointContainer, points.put_void());
        dm->QueryInterface(IID_IDOMFXIdMapContainer, ids.put_void());
        // Without the class information the GUID stays zero and the first digit of "interfaces" is
        // 0, so each of the three digits stands for one interface that was found.
        if (info) info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
        if (points) points->FindConnectionPoint(IID__IDataManagerEvents, point.put());
        printf("interfaces=%d%d%d\n", events == IID__IDataManagerEvents ? 1 : 0, point ? 1 : 0, ids ? 1 : 0);
        // VARIANT_TRUE is -1, so 1 is nonzero without being it; both flags are expected to stay
        // off.
        dm->put_AutoSave(static_cast<VARIANT_BOOL>(1));
        dm->put_Modified(static_cast<VARIANT_BOOL>(1));
        printf("one=%d%d\n", flag(false), flag(true));
        dm->put_AutoSave(VARIANT_TRUE);
        printf("true=%d\n", flag(false));
        VARIANT t;
        VariantInit(&t);
        t.vt = VT_BOOL;
        t.boolVal = VARIANT_TRUE;
        // The attribute's name is in capitals and the flag was off just before, so a 1 shows that
        // the name reaches the Modified flag whatever its case.
        o->SetAttribute(qv::Bstr(u"MODIFIED"), t);
        printf("bool=%d\n", flag(true));
        // Cleared again, so that the next 1 can come from the text value alone.
        dm->put_Modified(VARIANT_FALSE);
        VARIANT s = Text(u"true");
        o->SetAttribute(qv::Bstr(u"modified"), s);
        VariantClear(&s);
        printf("string=%d,%s\n", flag(true), Attribute(o.get(), u"modified").c_str());
        // Two sources that differ in their root element, "devices" and "Printers"; the
        // notifications below use them to show which kind of object counts as a modification.
        qv::ComPtr<IDOMFXObject> devices, other;
        devices.CoCreateInstance(u"QvDOMFX.FixtureDataSource", CLSCTX_INPROC_SERVER);
        other.CoCreateInstance(u"QvDOMFX.FixtureDataSource", CLSCTX_INPROC_SERVER);
        VARIANT dx = Text(u"<devices/>"), ox = Text(u"<Printers/>"), l = Object(loader.get()), none;
        VariantInit(&none);
        if (devices) devices->ParseXML(dx, nullptr, l, none);
        if (other) other->ParseXML(ox, nullptr, l, none);
        VariantClear(&dx);
        VariantClear(&ox);
        std::string notes;
        // One digit for each pair, in this order: the Printers object, the devices object, no
        // object and no attribute, no object but the attribute "name". The expected "0101" means
        // that the second and fourth set Modified.
        for (auto [changed, attribute] : {std::pair<IDOMFXObject*, const char16_t*>{other.get(), u""}, {devices.get(), u""}, {nullptr, u""},
                                          {nullptr, u"name"}}) {
            // Cleared before every notification; otherwise the first 1 would carry over into the
            // digits after it.
            dm->put_Modified(VARIANT_FALSE);
            o->ChangeNotify(changed, qv::Bstr(attribute), 3);
            notes += std::to_string(flag(true));
        }
        printf("notify=%s\n", notes.c_str());
        VARIANT x = Text(u"<Other/>");
        // Tried while the root is still empty, as a loaded root answers the same element with
        // S_OK, which "again" shows at the end.
        printf("other=0x%X\n", static_cast<unsigned>(o->ParseXML(x, nullptr, l, none)));
        VariantClear(&x);
        x = Text(W(args[0]));
        HRESULT hr = o->ParseXML(x, nullptr, l, none);
        VariantClear(&x);
        ULONG n = 0;
        o->get_Count(&n);
        printf("hr=0x%X,%u\n", static_cast<unsigned>(hr), n);
        // The expected result is 0x1, S_FALSE: a success code, but a different one from S_OK.
        printf("removeall=0x%X\n", static_cast<unsigned>(o->RemoveAll()));
        MSG msg{};
        HWND window = nullptr;
        // Finds the window as the other child does, by the registration message alone; wParam is
        // not compared here.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!msg.hwnd && msg.message == WM_USER + 258) window = reinterpret_cast<HWND>(msg.lParam);
        // Makes sure there is a change to save before the session messages are sent, with a text
        // that can be found in the saved configuration.
        VARIANT note = Text(u"ended");
        o->SetAttribute(qv::Bstr(u"note"), note);
        VariantClear(&note);
        // The two cases that must not save come first, because the third clears the flag they are
        // checked by. With AutoSave off, the end of the session leaves Modified at 1.
        dm->put_AutoSave(VARIANT_FALSE);
        SendMessageW(window, WM_ENDSESSION, 1, 0);
        printf("end-noautosave=%d\n", flag(true));
        dm->put_AutoSave(VARIANT_TRUE);
        // wParam 0 in WM_ENDSESSION says that the session is not ending after all, so even with
        // AutoSave on the change stays unsaved.
        SendMessageW(window, WM_ENDSESSION, 0, 0);
        printf("end-cancelled=%d\n", flag(true));
        // AutoSave on and a session that does end: this time the flag is expected to drop to 0.
        SendMessageW(window, WM_ENDSESSION, 1, 0);
        printf("end-saved=%d\n", flag(true));
        // Set by hand, since the save just before left it clear; the 0 printed next is then the
        // work of Save itself.
        dm->put_Modified(VARIANT_TRUE);
        const HRESULT saved = dm->Save();
        printf("save=0x%X,%d\n", static_cast<unsigned>(saved), flag(true));
        dm->Reset();
        o->get_Count(&n);
        printf("reset=%u,%d\n", n, IsWindow(window) ? 1 : 0);
        // A reset root can be loaded again, and the child count has to match that of the first
        // load.
        x = Text(W(args[0]));
        o->ParseXML(x, nullptr, l, none);
        VariantClear(&x);
        o->get_Count(&n);
        printf("reloaded=%u\n", n);
        x = Text(u"<Other/>");
        printf("again=0x%X\n", static_cast<unsigned>(o->ParseXML(x, nullptr, l, none)));
        VariantClear(&x);
        dm->Reset();
        qv::ComPtr<IScriptHost> host;
        // This process set no host on the loader, so it asks for the one the loader may hold, and
        // shuts it down after the root has been reset.
        loader->get_ScriptHost(host.put());
        if (host) host->Shutdown();
    }
    CoUninitialize();
    fflush(stdout);
    return 0;
}

// Gives each test its own installation folder, machine settings and user archive. A test prepares
// these, runs a child process through Start or Run, and then judges the printed results, the log
// file and the items left in the user's archive.
class DataManagerStart : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        install_ = MakeDir("install");
        // Set before PrepareUserArchive and the children run; TearDown takes it out of the
        // environment again, so it does not reach later tests.
        setenv("QV_INSTALL_DIR", install_.c_str(), 1);
        log_ = root() + "/ui.log";
        // The null name writes the key's default value, the setting that modules without a value
        // of their own use.
        SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", nullptr, W("file," + log_ + ",65535"));
        SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager", u"ArchiveToken", kToken);
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        char16_t name[261] = {};
        DWORD n = 261;
        ASSERT_TRUE(GetUserNameW(name, &n));
        // Lower-cased like the product's own form of the name; tests build the seed's file name
        // and the expected "user" attribute from it.
        user_ = Lower(Narrow(name));
        bool checked = true;  // no seeding here
        userArchive_ = U8(ddm::PrepareUserArchive(u"", checked).path);
        // The path comes with backslashes, which the POSIX file functions used by the tests would
        // take for ordinary characters of a name.
        for (char& c : userArchive_) c = c == '\\' ? '/' : c;
        MakeConfiguration(u"");
    }
    void TearDown() override {
        unsetenv("QV_INSTALL_DIR");
        ComTest::TearDown();
    }
    static void SetMachineText(const char16_t* key, const char16_t* name, const std::u16string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        // The size is in bytes and includes the terminating zero: "fr-fr" has 5 characters, so (5
        // + 1) * 2 = 12 bytes are written.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>((value.size() + 1) * 2)));
        RegCloseKey(k);
    }
    // The installed configuration archive; mark tells its copies apart.
    void MakeConfiguration(const std::u16string& mark) {
        const std::string path = install_ + "/config/QVPConfig.zip";
        // Archive and signature go together, so the new archive starts without old entries or an
        // old signature. In SetUp neither exists yet, and removing a missing file is no error.
        fs::remove(path);
        fs::remove(path + ".sig");
        // The two configurations differ so that results tell them apart: the default has kind
        // "default" and one child, UserConfig.xml has kind "installed" plus the mark and two
        // children, the first of them named "first".
        MakeSecured(path,
                    {{u"DMConfigBase.xml", u"<DataManager id='DM' kind='default'><Settings name='base'/></DataManager>"},
                     {u"DMModules.xml", u"<Modules><Module id='Printer' progid='QvDOMFX.FixtureDataSource'/></Modules>"},
                     {u"DeviceConfigBase.xml", u"<Device/>"},
                     {u"UserConfig.xml", u"<?xml version='1.0'?>\n<DataManager id='DM' kind='installed" + mark +
                                             u"'><Printer id='p1' name='first'/><Settings name='user'/></DataManager>"}},
                    kToken);
    }
    std::map<std::string, std::string> Start(const char* progId, const std::string& bootstrap, const std::string& script = "",
                                             const std::string& mode = "") {
        // The order is the one the child reads by position. Empty script and mode are still
        // passed, because it refuses fewer than four arguments.
        qv::test::Child c = qv::test::StartChild("start", {progId, bootstrap, script, mode}, true);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result does not allow.
        EXPECT_EQ(0, c.Wait(60000));
        return Lines(c.Output());
    }
    std::map<std::string, std::string> Run(const char* child, const std::vector<std::string>& args) {
        qv::test::Child c = qv::test::StartChild(child, args, true);
        EXPECT_EQ(0, c.Wait(60000));
        return Lines(c.Output());
    }
    // Reads the whole file, which grows from start to start. A test that wants the lines of one
    // start notes the size first and takes the text from that offset.
    std::string Log() const { return qv::test::ReadFile(log_); }
    // A loader on the user's archive, opened with the user's token.
    qv::ComPtr<IDOMFXModuleLoader> UserArchiveLoader() {
        qv::ComPtr<IDOMFXModuleLoader> l;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void()));
        EXPECT_EQ(S_OK, l->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(userArchive_))));
        // The user's archive has a token of its own; the installation's kToken belongs to the
        // installed archive and the seed.
        EXPECT_EQ(S_OK, l->put_AccessToken(qv::Bstr(ddm::UserAccessToken()), VARIANT_FALSE));
        return l;
    }
    std::string UserItem(const char16_t* item) {
        qv::Bstr text;
        if (FAILED(UserArchiveLoader()->GetItem(qv::Bstr(item), 1, text.put()))) return "<none>";
        return U8(text.get());
    }
    void PutUserItem(const char16_t* item, const std::u16string& text) {
        ASSERT_EQ(S_OK, UserArchiveLoader()->SetItem(qv::Bstr(item), qv::Bstr(text), 1));
    }
    // The mixed slashes are deliberate text: a test compares "contentpath" with this string
    // character by character. Appending a backslash and an item name addresses an item inside the
    // archive.
    std::u16string ConfigUrl() const { return u"QVPUSAM:///" + W(install_) + u"/config\\QVPConfig.zip"; }

    // The installation folder, the shared log file, the lower-cased user name and the user's
    // archive with forward slashes; SetUp fills all four.
    std::string install_, log_, user_, userArchive_;
};

// Names the configuration with two children, so a successful load counts 2; a bootstrap without
// the attribute loads the default and counts 1.
static const char kNamed[] = "<DataManager configuration='UserConfig.xml'/>";

TEST_F(DataManagerStart, AFreshStartMakesTheUserArchiveAndASecondKeepsIt) {
    for (const char* progId : {"ZEZOD.DataManager", "ZEZOD.DataManagerSingleton"}) {
        SCOPED_TRACE(progId);
        // The first root's archive would otherwise be found by the second, and its start would not
        // be a fresh one.
        fs::remove(userArchive_);
        fs::remove(userArchive_ + ".sig");
        const size_t logStart = Log().size();
        auto first = Start(progId, kNamed);
        EXPECT_EQ("0x0", first["hr"]);
        EXPECT_EQ("2", first["children"]);
        ASSERT_TRUE(fs::exists(userArchive_));
        const std::string instance = UserItem(u"UserInstanceGuid.txt");
        // A GUID as text: 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
        EXPECT_EQ(38u, instance.size());
        EXPECT_EQ(instance, first["instance"]);
        EXPECT_NE(std::string::npos, UserItem(u"UserConfig.xml").find("kind='installed'"));
        std::string log = Log().substr(logStart);
        EXPECT_NE(std::string::npos, log.find("::ParseXML - loaded initial configuration file: UserConfig.xml"));
        EXPECT_NE(std::string::npos, log.find("::ParseXML - setting user instance: " + instance));

        // The user's own copy, changed since, is what the next start loads.
        const std::string saved = UserItem(u"UserConfig.xml");
        std::string changed = saved;
        // 12 is the length of "name='first'". The search has to succeed, since replace throws when
        // it is given npos.
        changed.replace(changed.find("name='first'"), 12, "name='mine'");
        PutUserItem(u"UserConfig.xml", W(changed));
        if (std::string(progId) == "ZEZOD.DataManagerSingleton") {
            // the singleton loads its copy only while it carries the installation's fingerprint
            const std::u16string stamp = ddm::ConfigurationTimestamp(ConfigUrl() + u"\\UserConfig.xml");
            ASSERT_FALSE(stamp.empty());
            // 13 is the length of "<DataManager " with its blank, so the timestamp becomes the
            // first attribute and the rest of the tag stays as it was.
            changed.replace(changed.find("<DataManager "), 13, "<DataManager timestamp='" + U8(stamp) + "' ");
            PutUserItem(u"UserConfig.xml", W(changed));
        }
        const size_t secondStart = Log().size();
        auto second = Start(progId, kNamed, "DM.FirstChild.GetAttribute('name')");
        EXPECT_EQ("0x0", second["hr"]);
        EXPECT_EQ(instance, second["instance"]);
        // "mine" exists only in the user's copy, while the installed one says "first", so this
        // tells which of them was loaded.
        EXPECT_EQ("mine", second["script"]);
        log = Log().substr(secondStart);
        EXPECT_NE(std::string::npos, log.find("::ParseXML - loading existing configuration file: UserConfig.xml"));
        EXPECT_EQ(std::string::npos, log.find("setting user instance"));
    }
}

TEST_F(DataManagerStart, WithoutAConfigurationTheInstalledDefaultIsLoaded) {
    auto r = Start("ZEZOD.DataManager", "<DataManager/>", "DM.GetAttribute('kind') + '|' + DM.GetAttribute('user')");
    EXPECT_EQ("0x0", r["hr"]);
    EXPECT_EQ("1", r["children"]);
    EXPECT_EQ("default|" + user_, r["script"]);
    EXPECT_NE(std::string::npos, Log().find("::ParseXML - loading default configuration file: DMConfigBase.xml | archive=QVPUSAM:///"));
    EXPECT_EQ(38u, UserItem(u"UserInstanceGuid.txt").size());
    // The start creates the archive and its instance item, but loading the default does not put a
    // configuration into it.
    EXPECT_EQ("<none>", UserItem(u"UserConfig.xml"));
}

// The token opens the archive and goes nowhere else: not into the log, the
// saved configuration or what a page reads as "contentpath".
TEST_F(DataManagerStart, TokensStayOutOfLogsConfigurationAndContentPath) {
    // The "modify" mode makes the singleton save, so the stored configuration searched below is
    // one that the process wrote itself.
    auto r = Start("ZEZOD.DataManagerSingleton", kNamed, "", "modify");
    EXPECT_EQ("0x0", r["hr"]);
    EXPECT_EQ(U8(ConfigUrl()), r["contentpath"]);
    const std::string userToken = U8(ddm::UserAccessToken());
    // Checked first because an empty string is found in any text, which would make the searches
    // below meaningless.
    ASSERT_FALSE(userToken.empty());
    const std::string log = Log(), saved = UserItem(u"UserConfig.xml");
    for (const std::string& secret : {Narrow(kToken), userToken}) {
        EXPECT_EQ(std::string::npos, log.find(secret));
        EXPECT_EQ(std::string::npos, saved.find(secret));
    }
    // the user's token is a secret of the user's own, in the protected folder
    struct stat st {};
    ASSERT_EQ(0, stat((qv::crypto::ProtectedFolderPath() + "/userarchive.token").c_str(), &st));
    // The mask drops the file type and keeps the permission bits; 0600 is reading and writing for
    // the owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // find returns 0 only for a match at the start, so this asks that the user's token does not
    // begin with the installation's.
    EXPECT_NE(userToken.find(Narrow(kToken)), 0u);

    // a content path given with a token reads without it; "&RootDir;" is the installation folder
    auto given = Start("ZEZOD.DataManager", "<DataManager contentpath='QVPUSAM:///" + install_ + "/config/QVPConfig.zip:" +
                                                Narrow(kOtherToken) + "'/>");
    EXPECT_EQ("QVPUSAM:///" + install_ + "/config/QVPConfig.zip", given["contentpath"]);
    // In XML the ampersand is written "&amp;", so the attribute's value is "&RootDir;\content"
    // before it is expanded.
    auto rooted = Start("ZEZOD.DataManager", "<DataManager contentpath='&amp;RootDir;\\content'/>");
    EXPECT_EQ(install_ + "\\content", rooted["contentpath"]);
}

// A user archive that cannot be read is an error of its own, and it stays
// as it was: a later start (or the user) may still recover it.
TEST_F(DataManagerStart, AnUnreadableUserArchiveIsReportedAndKept) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"damaged", [](const std::string& p) { ASSERT_TRUE(qv::test::WriteFile(p, "PK\x03\x04 not an archive")); }},
        {"another token", [](const std::string& p) { MakeSecured(p, {{u"UserConfig.xml", u"<DataManager id='x'/>"}}, kOtherToken); }},
        {"signature missing",
         [this](const std::string& p) {
             // The item is written through the regular loader, so the archive is complete and has
             // the right token; the missing signature is then the one thing wrong with it.
             PutUserItem(u"UserConfig.xml", u"<DataManager id='DM'><Settings/></DataManager>");
             fs::remove(p + ".sig");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* progId : {"ZEZOD.DataManager", "ZEZOD.DataManagerSingleton"}) {
            SCOPED_TRACE(progId);
            fs::remove(userArchive_);
            fs::remove(userArchive_ + ".sig");
            c.make(userArchive_);
            // Taken after the case has made its archive and before the start, so any rewrite by
            // the start shows as a difference.
            const std::string before = qv::test::ReadFile(userArchive_), sig = qv::test::ReadFile(userArchive_ + ".sig");
            const size_t logStart = Log().size();
            auto r = Start(progId, kNamed);
            // The code itself is left open; what counts is that it is not S_OK, that no child was
            // loaded and that the log names the reason.
            EXPECT_NE("0x0", r["hr"]);
            EXPECT_EQ("0", r["children"]);
            EXPECT_EQ(before, qv::test::ReadFile(userArchive_));
            EXPECT_EQ(sig, qv::test::ReadFile(userArchive_ + ".sig"));
            const std::string log = Log().substr(logStart);
            EXPECT_NE(std::string::npos, log.find("::ParseXML - error: invalid user config file - kept unchanged: "));
            EXPECT_NE(std::string::npos, log.find("::ParseXML - error: unable to load configuration file!!!"));
        }
    }
}

TEST_F(DataManagerStart, AMissingUserArchiveIsSeededFromTheInstallation) {
    // The seed is found by the user's lower-cased name in the installation's "data" folder and
    // opened with the installation's token. SetUp asked for no seeding, so the start is what
    // brings it in.
    MakeSecured(install_ + "/data/" + user_ + ".zip",
                {{u"UserConfig.xml", u"<DataManager id='DM'><Printer id='p1' name='seeded'/></DataManager>"},
                 {u"UserInstanceGuid.txt", u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"}},
                kToken);
    auto r = Start("ZEZOD.DataManager", kNamed, "DM.FirstChild.GetAttribute('name')");
    EXPECT_EQ("0x0", r["hr"]);
    EXPECT_EQ("seeded", r["script"]);
    // The instance comes from the seed as well; a newly made one would not match this value.
    EXPECT_EQ("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", r["instance"]);
    EXPECT_NE(std::string::npos, Log().find("loading existing configuration file: UserConfig.xml"));
}

// One form of the user's name: both data roots of a user reach one archive
// (the same instance), and the name is lower-cased whatever its case.
TEST_F(DataManagerStart, BothDataRootsShareOneArchivePerUser) {
    EXPECT_EQ(u"ada.lovelace", ddm::UserNameForm(u"Ada.Lovelace"));
    EXPECT_EQ(ddm::UserNameForm(u"ADA"), ddm::UserNameForm(u"ada"));
    auto a = Start("ZEZOD.DataManager", kNamed);
    auto b = Start("ZEZOD.DataManagerSingleton", kNamed);
    EXPECT_EQ("0x0", a["hr"]);
    EXPECT_EQ("0x0", b["hr"]);
    EXPECT_EQ(a["instance"], b["instance"]);
    int archives = 0;
    // Signatures end in ".zip.sig", whose extension is ".sig", so they are not counted.
    for (const auto& e : fs::directory_iterator(fs::path(userArchive_).parent_path())) archives += e.path().extension() == ".zip";
    EXPECT_EQ(1, archives);
}

// The singleton compares the user's copy with the installed configuration
// by the copy's own root element: a declaration before it, a long start tag
// or a longer timestamp keep the copy; another timestamp, none, or a
// touched installation bring the installed one back.
TEST_F(DataManagerStart, TheSingletonRefreshesOnlyACopyThatIsNotCurrent) {
    // This start creates the user's archive, whose configuration item the cases then replace.
    ASSERT_EQ("0x0", Start("ZEZOD.DataManagerSingleton", kNamed)["hr"]);
    const std::string stamp = U8(ddm::ConfigurationTimestamp(ConfigUrl() + u"\\UserConfig.xml"));
    ASSERT_EQ(59u, stamp.size());
    // Starts with the ">" that closes the tag, so each case writes just its attributes. The child
    // named "mine" marks the user's copy.
    const std::string body = "><Printer id='p1' name='mine'/></DataManager>";
    struct Case {
        const char* what;
        std::string copy;
        bool kept;
    } cases[] = {
        {"declaration first", "<?xml version='1.0' encoding='UTF-8'?>\r\n<DataManager id='DM' timestamp='" + stamp + "'" + body, true},
        {"long start tag", "<DataManager id='DM' padding='" + std::string(600, 'x') + "' timestamp='" + stamp + "'" + body, true},
        {"longer timestamp", "<DataManager timestamp=\"" + stamp + " later\" id='DM'" + body, true},
        {"other timestamp", "<DataManager id='DM' timestamp='00 11'" + body, false},
        {"no timestamp", "<DataManager id='DM'" + body, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, as a start that refreshes replaces the copy.
        PutUserItem(u"UserConfig.xml", W(c.copy));
        const size_t logStart = Log().size();
        auto r = Start("ZEZOD.DataManagerSingleton", kNamed, "DM.FirstChild.GetAttribute('name')");
        EXPECT_EQ("0x0", r["hr"]);
        // The script result and the log have to agree: a kept copy gives "mine" and the line about
        // an existing file, a refreshed one gives "first" and no such line.
        EXPECT_EQ(c.kept ? "mine" : "first", r["script"]);
        const std::string log = Log().substr(logStart);
        EXPECT_EQ(c.kept, log.find("loading existing configuration file: UserConfig.xml") != std::string::npos);
    }
    // a new installed archive makes the copy stale
    PutUserItem(u"UserConfig.xml", W("<DataManager id='DM' timestamp='" + stamp + "'" + body));
    // Same entries apart from the mark, but new files: the stamp taken earlier no longer fits, and
    // the kind "installed-new" shows that the new configuration was loaded.
    MakeConfiguration(u"-new");
    auto r = Start("ZEZOD.DataManagerSingleton", kNamed, "DM.GetAttribute('kind')");
    EXPECT_EQ("installed-new", r["script"]);
}

TEST_F(DataManagerStart, TheSingletonIsOnePerProcessAndItsShutdownSavesTheConfiguration) {
    auto r = Start("ZEZOD.DataManagerSingleton", kNamed, "", "modify");
    EXPECT_EQ("1", r["same"]);
    EXPECT_EQ("0x0", r["hr"]);
    EXPECT_EQ("1", r["modified"]);
    EXPECT_EQ("1", r["registered"]);
    EXPECT_EQ("0,0,0", r["after"]);  // saved, tree taken down, window gone
    const std::string saved = UserItem(u"UserConfig.xml");
    EXPECT_NE(std::string::npos, saved.find("note='changed'"));
    EXPECT_NE(std::string::npos, saved.find("timestamp='"));
    EXPECT_NE(std::string::npos, saved.find("instance='" + r["instance"] + "'"));
    // the saved copy is current: the next process loads it
    const size_t logStart = Log().size();
    // Started without "modify", so the note can come only from what the previous process saved.
    auto next = Start("ZEZOD.DataManagerSingleton", kNamed, "DM.GetAttribute('note')");
    EXPECT_EQ("changed", next["script"]);
    EXPECT_NE(std::string::npos, Log().substr(logStart).find("loading existing configuration file: UserConfig.xml"));
}

TEST_F(DataManagerStart, TheSingletonsFlagsSavesAndTakeDown) {
    for (const char* bootstrap : {kNamed, "<DataManager/>"}) {
        SCOPED_TRACE(bootstrap);
        const bool named = std::string(bootstrap) == kNamed;
        // One child process covers the whole sequence; the checks below follow its printed keys,
        // and the ones that depend on the bootstrap use "named".
        auto r = Run("edges", {bootstrap});
        EXPECT_EQ("0x0", r["reset-before"]);
        EXPECT_EQ("111", r["interfaces"]);
        EXPECT_EQ("00", r["one"]);  // only VARIANT_TRUE sets a flag
        EXPECT_EQ("1", r["true"]);
        EXPECT_EQ("1", r["bool"]);
        EXPECT_EQ("1,true", r["string"]);  // stored as a property, whose change is a modification
        EXPECT_EQ("0101", r["notify"]);  // another type, "devices", no object, an attribute
        // Result and child count: UserConfig.xml has a Printer and a Settings child, the default
        // just Settings.
        EXPECT_EQ(named ? "0x0,2" : "0x0,1", r["hr"]);
        EXPECT_EQ("0x1", r["removeall"]);
        EXPECT_EQ("1", r["end-noautosave"]);
        EXPECT_EQ("1", r["end-cancelled"]);
        EXPECT_EQ("0", r["end-saved"]);
        EXPECT_EQ("0x0,0", r["save"]);  // without a configuration nothing is written, and that is a success
        EXPECT_EQ("0,0", r["reset"]);
        EXPECT_EQ(named ? "2" : "1", r["reloaded"]);
        EXPECT_EQ("0x80004005", r["other"]);  // refused by name
        EXPECT_EQ("0x0", r["again"]);         // a loaded root is not parsed again
        if (named) EXPECT_NE(std::string::npos, UserItem(u"UserConfig.xml").find("note='ended'"));
        else EXPECT_EQ("<none>", UserItem(u"DMConfigBase.xml"));
    }
}

// The language a page sets is the user's: kept in the user's hive, never
// written into the machine's; the machine's is read while the user has none.
TEST_F(DataManagerStart, TheLanguageIsKeptInTheUsersHive) {
    SetMachineText(u"Software\\Corvanne\\Tessaly\\Lang", nullptr, u"fr-fr");
    // Made in the test's own process and without ParseXML, since the attribute is expected to work
    // on a root that has loaded nothing.
    qv::ComPtr<IDOMFXObject> dm;
    ASSERT_EQ(S_OK, dm.CoCreateInstance(VIPROGID_DataManager, CLSCTX_INPROC_SERVER));
    EXPECT_EQ("fr-fr", Attribute(dm.get(), u"lang"));
    VARIANT de = Text(u"de-de");
    EXPECT_EQ(S_OK, dm->SetAttribute(qv::Bstr(u"lang"), de));
    VariantClear(&de);
    EXPECT_EQ("de-de", Attribute(dm.get(), u"lang"));
    const std::u16string user = W(user_);
    // The value is named after the user, in lower case; the machine's setting above is the key's
    // default value.
    EXPECT_EQ(u"de-de", qv::test::ReadSz(HKEY_CURRENT_USER, u"Software\\Corvanne\\Tessaly\\Lang", user.c_str()));
    EXPECT_EQ(u"<no value>", qv::test::ReadSz(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", user.c_str()));
}

// The installed module map builds the children; the data root and its
// Environment are named items of the tree's script.
TEST_F(DataManagerStart, TheModuleMapAndTheEnvironmentReachScript) {
    for (const char* progId : {"ZEZOD.DataManager", "ZEZOD.DataManagerSingleton"}) {
        SCOPED_TRACE(progId);
        // The comma operator runs Add first and yields the Item, so one expression both fills the
        // map and reads it back as "v". The other parts show the root's type, the ready state of
        // the child built from the module map, and Duplicates.
        auto r = Start(progId, kNamed,
                       "DM.Type + '|' + DM.FirstChild.ReadyState + '|' + (Environment.Add('k', 'v'), Environment.Item('k')) + '|' + "
                       "Environment.Duplicates");
        EXPECT_EQ("0x0", r["hr"]);
        EXPECT_EQ("DataManager|4|v|false", r["script"]);
    }
}

// The data manager's own logging value (by its module's logging name) takes
// its lines away from the value every other module shares.
TEST_F(DataManagerStart, TheDataManagersOwnLogSettingConfiguresIt) {
    const std::string own = root() + "/ddm.log";
    SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", u"ZEZOD.DeviceDataManager", W("file," + own + ",65535"));
    // Noted before the start, so that the last check looks at this start's lines alone.
    const size_t sharedStart = Log().size();
    EXPECT_EQ("0x0", Start("ZEZOD.DataManager", "<DataManager/>")["hr"]);
    const char line[] = "::ParseXML - loading default configuration file: DMConfigBase.xml";
    // Both halves are needed: the line is in the module's own file, and the shared log did not get
    // a second copy of it.
    EXPECT_NE(std::string::npos, qv::test::ReadFile(own).find(line));
    EXPECT_EQ(std::string::npos, Log().substr(sharedStart).find(line));
}

}  // namespace
}  // namespace ddm::test
