// Several processes on one archive: updates under the archive's lock lose
// nothing, and a process killed in the middle of an update leaves the old
// or the new archive, always with a matching signature.
#include <signal.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include "ArchiveFixture.h"
#include "base/strconv.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;

// Adds count entries named prefix-<i>, each under the lock.
QV_CHILD(adder) {
    // The count of failed steps becomes the exit code, so a parent that sees 0 knows that every
    // lock and every add succeeded.
    int failures = 0;
    {
        // The inner scope releases the component before the child returns its result.
        qv::ComPtr<ISecuredArchive> s;
        if (s.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER) != S_OK) return 3;
        Bstr path(qv::ToUtf16(args.at(0)));
        s->put_archive(path);
        int count = std::stoi(args.at(2));
        for (int i = 0; i < count; ++i) {
            HRESULT lock = s->LockArchive(64000);
            // Locking an archive that does not exist yet takes the lock but reports this code, so
            // the child that gets there first must go on to create the archive and not count a
            // failure.
            if (FAILED(lock) && lock != QV_E_INVALID_ARCHIVE_FILE) ++failures;
            Bstr id(qv::ToUtf16(args.at(1) + "-" + std::to_string(i))), data(u"from a child");
            if (s->AddStream(id, data, 0) != S_OK) ++failures;
            s->UnlockArchive();
        }
    }
    return failures;
}

// Replaces large entries under the lock until it is killed.
QV_CHILD(churner) {
    qv::ComPtr<ISecuredArchive> s;
    if (s.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER) != S_OK) return 3;
    Bstr path(qv::ToUtf16(args.at(0)));
    s->put_archive(path);
    for (unsigned n = 0;; ++n) {
        s->LockArchive(64000);
        // Each value is one letter repeated, so a reader can tell a whole entry from a mix of two
        // writes. With n = 27 the entry is big-0 filled with 'b' (27 % 3 = 0, 27 % 26 = 1); its
        // previous write, at n = 24, used 'y'.
        Bstr id(qv::ToUtf16("big-" + std::to_string(n % 3))), data(std::u16string(150000, char16_t(u'a' + n % 26)));
        s->AddStream(id, data, 0);
        s->UnlockArchive();
    }
}

// Ends at once: its process id is then one that is gone.
QV_CHILD(quits) { return args.empty() ? 0 : 1; }

class ProcessTest : public ArchiveTest {};

// The archive does not exist yet: the first of them creates it under the lock.
TEST_F(ProcessTest, TwoProcessesUnderTheLockLoseNoEntry) {
    std::string path = Path("shared.zip");
    std::vector<qv::test::Child> kids;
    // Both children are started before either is waited for, so that their updates can overlap.
    for (const char* who : {"one", "two"}) kids.push_back(qv::test::StartChild("adder", {path, who, "12"}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(240000));
    auto s = NewSecured(path);
    LONG count = 0;
    ASSERT_EQ(S_OK, s->GetEntryCount(0, &count)) << LastError();
    // Two prefixes with 12 entries each make 24. A child that rebuilt from an outdated archive
    // would drop the other's entry and lower the count.
    EXPECT_EQ(24, count);
    for (const char* who : {"one", "two"})
        for (int i = 0; i < 12; ++i) {
            Bstr id(W(std::string(who) + "-" + std::to_string(i))), data;
            EXPECT_EQ(S_OK, s->GetStream(id, 0, data.put())) << who << i;
            EXPECT_EQ(u"from a child", data.str());
        }
}

TEST_F(ProcessTest, AProcessKilledMidUpdateLeavesAValidArchive) {
    std::string path = Path("killed.zip");
    {
        // The churner only writes names that start with big-, so this entry has to survive every
        // rebuild and every kill below.
        auto s = NewSecured(path);
        Bstr id(u"base"), data(u"base entry");
        ASSERT_EQ(S_OK, s->AddStream(id, data, 0));
    }
    std::mt19937 rng(12345);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        qv::test::Child churner = qv::test::StartChild("churner", {path});
        // Between 0.15 and just under 0.75 seconds, so the kills fall at different points of the
        // updates. The fixed seed repeats the delays from run to run, though not the exact point
        // each kill hits.
        usleep(150000 + rng() % 600000);
        // SIGKILL cannot be caught: the child runs no destructor and no unlock, and whatever it
        // had half done stays on disk.
        churner.Kill(SIGKILL);
        // The next opening (which takes over the lock the dead process held) finds a valid archive.
        auto s = NewSecured(path);
        ASSERT_EQ(S_OK, s->ClearCache());
        HRESULT lock = s->LockArchive(5000);
        ASSERT_EQ(S_OK, lock) << LastError();
        LONG count = 0;
        ASSERT_EQ(S_OK, s->GetEntryCount(kArchiveKeepOpen, &count));
        // How many big entries exist depends on when the kills came; only the base entry is
        // certain.
        EXPECT_GE(count, 1);
        Bstr base(u"base"), data;
        EXPECT_EQ(S_OK, s->GetStream(base, kArchiveKeepOpen, data.put()));
        EXPECT_EQ(u"base entry", data.str());
        for (int i = 0; i < 3; ++i) {
            Bstr id(W("big-" + std::to_string(i))), big;
            HRESULT hr = s->GetStream(id, kArchiveKeepOpen, big.put());
            // An early kill can come before this entry was first written, so only an entry that
            // can be read is checked.
            if (hr == S_OK) {
                // This must stop the test on a wrong length, because the next line takes the first
                // character as the letter expected throughout.
                ASSERT_EQ(150000u, SysStringLen(big));
                EXPECT_EQ(std::u16string(150000, big.view()[0]), big.str());
            }
        }
        ASSERT_EQ(S_OK, s->UnlockArchive());
    }
}

