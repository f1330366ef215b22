// The queues' paper lists over the print system's printer data, on the
// registry store and on a private cupsd: the queues of one device, the
// list's version, text values, adding and removing an entry and copying a
// list.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CCRegistry.h"
#include "PaperList.h"
#include "common/PlatformServices.h"
#include "base/strconv.h"
#include "cupsd_peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ticketcomm::paperlist {
namespace {

using qv::spool::Backend;

// Each TEST_P below runs once on the registry store and once on a private cupsd, so the
// expectations must hold for both backends.
class PaperListTest : public qv::test::RootTest, public ::testing::WithParamInterface<Backend> {
protected:
    // Selects the backend, then creates four queues through it and gives two of them a hardware
    // address. The setting comes first because the spool calls that follow depend on it.
    void SetUp() override {
        RootTest::SetUp();
        const bool cups = GetParam() == Backend::Cups;
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string backend = cups ? u"cups" : u"store";
        // The size is in bytes and includes the terminator: "cups" is (4 + 1) * 2 = 10.
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(backend.c_str()),
                       static_cast<DWORD>((backend.size() + 1) * 2));
        RegCloseKey(k);
        if (cups) {
            std::string err;
            ASSERT_TRUE(cupsd_.Start(&err)) << err;
        }
        // Two queues on one network device, one on another, one USB queue
        // that names the first device's hardware address.
        const std::pair<const char*, const char*> queues[] = {{"PlotA", "socket://192.0.2.7:9100"},
                                                              {"PlotB", "socket://192.0.2.7:9101"},
                                                              {"Other", "socket://192.0.2.8:9100"},
                                                              {"PlotUsb", "usb://Corvanne/Plotara?serial=1"}};
        for (const auto& [name, uri] : queues) {
            if (cups) {
                std::string out;
                ASSERT_TRUE(cupsd_.AddQueue(name, uri, "Corvanne Plotara T1200", &out)) << out;
            } else {
                qv::spool::StoreQueue q;
                q.name = qv::ToUtf16(name);
                q.port = qv::spool::PortForDeviceUri(uri);
                q.driver = u"Corvanne Plotara T1200";
                ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
            }
        }
        for (const char16_t* q : {u"PlotA", u"PlotUsb"}) {
            Admin a(q);
            ASSERT_TRUE(SetText(a.h, u"PrinterDriverData", u"PUMacAddress", "00:11:22:33:44:55"));
        }
    }
    void TearDown() override {
        cupsd_.Stop();
        RootTest::TearDown();
    }
    // Holds a queue open with administer access, which the writes need, and closes it when it
    // leaves scope. A failed open is reported with EXPECT because a fatal assertion cannot be used
    // in a constructor.
    struct Admin {
        explicit Admin(const std::u16string& name) {
            PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE};
            // OpenPrinterW takes a pointer to non-const text, so it gets a copy of the name.
            std::u16string n = name;
            EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d));
        }
        ~Admin() { ClosePrinter(h); }
        HANDLE h = nullptr;
    };
    // A list of count entries "m1"... under queue, the count a full DWORD.
    static void WriteList(const std::u16string& queue, DWORD count) {
        // Only writes and never deletes: over a longer list, the entries above count would stay.
        // An ASSERT failing here ends this helper, not the calling test.
        Admin a(queue);
        ASSERT_EQ(0u, SetPrinterDataExW(a.h, u"PrinterDriverData\\PaperList", u"PaperCount", REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&count), sizeof count));
        ASSERT_TRUE(SetText(a.h, u"PrinterDriverData\\PaperList", u"Version", "MEDIUM_LIST_VERSION_12"));
        // Entry keys count from 1, so Paper1 holds "m1" and the last key equals PaperCount.
        for (DWORD i = 1; i <= count; ++i) {
            const std::u16string key = u"PrinterDriverData\\PaperList\\Paper" + qv::ToUtf16(std::to_string(i));
            ASSERT_TRUE(SetText(a.h, key, u"Id", "m" + std::to_string(i)));
            ASSERT_TRUE(SetText(a.h, key, u"Name", "Paper " + std::to_string(i)));
        }
    }
    // Reads one text value. Any error gives "absent", which keeps a missing value apart from a
    // stored empty one, which gives "". A text over 256 units with its terminator would also read
    // as "absent". The caller's bytes is set only on success.
    static std::string Text(const std::u16string& queue, const std::u16string& key, const char16_t* name, DWORD* bytes = nullptr) {
        Admin a(queue);
        char16_t buf[256] = {};
        DWORD type = 0, needed = 0;
        if (GetPrinterDataExW(a.h, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed))
            return "absent";
        if (bytes) *bytes = needed;
        return qv::ToUtf8(buf);
    }
    // A missing PaperCount reads as 0, the same as a stored 0. Where the difference matters, a
    // test must also look at another value, such as Version.
    static DWORD Count(const std::u16string& queue) {
        Admin a(queue);
        DWORD v = 0, type = 0, needed = 0;
        GetPrinterDataExW(a.h, u"PrinterDriverData\\PaperList", u"PaperCount", &type, reinterpret_cast<LPBYTE>(&v), 4, &needed);
        return v;
    }
    qv::test::CupsdPeer cupsd_;
};

