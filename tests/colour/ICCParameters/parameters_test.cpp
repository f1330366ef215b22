// The parameter container by ProgID, called by name as the colour centre's
// pages call it, and shared by threads as a ticket object's worker shares it.
#include <thread>
#include <vector>

#include "ICCParameters.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "script.h"

namespace {
using qv::test::Args;

// Each test gets a container of its own, made by ProgID. Set and Get reach it by a late-bound call
// by name; a test that needs the raw output pointer asks obj_ for the interface instead.
class Parameters : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, obj_));
    }
    HRESULT Set(const char16_t* k, const char16_t* v) { return qv::test::Script(obj_.get()).Call(u"Set", Args().Text(k).Text(v)); }
    std::u16string Get(const char16_t* k, HRESULT* hr = nullptr) {
        return qv::test::Script(obj_.get()).Text(u"Get", Args().Text(k), hr, DISPATCH_METHOD);
    }
    qv::ComPtr<IUnknown> obj_;
};

TEST_F(Parameters, KeysFoldLetterCaseAndTheLastSetWins) {
    ASSERT_EQ(S_OK, Set(u"Host", u"a"));
    EXPECT_EQ(u"a", Get(u"HOST"));
    ASSERT_EQ(S_OK, Set(u"hOsT", u"b"));
    EXPECT_EQ(u"b", Get(u"host"));
    ASSERT_EQ(S_OK, Set(u"host2", u""));
    // Preset to a failure, so S_OK can only come from the call: a key holding an empty text is
    // present, while the Get of an absent key fails.
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(u"", Get(u"host2", &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(u"b", Get(u"host")) << "keys differing in more than letter case are distinct";
}

TEST_F(Parameters, AnAbsentKeyFailsItsGetLeavesTheOutputAndRemovesQuietly) {
    qv::ComPtr<IICCParametersContainer> c;
    ASSERT_EQ(S_OK, obj_->QueryInterface(IID_IICCParametersContainer, c.put_void()));
    // A marker that is only compared, not read or freed. A plain BSTR holds it, since an owner
    // would try to free address 1.
    BSTR out = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(E_FAIL, c->Get(qv::Bstr(u"never"), &out));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x1), out);
    EXPECT_EQ(S_OK, c->Remove(qv::Bstr(u"never")));
    EXPECT_EQ(S_OK, c->Clear());
    ASSERT_EQ(S_OK, Set(u"k", u"v"));
    EXPECT_EQ(S_OK, qv::test::Script(obj_.get()).Call(u"Remove", Args().Text(u"K")));
    HRESULT hr = S_OK;
    Get(u"k", &hr);
    EXPECT_EQ(E_FAIL, hr);
    ASSERT_EQ(S_OK, Set(u"k", u"v"));
    EXPECT_EQ(S_OK, qv::test::Script(obj_.get()).Call(u"Clear"));
    Get(u"k", &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(Parameters, ThreadsShareOneContainer) {
    qv::ComPtr<IICCParametersContainer> c;
    ASSERT_EQ(S_OK, obj_->QueryInterface(IID_IICCParametersContainer, c.put_void()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Thread 0 makes k0_a to k0_z and thread 3 makes k3_a to k3_z: 104 keys, none
                // shared, so the threads contend for the container and not for an entry.
                std::u16string key = u"k" + std::u16string(1, char16_t(u'0' + t)) + u"_" + std::u16string(1, char16_t(u'a' + i % 26));
                c->Set(qv::Bstr(key), qv::Bstr(u"v"));
                qv::Bstr v;
                c->Get(qv::Bstr(key), v.put());
                // k0_a is removed at i = 0, then set again and kept at i = 26, so entries come and
                // go while other threads work.
                if (i % 3 == 0) c->Remove(qv::Bstr(key));
            }
        });
    // The threads use c by reference, and destroying a joinable std::thread ends the process, so
    // all are joined before the checks.
    for (auto& th : threads) th.join();
    ASSERT_EQ(S_OK, Set(u"after", u"ok"));
    EXPECT_EQ(u"ok", Get(u"AFTER"));
}
}  // namespace
