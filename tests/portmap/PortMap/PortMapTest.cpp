// The port map as its callers use it: created by ProgID, devices added,
// found by any set of properties, updated, stripped, removed and cleared.
#include <sys/stat.h>
#include "portmap_fixture.h"
#include "registration.h"
#include "registry/registry.h"

namespace portmaptest {
namespace {

using Ids = std::vector<std::u16string>;

// The records the map answers for a port id.
std::vector<qv::ComPtr<IContent>> Stored(IPortMap* map, const char16_t* id) {
    qv::ComPtr<IIterator> l;
    EXPECT_EQ(S_OK, map->GetMatchingDevices(Device(id).get(), l.put()));
    return Walk(l.get());
}

// The record's text form.
std::u16string XmlOf(IContent* c) {
    Bstr b;
    qv::ComPtr<IContentXML> form;
    EXPECT_EQ(S_OK, c->QueryInterface(IID_IContentXML, form.put_void()));
    if (form) form->ToXML(b.put());
    return b.str();
}

TEST_F(PortMapTest, ANewProfileGetsAnEmptyMapAndTheClassAnswersOnlyItsInterface) {
    struct stat st;
    ASSERT_NE(0, stat(ArchiveFile().c_str(), &st));
    auto map = MakePortMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(0, stat(ArchiveFile().c_str(), &st));
    EXPECT_EQ(0, stat((ArchiveFile() + ".sig").c_str(), &st));
    EXPECT_TRUE(AllPortIds(map.get()).empty());

    qv::ComPtr<IUnknown> t;
    EXPECT_EQ(E_NOINTERFACE, map->QueryInterface(IID_ITransaction, t.put_void()));
    qv::ComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, map->QueryInterface(IID_IDispatch, d.put_void()));
    std::u16string name = u"GetMatchingDevices";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    EXPECT_EQ(2, id);

    // A second object sees the map the first made.
    auto again = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P1").get()));
    EXPECT_EQ(Ids{u"P1"}, AllPortIds(again.get()));
    // A reader never answers from what it read before another object wrote.
    EXPECT_EQ((Ids{u"P1"}), Matching(again.get(), Device(u"P1").get()));
    ASSERT_EQ(S_OK, map->Update([] {
        auto d = Device(u"P1", {}, u"M2");
        WithService(d.get());
        return d;
    }().get()));
    EXPECT_EQ((Ids{u"P1"}), Matching(again.get(), Device({}, {}, u"M2").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P2").get()));
    EXPECT_EQ((Ids{u"P1", u"P2"}), AllPortIds(again.get()));
    ASSERT_EQ(S_OK, map->Clear());
    EXPECT_TRUE(AllPortIds(again.get()).empty());
}

TEST_F(PortMapTest, TheClassIsRegisteredUnderItsIdentities) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_PortMap, .description = u"PortMap Class", .progId = u"RADIZ.PortMap.1",
                                     .versionIndependent = u"RADIZ.PortMap", .threading = u"Apartment",
                                     .appId = &APPID_PortMapApp, .typeLib = &LIBID_PortMapLib});
    qv::test::ExpectAppIdRegistered(APPID_PortMapApp, u"Fendrel2");
}

TEST_F(PortMapTest, AddKeepsTheFirstRecordOfAPortIdAndReplacesADeviceOfTheSameName) {
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P1", u"Office", u"M1").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P1", u"Other", u"M2").get()));
    auto found = Stored(map.get(), u"P1");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(u"M1", Get(found[0].get(), &IContent::get_Model));

    ASSERT_EQ(S_OK, map->Add(Device(u"P2", u"Lab").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P3", u"Office").get()));
    EXPECT_EQ((Ids{u"P2", u"P3"}), AllPortIds(map.get()));
}

TEST_F(PortMapTest, QueriesSelectByPortIdByEverySetPropertyOrEverything) {
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P1", u"A", u"Plotter 5").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P2", u"B", u"Plotter 9").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P3", u"C", u"Plotter 5").get()));

    EXPECT_EQ((Ids{u"P1", u"P3"}), Matching(map.get(), Device({}, {}, u"Plotter 5").get()));
    EXPECT_EQ((Ids{u"P3"}), Matching(map.get(), Device(u"P3", {}, u"Plotter 5").get()));
    EXPECT_EQ((Ids{u"P2"}), Matching(map.get(), Device(u"P2").get()));
    EXPECT_EQ((Ids{u"P1", u"P2", u"P3"}), AllPortIds(map.get()));

    // No match: S_FALSE, and the caller's pointer stays as it was.
    IIterator* sentinel = reinterpret_cast<IIterator*>(0x1234);
    IIterator* out = sentinel;
    EXPECT_EQ(S_FALSE, map->GetMatchingDevices(Device(u"P9").get(), &out));
    EXPECT_EQ(sentinel, out);
    EXPECT_EQ(S_FALSE, map->GetMatchingDevices(Device({}, {}, u"Plotter 7").get(), &out));
    EXPECT_EQ(sentinel, out);
    EXPECT_EQ(E_POINTER, map->GetMatchingDevices(nullptr, &out));
    EXPECT_EQ(E_POINTER, map->Add(nullptr));
}

