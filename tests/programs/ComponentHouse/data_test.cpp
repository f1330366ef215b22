// The host's component list keeps the document's order: the host loads
// its components in that order on every start.
#include <string>
#include "ComponentHouseData.h"
#include "comtest.h"
#include "qvtest.h"

namespace {

using Data = qv::test::ComTest;

// Makes one component's markup from an index: 0 gives the name CA and the ProgID RADIZ.CA.1, 25
// gives CZ. Past 25 the name is no longer a letter.
std::u16string Component(int i) {
    std::u16string n = u"C" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    return u"<Component><FriendlyName>" + n + u"</FriendlyName><ProgID>RADIZ." + n + u".1</ProgID><InitString></InitString>"
           u"<Lifetime>AlwaysLoaded</Lifetime></Component>";
}

// The built-in ProgIDs are not in alphabetical order, so a list that sorted its entries would fail
// here.
TEST_F(Data, ComponentsKeepTheDocumentsOrder) {
    componenthouse::ComponentHouseData built;
    ASSERT_TRUE(built.Init("unused"));
    EXPECT_EQ("RADIZ.PrintersFolder.1;RADIZ.EventManagerEx.1;RADIZ.WFSynthesizer.1;RADIZ.Listener.1;RADIZ.CHController.1;",
              built.GetProgIDs());
    // Each loadMap call must add to what earlier calls loaded.
    componenthouse::ComponentHouseData many;
    std::string expected;
    for (int i = 0; i < 26; ++i) {
        ASSERT_TRUE(many.loadMap(Component(i)));
        expected += "RADIZ.C" + std::string(1, static_cast<char>('A' + i)) + ".1;";
    }
    EXPECT_EQ(expected, many.GetProgIDs());
}

}  // namespace
