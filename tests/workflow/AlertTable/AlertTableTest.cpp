// The alert catalogue: loading "wss_alerts.xml", the two lookups and the
// location patterns, and the component as its callers create it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <string>
#include "AlertCatalog.h"
#include "AlertMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPException.h"
#include "qvtest.h"
#include "registration.h"

namespace {

using alerttable::AlertCatalog;
using alerttable::AlertInfo;
using qv::Bstr;

const char kCatalogue[] = R"(<Alerts>
  <Group value="G1"><Index value="0"><Code value="100">
    <Location value="*">
      <Alert severity="2" trainingLevel="1"><ID>A-ANY</ID><Category>Paper</Category><Severity>Warning</Severity>
        <ZAVIDS><ZAVID>Z1</ZAVID><ZAVID>Z2</ZAVID></ZAVIDS></Alert>
    </Location>
    <Location value="TR?">
      <Alert severity="2" trainingLevel="1"><ID>A-TRAY</ID><Category>Tray</Category><Severity>Error</Severity>
        <ZAVIDS><ZAVID>Z2</ZAVID><ZAVID>Z3</ZAVID></ZAVIDS></Alert>
      <Alert severity="3" trainingLevel="1"><ID>A-TRAY3</ID><Category> Tray </Category><Severity>Error</Severity></Alert>
      <Alert severity="4" trainingLevel="1"><ID>A-NOCAT</ID><Severity>Error</Severity></Alert>
    </Location>
  </Code></Index></Group>
  <Group value="G1"><Index value="0"><Code value="200">
    <Location value="*R"><Alert severity="1" trainingLevel="0"><ID>A-R</ID><Category>c</Category><Severity>s</Severity></Alert></Location>
  </Code></Index></Group>
  <Location value="orphan"><Alert severity="1" trainingLevel="0"><ID>A-ORPHAN</ID><Category>c</Category><Severity>s</Severity></Alert></Location>
</Alerts>)";

TEST(LocationPatternTest, MatchesByWildcards) {
    struct Case {
        const char16_t *pattern, *text;
        bool match;
    } cases[] = {
        {u"TR?", u"TR1", true},      {u"TR?", u"TR", false},      {u"TR?", u"TR12", false},
        {u"*", u"", true},           {u"*", u"anything", true},   {u"", u"", true},
        {u"", u"x", false},          {u"?", u"", false},          {u"*R", u"UPPER", true},
        {u"*R", u"UPPEr", false},    {u"*R", u"R", true},         {u"a*b*c", u"aXbYbZc", true},
        {u"a*b*c", u"aXbYbZ", false}, {u"a**", u"a", true},       {u"tr?", u"TR1", false},
        {u"*a?c", u"xxabcac", false}, {u"*a?c", u"xxabcabc", true}, {u"abc", u"abc", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, alerttable::LocationMatches(c.pattern, c.text))
            << qv::ToUtf8(c.pattern) << " / " << qv::ToUtf8(c.text);
}

// Names the component's data folder in its settings.
void SetDataFolder(const std::string& folder) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\AlertMap", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "DataFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                            static_cast<DWORD>(folder.size() + 1)));
    RegCloseKey(k);
}

class AlertTableTest : public qv::test::RootTest {
protected:
    std::u16string Write(const std::string& text) {
        const std::string path = MakeDir("catalogue") + "/wss_alerts.xml";
        std::ofstream(path) << text;
        return qv::ToUtf16(path);
    }
};

