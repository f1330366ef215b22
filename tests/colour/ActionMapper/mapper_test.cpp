// The action mapper by name, as a page script runs actions, with map files
// of the test's own in a plug-in folder the registry names, and the real
// ticket object bound to the simulated colour printer on a loopback
// address of the test's own.
#include <unistd.h>

#include <string>
#include <vector>

#include "ICCParameters.h"
#include "base/strconv.h"
#include "colour_printer.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "jcsim_control.h"
#include "own_loopback.h"
#include "peer.h"
#include "qvtest.h"
#include "script.h"

namespace {

using qv::test::Args;
using qv::test::Script;

constexpr char kPluginKey[] = "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";

// The map's connecting action: the page's "address" becomes the ticket's "host".
constexpr char kConnect[] =
    "<action name='connect'><call id='1' name='SetAddress'><input><key>host</key><mapping>address</mapping></input>"
    "</call></action>";

class Mapper : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        plugin_ = MakeDir("plugin");
        SetPluginValue(plugin_ + "/qvcc.dll");
    }
    void SetPluginValue(const std::string& file) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPluginKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegSetValueExA(k, "Vellmar", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), DWORD(file.size() + 1));
        RegCloseKey(k);
    }
    // The installed map: actions inside a root element.
    void WriteMap(const std::string& actions) {
        ASSERT_TRUE(qv::test::WriteFile(plugin_ + "/actionController.xml", "<actions>" + actions + "</actions>"));
    }
    // A new mapper (it reads the map when made) and a context of the page's.
    void Make() {
        mapper_.reset();
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RAZAD.ActionMapper", mapper_));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, context_));
        ASSERT_EQ(S_OK, Script(mapper_.get()).Call(u"SetContext", Args().Object(context_.get())));
    }
    // ExecuteAction's code; *result the object it handed back.
    HRESULT Run(const char16_t* action, bool keep = true, qv::ComPtr<IUnknown>* result = nullptr) {
        HRESULT hr = E_FAIL;
        auto out = Script(mapper_.get()).Object(u"ExecuteAction", Args().Text(action).Bool(keep), &hr);
        if (result) *result = out;
        return hr;
    }
    void Set(const char16_t* key, const std::string& value) {
        Script(context_.get()).Call(u"Set", Args().Text(key).Text(qv::ToUtf16(value)));
    }
    // "<absent>" for a key the context lacks.
    std::string Get(const char16_t* key) {
        HRESULT hr = E_FAIL;
        auto v = Script(context_.get()).Text(u"Get", Args().Text(key), &hr, DISPATCH_METHOD);
        return hr == S_OK ? qv::ToUtf8(v) : "<absent>";
    }
    std::string plugin_;
    qv::ComPtr<IUnknown> mapper_, context_;
};

// The same with the simulated colour printer in the port map.
class MapperSim : public Mapper {
protected:
    void SetUp() override {
        Mapper::SetUp();
        address_ = qv::test::OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        ASSERT_NO_FATAL_FAILURE(qv::test::AddColourPrinter(address_));
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    // The request elements the printer received since the last look.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        for (const auto& row : qv::test::SimTable(Control("messages")))
            if (row.size() == 6) out.push_back(row[3]);
        Control("clear");
        return out;
    }
    // Makes a mapper over actions and binds its ticket to the printer.
    void Connect(const std::string& actions) {
        WriteMap(kConnect + actions);
        Make();
        Set(u"address", address_);
        ASSERT_EQ(S_OK, Run(u"connect"));
        ASSERT_EQ("OK", Get(u"outcome"));
        Take();
    }
    std::string address_;
    qv::test::PeerProcess sim_;
};

