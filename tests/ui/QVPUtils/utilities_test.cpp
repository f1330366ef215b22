// The utilities object by name: the language, the usage-data settings, the
// hash against the system's tools, URL checks against a page server on
// loopback (at once and with the event), script text to a window, and the
// shutdown of the product's own processes only.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "Product.h"
#include "Utilities.h"
#include "common/CPComPtr.h"
#include "common/UserLanguage.h"
#include "peer.h"
#include "ui/ui.h"
#include "utils_fixture.h"
#include "popup_window.h"

extern char** environ;

using namespace ut;

namespace {

struct Copied {
    std::u16string text;
    WPARAM wParam = 0;
    std::vector<UINT> posts;
};
Copied gCopied;
LRESULT Tray(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        gCopied.text = qv::test::CopiedText(lp);
        gCopied.wParam = wp;
        return 1;
    }
    if (msg == 0x51 || msg >= WM_USER) gCopied.posts.push_back(msg);
    return DefWindowProcW(h, msg, wp, lp);
}

class UtilitiesTest : public UtilsTest {
protected:
    void SetUp() override {
        UtilsTest::SetUp();
        obj_ = Make(VIPROGID_Utilities);
        s_ = std::make_unique<qv::test::Script>(obj_.get());
        ASSERT_TRUE(*s_);
    }
    void TearDown() override {
        s_.reset();
        obj_ = nullptr;
        UtilsTest::TearDown();
    }
    std::u16string Text(const char16_t* member, const Args& args = Args()) { return s_->Text(member, args, nullptr, DISPATCH_METHOD); }
    bool Valid(const std::string& url, bool async = false) {
        qv::Variant v;
        EXPECT_EQ(S_OK, s_->Call(u"ValidateURL", Args().Text(W(url)).I4(async ? -1 : 0), v.put()));
        return v.v.vt == VT_BOOL && v.v.boolVal == VARIANT_TRUE;
    }
    HWND TrayWindow(const char16_t* cls) { return qv::test::PopupWindow(cls, &Tray); }
    void Pump() { qv::test::PumpPending(); }
    qv::ComPtr<IUnknown> obj_;
    std::unique_ptr<qv::test::Script> s_;
};

TEST_F(UtilitiesTest, TheLanguageIsTheUsersThenTheMachinesThenTheLocales) {
    HWND tray = TrayWindow(u"QVPU:ttmicon");
    gCopied = {};
    EXPECT_EQ(S_OK, s_->Call(u"SetUserLanguage", Args().Text(u"fr-fr")));
    EXPECT_EQ(u"fr-fr", Text(u"GetUserLanguage"));
    Pump();
    EXPECT_EQ(std::vector<UINT>{0x51}, gCopied.posts);
    // The choice is kept in the user's hive; the machine's key is not written.
    const std::u16string user = qv::LanguageValueName();
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", 0, KEY_READ, &k) == ERROR_SUCCESS) {
        EXPECT_NE(ERROR_SUCCESS, RegQueryValueExW(k, user.c_str(), nullptr, nullptr, nullptr, nullptr));
        RegCloseKey(k);
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Corvanne\\Tessaly\\Lang", 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(k, user.c_str()));
    RegCloseKey(k);
    SetMachineValue(u"Software\\Corvanne\\Tessaly\\Lang", u"", REG_SZ, u"it-it");
    EXPECT_EQ(u"it-it", Text(u"GetUserLanguage"));
    DestroyWindow(tray);

    const std::pair<const char*, const char16_t*> cases[] = {{"de_DE.UTF-8", u"de-de"}, {"zh_CN.UTF-8", u"zh-cn"}, {"zh_TW", u"zh-tw"},
                                                             {"es_ES", u"es-ww"}, {"nb_NO", u"no-no"}, {"xx_YY", u"en-us"}, {"", u"en-us"}};
    for (const auto& [locale, code] : cases) EXPECT_EQ(code, utils::LanguageOfLocale(locale)) << locale;
}

