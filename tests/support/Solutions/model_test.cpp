// The solution object model by CLSID as the document reader and the
// engine use it: registration, children, puts, the collections and their
// keys, and rules that stay trees.
#include <functional>
#include "SolutionsManagerLib.h"
#include "com/remote.h"
#include "qvtest.h"
#include "registration.h"
#include "script.h"
#include "tree.h"

namespace solutions::test {
namespace {

using ModelTest = qv::test::RootTest;
using qv::test::Str;

struct ClassRow {
    const CLSID* clsid;
    const char16_t* viProgId;
};
#define QV_ROW(co) {&CLSID_##co, VIPROGID_##co}
const ClassRow kClasses[] = {
    QV_ROW(Solution), QV_ROW(Attrib), QV_ROW(AtomUnaryElement), QV_ROW(AtomBinaryElement), QV_ROW(AndElement),
    QV_ROW(OrElement), QV_ROW(NotElement), QV_ROW(ListElement), QV_ROW(Parameter), QV_ROW(Action),
    QV_ROW(information), QV_ROW(AdditionalInformation), QV_ROW(Message), QV_ROW(Solutions), QV_ROW(Paragraph),
    QV_ROW(Actions), QV_ROW(AdditionalInformations), QV_ROW(Attributes), QV_ROW(IndConstant), QV_ROW(Messages),
    QV_ROW(MetaData), QV_ROW(Paragraphs), QV_ROW(Parameters), QV_ROW(RuleElements), QV_ROW(SolutionActions),
    QV_ROW(Values), QV_ROW(Variable), QV_ROW(Localization), QV_ROW(Localizations)};
#undef QV_ROW

TEST_F(ModelTest, EveryClassIsRegisteredByItsProgIdAndCopiesItselfByValue) {
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(qv::test::U8(row.viProgId));
        CLSID found{};
        ASSERT_EQ(S_OK, CLSIDFromProgID(row.viProgId, &found));
        EXPECT_EQ(*row.clsid, found);
        qv::ComPtr<IMarshal> m;
        ASSERT_EQ(S_OK, CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, m.put_void()));
        CLSID cls{};
        EXPECT_EQ(S_OK, m->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls));
        EXPECT_EQ(*row.clsid, cls);
        // The controlling unknown is the marshaller face; IDispatch has the type information.
        qv::ComPtr<IUnknown> unk = m.As<IUnknown>();
        EXPECT_EQ(static_cast<IUnknown*>(m.get()), unk.get());
        UINT n = 0;
        EXPECT_EQ(S_OK, m.As<IDispatch>()->GetTypeInfoCount(&n));
        EXPECT_EQ(1u, n);
        EXPECT_EQ(E_NOINTERFACE, m->QueryInterface(IID_ISupportErrorInfo, qv::ComPtr<IUnknown>().put_void()));
        EXPECT_TRUE(qv::test::ClassesRootKeyExists(qv::test::ClassKey(*row.clsid) + u"\\MarshalByValue"));
        qv::test::ExpectClassRegistered({.clsid = row.clsid, .threading = u"Apartment", .typeLib = &LIBID_SolutionsManagerLib,
                                         .module = "qvpsSolutions", .programmable = true});
    }
}

// An object that aggregates a solution and hands out its interfaces as its own.
class Outer final : public qv::ComObject<Outer, ISupportErrorInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) { return inner_->QueryInterface(riid, ppv); }
    qv::ComPtr<IUnknown> inner_;

private:
    ~Outer() override = default;
};

TEST_F(ModelTest, ASolutionServesAsAnAggregatedInnerObject) {
    qv::ComPtr<ISupportErrorInfo> outer = Outer::Make<ISupportErrorInfo>();
    auto* o = static_cast<Outer*>(outer.get());
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_Solution, outer.get(), CLSCTX_INPROC_SERVER, IID_ISolution,
                                                      qv::ComPtr<IUnknown>().put_void()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Solution, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, o->inner_.put_void()));
    qv::ComPtr<ISolution> s = outer.As<ISolution>();
    ASSERT_TRUE(s);
    EXPECT_EQ(S_OK, s->put_ID(qv::Bstr(u"inner")));
    // The solution's interfaces answer for the outer object.
    EXPECT_EQ(outer.As<IUnknown>().get(), s.As<IUnknown>().get());
    EXPECT_TRUE(s.As<ISupportErrorInfo>());
    qv::Bstr id;
    EXPECT_EQ(S_OK, s->get_ID(id.put()));
    EXPECT_EQ(u"inner", id.str());
}