TEST_P(PaperListTest, TheQueuesOfOneDeviceAndTheListsVersion) {
    const auto a = InstalledQueues(u"PlotA");
    // The vectors are compared in order, so the names must come back in this sequence, with the
    // queue asked about among them.
    EXPECT_EQ((std::vector<std::u16string>{u"PlotA", u"PlotB", u"PlotUsb"}), a) << a.size();
    EXPECT_EQ((std::vector<std::u16string>{u"Other"}), InstalledQueues(u"Other"));
    EXPECT_TRUE(InstalledQueues(u"NoSuchQueue").empty());

    EXPECT_EQ("", ListVersion(u"PlotA")) << "no list yet";
    Admin admin(u"PlotA");
    const struct {
        const char *stored, *version;
    } cases[] = {{"MEDIUM_LIST_VERSION_12", "12"}, {"N_7", "-1"}, {"VERSION", "-1"}, {"", ""}};
    // Only the number after the known prefix is returned. "N_7" gives "-1" although it ends in a
    // number, and a stored empty text gives "", just as a missing list does.
    for (const auto& c : cases) {
        ASSERT_TRUE(SetText(admin.h, u"PrinterDriverData\\PaperList", u"Version", c.stored));
        EXPECT_EQ(c.version, ListVersion(u"PlotA")) << c.stored;
    }
    DWORD bytes = 0;
    ASSERT_TRUE(SetText(admin.h, u"PrinterDriverData\\PaperList", u"Name", "Fotopapier glänzend"));
    EXPECT_EQ("Fotopapier glänzend", Text(u"PlotA", u"PrinterDriverData\\PaperList", u"Name", &bytes));
    // The size counts UTF-16 bytes, (19 + 1) * 2 = 40. The "ä" is one unit here but two bytes in
    // UTF-8, so a size taken from the UTF-8 text would be wrong.
    EXPECT_EQ(40u, bytes) << "19 characters and one terminator";
}

