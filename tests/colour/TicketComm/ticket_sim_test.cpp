// The ticket object by name, as the colour centre's pages call it, against
// the simulated colour printer on a loopback address of the test's own,
// found by service discovery:
// binding, the medium list with categories and display names, a medium's
// properties, the list's version and the loaded medium, custom media and
// profiles, calibration and profiling runs followed to their end.
#include <glib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Discovery.h"
#include "IArchives.h"
#include "cupsd_peer.h"
#include "colour_discovery.h"
#include "twin_queues.h"
#include "installation.h"
#include "jcsim_control.h"
#include "peer.h"
#include "snmp_peer.h"
#include "fs/fs.h"
#include "spool/spool.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

using qv::test::Discover;

// Runs the simulated printer as a separate process and lets service discovery enter it in the port
// map, so a ticket binds here the way it does after a real search. Tests steer the simulator with
// text commands and read back the requests it recorded.
class TicketSim : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        address_ = OwnLoopback();
        // The simulator has to be listening before discovery looks for it in the next step. Paper
        // management and the remote service get separate ports, 8085 and 8086.
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        ASSERT_NO_FATAL_FAILURE(Discover(address_, MakeDir("drivers"), snmp_));
    }
    void TearDown() override {
        snmp_.Stop();  // before the root goes: snmpd writes its state as it ends
        RootTest::TearDown();
    }
    // Commands go to the paper management port whichever service they concern; the same message
    // table lists requests to both.
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    // The requests since the last look: service and body element.
    std::vector<std::string> Take() {
        // Reading also empties the simulator's record, so a bare call to Take serves to discard
        // what came before. Only rows with all six columns count; the first is the service and the
        // fourth the body element, giving "paper GET-MEDIUM-LIST-REQUEST".
        std::vector<std::string> out;
        for (const auto& row : qv::test::SimTable(Control("messages")))
            if (row.size() == 6) out.push_back(row[0] + " " + row[3]);
        Control("clear");
        return out;
    }
    std::string address_;
    qv::test::PeerProcess sim_;
    qv::test::SnmpAgent snmp_;
};

// The requests since the last look whose body element is element: their text.
std::vector<std::string> Bodies(const std::vector<std::vector<std::string>>& rows, const std::string& element) {
    // Works on rows already fetched and clears nothing itself; the sixth column holds the
    // request's text.
    std::vector<std::string> out;
    for (const auto& row : rows)
        if (row.size() == 6 && row[3] == element) out.push_back(row[5]);
    return out;
}

// The text of the first element named local (any prefix) in xml; "" if none.
std::string Element(const std::string& xml, const std::string& local) {
    // A plain text search is enough for the short messages here. Entities are not decoded, and an
    // element with children yields only the text before the first child.
    for (size_t at = xml.find(local); at != std::string::npos; at = xml.find(local, at + 1)) {
        const size_t end = at + local.size();
        // The name must follow "<" or a prefix's colon, so looking for MediumId does not stop
        // inside a longer name that merely ends in it, nor at an unprefixed closing tag.
        if (at == 0 || (xml[at - 1] != '<' && xml[at - 1] != ':') || end >= xml.size()) continue;
        const size_t open = xml.find('>', end);
        // The character after the name must end it, which rules out longer names that start the
        // same way. A self-closed element has no text and is passed over too.
        if (open == std::string::npos || (xml[end] != '>' && xml[end] != ' ') || xml[open - 1] == '/') continue;
        return xml.substr(open + 1, xml.find('<', open) - open - 1);
    }
    return {};
}

