// The store under stress: an unreadable archive, the map at its limit, and
// several processes changing the map at once.
#include <fcntl.h>
#include <algorithm>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <set>
#include "IArchives.h"
#include "portmap_fixture.h"

namespace portmaptest {
namespace {

using Ids = std::vector<std::u16string>;

std::u16string Numbered(const char* prefix, int i) { return qv::ToUtf16(prefix + std::to_string(i)); }

TEST_F(PortMapTest, AnUnreadableArchiveIsAnErrorAndANewObjectStartsAfresh) {
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P1").get()));
    // No good copy to fall back on, and the archive itself garbled.
    for (const char* end : {".bak", ".bak.sig"}) std::filesystem::remove(ArchiveFile() + end);
    ASSERT_TRUE(qv::test::WriteFile(ArchiveFile(), "PK\x03\x04 not a zip at all"));

    EXPECT_TRUE(FAILED(map->Add(Device(u"P2").get())));
    EXPECT_FALSE(ErrorText().empty());
    qv::ComPtr<IIterator> l;
    EXPECT_TRUE(FAILED(map->GetMatchingDevices(MakeRecord(u"RADIZ.DeviceContent.1").get(), l.put())));
    EXPECT_FALSE(l);
    EXPECT_TRUE(FAILED(map->Clear()));
    EXPECT_TRUE(FAILED(map->Remove(Device(u"P1").get())));

    // The next object puts an empty map in place.
    auto fresh = MakePortMap();
    EXPECT_TRUE(AllPortIds(fresh.get()).empty());
    EXPECT_EQ(S_OK, map->Add(Device(u"P3").get()));
    EXPECT_EQ(Ids{u"P3"}, AllPortIds(fresh.get()));
}

// A pass of this process over the map.
qv::ComPtr<IPortMapPass> PassOf(IPortMap* map) {
    qv::ComPtr<IPortMapPass> pass;
    EXPECT_EQ(S_OK, map->QueryInterface(IID_IPortMapPass, pass.put_void()));
    return pass;
}

// Inside a pass as outside one; one test each, so that shards run them side by side.
class FullMapTest : public PortMapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullMapTest, TheMapHolds256DevicesAndRefusesTheNext) {
    const bool inPass = GetParam();
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Clear());
    auto pass = PassOf(map.get());
    if (inPass) {
        ASSERT_EQ(S_OK, pass->BeginPass());
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(S_OK, map->Add(Device(Numbered("D", i), Numbered("name ", i)).get())) << i;
    EXPECT_EQ(256u, AllPortIds(map.get()).size());

    EXPECT_EQ(QV_E_PORTMAP_FULL, map->Add(Device(u"D256").get()));
    EXPECT_FALSE(ErrorText().empty());
    // A stored port id is still no change, and a device replacing one of
    // the same name still fits.
    EXPECT_EQ(S_OK, map->Add(Device(u"D7").get()));
    EXPECT_EQ(S_OK, map->Add(Device(u"R1", u"name 3").get()));
    auto all = AllPortIds(map.get());
    ASSERT_EQ(256u, all.size());
    EXPECT_EQ(u"R1", all.back());
    EXPECT_EQ((Ids{u"D200"}), Matching(map.get(), Device(u"D200").get()));

    ASSERT_EQ(S_OK, map->Remove(Device(u"D0").get()));
    EXPECT_EQ(S_OK, map->Add(Device(u"D256").get()));
    if (inPass) {
        ASSERT_EQ(S_OK, pass->EndPass());
    }
    EXPECT_EQ(256u, AllPortIds(MakePortMap().get()).size());
}

INSTANTIATE_TEST_SUITE_P(OutsideAndInAPass, FullMapTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "InAPass" : "Outside"; });

// Adds its devices, then removes every other one: args are the prefix and
// the count (a count of 0 adds the prefix itself as the one device).
QV_CHILD(writer) {
    if (args.size() != 2) return 2;
    int rc = 0;
    {
        auto map = MakePortMap();
        if (!map) return 4;
        const int count = std::stoi(args[1]);
        if (count == 0 && map->Add(Device(qv::ToUtf16(args[0]), qv::ToUtf16(args[0])).get()) != S_OK) rc = 5;
        for (int i = 0; i < count && rc == 0; ++i)
            if (map->Add(Device(Numbered(args[0].c_str(), i), Numbered((args[0] + " name ").c_str(), i)).get()) != S_OK) rc = 5;
        for (int i = 0; i < count && rc == 0; i += 2)
            if (map->Remove(Device(Numbered(args[0].c_str(), i)).get()) != S_OK) rc = 6;
    }
    return rc;
}

