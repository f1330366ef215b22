// The tray manager's AppID through the registration tool: the AppID key
// "QVTaskTrayManager" and the "qvluTray.DLL" link written by registration
// and gone after unregistration, and the same GUID as the access token the
// application's loader gives a secured tray document.
#include <string>

#include "IArchives.h"
#include "registration.h"
#include "tray_test.h"

namespace tray::test {
namespace {

class TrayRegistrationTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        // The permission check wants the launcher's folder.
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        const std::u16string launcher = W(MakeDir("bin") + "/qvpu.exe");
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(launcher.c_str()),
                       static_cast<DWORD>((launcher.size() + 1) * 2));
        RegCloseKey(k);
    }
    static int Regsvr(const std::string& flag, std::string* out) {
        int rc = -1;
        *out = qv::test::RunCommand("ASAN_OPTIONS=detect_leaks=0 '" + qv::test::BinDir() + "/qvregsvr' " + flag + " '" +
                                        qv::test::ModulePath("qvluTray") + "' 2>&1",
                                    &rc);
        return rc;
    }
    // A secured archive holding a plain tray document, opened by the token.
    std::string SecuredTray(const std::string& name, const std::u16string& token) {
        const std::string path = dir_ + "/" + name;
        qv::ComPtr<ISecuredArchive> s;
        EXPECT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        if (!s) return path;
        EXPECT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
        EXPECT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(token)));
        EXPECT_EQ(S_OK, s->AddStream(qv::Bstr(u"tray.xml"), qv::Bstr(u"<Tray id='plain'/>"), 1));
        return path;
    }
    static HRESULT Run(const std::string& line) {
        qv::ComPtr<ITaskTrayApplication> app;
        HRESULT hr = CoCreateInstance(CLSID_TaskTrayApplication, nullptr, CLSCTX_ALL, IID_ITaskTrayApplication, app.put_void());
        return FAILED(hr) ? hr : app->Run(qv::Bstr(W(line)));
    }
};

TEST_F(TrayRegistrationTest, TheAppIdIsWrittenAndRemovedAndIsTheLoadersAccessToken) {
    const std::u16string appKey = qv::test::AppIdKey(APPID_QVTaskTrayManager);
    std::string out;
    ASSERT_EQ(0, Regsvr("/u", &out)) << out;
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(appKey));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"AppID\\qvluTray.DLL"));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(qv::test::ClassKey(CLSID_TaskTrayApplication)));

    ASSERT_EQ(0, Regsvr("", &out)) << out;
    // The plug-in list's key is made at registration and kept at unregistration.
    constexpr char16_t kPlugins[] = u"Software\\Corvanne\\Tessaly\\QVPTaskTrayManager\\Plugins";
    EXPECT_TRUE(qv::test::KeyExists(HKEY_LOCAL_MACHINE, kPlugins));
    ASSERT_EQ(0, Regsvr("/u", &out)) << out;
    EXPECT_TRUE(qv::test::KeyExists(HKEY_LOCAL_MACHINE, kPlugins));
    ASSERT_EQ(0, Regsvr("", &out)) << out;
    qv::test::ExpectAppIdRegistered(APPID_QVTaskTrayManager, u"QVTaskTrayManager", "qvluTray");
    qv::test::ExpectClassRegistered({.clsid = &CLSID_TaskTrayApplication, .description = u"TaskTrayApplication Class",
                                     .progId = u"ZEZOD.TaskTrayApplication.1", .versionIndependent = u"ZEZOD.TaskTrayApplication",
                                     .threading = u"Apartment", .typeLib = &LIBID_QVPTrayLib, .module = "qvluTray"});

    // The registered GUID opens a tray document in an archive secured by it; another token opens nothing.
    const std::optional<std::u16string> registered = qv::test::ClassesRootValue(u"AppID\\qvluTray.DLL", u"AppID");
    ASSERT_TRUE(registered);
    ASSERT_EQ(38u, registered->size());
    const std::string right = SecuredTray("right.sam", *registered);
    const std::string wrong = SecuredTray("wrong.sam", u"{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(S_OK, Run("qvpusam:///" + right + "/tray.xml"));
    EXPECT_TRUE(FAILED(Run("qvpusam:///" + wrong + "/tray.xml")));
}

}  // namespace
}  // namespace tray::test
