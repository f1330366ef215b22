// Sealed files: what a store reads back after bad files and killed writers.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include "crypto/sealed.h"
#include "qvtest.h"

namespace {

using qv::crypto::SealedState;
using qv::crypto::View;

// Seals stores through qv::crypto, damages them in known ways and checks what the next read
// reports. Each test works in folders of its own from MakeDir, and the outcome is judged by
// SealedState together with the bytes returned. The table of bad stores seals a good file, spoils
// it and reads it again with the same description, so the spoiling alone explains the result. The
// killed-writer test runs sealed_writer in a child process that shares just the store and a plain
// record beside it with the parent.
constexpr char kDesc[] = "{7D1C3E20-5B44-4C8E-9A51-0F2E6B7C8D90}";
// Differs from kDesc so that a store sealed under it must be refused when it is read with kDesc.
constexpr char kOtherDesc[] = "{1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

using SealedTest = qv::test::RootTest;

// Built from the iterator pair, so NUL bytes count and a comparison covers the whole content.
std::string Text(const qv::crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(SealedTest, RoundTripIsPrivateAndEmptyRemoves) {
    std::string path = MakeDir("store") + "/f";
    // Four-byte sequences and a NUL survive: the bytes are the store's.
    std::string text = "na\xC3\xAFve \xF0\x9F\x96\xA8 one\0two";
    // The NUL under test is the one appended here, as the last byte: a string built from a char
    // pointer ends before the first NUL.
    text.push_back('\0');
    ASSERT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, View(text)));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The mask drops the file-type bits; what is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // A word of the plain text must not turn up in the raw file, or the store would be readable
    // without being unsealed.
    EXPECT_EQ(std::string::npos, qv::test::ReadFile(path).find("one"));
    auto back = qv::crypto::ReadSealedFile(path, kDesc);
    EXPECT_EQ(SealedState::Ok, back.state);
    EXPECT_EQ(text, Text(back.data));
    // Empty data removes the store, and again on a missing one.
    EXPECT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, {}));
    EXPECT_EQ(SealedState::Missing, qv::crypto::ReadSealedFile(path, kDesc).state);
    EXPECT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, {}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SealedTest, HashedNamesAreSha1OfUtf16) {
    EXPECT_EQ("8FCF52F500405E51D0E7E258A9C1AD4847237503", qv::crypto::HashedName(u"qvpsra"));
    // Case counts: a name is hashed as given, so the two spellings are two different stores.
    EXPECT_NE(qv::crypto::HashedName(u"qvpsra"), qv::crypto::HashedName(u"QVPSRA"));
    // A SHA-1 digest is 20 bytes, so 40 hex digits, for the empty name too.
    EXPECT_EQ(40u, qv::crypto::HashedName(u"").size());
}

TEST_F(SealedTest, EveryWriteHasAVersionOfItsOwn) {
    std::string path = MakeDir("store") + "/f";
    EXPECT_EQ("", qv::crypto::SealedFileVersion(path));
    ASSERT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, View("same")));
    const std::string first = qv::crypto::SealedFileVersion(path);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, qv::crypto::SealedFileVersion(path));
    // The same text under the same description must still change the version, so a version tells
    // writes apart and not contents.
    ASSERT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, View("same")));
    EXPECT_NE(first, qv::crypto::SealedFileVersion(path));
    // A file that is there but was never sealed gives the same empty version as a missing one.
    qv::test::WriteFile(path, "not sealed");
    EXPECT_EQ("", qv::crypto::SealedFileVersion(path));
}

// One row of the table: spoil gets the path of a store that was just written well, and expected is
// the state of the read that follows.
struct BadStore {
    const char* name;
    // spare: an empty folder of the case's own
    std::function<void(const std::string& path, const std::string& spare)> spoil;
    SealedState expected;
};

TEST_F(SealedTest, BadStoresNeverReadAsData) {
    const std::string good = "<ZephraRegisteredApplications/>";
    // The states are told apart finely: a file gone from its folder is Missing but a gone folder
    // is Unreadable, and a file of zero bytes is Empty while one cut short is Unreadable.
    const std::vector<BadStore> cases = {
        {"missing file", [](const std::string& p, const std::string&) { std::filesystem::remove(p); }, SealedState::Missing},
        {"missing folder", [](const std::string& p, const std::string&) { std::filesystem::remove_all(std::filesystem::path(p).parent_path()); },
         SealedState::Unreadable},
        {"zero bytes", [](const std::string& p, const std::string&) { std::filesystem::resize_file(p, 0); }, SealedState::Empty},
        {"truncated by one byte", [](const std::string& p, const std::string&) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 1); },
         SealedState::Unreadable},
        {"truncated to its header", [](const std::string& p, const std::string&) { std::filesystem::resize_file(p, 16); }, SealedState::Unreadable},
        {"one byte changed",
         [](const std::string& p, const std::string&) {
             std::string s = qv::test::ReadFile(p);
             // Flips the lowest bit of the middle byte. The size stays the same, so a check of the
             // length alone would miss it.
             s[s.size() / 2] ^= 1;
             qv::test::WriteFile(p, s);
         },
         SealedState::Unreadable},
        {"another description",
         [](const std::string& p, const std::string&) { qv::crypto::WriteSealedFile(p, kOtherDesc, View("<ZephraRegisteredApplications/>")); },
         SealedState::Unreadable},
        {"another user's key",
         [](const std::string& p, const std::string&) {
             // The scope ends with the lambda: the write falls inside it, the read in the loop
             // below falls after it.
             qv::test::ScopedRoot other;  // another protected folder, another key
             qv::crypto::WriteSealedFile(p, kDesc, View("<ZephraRegisteredApplications/>"));
         },
         SealedState::Unreadable},
        {"a link to a good store",
         [](const std::string& p, const std::string& spare) {
             std::string real = spare + "/f";
             // The target is a good store under the right description, so the link itself is the
             // one reason left to refuse it.
             qv::crypto::WriteSealedFile(real, kDesc, View("<ZephraRegisteredApplications/>"));
             std::filesystem::remove(p);
             std::filesystem::create_symlink(real, p);
         },
         SealedState::Unreadable},
        {"another user's file",
         [](const std::string& p, const std::string&) {
             if (geteuid() == 0) {
                 EXPECT_EQ(0, chown(p.c_str(), 65534, 65534));
             } else {
                 // Without root no file of another owner can be made: a
                 // folder entry that is not a file stands in.
                 std::filesystem::remove(p);
                 std::filesystem::create_directory(p);
             }
         },
         SealedState::Unreadable},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spare = MakeDir("spare" + std::to_string(n));
        // The number goes up here, after the spare folder took it: row 0 gets spare0 and case0,
        // and no row meets the files of another.
        std::string path = MakeDir("case" + std::to_string(n++)) + "/" + qv::crypto::HashedName(u"qvpsra");
        ASSERT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, View(good)));
        c.spoil(path, spare);
        auto r = qv::crypto::ReadSealedFile(path, kDesc);
        EXPECT_EQ(c.expected, r.state);
        // A caller that overlooks the state must not get partial content either.
        EXPECT_TRUE(r.data.empty());
    }
}

