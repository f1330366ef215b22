// The colour centre's plain steps: its command line read from argv, the page
// and window each action gets, the device-list lookup, and the instance name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ColourCentre.h"
#include "LoadingScreen.h"
#include "sync/sync.h"
#include "base/strconv.h"
#include "qvtest.h"

namespace {

using qvcc::Arguments;

// Calls the qvcc functions directly in the test's own process, without starting the program. Most
// tests run a table of inputs and expected results through one function, and SCOPED_TRACE names
// the failing row. The parsing, page and naming tests need no set-up, while the device-list and
// loading-screen tests run on a RootTest fixture. No test relies on what another left behind.
struct ParseCase {
    std::vector<std::string> argv;
    bool ok;
    Arguments want;  // friendlyName, language, address, action, mediumId, printerModel
};

TEST(QvccCommandLine, EachCountGivesItsFormAndTheOthersTheUsage) {
    const ParseCase cases[] = {
        {{"show_notification_settings"}, true, {"not-apply", "", "not-apply", "show_notification_settings", "", ""}},
        {{"anything"}, true, {"not-apply", "", "not-apply", "anything", "", ""}},
        {{"P", "en-us", "advanced"}, true, {"P", "en-us", "", "advanced", "", ""}},
        {{"P", "en-us", "10.0.0.5", "advanced"}, true, {"P", "en-us", "10.0.0.5", "advanced", "", ""}},
        {{"P", "en-us", "advanced", "X"}, true, {"P", "en-us", "", "advanced", "X", ""}},
        // add_paper is no action of the address form: the address reads as the action.
        {{"P", "en-us", "10.0.0.5", "add_paper"}, true, {"P", "en-us", "", "10.0.0.5", "add_paper", ""}},
        {{"P", "en-us", "10.0.0.5", "add_paper", "QV Plotara 2300"}, true,
         {"P", "en-us", "10.0.0.5", "add_paper", "", "QV Plotara 2300"}},
        // Quotes and blanks inside an argument are part of it: argv is read as given.
        {{"Plotter \"east\" wing", "en-us", "a\" \"b", "update_papers"}, true,
         {"Plotter \"east\" wing", "en-us", "a\" \"b", "update_papers", "", ""}},
        {{"\"", "\"\"", "\" advanced"}, true, {"\"", "\"\"", "", "\" advanced", "", ""}},
        {{}, false, {}},
        {{"P", "en-us"}, false, {}},
        {{"P", "en-us", "10.0.0.5", "advanced", "M", "extra"}, false, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        Arguments got;
        // A marker that shows a refused command line leaves the caller's structure as it was.
        got.friendlyName = "untouched";
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ok, qvcc::ParseCommandLine(c.argv, &got));
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.ok) {
            EXPECT_EQ(qvcc::UsageText(), out);
            EXPECT_EQ("untouched", got.friendlyName);
            // A refused row has an empty want, so its fields are not compared.
            continue;
        }
        // An accepted command line prints nothing.
        EXPECT_EQ("", out);
        EXPECT_EQ(c.want.friendlyName, got.friendlyName);
        EXPECT_EQ(c.want.language, got.language);
        EXPECT_EQ(c.want.address, got.address);
        EXPECT_EQ(c.want.action, got.action);
        EXPECT_EQ(c.want.mediumId, got.mediumId);
        EXPECT_EQ(c.want.printerModel, got.printerModel);
    }
    const std::string usage = qvcc::UsageText();
    EXPECT_EQ(0u, usage.find("Usage: \"QVCC.exe <friendlyName> <language> <action>\"\n"));
    // The seven blanks match the width of "Usage: ", so the further forms line up under the first.
    EXPECT_NE(std::string::npos, usage.find("\n       \"QVCC.exe show_notification_settings\"\n"));
}