TEST_F(MapperSim, AnActionFillsTheContextCallsTheTicketAndKeepsTheResultsParts) {
    ASSERT_NO_FATAL_FAILURE(Connect(
        "<action name='version'>"
        "<call id='07' name='GetMediumListVersionRequest'>"
        "<input><key>Literal</key><value>v</value><mapping>address</mapping></input>"
        "<input><key>copy</key><mapping>Literal</mapping><input><key>nested</key><value>n</value></input></input>"
        "<input><key>fromPage</key></input><input><value>no key: dropped</value></input>"
        "<output><key>version</key><xpath>//*[local-name()='Version']</xpath></output>"
        "<output><key>none</key><xpath>//Nothing</xpath></output>"
        "<output><key>whole</key></output><output><xpath>/</xpath></output>"
        "</call>"
        "<call id='1' name='GetLoadedMedium'/>"
        "</action>"));
    Set(u"FromPage", "kept");
    qv::ComPtr<IUnknown> result;
    ASSERT_EQ(S_OK, Run(u"version", true, &result));
    EXPECT_EQ((std::vector<std::string>{"GET-MEDIUM-LIST-VERSION-REQUEST", "ENUM-MEDIA-SOURCES-REQUEST",
                                        "GET-MEDIUM-LIST-REQUEST", "GET-MEDIUM-CATEGORY-LIST-REQUEST"}),
              Take())
        << "the calls in document order, not by id";
    // The page reads the results from the object the action answers: the context.
    ASSERT_TRUE(result);
    qv::ComPtr<IUnknown> same;
    context_->QueryInterface(IID_IUnknown, same.put_void());
    EXPECT_EQ(same.get(), result.get());
    EXPECT_EQ("v", Get(u"literal")) << "a value wins over a mapping";
    EXPECT_EQ("v", Get(u"copy"));
    EXPECT_EQ("n", Get(u"nested"));
    EXPECT_EQ("kept", Get(u"frompage"));
    EXPECT_EQ("1", Get(u"version"));
    EXPECT_EQ("<absent>", Get(u"none"));
    EXPECT_NE(std::string::npos, Get(u"whole").find("GET-MEDIUM-LIST-VERSION-RESPONSE")) << Get(u"whole");
    EXPECT_EQ("plain-80", Get(u"loadedMediumId")) << "the ticket's own keys reach the page";

    // The printer's list changes; the action reads it again.
    Control("bump");
    ASSERT_EQ(S_OK, Run(u"version"));
    EXPECT_EQ("2", Get(u"version"));
    // Without keeping the context, the page's keys are gone and the
    // mapping's source with them.
    ASSERT_EQ(S_OK, Run(u"version", false));
    EXPECT_EQ("<absent>", Get(u"fromPage"));
    EXPECT_EQ("<absent>", Get(u"address"));
    EXPECT_EQ("2", Get(u"version"));
}

TEST_F(MapperSim, AFailingTicketCallEndsTheActionWithErrorAndNoFurtherCall) {
    ASSERT_NO_FATAL_FAILURE(Connect(
        "<action name='move'>"
        "<call id='1' name='SetAddress'><input><key>host</key><value>127.0.0.254</value></input></call>"
        "<call id='2' name='GetLoadedMedium'><input><key>after</key><value>set</value></input></call>"
        "</action>"));
    qv::ComPtr<IUnknown> result;
    EXPECT_EQ(S_OK, Run(u"move", true, &result)) << "the page reads the outcome, not a script error";
    EXPECT_TRUE(result);
    EXPECT_EQ("ERROR", Get(u"outcome"));
    EXPECT_EQ("<absent>", Get(u"after")) << "the second call's inputs were applied";
    EXPECT_EQ("<absent>", Get(u"loadedMediumId"));
    EXPECT_TRUE(Take().empty()) << "the second call reached the printer";
}

