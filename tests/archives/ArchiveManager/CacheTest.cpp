// The caches behind reading: the content cache (LRU, bounded, per process,
// safe from several threads), the extraction cache on disk, and the
// signatures kept between openings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <thread>
#include "ArchiveFixture.h"
#include "ContentCache.h"
#include "base/strconv.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;
using archives::ContentCache;
using archives::EntryStamp;

archives::Content Bytes(const std::string& s) { return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end()); }

TEST(ContentCacheTest, LeastRecentlyUsedGoesFirst) {
    ContentCache c;
    EXPECT_EQ(32u, c.capacity());
    EXPECT_TRUE(c.SetCapacity(64));
    EXPECT_FALSE(c.SetCapacity(65));
    EXPECT_EQ(64u, c.capacity());
    ASSERT_TRUE(c.SetCapacity(2));
    EntryStamp s{1, 2, 3, 4};
    c.Put(u"a", s, Bytes("A"));
    c.Put(u"b", s, Bytes("B"));
    c.Put(u"c", s, Bytes("C"));
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"c"}), c.Keys());
    EXPECT_FALSE(c.Get(u"a", s));
    // Reading b makes it the most recently used: d pushes c out.
    ASSERT_TRUE(c.Get(u"b", s));
    c.Put(u"d", s, Bytes("D"));
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"d"}), c.Keys());
    // A changed entry is never served, and its value goes.
    EntryStamp changed = s;
    changed.crc = 9;
    EXPECT_FALSE(c.Get(u"b", changed));
    EXPECT_EQ((std::vector<std::u16string>{u"d"}), c.Keys());
    // A smaller capacity drops the oldest; 0 keeps nothing.
    c.Put(u"e", s, Bytes("E"));
    ASSERT_TRUE(c.SetCapacity(1));
    EXPECT_EQ((std::vector<std::u16string>{u"e"}), c.Keys());
    ASSERT_TRUE(c.SetCapacity(0));
    c.Put(u"f", s, Bytes("F"));
    EXPECT_TRUE(c.Keys().empty());
}

class CacheTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        path_ = Path("c.zip");
        auto s = NewSecured(path_);
        for (int i = 0; i < 4; ++i) {
            Bstr id(W("e" + std::to_string(i))), d(W(std::string(1000 + i, char('a' + i))));
            ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
        }
    }
    size_t Decrypts() {
        std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find("EnvelopedFile Enter | Decrypting"); at != std::string::npos;
             at = log.find("EnvelopedFile Enter | Decrypting", at + 1))
            ++n;
        return n;
    }
    std::string Read(ISecuredArchive* s, int i) {
        Bstr id(W("e" + std::to_string(i))), d;
        EXPECT_EQ(S_OK, s->GetStream(id, kArchiveUtf8, d.put())) << LastError();
        return d.utf8();
    }
    std::string path_;
};