TEST_F(UtilitiesTest, TheHashIsTheSha1OfTheUtf16Text) {
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c!";
    qv::test::WriteFile(root() + "/h.txt", text);
    std::string hex = qv::test::RunCommand("iconv -f UTF-8 -t UTF-16LE '" + root() + "/h.txt' | sha1sum | cut -c1-40");
    hex.resize(40);
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string spaced, odd;
    for (size_t i = 0; i < 40; i += 2) {
        spaced += (i ? " " : "") + hex.substr(i, 2);
        if (i % 4 == 0) odd += hex.substr(i, 2);
    }
    EXPECT_EQ(W(spaced), Text(u"Hash", Args().Text(W(text))));
    EXPECT_EQ(W(hex), Text(u"Hash", Args().Text(W(text)).Number(1)));
    EXPECT_EQ(W(hex), Text(u"Hash", Args().Text(W(text)).Number(7)));
    EXPECT_EQ(W(odd), Text(u"Hash", Args().Text(W(text)).Number(2)));
    EXPECT_EQ(u"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", Text(u"Hash", Args().Null().Number(1)));
}

TEST_F(UtilitiesTest, UsageSettingsReadBackAndDefaultToOff) {
    EXPECT_EQ(u"off", Text(u"GetZunderStatus"));  // nothing stored: no upload
    EXPECT_EQ(u"false", Text(u"GetAnonymousStatus"));
    struct Case {
        const char16_t *set, *value, *get, *expect;
    };
    const Case cases[] = {
        {u"SetZunderStatus", u"on", u"GetZunderStatus", u"on"},       {u"SetZunderStatus", u"ON", u"GetZunderStatus", u"off"},
        {u"SetAnonymousStatus", u"True", u"GetAnonymousStatus", u"true"}, {u"SetAnonymousStatus", u"true", u"GetAnonymousStatus", u"true"},
        {u"SetAnonymousStatus", u"yes", u"GetAnonymousStatus", u"false"}, {u"SetZunBusinessType", u"print", u"GetZunBusinessType", u"print"},
        {u"SetZunBusinessSize", u"10-50", u"GetZunBusinessSize", u"10-50"}, {u"SetZunRegion", u"EMEA", u"GetZunRegion", u"EMEA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S_OK, s_->Call(c.set, Args().Text(c.value))) << U8(c.set);
        EXPECT_EQ(c.expect, Text(c.get)) << U8(c.set) << " " << U8(c.value);
    }
    SetMachineValue(u"Software\\Corvanne\\Tessaly\\KEJ", u"KEJState", REG_SZ, u"1");
    EXPECT_EQ(u"off", Text(u"GetZunderStatus"));
}

TEST_F(UtilitiesTest, PagesAreValidWhenTheyAnswerWithContent) {
    std::string site = MakeDir("site");
    qv::test::WriteFile(site + "/p512.htm", std::string(512, 'a'));
    qv::test::WriteFile(site + "/p513.htm", std::string(513, 'b'));
    qv::test::PeerProcess peer;
    ASSERT_TRUE(qv::test::StartPythonHttpServer(peer, site));
    std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    EXPECT_TRUE(Valid(base + "/p512.htm"));
    EXPECT_TRUE(Valid(base + "/p513.htm"));
    EXPECT_FALSE(Valid(base + "/missing.htm"));
    EXPECT_FALSE(Valid("http://127.0.0.1:1/none.htm"));

    auto l = qv::test::EventSink::New();
    ASSERT_EQ(S_OK, s_->Call(u"attachEvent", Args().Text(u"OnValidateUrlComplete").Object(l.get())));
    EXPECT_TRUE(Valid(base + "/p512.htm", true));
    for (int i = 0; i < 500 && !l->Count(); ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1u, l->Count());
    ASSERT_EQ(2u, l->Calls()[0].args.size());
    EXPECT_EQ(W(base + "/p512.htm"), qv::test::Str(l->Calls()[0].args[0].v));
    EXPECT_EQ(-1, l->Calls()[0].args[1].v.iVal);
    EXPECT_TRUE(Valid(base + "/missing.htm", true));
    for (int i = 0; i < 500 && l->Count() < 2; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(2u, l->Count());
    EXPECT_EQ(0, l->Calls()[1].args[1].v.iVal);
}

TEST_F(UtilitiesTest, ScriptTextAndProxiedEventsReachTheWindowOfTheClass) {
    HWND w = TrayWindow(u"QVPU:toolbox");
    gCopied = {};
    EXPECT_EQ(S_FALSE, s_->Call(u"RemoteScriptCall", Args().Text(u"QVPU:toolbox").Text(u"Go(\"a\\nb\")").I4(-1)));
    EXPECT_EQ(u"Go(\"a\\nb\")", gCopied.text);
    EXPECT_EQ(1u, gCopied.wParam);
    EXPECT_EQ(E_FAIL, s_->Call(u"RemoteScriptCall", Args().Text(u"QVPU:none").Text(u"x")));

    gCopied = {};
    EXPECT_EQ(S_OK, s_->Call(u"EventToWndMsgProxy"));
    ASSERT_EQ(S_OK, s_->Call(u"EventToWndMsg", Args().Text(u"QVPU:toolbox").Number(WM_USER + 9).I4(1).I4(2)));
    // The default member, as the handler container invokes an attached object.
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, obj_->QueryInterface(IID_IDispatch, d.put_void()));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(S_OK, d->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    Pump();
    EXPECT_EQ(std::vector<UINT>{WM_USER + 9}, gCopied.posts);
    DestroyWindow(w);
}

pid_t Spawn(const std::string& program, const char* arg) {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg), nullptr};
    EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ));
    return pid;
}