// Writes generation after generation of a large store, recording each one
// it committed in a plain file beside it.
QV_CHILD(sealed_writer) {
    const std::string& path = args.at(0);
    // No exit on success: the loop runs until the process is killed or a write fails.
    for (unsigned gen = std::stoul(args.at(1));; ++gen) {
        // One letter per generation, 0 giving 'a' and 27 giving 'b', so the tail of the store can
        // be checked against the number at its head.
        std::string text(256 * 1024, static_cast<char>('a' + gen % 26));
        std::string head = std::to_string(gen) + ":";
        // Replaces as many bytes as it inserts, which keeps the size at 256 KiB.
        text.replace(0, head.size(), head);
        // The store goes first and the record second, so the record never names a generation that
        // was not committed.
        if (!qv::crypto::WriteSealedFile(path, kDesc, View(text))) return 1;
        if (!qv::test::WriteFile(path + ".gen", std::to_string(gen))) return 1;
    }
}

TEST_F(SealedTest, AKilledWriterLeavesTheLastCommittedStore) {
    std::string dir = MakeDir("store");
    std::string path = dir + "/f";
    std::mt19937 pick(std::random_device{}());
    unsigned next = 0;
    std::optional<unsigned> before;  // the generation the last round read
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        qv::test::Child writer = qv::test::StartChild("sealed_writer", {path, std::to_string(next)});
        // Killed at a random moment once it writes: its first commit is
        // recorded (a fast writer may be generations past it by the look).
        auto committed = [&] {
            const std::string g = qv::test::ReadFile(path + ".gen");
            // The record may be caught half written, and std::stoul throws on text without digits,
            // so emptiness and digits are checked first. Comparing with next turns down a record
            // left by an earlier round: with next at 12, a leftover "11" does not count.
            return !g.empty() && g.find_first_not_of("0123456789") == std::string::npos && std::stoul(g) >= next;
        };
        // Sleeps for at most 2000 times 5 ms, about 10 s, and then goes on regardless; the checks
        // on the store below decide the round.
        for (int i = 0; i < 2000 && !committed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::microseconds(pick() % 20000));
        // SIGKILL cannot be caught, so the writer has no chance to finish or tidy up.
        writer.Kill(SIGKILL);
        auto r = qv::crypto::ReadSealedFile(path, kDesc);
        std::string seen = qv::test::ReadFile(path + ".gen");
        ASSERT_EQ(SealedState::Ok, r.state);
        std::string text = Text(r.data);
        unsigned gen = std::stoul(text.substr(0, text.find(':')));
        // The record is written after the store, in place: it may lag one
        // generation behind, be cut, or still be an earlier round's.
        unsigned recorded = seen.empty() ? 0 : std::stoul(seen);
        // A record that is behind or unusable must not lower the bar below what the last round
        // read. With before at 11 and a record of 12, the store may hold 12 or 13; with an empty
        // record, anything from 11 up.
        unsigned floor = std::max(recorded, before.value_or(0));
        EXPECT_TRUE(gen == floor || gen == floor + 1 || (seen.empty() && gen >= floor)) << gen << " after " << floor;
        before = gen;
        EXPECT_EQ(256u * 1024, text.size());
        // The last byte must belong to the generation parsed from the head; a store mixed from two
        // neighbouring writes would fail here.
        EXPECT_EQ(static_cast<char>('a' + gen % 26), text.back());
        next = gen + 1;
    }
    // The next write clears what killed writers left behind.
    ASSERT_TRUE(qv::crypto::WriteSealedFile(path, kDesc, View("last")));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // The exact list matters: a temporary file left by any of the killed writers would show up as
    // a further name.
    EXPECT_EQ((std::vector<std::string>{"f", "f.gen"}), names);
    EXPECT_EQ("last", Text(qv::crypto::ReadSealedFile(path, kDesc).data));
}

}  // namespace