// The value of an attribute or element named local in an answer; "" if none.
std::string Field(const std::string& xml, const std::string& local) {
    // The leading space keeps an attribute whose name only ends in local from matching. The 3
    // added below covers that space, the equals sign and the quote: for " process=\"DONE\"" the
    // value starts 7 + 3 = 10 characters on.
    const size_t at = xml.find(" " + local + "=\"");
    if (at == std::string::npos) return Element(xml, local);
    const size_t from = at + local.size() + 3;
    return xml.substr(from, xml.find('"', from) - from);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(TicketSim, ABoundTicketListsEveryMediumWithCategoryAndDisplayNames) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    EXPECT_EQ("OK", t.Get(u"outcome"));
    // Drops whatever binding sent, so that the two requests checked below are the list call's own.
    Take();
    t.Set(u"language", "de-de");
    HRESULT hr;
    const std::string list = t.Call(u"GetMediumListRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    // No filter keeps every medium.
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ(2u, Count(list, ":Medium>")) << list;
    EXPECT_NE(std::string::npos, list.find(":CategoryId>Normalpapiere</")) << list;
    EXPECT_NE(std::string::npos, list.find(":NameForUI>Normalpapier 80 g</")) << list;
    // The result shows the German category name, while the copy kept in the container still has
    // the printer's id. Later requests that work from the held list therefore see the original
    // ids.
    EXPECT_NE(std::string::npos, t.Get(u"OriginalList").find(":CategoryId>plain</"));
    EXPECT_TRUE(t.Has(u"OriginalCategoryList"));
    // The list request writes this key itself. A category request made afterwards with the same
    // container will keep its default namespace.
    EXPECT_EQ("keep", t.Get(u"namespaces"));
    const auto sent = Take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("paper GET-MEDIUM-LIST-REQUEST", sent[0]);
    EXPECT_EQ("paper GET-MEDIUM-CATEGORY-LIST-REQUEST", sent[1]);

    // The pages' filters: custom media alone, then none left.
    Control("medium mine-1 CUSTOM en_US=My_paper");
    t.Set(u"language", "en-us");
    t.Set(u"filter", "custom");
    const std::string custom = t.Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ(1u, Count(custom, ":Medium>")) << custom;
    EXPECT_NE(std::string::npos, custom.find("My paper"));
    t.Set(u"filter", "ClonationSupported");
    t.Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("NO-MEDIA", t.Get(u"outcome"));
    // A printer that does not say whether a medium is visible shows none.
    t.Remove(u"filter");
    t.Set(u"Visibility", "evaluate");
    t.Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ("NO-MEDIA", t.Get(u"outcome"));
}

TEST_F(TicketSim, PropertiesComeFromTheCachedListAndAbsentOnesAreNotSupported) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    t.Set(u"GetMediumPropertiesRequest.mediumId", "plain-80");
    HRESULT hr;
    // No list is in the container yet, so this first call has to fetch it and leaves it there for
    // the second.
    t.Call(u"GetMediumPropertiesRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    // The simulator sends no properties at all.
    for (const char16_t* key : {u"PenToRib", u"DonorPenToRib", u"InkVolume", u"CutterCanChange", u"ScanningSupported",
                                u"ProfilingSupported", u"StarWheelPos", u"DryTimePreset"})
        EXPECT_EQ("NOT-SUPPORTED", t.Get(key)) << qv::ToUtf8(key);
    EXPECT_EQ("true", t.Get(u"cutterSupported"));
    EXPECT_EQ("false", t.Get(u"GlossEnhancerSupported"));
    // Unlike the keys above, DryingSeconds is not given a placeholder when the printer does not
    // send it; it is simply not written.
    EXPECT_FALSE(t.Has(u"DryingSeconds"));
    Take();
    t.Set(u"GetMediumPropertiesRequest.mediumId", "nowhere");
    t.Call(u"GetMediumPropertiesRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("MEDIUM-NOT-FOUND", t.Get(u"outcome"));
    EXPECT_TRUE(Take().empty()) << "the cached list answers";
}

TEST_F(TicketSim, TheListVersionAndTheLoadedMediumAreThePrintersOwn) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    HRESULT hr;
    const std::string answer = t.Call(u"GetMediumListVersionRequest", &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ("1", t.Get(u"GetMediumListVersionRequest.Version"));
    EXPECT_NE(std::string::npos, answer.find("GET-MEDIUM-LIST-VERSION-RESPONSE"));
    // The version is asked of the printer on each call: after the bump the same container reads 2
    // instead of 1.
    Control("bump");
    t.Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ("2", t.Get(u"GetMediumListVersionRequest.Version"));

    Take();
    t.Call(u"GetLoadedMedium", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ("plain-80", t.Get(u"loadedMediumId"));
    // Next to the id the container gets the medium's and its category's display names. They come
    // from the two lists, which is why the first call makes three requests and the second only
    // one.
    EXPECT_EQ("Plain Paper 80 g", t.Get(u"loadedMedium"));
    EXPECT_EQ("Plain papers", t.Get(u"loadedMediumCategory"));
    EXPECT_EQ(3u, Take().size()) << "the sources, the list and its categories";
    t.Call(u"GetLoadedMedium", &hr);
    const auto again = Take();
    ASSERT_EQ(1u, again.size()) << "both lists are cached";
    EXPECT_EQ("remote ENUM-MEDIA-SOURCES-REQUEST", again[0]);

    // The loaded medium named again changes nothing on the printer.
    t.Set(u"mediumId", "plain-80");
    // The ticket asks for the sources first and sees that plain-80 is already loaded, so the
    // single request counted is that query and no change follows.
    t.Call(u"ChangeLoadedPaperTypeRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ(1u, Take().size());

    // Another paper is loaded; one the printer lacks is its refusal.
    const struct {
        const char* medium;
        const char* outcome;
        const char* loaded;
    } changes[] = {{"photo-gloss", "OK", "photo-gloss"}, {"nowhere", "RESULT-UNDEFINED-MEDIUM", "photo-gloss"}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.medium);
        t.Set(u"mediumId", c.medium);
        t.Call(u"ChangeLoadedPaperTypeRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(c.outcome, t.Get(u"outcome"));
        // The order is fixed because the change has to name the source, which only the answer to
        // the first request tells.
        EXPECT_EQ((std::vector<std::string>{"remote ENUM-MEDIA-SOURCES-REQUEST", "remote CHANGE-LOADED-PAPER-TYPE-REQUEST"}),
                  Take());
        t.Call(u"GetLoadedMedium", &hr);
        EXPECT_EQ(c.loaded, t.Get(u"loadedMediumId"));
        // Clears the query made by GetLoadedMedium, which the next case's exact comparison would
        // otherwise find.
        Take();
    }
}

TEST_F(TicketSim, AFailedRebindKeepsBothServicesOfTheLastPrinter) {
    Ticket t;
    HRESULT hr;
    t.Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ(E_FAIL, hr) << "nothing bound yet";
    EXPECT_EQ("ERROR", t.Get(u"outcome"));
    ASSERT_EQ(S_OK, t.Bind(address_));
    // A second device offers paper management alone.
    const std::string other = OwnLoopback(7);
    ASSERT_NE(other, address_);
    // Binding needs both services. With paper management alone it must fail as a whole, without
    // taking over the half that was found.
    ASSERT_NO_FATAL_FAILURE(AddPrinter(other, {u"paper.management"}));
    EXPECT_EQ(E_FAIL, t.Bind(other));
    EXPECT_EQ("ERROR", t.Get(u"outcome"));
    EXPECT_EQ(E_FAIL, t.Bind("127.0.0.254")) << "no device there";
    Take();
    t.Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    t.Call(u"GetLoadedMedium", &hr);
    EXPECT_EQ(S_OK, hr);
    // Four is one for the version and three for the loaded medium: the sources, the list and the
    // categories, since nothing has been cached in this container yet.
    EXPECT_EQ(4u, Take().size()) << "both services still reach the first printer";
}

// Custom media on the printer and in the paper lists of two queues of one
// device on a private cupsd.
class TicketMediaSim : public TicketSim {
protected:
    void SetUp() override {
        TicketSim::SetUp();
        ASSERT_NO_FATAL_FAILURE(tickettest::StartTwinQueues(cupsd_));
    }
    void TearDown() override {
        // The queues' server stops before the base class ends the rest, the reverse of the setup.
        cupsd_.Stop();
        TicketSim::TearDown();
    }
    // The queue's entries: "id name" each, in number order.
    static std::vector<std::string> Papers(const std::u16string& queue) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        // OpenPrinterW takes a pointer to writable characters, so it gets a copy of the name.
        std::u16string n = queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d));
        auto text = [&](const std::u16string& key, const char16_t* name) {
            // The zeroed buffer guarantees a terminator after a short value. GetPrinterDataExW
            // returns nonzero on failure, which gives "absent" in place of the value.
            char16_t buf[256] = {};
            DWORD type = 0, needed = 0;
            if (GetPrinterDataExW(h, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed))
                return std::string("absent");
            return qv::ToUtf8(buf);
        };
        // Stays 0 if the value cannot be read, so a queue without a paper list gives an empty
        // result and not an error.
        DWORD count = 0, type = 0, needed = 0;
        GetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"PaperCount", &type, reinterpret_cast<LPBYTE>(&count),
                          sizeof count, &needed);
        std::vector<std::string> out;
        // Entries are numbered from 1, Paper1 up to and including PaperCount.
        for (DWORD i = 1; i <= count; ++i) {
            const std::u16string key = u"PrinterDriverData\\PaperList\\Paper" + qv::ToUtf16(std::to_string(i));
            out.push_back(text(key, u"Id") + " " + text(key, u"Name") + " " + text(key, u"OriginalPaperId"));
        }
        ClosePrinter(h);
        return out;
    }
    qv::test::CupsdPeer cupsd_;
};