// The return value tells whether the arguments were a switch at all, and reg tells which one.
// Slash and dash both introduce it, and lower case is accepted.
TEST(QvccCommandLine, OnlyALoneRegistrationSwitchRegisters) {
    bool reg = false;
    EXPECT_TRUE(qvcc::RegistrationSwitch({"/RegServer"}, &reg));
    EXPECT_TRUE(reg);
    EXPECT_TRUE(qvcc::RegistrationSwitch({"-unregserver"}, &reg));
    // reg was still true from the call before, so false here proves that the second call wrote it.
    EXPECT_FALSE(reg);
    EXPECT_FALSE(qvcc::RegistrationSwitch({"RegServer"}, &reg));
    EXPECT_FALSE(qvcc::RegistrationSwitch({"P", "en-us", "/RegServer"}, &reg));
}

// The driver matters for add_paper, and for calibrate_color when no medium is given: "QV Plotara
// 5500 ps" gets the calibration page but "QV Plotara 9999 ps" the ICC page. With medium M7 the
// action and the id go into the page's query instead.
TEST(QvccPages, ActionsDriversAndWindows) {
    struct Case {
        const char *action, *medium, *driver, *page;
    } cases[] = {
        {"add_paper", "", "QV Plotara 2300 HPGL2", "\\vellmar\\addPaper.html"},
        {"add_paper", "", "QV Plotara 2300 ps", "\\vellmar\\createICC.html"},
        {"add_paper", "", "QV Plotara 4100", "\\vellmar\\createICC.html"},
        {"update_papers", "", "", "\\vellmar\\advanced.html?action=update_papers"},
        {"update_papers_from_alert", "", "", "\\vellmar\\paperListAlert.html"},
        {"paperProperties", "", "", "\\vellmar\\paperPropertiesLight.html"},
        {"calibrate_color", "M7", "", "\\vellmar\\calibrate.html?action=calibrate_color&mediumId=M7"},
        {"calibrate_color", "", "QV Plotara 9999 ps", "\\vellmar\\createICC.html"},
        {"calibrate_color", "", "QV Plotara 2400", "\\vellmar\\calibrate.html"},
        {"calibrate_color", "", "QV Plotara 5500 ps", "\\vellmar\\calibrate.html"},
        {"install_icc", "", "", "\\vellmar\\installICC.html"},
        {"create_icc", "", "", "\\vellmar\\createICC.html"},
        {"advanced", "", "", "\\vellmar\\advanced.html"},
        {"qfx", "", "", "\\vellmar\\qfx.html"},
        {"chartool", "", "", "\\vellmar\\chartool.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " / " + c.driver);
        const qvcc::PageChoice p = qvcc::PageForAction(c.action, c.medium, c.driver);
        EXPECT_FALSE(p.invalidAction);
        EXPECT_EQ(c.page, p.page);
    }
    // Actions match exactly, so a capital letter or a trailing blank is refused.
    // "show_notification_settings" passes the parser and "main" has window features below, yet
    // neither has a page here.
    for (const char* bad : {"", "Advanced", "10.0.0.5", "main", "show_notification_settings", "advanced "})
        EXPECT_TRUE(qvcc::PageForAction(bad, "", "").invalidAction) << bad;
    // The whole string is compared, so the order of the features counts as well as their values.
    EXPECT_EQ("id=QVVellmar,width=300,height=200,resizable=no,maximize=0,minimize=0", qvcc::FeaturesFor("main", true));
    EXPECT_EQ("id=QVVellmar,width=400,height=190,resizable=no,maximize=0,minimize=0", qvcc::FeaturesFor("advanced", true));
    EXPECT_EQ("id=QVVellmar,edge=sunken,titlebar=no,width=390,height=300,resizable=no,maximize=0,minimize=0",
              qvcc::FeaturesFor("update_papers_from_alert", false));
    EXPECT_EQ("id=QVVellmar,width=800,height=620,resizable=no,maximize=0", qvcc::FeaturesFor("install_icc", false));
}

// The last argument picks the suffix: 0 adds none, 1 a session part and 2 "-Win9x".
TEST(QvccInstance, NamesCarryTheirPartsAndANullBufferFails) {
    char buf[260];
    EXPECT_STREQ("QVCC.exe", qvcc::MakeUniqueObjectName("QVCC.exe", buf, 0));
    EXPECT_STREQ("QVCC.exe-Win9x", qvcc::MakeUniqueObjectName("QVCC.exe", buf, 2));
    const std::string session = qvcc::MakeUniqueObjectName("QVCC.exe", buf, 1);
    // Only the length of the session part is checked: 9 characters of "QVCC.exe-" and 16 more make
    // 25.
    EXPECT_EQ(std::string("QVCC.exe-").size() + 16, session.size()) << session;
    // 255 characters, a hyphen, 16 for the session and the closing null make 273, more than the
    // 260 of buf. The plain name then comes back whole, not a shortened suffix.
    const std::string longName(255, 'n');
    EXPECT_EQ(longName, qvcc::MakeUniqueObjectName(longName.c_str(), buf, 1)) << "no room for the session part";
    // Cleared first, so that the error read below can only come from the failing call.
    SetLastError(0);
    EXPECT_EQ(nullptr, qvcc::MakeUniqueObjectName("QVCC.exe", nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// Adds nothing to RootTest; the loading-screen test takes its folder from root().
class QvccDeviceList : public qv::test::RootTest {};

// Without a browser window to show (none is registered here) the loading
// screen's thread ends at once; stopping it then returns at once too
// instead of waiting for an acknowledgement that never comes.
TEST_F(QvccDeviceList, StoppingALoadingScreenThatCouldNotShowReturns) {
    qvcc::LoadingScreenState* s = qvcc::StartLoadingScreen(root() + "/");
    ASSERT_TRUE(s);
    // Waiting for the thread's end first keeps its start-up out of the time measured below. The
    // zero timeout only polls the handle.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return WaitForSingleObject(s->thread, 0) == WAIT_OBJECT_0; }, 10000));
    const auto start = std::chrono::steady_clock::now();
    qvcc::StopLoadingScreen(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(QvccDeviceList, TheFirstNamedPlotterGivesItsAddress) {
    const std::u16string doc =
        u"<DeviceList>"
        u"<Device><Address>10.0.0.1</Address><FriendlyName>Other</FriendlyName><Model>QV Plotara 4100</Model><ServiceList/></Device>"
        u"<Device><Address>10.0.0.2</Address><FriendlyName>East</FriendlyName><Model>Some Laser 7</Model><ServiceList/></Device>"
        u"<Device><Address>10.0.0.3</Address><FriendlyName></FriendlyName><Model>QV Plotara 4100</Model><ServiceList/></Device>"
        u"<Device><Address>10.0.0.4</Address><FriendlyName>East &amp; &lt;2&gt;</FriendlyName><Model>qv   PLOTARA 2300</Model>"
        u"<ServiceList/></Device>"
        u"<Device><Address>10.0.0.5</Address><FriendlyName>East</FriendlyName><Model>QV Plotara 5500</Model><ServiceList/></Device>"
        u"</DeviceList>";
    struct Case {
        std::vector<std::string> names;
        HRESULT hr;
        const char *address, *model;
    } cases[] = {
        {{"East"}, S_OK, "10.0.0.5", "QV Plotara 5500"},
        {{"Nobody", "East & <2>"}, S_OK, "10.0.0.4", "qv   PLOTARA 2300"},
        {{"Other", "East"}, S_OK, "10.0.0.1", "QV Plotara 4100"},
        {{""}, E_FAIL, "", ""},
        {{"east"}, E_FAIL, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        // Fresh strings for each row, so a failed lookup must leave them empty.
        std::string address, model;
        EXPECT_EQ(c.hr, qvcc::FindPrinterInDocument(doc, c.names, &address, &model));
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(c.model, model);
    }
    std::string address, model;
    EXPECT_EQ(E_FAIL, qvcc::FindPrinterInDocument(u"<DeviceList></DeviceList>", {"East"}, &address, &model));
    // The name fits, but the model has its two words the other way round and the device gives no
    // address.
    EXPECT_EQ(E_FAIL, qvcc::FindPrinterInDocument(
                          u"<DeviceList><Device><FriendlyName>East</FriendlyName><Model>Plotara QV</Model></Device></DeviceList>",
                          {"East"}, &address, &model));
}

}  // namespace