// A carriage return in a stored text survives the archive: the device is
// found, replaced and removed by it, also by an object that reads it afresh.
TEST_F(PortMapTest, TextsWithCarriageReturnsAreFoundAgain) {
    const std::u16string id = u"AB\rCD", name = u"Hall\r\nLab";
    {
        auto map = MakePortMap();
        ASSERT_EQ(S_OK, map->Add(Device(id, name).get()));
        ASSERT_EQ(S_OK, map->Add(Device(id, name).get()));
        EXPECT_EQ(Ids{id}, AllPortIds(map.get()));
    }
    auto map = MakePortMap();
    EXPECT_EQ(Ids{id}, Matching(map.get(), Device(id).get()));
    EXPECT_EQ(Ids{id}, Matching(map.get(), Device({}, name).get()));
    // A device of the same name replaces it.
    ASSERT_EQ(S_OK, map->Add(Device(u"P2", name).get()));
    EXPECT_EQ(Ids{u"P2"}, AllPortIds(map.get()));
    ASSERT_EQ(S_OK, map->Add(Device(id).get()));
    ASSERT_EQ(S_OK, MakePortMap()->Remove(Device(id).get()));
    EXPECT_EQ(Ids{u"P2"}, AllPortIds(MakePortMap().get()));
}

// The whole list gives every stored text as a lookup of its device does:
// markup, references, blanks, line ends and characters outside the BMP, in
// device and service fields.
TEST_F(PortMapTest, TheWholeListReadsEveryTextAsALookupByPortIdDoes) {
    const std::u16string texts[] = {u"a & <b> \"c\" 'd'", u" ", u"  both ends  ", u"Hall\r\nLab\tEnd", u"\U0001D11E \u00E9\u4E2D",
                                    u"]]> &amp; &#13;", u"\n"};
    auto map = MakePortMap();
    int n = 0;
    for (const std::u16string& text : texts) {
        auto d = Device(u"P" + qv::ToUtf16(std::to_string(n++)), u"Name " + text, text);
        Put(d.get(), &IContent::put_OtherInfo, text);
        WithService(d.get(), u"S" + text, text);
        ASSERT_EQ(S_OK, map->Add(d.get()));
    }
    qv::ComPtr<IIterator> all;
    ASSERT_EQ(S_OK, map->GetMatchingDevices(MakeRecord(u"RADIZ.DeviceContent.1").get(), all.put()));
    auto listed = Walk(all.get());
    ASSERT_EQ(std::size(texts), listed.size());
    for (auto& d : listed) {
        const std::u16string id = Get(d.get(), &IContent::get_PortID);
        auto found = Stored(map.get(), id.c_str());
        ASSERT_EQ(1u, found.size()) << qv::ToUtf8(id);
        EXPECT_EQ(XmlOf(found[0].get()), XmlOf(d.get())) << qv::ToUtf8(id);
    }
    EXPECT_EQ(texts[0], Get(listed[0].get(), &IContent::get_OtherInfo));
}

