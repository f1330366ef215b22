// Creation by ProgID (the forcing key, the one self-registration retry) and
// RegisterComponent on libraries, programs and other endings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include "log_support.h"
#include "text.h"

using namespace logtest;

namespace {

const char kForce[] = "SOFTWARE\\Corvanne\\Tessaly\\ForceToOutOfProc";
const char16_t kProgId[] = u"QVTest.CommonThing";

using qv::test::W;
std::string ModPath() { return qv::test::LibDir() + "/common_testmod.so"; }
std::string ProgPath() { return qv::test::BinDir() + "/common_regprog"; }

class CreateTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        unsetenv("QVTEST_REG_MODE");
        unsetenv("QVTEST_REGPROG_MODE");
        log_ = Path("create.log");
        ASSERT_EQ(9u, LogConfigure(("file," + log_ + ",9").c_str()));
    }
    void TearDown() override {
        unsetenv("QVTEST_REG_MODE");
        unsetenv("QVTEST_REGPROG_MODE");
        LoggerTest::TearDown();
    }
    std::string Log() { return qv::test::ReadFile(log_); }
    std::string Calls() { return qv::test::ReadFile(Path("testmod.calls")); }
    bool Resolves() { CLSID c; return SUCCEEDED(CLSIDFromProgID(kProgId, &c)); }
    bool Creates() {
        CPComPtr<IUnknown> p;
        return SUCCEEDED(p.CreateInstance(kProgId)) && p;
    }
    std::string log_;
};

// Changes the registry from another process: the forcing value of the test
// ProgID ("force on|off") or the test module's registration ("registration on|off").
QV_CHILD(change) {
    if (args.size() != 2) return 2;
    bool on = args[1] == "on";
    if (args[0] == "force") {
        if (on) return SetString(kForce, "QVTest.CommonThing", "") ? 0 : 1;
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kForce, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
        LONG rc = RegDeleteValueA(k, "QVTest.CommonThing");
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? 0 : 1;
    }
    std::u16string mod = W(ModPath());
    return PlatformServices::RegisterComponent(mod.c_str(), on) == S_OK ? 0 : 1;
}

TEST_F(CreateTest, UnknownProgIdRegistersTheNamedModuleOnce) {
    CPComPtr<IUnknown> p;
    HRESULT hr = p.CreateInstance(kProgId);  // no module: fails at once
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(p);
    EXPECT_EQ("", Calls());
    EXPECT_EQ(1u, Count(Log(), "::PlatformServices::CreateInstance() unable to resolve CLSID\r\n"));
    EXPECT_EQ(0u, Count(Log(), "retrying"));

    std::u16string mod = W(ModPath());
    hr = p.CreateInstance(kProgId, mod.c_str());
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(p);
    EXPECT_EQ("register ok\n", Calls());
    std::string log = Log();
    EXPECT_EQ(1u, Count(log, "::PlatformServices::CreateInstance() CLSIDFromProgID failed, retrying...\r\n"));
    EXPECT_EQ(1u, Count(log, "::CI 4 ret: -- 00000000\n"));
    EXPECT_EQ(1u, Count(log, "::PlatformServices::CreateInstance() returning SUCCESS.\r\n"));
    EXPECT_EQ(1u, Count(log, "CPComPtr<>::RegisterComponent | " + ModPath() + " | Register\r\n"));

    // known now: no second registration
    CPComPtr<IUnknown> q;
    EXPECT_EQ(S_OK, PlatformServices::CreateInstance(q, kProgId, mod.c_str()));
    EXPECT_EQ("register ok\n", Calls());
}

TEST_F(CreateTest, RegistrationThatDoesNotHelpFailsWithTheSecondResolution) {
    setenv("QVTEST_REG_MODE", "empty", 1);
    CLSID c;
    HRESULT direct = CLSIDFromProgID(kProgId, &c);
    CPComPtr<IUnknown> p;
    std::u16string mod = W(ModPath());
    HRESULT hr = p.CreateInstance(kProgId, mod.c_str());
    EXPECT_EQ(direct, hr);
    EXPECT_FALSE(p);
    EXPECT_EQ("register empty\n", Calls());  // exactly one retry
    EXPECT_EQ(1u, Count(Log(), "::PlatformServices::CreateInstance() returning FAIL.\r\n"));
}

TEST_F(CreateTest, ForcingKeyPicksTheLocalServer) {
    std::u16string mod = W(ModPath());
    ASSERT_EQ(S_OK, PlatformServices::RegisterComponent(mod.c_str(), true));
    CPComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, p.CreateInstance(kProgId));
    EXPECT_EQ(1u, Count(Log(), "::PlatformServices::CreateInstance() could not find forcekey\r\n"));

    // a DWORD value does not count
    ASSERT_TRUE(SetDword(kForce, "QVTest.CommonThing", 1));
    EXPECT_EQ(S_OK, p.CreateInstance(kProgId));
    EXPECT_TRUE(p);
    EXPECT_EQ(1u, Count(Log(), "::PlatformServices::CreateInstance() string value in forcekey not found\r\n"));

    // a string value forces the local-server context, in-process server or not
    ASSERT_TRUE(SetString(kForce, "QVTest.CommonThing", ""));
    HRESULT hr = p.CreateInstance(kProgId);
    EXPECT_TRUE(FAILED(hr));  // the test class has no local server
    EXPECT_FALSE(p);
    std::string log = Log();
    EXPECT_EQ(1u, Count(log, "::PlatformServices::CreateInstance() found string value in forcekey\r\n"));
    EXPECT_EQ(2u, Count(log, "::PlatformServices::CreateInstance() found forcekey\r\n"));
    // another ProgID is not affected
    ASSERT_TRUE(SetString(kForce, "QVTest.Other", ""));
    ASSERT_TRUE(SetDword(kForce, "QVTest.CommonThing", 0));
    EXPECT_EQ(S_OK, p.CreateInstance(kProgId));
}