// Follows one medium through its life. The id the printer gives it in the first step drives all
// the later ones, so the steps cannot be reordered.
TEST_F(TicketMediaSim, ACustomMediumIsCreatedChangedAndDeletedOnThePrinterAndInTheQueues) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    HRESULT hr;
    t.Call(u"GetMediumListRequest", &hr);
    ASSERT_TRUE(t.Has(u"OriginalList"));
    t.Set(u"FriendlyName", "PlotA");
    t.Set(u"NewCustomMediumRequest.donorId", "plain-80");
    t.Set(u"Localization.name", "My matte");
    t.Set(u"language", "en-us");
    Take();
    t.Call(u"NewCustomMediumRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    const std::string id = t.Get(u"MediumSeed.Id");
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(t.Has(u"OriginalList")) << "the cached list is stale";
    EXPECT_EQ((std::vector<std::string>{"paper NEW-CUSTOM-MEDIUM-REQUEST"}), Take());
    const std::vector<std::string> entry{id + " My matte plain-80"};
    EXPECT_EQ(entry, Papers(u"PlotA"));
    // Only PlotA was named in the request; the other queue is found because it belongs to the same
    // device.
    EXPECT_EQ(entry, Papers(u"PlotB")) << "the twin queue on the same device";
    t.Set(u"filter", "custom");
    const std::string custom = t.Call(u"GetMediumListRequest", &hr);
    EXPECT_NE(std::string::npos, custom.find(">" + id + "<")) << custom;
    EXPECT_NE(std::string::npos, custom.find("My matte")) << custom;
    // Its name is taken now.
    t.Call(u"NewCustomMediumRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("MEDIUM-ALREADY-EXISTS", t.Get(u"outcome"));
    EXPECT_EQ(id, t.Get(u"MediumSeed.Id")) << "not written again";

    t.Set(u"SetMediumPropertiesRequest.MediumId", id);
    // The word is read exactly: "True" sends true. Both values appear in the one request checked
    // below.
    t.Set(u"VariableMediumProperties.Cutter", "True");
    t.Set(u"VariableMediumProperties.DryTimeFactor", "3");
    Take();
    const std::string changed = t.Call(u"SetMediumPropertiesRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_NE(std::string::npos, changed.find("outcome=\"OK\"")) << changed;
    const auto sent = qv::test::SimTable(Control("messages"));
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0][5].find("Cutter>true</")) << sent[0][5];
    EXPECT_NE(std::string::npos, sent[0][5].find("DryTimeFactor>3</")) << sent[0][5];
    // The changed medium goes back to its factory preset, once.
    t.Set(u"SetDefaultPaperPresetRequest.MediumId", id);
    // The first call undoes the change made just above; by the second there is nothing left to
    // undo, and the printer says so. Both count as success.
    for (const char* outcome : {"OK", "ALREADY-IN-FACTORY-SETTINGS"}) {
        t.Call(u"SetDefaultPaperPresetRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(outcome, t.Get(u"outcome"));
    }

    // An empty medium stands for the id created above, which is known only at run time. A medium
    // of the printer's own is refused, the custom one goes, and deleting it again finds nothing.
    const struct {
        const char* medium;
        const char* outcome;
    } deletions[] = {{"plain-80", "MEDIUM-CANNOT-BE-DELETED"}, {"", "OK"}, {"", "MEDIUM-DOESNT-EXIST"}};
    for (const auto& d : deletions) {
        SCOPED_TRACE(d.outcome);
        t.Set(u"DeleteCustomMediumRequest.MediumId", *d.medium ? d.medium : id);
        t.Call(u"DeleteCustomMediumRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(d.outcome, t.Get(u"outcome"));
    }
    // The refused deletion and the repeated one leave no trace; the successful one has removed the
    // entry from both queues, again with only PlotA named.
    EXPECT_TRUE(Papers(u"PlotA").empty());
    EXPECT_TRUE(Papers(u"PlotB").empty());
    EXPECT_EQ(std::string::npos, Control("media").find(id));
}

TEST_F(TicketSim, AProfileIsDeletedOnceAndThenIsNoLongerThere) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    HRESULT hr;
    t.Call(u"GetMediumListRequest", &hr);
    // The deletion works from the profiling tickets of the held list, so without this profile in
    // it nothing would be sent.
    ASSERT_NE(std::string::npos, t.Get(u"OriginalList").find("plain-80.icc"));
    t.Set(u"FriendlyName", "PlotA");
    t.Set(u"DeleteProfileRequest.MediumId", "plain-80");
    Take();
    t.Call(u"DeleteProfileRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ("OFF", t.Get(u"ProfilingKey.GlossEnhancer"));
    EXPECT_EQ((std::vector<std::string>{"paper DELETE-PROFILE-REQUEST"}), Take());
    // The list still held names the profile the printer no longer has.
    t.Call(u"DeleteProfileRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("PROFILE-DOESNT-EXIST", t.Get(u"outcome"));
    // Not needed for a fresh answer, but it ensures that the text searched below can only come
    // from the new list request.
    t.Remove(u"OriginalList");
    t.Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ(std::string::npos, t.Get(u"OriginalList").find("plain-80.icc"));
}

// A run's stages as the pages poll them, until it ends (DONE, CANCELED,
// FAILED) or five seconds pass.
std::vector<std::string> Follow(Ticket& t, const std::string& operation) {
    // Only changes are recorded, so a stage polled many times appears once. With a pause between
    // polls a short stage can be passed over, so callers check the last stage and a minimum
    // number, not an exact sequence.
    std::vector<std::string> stages;
    t.Set(u"GetStatusRequest.OperationId", operation);
    // A steady clock is not moved by changes to the system time. If the time runs out, the last
    // entry is not a final stage and the caller's check fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        HRESULT hr;
        const std::string process = Field(t.Call(u"GetStatusRequest", &hr), "process");
        EXPECT_EQ(S_OK, hr) << t.Get(u"outcome");
        if (FAILED(hr)) break;
        if (stages.empty() || stages.back() != process) stages.push_back(process);
        if (process == "DONE" || process == "CANCELED" || process == "FAILED") break;
        usleep(5000);
    }
    return stages;
}

TEST_F(TicketSim, ACalibrationRunsThroughItsStagesToDoneAndACancelledOneEnds) {
    Control("stage 40");
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    // These texts are only markers: the test asks whether the keys are still present, and no step
    // here reads them as lists.
    t.Set(u"OriginalList", "cached");
    t.Set(u"OriginalCategoryList", "cached");
    t.Set(u"NewCalibrationRequest.MediumId", "plain-80");
    HRESULT hr;
    const std::string started = t.Call(u"NewCalibrationRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_FALSE(t.Has(u"OriginalList")) << "a calibration makes the cached lists stale";
    EXPECT_FALSE(t.Has(u"OriginalCategoryList"));
    // The answer's operation id is what all later status and cancel requests refer to; the printer
    // chooses it.
    const std::string id = Field(started, "OperationId");
    ASSERT_FALSE(id.empty()) << started;
    const auto sent = Bodies(qv::test::SimTable(Control("messages")), "NEW-CALIBRATION-REQUEST");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("plain-80", Element(sent[0], "MediumId"));
    EXPECT_NE(std::string::npos, sent[0].find(" date=\"")) << sent[0];
    const auto stages = Follow(t, id);
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ("DONE", stages.back());
    // A run that nobody cancelled must not pass through the cancelling stage.
    EXPECT_EQ(stages.end(), std::find(stages.begin(), stages.end(), "CANCELLING"));

    // A run cancelled on its way ends CANCELED; a second cancel is the
    // printer's refusal, not a success.
    Control("stage 400");
    const std::string other = Field(t.Call(u"NewCalibrationRequest", &hr), "OperationId");
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(id, other);
    t.Set(u"CancelRequest.OperationId", other);
    t.Call(u"CancelRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ("CANCELED", Follow(t, other).back());
    // The run has already ended. The exchange itself works, so the code is S_OK and the refusal
    // shows only in the outcome.
    t.Call(u"CancelRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("ERROR-IN-PARAMS", t.Get(u"outcome"));

    // A medium the printer lacks starts nothing and keeps the cached lists.
    t.Set(u"OriginalList", "cached");
    t.Set(u"NewCalibrationRequest.MediumId", "nowhere");
    const std::string refused = t.Call(u"NewCalibrationRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("UNDEFINED-MEDIUM", t.Get(u"outcome"));
    EXPECT_NE(std::string::npos, refused.find("NEW-CALIBRATION-RESPONSE"));
    EXPECT_EQ("cached", t.Get(u"OriginalList"));
    t.Set(u"GetStatusRequest.OperationId", "9999");
    t.Call(u"GetStatusRequest", &hr);
    EXPECT_EQ("UNKNOWN-OPERATION", t.Get(u"outcome"));
}

TEST_F(TicketSim, AnOperationIdMustBeANumberAndNothingElseIsSent) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    // Reading stops at the first character that is no digit, so "17 runs" gives 17, more lenient
    // than the property values, where "12abc" is refused. At least one digit is needed. 2147483647
    // is the largest 32-bit signed value and still passes; 4294967296 is 2 to the 32nd and is
    // refused, not wrapped to 0.
    struct Case {
        const char* text;
        const char* sent;  // null: refused before sending
    };
    const Case cases[] = {{"17", "17"},        {"  -3", "-3"},   {"17 runs", "17"}, {"abc", nullptr},
                          {"-", nullptr},      {" x1", nullptr}, {"", nullptr},     {"4294967296", nullptr},
                          {"2147483647", "2147483647"}};
    for (const char16_t* method : {u"GetStatusRequest", u"CancelRequest"}) {
        const std::string name = qv::ToUtf8(method);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " '" + c.text + "'");
            Control("clear");
            t.Set(u"outcome", "before");
            // Each method reads its own key, for example "GetStatusRequest.OperationId". The
            // temporary string lives until the call returns.
            t.Set((std::u16string(method) + u".OperationId").c_str(), c.text);
            HRESULT hr;
            t.Call(method, &hr);
            const auto rows = qv::test::SimTable(Control("messages"));
            if (!c.sent) {
                EXPECT_EQ(E_FAIL, hr);
                EXPECT_EQ("ERROR", t.Get(u"outcome"));
                EXPECT_TRUE(rows.empty()) << "nothing is sent";
                continue;
            }
            // The printer need not know the operation: its refusal would be an outcome, and the
            // call still succeeds because the request was answered.
            EXPECT_EQ(S_OK, hr);
            const std::string element = name == "GetStatusRequest" ? "GET-STATUS-REQUEST" : "CANCEL-REQUEST";
            const auto sent = Bodies(rows, element);
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(c.sent, Field(sent[0], "OperationId"));
        }
    }
}

// The footer's TIFF as a reader sees it.
struct Footer {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    uint32_t logoPixel = 0;  // ABGR at x 50, y 50, inside the logo's area
};

Footer DecodeFooter(const std::string& base64, const std::string& folder) {
    Footer f;
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    const std::string path = folder + "/footer.tif";
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // TIFFOpen below reads it complete.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    g_free(bytes);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &f.unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yres);
    // Widening the width first makes the product a size_t and not a 32-bit one. The expected
    // footer needs 2362 * 118 = 278,716 pixels.
    std::vector<uint32_t> raster(size_t(f.width) * f.height);
    // The size test keeps the sampled pixel within the raster. The top-left orientation makes row
    // 50 count from the top, where the reader's usual order starts at the bottom; at a width of
    // 2362 the pixel has index 118,150.
    if (f.width > 50 && f.height > 50 &&
        TIFFReadRGBAImageOriented(tif, f.width, f.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        f.logoPixel = raster[50 * size_t(f.width) + 50];
    TIFFClose(tif);
    return f;
}

std::string Decoded(const std::string& base64) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    // Built with its length, so zero bytes in the decoded data do not cut it short.
    std::string out(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return out;
}

// What every profiling below asks at least.
void ProfilingKeys(Ticket& t) {
    t.Set(u"NewProfileRequest.MediumId", "photo-gloss");
    t.Set(u"FriendlyName", "Colour printer");
    t.Set(u"PrinterModel", "Model 44");
    t.Set(u"ProfilingKey.ColorSpace", "RGB");
}

TEST_F(TicketSim, AProfilingCarriesItsFooterAndItsOwnKeysToThePrinter) {
    Control("stage 30");
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    ProfilingKeys(t);
    t.Set(u"NewProfileRequest.paperName", "Glossy Photo");
    t.Set(u"NewProfileRequest.workflowKind", "PRINT_AND_SCAN");
    t.Set(u"NewProfileRequest.stabilizationTime", "12");
    t.Set(u"ProfilingTicket.profileName", "Gloss RGB");
    // Given as plain text in the container and sent as base64, which is why the checks decode the
    // elements before comparing.
    t.Set(u"ProfilingTicket.Preset", "preset bytes");
    t.Set(u"ProfilingTicket.Header", "header bytes");
    t.Set(u"OriginalList", "cached");
    HRESULT hr;
    const std::string started = t.Call(u"NewProfileRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_FALSE(t.Has(u"OriginalList"));
    const std::string id = Field(started, "OperationId");
    ASSERT_FALSE(id.empty()) << started;
    const auto sent = Bodies(qv::test::SimTable(Control("messages")), "NEW-PROFILE-REQUEST");
    ASSERT_EQ(1u, sent.size());
    const std::string& body = sent[0];
    EXPECT_EQ("preset bytes", Decoded(Element(body, "Preset")));
    EXPECT_EQ("header bytes", Decoded(Element(body, "Header")));
    EXPECT_EQ("RGB", Element(body, "ColorSpace"));
    EXPECT_NE(std::string::npos, body.find("stabilizationTime=\"12\"")) << body.substr(0, 400);
    EXPECT_NE(std::string::npos, body.find("profileName=\"Gloss RGB\""));
    const Footer f = DecodeFooter(Element(body, "Footer"), MakeDir("footer"));
    // At 300 dots per inch 2362 by 118 pixels are 200 by 10 millimetres: 2362 / 300 * 25.4 is
    // 199.98 and 118 / 300 * 25.4 is 9.99.
    EXPECT_EQ(2362u, f.width);
    EXPECT_EQ(118u, f.height);
    EXPECT_EQ(3, f.samples);
    EXPECT_EQ(8, f.bits);
    EXPECT_EQ(PHOTOMETRIC_RGB, f.photometric);
    EXPECT_EQ(RESUNIT_INCH, f.unit);
    EXPECT_FLOAT_EQ(300.f, f.xres);
    EXPECT_FLOAT_EQ(300.f, f.yres);
    EXPECT_EQ(0xFFFFFFFFu, f.logoPixel) << "no plug-in folder: no logo, white";
    EXPECT_EQ("2362 118 3 8 RGB 300 300\n", Control("footer")) << "as the printer decodes it";
    EXPECT_EQ("DONE", Follow(t, id).back());

    // A scan alone prints no chart: no footer; an absent profile name goes
    // out empty.
    Control("clear");
    // The rest of the container stays as it was, so the missing footer is due to the workflow
    // alone.
    t.Set(u"NewProfileRequest.workflowKind", "SCAN_ONLY");
    t.Remove(u"ProfilingTicket.profileName");
    t.Call(u"NewProfileRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    const auto scan = Bodies(qv::test::SimTable(Control("messages")), "NEW-PROFILE-REQUEST");
    ASSERT_EQ(1u, scan.size());
    // Searching for the end of the tag finds the element under any prefix.
    EXPECT_EQ(std::string::npos, scan[0].find("Footer>"));
    EXPECT_EQ("none\n", Control("footer"));
    EXPECT_NE(std::string::npos, scan[0].find("profileName=\"\""));
}

// A 24-bit BMP of one colour, as the archive holds the logo.
std::string Bmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    // BMP rows are padded to a multiple of four bytes: three pixels take 9 bytes and are stored as
    // 12. A width of 120 gives exactly 360, so the 120 by 90 logo has 54 + 360 * 90 = 32,454
    // bytes.
    const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u, size = 54 + row * uint32_t(height);
    std::string bmp(size, '\0');
    // Writes the lowest byte first, as the format demands, whatever the machine's own byte order.
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) bmp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B', bmp[1] = 'M';
    // The file size, the offset of the pixels after both headers (14 + 40 = 54), the size of the
    // second header, then width and height. The next line adds one plane and 24 bits per pixel.
    // Fields not written stay zero, which means no compression.
    put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, uint32_t(width), 4), put(22, uint32_t(height), 4);
    put(26, 1, 2), put(28, 24, 2);
    // Pixels are stored as blue, green, red, so blue goes into the lowest byte. Rows would run
    // from the bottom up, but with a single colour the order does not show.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(54 + y * row + x * 3, uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16, 3);
    return bmp;
}

// The footer's logo comes from the colour centre's archive in the plug-in
// folder; a folder without the archive, or an archive the setting's token
// does not open, gives a footer without a logo, and the profiling goes on.
TEST_F(TicketSim, TheFootersLogoComesFromTheColourCentresArchive) {
    char16_t appData[MAX_PATH + 1] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData));
    // Where the archive facade lets a script read: the user's product folder.
    const std::string folder = qv::fs::NativePath(std::u16string(appData) + u"/QV/Tessaly/plugins") + "/";
    ASSERT_TRUE(qv::test::WriteFile(folder + "logo.bmp", Bmp(120, 90, 255, 0, 0)));
    const std::u16string token = u"{5B0E2C41-8D7A-4F36-9E12-6A4C0B3D7F58}";
    {
        qv::ComPtr<ISecuredArchive> a;
        ASSERT_EQ(S_OK, a.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, a->put_archive(qv::Bstr(qv::ToUtf16(folder + "qvcc.zip"))));
        // The token is set before the file is added, and the same value later has to be in the
        // registry for the ticket to read the logo. The file is stored under a name of its own,
        // not as logo.bmp.
        ASSERT_EQ(S_OK, a->put_authorizationToken(qv::Bstr(token)));
        ASSERT_EQ(S_OK, a->AddFile(qv::Bstr(qv::ToUtf16(folder + "logo.bmp")), qv::Bstr(u"vellmar\\images\\qv.bmp"), 0));
    }
    auto setText = [](const char16_t* key, const char16_t* name, const std::u16string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        // The size is in bytes and includes the terminating zero: two bytes for each character
        // plus two.
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
        RegCloseKey(k);
    };
    const char16_t kPlugins[] = u"SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";
    // The plug-in file itself is not created; its path only tells which folder to search for the
    // archive. The first pixel value reads, from the top byte down, opaque, no blue, no green,
    // full red; the other two cases expect plain white.
    const struct {
        const char* what;
        std::string plugin;  // the registered plug-in file, in the folder the archive is looked for
        std::u16string token;
        uint32_t pixel;      // ABGR
    } cases[] = {
        {"the archive's logo", folder + "Vellmar.dll", token, 0xFF0000FFu},
        {"a token that does not open it", folder + "Vellmar.dll", u"{00000000-0000-0000-0000-000000000000}", 0xFFFFFFFFu},
        {"no archive in the folder", MakeDir("empty") + "/Vellmar.dll", token, 0xFFFFFFFFu},
    };
    // One ticket serves all the cases, so the path and the token must be read again for each
    // profiling for the cases to differ.
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    ProfilingKeys(t);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setText(kPlugins, u"Vellmar", qv::ToUtf16(c.plugin));
        setText(u"SOFTWARE\\Corvanne\\Vellmar", u"ArchiveToken", c.token);
        Control("clear");
        HRESULT hr;
        t.Call(u"NewProfileRequest", &hr);
        // A logo that cannot be had must not stop the profiling: all three cases start one, and
        // only the footer's picture differs.
        ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
        EXPECT_EQ("OK", t.Get(u"outcome"));
        const auto sent = Bodies(qv::test::SimTable(Control("messages")), "NEW-PROFILE-REQUEST");
        ASSERT_EQ(1u, sent.size());
        const Footer f = DecodeFooter(Element(sent[0], "Footer"), MakeDir("footer" + std::to_string(++n)));
        EXPECT_EQ(2362u, f.width);
        EXPECT_EQ(c.pixel, f.logoPixel) << std::hex << f.logoPixel;
    }
}

