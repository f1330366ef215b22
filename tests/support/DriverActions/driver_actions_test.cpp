// The driver actions by ProgID against a private scheduler: a PPD set on
// every queue of a model, a queue given another model, a model's queues
// made driverless; bad input refused with the scheduler left as it was.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "AllowedPlaces.h"
#include "DriverActionsClasses.h"
#include "action_params.h"
#include "base/strconv.h"
#include "bound_socket.h"
#include "cupsd_peer.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

using qv::test::ActionParam;
using Params = std::vector<ActionParam>;

// Queue name -> make and model, as the scheduler lists them.
std::map<std::string, std::string> Listing() {
    // An unreachable scheduler gives an empty map, not an error, so a caller that compares two
    // listings must first make sure that one has entries.
    std::map<std::string, std::string> out;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i) {
        // The option is null for a queue that does not report it. Such a queue is kept with an
        // empty model, so it still counts in comparisons.
        const char* mm = cupsGetOption("printer-make-and-model", dests[i].num_options, dests[i].options);
        out[dests[i].name] = mm ? mm : "";
    }
    // The names and models point into this memory; the map has copied them by now.
    cupsFreeDests(n, dests);
    return out;
}

// A handler that cannot be created and an action that fails both come back as the result, so tests
// compare against exact codes. Each call has a new handler, and nothing carries over from one to
// the next.
HRESULT Execute(const char16_t* progId, const Params& params) {
    qv::ComPtr<IActionTypeHandler> h;
    HRESULT hr = qv::CreateByProgId(progId, h);
    if (FAILED(hr)) return hr;
    auto action = qv::test::MakeAction(params);
    auto solution = qv::test::MakeSolution();
    return h->Execute(qv::Bstr(u"QvDriverClient"), nullptr, action.get(), solution.get());
}

// The set-up makes allowed_ the one folder that PPD files may come from. The scheduler is not
// started there: tests that need queues call StartCups, and the last test depends on there being
// none.
class DriverActionsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        allowed_ = MakeDir("drivers");
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::places::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // A REG_MULTI_SZ value is a list of strings, each ended by a zero, with one more zero to
        // end the list. Both are part of the string, so size() counts them: /a gives 4 units, or 8
        // bytes.
        const std::u16string folders = qv::ToUtf16(allowed_) + u'\0' + u'\0';
        RegSetValueExW(key, u"FixFolders", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(folders.data()),
                       static_cast<DWORD>(folders.size() * 2));
        RegCloseKey(key);
    }
    void TearDown() override {
        // This also runs after tests that never started the scheduler.
        cupsd_.Stop();
        // The server name is libcups state that outlives the test; null restores the default, so a
        // later test does not call a scheduler that is gone.
        cupsSetServer(nullptr);
        RootTest::TearDown();
    }
    // An ASSERT in here only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    void StartCups() {
        std::string error;
        ASSERT_TRUE(cupsd_.Start(&error)) << error;
        cupsSetServer(cupsd_.server().c_str());
        // PlotB has its model in lower case on purpose: an action on "Plotara 5" must find it too.
        for (auto [name, model] : {std::pair{"PlotA", "Plotara 5"}, {"PlotB", "plotara 5"}, {"Desk", "Deskara 2"}})
            ASSERT_TRUE(cupsd_.AddQueue(name, "socket://127.0.0.1:9", model));
    }
    // A PPD of that model in folder; its "file" URL.
    std::u16string Ppd(const std::string& folder, const std::string& model) {
        // Without a scheduler the head is enough: it is never sent.
        const std::string made = cupsd_.port() ? cupsd_.WritePpd(model) : "", path = folder + "/" + model + ".ppd";
        EXPECT_TRUE(qv::test::WriteFile(path, made.empty() ? "*PPD-Adobe: \"4.3\"\n" : qv::test::ReadFile(made)));
        std::string url = "file://";
        // Only spaces are encoded, which is enough for the names used here: "Plotara 5 Fixed.ppd"
        // ends the URL as Plotara%205%20Fixed.ppd.
        for (char c : path) url += c == ' ' ? std::string("%20") : std::string(1, c);
        return qv::ToUtf16(url);
    }
    std::string allowed_;
    qv::test::CupsdPeer cupsd_;
};

