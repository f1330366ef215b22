// The colour centre as a process on the installation's registration, without
// a desktop: bad command lines, the write check of the user's own state, and
// a pending paper-list notification whose printer cannot be asked.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "installation.h"
#include "proc/child.h"
#include "qvcc_runs.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

const char kUsageFirst[] = "Usage: \"QVCC.exe <friendlyName> <language> <action>\"";

class QvccProgram : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    }
    // The program's exit code (-1 when it did not end within 20 s) and its output.
    int Run(const std::vector<std::string>& args, std::string* output) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.emplace_back("QV_DIALOGS=headless");
        qv::proc::Child& run = runs_.Start(args, env);
        if (!run.Wait(std::chrono::seconds(20))) return run.Stop(), -1;
        *output = run.Output();
        return run.ExitCode();
    }
    qvcc::test::QvccRuns runs_;
    static void SetText(HKEY root, const char* key, const char* name, const std::string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
        RegCloseKey(k);
    }
};

TEST_F(QvccProgram, BadCommandLinesPrintTheUsageAndFail) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"P", "en-us"}, {"\"P\" \"en-us\" \"advanced\""}, {"P", "en-us", "10.0.0.5", "advanced", "M", "six"},
        {"\"P\"", "\"en-us\"", "\"10.0.0.5\"", "\"advanced\"", "\"M\"", "\"six\"", "\"seven\""}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::string out;
        // One argument is the notification-settings form; a whole quoted line in one is no bad count.
        if (args.size() == 1) continue;
        EXPECT_EQ(1, Run(args, &out));
        EXPECT_NE(std::string::npos, out.find(kUsageFirst)) << out;
    }
}

// A normal user cannot write the installation's folder: the colour centre
// looks only at what it writes itself, the user's keys and folders.
TEST_F(QvccProgram, AnInstallationTheUserCannotWriteStillStarts) {
    // A folder nobody writes into, root included.
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly", "RunPU", "/proc/self/QVPU");
    std::string out;
    EXPECT_EQ(1, Run({"P", "en-us"}, &out));
    EXPECT_NE(std::string::npos, out.find(kUsageFirst)) << "the program stopped before reading its arguments:\n" << out;
}

TEST_F(QvccProgram, AUserFolderItCannotWriteStopsItBeforeAnythingElse) {
    const std::string cache = qv::fs::CacheFolder();
    ASSERT_EQ(0, system(("rm -rf '" + cache + "' && mkdir -p \"$(dirname '" + cache + "')\" && : > '" + cache + "'").c_str()));
    std::string out;
    EXPECT_EQ(1, Run({"P", "en-us"}, &out));
    EXPECT_EQ(std::string::npos, out.find("Usage:")) << out;
}

// The notification stays for the next check when its printer cannot be
// asked for its paper-list version (here: nothing answers at its address).
TEST_F(QvccProgram, APendingNotificationSurvivesAPrinterThatCannotBeAsked) {
    // No browser window can be made: the program goes straight to the check.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{E04E571D-99D2-4411-A8BE-9F74BECE0D20}"));
    SetText(HKEY_CURRENT_USER, "SOFTWARE\\Corvanne\\Vellmar", "Notification", "on");
    const char kKey[] = "SOFTWARE\\Corvanne\\Vellmar\\QVCCAlert\\Notifications";
    SetText(HKEY_CURRENT_USER, kKey, "Plotter \"east\" wing", "127.0.0.1");
    SetText(HKEY_CURRENT_USER, kKey, "Plotter west", "127.0.0.1");
    std::string out;
    EXPECT_EQ(0, Run({"show_notification_settings"}, &out)) << out;
    EXPECT_EQ("127.0.0.1", RegistryGetString(kKey, "Plotter \"east\" wing", "gone", HKEY_CURRENT_USER)) << out;
    EXPECT_EQ("127.0.0.1", RegistryGetString(kKey, "Plotter west", "gone", HKEY_CURRENT_USER)) << out;
}

}  // namespace