TEST_F(CacheTest, DecryptsOnceWhileCachedAndEveryTimeWithout) {
    LogTo(5);
    auto s = NewSecured(path_);
    ASSERT_EQ(S_OK, s->ClearCache());
    size_t base = Decrypts();
    EXPECT_EQ(std::string(1000, 'a'), Read(s.get(), 0));
    EXPECT_EQ(std::string(1000, 'a'), Read(s.get(), 0));
    EXPECT_EQ(base + 1, Decrypts());
    ASSERT_EQ(S_OK, s->put_cachesize(0));
    Read(s.get(), 0);
    Read(s.get(), 0);
    EXPECT_EQ(base + 3, Decrypts());
    // Size 2: a third entry drops the first; reading the second again keeps it.
    ASSERT_EQ(S_OK, s->put_cachesize(2));
    for (int i : {0, 1, 2}) Read(s.get(), i);
    EXPECT_EQ(base + 6, Decrypts());
    Read(s.get(), 1);
    Read(s.get(), 2);
    EXPECT_EQ(base + 6, Decrypts());
    Read(s.get(), 0);
    EXPECT_EQ(base + 7, Decrypts());
    Read(s.get(), 2);  // 1 was the least recently used, not 2
    EXPECT_EQ(base + 7, Decrypts());
    ULONG n = 0;
    EXPECT_EQ(S_OK, s->get_cachesize(&n));
    EXPECT_EQ(2u, n);
    // The size is the process's, not the object's; ClearCache keeps it.
    auto t = NewSecured(path_);
    ASSERT_EQ(S_OK, t->ClearCache());
    EXPECT_EQ(S_OK, t->get_cachesize(&n));
    EXPECT_EQ(2u, n);
    Read(t.get(), 2);
    EXPECT_EQ(base + 8, Decrypts());
    // No token or password ever reaches the log, not even at the finest level.
    auto guarded = NewSecured(Path("guarded.zip"), u"LeakCheckPassword");
    Bstr id(u"x"), d(u"y");
    ASSERT_EQ(S_OK, guarded->AddStream(id, d, 0));
    Bstr back;
    ASSERT_EQ(S_OK, NewSecured(Path("guarded.zip"), u"LeakCheckPassword")->GetStream(id, 0, back.put()));
    EXPECT_EQ(E_FAIL, NewSecured(Path("guarded.zip"), u"WrongLeakCheck")->GetStream(id, 0, back.put()));
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("authorization failed"));
    EXPECT_EQ(std::string::npos, log.find("LeakCheck"));
}

TEST_F(CacheTest, SignatureFileReadOnceUntilClearCache) {
    auto s = NewSecured(path_);
    EXPECT_EQ(std::string(1001, 'b'), Read(s.get(), 1));
    // The unchanged archive is known: its signature file is not read again.
    std::string sig = qv::test::ReadFile(path_ + ".sig");
    fs::remove(path_ + ".sig");
    EXPECT_EQ(std::string(1001, 'b'), Read(s.get(), 1));
    ASSERT_EQ(S_OK, s->ClearCache());
    Bstr id(u"e1"), d;
    EXPECT_EQ(E_FAIL, s->GetStream(id, kArchiveUtf8, d.put()));
    qv::test::WriteFile(path_ + ".sig", sig);
    EXPECT_EQ(std::string(1001, 'b'), Read(s.get(), 1));
}

TEST_F(CacheTest, AStaleExtractedFileIsExtractedAgain) {
    auto s = NewSecured(path_);
    ASSERT_EQ(S_OK, s->put_cachesize(0));
    Bstr id(u"e3"), file;
    ASSERT_EQ(S_OK, s->ExtractFile(id, 0, file.put()));
    std::string stored = qv::test::ReadFile(file.utf8());
    struct stat st;
    ASSERT_EQ(0, stat(file.utf8().c_str(), &st));
    // Other bytes under the same date: the next read notices and extracts again.
    std::string other = stored;
    other[other.size() / 2] ^= 0x11;
    qv::test::WriteFile(file.utf8(), other);
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.utf8().c_str(), times, 0));
    EXPECT_EQ(std::string(1003, 'd'), Read(s.get(), 3));
    EXPECT_EQ(stored, qv::test::ReadFile(file.utf8()));
    // A link planted in the cache is not followed.
    fs::remove(file.utf8());
    qv::test::WriteFile(Path("outside"), "outside");
    ASSERT_EQ(0, symlink(Path("outside").c_str(), file.utf8().c_str()));
    EXPECT_EQ(std::string(1003, 'd'), Read(s.get(), 3));
    EXPECT_EQ("outside", qv::test::ReadFile(Path("outside")));
}

TEST_F(CacheTest, EightThreadsReadAtOnce) {
    auto setup = NewSecured(path_);
    ASSERT_EQ(S_OK, setup->put_cachesize(2));  // small, so entries come and go while the threads read
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            {
                auto s = NewSecured(path_);
                for (int round = 0; round < 25; ++round) {
                    int i = (t + round) % 4;
                    Bstr id(W("e" + std::to_string(i))), d;
                    if (s->GetStream(id, kArchiveUtf8, d.put()) != S_OK) ++failed;
                    else if (d.utf8() != std::string(1000 + i, char('a' + i))) ++wrong;
                    if (round % 10 == 9 && t == 0) s->ClearCache();
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace archtest