TEST_F(DriverActionsTest, InstallSwapAndRemoveChangeTheQueuesOfAModel) {
    ASSERT_NO_FATAL_FAILURE(StartCups());
    const std::u16string fixed = Ppd(allowed_, "Plotara 5 Fixed");
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHInstallDriver, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {fixed}}}));
    using L = std::map<std::string, std::string>;
    EXPECT_EQ((L{{"PlotA", "Plotara 5 Fixed"}, {"PlotB", "Plotara 5 Fixed"}, {"Desk", "Deskara 2"}}), Listing());

    // The new model comes from a queue that has it.
    EXPECT_EQ(S_OK, Execute(VIPROGID_AHSwapDriver, {{u"Model", {u"Plotara 5 Fixed"}}, {u"Printer", {u"Desk"}}}));
    // In a swap, Model names the driver wanted and Printer the queue to change. Only Desk moves;
    // the other two already had that model.
    EXPECT_EQ((L{{"PlotA", "Plotara 5 Fixed"}, {"PlotB", "Plotara 5 Fixed"}, {"Desk", "Plotara 5 Fixed"}}), Listing());
    std::error_code ec;
    // The search from position 0 returns 0 only for names that begin with the prefix, so other
    // temporary files do not matter. With the error code a missing folder ends the loop instead of
    // throwing.
    for (const auto& e : std::filesystem::directory_iterator(qv::fs::TempFolder(), ec))
        EXPECT_NE(0u, e.path().filename().string().rfind("qvppd-", 0)) << "left behind: " << e.path();

    EXPECT_EQ(S_OK, Execute(VIPROGID_AHRemoveDriver, {{u"Model", {u"Plotara 5 Fixed"}}}));
    // A driverless queue has no PPD, so the scheduler must answer "not found" for its file. The
    // answer's body goes to /dev/null.
    for (const char* q : {"PlotA", "PlotB", "Desk"}) {
        const int fd = open("/dev/null", O_WRONLY);
        EXPECT_EQ(HTTP_STATUS_NOT_FOUND, cupsGetFd(CUPS_HTTP_DEFAULT, ("/printers/" + std::string(q) + ".ppd").c_str(), fd)) << q;
        close(fd);
    }
    EXPECT_NE("Plotara 5 Fixed", Listing()["PlotA"]);
}

TEST_F(DriverActionsTest, BadInputIsRefusedAndNothingChanges) {
    ASSERT_NO_FATAL_FAILURE(StartCups());
    const std::string outside = MakeDir("elsewhere");
    // The file has the right place and extension, so it is refused for its content alone.
    ASSERT_TRUE(qv::test::WriteFile(allowed_ + "/notes.ppd", "just some notes\n"));
    // Both files have the same name and are made the same way; only the folder differs.
    const std::u16string good = Ppd(allowed_, "Plotara 6"), far = Ppd(outside, "Plotara 6");
    // The text begins with the allowed folder, but the path leads out of it. In the name, %20 is
    // the space and the 6 after it belongs to the model.
    const std::u16string a = qv::ToUtf16(allowed_), climb = u"file://" + a + u"/../elsewhere/Plotara%206.ppd";
    ASSERT_EQ(0, symlink((outside + "/Plotara 6.ppd").c_str(), (allowed_ + "/link.ppd").c_str()));
    const char16_t *install = VIPROGID_AHInstallDriver, *swap = VIPROGID_AHSwapDriver, *remove = VIPROGID_AHRemoveDriver;
    const std::u16string printer = u"Printer";
    // A parameter that is absent gives kMissingParameter, while one with no value, an empty value
    // or an unusable one gives kBadParameter. For files, a missing one below the allowed folder
    // gives kNoFile, and one that really lies elsewhere gives kAccessDenied.
    struct Case {
        const char16_t* handler;
        Params params;
        HRESULT hr;
    } cases[] = {
        {install, {{u"INFFile", {good}}}, handler::kMissingParameter},
        {install, {{u"Model", {}}, {u"INFFile", {good}}}, handler::kBadParameter},
        {install, {{u"Model", {u""}}, {u"INFFile", {good}}}, handler::kBadParameter},
        {install, {{u"Model", {u"Plotara 5"}}}, handler::kMissingParameter},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {a + u"/Plotara 6.ppd"}}}, handler::kBadParameter},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {u"http://127.0.0.1/x.ppd"}}}, handler::kBadParameter},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {u"file://" + a + u"/none.ppd"}}}, handler::kNoFile},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {u"file://" + a + u"/notes.ppd"}}}, handler::kBadParameter},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {far}}}, handler::kAccessDenied},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {climb}}}, handler::kAccessDenied},
        {install, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {u"file://" + a + u"/link.ppd"}}}, handler::kAccessDenied},
        {install, {{u"Model", {u"Nowhere 1"}}, {u"INFFile", {good}}}, handler::kBadParameter},
        {swap, {{u"Model", {u"Plotara 5"}}, {printer, {u"Desk \"Front\""}}}, handler::kBadParameter},
        {swap, {{u"Model", {u"Plotara 5"}}, {printer, {u"Desk';$(touch x)"}}}, handler::kBadParameter},
        {swap, {{u"Model", {u"Plotara 5"}}, {printer, {u"Desk;rm"}}}, handler::kBadParameter},
        {swap, {{u"Model", {u"Plotara 5"}}, {printer, {u""}}}, handler::kBadParameter},
        {swap, {{u"Model", {u"Plotara 5"}}}, handler::kMissingParameter},
        {swap, {{u"Model", {u"Nowhere 1"}}, {printer, {u"Desk"}}}, handler::kBadParameter},
        {remove, {{u"Model", {u"Nowhere 1"}}}, handler::kBadParameter},
        {remove, {{u"Model", {u"Plotara 5\" /dd /m \"Deskara 2"}}}, handler::kBadParameter},
    };
    const auto before = Listing();
    // An empty listing would equal every later empty one and the comparisons would show nothing,
    // so the three queues must be there first.
    ASSERT_EQ(3u, before.size());
    for (const auto& c : cases) {
        // The last parameter labels the row, so each row needs at least one. Its value list may be
        // empty, hence the check before element 0 is read.
        SCOPED_TRACE(qv::ToUtf8(c.handler) + " " + qv::ToUtf8(c.params.back().first) + "=" +
                     (c.params.back().second.empty() ? "" : qv::ToUtf8(c.params.back().second[0])));
        EXPECT_EQ(c.hr, Execute(c.handler, c.params));
        // Comparing after each row ties a change to the input that caused it.
        EXPECT_EQ(before, Listing());
    }
}

