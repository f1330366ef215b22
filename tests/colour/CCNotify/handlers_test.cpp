// "RAZAD.Handlers" by name as the colour-centre pages call it, and as the
// real event manager's consumer: subscriptions end at the test's device (the
// scripted fixture agent of the printer's port), alerts mark the printer's
// queues on a private cupsd out of date and start the argument-recording
// stand-in of the colour centre, or park the alert when a window of the
// colour centre's class is open.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CCNotify.h"
#include "CCRegistry.h"
#include "colour_centre_standin.h"
#include "Events.h"
#include "HostServices.h"
#include "WorkflowContracts.h"
#include "agent_script.h"
#include "cupsd_peer.h"
#include "proc/child.h"
#include "portmap_fixture.h"
#include "print_queues.h"
#include "script.h"
#include "spool/spool.h"
#include "ui/ui.h"

namespace {

using namespace std::chrono_literals;
using qv::test::AgentAnswer;
using qv::test::AgentScript;
using qv::test::Args;
using cctest::Lines;

// The same address is spelled out in the service addresses, the client cookies and the queue URIs
// below, so a change here has to be made there too.
const std::string kAddress = "192.0.2.7";

std::string UserValue(const char* key, const std::string& name) { return RegistryGetString(key, name, "", HKEY_CURRENT_USER); }


// Used for failure messages: one line per run with each argument in brackets, such as
// [PlotA][en-us], so that empty arguments and ones with spaces can be told apart.
std::string Dump(const Lines& runs) {
    std::string out;
    for (const auto& r : runs) {
        for (const auto& a : r) out += "[" + a + "]";
        out += "\n";
    }
    return out;
}

using cctest::WaitUntil;
using cctest::SetString;

// A queue's paper-list values; nullopt for one that is missing.
std::optional<std::u16string> QueueText(const std::u16string& queue, const char16_t* name) {
    // OpenPrinterW takes a pointer to writable text, hence the copy of the const name.
    std::u16string n = queue;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(n.data(), &h, &d)) return std::nullopt;
    char16_t buf[256] = {};
    DWORD type = 0, needed = 0;
    // The size offered is 510 of the 512 zeroed bytes, so the last character stays null and the
    // text ends even if the value was stored without a terminator. A longer value makes the call
    // fail and reads as nullopt.
    const DWORD rc = GetPrinterDataExW(h, u"PrinterDriverData\\PaperList", name, &type, reinterpret_cast<LPBYTE>(buf),
                                       sizeof buf - 2, &needed);
    // Closed before the result is looked at, so that neither return below leaks the handle.
    ClosePrinter(h);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // Numbers come back as decimal text, a stored 0 as u"0", so that the tests compare both kinds
    // of value in the same way.
    if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, buf, sizeof v);
        return qv::ToUtf16(std::to_string(v));
    }
    return std::u16string(buf);
}

// Only one of text and number is used, as type decides; the other is a filler. A failed ASSERT
// leaves just this helper, so the calling test goes on unless it checks for fatal failures itself.
void SetQueueValue(const std::u16string& queue, const char16_t* name, DWORD type, const std::u16string& text, DWORD number) {
    std::u16string n = queue;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
    const BYTE* data = type == REG_DWORD ? reinterpret_cast<const BYTE*>(&number) : reinterpret_cast<const BYTE*>(text.c_str());
    // The size is in bytes and counts the terminating null: u"LN_3" gives (4 + 1) * 2 = 10.
    const DWORD size = type == REG_DWORD ? sizeof number : static_cast<DWORD>((text.size() + 1) * 2);
    EXPECT_EQ(ERROR_SUCCESS, SetPrinterDataExW(h, u"PrinterDriverData\\PaperList", name, type, data, size));
    ClosePrinter(h);
}