TEST_F(TicketSim, AProfilingWithAKeyThatIsNoneOfItsValuesSendsNothing) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    // A complete and valid set. Each case starts from it and spoils a single key, so the refusal
    // can be put down to that key.
    const std::pair<const char16_t*, const char*> base[] = {
        {u"NewProfileRequest.MediumId", "photo-gloss"}, {u"FriendlyName", "Colour printer"},
        {u"PrinterModel", "Model 44"}, {u"ProfilingKey.ColorSpace", "CMYK"}};
    const std::pair<const char16_t*, const char*> bad[] = {{u"ProfilingKey.ColorSpace", "PRINTER_RGB"},
                                                           {u"ProfilingKey.Quality", "splendid"},
                                                           {u"ProfilingKey.GlossEnhancer", "shiny"},
                                                           {u"ProfilingKey.MaximumDetail", "all"},
                                                           {u"NewProfileRequest.workflowKind", "PRINT_TWICE"},
                                                           {u"NewProfileRequest.stabilizationTime", "soon"},
                                                           {u"PrinterModel", ""},
                                                           {u"FriendlyName", ""},
                                                           {u"ProfilingKey.ColorSpace", ""}};
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(qv::ToUtf8(key) + "=" + value);
        for (const auto& [k, v] : base) t.Set(k, v);
        // The optional keys are not part of the base set, so a bad value from the case before has
        // to be removed by hand.
        for (const char16_t* k : {u"ProfilingKey.Quality", u"ProfilingKey.GlossEnhancer", u"ProfilingKey.MaximumDetail",
                                  u"NewProfileRequest.workflowKind", u"NewProfileRequest.stabilizationTime"})
            t.Remove(k);
        // Set last, because some of the bad values replace one from the base set.
        t.Set(key, value);
        Control("clear");
        HRESULT hr;
        t.Call(u"NewProfileRequest", &hr);
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_EQ("ERROR", t.Get(u"outcome"));
        EXPECT_TRUE(qv::test::SimTable(Control("messages")).empty());
    }
}

