// The ticket object by name, as the colour centre's pages call it, against
// the simulated colour printer on a loopback address of the test's own:
// binding, the medium list with categories and display names, a medium's
// properties, the list's version and the loaded medium, custom media and
// profiles.
#include <string>
#include <vector>

#include "cupsd_peer.h"
#include "installation.h"
#include "jcsim_control.h"
#include "peer.h"
#include "spool/spool.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

class TicketSim : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        address_ = OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        ASSERT_NO_FATAL_FAILURE(AddPrinter(address_));
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    // The requests since the last look: service and body element.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        for (const auto& row : qv::test::SimTable(Control("messages")))
            if (row.size() == 6) out.push_back(row[0] + " " + row[3]);
        Control("clear");
        return out;
    }
    std::string address_;
    qv::test::PeerProcess sim_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(TicketSim, ABoundTicketListsEveryMediumWithCategoryAndDisplayNames) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    EXPECT_EQ("OK", t.Get(u"outcome"));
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
    EXPECT_NE(std::string::npos, t.Get(u"OriginalList").find(":CategoryId>plain</"));
    EXPECT_TRUE(t.Has(u"OriginalCategoryList"));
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
    t.Call(u"GetMediumPropertiesRequest", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    // The simulator sends no properties at all.
    for (const char16_t* key : {u"PenToRib", u"DonorPenToRib", u"InkVolume", u"CutterCanChange", u"ScanningSupported",
                                u"ProfilingSupported", u"StarWheelPos", u"DryTimePreset"})
        EXPECT_EQ("NOT-SUPPORTED", t.Get(key)) << qv::ToUtf8(key);
    EXPECT_EQ("true", t.Get(u"cutterSupported"));
    EXPECT_EQ("false", t.Get(u"GlossEnhancerSupported"));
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
    Control("bump");
    t.Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ("2", t.Get(u"GetMediumListVersionRequest.Version"));

    Take();
    t.Call(u"GetLoadedMedium", &hr);
    ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ("plain-80", t.Get(u"loadedMediumId"));
    EXPECT_EQ("Plain Paper 80 g", t.Get(u"loadedMedium"));
    EXPECT_EQ("Plain papers", t.Get(u"loadedMediumCategory"));
    EXPECT_EQ(3u, Take().size()) << "the sources, the list and its categories";
    t.Call(u"GetLoadedMedium", &hr);
    const auto again = Take();
    ASSERT_EQ(1u, again.size()) << "both lists are cached";
    EXPECT_EQ("remote ENUM-MEDIA-SOURCES-REQUEST", again[0]);

    // The loaded medium named again changes nothing on the printer.
    t.Set(u"mediumId", "plain-80");
    t.Call(u"ChangeLoadedPaperTypeRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("OK", t.Get(u"outcome"));
    EXPECT_EQ(1u, Take().size());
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
    ASSERT_NO_FATAL_FAILURE(AddPrinter(other, {u"paper.management"}));
    EXPECT_EQ(E_FAIL, t.Bind(other));
    EXPECT_EQ("ERROR", t.Get(u"outcome"));
    EXPECT_EQ(E_FAIL, t.Bind("127.0.0.254")) << "no device there";
    Take();
    t.Call(u"GetMediumListVersionRequest", &hr);
    EXPECT_EQ(S_OK, hr);
    t.Call(u"GetLoadedMedium", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(4u, Take().size()) << "both services still reach the first printer";
}

// Custom media on the printer and in the paper lists of two queues of one
// device on a private cupsd.
class TicketMediaSim : public TicketSim {
protected:
    void SetUp() override {
        TicketSim::SetUp();
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string backend = u"cups";
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(backend.c_str()),
                       static_cast<DWORD>((backend.size() + 1) * 2));
        RegCloseKey(k);
        std::string err;
        ASSERT_TRUE(cupsd_.Start(&err)) << err;
        for (const auto& [name, uri] : {std::pair{"PlotA", "socket://192.0.2.7:9100"}, {"PlotB", "socket://192.0.2.7:9101"}}) {
            std::string out;
            ASSERT_TRUE(cupsd_.AddQueue(name, uri, "Corvanne Plotara T1200", &out)) << out;
        }
    }
    void TearDown() override {
        cupsd_.Stop();
        TicketSim::TearDown();
    }
    // The queue's entries: "id name" each, in number order.
    static std::vector<std::string> Papers(const std::u16string& queue) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        std::u16string n = queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d));
        auto text = [&](const std::u16string& key, const char16_t* name) {
            char16_t buf[256] = {};
            DWORD type = 0, needed = 0;
            if (GetPrinterDataExW(h, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed))
                return std::string("absent");
            return qv::ToUtf8(buf);
        };
        DWORD count = 0, type = 0, needed = 0;
        GetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"PaperCount", &type, reinterpret_cast<LPBYTE>(&count),
                          sizeof count, &needed);
        std::vector<std::string> out;
        for (DWORD i = 1; i <= count; ++i) {
            const std::u16string key = u"PrinterDriverData\\PaperList\\Paper" + qv::ToUtf16(std::to_string(i));
            out.push_back(text(key, u"Id") + " " + text(key, u"Name") + " " + text(key, u"OriginalPaperId"));
        }
        ClosePrinter(h);
        return out;
    }
    qv::test::CupsdPeer cupsd_;
};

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
    EXPECT_TRUE(Papers(u"PlotA").empty());
    EXPECT_TRUE(Papers(u"PlotB").empty());
    EXPECT_EQ(std::string::npos, Control("media").find(id));
}

TEST_F(TicketSim, AProfileIsDeletedOnceAndThenIsNoLongerThere) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    HRESULT hr;
    t.Call(u"GetMediumListRequest", &hr);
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
    t.Remove(u"OriginalList");
    t.Call(u"GetMediumListRequest", &hr);
    EXPECT_EQ(std::string::npos, t.Get(u"OriginalList").find("plain-80.icc"));
}

// What the installation registers: both classes by their ProgIDs, so a page
// creates them by name.
TEST(TicketInstall, TheInstallationRegistersTheTicketAndItsContainer) {
    qv::test::ScopedRoot root;
    ASSERT_TRUE(qv::test::Install(root.path() + "/install.out"));
    qv::test::ExpectClassRegistered({.clsid = &CLSID_TicketComm, .description = u"TicketComm Class",
                                     .progId = u"RAZAD.TicketComm.1", .versionIndependent = u"RAZAD.TicketComm",
                                     .threading = u"Apartment", .typeLib = &LIBID_TicketLinkLib, .module = "qvlcTicketLink"});
    qv::test::ExpectClassRegistered({.clsid = &CLSID_ICCParametersContainerImpl,
                                     .description = u"ICCParametersContainerImpl Class",
                                     .progId = u"RAZAD.ICCParameters.1", .versionIndependent = u"RAZAD.ICCParameters",
                                     .threading = u"Both", .typeLib = &LIBID_ICCParametersLib, .module = "qvlcIccParams"});
}

}  // namespace
}  // namespace tickettest
