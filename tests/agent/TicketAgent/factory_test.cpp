// The job-control factory over the installation's "Transports.xml", the
// port map and the fixture transports: which library serves an address,
// which names are refused, and that each library is loaded once and every
// object it made is freed through its demaker.
#include <algorithm>
#include <functional>
#include "JobControlFactory.h"
#include "agent_test.h"
#include "common/CPException.h"

namespace agenttest {
namespace {

using agent::JobControlFactory;

// A call matches only when its whole list of strings is equal, so {"B", "load"} does not count a
// recorded call that carries further values. Expectations must therefore spell out each argument.
int Count(const std::vector<Call>& calls, const Call& wanted) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), wanted));
}

// The library whose maker answered, or "" when Create failed.
std::string Served(qv::test::AgentInstall& install, JobControlFactory& f, const std::u16string& address) {
    // Earlier calls have to go first, since the search below takes the first "maker" it meets and
    // would otherwise credit a library used by a previous case.
    install.Forget();
    // Only CPException counts as a refusal. An exception of another type leaves the helper and
    // fails the test, so "" stands for an orderly failure of Create.
    try {
        RmtJobControl* made = f.Create(qv::ToUtf8(address));
        f.Delete(made);
    } catch (const CPException&) {
        return "";
    }
    // In a recorded call, element 0 is the letter of the library and element 1 the operation.
    for (auto& call : install.Calls())
        if (call.at(1) == "maker") return call.at(0);
    // Reached when Create returned normally but no maker was recorded. "?" equals no expected
    // value in the tables, so this cannot pass for a library or for a refusal.
    return "?";
}

// Each case pairs a transport table with an address and names the library expected to answer. A
// service's type is looked up in the table; "network", an empty type and an address without a
// device all end at type "A".
TEST_F(AgentTest, TheTableAndThePortMapChooseTheLibrary) {
    // The longer address is listed first on purpose: a lookup by prefix would find ".../ds2" when
    // asked for ".../ds" and answer "B", while the case expects "A". P4 lists one address twice,
    // so that order alone decides.
    qv::test::AgentInstall::AddDevice(u"P3", {{u"s1", u"http://127.0.0.1:4/ds2", u"B"}, {u"s2", u"http://127.0.0.1:4/ds", u"A"}});
    qv::test::AgentInstall::AddDevice(u"P4", {{u"s1", u"http://127.0.0.1:5/x", u"B"}, {u"s2", u"http://127.0.0.1:5/x", u"A"}});
    // The capital letter matters: "network" reaches library A through the mapping, but "Network"
    // is taken as a type of its own, has no entry in the table and makes Create fail.
    qv::test::AgentInstall::AddDevice(u"P5", {{u"s1", u"http://127.0.0.1:6/n", u"Network"}});
    qv::test::AgentInstall::AddDevice(u"P6", {{u"s1", u"http://127.0.0.1:7/none", u""}});
    struct Case {
        std::vector<std::pair<std::string, std::string>> dlls;
        const char16_t* address;
        const char* served;
    } cases[] = {
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, kAddressB, "B"},
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, kAddressA, "A"},        // "network"
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:9/", "A"},  // no device
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:7/none", "A"},
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:6/n", ""},
        // The whole address matches, and the first service that does.
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:4/ds", "A"},
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:4/ds2", "B"},
        {{{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}}, u"http://127.0.0.1:5/x", "B"},
        // Of two entries for one type the first counts.
        {{{"A", "QvTransportFixtureB.so"}, {"A", "QvTransportFixtureA.so"}}, kAddressA, "B"},
        {{{"B", "QvTransportFixtureB.so"}}, kAddressA, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.address) + " " + c.dlls.front().second);
        // The table is written before the factory is initialised, and each case gets a new
        // factory, so no table or loaded library is carried over from the case before.
        install_->Transports("A", c.dlls);
        JobControlFactory f;
        // Initialisation must succeed even in the cases that expect "". A type without an entry,
        // such as "A" in a table holding only "B", is an error of Create alone.
        ASSERT_NO_THROW(f.Initialize());
        EXPECT_EQ(c.served, Served(*install_, f, c.address));
    }
}