TEST_F(ProcessTest, TemporariesOfWritersThatAreGoneAreRemoved) {
    std::string path = Path("PortInfoArchive");
    {
        auto s = NewSecured(path);
        Bstr id(u"base"), data(u"base entry");
        ASSERT_EQ(S_OK, s->AddStream(id, data, 0));
    }
    // Scans the folder anew at each call. The result is sorted because directory order is
    // unspecified and the lists are compared whole.
    auto temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename().string().rfind("PortInfoArchive.tmp-", 0) == 0) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Writers killed in the middle of their rebuilds.
    for (int round = 0; round < 4 && temporaries().empty(); ++round) {
        qv::test::Child churner = qv::test::StartChild("churner", {path});
        // Polls for at most about 0.8 seconds and stops as soon as a temporary shows. It may be
        // gone again before the kill lands, hence up to four rounds.
        for (int i = 0; i < 400 && temporaries().empty(); ++i) usleep(2000);
        churner.Kill(SIGKILL);
    }
    qv::test::Child gone = qv::test::StartChild("quits");
    // The process id stands for a dead writer only once the child has ended, so the wait comes
    // before the names are built.
    ASSERT_EQ(0, gone.Wait(10000));
    const std::string dead = std::to_string(gone.pid()), alive = std::to_string(getpid());
    // Near misses that a cleanup must leave alone: a writer still running (this process), no
    // process id, something after the ending, and an ending of four characters where the removed
    // files have eight.
    const std::vector<std::string> kept = {"PortInfoArchive.tmp-" + alive + "-0A1B2C3D", "PortInfoArchive.tmp-notes",
                                           "PortInfoArchive.tmp-" + dead + "-0A1B2C3D.keep", "PortInfoArchive.tmp-" + dead + "-0A1B"};
    for (const std::string& name : kept) qv::test::WriteFile(Path(name), "kept");
    qv::test::WriteFile(Path("PortInfoArchive.tmp-" + dead + "-0A1B2C3D"), "left by a dead writer");
    // It carries the dead process id too, so only the archive's name in front protects it.
    qv::test::WriteFile(Path("Other.tmp-" + dead + "-0A1B2C3D"), "another archive's");
    struct Case {
        const char* what;
        std::function<HRESULT()> act;
    } cases[] = {
        {"the next opener", [&] {
             // This case only reads, so the removal has to happen on opening and cannot wait for
             // an update.
             LONG count = 0;
             auto s = NewSecured(path);
             s->ClearCache();
             return s->GetEntryCount(0, &count);
         }},
        {"the next writer", [&] {
             Bstr id(u"next"), data(u"written");
             return NewSecured(path)->AddStream(id, data, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(S_OK, c.act()) << LastError();
        std::vector<std::string> left = kept;
        std::sort(left.begin(), left.end());
        // Equality checks both directions: the dead writers' files are gone, including those the
        // churners left, and no kept file was taken with them.
        EXPECT_EQ(left, temporaries());
        EXPECT_TRUE(fs::exists(Path("Other.tmp-" + dead + "-0A1B2C3D")));
        // Again for the next case.
        qv::test::WriteFile(Path("PortInfoArchive.tmp-" + dead + "-FFFFFFFF"), "left by a dead writer");
    }
}

TEST_F(ProcessTest, EveryStopOfAnUpdateLeavesOldOrNew) {
    // An update writes the new signature beside, replaces the archive, then the signature.
    std::string path = Path("steps.zip");
    auto s = NewSecured(path);
    Bstr id(u"e"), v1(u"one"), v2(u"two");
    ASSERT_EQ(S_OK, s->AddStream(id, v1, kArchiveUtf8));
    // Snapshots of both files after each finished update; the cases below combine them into the
    // states a stop could leave.
    std::string zip1 = qv::test::ReadFile(path), sig1 = qv::test::ReadFile(path + ".sig");
    ASSERT_EQ(S_OK, s->AddStream(id, v2, kArchiveUtf8));
    std::string zip2 = qv::test::ReadFile(path), sig2 = qv::test::ReadFile(path + ".sig");
    struct Case {
        const char* what;
        // The pending text is the content of the .sig.new file; empty means that there is no such
        // file.
        std::string zip, sig, pending;
        const char* expected;
    } cases[] = {
        {"stopped before the archive was replaced", zip1, sig1, sig2, "one"},
        {"stopped between the archive and its signature", zip2, sig1, sig2, "two"},
        {"stopped after both", zip2, sig2, "", "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::test::WriteFile(path, c.zip);
        qv::test::WriteFile(path + ".sig", c.sig);
        // Clears what an earlier case may have left; removing a file that is not there is no
        // error.
        fs::remove(path + ".sig.new");
        if (!c.pending.empty()) qv::test::WriteFile(path + ".sig.new", c.pending);
        auto r = NewSecured(path);
        ASSERT_EQ(S_OK, r->ClearCache());
        Bstr data;
        ASSERT_EQ(S_OK, r->GetStream(id, kArchiveUtf8, data.put())) << LastError();
        // In the first case sig1 still fits zip1, so the pending signature must not be used. In
        // the second only the pending sig2 fits zip2, so the reader has to accept it to return
        // "two".
        EXPECT_EQ(c.expected, data.utf8());
        // What the reader found is now in place for every other reader.
        ASSERT_EQ(S_OK, r->ClearCache());
        EXPECT_EQ(S_OK, NewSecured(path)->GetStream(id, kArchiveUtf8, data.put()));
    }
}

}  // namespace
}  // namespace archtest