// A lookup by port id gives the record as its stored text reads back, both
// while the map is searched by path and once it answers from its index.
TEST_F(PortMapTest, ALookupByPortIdReadsTheStoredTextBackByPathAndByIndex) {
    const std::u16string texts[] = {u"a & <b> \"c\" 'd'", u"  both ends  ", u"Hall\r\nLab\tEnd", u"\U0001D11E \u00E9",
                                    u"]]> &amp; &#13;", u"\n"};
    auto map = MakePortMap();
    std::vector<std::pair<std::u16string, std::u16string>> stored;  // port id, text read back
    int n = 0;
    for (const std::u16string& text : texts) {
        auto d = Device(u"P" + qv::ToUtf16(std::to_string(n++)) + text, u"Name " + text, text);
        Put(d.get(), &IContent::put_OtherInfo, text);
        WithService(d.get(), u"S" + text, text);
        WithService(d.get(), u"T" + text, text);
        ASSERT_EQ(S_OK, map->Add(d.get()));
        auto back = MakeRecord(u"RADIZ.DeviceContent.1");
        ASSERT_EQ(S_OK, back.As<IContentXML>()->FromXML(Bstr(XmlOf(d.get()))));
        stored.emplace_back(Get(d.get(), &IContent::get_PortID), XmlOf(back.get()));
    }
    // More lookups than the map makes by path before it builds its index.
    for (int round = 0; round < 3; ++round)
        for (const auto& [id, text] : stored) {
            auto found = Stored(map.get(), id.c_str());
            ASSERT_EQ(1u, found.size()) << qv::ToUtf8(id);
            EXPECT_EQ(text, XmlOf(found[0].get())) << qv::ToUtf8(id) << " round " << round;
        }
    qv::ComPtr<IIterator> none;
    EXPECT_EQ(S_FALSE, map->GetMatchingDevices(Device(u"P-none").get(), none.put()));
}

