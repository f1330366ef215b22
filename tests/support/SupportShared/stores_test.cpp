// The support stores: the XML filters that copy them, the registered
// applications read and written through them from several processes, and
// the bounded wait on a store's mutex.
#include <thread>
#include "RegisteredApplications.h"
#include "SupportStores.h"
#include "XmlFilters.h"
#include "base/strconv.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {

using qv::support::RegisteredApplication;
using qv::support::RegisteredApplications;

using StoresTest = qv::test::RootTest;

// Gives the adder two elements to append. The second holds a raw ampersand, so the expected
// x&amp;y shows that text handed to the writer comes out escaped.
class TwoMore : public qv::support::AdderFilter {
public:
    TwoMore() : AdderFilter(u"root") {}

protected:
    void AppendContent(qv::XMLWriter& w) override {
        w.WriteTextElement(u"n", u"1");
        w.WriteTextElement(u"n", u"x&y");
    }
};

// Empty and blank input both succeed and yield a new root holding just the appended elements. With
// a document, the root's attributes and children are kept and the additions follow the last child;
// the XML declaration and the comment are not carried over.
TEST_F(StoresTest, AdderCopiesAndAppends) {
    struct Case {
        const char16_t* in;
        const char* out;
    } cases[] = {
        {u"", "<root><n>1</n><n>x&amp;y</n></root>"},
        {u"  ", "<root><n>1</n><n>x&amp;y</n></root>"},
        {u"<?xml version=\"1.0\"?><!-- c --><root a=\"1 &amp; 2\" b=\"&quot;\"><e>A&amp;B&lt;C</e><f/></root>",
         "<root a=\"1 &amp; 2\" b=\"&quot;\"><e>A&amp;B&lt;C</e><f/><n>1</n><n>x&amp;y</n></root>"},
        {u"<root/>", "<root><n>1</n><n>x&amp;y</n></root>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.in));
        TwoMore adder;
        EXPECT_EQ(S_OK, adder.Run(c.in));
        EXPECT_EQ(c.out, adder.Output());
    }
    // The end tag does not match the open element, so the input is not well formed. Any failure
    // code passes, and the output is not looked at.
    TwoMore broken;
    EXPECT_TRUE(FAILED(broken.Run(u"<root><open></root>")));
}

// An entry goes when no criterion contradicts it. In the first case entry one has M1 and S1 and is
// dropped, entry two differs in SID and entry three in PM, so both stay and the count is 1. An
// empty child counts as a contradiction, a missing one does not.
TEST_F(StoresTest, RemoverDropsMatchingEntriesWithTheirWholeText) {
    struct Case {
        const char* name;
        const char16_t* in;
        const char* out;
        int removed;
        // Only the case with the split text overrides this; the SID criterion is S1 throughout.
        const char16_t* pm = u"M1";
    } cases[] = {
        {"both criteria",
         u"<r><i><PM>M1</PM><SID>S1</SID></i><i><PM>M1</PM><SID>S2</SID></i><i><PM>M2</PM><SID>S1</SID></i></r>",
         "<r><i><PM>M1</PM><SID>S2</SID></i><i><PM>M2</PM><SID>S1</SID></i></r>", 1},
        // The reader gives "A", "&", "B" in turn: only the whole text matches.
        {"text in pieces", u"<r><i><PM>A&amp;B</PM><SID>S1</SID></i><i><PM>A</PM><SID>S1</SID></i></r>",
         "<r><i><PM>A</PM><SID>S1</SID></i></r>", 1, u"A&B"},
        {"an empty child is kept", u"<r><i><PM>M1</PM><SID/></i></r>", "<r><i><PM>M1</PM><SID/></i></r>", 0},
        {"a missing child does not contradict", u"<r><i><PM>M1</PM></i></r>", "<r/>", 1},
        {"no entries", u"<r x=\"1\">text</r>", "<r/>", 0},
        {"no document", u"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::support::RemoverFilter remover(u"r", u"i");
        remover.AddCriterion(u"PM", c.pm);
        remover.AddCriterion(u"SID", u"S1");
        // Input without a document is a success too, but gives empty output, where the adder would
        // make a root.
        EXPECT_EQ(S_OK, remover.Run(c.in));
        EXPECT_EQ(c.out, remover.Output());
        EXPECT_EQ(c.removed, remover.Removed());
    }
}

TEST_F(StoresTest, FindReadsEachApplicationOnItsOwn) {
    const std::string path = RegisteredApplications::Path();
    EXPECT_EQ(qv::support::SupportDataFolder() + "/8FCF52F500405E51D0E7E258A9C1AD4847237503", path);
    // Position 0 means the path begins with the test's root, so the writes below stay inside it.
    EXPECT_EQ(0u, path.find(root()));
    // Missing folder and store: nobody is registered, and nothing is made.
    EXPECT_FALSE(RegisteredApplications::Find(u"Tray"));
    // Made only now, because the lookup above has to run while the folder is missing.
    ASSERT_EQ(S_OK, qv::support::EnsureDirectoryExists(qv::support::SupportDataFolder()));
    const qv::support::ProtectedFile store(RegisteredApplications::kDescription);
    // The entries differ on purpose: the second lacks a ProgID, the third has its ProgID before
    // its name and no UUID, and the fourth repeats the name Tray, where the first entry must win.
    ASSERT_EQ(S_OK, store.Write(path,
                                "<ZephraRegisteredApplications>"
                                "<Application><Name>Tray</Name><UUID>u1</UUID><ProgID>P.Tray</ProgID></Application>"
                                "<Application><Name>Bare</Name><UUID>u2</UUID></Application>"
                                "<Application><ProgID>P.Third</ProgID><Name>A&amp;B</Name></Application>"
                                "<Application><Name>Tray</Name><UUID>u9</UUID><ProgID>P.Later</ProgID></Application>"
                                "</ZephraRegisteredApplications>"));
    // Names match whole and by case: "tray" finds nothing, nor does "A", although it begins "A&B".
    struct Case {
        const char16_t* name;
        std::optional<RegisteredApplication> found;
    } cases[] = {
        {u"Tray", RegisteredApplication{u"Tray", u"u1", u"P.Tray"}},
        {u"Bare", RegisteredApplication{u"Bare", u"u2", u""}},  // not the Tray's ProgID
        {u"A&B", RegisteredApplication{u"A&B", u"", u"P.Third"}},
        {u"tray", std::nullopt},
        {u"A", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.name));
        EXPECT_EQ(c.found, RegisteredApplications::Find(c.name));
    }
    // Another store's description reads as nothing registered, and is not overwritten.
    ASSERT_EQ(S_OK, qv::support::ProtectedFile("{00000000-0000-0000-0000-000000000000}").Write(path, "<Z><Application><Name>Tray</Name></Application></Z>"));
    EXPECT_FALSE(RegisteredApplications::Find(u"Tray"));
    // Registering fails when the existing store can't be read, instead of starting a new one over
    // it.
    EXPECT_EQ(E_FAIL, RegisteredApplications::Register({u"New", u"u", u"p"}));
    EXPECT_FALSE(RegisteredApplications::Find(u"New"));
}

// Runs in a process of its own and registers 15 names from its prefix: "a" gives a0 to a14. The
// return value is the exit code the parent checks.
QV_CHILD(register_apps) {
    for (int i = 0; i < 15; ++i) {
        std::u16string name = qv::ToUtf16(args.at(0) + std::to_string(i));
        HRESULT hr = RegisteredApplications::Register({name, u"{" + name + u"}", u"P." + name});
        if (hr != S_OK) {
            fprintf(stderr, "register %s: 0x%08x\n", qv::ToUtf8(name).c_str(), static_cast<unsigned>(hr));
            return 1;
        }
    }
    return 0;
}

TEST_F(StoresTest, TwoProcessesRegisterAtOnceAndLoseNothing) {
    std::vector<qv::test::Child> kids;
    // Both children are started before either is waited for, so that their updates can overlap. An
    // update lost between them would show as one of the 30 names missing below.
    for (const char* who : {"a", "b"}) kids.push_back(qv::test::StartChild("register_apps", {who}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(60000));
    for (const char* who : {"a", "b"})
        for (int i = 0; i < 15; ++i) {
            std::u16string name = qv::ToUtf16(who + std::to_string(i));
            EXPECT_EQ((RegisteredApplication{name, u"{" + name + u"}", u"P." + name}), RegisteredApplications::Find(name));
        }
    // Registering again replaces; removing removes only that name.
    EXPECT_EQ(S_OK, RegisteredApplications::Register({u"a1", u"new", u"P.new"}));
    EXPECT_EQ(u"new", RegisteredApplications::Find(u"a1")->uuid);
    EXPECT_EQ(S_OK, RegisteredApplications::Unregister(u"a1"));
    // Removing a name that is no longer there is S_FALSE, not a failure.
    EXPECT_EQ(S_FALSE, RegisteredApplications::Unregister(u"a1"));
    EXPECT_FALSE(RegisteredApplications::Find(u"a1"));
    // a10 begins with a1, so it would be gone if removal matched by prefix.
    EXPECT_TRUE(RegisteredApplications::Find(u"a10"));
}

// args: the mutex, the file that tells it is held.
QV_CHILD(hold_store_lock) {
    qv::support::StoreLock lock(args.at(0).c_str());
    if (lock.result() != S_OK) return 1;
    // Written only once the lock is held, so a parent that reads "held" knows the mutex is taken.
    qv::test::WriteFile(args.at(1), "held");
    // Keeps the lock in scope while the parent tests; the parent kills this process well before
    // the sleep ends.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}

TEST_F(StoresTest, WaitingOnAStoreIsBounded) {
    std::string flag = root() + "/held";
    qv::test::Child holder = qv::test::StartChild("hold_store_lock", {RegisteredApplications::kMutex, flag});
    // Polls for at most 500 x 10 ms, about 5 seconds. The assertion after it ends the test if the
    // child never got the lock, since the timeout check would then mean nothing.
    for (int i = 0; i < 500 && qv::test::ReadFile(flag).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ("held", qv::test::ReadFile(flag));
    auto start = std::chrono::steady_clock::now();
    qv::support::StoreLock waited(RegisteredApplications::kMutex, 200);
    EXPECT_EQ(HRESULT_FROM_WIN32(WAIT_TIMEOUT), waited.result());
    // The limit is far above the 200 asked for, so a slow machine passes while an unbounded wait
    // does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A holder that dies frees the store.
    holder.Kill();
    // The killed child never released the mutex, so this wait takes over an abandoned one, and the
    // lock must report that as plain S_OK.
    qv::support::StoreLock after(RegisteredApplications::kMutex, 5000);
    EXPECT_EQ(S_OK, after.result());
}

}  // namespace