TEST_F(AlertTableTest, FindsAlertsInDocumentOrder) {
    AlertCatalog catalog;
    catalog.Load(Write(kCatalogue));
    EXPECT_EQ(5u, catalog.Size()) << "the Location without its three ancestors is skipped";
    struct Case {
        const char16_t *code, *location, *severity, *training, *id;
    } cases[] = {
        {u"100", u"TR1", u"2", u"1", u"A-ANY"},  // the first fitting entry wins, not the most specific
        {u"100", u"", u"2", u"1", u"A-ANY"},
        {u"100", u"TR1", u"3", u"1", u"A-TRAY3"},
        {u"100", u"TR12", u"3", u"1", nullptr},
        {u"100", u"TR1", u"02", u"1", nullptr},  // levels are texts
        {u"100", u"TR1", u"3", u"0", nullptr},
        {u"200", u"DOOR", u"1", u"0", u"A-R"},
        {u"200", u"DOORS", u"1", u"0", nullptr},
        {u"300", u"TR1", u"2", u"1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.code) + " " + qv::ToUtf8(c.location) + " " + qv::ToUtf8(c.severity));
        const AlertInfo* a = catalog.Find(u"G1", u"0", c.code, c.location, c.severity, c.training);
        ASSERT_EQ(c.id != nullptr, a != nullptr);
        if (a) {
            EXPECT_EQ(c.id, a->id);
        }
    }
    // White space stands as written; a missing field leaves it and the ones after it empty.
    EXPECT_EQ(u" Tray ", catalog.Find(u"G1", u"0", u"100", u"TR1", u"3", u"1")->category);
    const AlertInfo* noCategory = catalog.Find(u"G1", u"0", u"100", u"TR9", u"4", u"1");
    ASSERT_TRUE(noCategory);
    EXPECT_EQ(u"A-NOCAT", noCategory->id);
    EXPECT_EQ(u"", noCategory->category);
    EXPECT_EQ(u"", noCategory->severity);
}

TEST_F(AlertTableTest, ZavIdsNameTheirFirstDeclaration) {
    AlertCatalog catalog;
    catalog.Load(Write(kCatalogue));
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Z1", u"A-ANY"}, {u"Z2", u"A-ANY"}, {u"Z3", u"A-TRAY"}, {u"z3", nullptr}, {u"", nullptr}};
    for (const auto& [zav, id] : cases) {
        const AlertInfo* a = catalog.FindZav(zav);
        ASSERT_EQ(id != nullptr, a != nullptr) << qv::ToUtf8(zav);
        if (a) {
            EXPECT_EQ(id, a->id);
        }
    }
}

TEST_F(AlertTableTest, AMissingOrMalformedFileLoadsNothing) {
    for (const char* text : {static_cast<const char*>(nullptr), "<Alerts><Group value='1'>"}) {
        AlertCatalog catalog;
        std::u16string file = text ? Write(text) : qv::ToUtf16(root() + "/none/wss_alerts.xml");
        try {
            catalog.Load(file);
            ADD_FAILURE() << "loaded " << qv::ToUtf8(file);
        } catch (const CPException& e) {
            EXPECT_EQ(S_FALSE, e.code());
            EXPECT_STREQ("Failed to load xml file", e.what());
        }
        EXPECT_TRUE(catalog.Empty());
    }
}

TEST_F(AlertTableTest, TheComponentRegistersAndAnswersBeforeAnyCatalogue) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_AlertMap, .progId = u"RADIZ.AlertMap.1",
                                     .versionIndependent = u"RADIZ.AlertMap", .threading = u"Apartment",
                                     .appId = &APPID_AlertMapApp, .typeLib = &LIBID_AlertMapLib,
                                     .module = "qvliAlertTable", .programmable = true});
    qv::ComPtr<IAlertMap> map;
    ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_AlertMap, CLSCTX_INPROC_SERVER));
    Bstr id, category, severity;
    EXPECT_EQ(S_FALSE, map->GetAlert(Bstr(u"G1"), Bstr(u"0"), Bstr(u"100"), Bstr(u"TR1"), Bstr(u"2"), Bstr(u"1"),
                                     id.put(), category.put(), severity.put()));
    EXPECT_EQ(S_FALSE, map->GetZavAlert(Bstr(u"Z1"), id.put(), category.put(), severity.put()));
    EXPECT_EQ(nullptr, id.get());
    EXPECT_EQ(E_FAIL, map->GetZavAlert(Bstr(u"Z1"), nullptr, category.put(), severity.put()));
    EXPECT_EQ(E_FAIL, map->GetAlert(Bstr(u"G1"), Bstr(u"0"), Bstr(u"100"), Bstr(u"TR1"), Bstr(u"2"), Bstr(u"1"), id.put(),
                                    nullptr, severity.put()));
}

}  // namespace

namespace {

// Runs in a copy of this program whose folder holds the catalogue, as the
// hosting program of the component would: 0 when every check holds.
QV_CHILD(hosted_lookups) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 100;
    int failures = 0;
    auto check = [&](bool ok) { failures += ok ? 0 : 1; };
    {
        qv::ComPtr<IAlertMap> map;
        check(map.CoCreateInstance(VIPROGID_AlertMap, CLSCTX_INPROC_SERVER) == S_OK);
        if (!map) return 101;
        check(map->Init() == S_OK);
        Bstr id, category, severity;
        check(map->GetAlert(Bstr(u"G1"), Bstr(u"0"), Bstr(u"100"), Bstr(u"TR1"), Bstr(u"3"), Bstr(u"1"), id.put(),
                            category.put(), severity.put()) == S_OK);
        check(id.str() == u"A-TRAY3" && category.str() == u" Tray " && severity.str() == u"Error");
        check(map->GetZavAlert(Bstr(u"Z3"), id.put(), category.put(), severity.put()) == S_OK && id.str() == u"A-TRAY");
        // The catalogue is read once per object: a changed file takes effect in a new one.
        std::ofstream(args.at(0)) << "<Alerts";
        check(map->Init() == S_OK);
        check(map->GetZavAlert(Bstr(u"Z1"), id.put(), category.put(), severity.put()) == S_OK && id.str() == u"A-ANY");
        qv::ComPtr<IAlertMap> fresh;
        check(fresh.CoCreateInstance(VIPROGID_AlertMap, CLSCTX_INPROC_SERVER) == S_OK);
        if (fresh) check(fresh->Init() == S_FALSE);
    }
    CoUninitialize();
    return failures;
}

// The catalogue comes from the data folder the setting names; the one beside
// the hosting program is not read.
TEST_F(AlertTableTest, TheHostedComponentLoadsTheCatalogueFromItsDataFolder) {
    const std::string host = MakeDir("host"), data = MakeDir("data");
    std::string program = host + "/alert_host";
    {
        std::ifstream in("/proc/self/exe", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    std::ofstream(host + "/wss_alerts.xml") << "<Alerts/>";
    std::ofstream(data + "/wss_alerts.xml") << kCatalogue;
    SetDataFolder(data + "/");
    std::string flag = "--qv-child=hosted_lookups", file = data + "/wss_alerts.xml";
    char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ));
    int status = 0;
    const bool ended = qv::test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended && WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// Without the setting the catalogue installed beside the library is read; a
// data folder the setting names that holds none is not passed over.
TEST_F(AlertTableTest, TheCatalogueIsInstalledBesideTheLibrary) {
    struct Case {
        const char* dataFolder;  // null: no setting
        HRESULT init;
    } cases[] = {{nullptr, S_OK}, {"", S_OK}, {"empty", S_FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataFolder ? c.dataFolder : "(no setting)");
        if (c.dataFolder) SetDataFolder(*c.dataFolder ? MakeDir(c.dataFolder) : "");
        qv::ComPtr<IAlertMap> map;
        ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_AlertMap, CLSCTX_INPROC_SERVER));
        EXPECT_EQ(c.init, map->Init());
    }
}

}  // namespace