// Prints the stored port ids, one a line.
QV_CHILD(lister) {
    int rc = 0;
    {
        auto map = MakePortMap();
        HRESULT hr = E_FAIL;
        auto ids = Matching(map.get(), MakeRecord(u"RADIZ.DeviceContent.1").get(), &hr);
        if (hr != S_OK) rc = 4;
        for (auto& id : ids) std::printf("%s\n", qv::ToUtf8(id).c_str());
    }
    return rc;
}

// Every process of the test is a child: a process keeps the archive keys of
// the first profile it used, and this test's profile is new.
TEST_F(PortMapTest, TwoObjectsTakingTurnsEachSeeTheOthersLastChange) {
    // Each object remembers what it stored last; the other's write in between must win over that.
    auto a = MakePortMap(), b = MakePortMap();
    ASSERT_EQ(S_OK, a->Add(Device(u"A1").get()));
    ASSERT_EQ(S_OK, b->Add(Device(u"B1").get()));
    ASSERT_EQ(S_OK, a->Add(Device(u"A2").get()));
    EXPECT_EQ((Ids{u"A1", u"A2", u"B1"}), AllPortIds(b.get()));
    ASSERT_EQ(S_OK, b->Remove(Device(u"A1").get()));
    EXPECT_EQ((Ids{u"A2", u"B1"}), AllPortIds(a.get()));
    ASSERT_EQ(S_OK, a->Add(Device(u"A3").get()));
    ASSERT_EQ(S_OK, a->Add(Device(u"A4").get()));
    EXPECT_EQ((Ids{u"A2", u"A3", u"A4", u"B1"}), AllPortIds(b.get()));
    EXPECT_EQ((Ids{u"A2", u"A3", u"A4", u"B1"}), AllPortIds(MakePortMap().get()));
}

TEST_F(PortMapTest, ProcessesChangingTheMapAtOnceLoseNothing) {
    ASSERT_EQ(0, qv::test::RunChild("writer", {"base", "0"}, 60000));
    const int kCount = 16;
    std::vector<qv::test::Child> children;
    for (const char* prefix : {"a", "b", "c"}) children.push_back(qv::test::StartChild("writer", {prefix, std::to_string(kCount)}));
    for (auto& c : children) EXPECT_EQ(0, c.Wait(120000));

    std::multiset<std::string> expected{"base"};
    for (const char* prefix : {"a", "b", "c"})
        for (int i = 1; i < kCount; i += 2) expected.insert(prefix + std::to_string(i));
    qv::test::Child lister = qv::test::StartChild("lister", {}, true);
    ASSERT_EQ(0, lister.Wait(60000));
    std::multiset<std::string> stored;
    std::string out = lister.Output(), line;
    for (char c : out) {
        if (c != '\n') {
            line += c;
        } else if (!line.empty()) {
            stored.insert(line);
            line.clear();
        }
    }
    EXPECT_EQ(expected, stored);
}

// An update record: the model and a service.
qv::ComPtr<IContent> Serviced(const char16_t* portId, const char16_t* model) {
    auto d = Device(portId, {}, model);
    WithService(d.get());
    return d;
}

// Ids the lister child reads from the store, sorted.
std::multiset<std::string> StoredByAnotherProcess() {
    qv::test::Child lister = qv::test::StartChild("lister", {}, true);
    EXPECT_EQ(0, lister.Wait(60000));
    std::multiset<std::string> ids;
    std::string line;
    for (char c : lister.Output()) {
        if (c != '\n') {
            line += c;
        } else if (!line.empty()) {
            ids.insert(line);
            line.clear();
        }
    }
    return ids;
}

