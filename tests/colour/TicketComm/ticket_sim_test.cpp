// The ticket object by name, as the colour centre's pages call it, against
// the simulated colour printer on a loopback address of the test's own:
// binding, the medium list with categories and display names, a medium's
// properties, the list's version and the loaded medium.
#include <string>
#include <vector>

#include "installation.h"
#include "jcsim_control.h"
#include "peer.h"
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