// Map files that break the format, or actions the ticket cannot run: what
// each action answers and leaves in the context.
TEST_F(MapperSim, BadMapsAndUnknownMethodsAnswerAsTheFormatSays) {
    const struct {
        const char* name;
        std::string actions;  // after the connecting action; empty: no file at all
        const char16_t* action;
        HRESULT code;
        std::vector<std::string> requests;
        const char* marker;  // the context's "marker" after the run
    } cases[] = {
        {"nested actions: the inner call belongs to both",
         "<action name='outer'><call id='1' name='GetMediumListVersionRequest'/>"
         "<action name='inner'><call id='2' name='GetLoadedMedium'><input><key>marker</key><value>inner</value>"
         "</input></call></action></action>",
         u"outer", S_OK,
         {"GET-MEDIUM-LIST-VERSION-REQUEST", "ENUM-MEDIA-SOURCES-REQUEST", "GET-MEDIUM-LIST-REQUEST",
          "GET-MEDIUM-CATEGORY-LIST-REQUEST"},
         "inner"},
        {"nested actions: the inner alone", "<action name='outer'><call id='1' name='CancelExport'/>"
         "<action name='inner'><call id='2' name='GetMediumListVersionRequest'/></action></action>",
         u"inner", S_OK, {"GET-MEDIUM-LIST-VERSION-REQUEST"}, "<absent>"},
        {"two actions of one name: the first runs",
         "<action name='twin'><call id='1' name='GetMediumListVersionRequest'/></action>"
         "<action name='twin'><call id='1' name='GetLoadedMedium'/></action>",
         u"twin", S_OK, {"GET-MEDIUM-LIST-VERSION-REQUEST"}, "<absent>"},
        {"an unknown method ends the action before any call",
         "<action name='odd'><call id='1' name='NoSuchRequest'><input><key>marker</key><value>in</value></input>"
         "</call><call id='2' name='GetMediumListVersionRequest'/></action>",
         u"odd", DISP_E_UNKNOWNNAME, {}, "in"},
        {"a mapping the context lacks ends the action",
         "<action name='map'><call id='1' name='GetMediumListVersionRequest'><input><key>k</key>"
         "<mapping>absent</mapping></input></call></action>",
         u"map", E_FAIL, {}, "<absent>"},
        {"outputs of a result that is no document",
         "<action name='plain'><call id='1' name='SetAddress'><input><key>host</key><mapping>address</mapping></input>"
         "<output><key>x</key><xpath>/</xpath></output></call>"
         "<call id='2' name='GetMediumListVersionRequest'/></action>",
         u"plain", E_FAIL, {}, "<absent>"},
        {"an action without calls", "<action name='empty'/>", u"empty", E_FAIL, {}, "<absent>"},
        {"an unknown action", "<action name='known'><call id='1' name='CancelExport'/></action>", u"Known", E_FAIL,
         {}, "<absent>"},
        {"an action without a name rejects the whole map",
         "<action name='fine'><call id='1' name='GetMediumListVersionRequest'/></action><action/>", u"fine", E_FAIL,
         {}, "<absent>"},
        {"a call without a name", "<action name='fine'><call id='1'/></action>", u"fine", E_FAIL, {}, "<absent>"},
        {"a call with an empty id", "<action name='fine'><call id='' name='CancelExport'/></action>", u"fine", E_FAIL,
         {}, "<absent>"},
        {"a map that is not well formed", "<action name='fine'><call id='1' name='CancelExport'></action>", u"fine",
         E_FAIL, {}, "<absent>"},
    };
    // The connecting action stands in every file but the broken ones, so a
    // mapper whose map was refused reaches no printer at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMap(kConnect + c.actions);
        Make();
        Set(u"address", address_);
        Run(u"connect");
        Take();
        EXPECT_EQ(c.code, Run(c.action));
        EXPECT_EQ(c.requests, Take());
        EXPECT_EQ(c.marker, Get(u"marker"));
    }
}

TEST_F(Mapper, WithoutItsRegistryValueTheMapperLoadsNoMapFromTheCurrentFolder) {
    // A map in the current folder that the mapper must not read.
    const std::string here = MakeDir("here");
    ASSERT_TRUE(qv::test::WriteFile(here + "/actionController.xml",
                                    "<actions><action name='local'><call id='1' name='CancelExport'>"
                                    "<input><key>marker</key><value>ran</value></input></call></action></actions>"));
    WriteMap("<action name='local'><call id='1' name='CancelExport'/></action>");
    // The program's folder comes back however the test ends.
    struct Cwd {
        std::string previous;
        ~Cwd() {
            if (!previous.empty() && chdir(previous.c_str()) != 0) ADD_FAILURE() << "could not return to " << previous;
        }
    } cwd;
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    cwd.previous = previous;
    ASSERT_EQ(0, chdir(here.c_str()));
    for (const char* value : {"", "qvcc.dll"}) {
        SCOPED_TRACE(std::string("plug-in value '") + value + "'");
        SetPluginValue(value);
        Make();
        EXPECT_EQ(E_FAIL, Run(u"local"));
        EXPECT_EQ("<absent>", Get(u"marker"));
    }
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_ALL_ACCESS, &k));
    RegDeleteValueA(k, "Vellmar");
    RegCloseKey(k);
    Make();
    EXPECT_EQ(E_FAIL, Run(u"local"));
    EXPECT_EQ("<absent>", Get(u"marker"));
}

}  // namespace