// Children verify the map with this profile's keys, and so must this process.
void UseThisProfilesKeys() {
    qv::ComPtr<ISecuredArchive> archives;
    ASSERT_EQ(S_OK, archives.CoCreateInstance(VIPROGID_SecuredArchive, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, archives->ClearCache());
}

// Inside a pass the process sees its changes at once, other processes see
// the map as it was, and the end writes it once; passes nest.
TEST_F(PortMapTest, APassWritesTheMapOnceAtItsEnd) {
    UseThisProfilesKeys();
    auto map = MakePortMap(), other = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"P0", u"zero").get()));
    MapWrites writes;
    ASSERT_TRUE(writes.ok());
    ASSERT_EQ(S_OK, map->Add(Device(u"P1", u"one").get()));
    const int oneWrite = writes.Take();
    ASSERT_GT(oneWrite, 0);

    auto pass = PassOf(map.get()), inner = PassOf(other.get());
    ASSERT_EQ(S_OK, pass->BeginPass());
    ASSERT_EQ(S_OK, inner->BeginPass());
    ASSERT_EQ(S_OK, other->Add(Device(u"P2", u"two").get()));
    ASSERT_EQ(S_OK, map->Update(Serviced(u"P0", u"M2").get()));
    ASSERT_EQ(S_OK, map->Remove(Device(u"P1").get()));
    ASSERT_EQ(S_OK, other->Add(Device(u"P3", u"three").get()));
    EXPECT_EQ((Ids{u"P0", u"P2", u"P3"}), AllPortIds(map.get()));
    EXPECT_EQ((Ids{u"P0"}), Matching(other.get(), Device({}, {}, u"M2").get()));
    ASSERT_EQ(S_OK, inner->EndPass());
    EXPECT_EQ(0, writes.Take());
    EXPECT_EQ((std::multiset<std::string>{"P0", "P1"}), StoredByAnotherProcess());
    ASSERT_EQ(S_OK, pass->EndPass());
    EXPECT_EQ(oneWrite, writes.Take());
    EXPECT_EQ((std::multiset<std::string>{"P0", "P2", "P3"}), StoredByAnotherProcess());
    // Outside a pass each change is written again; a pass without changes writes nothing.
    ASSERT_EQ(S_OK, pass->BeginPass());
    EXPECT_EQ((Ids{u"P0", u"P2", u"P3"}), AllPortIds(other.get()));
    ASSERT_EQ(S_OK, pass->EndPass());
    EXPECT_EQ(0, writes.Take());
    ASSERT_EQ(S_OK, other->Remove(Device(u"P3").get()));
    EXPECT_EQ(oneWrite, writes.Take());
}

// The same operations answer alike inside a pass and outside one, also an
// operation that changes nothing it writes, and the end keeps what they left.
TEST_F(PortMapTest, InsideAPassTheMapAnswersAsOutside) {
    for (bool inPass : {false, true}) {
        SCOPED_TRACE(inPass ? "in a pass" : "outside");
        auto map = MakePortMap();
        ASSERT_EQ(S_OK, map->Clear());
        auto pass = PassOf(map.get());
        if (inPass) {
            ASSERT_EQ(S_OK, pass->BeginPass());
        }
        ASSERT_EQ(S_OK, map->Add(Device(u"P0", u"zero").get()));
        ASSERT_EQ(S_OK, map->Add(Device(u"P5", u"five").get()));
        // A stored port id with another device's name: no write, nothing gone.
        EXPECT_EQ(S_OK, map->Add(Device(u"P0", u"five").get()));
        EXPECT_EQ((Ids{u"P0", u"P5"}), AllPortIds(map.get()));
        // A new device with that name replaces it.
        EXPECT_EQ(S_OK, map->Add(Device(u"P6", u"five").get()));
        EXPECT_EQ(S_OK, map->Remove(Device(u"P9").get()));
        EXPECT_EQ((Ids{u"P0", u"P6"}), AllPortIds(map.get()));
        if (inPass) {
            ASSERT_EQ(S_OK, pass->EndPass());
        }
        EXPECT_EQ((Ids{u"P0", u"P6"}), AllPortIds(MakePortMap().get()));
    }
}