TEST_P(PaperListTest, RemovingAnEntryMovesTheLastIntoItsPlace) {
    WriteList(u"PlotA", 3);
    // An unknown paper counts as success and changes nothing, whereas an unknown queue, at the end
    // of this test, is a failure.
    EXPECT_TRUE(RemovePaper("nowhere", u"PlotA"));
    EXPECT_EQ(3u, Count(u"PlotA"));
    EXPECT_TRUE(RemovePaper("m2", u"PlotA"));
    EXPECT_EQ(2u, Count(u"PlotA"));
    // Paper3 has moved into the gap and its old key is gone. The numbers stay 1 to PaperCount
    // without holes, but the order of the papers is not kept.
    EXPECT_EQ("m3", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper2", u"Id"));
    EXPECT_EQ("Paper 3", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper2", u"Name"));
    EXPECT_EQ("absent", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper3", u"Id"));
    EXPECT_TRUE(RemovePaper("m3", u"PlotA"));  // now the last one: nothing moves
    EXPECT_EQ(1u, Count(u"PlotA"));
    EXPECT_EQ("m1", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
    EXPECT_EQ("absent", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper2", u"Id"));
    EXPECT_FALSE(RemovePaper("m1", u"NoSuchQueue"));
}

TEST_P(PaperListTest, ListsOfMoreThanAByteOfEntries) {
    WriteList(u"PlotA", 300);
    EXPECT_TRUE(RemovePaper("m1", u"PlotA"));
    EXPECT_EQ(299u, Count(u"PlotA"));
    EXPECT_EQ("m300", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
    // 300 cut to one byte would be 300 - 256 = 44, so a narrowed count would take Paper44 for the
    // last entry. It must be untouched, and Paper300 must be the one that moved.
    EXPECT_EQ("m44", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper44", u"Id"));
    EXPECT_EQ("absent", Text(u"PlotA", u"PrinterDriverData\\PaperList\\Paper300", u"Id"));
}

TEST_P(PaperListTest, AListIsCopiedOverTheDevicesOtherQueues) {
    WriteList(u"PlotA", 2);
    WriteList(u"PlotB", 5);  // an older, longer list goes
    ASSERT_TRUE(CopyList(u"PlotA"));
    for (const char16_t* q : {u"PlotB", u"PlotUsb"}) {
        EXPECT_EQ(2u, Count(q));
        EXPECT_EQ("m2", Text(q, u"PrinterDriverData\\PaperList\\Paper2", u"Id"));
        // PlotB had five entries, so this shows that the copy replaces the old list instead of
        // writing over its first two entries.
        EXPECT_EQ("absent", Text(q, u"PrinterDriverData\\PaperList\\Paper3", u"Id"));
    }
    EXPECT_EQ("absent", Text(u"Other", u"PrinterDriverData\\PaperList", u"Version"));
    // Other has no list and no fellow queue; having nothing to copy to is success.
    EXPECT_TRUE(CopyList(u"Other")) << "a device's only queue";
    // A list whose last entry went is copied as the empty list it is.
    ASSERT_TRUE(RemovePaper("m1", u"PlotA"));
    ASSERT_TRUE(RemovePaper("m2", u"PlotA"));
    ASSERT_TRUE(CopyList(u"PlotA"));
    EXPECT_EQ(0u, Count(u"PlotB"));
    EXPECT_EQ("absent", Text(u"PlotB", u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
    // Count alone would also give 0 if the list were gone. The version shows that an empty list
    // was really copied.
    EXPECT_EQ("MEDIUM_LIST_VERSION_12", Text(u"PlotB", u"PrinterDriverData\\PaperList", u"Version"));
}

TEST_P(PaperListTest, AFailedCopyLeavesTheTargetsOldListWhole) {
    WriteList(u"PlotA", 4);
    WriteList(u"PlotB", 2);
    WriteList(u"PlotUsb", 3);
    Admin a(u"PlotA");
    // WriteList puts "m1" into Paper1 of every queue, so a different Id is needed to tell a copied
    // list from an old one. The lengths 4, 2 and 3 differ for the same reason.
    ASSERT_TRUE(SetText(a.h, u"PrinterDriverData\\PaperList\\Paper1", u"Id", "fresh"));
    // The first target takes the list; the second fails part-way.
    const int perList = 2 + 4 * 2;
    // A list of four takes 10 writes: count and version, then Id and Name for each entry. With 15
    // allowed, the first target gets all 10 and the second stops after 5.
    FailStagedWritesAfter(perList + 5);
    EXPECT_FALSE(CopyList(u"PlotA"));
    // Turns the forced failure off again; the repeated copy at the end of the test depends on it.
    FailStagedWritesAfter(-1);
    const std::vector<std::u16string> order = InstalledQueues(u"PlotA");
    ASSERT_EQ(3u, order.size());
    // Works out the two targets in the order they are visited, skipping the source wherever it
    // stands. For PlotA, PlotB, PlotUsb, the first is PlotB and the second PlotUsb.
    const std::u16string first = order[0] == u"PlotA" ? order[1] : order[0];
    const std::u16string second = order[2] == u"PlotA" ? order[1] : order[2];
    EXPECT_EQ(4u, Count(first));
    EXPECT_EQ("fresh", Text(first, u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
    const DWORD had = second == u"PlotB" ? 2 : 3;
    EXPECT_EQ(had, Count(second)) << "the old list, whole";
    for (DWORD i = 1; i <= had; ++i)
        EXPECT_EQ("m" + std::to_string(i),
                  Text(second, u"PrinterDriverData\\PaperList\\Paper" + qv::ToUtf16(std::to_string(i)), u"Id"));
    // A new list is built under this separate key and takes the old one's place only when
    // complete, which is why a failure part-way leaves the old list readable.
    EXPECT_EQ("absent", Text(second, u"PrinterDriverData\\PaperListNew", u"Version")) << "nothing staged is left";
    ASSERT_TRUE(CopyList(u"PlotA"));
    EXPECT_EQ("fresh", Text(second, u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
}

TEST_P(PaperListTest, WritersOfOneQueueTakeTurns) {
    WriteList(u"PlotA", 20);
    WriteList(u"PlotB", 1);
    // Copies into PlotB race with whole-list writes of PlotB itself: every
    // state seen is one list or the other, never a mixture.
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        while (!stop) CopyList(u"PlotA");
    });
    std::vector<Paper> one{{"only", "Only", "CUSTOM", "", "1", false, {}}};
    for (int i = 0; i < 20; ++i) {
        {
            // ReplaceList is called with the queue's lock held. The lock is released before the
            // check below, so the copier may get in between and either list may be found.
            QueueLock lock(u"PlotB");
            ASSERT_TRUE(ReplaceList(u"PlotB", "MEDIUM_LIST_VERSION_9", one));
        }
        // Count and each Text open the queue separately. Without one lock across all three reads,
        // they could fall on both sides of a replacement and look like a mixture.
        QueueLock lock(u"PlotB");
        const DWORD n = Count(u"PlotB");
        EXPECT_TRUE(n == 1 || n == 20) << n;
        EXPECT_EQ(n == 1 ? "only" : "m1", Text(u"PlotB", u"PrinterDriverData\\PaperList\\Paper1", u"Id"));
        EXPECT_EQ(n == 1 ? "absent" : "m20", Text(u"PlotB", u"PrinterDriverData\\PaperList\\Paper20", u"Id"));
    }
    // The copier loops until it sees this, so it must be set before the join.
    stop = true;
    copier.join();
}

TEST(ProfileDates, AreComparedAsDates) {
    struct Case {
        std::vector<Paper::Profile> profiles;
        const char* chosen;
    } cases[] = {
        {{{"", "march5", "2008-03-5", {}}, {"", "march10", "2008-03-10", {}}}, "march10"},
        {{{"", "march10", "2008-03-10", {}}, {"", "march5", "2008-03-05", {}}}, "march10"},
        {{{"", "dec", "2007-12-31", {}}, {"", "jan", "2008-01-01", {}}}, "jan"},
        {{{"", "off", "2008-03-10", false}, {"", "on", "2008-03-10", true}, {"", "none", "", {}}}, "on"},
        {{{"", "on", "2008-03-10", true}, {"", "off", "2008-03-10", false}}, "on"},
        {{{"", "junk", "yesterday", {}}, {"", "none", "", {}}}, ""},
    };
    // The latest date wins, and on equal dates the profile flagged true, whatever the order.
    // Unreadable or empty dates are never chosen, so a list of only those gives "". As text,
    // "2008-03-5" would sort after "2008-03-10"; as a date it is earlier.
    for (const Case& c : cases) EXPECT_EQ(c.chosen, DefaultProfile(c.profiles)) << c.profiles.front().iccName;
    EXPECT_LT(*DateOrdinal("2008-03-5"), *DateOrdinal("2008-03-10"));
    EXPECT_FALSE(DateOrdinal("2008-13-01"));
    const std::string today = Today();
    // Month and day are padded to two digits, which makes the length always 4 + 1 + 2 + 1 + 2 =
    // 10.
    ASSERT_EQ(10u, today.size());
    EXPECT_TRUE(DateOrdinal(today));
    EXPECT_EQ('-', today[4]);
    EXPECT_EQ('-', today[7]);
}

TEST_P(PaperListTest, AnAddedPaperTakesTheFirstFreeNumberOnEveryQueueOfTheDevice) {
    const Paper mine{"c1", "Mine", "CUSTOM", "plain-80", "4", true, {{"u-1", "c1.icc", "2008-03-5", {}}, {"", "c1b.icc", "2008-03-10", false}}};
    ASSERT_TRUE(AddPaper(u"Other", mine)) << "a queue without a list";
    EXPECT_EQ(1u, Count(u"Other"));
    // The new list gets an empty Version that is really stored; a missing one would read as
    // "absent".
    EXPECT_EQ("", Text(u"Other", u"PrinterDriverData\\PaperList", u"Version"));
    WriteList(u"PlotA", 3);
    Admin a(u"PlotA");
    // Leaves a hole at Paper2 while PaperCount still says 3. The added paper fills the hole, and
    // the count must come out as the 3 entries present, not 3 + 1 = 4.
    ASSERT_EQ(0u, DeletePrinterKeyW(a.h, u"PrinterDriverData\\PaperList\\Paper2"));
    ASSERT_TRUE(AddPaper(u"PlotA", mine));
    for (const char16_t* q : {u"PlotA", u"PlotB", u"PlotUsb"}) {
        const std::u16string key = u"PrinterDriverData\\PaperList\\Paper2";
        EXPECT_EQ(3u, Count(q));
        EXPECT_EQ("c1", Text(q, key, u"Id"));
        EXPECT_EQ("Mine", Text(q, key, u"Name"));
        EXPECT_EQ("plain-80", Text(q, key, u"OriginalPaperId"));
        EXPECT_EQ("u-1", Text(q, key, u"Profile1-uuid"));
        EXPECT_EQ("c1b.icc", Text(q, key, u"Profile2-Name"));
        // An empty uuid is left out rather than stored as empty text, unlike the empty Version
        // above.
        EXPECT_EQ("absent", Text(q, key, u"Profile2-uuid"));
        EXPECT_EQ("c1b.icc", Text(q, key, u"DefaultProfileName")) << "the later date";
        EXPECT_EQ("MEDIUM_LIST_VERSION_12", Text(q, u"PrinterDriverData\\PaperList", u"Version"));
    }
    EXPECT_FALSE(AddPaper(u"NoSuchQueue", mine));
}

TEST_P(PaperListTest, TheHistoryStampIsKeptInTheUsersHistoryUnderThePrintersAddress) {
    // The value is named by the host alone; the port 9101 of PlotB's address is not part of it.
    StoreHistory(u"PlotB", 42);
    StoreHistory(u"PlotUsb", 7);  // no address: the key's default value
    // Where the alert handlers read it: the user's hive, nothing in the machine's.
    EXPECT_EQ("42", RegistryGetString(qvcc::kHistoryKey, "192.0.2.7", "absent", HKEY_CURRENT_USER));
    EXPECT_EQ("7", RegistryGetString(qvcc::kHistoryKey, "", "absent", HKEY_CURRENT_USER));
    EXPECT_FALSE(RegistryKeyExists(qvcc::kHistoryKey, HKEY_LOCAL_MACHINE));
}

// The generator names the runs "Store" and "Cups" in the test output in place of bare index
// numbers.
INSTANTIATE_TEST_SUITE_P(Backends, PaperListTest, ::testing::Values(Backend::Store, Backend::Cups),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

}  // namespace
}  // namespace ticketcomm::paperlist
