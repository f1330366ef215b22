// The dispatch engine and type information, on the fixture's classes built
// into this program (no registry involved).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "args.h"
#include "text.h"
#include "com/object.h"
#include "fixture_itf.h"

// Exercises calls by name and by number through IDispatch: how arguments are matched, converted
// and written back, how failures are reported, and how type information describes the same
// members. DispatchTest gets its calculator and counter straight from this entry point, which is
// linked into the program, and sends its calls through small helpers. Argument lists are added in
// declared order, while error positions and named IDs follow the reversed order that Invoke uses.
// The tests after the fixture use two small classes defined here, one for an inherited interface
// and one for the treatment of plain [out] parameters.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);

// IShape and ISquare (an interface that extends another: the engine searches
// the base's table) are declared in dispatch_test.idl.
#include "dispatch_test.h"

namespace {

using qv::test::Str;

using qv::test::Args;

// Holds a new calculator and a new counter for each test, so a stored name or a count never
// carries over from one test to the next.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        qv::ComPtr<IClassFactory> f;
        ASSERT_EQ(DllGetClassObject(CLSID_QvTestCalc, IID_IClassFactory, f.put_void()), S_OK);
        ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, calc_.put_void()), S_OK);
        ASSERT_EQ(DllGetClassObject(CLSID_QvTestCounter, IID_IClassFactory, f.put_void()), S_OK);
        ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, counter_.put_void()), S_OK);
    }
    // Passes the optional outputs on as they are, null included, since the engine behaves
    // differently without an EXCEPINFO.
    HRESULT call(DISPID id, WORD flags, Args& a, VARIANT* result = nullptr, EXCEPINFO* ex = nullptr, UINT* argErr = nullptr) {
        return calc_->Invoke(id, IID_NULL, 0, flags, a.Params(), result, ex, argErr);
    }
    // Reports an unknown name but still returns, with DISPID_UNKNOWN, so the comparison in the
    // test fails as well instead of reading an unset number.
    DISPID id(const char16_t* name) {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID d = DISPID_UNKNOWN;
        EXPECT_EQ(calc_->GetIDsOfNames(IID_NULL, &n, 1, 0, &d), S_OK) << "no member";
        return d;
    }
    // Kept as IDispatch and not as ICalc or ICounter, so the calls pass through the dispatch
    // engine.
    qv::ComPtr<IDispatch> calc_, counter_;
};

