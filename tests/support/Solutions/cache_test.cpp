// The solutions cache: two processes caching at once, obsolete solutions
// leaving every index, a model's solutions read back offline, cached files
// that were changed, the bounded wait on the cache's mutex and the
// applications it serves, as the session registers them.
#include <chrono>
#include <filesystem>
#include <thread>
#include "RegisteredApplications.h"
#include "SignatureCheck.h"
#include "SolutionsCache.h"
#include "SupportStores.h"
#include "base/strconv.h"
#include "crypto/keys.h"
#include "qvtest.h"

namespace solutions {
// GoogleTest finds PrintTo through the argument's namespace, so it has to stand in solutions. A
// failed set comparison then prints entries such as S1/c-S1.
void PrintTo(const SolutionRef& r, std::ostream* os) { *os << qv::ToUtf8(r.solutionId) << "/" << qv::ToUtf8(r.collectionId); }
}  // namespace solutions

namespace {

using qv::support::RegisteredApplications;
using qv::support::SignatureCheck;
using solutions::CachedSolution;
using solutions::SolutionRef;
using solutions::SolutionsCache;
using solutions::SolutionSet;

constexpr char16_t kApp[] = u"QvCacheProbe", kOtherApp[] = u"QvCacheOther";

// The collection is "c-" plus the id, as in Solution and Refs; all three have to change together.
// The word "rule" is what ChangedCacheFilesAreRefused replaces. Each document names M1, whatever
// models the test stores it under.
std::string Document(const std::u16string& id) {
    return "<XSD collectionID=\"c-" + qv::ToUtf8(id) + "\" schemaVersion=\"1\"><XMD><Models><Value>M1</Value></Models></XMD><XRD>rule</XRD></XSD>";
}

// These models, not the ones inside the document, decide where a solution is listed: S3 is stored
// with an empty model, and the tests expect it under NONE although its document says M1.
CachedSolution Solution(const std::u16string& id, std::vector<std::u16string> models) {
    return {id, u"c-" + id, std::move(models), u"Linux", u"en-GB"};
}

// Signs documents for the cache with the key in keyFile, the one the
// readers' check is pinned to.
struct Signer {
    std::string privatePem;
    // A failed signing gives an empty string instead of stopping the test, so it shows up later,
    // in the result of the Store or Read that uses it.
    std::string Signed(const std::u16string& id) const {
        auto doc = SignatureCheck::Sign(Document(id), privatePem);
        return doc ? *doc : std::string();
    }
    HRESULT Store(SolutionsCache& cache, const std::u16string& app, const std::u16string& id, std::vector<std::u16string> models) const {
        return cache.Store(app, Solution(id, std::move(models)), Signed(id));
    }
};

// Each test starts with both applications registered, the cache initialized and check_ pinned to
// the public half of pinned_. The two RSA keys are made once for the suite, because generating
// them is slow; tests must not change them.
class CacheTest : public qv::test::RootTest {
protected:
    static void SetUpTestSuite() {
        pinned_ = new qv::crypto::PrivateKey(qv::crypto::PrivateKey::GenerateRsa(2048));
        // A second, unrelated key gives a document whose signature is valid in itself but fails
        // the pinned check.
        other_ = new qv::crypto::PrivateKey(qv::crypto::PrivateKey::GenerateRsa(2048));
    }
    static void TearDownTestSuite() {
        delete pinned_;
        delete other_;
    }
    void SetUp() override {
        RootTest::SetUp();
        // Registration comes before any Store or Find, which return kNotRegistered for an
        // application the session has not registered.
        for (const char16_t* app : {kApp, kOtherApp}) ASSERT_EQ(S_OK, RegisteredApplications::Register({app, u"{0}", u"Qv.Probe"}));
        ASSERT_EQ(S_OK, cache.Initialize());
        auto check = SignatureCheck::FromPem(pinned_->Public().ToPem());
        ASSERT_TRUE(check);
        check_.emplace(std::move(*check));
        signer.privatePem = pinned_->ToPem();
        // Child processes do not share this object's memory, so the private key goes to them as a
        // file whose path is an argument.
        keyFile = root() + "/signer.pem";
        ASSERT_TRUE(qv::test::WriteFile(keyFile, signer.privatePem));
    }
    // Expects S_OK itself, so a test that wants an error code has to call Find on a cache
    // directly.
    SolutionSet Find(const std::u16string& model, const std::u16string& app = kApp) {
        SolutionSet found;
        EXPECT_EQ(S_OK, SolutionsCache().Find(app, model, found));
        return found;
    }
    SolutionSet FindAll(const std::u16string& app = kApp) {
        SolutionSet found;
        EXPECT_EQ(S_OK, SolutionsCache().FindAll(app, found));
        return found;
    }
    // Takes no application: a document is read by its id alone. On failure doc receives the empty
    // local string, so this helper can't show whether the cache left its output untouched.
    HRESULT Read(const std::u16string& id, std::string* doc = nullptr) {
        std::string got;
        HRESULT hr = SolutionsCache().Read(id, *check_, got);
        if (doc) *doc = got;
        return hr;
    }

