// Names and other texts that carry markup, quotes, commas or non-ASCII
// characters are stored, found and replaced like any other, and never
// change what a query selects.
#include "portmap_fixture.h"

namespace portmaptest {
namespace {

using Ids = std::vector<std::u16string>;

const char16_t* const kNames[] = {
    u"Plot & Co", u"O'Brien's plotter", u"<Device>x</Device>", u"Hall 3, floor 2", u"Müller Büro 東京",
    u"x' or '1'='1", u"say \"hi\" & 'bye'", u"a]|[b", u"&amp;",
};

TEST_F(PortMapTest, EveryNameIsStoredFoundAndReplacedExactly) {
    auto map = MakePortMap();
    // Bystanders that a query built from the name must not reach.
    ASSERT_EQ(S_OK, map->Add(Device(u"K1", u"Keep one", u"M").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"K2", u"1", u"M").get()));
    int n = 0;
    for (const char16_t* name : kNames) {
        SCOPED_TRACE(qv::ToUtf8(name));
        const std::u16string first = u"N" + qv::ToUtf16(std::to_string(n)) + u"a";
        const std::u16string second = u"N" + qv::ToUtf16(std::to_string(n)) + u"b";
        ++n;
        ASSERT_EQ(S_OK, map->Add(Device(first, name, u"Plotter, big").get()));
        EXPECT_EQ(Ids{first}, Matching(map.get(), Device({}, name).get()));

        qv::ComPtr<IIterator> l;
        ASSERT_EQ(S_OK, map->GetMatchingDevices(Device(first).get(), l.put()));
        auto found = Walk(l.get());
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(name, Get(found[0].get(), &IContent::get_FriendlyName));
        EXPECT_EQ(u"Plotter, big", Get(found[0].get(), &IContent::get_Model));

        // A new device of the same name replaces the old one, and only it.
        ASSERT_EQ(S_OK, map->Add(Device(second, name).get()));
        EXPECT_EQ(Ids{second}, Matching(map.get(), Device({}, name).get()));
        EXPECT_EQ((Ids{u"K1", u"K2", second}), AllPortIds(map.get()));
        ASSERT_EQ(S_OK, map->Remove(Device(second).get()));
    }
    // The model with a comma comes back whole from a multi-device match.
    ASSERT_EQ(S_OK, map->Add(Device(u"C1", u"c1", u"Plotter, big").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"C2", u"c2", u"Plotter, big").get()));
    EXPECT_EQ((Ids{u"C1", u"C2"}), Matching(map.get(), Device({}, {}, u"Plotter, big").get()));
}

TEST_F(PortMapTest, PortIdsWithQuotesAndMarkupSelectOnlyTheirDevice) {
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"K1", u"k").get()));
    for (const char16_t* id : kNames) {
        SCOPED_TRACE(qv::ToUtf8(id));
        ASSERT_EQ(S_OK, map->Add(Device(id).get()));
        EXPECT_EQ(Ids{id}, Matching(map.get(), Device(id).get()));
        auto strip = Device(id, u"", u"m");
        WithService(strip.get());
        ASSERT_EQ(S_OK, map->Remove(Device(id).get()));
        EXPECT_EQ(Ids{u"K1"}, AllPortIds(map.get()));
    }
}

}  // namespace
}  // namespace portmaptest