// A null name reads the key's default value. A missing value, one of another type and one too long
// for the buffer all give an empty text.
std::u16string Text(const std::u16string& key, const char16_t* name) {
    char16_t buf[256] = {};
    DWORD size = sizeof buf;
    return RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS ? buf : u"";
}

TEST_F(DriverActionsTest, ClassesAreRegisteredForApartmentsUnderTheirAppId) {
    // The key named after the DLL holds the id under which the application's own key is found;
    // each class below must carry that same id.
    const std::u16string app = Text(u"AppID\\AHDrivers.DLL", u"AppID");
    EXPECT_EQ(u"ActionsDrivers", Text(u"AppID\\" + app, nullptr));
    for (const char16_t* clsid : {u"{BE163889-31CC-4EAB-ADA3-AE431CBDBE2C}", u"{73EF4B7E-8B11-454C-843B-1A51A1B788D0}",
                                  u"{3F699C11-6681-4B02-A688-E733E6855CCA}"}) {
        const std::u16string key = u"CLSID\\" + std::u16string(clsid);
        EXPECT_EQ(u"Apartment", Text(key + u"\\InprocServer32", u"ThreadingModel"));
        EXPECT_EQ(app, Text(key, u"AppID"));
        EXPECT_EQ(u"{F246D127-5C49-4B73-A2C5-70541A69BD79}", Text(key + u"\\TypeLib", nullptr));
    }
}

TEST_F(DriverActionsTest, WithoutASchedulerEveryActionSaysSo) {
    // The engine builds ProgIDs from type names in their own case.
    EXPECT_EQ(handler::kMissingParameter, Execute(u"dizorazu.ahremovedriver", {}));
    // The socket stays open until the last action has run. While it is bound, no other process can
    // take the port and answer in the scheduler's place.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int port = qv::test::BindFreePort(fd, INADDR_LOOPBACK);  // bound, not listening: refused
    ASSERT_NE(0, port);
    cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str());
    // The file must exist in the allowed folder, or the install would stop at the file and never
    // ask the scheduler.
    const std::u16string ppd = Ppd(allowed_, "Plotara 6");
    EXPECT_EQ(handler::kNoSpooler, Execute(VIPROGID_AHInstallDriver, {{u"Model", {u"Plotara 5"}}, {u"INFFile", {ppd}}}));
    EXPECT_EQ(handler::kNoSpooler, Execute(VIPROGID_AHSwapDriver, {{u"Model", {u"Plotara 5"}}, {u"Printer", {u"Desk"}}}));
    EXPECT_EQ(handler::kNoSpooler, Execute(VIPROGID_AHRemoveDriver, {{u"Model", {u"Plotara 5"}}}));
    // The file is checked before the scheduler is asked.
    EXPECT_EQ(handler::kNoFile, Execute(VIPROGID_AHInstallDriver,
                                        {{u"Model", {u"Plotara 5"}}, {u"INFFile", {u"file://" + qv::ToUtf16(allowed_) + u"/x"}}}));
    close(fd);
}

}  // namespace