// Every start and status request is run against every kind of bad answer, apart from the huge one,
// which is tried with the calibration alone. After each the simulator goes back to normal.
TEST_F(TicketSim, BadAnswersToTheRunRequestsEndInErrorInBoundedTime) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    // Keys for all three requests are set at once, so that none is refused for lack of a value
    // before it reaches the printer.
    t.Set(u"NewCalibrationRequest.MediumId", "plain-80");
    t.Set(u"GetStatusRequest.OperationId", "1");
    t.Set(u"NewProfileRequest.MediumId", "plain-80");
    t.Set(u"FriendlyName", "Colour printer");
    t.Set(u"PrinterModel", "Model 44");
    t.Set(u"ProfilingKey.ColorSpace", "RGB");
    struct Case {
        const char* control;
        HRESULT hr;
        const char* outcome;
    };
    // An answer out of the outcome table, or with none, is no success.
    const Case cases[] = {{"garble truncated", E_FAIL, "ERROR"}, {"garble crossed", E_FAIL, "ERROR"},
                          {"garble deep", E_FAIL, "ERROR"},      {"garble huge", E_FAIL, "ERROR"},
                          {"garble range", E_FAIL, "ERROR"},     {"garble missing", E_FAIL, "ERROR"},
                          {"garble trailing", S_OK, "OK"},       {"garble fault", E_FAIL, "ERROR"},
                          {"fail", E_FAIL, "ERROR"},             {"drop", E_FAIL, "ERROR"}};
    for (const char16_t* method : {u"NewCalibrationRequest", u"GetStatusRequest", u"NewProfileRequest"}) {
        for (const Case& c : cases) {
            // The 100 MB answer once: it costs the transport seconds.
            if (std::string(c.control) == "garble huge" && method != std::u16string(u"NewCalibrationRequest")) continue;
            SCOPED_TRACE(qv::ToUtf8(method) + ": " + c.control);
            // The simulator repeats a command it has taken. A misspelt one would otherwise leave
            // it answering normally and the case would test nothing.
            ASSERT_EQ(c.control, Control(c.control).substr(0, std::string(c.control).size()));
            t.Set(u"OriginalList", "cached");
            t.Set(u"outcome", "before");
            const auto begun = std::chrono::steady_clock::now();
            HRESULT hr;
            t.Call(method, &hr);
            // The SOAP wrapper reads the 100 MB answer whole before refusing it.
            const auto bound = std::string(c.control) == "garble huge" ? std::chrono::seconds(60) : std::chrono::seconds(10);
            EXPECT_LT(std::chrono::steady_clock::now() - begun, bound);
            EXPECT_EQ(c.hr, hr);
            EXPECT_EQ(c.outcome, t.Get(u"outcome"));
            // The check is left out for the one case that succeeds, since a successful start
            // removes the held list.
            if (FAILED(c.hr)) {
                EXPECT_EQ("cached", t.Get(u"OriginalList")) << "a failed start keeps the cached lists";
            }
            Control("normal");
        }
    }
}

