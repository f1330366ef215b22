// A solution tree handed to another process (the fixture hub in the test
// surrogate) arrives there as a copy, is read and sent back as one, with
// its rule, actions and localizations intact.
#include "SolutionsManagerLib.h"
#include "com/remote.h"
#include "comtest.h"
#include "remote_itf.h"
#include "test_surrogate.h"
#include "tree.h"

namespace solutions::test {
namespace {

class RemoteSolutionTest : public qv::test::ComTest {
protected:
    void TearDown() override {
        qv::test::EndTestSurrogates();
        ComTest::TearDown();
    }
};

TEST_F(RemoteSolutionTest, ATreeCrossesToTheHostAndBackWhole) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvRemoteHub, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteHub, hub.put_void()));
    LONG hostPid = 0;
    ASSERT_EQ(S_OK, hub->ProcessId(&hostPid));
    ASSERT_NE(getpid(), hostPid);

    auto s = SampleSolution();
    s->put_SolutionDate(qv::Bstr(u"2026-12-01"));
    const std::u16string sent = Describe(s.get());
    qv::Variant in = qv::Variant::Dispatch(s.As<IDispatch>().get());
    qv::Variant back;
    ASSERT_EQ(S_OK, hub->Echo(in.v, back.put()));
    ASSERT_EQ(VT_DISPATCH, back.v.vt);
    qv::ComPtr<ISolution> copy;
    ASSERT_TRUE(back.v.pdispVal);
    ASSERT_EQ(S_OK, back.v.pdispVal->QueryInterface(IID_ISolution, copy.put_void()));
    // A copy of this process's own, not a proxy of the host's.
    EXPECT_NE(s.As<IUnknown>().get(), copy.As<IUnknown>().get());
    EXPECT_TRUE(copy.As<IMarshal>());
    std::u16string expected = sent;
    for (size_t at; (at = expected.find(u"=null")) != std::u16string::npos;) expected.replace(at, 5, u"=''");
    EXPECT_EQ(qv::test::U8(expected), qv::test::U8(Describe(copy.get())));
    auto locs = Get(Get(copy.get(), &ISolution::get_information).As<IInformation2>().get(), &IInformation2::get_Localizations);
    LONG n = 0;
    locs->get_Count(&n);
    EXPECT_EQ(3, n);
}

}  // namespace
}  // namespace solutions::test