// A lookup by port id answers from the map as it is now, whichever object
// changed it, and takes the id as written (case and all).
TEST_F(PortMapTest, LookupsByPortIdFollowEveryChangeOfTheMap) {
    auto map = MakePortMap(), other = MakePortMap();
    // Asked often enough for a map to answer from more than one search.
    auto Matching = [](IPortMap* m, qv::ComPtr<IContent> query, HRESULT* hr = nullptr) {
        Ids first = portmaptest::Matching(m, query.get(), hr);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(first, portmaptest::Matching(m, query.get(), hr));
        return first;
    };
    const Ids ids = {u"P1", u"A&B<C>", u"\"q'\"", u"  spaced  ", u"\U0001F5A8x", u"USB001"};
    for (const auto& id : ids) ASSERT_EQ(S_OK, map->Add(Device(id, u"Name " + id).get()));
    for (IPortMap* m : {map.get(), other.get()})
        for (const auto& id : ids) EXPECT_EQ(Ids{id}, Matching(m, Device(id)));
    HRESULT hr = S_OK;
    for (const char16_t* missing : {u"p1", u"usb001", u"spaced", u"P"}) {
        EXPECT_TRUE(Matching(map.get(), Device(missing), &hr).empty());
        EXPECT_EQ(S_FALSE, hr);
    }

    // Update by one object, seen by the other; an unchanged update stores nothing new.
    auto changed = [] {
        auto d = Device(u"P1", {}, u"M2");
        WithService(d.get());
        return d;
    };
    ASSERT_EQ(S_OK, other->Update(changed().get()));
    auto found = Stored(map.get(), u"P1");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(u"M2", Get(found[0].get(), &IContent::get_Model));
    struct stat before, after;
    ASSERT_EQ(0, stat(ArchiveFile().c_str(), &before));
    ASSERT_EQ(S_OK, map->Update(changed().get()));
    ASSERT_EQ(0, stat(ArchiveFile().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Nor does adding a present id; what another object writes next is seen.
    ASSERT_EQ(S_OK, map->Add(Device(u"P1").get()));
    ASSERT_EQ(S_OK, other->Add(Device(u"P7").get()));
    EXPECT_EQ(Ids{u"P7"}, Matching(map.get(), Device(u"P7")));
    ASSERT_EQ(S_OK, map->Update(changed().get()));
    ASSERT_EQ(S_OK, other->Remove(Device(u"P7").get()));
    EXPECT_TRUE(Matching(map.get(), Device(u"P7")).empty());

    // Removal, a device taking another's name, a new device, and clearing.
    ASSERT_EQ(S_OK, map->Remove(Device(u"A&B<C>").get()));
    EXPECT_TRUE(Matching(other.get(), Device(u"A&B<C>"), &hr).empty());
    EXPECT_EQ(S_FALSE, hr);
    ASSERT_EQ(S_OK, other->Add(Device(u"P9", u"Name USB001").get()));
    EXPECT_TRUE(Matching(other.get(), Device(u"USB001")).empty());
    EXPECT_TRUE(Matching(map.get(), Device(u"USB001")).empty());
    EXPECT_EQ(Ids{u"P9"}, Matching(map.get(), Device(u"P9")));
    ASSERT_EQ(S_OK, map->Clear());
    EXPECT_TRUE(Matching(other.get(), Device(u"P9")).empty());
    ASSERT_EQ(S_OK, other->Add(Device(u"P9").get()));
    EXPECT_EQ(Ids{u"P9"}, Matching(map.get(), Device(u"P9")));
}

TEST_F(PortMapTest, ServicesAreStoredAndMatched) {
    auto map = MakePortMap();
    auto d = Device(u"P1", u"A");
    WithService(d.get(), u"svc-1", u"http://127.0.0.1:8090/");
    ASSERT_EQ(S_OK, map->Add(d.get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P2", u"B").get()));

    auto query = Device({});
    WithService(query.get(), {}, {});
    {
        auto s = MakeRecord(u"RADIZ.ServiceContent.1");
        Put(s.get(), &IContent::put_ServiceAddress, u"http://127.0.0.1:8090/");
        qv::ComPtr<IIterator> list;
        ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, list->Add(s.get()));
        ASSERT_EQ(S_OK, query->put_ServiceList(list.get()));
    }
    EXPECT_EQ(Ids{u"P1"}, Matching(map.get(), query.get()));

    qv::ComPtr<IIterator> l;
    ASSERT_EQ(S_OK, map->GetMatchingDevices(Device(u"P1").get(), l.put()));
    auto found = Walk(l.get());
    ASSERT_EQ(1u, found.size());
    qv::ComPtr<IUnknown> services;
    ASSERT_EQ(S_OK, found[0]->get_ServiceList(services.put()));
    auto svc = Walk(qv::ComPtr<IUnknown>(services).As<IIterator>().get());
    ASSERT_EQ(1u, svc.size());
    EXPECT_EQ(u"svc-1", Get(svc[0].get(), &IContent::get_ServiceID));
}

TEST_F(PortMapTest, RemoveDropsTheDeviceOrStripsWhatTheRecordSets) {
    auto map = MakePortMap();
    auto d = Device(u"P1", u"A", u"M1");
    WithService(d.get(), u"svc-1");
    ASSERT_EQ(S_OK, map->Add(d.get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P2", u"B", u"M2").get()));

    auto strip = Device(u"P1", {}, u"M1");
    WithService(strip.get());
    ASSERT_EQ(S_OK, map->Remove(strip.get()));
    qv::ComPtr<IIterator> l;
    ASSERT_EQ(S_OK, map->GetMatchingDevices(Device(u"P1").get(), l.put()));
    auto kept = Walk(l.get());
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(u"", Get(kept[0].get(), &IContent::get_Model));
    EXPECT_EQ(u"A", Get(kept[0].get(), &IContent::get_FriendlyName));

    // More than the port id without a service list: E_FAIL, nothing written.
    EXPECT_EQ(E_FAIL, map->Remove(Device(u"P2", {}, u"M2").get()));
    EXPECT_EQ((Ids{u"P2"}), Matching(map.get(), Device({}, {}, u"M2").get()));

    EXPECT_EQ(S_OK, map->Remove(Device(u"P1").get()));
    EXPECT_EQ(S_OK, map->Remove(Device(u"P9").get()));
    EXPECT_EQ((Ids{u"P2"}), AllPortIds(map.get()));
}

TEST_F(PortMapTest, UpdateCopiesSetPropertiesAndServicesAndClearEmptiesTheMap) {
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P1", u"A", u"M1").get()));
    ASSERT_EQ(S_OK, map->Add(Device(u"P2", u"B", u"M2").get()));

    auto change = Device(u"P1", u"B", u"M3");
    WithService(change.get(), u"svc-9", u"http://127.0.0.1:8085/");
    ASSERT_EQ(S_OK, map->Update(change.get()));
    // P2 carried the friendly name P1 takes now.
    EXPECT_EQ((Ids{u"P1"}), AllPortIds(map.get()));
    EXPECT_EQ((Ids{u"P1"}), Matching(map.get(), Device({}, u"B", u"M3").get()));

    EXPECT_EQ(E_FAIL, map->Update(Device(u"P1", {}, u"M4").get()));
    EXPECT_EQ(S_OK, map->Update(Device(u"P9", {}, u"M4").get()));

    ASSERT_EQ(S_OK, map->Clear());
    EXPECT_TRUE(AllPortIds(map.get()).empty());
    ASSERT_EQ(S_OK, map->Add(Device(u"P5").get()));
    EXPECT_EQ(Ids{u"P5"}, AllPortIds(map.get()));
}

}  // namespace
}  // namespace portmaptest