// The map's entry as the store holds it.
std::u16string StoredText() {
    qv::ComPtr<ISecuredArchive> archive;
    EXPECT_EQ(S_OK, archive.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
    if (!archive) return u"<no archive>";
    EXPECT_EQ(S_OK, archive->put_archive(Bstr(GetAppDataProductFolder().str() + u"PortInfoArchive")));
    Bstr text;
    EXPECT_EQ(S_OK, archive->GetStream(Bstr(u"PortMap"), kArchiveUtf8, text.put()));
    return text.str();
}

using Step = HRESULT (*)(IPortMap* map, IPortMap* other);
using Look = std::function<void(IPortMap* map, IPortMap* other, std::vector<Ids>& out)>;

// What one run of the changes read: each step's answer between the looks,
// and the map the store holds at its end, as ids and as text.
struct PassRun {
    std::vector<Ids> transcript;
    Ids stored;
    std::u16string written;
};

// The same changes, by a map object and a second one beside it, on a
// cleared map: first outside a pass (runs[0]), then inside one (runs[1]).
template <size_t N>
void OutsideAndInsideAPass(const Step (&steps)[N], const Look& look, PassRun (&runs)[2]) {
    for (bool inPass : {false, true}) {
        SCOPED_TRACE(inPass ? "in a pass" : "outside");
        auto map = MakePortMap(), other = MakePortMap();
        ASSERT_EQ(S_OK, map->Clear());
        auto pass = PassOf(map.get());
        if (inPass) {
            ASSERT_EQ(S_OK, pass->BeginPass());
        }
        std::vector<Ids>& out = runs[inPass].transcript;
        look(map.get(), other.get(), out);
        for (Step step : steps) {
            out.push_back({step(map.get(), other.get()) == S_OK ? u"ok" : u"failed"});
            look(map.get(), other.get(), out);
        }
        if (inPass) {
            ASSERT_EQ(S_OK, pass->EndPass());
        }
        runs[inPass].stored = AllPortIds(MakePortMap().get());
        runs[inPass].written = StoredText();
    }
}

// Lookups by port id inside a pass, asked often enough to be answered from
// an index over the working copy, follow every change of the copy by either
// object as lookups outside a pass follow the store.
TEST_F(PortMapTest, InsideAPassLookupsByPortIdFollowEveryChange) {
    const Ids ids = {u"P1", u"A&B<C>", u"  spaced  ", u"USB001", u"P7", u"P9"};
    const Step steps[] = {
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P1", u"one").get()); },
        [](IPortMap*, IPortMap* other) { return other->Add(Device(u"A&B<C>", u"amp").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"  spaced  ", u"sp").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"USB001", u"one").get()); },  // takes the name of P1, which goes
        [](IPortMap*, IPortMap* other) { return other->Update(Device(u"USB001", {}, u"M2").get()); },
        [](IPortMap* map, IPortMap*) { return map->Update(Device(u"USB001", {}, u"M2").get()); },  // changes nothing
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P1").get()); },
        [](IPortMap* map, IPortMap*) { return map->Remove(Device(u"A&B<C>").get()); },
        [](IPortMap*, IPortMap* other) { return other->Add(Device(u"P7", u"sp").get()); },
        [](IPortMap* map, IPortMap*) { return map->Update(Device(u"P9", {}, u"M3").get()); },  // no such device
        [](IPortMap* map, IPortMap*) { return map->Clear(); },
        [](IPortMap*, IPortMap* other) { return other->Add(Device(u"P9").get()); },
    };
    PassRun runs[2];
    ASSERT_NO_FATAL_FAILURE(OutsideAndInsideAPass(steps, [&](IPortMap* map, IPortMap* other, std::vector<Ids>& out) {
        for (const auto& id : ids)
            for (int i = 0; i < 12; ++i) out.push_back(Matching(i % 2 ? map : other, Device(id).get()));
    }, runs));
    for (const auto& run : runs) EXPECT_EQ((Ids{u"P9"}), run.stored);
    EXPECT_EQ(runs[0].transcript, runs[1].transcript);
    ASSERT_FALSE(runs[1].transcript.empty());
    EXPECT_EQ(Ids{u"P9"}, runs[1].transcript.back());
}

// Opens a pass, adds the device named by its argument and dies inside the pass.
QV_CHILD(dies_in_pass) {
    if (args.size() != 1) return 2;
    auto map = MakePortMap();
    qv::ComPtr<IPortMapPass> pass;
    if (!map || map->QueryInterface(IID_IPortMapPass, pass.put_void()) != S_OK || pass->BeginPass() != S_OK) return 4;
    if (map->Add(Device(qv::ToUtf16(args[0]), qv::ToUtf16(args[0])).get()) != S_OK) return 5;
    if (AllPortIds(map.get()).size() != 2) return 6;
    _exit(0);
}

// A process that dies inside its pass leaves the map as it was; a process
// that wrote the map during a pass keeps its devices, and the pass's
// changes, additions and removals are merged into what it wrote.
TEST_F(PortMapTest, APassCutShortLeavesTheMapAndAnotherWriterIsMergedWith) {
    ASSERT_EQ(0, qv::test::RunChild("writer", {"base", "0"}, 60000));
    ASSERT_EQ(0, qv::test::RunChild("dies_in_pass", {"lost"}, 60000));
    EXPECT_EQ((std::multiset<std::string>{"base"}), StoredByAnotherProcess());

    UseThisProfilesKeys();
    auto map = MakePortMap();
    ASSERT_EQ(S_OK, map->Add(Device(u"gone", u"gone").get()));
    auto pass = PassOf(map.get());
    ASSERT_EQ(S_OK, pass->BeginPass());
    ASSERT_EQ(S_OK, map->Add(Device(u"mine", u"mine").get()));
    ASSERT_EQ(S_OK, map->Update(Serviced(u"base", u"M2").get()));
    ASSERT_EQ(S_OK, map->Remove(Device(u"gone").get()));
    ASSERT_EQ(0, qv::test::RunChild("writer", {"other", "0"}, 60000));
    ASSERT_EQ(S_OK, pass->EndPass());
    EXPECT_EQ((std::multiset<std::string>{"base", "mine", "other"}), StoredByAnotherProcess());
    EXPECT_EQ((Ids{u"base"}), Matching(map.get(), Device({}, {}, u"M2").get()));
}