// Sets up one printer on port P1, a scripted ticket agent, a real event manager and the handlers
// under test. Tests feed alerts in through Post, which goes by way of the event manager, or
// straight into the handlers' own client interface, and then read the outcome from the user's
// registry, the queues' data and the recorded runs.
class Handlers : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvTicketAgentFixture"));
        // The tests compare absolute call counts, such as 1 after the first Subscribe, so each one
        // has to start from an empty script.
        AgentScript::Clear();
        AgentScript::Answer(u"GetCapabilitiesTicket", {S_OK, u"<capabilities/>"});
        AgentScript::Answer(u"GetEventCapabilities", {S_OK, u"<EventCapabilities/>"});
        // The tests count on {new} becoming dev_1 for the first subscription, since that is the id
        // Post sends unless told otherwise.
        AgentScript::Answer(u"SubscribeForEvents",
                            {S_OK, u"<SubscriptionResults><SubscriptionID>{new}</SubscriptionID></SubscriptionResults>"});
        AgentScript::Answer(u"UnsubscribeForEvents", {S_OK});
        AgentScript::Ends(u"UnsubscribeForEvents", E_FAIL);
        AddPrinter(u"P1", u"PlotA");
        // Alerts have no effect while this is off, as IgnoredAlerts shows, so every test starts
        // with it on.
        SetString(HKEY_CURRENT_USER, qvcc::kVellmarKey, qvcc::kNotificationValue, "on");
        if (getenv("QVCC_DEBUG")) SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", "RAZAD.Handlers", "debug,3");
        // The path of the program to start is read from the machine's hive, unlike the switch
        // above. Without it a delivery fails with E_FAIL.
        SetString(HKEY_LOCAL_MACHINE, qvcc::kVellmarKey, qvcc::kRunCCValue, qv::test::BinDir() + "/qvccargv");
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_EventMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEventManagerEx, em_.put_void()));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_HandlersImpl, handlers_));
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a fatal failure, so em_ may still be null here,
        // and window_ is empty in tests that opened none. The base class goes last because
        // everything released here was built on its environment.
        if (em_) em_->Stop(qv::Bstr(u"Stop").get());
        em_ = nullptr;
        handlers_ = nullptr;
        if (window_) window_->Stop();
        PortMapTest::TearDown();
    }

    // A printer of the port map on kAddress with the device service WSS1.
    void AddPrinter(const char16_t* port, const std::u16string& name) {
        // Each printer added gets the same address and service, so two of them differ only in port
        // and name.
        auto d = portmaptest::Device(port, name, u"QV Plotara 5000");
        qv::test::Put(d.get(), &IContent::put_Address, qv::ToUtf16(kAddress));
        portmaptest::WithService(d.get(), u"WSS1", u"http://192.0.2.7/WSS1");
        ASSERT_EQ(S_OK, portmaptest::MakePortMap()->Add(d.get()));
    }
    static std::u16string Devices(const std::string& name = "PlotA", const std::string& port = "P1",
                                  const std::string& address = kAddress) {
        // The arguments go into single-quoted attributes as they are, so pass only text without
        // quotes or markup characters. The defaults describe the printer that SetUp added.
        return qv::ToUtf16("<Devices><Device model='QV Plotara 5000' name='" + name + "' address='" + address + "' portid='" +
                           port + "' serviceid='WSS1' serviceuri='http://192.0.2.7/WSS1'/></Devices>");
    }

    HRESULT Call(const char16_t* method, const std::u16string& doc) {
        // Starts as a failure so that a call which never sets the result can't pass for S_OK. The
        // text the method returns is dropped.
        HRESULT hr = E_FAIL;
        qv::test::Script(handlers_.get()).Text(method, Args().Text(doc), &hr, DISPATCH_METHOD);
        return hr;
    }
    HRESULT Call(const char16_t* method) {
        return qv::test::Script(handlers_.get()).Call(method);
    }
    std::string Text(const char16_t* method) { return qv::ToUtf8(qv::test::Script(handlers_.get()).Text(method, Args(), nullptr, DISPATCH_METHOD)); }
    std::string Stored() { return UserValue(qvcc::kSubscriptionsKey, kAddress); }

    // A device's payload for its subscription, through the event manager.
    void Post(int value, const std::u16string& device = u"dev_1") {
        // The payload enters at the event manager, which has to find the handlers by the device's
        // subscription id. It carries no client cookie, unlike the documents that other tests hand
        // to the handlers directly.
        qv::ComPtr<IPUComBaseClient> client;
        ASSERT_EQ(S_OK, em_->QueryInterface(IID_IPUComBaseClient, client.put_void()));
        const std::u16string doc = u"<EventPayload><SubscriptionID>" + device + u"</SubscriptionID><ChangedValue><Value>" +
                                   qv::ToUtf16(std::to_string(value)) + u"</Value></ChangedValue></EventPayload>";
        qv::Bstr exc;
        // S_OK here says only that the event manager took the payload. Callers wait for the
        // history value before they check what the handlers did with it.
        EXPECT_EQ(S_OK, client->Deliver(qv::Bstr(doc.c_str()).get(), exc.put()));
    }
    // The history holds the last handled number as text under the printer's address. The wait is
    // for equality, so posting a second number before the first was seen could make it time out.
    bool HistoryIs(int value) {
        return WaitUntil([&] { return UserValue(qvcc::kHistoryKey, kAddress) == std::to_string(value); });
    }
    // The runs of the colour centre's stand-in, each its arguments.
    Lines Runs() { return cctest::Runs(root()); }
    Lines WaitRuns(size_t n) {
        // The result of the wait is ignored and whatever runs exist are returned, so callers must
        // check the size before they index.
        WaitUntil([&] { return Runs().size() >= n; });
        return Runs();
    }
    void StartQueues() {
        // PlotA and PlotB sit on different ports of the one printer, though only PlotA is in the
        // port map. Elsewhere is on another host, as the control that must stay unmarked, and is
        // the one queue given a QVGL2 model.
        qv::test::StartCupsQueues(cupsd_, {{"PlotA", "socket://192.0.2.7:9100"},
                                           {"PlotB", "socket://192.0.2.7:9101"},
                                           {"Elsewhere", "socket://192.0.2.99:9100", "Corvanne QVGL2 Plotara"}});
    }
    void OpenColourCentre() { cctest::OpenColourCentre(window_); }

    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IDispatch> handlers_;
    qv::test::CupsdPeer cupsd_;
    std::optional<qv::proc::Child> window_;
};