// Answers kept from earlier creations never outlive a change of the
// registry, whichever process made it, nor a change of registry folder.
TEST_F(CreateTest, RegistryChangesTakeEffectAtOnce) {
    std::u16string mod = W(ModPath());
    ASSERT_EQ(S_OK, PlatformServices::RegisterComponent(mod.c_str(), true));
    ASSERT_TRUE(SetString(kForce, "QVTest.Other", ""));  // the forcing key is there
    ASSERT_TRUE(Creates());
    struct Step {
        const char* what;
        const char* state;
        bool creates;
    };
    const Step steps[] = {
        {"force", "on", false},  // a local server, which the test class has not
        {"force", "off", true},
        {"registration", "off", false},
        {"registration", "on", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.what) + " " + s.state);
        ASSERT_EQ(0, qv::test::RunChild("change", {s.what, s.state}));
        EXPECT_EQ(s.creates, Creates());
        EXPECT_EQ(s.creates, Creates());  // and again, from what was kept
    }
    {
        qv::test::ScopedRoot other;  // nothing registered there
        EXPECT_FALSE(Creates());
    }
    EXPECT_TRUE(Creates());
}

TEST_F(CreateTest, RegisterComponentOnLibraries) {
    std::u16string mod = W(ModPath());
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(mod.c_str(), true));
    EXPECT_TRUE(Resolves());
    EXPECT_EQ(S_OK, CPComPtr<IUnknown>::RegisterComponent(mod.c_str(), false));
    EXPECT_FALSE(Resolves());
    EXPECT_EQ("register ok\nunregister\n", Calls());
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | " + ModPath() + " | UnRegister\r\n"));

    setenv("QVTEST_REG_MODE", "fail", 1);
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(mod.c_str(), true));
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | COM Registration Failed!!! | module=" + ModPath() + "\r\n"));
    setenv("QVTEST_REG_MODE", "throw", 1);
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(mod.c_str(), true));
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | DLL COM Registration Threw an Exception!!! | module=" + ModPath() + "\r\n"));

    // a library without the entry point, a path that is no library
    std::u16string plat = W(qv::test::LibDir() + "/qvplatform.so");
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(plat.c_str(), true));
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | GetProcAddress Failed!!!\r\n"));
    std::string junk = Path("junk.dll");
    ASSERT_TRUE(qv::test::WriteFile(junk, "not a library"));
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(W(junk).c_str(), true));
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | LoadLibrary Failed!!!\r\n"));
    // missing or empty paths
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(W(Path("missing.dll")).c_str(), true));
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(u"", true));
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(nullptr, true));
}

TEST_F(CreateTest, RegisterComponentOnProgramsAndOtherEndings) {
    std::u16string prog = W(ProgPath());
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(prog.c_str(), true));
    EXPECT_EQ("/regserver", qv::test::ReadFile(Path("regprog.args")));
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(prog.c_str(), false));
    EXPECT_EQ("/unregserver", qv::test::ReadFile(Path("regprog.args")));

    setenv("QVTEST_REGPROG_MODE", "1", 1);
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(prog.c_str(), true));
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | COM Registration - exited with a failure code!!! | module=" + ProgPath() + " | 1\r\n"));

    // a program named with ".exe" (and its own letter case) runs the same way
    std::string exe = Path("Reg Prog.EXE");
    ASSERT_EQ(0, symlink(ProgPath().c_str(), exe.c_str()));
    setenv("QVTEST_REGPROG_MODE", "0", 1);
    unlink(Path("regprog.args").c_str());
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(W(exe).c_str(), true));
    EXPECT_EQ("/regserver", qv::test::ReadFile(Path("regprog.args")));

    // another ending: nothing runs, S_OK
    std::string ocx = Path("thing.ocx");
    ASSERT_EQ(0, symlink(ProgPath().c_str(), ocx.c_str()));
    unlink(Path("regprog.args").c_str());
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(W(ocx).c_str(), true));
    EXPECT_EQ("", qv::test::ReadFile(Path("regprog.args")));
    // a file without ending that is not executable is no program either
    std::string plain = Path("notes");
    ASSERT_TRUE(qv::test::WriteFile(plain, "text"));
    EXPECT_EQ(S_OK, PlatformServices::RegisterComponent(W(plain).c_str(), true));
}

TEST_F(CreateTest, HungRegistrationProgramCountsAsFailureAfterThreeAndAHalfSeconds) {
    setenv("QVTEST_REGPROG_MODE", "hang", 1);
    std::u16string prog = W(ProgPath());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(E_FAIL, PlatformServices::RegisterComponent(prog.c_str(), true));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 3.4);
    EXPECT_LT(s, 5.0);
    EXPECT_EQ(1u, Count(Log(), "::CPComPtr<>::RegisterComponent | COM Registration Hung!!! | module=" + ProgPath() + "\r\n"));
    // it is left running; the test ends it
    std::string pid = qv::test::ReadFile(Path("regprog.pid"));
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(0, kill(std::stoi(pid), 0));
    kill(std::stoi(pid), SIGKILL);
}

}  // namespace