// The names point type "A" at library B, so a load by path would show up as a call of "B". The
// list covers relative and absolute paths, a backslash, the bare parent folder and an empty name.
TEST_F(AgentTest, ALibraryNameWithAFolderInItIsRefused) {
    const std::string lib = install_->folder() + "/lib/QvTransportFixtureB.so";
    for (const std::string& name : std::vector<std::string>{"../lib/QvTransportFixtureB.so", lib, "lib/QvTransportFixtureB.so",
                                   "sub\\QvTransportFixtureB.so", "..", ""}) {
        SCOPED_TRACE(name);
        install_->Transports("A", {{"A", name}});
        JobControlFactory f;
        ASSERT_NO_THROW(f.Initialize());
        EXPECT_EQ("", Served(*install_, f, kAddressA));
        // Served cleared the record before its Create, so this count covers just that attempt. The
        // name must be refused before the library is opened, since loading would already run its
        // code.
        EXPECT_EQ(0, Count(install_->Calls(), {"B", "load"}));
        HRESULT hr = S_OK;
        EXPECT_FALSE(MakeAgent(u"urn:wss:1", kAddressA, &hr));
        EXPECT_TRUE(FAILED(hr));
    }
}

TEST_F(AgentTest, ATableThatCannotBeReadFailsInitialisation) {
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"no table", [&] { std::filesystem::remove(install_->folder() + "/Transports.xml"); }},
        {"no path", [&] { install_->Transports("A", {{"A", "QvTransportFixtureA.so"}}, false); }},
        {"not XML", [&] { qv::test::WriteFile(install_->folder() + "/Transports.xml", "<transports>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case puts the file into its own broken state, whatever the one before left behind:
        // removed, written without its path, or cut off after an opening tag.
        c.write();
        JobControlFactory f;
        EXPECT_THROW(f.Initialize(), CPException);
        HRESULT hr = S_OK;
        // Through the named factory the same failure shows as an empty agent, not as a C++
        // exception.
        EXPECT_FALSE(MakeAgent(u"urn:wss:1", kAddressA, &hr));
    }
}

TEST_F(AgentTest, TwoTransportsForTwoPortsAreEachLoadedOnceAndFreedThroughDemaker) {
    // Each read its own session, so that each makes an object.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/windows/qvos.ini", "[Session]\nReadIdleMs=0\n"));
    // Both answers are set before an agent exists, because reads need a session to start and data
    // to return.
    install_->Answer("StartSession", "s1");
    install_->Answer("GetData", "<d/>");
    {
        auto a = MakeAgent(u"urn:wss:1", kAddressA);
        auto b = MakeAgent(u"urn:ds:2", kAddressB);
        ASSERT_TRUE(a && b);
        for (auto* agent : {a.get(), b.get()}) {
            auto data = As<ITAXDMAccess>(agent);
            for (int i = 0; i < 3; ++i) {
                qv::Bstr info, doc;
                EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/x"), nullptr, info.put(), doc.put()));
            }
        }
    }
    // The calls are fetched after the block has released both agents, so frees that happen only
    // when an agent goes are in the record too.
    auto calls = install_->Calls();
    for (const std::string lib : {"A", "B"}) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(1, Count(calls, {lib, "load"}));
        // The null second argument of GetData reaches the transport as an empty string.
        EXPECT_EQ(3, Count(calls, {lib, "GetData", "/x", "", "true"}));
        const int made = Count(calls, {lib, "maker"});
        EXPECT_EQ(4, made);  // initialisation, then one per read
        EXPECT_EQ(made, Count(calls, {lib, "demaker", "object"}));
    }
    // An agent's objects are made and freed one after the other.
    int live = 0;
    // The running count goes up at a maker and down at a demaker. Two makers in a row would give
    // 2, and a free without an object -1; both fail at the call where they occur. B's calls are
    // skipped because the two agents lived side by side.
    for (auto& call : calls) {
        if (call.at(0) != "A") continue;
        if (call.at(1) == "maker") live++;
        if (call == Call{"A", "demaker", "object"}) live--;
        EXPECT_TRUE(live == 0 || live == 1) << call.at(1);
    }
}