    static qv::crypto::PrivateKey *pinned_, *other_;
    SolutionsCache cache;
    Signer signer;
    std::string keyFile;
    // Optional because a check exists only once FromPem has accepted the key; SetUp fills it
    // before a test body runs.
    std::optional<SignatureCheck> check_;
};
qv::crypto::PrivateKey *CacheTest::pinned_, *CacheTest::other_;

// Builds the expected entries by the naming rule of Solution: Refs({u"S1"}) is the one pair S1 and
// c-S1.
SolutionSet Refs(std::initializer_list<const char16_t*> ids) {
    SolutionSet s;
    for (const char16_t* id : ids) s.insert({id, std::u16string(u"c-") + id});
    return s;
}

// Arguments are the id prefix and the key file. Prefix A stores A0 to A11, and exit code 2 reports
// a Store that failed. The models are spelled untidily on purpose: " M2 " has to be found as M2,
// and NONE under the empty model.
QV_CHILD(cache_solutions) {
    Signer signer{qv::test::ReadFile(args.at(1))};
    SolutionsCache cache;
    std::u16string prefix = qv::ToUtf16(args.at(0));
    for (int i = 0; i < 12; ++i)
        if (signer.Store(cache, kApp, prefix + qv::ToUtf16(std::to_string(i)), {u"M1", u" M2 ", u"NONE"}) != S_OK) return 2;
    return 0;
}

TEST_F(CacheTest, TwoProcessesCachingAtOnceLoseNothing) {
    std::vector<qv::test::Child> kids;
    // Both children are started before either is waited for; waiting inside this loop would run
    // them one after the other and test no contention.
    for (const char* who : {"A", "B"}) kids.push_back(qv::test::StartChild("cache_solutions", {who, keyFile}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(60000));
    SolutionSet all;
    for (const char16_t* who : {u"A", u"B"})
        for (int i = 0; i < 12; ++i) {
            std::u16string id = who + qv::ToUtf16(std::to_string(i));
            all.insert({id, u"c-" + id});
            std::string doc;
            EXPECT_EQ(S_OK, Read(id, &doc));
            // Compares lengths, not bytes, with a document signed afresh here; Read has already
            // checked the signature.
            EXPECT_EQ(signer.Signed(id).size(), doc.size());
        }
    // Each model must list all 24 solutions. An index update lost between the two processes would
    // leave a gap in at least one of them.
    for (const char16_t* model : {u"M1", u"M2", u""}) EXPECT_EQ(all, Find(model)) << qv::ToUtf8(model);
    EXPECT_EQ(all, FindAll());
}

TEST_F(CacheTest, AModelsSolutionsAreListedOfflineForTheirApplicationOnly) {
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S1", {u"M1", u"M2"}));
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S2", {u" M1"}));
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S3", {u""}));
    ASSERT_EQ(S_OK, signer.Store(cache, kOtherApp, u"S4", {u"M1"}));
    // Without any model there is no index to enter, so Store answers S_FALSE and keeps no document
    // either, as the Read of S5 below confirms.
    ASSERT_EQ(S_FALSE, signer.Store(cache, kApp, u"S5", {}));
    // Storing again is no second entry.
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S2", {u"M1"}));

    // Each call is a new cache: nothing is kept but the files.
    EXPECT_EQ(Refs({u"S1", u"S2"}), Find(u"M1"));
    // Blanks around a model are ignored in the query as well as in Store, but case counts: "m1"
    // finds nothing.
    EXPECT_EQ(Refs({u"S1", u"S2"}), Find(u"M1 "));
    EXPECT_EQ(Refs({u"S1"}), Find(u"M2"));
    EXPECT_EQ(Refs({u"S3"}), Find(u"NONE"));
    EXPECT_EQ(Refs({}), Find(u"m1"));
    EXPECT_EQ(Refs({u"S4"}), Find(u"M1", kOtherApp));
    EXPECT_EQ(Refs({u"S1", u"S2", u"S3"}), FindAll());
    EXPECT_EQ(S_OK, Read(u"S4"));
    EXPECT_EQ(SolutionsCache::kNotCached, Read(u"S5"));

    // One document whatever the number of models.
    std::filesystem::directory_iterator files(std::filesystem::path(SolutionsCache::SolutionFile(u"S1")).parent_path());
    // S1 to S4 make four files, though S1 has two models and S2 was stored twice. The count also
    // shows that the index files lie in another folder.
    EXPECT_EQ(4, std::distance(files, {}));
}

TEST_F(CacheTest, ObsoleteSolutionsLeaveEveryIndexAndTheirFile) {
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S1", {u"M1", u"M2", u""}));
    ASSERT_EQ(S_OK, signer.Store(cache, kOtherApp, u"S1", {u"M3"}));
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S2", {u"M1"}));

    // Remove names no application, so S1 has to leave the indexes of both kApp and kOtherApp.
    EXPECT_EQ(S_OK, cache.Remove(u"S1"));
    EXPECT_EQ(Refs({u"S2"}), Find(u"M1"));
    EXPECT_EQ(Refs({}), Find(u"M2"));
    EXPECT_EQ(Refs({}), Find(u""));
    EXPECT_EQ(Refs({}), Find(u"M3", kOtherApp));
    EXPECT_FALSE(std::filesystem::exists(SolutionsCache::SolutionFile(u"S1")));
    // An index file goes with its last entry. M2 held S1 alone, while M1's index stays because S2
    // is still in it.
    EXPECT_FALSE(std::filesystem::exists(SolutionsCache::IndexFile(u"M2")));
    EXPECT_EQ(SolutionsCache::kNotCached, Read(u"S1"));
    EXPECT_EQ(S_OK, Read(u"S2"));
    EXPECT_EQ(S_FALSE, cache.Remove(u"S1"));
}

TEST_F(CacheTest, AnApplicationsRemovalKeepsWhatAnotherStillNames) {
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S1", {u"M1"}));
    ASSERT_EQ(S_OK, signer.Store(cache, kOtherApp, u"S1", {u"M2"}));
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S2", {u"M1", u"M2"}));
    ASSERT_EQ(S_OK, cache.SaveLastUpdate(kApp, u"M1", u"20261228"));
    ASSERT_EQ(S_OK, cache.SaveLastUpdate(kOtherApp, u"M2", u"20261201"));

    // S1 is named by both applications and S2 by kApp alone, so S1's document must stay and S2's
    // must go. Model M1 had entries of kApp only, which is why its index file disappears too.
    EXPECT_EQ(S_OK, cache.RemoveApplication(kApp));
    EXPECT_EQ(Refs({}), FindAll());
    EXPECT_EQ(Refs({u"S1"}), FindAll(kOtherApp));
    EXPECT_EQ(S_OK, Read(u"S1"));
    EXPECT_EQ(SolutionsCache::kNotCached, Read(u"S2"));
    EXPECT_FALSE(std::filesystem::exists(SolutionsCache::IndexFile(u"M1")));
    std::u16string date;
    // Update dates are kept per application and model; a missing one is S_FALSE, not an error.
    EXPECT_EQ(S_FALSE, cache.ReadLastUpdate(kApp, u"M1", date));
    EXPECT_EQ(S_OK, cache.ReadLastUpdate(kOtherApp, u"M2", date));
    EXPECT_EQ(u"20261201", date);
}

TEST_F(CacheTest, ChangedCacheFilesAreRefused) {
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"Good", {u"M1"}));
    std::string good = signer.Signed(u"Good");
    // Uses the cache's own description, so files written here open like the cache's own and the
    // signature check is what has to refuse them.
    const qv::support::ProtectedFile sealed(SolutionsCache::kDescription);
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        HRESULT expected;
    } cases[] = {
        {"a byte of the sealed file", [](const std::string& path) {
             std::string bytes = qv::test::ReadFile(path);
             // Flipping one bit breaks the seal itself, so the result is E_FAIL and not
             // kBadSignature.
             bytes[bytes.size() / 2] ^= 1;
             ASSERT_TRUE(qv::test::WriteFile(path, bytes));
         }, E_FAIL},
        {"the text, sealed again", [&](const std::string& path) {
             std::string text = good;
             text.replace(text.find("rule"), 4, "RULE");
             ASSERT_EQ(S_OK, sealed.Write(path, text));
         }, SolutionsCache::kBadSignature},
        {"signed by another key", [&](const std::string& path) {
             auto doc = SignatureCheck::Sign(Document(u"Good"), other_->ToPem());
             ASSERT_TRUE(doc);
             ASSERT_EQ(S_OK, sealed.Write(path, *doc));
         }, SolutionsCache::kBadSignature},
        {"not signed", [&](const std::string& path) { ASSERT_EQ(S_OK, sealed.Write(path, Document(u"Good"))); },
         SolutionsCache::kBadSignature},
    };
    std::string path = SolutionsCache::SolutionFile(u"Good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing again repairs the file damaged by the case before, and the Read after it proves
        // that the refusal comes from this case's change.
        ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"Good", {u"M1"}));
        ASSERT_EQ(S_OK, Read(u"Good"));
        c.change(path);
        // The preset text shows that a refused Read leaves the caller's string as it was.
        std::string doc = "before";
        EXPECT_EQ(c.expected, SolutionsCache().Read(u"Good", *check_, doc));
        EXPECT_EQ("before", doc);
    }

    // A changed index is neither read nor rewritten.
    std::string index = SolutionsCache::IndexFile(u"M1");
    std::string bytes = qv::test::ReadFile(index);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(qv::test::WriteFile(index, bytes));
    SolutionSet found;
    EXPECT_EQ(SolutionsCache::kFailed, cache.Find(kApp, u"M1", found));
    EXPECT_EQ(SolutionsCache::kFailed, signer.Store(cache, kApp, u"Other", {u"M1"}));
    // Remove reports the unreadable index, yet still deletes the document, so the following Read
    // finds nothing cached.
    EXPECT_EQ(SolutionsCache::kFailed, cache.Remove(u"Good"));
    EXPECT_EQ(SolutionsCache::kNotCached, Read(u"Good"));
    EXPECT_EQ(bytes, qv::test::ReadFile(index));
}

