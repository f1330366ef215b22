// Late-bound calls through IDispatch, as scripts make them.
#include "MergeFixture.h"
#include "args.h"
#include "base/strconv.h"

namespace mergetest {
namespace {

using qv::test::Args;

// Each test calls the merge object through disp_, the IDispatch of the same object that merge_
// holds, so the calls take the route of a late-bound caller.
class MergeDispatchTest : public MergeTest {
protected:
    void SetUp() override {
        MergeTest::SetUp();
        ASSERT_EQ(S_OK, merge_.As(disp_));
    }
    void TearDown() override {
        // disp_ is a second reference to the object, so it must go before the base class clears
        // merge_ and tears COM down.
        disp_ = nullptr;
        MergeTest::TearDown();
    }
    HRESULT Call(DISPID id, Args& args, VARIANT* result, UINT* argErr = nullptr, std::string* error = nullptr) {
        // Zeroed so that the three strings freed below are null when Invoke leaves the structure
        // alone; SysFreeString accepts null.
        EXCEPINFO ex{};
        HRESULT hr = disp_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, args.Params(), result, &ex, argErr);
        // The error text is the scode in decimal, a space and the description, which BadCalls
        // takes apart again.
        if (hr == DISP_E_EXCEPTION && error)
            *error = std::to_string(ex.scode) + " " + (ex.bstrDescription ? qv::ToUtf8(ex.bstrDescription) : "");
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        return hr;
    }
    // Merges by member 1 and compares the text it gives with expected.
    void ExpectMerged(Args& args, const std::string& expected) {
        VARIANT result;
        VariantInit(&result);
        // A failed ASSERT leaves only this helper, not the test that called it, so nothing that
        // relies on the result should follow the call.
        ASSERT_EQ(S_OK, Call(1, args, &result));
        ASSERT_EQ(VT_BSTR, result.vt);
        EXPECT_EQ(Canonical(expected), Canonical(qv::ToUtf8(result.bstrVal)));
        VariantClear(&result);
    }
    qv::ComPtr<IDispatch> disp_;
};

TEST_F(MergeDispatchTest, NamesAndIds) {
    // Names match whatever their case. The first is the member, whose id is 1; the others are its
    // parameters, numbered from 0, so id 1 comes up twice with two meanings.
    std::u16string n0 = u"mergeTICKETS", n1 = u"PrimaryTicket", n2 = u"secondaryticket", n3 = u"presultTicket";
    LPOLESTR names[] = {n0.data(), n1.data(), n2.data(), n3.data()};
    DISPID ids[4] = {};
    ASSERT_EQ(S_OK, disp_->GetIDsOfNames(IID_NULL, names, 4, 0, ids));
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(0, ids[1]);
    EXPECT_EQ(1, ids[2]);
    EXPECT_EQ(2, ids[3]);
    std::u16string unknown = u"Merge";
    LPOLESTR one[] = {unknown.data()};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, disp_->GetIDsOfNames(IID_NULL, one, 1, 0, ids));
    std::u16string badParam = u"result";
    LPOLESTR two[] = {n0.data(), badParam.data()};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, disp_->GetIDsOfNames(IID_NULL, two, 2, 0, ids));
    // The member is still resolved when a parameter name is not; just the failing slot gets
    // DISPID_UNKNOWN.
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
}

TEST_F(MergeDispatchTest, TypeInformationDescribesTheMethod) {
    UINT count = 0;
    ASSERT_EQ(S_OK, disp_->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    qv::ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, disp_->GetTypeInfo(0, 0, info.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(attr->guid == IID_IXMLMerge);
    // The attributes belong to the type information and must go back to it before info is
    // released.
    info->ReleaseTypeAttr(attr);
    // The member and its [in] parameters; the result is the call's value.
    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(S_OK, info->GetNames(1, names, 4, &got));
    // The array has room for four names, so a surplus one would show in the count. Its unused slot
    // stays null, which the freeing loop tolerates.
    ASSERT_EQ(3u, got);
    EXPECT_EQ(u"MergeTickets", std::u16string(names[0]));
    EXPECT_EQ(u"primaryTicket", std::u16string(names[1]));
    EXPECT_EQ(u"secondaryTicket", std::u16string(names[2]));
    for (BSTR b : names) SysFreeString(b);
}

TEST_F(MergeDispatchTest, MergesTwoStrings) {
    Args args;
    args.Text(u"<R><I id=\"1\"/><I id=\"2\"/></R>").Text(u"<R><I id=\"2\" c=\"z\"/></R>");
    // The elements with id 2 are matched and c is added to the first document's one; id 1 has no
    // partner and stays.
    ExpectMerged(args, "<R><I id=\"1\"/><I id=\"2\" c=\"z\"/></R>");
}

TEST_F(MergeDispatchTest, ANumberIsMergedAsText) {
    Args args;
    args.Text(u"<R><A/></R>").I4(5);
    ExpectMerged(args, "<R>5</R>");
}

TEST_F(MergeDispatchTest, BadCalls) {
    VARIANT result;
    VariantInit(&result);
    {
        Args one;
        one.Text(u"<R/>");
        EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(1, one, &result));
        Args three;
        three.Text(u"<R/>").Text(u"<R/>").Text(u"<R/>");
        EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(1, three, &result));
    }
    {
        // argErr counts in the arguments' reverse order, as rgvarg holds them.
        Args args;
        args.Text(u"<R/>").Object(merge_.get());
        // 99 is no valid index here, so a call that never sets argErr fails the check. The object
        // is the second argument, which rgvarg holds at index 0.
        UINT argErr = 99;
        EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(1, args, &result, &argErr));
        EXPECT_EQ(0u, argErr);
        Args first;
        first.Object(merge_.get()).Text(u"<R/>");
        argErr = 99;
        EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(1, first, &result, &argErr));
        EXPECT_EQ(1u, argErr);
    }
    {
        Args args;
        args.Text(u"<R/>").Text(u"<R/>");
        // 2 is the id of a parameter name, not of a member that can be called.
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(2, args, &result));
    }
    {
        // A failed merge comes back as an exception carrying E_FAIL and the reason.
        Args args;
        args.Text(u"<R><A></R>").Text(u"<R/>");
        std::string error;
        EXPECT_EQ(DISP_E_EXCEPTION, Call(1, args, &result, nullptr, &error));
        EXPECT_EQ(std::to_string(E_FAIL) + " ", error.substr(0, std::to_string(E_FAIL).size() + 1));
        EXPECT_NE(std::string::npos, error.find("not well-formed")) << error;
    }
    VariantClear(&result);
}

}  // namespace
}  // namespace mergetest