TEST_F(ModelTest, OlderNamesOfThreeClassesStayRegistered) {
    using qv::test::ClassKey;
    using qv::test::ClassesRootValue;
    qv::test::ExpectClassRegistered({.clsid = &CLSID_information, .description = u"Information Class",
                                     .progId = u"DIZORAZU.Information.1.5", .versionIndependent = u"DIZORAZU.Information"});
    EXPECT_EQ(qv::test::GuidText(CLSID_information), ClassesRootValue(u"DIZORAZU.Information.1\\CLSID"));
    CLSID found{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"DIZORAZU.Information.1", &found));
    EXPECT_EQ(CLSID_information, found);
    EXPECT_EQ(u"DIZORAZU.Attribute", ClassesRootValue(ClassKey(CLSID_Attrib) + u"\\VersionIndependentProgID"));
    EXPECT_EQ(CLSID_Attrib, (CLSIDFromProgID(u"SolutionsOM.Attribute", &found), found));
    EXPECT_EQ(u"DIZORAZU.OrElement", ClassesRootValue(ClassKey(CLSID_OrElement) + u"\\VersionIndependentProgID"));
    EXPECT_EQ(CLSID_OrElement, (CLSIDFromProgID(u"DIZORAZU.AtomOr", &found), found));
}

TEST_F(ModelTest, ChildrenComeWithTheirParentAndReferencesStartEmpty) {
    auto v = Make<IVariable>(CLSID_Variable);
    LONG start = 0, length = 0;
    BSTR source = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, v->get_StartIndex(&start));
    EXPECT_EQ(S_OK, v->get_Length(&length));
    EXPECT_EQ(S_OK, v->get_Source(&source));
    EXPECT_EQ(-1, start);
    EXPECT_EQ(-1, length);
    EXPECT_EQ(nullptr, source);

    auto atom = Make<IAtomBinaryElement>(CLSID_AtomBinaryElement);
    auto left = Get(atom.get(), &IAtomBinaryElement::get_LeftVar);
    EXPECT_NE(left.get(), Get(atom.get(), &IAtomBinaryElement::get_RightVar).get());
    EXPECT_EQ(left.get(), Get(atom.get(), &IAtomBinaryElement::get_LeftVar).get());
    EXPECT_TRUE(atom.As<IAtomElement>() && atom.As<IRuleElement>());

    auto no = Make<INotElement>(CLSID_NotElement);
    qv::ComPtr<IRuleElement> e;
    EXPECT_EQ(E_POINTER, no->get_Element(e.put()));
    EXPECT_EQ(E_POINTER, no->putref_Element(nullptr));
    auto atomElement = atom.As<IRuleElement>();
    EXPECT_EQ(S_OK, no->putref_Element(atomElement.get()));
    EXPECT_EQ(S_OK, no->get_Element(e.put()));
    EXPECT_EQ(atomElement.get(), e.get());

    auto s = Make<ISolution>(CLSID_Solution);
    VARIANT_BOOL has = VARIANT_TRUE;
    EXPECT_EQ(S_OK, s->get_HasActions(&has));
    EXPECT_EQ(VARIANT_FALSE, has);
    EXPECT_EQ(E_POINTER, s->get_Rule(e.put()));
    EXPECT_EQ(nullptr, e.get());
    auto info = Get(s.get(), &ISolution::get_information);
    EXPECT_EQ(info.As<IInformation2>().As<IUnknown>().get(), info.As<IUnknown>().get());
    EXPECT_FALSE(Make<ILocalization>(CLSID_Localization).As<IInformation2>());
    auto actions = Get(Get(s.get(), &ISolution::get_SolutionActions).get(), &ISolutionActions::get_Actions);
    EXPECT_EQ(S_OK, actions->Add(Make<IAction>(CLSID_Action).get()));
    s->get_HasActions(&has);
    EXPECT_EQ(VARIANT_TRUE, has);
    actions->Clear();
    s->get_HasActions(&has);
    EXPECT_EQ(VARIANT_FALSE, has);
}

