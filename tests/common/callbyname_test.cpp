// Members called by name (qv::Args, qv::CallByName) on a small object that
// checks what Invoke is handed the way a dispatch table does.
#include <gtest/gtest.h>

#include <string>
#include "com/object.h"
#include "common/CallByName.h"
#include "text.h"

namespace {

enum : DISPID { kJoin = 1, kValue, kFail };

// Join(text, number, flag, object) answers "text|number|flag|object?";
// Value is a text property; Fail raises an exception.
class Member final : public qv::ComObject<Member, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        static const std::pair<std::u16string_view, DISPID> kNames[] = {{u"Join", kJoin}, {u"Value", kValue}, {u"Fail", kFail}};
        *ids = DISPID_UNKNOWN;
        for (const auto& [name, id] : kNames)
            if (count == 1 && names[0] == name) *ids = id;
        if (*ids != DISPID_UNKNOWN) return S_OK;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex, UINT*) override {
        ++invoked;
        const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        const bool named = p->cNamedArgs == 1 && p->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (put != named) return DISP_E_PARAMNOTFOUND;
        if (id == kJoin && flags == DISPATCH_METHOD && p->cArgs == 4) {
            // rgvarg holds the arguments last first.
            const VARIANT* a = p->rgvarg;
            if (a[3].vt != VT_BSTR || a[2].vt != VT_I4 || a[1].vt != VT_BOOL || a[0].vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
            const std::u16string joined = qv::test::Str(a[3].bstrVal) + u"|" + qv::test::W(std::to_string(a[2].lVal)) +
                                          (a[1].boolVal == VARIANT_TRUE ? u"|true|" : u"|false|") + (a[0].punkVal ? u"object" : u"none");
            return Answer(joined, result);
        }
        if (id == kValue && flags == DISPATCH_PROPERTYGET && p->cArgs == 0) return Answer(value, result);
        if (id == kValue && put && p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR) {
            value = qv::test::Str(p->rgvarg[0].bstrVal);
            return S_OK;
        }
        if (id == kFail) {
            if (!ex) return E_ACCESSDENIED;
            *ex = EXCEPINFO{};
            ex->scode = E_ACCESSDENIED;
            ex->bstrSource = SysAllocString(u"Member");
            ex->bstrDescription = SysAllocString(u"no entry");
            return DISP_E_EXCEPTION;
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    std::u16string value;
    int invoked = 0;

private:
    ~Member() override = default;
    static HRESULT Answer(std::u16string_view text, VARIANT* result) {
        if (result) *result = qv::Variant(text).detach();
        return S_OK;
    }
};

class CallByNameTest : public ::testing::Test {
protected:
    qv::ComPtr<Member> member_ = Member::Make<Member>();
    IDispatch* d() { return member_.get(); }
};

TEST_F(CallByNameTest, MethodGetsItsArgumentsInCallOrder) {
    qv::ComPtr<Member> held = Member::Make<Member>();
    qv::Variant result;
    {
        qv::Args args;
        args.Text(u"first").I4(-2).Bool(true).Object(held.get());
        ASSERT_EQ(S_OK, qv::CallByName(d(), u"Join", args, DISPATCH_METHOD, result.put()));
    }
    ASSERT_EQ(VT_BSTR, result.v.vt);
    EXPECT_EQ(u"first|-2|true|object", qv::test::Str(result.v.bstrVal));
    // The arguments' own reference went with them.
    held->AddRef();
    EXPECT_EQ(1u, held->Release());
    // Without a result slot the answer is dropped.
    EXPECT_EQ(S_OK, qv::CallByName(d(), u"Join", qv::Args().Text(u"").I4(0).Bool(false).Object(nullptr)));
}

TEST_F(CallByNameTest, PropertyPutThenGet) {
    for (WORD put : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF}) {
        SCOPED_TRACE(put);
        const std::u16string text = put == DISPATCH_PROPERTYPUT ? u"put" : u"put by reference";
        ASSERT_EQ(S_OK, qv::CallByName(d(), u"Value", qv::Args().Text(text), put));
        qv::Variant got;
        ASSERT_EQ(S_OK, qv::CallByName(d(), u"Value", qv::Args(), DISPATCH_PROPERTYGET, got.put()));
        ASSERT_EQ(VT_BSTR, got.v.vt);
        EXPECT_EQ(text, qv::test::Str(got.v.bstrVal));
    }
}

TEST_F(CallByNameTest, UnknownNameIsNotInvoked) {
    qv::CallException ex;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, qv::CallByName(d(), u"Missing", qv::Args().I4(1), DISPATCH_METHOD, nullptr, &ex));
    EXPECT_EQ(0, member_->invoked);
    EXPECT_EQ(E_POINTER, qv::CallByName(nullptr, u"Join"));
}

TEST_F(CallByNameTest, ExceptionTextComesBackWhenAskedFor) {
    qv::CallException ex;
    EXPECT_EQ(DISP_E_EXCEPTION, qv::CallByName(d(), u"Fail", qv::Args(), DISPATCH_METHOD, nullptr, &ex));
    EXPECT_EQ(E_ACCESSDENIED, ex.code);
    EXPECT_EQ(u"Member", ex.source);
    EXPECT_EQ(u"no entry", ex.description);
    // Not asked for, the member answers its own code.
    EXPECT_EQ(E_ACCESSDENIED, qv::CallByName(d(), u"Fail"));
}

}  // namespace