TEST_F(Handlers, AnAlertMarksTheQueuesAndStartsTheColourCentreWithItsArguments) {
    ASSERT_NO_FATAL_FAILURE(StartQueues());
    SetQueueValue(u"PlotA", u"Version", REG_SZ, u"LN_3", 0);
    // Both queues start as up to date, so a 0 read later can only come from the alert. PlotB is
    // left without any values on purpose.
    SetQueueValue(u"PlotA", u"IsUpdated", REG_DWORD, u"", 1);
    SetQueueValue(u"Elsewhere", u"IsUpdated", REG_DWORD, u"", 1);
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    EXPECT_EQ(1, AgentScript::Count("SubscribeForEvents"));
    EXPECT_FALSE(Stored().empty());

    Post(7);
    ASSERT_TRUE(HistoryIs(7));
    const Lines runs = WaitRuns(1);
    // Two queues belong to the printer, yet the program is started once, with the name from the
    // port map.
    ASSERT_EQ(1u, runs.size()) << Dump(runs);
    EXPECT_EQ((std::vector<std::string>{"PlotA", "en-us", kAddress, "update_papers_from_alert"}), runs[0]);
    EXPECT_EQ(u"0", QueueText(u"PlotA", u"IsUpdated"));
    EXPECT_EQ(u"LN_3", QueueText(u"PlotA", u"Version"));
    // The device's other queue gets a list of its own, out of date.
    EXPECT_EQ(u"0", QueueText(u"PlotB", u"IsUpdated"));
    // Empty text means that the value exists; a missing one would be nullopt and fail the
    // comparison.
    EXPECT_EQ(u"", QueueText(u"PlotB", u"Version"));
    EXPECT_EQ(u"0", QueueText(u"PlotB", u"PaperCount"));
    EXPECT_EQ(u"1", QueueText(u"Elsewhere", u"IsUpdated"));
    // The pages' checks of a queue by its exact name.
    struct Check {
        const char16_t* method;
        const char16_t* queue;
        const char* answer;
    };
    // Names are matched by case, so plota is not PlotA, and an empty or missing queue answers
    // "false" instead of failing.
    for (const Check& c : {Check{u"IsCCEnabledForThePrinter", u"PlotA", "true"}, {u"IsCCEnabledForThePrinter", u"plota", "false"},
                           {u"IsCCEnabledForThePrinter", u"", "false"}, {u"isQVGL2", u"Elsewhere", "true"},
                           {u"isQVGL2", u"PlotA", "false"}, {u"isQVGL2", u"Missing", "false"}})
        EXPECT_EQ(c.answer, qv::ToUtf8(qv::test::Script(handlers_.get()).Text(c.method, Args().Text(c.queue), nullptr, DISPATCH_METHOD)))
            << qv::ToUtf8(c.method) << " " << qv::ToUtf8(c.queue);

    // The same number again is a duplicate; the queues' own version needs no update.
    Post(7);
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
    // second run time to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1u, Runs().size()) << Dump(Runs());
    // This is the number in PlotA's version LN_3. The history goes from 7 down to 3, so a lower
    // number is still recorded, which gives the test something to wait for while the count of runs
    // stays at 1.
    Post(3);
    ASSERT_TRUE(HistoryIs(3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1u, Runs().size()) << Dump(Runs());
}

TEST_F(Handlers, WithTheColourCentreOpenTheAlertWaitsForIt) {
    // The window has to be found before the alert is posted, or the handlers would start the
    // program instead.
    ASSERT_NO_FATAL_FAILURE(OpenColourCentre());
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    Post(12);
    ASSERT_TRUE(HistoryIs(12));
    // Parked alerts are kept by printer name with the address as the value, whereas the history is
    // kept by address.
    EXPECT_EQ(kAddress, UserValue(qvcc::kNotificationsKey, "PlotA"));
    EXPECT_TRUE(Runs().empty());
    // Nothing of the user's state in the machine's hive.
    EXPECT_FALSE(RegistryKeyExists(qvcc::kAlertKey, HKEY_LOCAL_MACHINE));
}

TEST_F(Handlers, NamesWithQuotesAndMarkupReachTheProgramAsTheyAre) {
    // Spaces and both kinds of quotes test the building of the command line; the angle brackets
    // and the ampersand test the passage through XML.
    const std::u16string name = u"Plot \"big\" <one> & 'two'";
    AddPrinter(u"P2", name);
    // The cookie is the port id, the marker __QVCC_IP__: and the address. P1 and P2 share the
    // address, so it is the port that has to lead to this printer's name.
    const std::u16string doc = u"<EventPayload><ClientCookie>P2__QVCC_IP__:192.0.2.7</ClientCookie><Value>4</Value></EventPayload>";
    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, handlers_.As(client));
    qv::Bstr exc;
    ASSERT_EQ(S_OK, client->Deliver(qv::Bstr(doc.c_str()).get(), exc.put()));
    const Lines runs = WaitRuns(1);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{qv::ToUtf8(name), "en-us", kAddress, "update_papers_from_alert"}), runs[0]);

    // Runs are recorded in the order they happen, so the settings call is the second entry, after
    // the alert's.
    ASSERT_EQ(S_OK, Call(u"ShowSettings"));
    ASSERT_EQ(2u, WaitRuns(2).size());
    EXPECT_EQ((std::vector<std::string>{"show_notification_settings"}), Runs()[1]);
    EXPECT_EQ(qv::test::BinDir() + "/qvccargv", Text(u"GetCCInstallationPath"));
}