QV_CHILD(hold_cache_lock) {
    qv::support::StoreLock lock(SolutionsCache::kMutex);
    if (lock.result() != S_OK) return 1;
    // Written after the lock is held, so the parent can't start its calls too early.
    qv::test::WriteFile(args.at(0), "held");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}

TEST_F(CacheTest, WaitsForTheMutexAreBoundedAndSaySo) {
    ASSERT_EQ(S_OK, signer.Store(cache, kApp, u"S1", {u"M1"}));
    std::string doc = signer.Signed(u"S2");
    std::string flag = root() + "/held";
    qv::test::Child holder = qv::test::StartChild("hold_cache_lock", {flag});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(flag) == "held"; }, 5000));

    // Nine calls each wait out their own limit, and together they must stay under 5 seconds; the
    // holder would keep the mutex for 30.
    SolutionsCache busy(100);
    SolutionSet found;
    std::string got;
    std::u16string date;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SolutionsCache::kBusy, busy.Store(kApp, Solution(u"S2", {u"M1"}), doc));
    EXPECT_EQ(SolutionsCache::kBusy, busy.Read(u"S1", *check_, got));
    EXPECT_EQ(SolutionsCache::kBusy, busy.Find(kApp, u"M1", found));
    EXPECT_EQ(SolutionsCache::kBusy, busy.FindAll(kApp, found));
    EXPECT_EQ(SolutionsCache::kBusy, busy.Remove(u"S1"));
    EXPECT_EQ(SolutionsCache::kBusy, busy.RemoveApplication(kApp));
    EXPECT_EQ(SolutionsCache::kBusy, busy.SaveLastUpdate(kApp, u"M1", u"1"));
    EXPECT_EQ(SolutionsCache::kBusy, busy.ReadLastUpdate(kApp, u"M1", date));
    EXPECT_EQ(SolutionsCache::kBusy, busy.Initialize());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The holder dies without releasing the mutex. The Find below expects S_OK, so a mutex whose
    // owner has died must still be obtainable.
    holder.Kill();

    // Nothing was changed meanwhile.
    EXPECT_EQ(Refs({u"S1"}), Find(u"M1"));
}