TEST_F(ModelTest, StrictPutsRefuseTheEmptyTextLenientOnesKeepIt) {
    auto v = Make<IVariable>(CLSID_Variable);
    auto s = Make<ISolution>(CLSID_Solution);
    auto a = Make<IAction>(CLSID_Action);
    auto p = Make<IParagraph>(CLSID_Paragraph);
    struct Row {
        const char* name;
        std::function<HRESULT(BSTR)> put;
        std::function<HRESULT(BSTR*)> get;
        bool strict;
    } rows[] = {
        {"Source", [&](BSTR b) { return v->put_Source(b); }, [&](BSTR* b) { return v->get_Source(b); }, true},
        {"XPath", [&](BSTR b) { return v->put_XPath(b); }, [&](BSTR* b) { return v->get_XPath(b); }, true},
        {"Location", [&](BSTR b) { return v->put_Location(b); }, [&](BSTR* b) { return v->get_Location(b); }, false},
        {"ID", [&](BSTR b) { return s->put_ID(b); }, [&](BSTR* b) { return s->get_ID(b); }, true},
        {"Status", [&](BSTR b) { return a->put_Status(b); }, [&](BSTR* b) { return a->get_Status(b); }, false},
        {"Head", [&](BSTR b) { return p->put_Head(b); }, [&](BSTR* b) { return p->get_Head(b); }, true},
        {"Body", [&](BSTR b) { return p->put_Body(b); }, [&](BSTR* b) { return p->get_Body(b); }, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(E_POINTER, r.put(nullptr));
        EXPECT_EQ(E_POINTER, r.get(nullptr));
        ASSERT_EQ(S_OK, r.put(qv::Bstr(u"old")));
        EXPECT_EQ(r.strict ? E_INVALIDARG : S_OK, r.put(qv::Bstr(u"")));
        qv::Bstr got;
        EXPECT_EQ(S_OK, r.get(got.put()));
        EXPECT_FALSE(got.null());
        EXPECT_EQ(r.strict ? u"old" : u"", got.str());
    }
    // Values are stored as given, without a range check.
    a->put_critical(static_cast<VARIANT_BOOL>(1));
    VARIANT_BOOL c = VARIANT_FALSE;
    a->get_critical(&c);
    EXPECT_EQ(1, c);
    auto atom = Make<IAtomBinaryElement>(CLSID_AtomBinaryElement);
    atom->put_Rel(static_cast<BinaryOperator>(99));
    BinaryOperator rel{};
    atom->get_Rel(&rel);
    EXPECT_EQ(99, rel);
}

qv::ComPtr<IAttribute> Attribute(const char16_t* name) {
    auto a = Make<IAttribute>(CLSID_Attrib);
    if (name) a->put_Name(qv::Bstr(name));
    return a;
}

TEST_F(ModelTest, KeyedCollectionsFindByKeyOrNumberAndKeepTheKeyTakenAtAdd) {
    auto list = Make<IAttributes>(CLSID_Attributes);
    auto first = Attribute(u"2"), second = Attribute(u"Region");
    ASSERT_EQ(S_OK, list->Add(first.get()));
    ASSERT_EQ(S_OK, list->Add(second.get()));
    EXPECT_EQ(SOLUTIONS_E_KEY_EXISTS, list->Add(Attribute(u"Region").get()));
    EXPECT_EQ(E_POINTER, list->Add(Attribute(nullptr).get()));
    EXPECT_EQ(E_INVALIDARG, list->Add(nullptr));
    LONG n = 0;
    list->get_Count(&n);
    EXPECT_EQ(2, n);

    qv::Bstr byRef(u"Region");
    BSTR ref = byRef.get();
    VARIANT refIndex;
    VariantInit(&refIndex);
    refIndex.vt = VT_BSTR | VT_BYREF;
    refIndex.pbstrVal = &ref;
    struct Row {
        const char* name;
        qv::Variant index;
        HRESULT hr;
        IAttribute* item;
    } rows[] = {
        {"text 2 is a key", qv::Variant(u"2"), S_OK, first.get()},
        {"number 2", qv::Variant::I4(2), S_OK, second.get()},
        {"double 2.0", qv::Variant::Of(VT_R8, &VARIANT::dblVal, 2.0), S_OK, second.get()},
        {"number 0", qv::Variant::I4(0), E_INVALIDARG, nullptr},
        {"number 3", qv::Variant::I4(3), E_INVALIDARG, nullptr},
        {"keys keep their case", qv::Variant(u"region"), SOLUTIONS_E_KEY_NOT_FOUND, nullptr},
        {"negative number", qv::Variant::I4(-1), DISP_E_OVERFLOW, nullptr},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        qv::ComPtr<IAttribute> got;
        EXPECT_EQ(r.hr, list->get_Item(r.index.v, got.put()));
        EXPECT_EQ(r.item, got.get());
    }
    qv::ComPtr<IAttribute> got;
    EXPECT_EQ(S_OK, list->get_Item(refIndex, got.put()));
    EXPECT_EQ(second.get(), got.get());

    // The key is the name at Add.
    second->put_Name(qv::Bstr(u"Zone"));
    EXPECT_EQ(SOLUTIONS_E_KEY_NOT_FOUND, list->get_Item(qv::Variant(u"Zone").v, got.put()));
    EXPECT_EQ(S_OK, list->get_Item(qv::Variant(u"Region").v, got.put()));
    EXPECT_EQ(S_OK, list->Remove(qv::Variant::I4(1).v));
    EXPECT_EQ(S_OK, list->get_Item(qv::Variant::I4(1).v, got.put()));
    EXPECT_EQ(second.get(), got.get());
    EXPECT_EQ(S_OK, list->Clear());
    EXPECT_EQ(SOLUTIONS_E_KEY_NOT_FOUND, list->get_Item(qv::Variant(u"Region").v, got.put()));
}

TEST_F(ModelTest, ALocalizationStandsOnceForEachOfItsLanguages) {
    auto list = Make<ILocalizations>(CLSID_Localizations);
    auto two = NewLocalization(u"Two", {u"de", u"fr"});
    ASSERT_EQ(S_OK, list->Add(two.get()));
    LONG n = 0;
    list->get_Count(&n);
    EXPECT_EQ(2, n);
    qv::Variant indexes[] = {qv::Variant(u"de"), qv::Variant(u"fr"), qv::Variant::I4(1), qv::Variant::I4(2)};
    for (qv::Variant& at : indexes) {
        qv::ComPtr<ILocalization> got;
        EXPECT_EQ(S_OK, list->get_Item(at.v, got.put()));
        EXPECT_EQ(two.get(), got.get());
    }
    // Stops at the first language taken, keeping those before it.
    EXPECT_EQ(SOLUTIONS_E_KEY_EXISTS, list->Add(NewLocalization(u"Three", {u"it", u"fr", u"pl"}).get()));
    list->get_Count(&n);
    EXPECT_EQ(3, n);
    qv::ComPtr<ILocalization> got;
    EXPECT_EQ(SOLUTIONS_E_KEY_NOT_FOUND, list->get_Item(qv::Variant(u"pl").v, got.put()));
    EXPECT_EQ(S_OK, list->Add(NewLocalization(u"None", {}).get()));
    EXPECT_EQ(S_OK, list->Remove(qv::Variant(u"de").v));
    list->get_Count(&n);
    EXPECT_EQ(2, n);
    EXPECT_EQ(S_OK, list->get_Item(qv::Variant(u"fr").v, got.put()));
    EXPECT_EQ(two.get(), got.get());
}

TEST_F(ModelTest, ListsCountFromOneAndEnumerateInOrder) {
    auto values = Make<IValues>(CLSID_Values);
    EXPECT_EQ(E_POINTER, values->Add(nullptr));
    AddTexts(values.get(), {u"a", u""});
    BSTR b = nullptr;
    EXPECT_EQ(E_INVALIDARG, values->get_Item(0, &b));
    EXPECT_EQ(E_INVALIDARG, values->get_Item(3, &b));
    ASSERT_EQ(S_OK, values->get_Item(2, &b));
    EXPECT_NE(nullptr, b);
    EXPECT_EQ(u"", Str(b));
    SysFreeString(b);

    auto actions = Make<IActions>(CLSID_Actions);
    EXPECT_EQ(E_POINTER, actions->Add(nullptr));
    auto a1 = Make<IAction>(CLSID_Action), a2 = Make<IAction>(CLSID_Action);
    actions->Add(a1.get());
    actions->Add(a2.get());
    qv::ComPtr<IUnknown> e;
    ASSERT_EQ(S_OK, actions->get__NewEnum(e.put()));
    auto en = e.As<IEnumVARIANT>();
    ASSERT_TRUE(en);
    VARIANT got[3];
    ULONG fetched = 0;
    EXPECT_EQ(E_POINTER, en->Next(2, got, nullptr));
    EXPECT_EQ(S_FALSE, en->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(VT_DISPATCH, got[0].vt);
    EXPECT_EQ(a1.As<IDispatch>().get(), got[0].pdispVal);
    EXPECT_EQ(a2.As<IDispatch>().get(), got[1].pdispVal);
    VariantClear(&got[0]);
    VariantClear(&got[1]);
    EXPECT_EQ(S_FALSE, en->Next(1, got, nullptr));
}

TEST_F(ModelTest, AnElementThatWouldContainItselfIsRefusedAndSharingIsNot) {
    auto all = Make<IAndElement>(CLSID_AndElement);
    auto allElement = all.As<IRuleElement>();
    auto elements = Get(all.get(), &IAndElement::get_Elements);
    EXPECT_EQ(E_INVALIDARG, elements->Add(allElement.get()));

    auto no = Make<INotElement>(CLSID_NotElement);
    auto noElement = no.As<IRuleElement>();
    auto list = Make<IListElement>(CLSID_ListElement);
    auto listElement = list.As<IRuleElement>();
    ASSERT_EQ(S_OK, elements->Add(noElement.get()));
    ASSERT_EQ(S_OK, no->putref_Element(listElement.get()));
    // all > not > list: closing the ring anywhere is refused.
    EXPECT_EQ(E_INVALIDARG, list->putref_Element(allElement.get()));
    EXPECT_EQ(E_INVALIDARG, list->putref_Element(listElement.get()));
    EXPECT_EQ(E_INVALIDARG, no->putref_Element(allElement.get()));
    qv::ComPtr<IRuleElement> kept;
    no->get_Element(kept.put());
    EXPECT_EQ(listElement.get(), kept.get());
    // One atom below two parents is a tree still.
    auto atom = Unary(u"OS", UnaryOperator_exists);
    EXPECT_EQ(S_OK, list->putref_Element(atom.get()));
    EXPECT_EQ(S_OK, elements->Add(atom.get()));
    LONG n = 0;
    elements->get_Count(&n);
    EXPECT_EQ(2, n);
    // Without the ring the next tree builds, and the old one lets go.
    EXPECT_EQ(S_OK, no->putref_Element(atom.get()));
}

// A property a script reads, as an object.
qv::ComPtr<IUnknown> Prop(qv::test::Script& s, const char16_t* name, const qv::Args& args = qv::Args(), HRESULT* hr = nullptr) {
    qv::Variant v;
    HRESULT r = s.Call(name, args, v.put(), DISPATCH_PROPERTYGET);
    if (hr) *hr = r;
    return v.v.vt == VT_DISPATCH ? qv::ComPtr<IUnknown>(v.v.pdispVal) : nullptr;
}

LONG Count(qv::test::Script& s) {
    qv::Variant v;
    EXPECT_EQ(S_OK, s.Call(u"Count", qv::Args(), v.put(), DISPATCH_PROPERTYGET));
    return v.v.vt == VT_I4 ? v.v.lVal : -1;
}

TEST_F(ModelTest, AScriptReadsATreeByName) {
    auto s = SampleSolution();
    qv::test::Script solution(s.get());
    EXPECT_EQ(u"sol-42", solution.Text(u"ID"));
    qv::test::Script meta(Prop(solution, u"MetaData").get());
    qv::test::Script models(Prop(meta, u"Models").get());
    EXPECT_EQ(2, Count(models));
    EXPECT_EQ(u"Model B", models.Text(u"Item", qv::Args().I4(2), nullptr, DISPATCH_PROPERTYGET));
    qv::test::Script info(Prop(solution, u"information").get());
    qv::test::Script locs(Prop(info, u"Localizations").get());
    qv::test::Script de(Prop(locs, u"Item", qv::Args().Text(u"de-AT")).get());
    EXPECT_EQ(u"Papierstau", de.Text(u"Title"));
    qv::test::Script rule(Prop(solution, u"Rule").get());
    qv::test::Script elements(Prop(rule, u"Elements").get());
    EXPECT_EQ(3, Count(elements));
    HRESULT hr = S_OK;
    Prop(elements, u"Item", qv::Args().I4(4), &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
}

}  // namespace
}  // namespace solutions::test