TEST_F(Handlers, IgnoredAlerts) {
    qv::ComPtr<IPUComBaseClient> client;
    ASSERT_EQ(S_OK, handlers_.As(client));
    auto deliver = [&](const std::u16string& doc) {
        qv::Bstr exc;
        return client->Deliver(qv::Bstr(doc.c_str()).get(), exc.put());
    };
    const std::u16string good = u"<EventPayload><ClientCookie>P1__QVCC_IP__:192.0.2.7</ClientCookie><Value>4</Value></EventPayload>";
    // The other three lack the cookie, lack the enclosing element, or hold escaped markup that
    // turns the port into P1</ClientCookie> once decoded, which is no known port.
    const std::u16string bad[] = {
        u"<EventPayload><ClientCookie>P9__QVCC_IP__:192.0.2.7</ClientCookie><Value>4</Value></EventPayload>",  // unknown port
        u"<EventPayload><Value>4</Value></EventPayload>",
        u"<ClientCookie>P1__QVCC_IP__:192.0.2.7</ClientCookie><Value>4</Value>",
        u"<EventPayload><ClientCookie>P1&lt;/ClientCookie&gt;__QVCC_IP__:192.0.2.7</ClientCookie><Value>4</Value></EventPayload>",
    };
    // An alert that can't be used is answered with S_OK, not with the E_FAIL that keeps one for
    // another delivery.
    for (const auto& doc : bad) EXPECT_EQ(S_OK, deliver(doc)) << qv::ToUtf8(doc);
    // Either a missing key or a key without values will do as proof that nothing was recorded.
    EXPECT_FALSE(RegistryKeyExists(qvcc::kHistoryKey, HKEY_CURRENT_USER) &&
                 !qvcc::RegistryValueNames(qvcc::kHistoryKey, HKEY_CURRENT_USER).empty());
    // Switched off, nothing happens at all.
    ASSERT_EQ(S_OK, Call(u"DisableNotification"));
    EXPECT_EQ("false", Text(u"IsEnabled"));
    // The document is a valid one, so only the switch can account for the empty history. It is
    // delivered again below with the switch on.
    EXPECT_EQ(S_OK, deliver(good));
    EXPECT_EQ("", UserValue(qvcc::kHistoryKey, kAddress));
    ASSERT_EQ(S_OK, Call(u"EnableNotification"));
    EXPECT_EQ("true", Text(u"IsEnabled"));
    // Without the program's path the alert is kept for the next delivery.
    ASSERT_TRUE(qvcc::RegistryDeleteValue(qvcc::kRunCCValue, qvcc::kVellmarKey, HKEY_LOCAL_MACHINE));
    EXPECT_EQ(E_FAIL, deliver(good));
    // A failed start must leave no history: with 4 recorded, the next delivery would be taken for
    // a repeat and the alert lost.
    EXPECT_EQ("", UserValue(qvcc::kHistoryKey, kAddress));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(Handlers, DeliveriesForOnePrinterOnFourThreadsStartItOnce) {
    ASSERT_NO_FATAL_FAILURE(StartQueues());
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        // Each round has its own number, 20, 21 and 22, which all four threads deliver, so the
        // twelve deliveries should give three runs.
        const std::u16string doc = u"<EventPayload><ClientCookie>P1__QVCC_IP__:192.0.2.7</ClientCookie><Value>" +
                                   qv::ToUtf16(std::to_string(20 + round)) + u"</Value></EventPayload>";
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                // COM is entered per thread. The inner block makes sure that the client and the
                // string are released before CoUninitialize.
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                {
                    qv::ComPtr<IPUComBaseClient> client;
                    if (FAILED(qv::CreateByProgId(VIPROGID_HandlersImpl, client))) ++failures;
                    // Counted even when the creation failed, as the other threads would otherwise
                    // spin for ever waiting for four.
                    ++ready;
                    while (ready < 4) std::this_thread::yield();
                    qv::Bstr exc;
                    // The three threads that don't start the program must get S_OK as well, since
                    // any other answer counts as a failure.
                    if (client && client->Deliver(qv::Bstr(doc.c_str()).get(), exc.put()) != S_OK) ++failures;
                }
                CoUninitialize();
            });
        // The threads use this round's locals by reference, so they must end before the round
        // does.
        for (auto& t : threads) t.join();
        EXPECT_EQ(0, failures.load());
    }
    const Lines runs = WaitRuns(rounds);
    // The wait above ends as soon as three runs are there; the pause lets a surplus one show
    // itself before the exact count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(static_cast<size_t>(rounds), Runs().size());
    EXPECT_EQ("22", UserValue(qvcc::kHistoryKey, kAddress));
}