// What the installation registers: both classes by their ProgIDs, so a page
// creates them by name.
TEST(TicketInstall, TheInstallationRegistersTheTicketAndItsContainer) {
    // A plain test without the fixture: it needs neither printer nor discovery, only a root of its
    // own to install into.
    qv::test::ScopedRoot root;
    ASSERT_TRUE(qv::test::Install(root.path() + "/install.out"));
    qv::test::ExpectClassRegistered({.clsid = &CLSID_TicketComm, .description = u"TicketComm Class",
                                     .progId = u"RAZAD.TicketComm.1", .versionIndependent = u"RAZAD.TicketComm",
                                     .threading = u"Apartment", .typeLib = &LIBID_TicketLinkLib, .module = "qvlcTicketLink"});
    // The container is registered for both threading models, the ticket above for apartments only,
    // and each comes from its own module with its own type library.
    qv::test::ExpectClassRegistered({.clsid = &CLSID_ICCParametersContainerImpl,
                                     .description = u"ICCParametersContainerImpl Class",
                                     .progId = u"RAZAD.ICCParameters.1", .versionIndependent = u"RAZAD.ICCParameters",
                                     .threading = u"Both", .typeLib = &LIBID_ICCParametersLib, .module = "qvlcIccParams"});
}

}  // namespace
}  // namespace tickettest
