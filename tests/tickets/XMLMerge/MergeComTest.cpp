// The component as callers reach it: its registration, creation by ProgID,
// aggregation and calls from several threads at once.
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>
#include "MergeFixture.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "registry/registry.h"
#include "registration.h"
#include "script.h"

namespace mergetest {
namespace {

// The ASSERT returns from this helper only, so after a failure the calling test is marked as
// failed but runs on.
void MakeKey(const std::u16string& key) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
}

TEST_F(MergeTest, RegistrationWritesTheClassKeys) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_merge, .description = u"merge Object", .progId = u"RADIZ.xmlmerge.1",
                                     .versionIndependent = u"RADIZ.xmlmerge", .threading = u"free",
                                     .typeLib = &LIBID_XMLMergeLib, .module = "qvliMerge", .programmable = true});
    EXPECT_EQ(u"", qv::test::ClassesRootValue(qv::test::ClassKey(CLSID_merge), u"AppID"));
}

TEST_F(MergeTest, ReRegistrationRenewsTheClassKeyOnly) {
    const std::u16string cls = qv::test::ClassKey(CLSID_merge);
    // Two marker keys show what a second registration touches. The one below the class key must
    // disappear, as that key is made anew; the one below the ProgID must stay, as that key is
    // written in place.
    MakeKey(cls + u"\\Stale");
    MakeKey(u"RADIZ.xmlmerge\\Extra");
    ASSERT_TRUE(qv::test::RegisterModule("qvliMerge"));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(cls + u"\\Stale"));
    EXPECT_TRUE(qv::test::ClassesRootKeyExists(u"RADIZ.xmlmerge\\Extra"));
    EXPECT_EQ(u"free", qv::test::ClassesRootValue(cls + u"\\InprocServer32", u"ThreadingModel"));

    // Unregistering goes further: the ProgID key goes although Extra is still inside it. The CLSID
    // key itself must remain, because other classes are registered below it.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliMerge"));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"RADIZ.xmlmerge"));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"RADIZ.xmlmerge.1"));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(cls));
    EXPECT_TRUE(qv::test::ClassesRootKeyExists(u"CLSID"));
    qv::ComPtr<IXMLMerge> gone;
    EXPECT_TRUE(FAILED(gone.CoCreateInstance(VIPROGID_merge, CLSCTX_INPROC_SERVER)));
    // Missing keys are no error.
    EXPECT_TRUE(qv::test::UnregisterModule("qvliMerge"));
}

TEST_F(MergeTest, CreatedByEitherProgIdAndThroughPlatformServices) {
    for (const char16_t* progId : {VIPROGID_merge, PROGID_merge}) {
        qv::ComPtr<IXMLMerge> m;
        ASSERT_EQ(S_OK, m.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
        Bstr p(u"<R><A/></R>"), s(u"<R><B/></R>"), r;
        ASSERT_EQ(S_OK, m->MergeTickets(p.get(), s.get(), r.put()));
        EXPECT_EQ(Canonical("<R><A/><B/></R>"), Canonical(qv::ToUtf8(r.str())));
    }
    // The same class through the other smart pointer's CreateInstance; the HRESULT is enough here,
    // as the merged text was compared above.
    CPComPtr<IXMLMerge> viaServices;
    ASSERT_EQ(S_OK, viaServices.CreateInstance(VIPROGID_merge));
    Bstr p(u"<R/>"), s(u"<R><B/></R>"), r;
    EXPECT_EQ(S_OK, viaServices->MergeTickets(p.get(), s.get(), r.put()));
}

TEST_F(MergeTest, CanBeAggregated) {
    qv::test::Outer<> outer;
    // COM allows an aggregated object to be created only through IID_IUnknown, since the outer
    // object needs the inner one's own IUnknown to control its lifetime. Asking for IXMLMerge must
    // therefore fail, and the next call asks correctly.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_merge, &outer, CLSCTX_INPROC_SERVER, IID_IXMLMerge, reinterpret_cast<void**>(&outer.inner)));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_merge, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    ASSERT_NE(nullptr, outer.inner);
    // Interfaces of the inner object count on the outer one, so holding m gives before + 1 and
    // releasing it must lead back to before.
    ULONG before = outer.refs;
    IXMLMerge* m = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IXMLMerge, reinterpret_cast<void**>(&m)));
    EXPECT_EQ(before + 1, outer.refs.load());
    // The inner object's interfaces answer for the outer's identity.
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    Bstr p(u"<R/>"), s(u"<R><B/></R>"), r;
    EXPECT_EQ(S_OK, m->MergeTickets(p.get(), s.get(), r.put()));
    m->Release();
    EXPECT_EQ(before, outer.refs.load());
    // This is the inner object's own count, whose last reference goes here. It has to come after m
    // is released, because m belongs to the inner object.
    EXPECT_EQ(0u, outer.inner->Release());
}

TEST_F(MergeTest, ManyThreadsShareOneObject) {
    const int kThreads = 8, kRounds = 40;
    // The expected results are made one after another before any thread starts. Ids 1 and 2 change
    // an element of the primary while 0 and 3 to 7 append one, so the eight results differ and a
    // mix-up between threads would show.
    std::vector<std::u16string> secondaries;
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        std::u16string n = qv::ToUtf16(std::to_string(t));
        secondaries.push_back(u"<R><I id=\"" + n + u"\" v=\"" + n + u"\"><N/></I></R>");
        MergeOutcome out = Merge(u"<R><I id=\"1\"/><I id=\"2\"/></R>", secondaries.back().c_str());
        ASSERT_EQ(S_OK, out.hr);
        expected.push_back(out.result);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. The vectors are shared by reference
        // without a lock, as the threads only read them; the one thing they write together is the
        // atomic counter, over 8 * 40 = 320 merges.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Bstr p(u"<R><I id=\"1\"/><I id=\"2\"/></R>"), s(secondaries[t]), r;
                if (merge_->MergeTickets(p.get(), s.get(), r.put()) != S_OK || qv::ToUtf8(r.str()) != expected[t]) ++wrong;
            }
        });
    }
    // Joining comes before the counter is read, and before the vectors the threads refer to are
    // destroyed.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace mergetest