// Inside a pass, lookups by port id and by friendly name are answered from
// an index that follows each change of the working copy: every answer, and
// the map the pass's end writes, are those of the same changes outside a
// pass, written one by one.
TEST_F(PortMapTest, APassAnswersAndWritesExactlyWhatTheChangesOneByOneDo) {
    const Ids ids = {u"P1", u"A&B<C>", u"P3", u"USB001", u"P5", u"P6", u"P7", u"P9"};
    const Ids names = {u"one", u"amp 'q' \"d\"", u"R&D <lab>", u"Line\r\nTwo", u"  spaced  ", u"six", u"seven"};
    const Step steps[] = {
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P1", u"one").get()); },
        [](IPortMap*, IPortMap* other) { return other->Add(Device(u"A&B<C>", u"amp 'q' \"d\"").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P3", u"R&D <lab>", u"M1").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P5", u"Line\r\nTwo").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"USB001", u"one").get()); },  // takes the name of P1, which goes
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P3", u"Line\r\nTwo").get()); },  // stored: no change, P5 stays
        [](IPortMap*, IPortMap* other) { return other->Update(Serviced(u"P3", u"M2").get()); },
        [](IPortMap* map, IPortMap*) { return map->Update(Serviced(u"P3", u"M2").get()); },  // changes nothing
        [](IPortMap* map, IPortMap*) { return map->Update(Device(u"A&B<C>", u"  spaced  ").get()); },
        [](IPortMap* map, IPortMap*) { return map->Update(Device(u"P9", {}, u"M3").get()); },  // no such device
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P6", u"six").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P7", u"seven").get()); },
        [](IPortMap* map, IPortMap*) { return map->Remove(Device(u"P3", {}, u"M2").get()); },  // strips the model
        [](IPortMap*, IPortMap* other) { return other->Remove(Device(u"P5").get()); },
        [](IPortMap* map, IPortMap*) { return map->Remove(Device(u"P5").get()); },  // gone already
        [](IPortMap* map, IPortMap*) { return map->Update(Device(u"P6", u"seven").get()); },  // P7 goes
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P1", u"one").get()); },
        [](IPortMap* map, IPortMap*) { return map->Remove(Device(u"USB001").get()); },
        [](IPortMap* map, IPortMap*) { return map->Clear(); },
        [](IPortMap*, IPortMap* other) { return other->Add(Device(u"P9", u"six").get()); },
        [](IPortMap* map, IPortMap*) { return map->Add(Device(u"P5", u"Line\r\nTwo").get()); },
    };
    PassRun runs[2];
    ASSERT_NO_FATAL_FAILURE(OutsideAndInsideAPass(steps, [&](IPortMap* map, IPortMap* other, std::vector<Ids>& out) {
        // Enough lookups by port id for an index to be worth its making.
        for (int i = 0; i < 10; ++i)
            for (const auto& id : ids) out.push_back(Matching(i % 2 ? map : other, Device(id).get()));
        for (const auto& name : names) {
            HRESULT hr = E_FAIL;
            out.push_back(Matching(map, Device({}, name).get(), &hr));
            out.push_back({hr == S_OK ? u"found" : hr == S_FALSE ? u"none" : u"failed"});
        }
        out.push_back(AllPortIds(other));
    }, runs));
    EXPECT_EQ(runs[0].transcript, runs[1].transcript);
    EXPECT_EQ(runs[0].written, runs[1].written);
    ASSERT_FALSE(runs[1].transcript.empty());
    Ids last = runs[1].transcript.back();
    std::sort(last.begin(), last.end());
    EXPECT_EQ((Ids{u"P5", u"P9"}), last);
    EXPECT_NE(std::u16string::npos, runs[1].written.find(u"<PortID>P5</PortID>"));
}

}  // namespace
}  // namespace portmaptest