// Takes the device with the port id out of the port map.
void RemoveDevice(const std::u16string& portId) {
    // The content carries nothing but the port id, which is enough for Remove to find the device.
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    qv::ComPtr<IContent> device;
    ASSERT_EQ(S_OK, device.CoCreateInstance(u"RADIZ.DeviceContent.1", CLSCTX_INPROC_SERVER));
    device->put_PortID(qv::Bstr(portId));
    qv::ComPtr<IPortMap> map;
    ASSERT_EQ(S_OK, map.CoCreateInstance(VIPROGID_PortMap, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, map->Remove(device.get()));
}

TEST_F(AgentTest, AnAgentReadsThroughTheTransportThePortMapNamesNow) {
    install_->Answer("StartSession", "s1");
    install_->Answer("GetData", "<d/>");
    auto agent = MakeAgent(u"urn:ds:2", kAddressB);
    ASSERT_TRUE(agent);
    auto data = As<ITAXDMAccess>(agent.get());
    // The device returns with the same port id, service and address, so the transport type is the
    // only difference the agent can notice.
    auto moveTo = [](const char16_t* transport) {
        RemoveDevice(u"P2");
        qv::test::AgentInstall::AddDevice(u"P2", {{u"urn:ds:2", kAddressB, transport}});
    };
    // Reads share a session on one object while the map names its library;
    // a move ends that session and the read goes to the new library.
    struct Case {
        // The cases run in order on one agent and build on each other: "read again" expects 0 new
        // objects only because the move before it has just made one in library A.
        const char* what;
        std::function<void()> change;
        const char* lib;
        int made;
    } cases[] = {
        {"the map as it was", [] {}, "B", 1},
        {"another device added", [] { qv::test::AgentInstall::AddDevice(u"P7", {{u"s7", u"http://127.0.0.1:8/x", u"A"}}); }, "B", 0},
        {"the service moved to the other transport", [&] { moveTo(u"A"); }, "A", 1},
        {"read again", [] {}, "A", 0},
        {"and moved back", [&] { moveTo(u"B"); }, "B", 1},
    };
    // Starting from the present length leaves the object made during initialisation out of the
    // first case, whose 1 is the object made for the read.
    size_t seen = install_->Calls().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        qv::Bstr info, doc;
        EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/x"), nullptr, info.put(), doc.put()));
        EXPECT_EQ(u"<d/>", doc.str());
        const auto now = install_->Calls();
        // Only the calls added since the previous case are examined.
        const std::vector<Call> read(now.begin() + static_cast<long>(seen), now.end());
        seen = now.size();
        EXPECT_EQ(1, Count(read, {c.lib, "GetData", "/x", "", "true"}));
        EXPECT_EQ(c.made, Count(read, {c.lib, "maker"}));
        // Together with the check on c.lib, a sum of 1 shows that the other library got no read,
        // so nothing was sent twice after a move.
        EXPECT_EQ(1, Count(read, {"A", "GetData", "/x", "", "true"}) + Count(read, {"B", "GetData", "/x", "", "true"}));
    }
    // Both pointers hold the same agent, so both must be let go before the final record is taken;
    // otherwise the last object would still be unfreed.
    data = nullptr;
    agent = nullptr;
    // Every object made was freed by its own library.
    const auto all = install_->Calls();
    for (const std::string lib : {"A", "B"}) {
        SCOPED_TRACE(lib);
        // Without this, a library never used would pass the next check with 0 equal to 0.
        EXPECT_GT(Count(all, {lib, "maker"}), 0);
        EXPECT_EQ(Count(all, {lib, "maker"}), Count(all, {lib, "demaker", "object"}));
    }
}

}  // namespace
}  // namespace agenttest