TEST_F(DispatchTest, NamesWithoutCaseAndParameterNames) {
    EXPECT_EQ(id(u"add"), DISPID_CALC_ADD);
    EXPECT_EQ(id(u"NAME"), DISPID_CALC_NAME);
    // Item is the default property, whose ID is DISPID_VALUE.
    EXPECT_EQ(id(u"item"), DISPID_VALUE);
    // The member comes first and its parameters may follow in any order: B resolves to position 1
    // and a to position 0.
    LPOLESTR names[3] = {const_cast<LPOLESTR>(u"ADD"), const_cast<LPOLESTR>(u"B"), const_cast<LPOLESTR>(u"a")};
    DISPID ids[3];
    ASSERT_EQ(calc_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], DISPID_CALC_ADD);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    names[1] = const_cast<LPOLESTR>(u"zz");
    EXPECT_EQ(calc_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    // One unknown parameter fails the call as a whole, but the names that were found still get
    // their IDs.
    EXPECT_EQ(ids[0], DISPID_CALC_ADD);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], 0);
    names[0] = const_cast<LPOLESTR>(u"Subtract");
    EXPECT_EQ(calc_->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // The parameter of a property put is found under the property's name.
    LPOLESTR put[2] = {const_cast<LPOLESTR>(u"Name"), const_cast<LPOLESTR>(u"value")};
    ASSERT_EQ(calc_->GetIDsOfNames(IID_NULL, put, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[1], 0);
}

TEST_F(DispatchTest, ArgumentsConvertedInOrder) {
    VARIANT r;
    VariantInit(&r);
    Args a;
    // The second argument is text with spaces around it; it converts to 40, and 2 + 40 gives 42.
    a.I4(2).Text(u" 40 ");
    ASSERT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, a, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 42);

    Args b;
    b.I4(1).Text(u"x");
    // Starts at a value that is no valid index here, so the check shows that the engine wrote it.
    UINT argErr = 99;
    EXPECT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, b, &r, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);  // rgvarg index: the last argument comes first
    Args c;
    c.Text(u"x").I4(1);
    EXPECT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, c, &r, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    // This time the bad text is the first of two arguments, which is index 1 in the reversed
    // array.
    EXPECT_EQ(argErr, 1u);

    Args d;
    d.I4(1).I4(2).I4(3);
    EXPECT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, d, &r), DISP_E_BADPARAMCOUNT);
    Args e;
    e.I4(1);
    // Too few arguments have a code of their own, different from the one for too many above.
    EXPECT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, e, &r), DISP_E_PARAMNOTOPTIONAL);
    Args f;
    EXPECT_EQ(call(77, DISPATCH_METHOD, f, &r), DISP_E_MEMBERNOTFOUND);
    Args g;
    g.I4(1);
    // Add exists, but not as a property put: the kind of call is matched together with the ID.
    EXPECT_EQ(call(DISPID_CALC_ADD, DISPATCH_PROPERTYPUT, g, &r), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, NamedAndOptionalArguments) {
    VARIANT r;
    VariantInit(&r);
    // Add(a:=1, b:=10) given as b (named 1) then a positional.
    Args a;
    // The IDs given to Named pair with the reversed array from its start. The last argument added,
    // 10, is therefore b, and the 1 fills a by position.
    a.I4(1).I4(10).Named({1});
    ASSERT_EQ(call(DISPID_CALC_ADD, DISPATCH_METHOD, a, &r), S_OK);
    EXPECT_EQ(r.lVal, 11);

    Args rep;
    rep.Text(u"ab");
    ASSERT_EQ(call(DISPID_CALC_REPEAT, DISPATCH_METHOD, rep, &r), S_OK);
    EXPECT_EQ(Str(r.bstrVal), u"abab");  // count defaults to "2"
    VariantClear(&r);
    Args rep3;
    // Marks the argument as left out instead of shortening the list; both forms must lead to the
    // default count.
    rep3.Text(u"ab").Missing();
    ASSERT_EQ(call(DISPID_CALC_REPEAT, DISPATCH_METHOD, rep3, &r), S_OK);
    EXPECT_EQ(Str(r.bstrVal), u"abab");
    VariantClear(&r);
    Args rep2;
    rep2.I4(3).Named({1});  // only count, by name
    // The text parameter has no default, so naming only count leaves a required one unfilled.
    EXPECT_EQ(call(DISPID_CALC_REPEAT, DISPATCH_METHOD, rep2, &r), DISP_E_PARAMNOTOPTIONAL);
    Args bad;
    bad.I4(3).Named({5});
    UINT argErr = 99;
    // Repeat has no parameter 5. The offending argument is the only one, so its index is 0.
    EXPECT_EQ(call(DISPID_CALC_REPEAT, DISPATCH_METHOD, bad, &r, nullptr, &argErr), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argErr, 0u);

    // An optional VARIANT without default arrives as "missing".
    Args none;
    ASSERT_EQ(call(DISPID_CALC_ECHO, DISPATCH_METHOD, none, &r), S_OK);
    EXPECT_EQ(r.vt, VT_ERROR);
    EXPECT_EQ(r.scode, DISP_E_PARAMNOTFOUND);
    Args one;
    one.R8(2.5);
    // A VARIANT parameter receives the value with its own type, so the double is not converted.
    ASSERT_EQ(call(DISPID_CALC_ECHO, DISPATCH_METHOD, one, &r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);
}

TEST_F(DispatchTest, PropertiesAsScriptsCallThem) {
    VARIANT r;
    VariantInit(&r);
    // In a property put the new value is passed as a named argument with this special ID; an
    // index, if there is one, stays positional.
    DISPID putId = DISPID_PROPERTYPUT;
    Args put;
    put.Text(u"calc");
    put.Named({putId});
    ASSERT_EQ(call(DISPID_CALC_NAME, DISPATCH_PROPERTYPUT, put), S_OK);
    Args get;
    // Both flags are set because a script that reads a value can't tell a property from a method
    // without arguments.
    ASSERT_EQ(call(DISPID_CALC_NAME, DISPATCH_METHOD | DISPATCH_PROPERTYGET, get, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(Str(r.bstrVal), u"calc");
    VariantClear(&r);

    // Indexed default property: Item(3) = "three", and the index converted from text.
    Args iput;
    iput.I4(3).Text(u"three").Named({putId});
    ASSERT_EQ(call(DISPID_VALUE, DISPATCH_PROPERTYPUT, iput), S_OK);
    Args iget;
    iget.Text(u"3");
    ASSERT_EQ(call(DISPID_VALUE, DISPATCH_PROPERTYGET, iget, &r), S_OK);
    EXPECT_EQ(Str(r.bstrVal), u"three");
    VariantClear(&r);
    Args missingIdx;
    missingIdx.I4(4);
    // Nothing was stored under 4, so the failure comes from the property itself and not from
    // argument matching.
    EXPECT_EQ(call(DISPID_VALUE, DISPATCH_PROPERTYGET, missingIdx, &r), DISP_E_BADINDEX);

    Args flag;
    // The text "True" must become VARIANT_TRUE, which is -1 and not 1.
    flag.Text(u"True").Named({putId});
    ASSERT_EQ(call(DISPID_CALC_FLAG, DISPATCH_PROPERTYPUT, flag), S_OK);
    Args fget;
    ASSERT_EQ(call(DISPID_CALC_FLAG, DISPATCH_PROPERTYGET, fget, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

TEST_F(DispatchTest, OutAndInOutArgumentsWrittenBack) {
    BSTR head = SysAllocString(u"old");  // replaced (and freed) by the call
    VARIANT tail;
    VariantInit(&tail);
    VARIANT r;
    VariantInit(&r);
    Args a;
    // The text goes in by value, while the other two arguments point at the caller's own
    // variables, one a plain string and the other a VARIANT.
    a.Text(u"one two three").Ref(VT_BSTR, &head).Ref(VT_VARIANT, &tail);
    ASSERT_EQ(call(DISPID_CALC_SPLIT, DISPATCH_METHOD, a, &r), S_OK);
    EXPECT_EQ(Str(head), u"one");
    EXPECT_EQ(tail.vt, VT_BSTR);
    EXPECT_EQ(Str(tail.bstrVal), u"two three");
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 3);
    VariantClear(&tail);

    // A failing member leaves the caller's out arguments as they were.
    Args f;
    // Empty text makes Split fail. The head still holds "one" from the call before and the tail
    // has just been cleared, so a write to either would show.
    f.Text(u"").Ref(VT_BSTR, &head).Ref(VT_VARIANT, &tail);
    EXPECT_EQ(call(DISPID_CALC_SPLIT, DISPATCH_METHOD, f, &r), E_INVALIDARG);
    EXPECT_EQ(Str(head), u"one");
    EXPECT_EQ(tail.vt, VT_EMPTY);
    SysFreeString(head);

    // Out into a reference of another type is converted; by-value out arguments are dropped.
    LONG n = 0;
    Args c;
    // The head is text but the reference is to a LONG, so "7" is stored as the number 7. The last
    // argument is no reference, so the tail has nowhere to go, and that is not an error.
    c.Text(u"7 8").Ref(VT_I4, &n).Text(u"ignored");
    ASSERT_EQ(call(DISPID_CALC_SPLIT, DISPATCH_METHOD, c, &r), S_OK);
    EXPECT_EQ(n, 7);

    VARIANT x, y;
    VariantInit(&x);
    VariantInit(&y);
    x.vt = VT_I4;
    x.lVal = 1;
    y.vt = VT_BSTR;
    y.bstrVal = SysAllocString(u"two");
    Args s;
    // In and out at once: the values change places together with their types, so x turns from a
    // number into text and y from text into a number.
    s.Ref(VT_VARIANT, &x).Ref(VT_VARIANT, &y);
    ASSERT_EQ(call(DISPID_CALC_SWAP, DISPATCH_METHOD, s), S_OK);
    EXPECT_EQ(x.vt, VT_BSTR);
    EXPECT_EQ(Str(x.bstrVal), u"two");
    EXPECT_EQ(y.vt, VT_I4);
    VariantClear(&x);
    VariantClear(&y);
}

// The same division by zero is reported in two ways, depending on whether the caller supplies an
// EXCEPINFO.
TEST_F(DispatchTest, FailuresWithAndWithoutExceptionInfo) {
    VARIANT r;
    VariantInit(&r);
    Args a;
    a.R8(1).R8(0);
    // Without an EXCEPINFO the member's own code is returned unchanged.
    EXPECT_EQ(call(DISPID_CALC_DIVIDE, DISPATCH_METHOD, a, &r), E_INVALIDARG);
    IErrorInfo* left = nullptr;
    // Fetching the error object takes it off the thread and makes the caller its owner, hence the
    // release below.
    EXPECT_EQ(GetErrorInfo(0, &left), S_OK);  // still the caller's to take
    if (left) left->Release();

    EXCEPINFO ex;
    Args b;
    b.R8(1).R8(0);
    ASSERT_EQ(call(DISPID_CALC_DIVIDE, DISPATCH_METHOD, b, &r, &ex), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);
    EXPECT_EQ(Str(ex.bstrSource), u"QvTest.Calc");
    EXPECT_EQ(Str(ex.bstrDescription), u"division by zero");
    // The caller owns these strings once the call has filled them in.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    // A failed call leaves an empty result, so nothing here needs clearing.
    EXPECT_EQ(r.vt, VT_EMPTY);

    Args c;
    c.R8(1).R8(4);
    ASSERT_EQ(call(DISPID_CALC_DIVIDE, DISPATCH_METHOD, c, &r, &ex), S_OK);
    EXPECT_DOUBLE_EQ(r.dblVal, 0.25);
}

TEST_F(DispatchTest, InterfaceAndArrayArguments) {
    VARIANT r;
    VariantInit(&r);
    DISPID inc = DISPID_COUNTER_INCREMENT;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(counter_->Invoke(inc, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), S_OK);
    ASSERT_EQ(counter_->Invoke(inc, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), S_OK);
    // The counter keeps its count between calls: after two increments the result is 2, which
    // ReadCounter must then find too.
    EXPECT_EQ(r.lVal, 2);

    // The engine asks the argument for ICounter before the call.
    Args a;
    a.Object(counter_.get());
    ASSERT_EQ(call(DISPID_CALC_READCOUNTER, DISPATCH_METHOD, a, &r), S_OK);
    EXPECT_EQ(r.lVal, 2);
    Args b;
    b.Object(calc_.get());
    UINT argErr = 99;
    // The calculator is an object but does not offer ICounter, so it is refused as a type mismatch
    // before the member runs.
    EXPECT_EQ(call(DISPID_CALC_READCOUNTER, DISPATCH_METHOD, b, &r, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);

    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = i + 1;
        // SafeArrayPutElement stores a copy, so the loop can use a new local VARIANT each time
        // round.
        SafeArrayPutElement(sa, &i, &v);
    }
    Args j;
    j.Array(sa, VT_VARIANT);
    ASSERT_EQ(call(DISPID_CALC_JOIN, DISPATCH_METHOD, j, &r), S_OK);
    // No separator was passed, so the default, a comma, is used.
    EXPECT_EQ(Str(r.bstrVal), u"1,2,3");
    VariantClear(&r);
    // This array starts at index 1, so Join has to follow the array's own bounds; its elements are
    // strings and not VARIANTs.
    SAFEARRAY* sb = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 1;
    BSTR s = SysAllocString(u"x");
    SafeArrayPutElement(sb, &i, s);
    i = 2;
    SafeArrayPutElement(sb, &i, s);
    // Both elements hold copies of the string, so the local one is still this test's to free.
    SysFreeString(s);
    Args k;
    k.Array(sb, VT_BSTR).Text(u"-");
    ASSERT_EQ(call(DISPID_CALC_JOIN, DISPATCH_METHOD, k, &r), S_OK);
    EXPECT_EQ(Str(r.bstrVal), u"x-x");
    VariantClear(&r);
    Args notArray;
    notArray.Text(u"1,2");
    EXPECT_EQ(call(DISPID_CALC_JOIN, DISPATCH_METHOD, notArray, &r), DISP_E_TYPEMISMATCH);
}

// Reads back the type information and compares it with what the calls above depend on: order,
// kinds, parameter flags and defaults.
TEST_F(DispatchTest, TypeInfoDescribesTheTable) {
    UINT n = 0;
    ASSERT_EQ(calc_->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    qv::ComPtr<ITypeInfo> ti;
    // There is one type description, so 0 is the only valid index.
    EXPECT_EQ(calc_->GetTypeInfo(1, 0, ti.put()), DISP_E_BADINDEX);
    ASSERT_EQ(calc_->GetTypeInfo(0, 0, ti.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ICalc);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // The functions are therefore numbered 0 to 13, which is why asking for 14 further down fails.
    EXPECT_EQ(attr->cFuncs, 14);
    ti->ReleaseTypeAttr(attr);

    FUNCDESC* fd = nullptr;
    // The index is the position in the table, not the member's ID. What GetFuncDesc returns must
    // go back through ReleaseFuncDesc.
    ASSERT_EQ(ti->GetFuncDesc(2, &fd), S_OK);  // Repeat
    EXPECT_EQ(fd->memid, DISPID_CALC_REPEAT);
    EXPECT_EQ(fd->invkind, INVOKE_FUNC);
    EXPECT_EQ(fd->cParams, 2);
    EXPECT_EQ(fd->cParamsOpt, 1);
    // The return value is described as the function's own type and is not counted among its
    // parameters, so cParams is 2.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_BSTR);
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(fd->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_I4);
    EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    ASSERT_NE(fd->lprgelemdescParam[1].paramdesc.pparamdescexDefault, nullptr);
    EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.pparamdescexDefault->vt, VT_I4);
    // The default is given as an integer, already in the parameter's type.
    EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.pparamdescexDefault->lVal, 2);
    ti->ReleaseFuncDesc(fd);
    ASSERT_EQ(ti->GetFuncDesc(3, &fd), S_OK);  // Split: out parameters are references
    EXPECT_EQ(fd->cParams, 3);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    // Split has three listed parameters, and its count comes back as the function's result.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_I4);
    ti->ReleaseFuncDesc(fd);
    ASSERT_EQ(ti->GetFuncDesc(6, &fd), S_OK);  // put_Name
    EXPECT_EQ(fd->invkind, INVOKE_PROPERTYPUT);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_VOID);
    ti->ReleaseFuncDesc(fd);
    EXPECT_EQ(ti->GetFuncDesc(14, &fd), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[4] = {};
    UINT count = 0;
    // The member's name comes first and its parameters follow, so Repeat with two parameters gives
    // 3 names although there is room for 4.
    ASSERT_EQ(ti->GetNames(DISPID_CALC_REPEAT, names, 4, &count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Str(names[0]), u"Repeat");
    EXPECT_EQ(Str(names[2]), u"count");
    for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
    BSTR doc = nullptr;
    // MEMBERID_NIL asks about the interface itself and not one of its members; the outputs that
    // aren't wanted are null.
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &doc, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Str(doc), u"ICalc");
    SysFreeString(doc);
    EXPECT_EQ(ti->GetDocumentation(555, &doc, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    LPOLESTR nm = const_cast<LPOLESTR>(u"divide");
    MEMBERID mid = 0;
    ASSERT_EQ(ti->GetIDsOfNames(&nm, 1, &mid), S_OK);
    EXPECT_EQ(mid, DISPID_CALC_DIVIDE);
    qv::ComPtr<ICalc> itf;
    ASSERT_EQ(calc_.As(itf), S_OK);
    Args a;
    a.R8(9).R8(3);
    VARIANT r;
    VariantInit(&r);
    // Here the type information makes the call, on the ICalc pointer and not through the object's
    // own Invoke: 9 / 3 gives 3.
    ASSERT_EQ(ti->Invoke(itf.get(), DISPID_CALC_DIVIDE, DISPATCH_METHOD, a.Params(), &r, nullptr, nullptr), S_OK);
    EXPECT_DOUBLE_EQ(r.dblVal, 3.0);
}

// Implements the member that ISquare inherits from IShape as well as the one it adds, so a single
// object answers for both tables.
class CSquare final : public qv::ComObject<CSquare, qv::DispatchImpl<CSquare, ISquare>> {
public:
    HRESULT get_Sides(LONG* n) override { *n = 4; return S_OK; }
    HRESULT Area(DOUBLE side, DOUBLE* area) override { *area = side * side; return S_OK; }

private:
    ~CSquare() override = default;
};

TEST(DispatchBase, DerivedInterfaceReachesBaseMembers) {
    qv::ComPtr<ISquare> sq = qv::ComObject<CSquare, qv::DispatchImpl<CSquare, ISquare>>::Make<ISquare>();
    qv::ComPtr<IShape> shape;
    ASSERT_EQ(sq.As(shape), S_OK);
    // ISquare derives from IShape, so asking for the base must give the same pointer and not
    // another object.
    EXPECT_EQ(static_cast<IShape*>(sq.get()), shape.get());
    LPOLESTR n = const_cast<LPOLESTR>(u"sides");
    DISPID id = 0;
    // Sides is declared in the base, yet it has to be found through the derived interface.
    ASSERT_EQ(sq->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(sq->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 4);
    VARIANT arg;
    VariantInit(&arg);
    // A 16-bit integer goes to a parameter of type double; 3 is converted and the area is 3 * 3 =
    // 9.
    arg.vt = VT_I2;
    arg.iVal = 3;
    DISPPARAMS one{&arg, nullptr, 1, 0};
    ASSERT_EQ(sq->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &one, &r, nullptr, nullptr), S_OK);
    EXPECT_DOUBLE_EQ(r.dblVal, 9.0);
    qv::ComPtr<ITypeInfo> ti;
    ASSERT_EQ(sq->GetTypeInfo(0, 0, ti.put()), S_OK);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(0, &fd), S_OK);  // base members first
    EXPECT_EQ(fd->memid, 1);
    ti->ReleaseFuncDesc(fd);
}

// A lookup with one known key, "a". Both members have an ExceptionInfo output, but they fail
// differently: Lookup only fills in that text, while Drop also sets an error object of its own.
class CRegistry final : public qv::ComObject<CRegistry, qv::DispatchImpl<CRegistry, IRegistry>> {
public:
    HRESULT Lookup(BSTR key, BSTR* ExceptionInfo, BSTR* value) override {
        if (Str(key) == u"a") {
            *value = SysAllocString(u"1");
            return S_OK;
        }
        *ExceptionInfo = SysAllocString((u"no key " + Str(key)).c_str());
        // No error object is set here, so the text in ExceptionInfo is all there is to describe
        // the failure.
        return E_INVALIDARG;
    }
    HRESULT Drop(BSTR key, BSTR* ExceptionInfo) override {
        if (Str(key) == u"a") return S_OK;
        qv::ComPtr<ICreateErrorInfo> create;
        EXPECT_EQ(CreateErrorInfo(create.put()), S_OK);
        create->SetSource(const_cast<LPOLESTR>(u"QvTest.Registry"));
        create->SetDescription(const_cast<LPOLESTR>(u"failed"));
        qv::ComPtr<IErrorInfo> info;
        EXPECT_EQ(create.As(info), S_OK);
        // The description "failed" is there to be replaced: the test below expects the
        // ExceptionInfo text in its place, with the source set here kept.
        SetErrorInfo(0, info.get());
        *ExceptionInfo = SysAllocString((u"no key " + Str(key)).c_str());
        return E_FAIL;
    }

private:
    ~CRegistry() override = default;
};

// A plain [out] served as the return value may also be passed by reference,
// last or by name; a declared [retval] may not.
TEST(DispatchOut, PlainOutValuesComeBackEitherWay) {
    qv::ComPtr<IRegistry> reg = qv::ComObject<CRegistry, qv::DispatchImpl<CRegistry, IRegistry>>::Make<IRegistry>();
    VARIANT r;
    VariantInit(&r);
    BSTR info = nullptr, value = nullptr;
    Args shortForm;
    // Lookup has three parameters and two are given. The one left out is the last output, so it
    // becomes the call's result.
    shortForm.Text(u"a").Ref(VT_BSTR, &info);
    ASSERT_EQ(reg->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, shortForm.Params(), &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(Str(r.bstrVal), u"1");
    VariantClear(&r);

    Args whole;
    whole.Text(u"a").Ref(VT_BSTR, &info).Ref(VT_BSTR, &value);
    ASSERT_EQ(reg->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, whole.Params(), &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(Str(value), u"1");
    // With all the outputs passed by reference nothing is left to return, so the result is empty.
    EXPECT_EQ(r.vt, VT_EMPTY);
    SysFreeString(value);
    // A reference that holds a string has it freed when the call replaces it, so the pointer just
    // released must not be passed in again.
    value = nullptr;

    // By name, out of order: value (2), key (0), ExceptionInfo (1).
    Args named;
    // The IDs follow the reversed array: info is first there and takes 1, "a" takes 0 and value
    // takes 2.
    named.Ref(VT_BSTR, &value).Text(u"a").Ref(VT_BSTR, &info).Named({1, 0, 2});
    ASSERT_EQ(reg->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, named.Params(), &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(Str(value), u"1");
    EXPECT_EQ(r.vt, VT_EMPTY);
    SysFreeString(value);

    Args tooMany;
    tooMany.Text(u"a").Ref(VT_BSTR, &info).Ref(VT_BSTR, &value).I4(1);
    EXPECT_EQ(reg->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, tooMany.Params(), &r, nullptr, nullptr), DISP_E_BADPARAMCOUNT);

    qv::ComPtr<ISquare> sq = qv::ComObject<CSquare, qv::DispatchImpl<CSquare, ISquare>>::Make<ISquare>();
    DOUBLE area = 0;
    Args declared;
    declared.R8(3).Ref(VT_R8, &area);
    // The area is declared as the return value, so a reference for it counts as one argument too
    // many.
    EXPECT_EQ(sq->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, declared.Params(), &r, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
}

// A failed call hands back no [out] values by value, so its ExceptionInfo
// text reaches the error object: in EXCEPINFO, or for the caller to fetch.
TEST(DispatchOut, ExceptionInfoOfAFailureReachesTheErrorObject) {
    qv::ComPtr<IRegistry> reg = qv::ComObject<CRegistry, qv::DispatchImpl<CRegistry, IRegistry>>::Make<IRegistry>();
    // Lookup's ExceptionInfo is always passed (by reference); Drop's is its
    // return value, passed only in the whole list.
    struct Case {
        const char* what;
        DISPID id;
        bool whole;  // the whole argument list
        HRESULT code;
        // The source expected in the error: the interface's name when the member set no error
        // object, or the member's own source when it did.
        const char16_t* source;
        bool infoPassed;
    } cases[] = {
        {"Lookup, short", 1, false, E_INVALIDARG, u"IRegistry", true},
        {"Lookup, whole", 1, true, E_INVALIDARG, u"IRegistry", true},
        {"Drop, short", 2, false, E_FAIL, u"QvTest.Registry", false},
        {"Drop, whole", 2, true, E_FAIL, u"QvTest.Registry", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops any error object left on the thread by an earlier case, so it can't be taken for
        // this one's.
        SetErrorInfo(0, nullptr);
        BSTR info = nullptr, value = nullptr;
        // Builds the same list for both calls. Only the parameters that the case passes are added,
        // and the value output exists for Lookup alone, whose ID is 1.
        auto fill = [&](Args& a) {
            a.Text(u"x");
            if (c.infoPassed) a.Ref(VT_BSTR, &info);
            if (c.whole && c.id == 1) a.Ref(VT_BSTR, &value);
        };
        Args a;
        fill(a);
        VARIANT r;
        VariantInit(&r);
        EXCEPINFO ex{};
        ASSERT_EQ(reg->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, a.Params(), &r, &ex, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(ex.scode, c.code);
        // The text arrives even when ExceptionInfo was not passed, and for Drop it takes the place
        // of "failed".
        EXPECT_EQ(Str(ex.bstrDescription), u"no key x");
        EXPECT_EQ(Str(ex.bstrSource), c.source);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrHelpFile);
        // When ExceptionInfo is passed by reference it is filled in despite the failure; otherwise
        // the variable stays null, which reads as empty text.
        EXPECT_EQ(Str(info), c.infoPassed ? u"no key x" : u"");
        SysFreeString(info);
        // The second call receives the same variable, so it must not still point at the string
        // just freed.
        info = nullptr;
        EXPECT_EQ(value, nullptr);

        // Without EXCEPINFO the code comes back and the error object waits.
        Args again;
        fill(again);
        // The same failing call without an EXCEPINFO returns the member's own code, and the text
        // must then be found in the thread's error object.
        ASSERT_EQ(reg->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, again.Params(), &r, nullptr, nullptr), c.code);
        qv::ComPtr<IErrorInfo> left;
        ASSERT_EQ(GetErrorInfo(0, left.put()), S_OK);
        ASSERT_TRUE(left);
        BSTR desc = nullptr;
        left->GetDescription(&desc);
        EXPECT_EQ(Str(desc), u"no key x");
        SysFreeString(desc);
        SysFreeString(info);
    }
}

}  // namespace