TEST_F(CacheTest, OnlyApplicationsTheSessionRegisteredStoreAndFind) {
    constexpr char16_t kLate[] = u"QvCacheLate";
    SolutionSet found;
    EXPECT_EQ(SolutionsCache::kNotRegistered, signer.Store(cache, kLate, u"S1", {u"M1"}));
    EXPECT_EQ(SolutionsCache::kNotRegistered, cache.Find(kLate, u"M1", found));
    EXPECT_EQ(SolutionsCache::kNotRegistered, cache.FindAll(kLate, found));
    // An empty name has its own code, distinct from a name that is not registered.
    EXPECT_EQ(SolutionsCache::kNoApplication, signer.Store(cache, u"", u"S1", {u"M1"}));
    EXPECT_EQ(SolutionsCache::kNotRegistered, signer.Store(cache, u"qvcachelate", u"S1", {u"M1"}));
    EXPECT_FALSE(std::filesystem::exists(SolutionsCache::SolutionFile(u"S1")));

    // What the session registers through the accessor is what the cache sees.
    ASSERT_EQ(S_OK, RegisteredApplications::Register({kLate, u"{1}", u"Qv.Late"}));
    EXPECT_EQ(S_OK, signer.Store(cache, kLate, u"S1", {u"M1"}));
    EXPECT_EQ(Refs({u"S1"}), Find(u"M1", kLate));
    ASSERT_EQ(S_OK, RegisteredApplications::Unregister(kLate));
    // Registration is looked up on each call: the same cache object that stored S1 refuses the
    // application once it is unregistered.
    EXPECT_EQ(SolutionsCache::kNotRegistered, cache.Find(kLate, u"M1", found));
    EXPECT_TRUE(found.empty());
}

}  // namespace