TEST_F(UtilitiesTest, ShutdownEndsOnlyTheUsersProcessesOfTheProductsExecutable) {
    std::string bin = MakeDir("bin");
    qv::test::RunCommand("cp /bin/sleep '" + bin + "/qvpu' && cp /bin/sleep '" + bin + "/other'");
    SetMachineValue(u"Software\\Corvanne\\Tessaly", u"RunPU", REG_SZ, W(bin) + u"/qvpu.exe");
    pid_t product = Spawn(bin + "/qvpu", "30"), other = Spawn(bin + "/other", "30");
    for (int i = 0; i < 200 && utils::ProductProcesses().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    qv::Variant ok;
    ASSERT_EQ(S_OK, s_->Call(u"ShutdownSarvel", Args().I4(200).I4(0), ok.put()));
    EXPECT_EQ(VARIANT_FALSE, ok.v.boolVal);
    ASSERT_EQ(S_OK, s_->Call(u"ShutdownSarvel", Args().I4(-1).I4(-1), ok.put()));
    EXPECT_EQ(VARIANT_TRUE, ok.v.boolVal);
    int status = 0;
    EXPECT_EQ(product, waitpid(product, &status, 0));
    EXPECT_EQ(0, waitpid(other, &status, WNOHANG));  // not the product's: still running
    kill(other, SIGKILL);
    waitpid(other, &status, 0);
}

TEST_F(UtilitiesTest, TheExportCountsDevicesAndTheFactsAnswer) {
    void* lib = dlopen(qv::test::ModulePath("qvluUtils").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib);
    auto count = reinterpret_cast<LONG (*)()>(dlsym(lib, "NumPrintersSupported"));
    ASSERT_NE(nullptr, count);
    EXPECT_EQ(0, count());  // no archive of the user's
    EXPECT_EQ(S_OK, s_->Call(u"GetVMSize"));
    EXPECT_EQ(S_OK, s_->Call(u"GetLocaleMeasurement"));
    EXPECT_EQ(S_OK, s_->Call(u"InitZIV"));
    std::u16string versions = Text(u"VersionDetail");
    EXPECT_NE(std::u16string::npos, versions.find(u"qvluUtils.so - ")) << U8(versions);
}

}  // namespace