TEST_F(Handlers, ALostSubscriptionIsMadeAgainAndARefusedEndKeepsItsRecord) {
    // An id the event manager never gave (or has lost).
    SetString(HKEY_CURRENT_USER, qvcc::kSubscriptionsKey, kAddress, "0123456789abcdef0123456789abcdef0123");
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    EXPECT_EQ(1, AgentScript::Count("SubscribeForEvents"));
    const std::string id = Stored();
    EXPECT_NE("0123456789abcdef0123456789abcdef0123", id);
    // Known: renewed, not made twice.
    ASSERT_EQ(S_OK, Call(u"Subscribe", Devices()));
    // The count is still 1 from the first call, so the renewal did not go to the printer for a
    // second subscription.
    EXPECT_EQ(1, AgentScript::Count("SubscribeForEvents"));
    EXPECT_EQ(id, Stored());
    Post(5);
    EXPECT_TRUE(HistoryIs(5));

    // The printer refuses to end it: the record stays for a later try.
    AgentScript::Answer(u"UnsubscribeForEvents", {E_FAIL, u"", u"device refused"});
    // The call answers S_OK even though the printer refused, so the kept record is the only sign
    // that the subscription still stands.
    EXPECT_EQ(S_OK, Call(u"Unsubscribe", Devices()));
    EXPECT_EQ(1, AgentScript::Count("UnsubscribeForEvents"));
    EXPECT_EQ(id, Stored());
    AgentScript::Answer(u"UnsubscribeForEvents", {S_OK});
    // Takes no device list: it works from what is recorded, and the record goes once the printer
    // agrees.
    EXPECT_EQ(S_OK, Call(u"CleanUpSubscriptions"));
    EXPECT_EQ("", Stored());
    // An unclosed document fails here, while Subscribe answers S_OK to one like it in the next
    // test.
    EXPECT_EQ(E_FAIL, Call(u"Unsubscribe", u"<Devices><Device model='QV Plotara'>"));
}

TEST_F(Handlers, SubscribeSkipsOtherPrintersAndAnswersSOk) {
    // The first device has nothing but a model, the second names a port that exists but another
    // address, and the third has an unknown port and NONE for its service.
    const std::u16string doc =
        u"<Devices><Device model='Other 9'/><Device model='QV Plotara 150' name='Old' address='10.9.9.9' portid='P1' "
        u"serviceid='WSS1' serviceuri='http://192.0.2.7/WSS1'/><Device model='QV Plotara 5000' name='Lost' address='10.1.1.1' "
        u"portid='P7' serviceid='NONE' serviceuri='http://10.1.1.1/NONE'/></Devices>";
    EXPECT_EQ(S_OK, Call(u"Subscribe", doc));
    EXPECT_EQ(S_OK, Call(u"Subscribe", u"<Devices><Device model='QV Plotara'>"));
    // Nothing reached the printer from either document, which S_OK alone would not show.
    EXPECT_EQ(0, AgentScript::Count("SubscribeForEvents"));
    EXPECT_TRUE(qvcc::RegistryValueNames(qvcc::kSubscriptionsKey, HKEY_CURRENT_USER).empty());
}

}  // namespace
