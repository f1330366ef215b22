// A solution tree with every kind of member filled, and a text of all a
// reader sees in one, so that two trees compare by their texts.
#pragma once
#include <string>
#include <type_traits>
#include "SolutionsManagerLib.h"
#include "com/object.h"
#include "com/owners.h"
#include "gtest/gtest.h"
#include "text.h"

namespace solutions::test {

template <class I> qv::ComPtr<I> Make(REFCLSID cls) {
    qv::ComPtr<I> p;
    EXPECT_EQ(S_OK, CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(I), p.put_void()));
    return p;
}

template <class P, class Owner, class I> qv::ComPtr<I> Get(P* o, HRESULT (Owner::*get)(I**)) {
    qv::ComPtr<I> p;
    EXPECT_EQ(S_OK, (o->*get)(p.put()));
    return p;
}

inline void AddTexts(IValues* v, std::initializer_list<const char16_t*> texts) {
    for (const char16_t* t : texts) EXPECT_EQ(S_OK, v->Add(qv::Bstr(t)));
}

inline qv::ComPtr<IVariable> Var(IVariable* v, const char16_t* source, const char16_t* xpath) {
    EXPECT_EQ(S_OK, v->put_Source(qv::Bstr(source)));
    EXPECT_EQ(S_OK, v->put_XPath(qv::Bstr(xpath)));
    return v;
}

inline qv::ComPtr<IRuleElement> Unary(const char16_t* source, UnaryOperator rel) {
    auto a = Make<IAtomUnaryElement>(CLSID_AtomUnaryElement);
    a->put_Type(AtomDataType_typeString);
    a->put_Rel(rel);
    Var(Get(a.get(), &IAtomUnaryElement::get_Var).get(), source, u"/state");
    return a.As<IRuleElement>();
}

inline qv::ComPtr<IRuleElement> Binary(const char16_t* source, std::initializer_list<const char16_t*> values) {
    auto a = Make<IAtomBinaryElement>(CLSID_AtomBinaryElement);
    a->put_Type(AtomDataType_typeVersion);
    a->put_Rel(BinaryOperator_inList);
    Var(Get(a.get(), &IAtomBinaryElement::get_LeftVar).get(), source, u"/firmware");
    auto right = Get(a.get(), &IAtomBinaryElement::get_RightVar);
    right->put_StartIndex(2);
    right->put_Length(5);
    right->put_Location(qv::Bstr(u""));
    auto ind = Get(a.get(), &IAtomBinaryElement::get_RightInd);
    ind->put_Format(DataFormat_TwoDotVersion);
    AddTexts(Get(ind.get(), &IIndConstant::get_Values).get(), values);
    return a.As<IRuleElement>();
}

// And(binary, Not(unary), List(var, Or(unary, unary))).
inline qv::ComPtr<IRuleElement> SampleRule() {
    auto all = Make<IAndElement>(CLSID_AndElement);
    auto elements = Get(all.get(), &IAndElement::get_Elements);
    elements->Add(Binary(u"XDM", {u"1.2", u"1.3"}).get());
    auto no = Make<INotElement>(CLSID_NotElement);
    no->putref_Element(Unary(u"SNMP", UnaryOperator_isEmpty).get());
    elements->Add(no.As<IRuleElement>().get());
    auto list = Make<IListElement>(CLSID_ListElement);
    Var(Get(list.get(), &IListElement::get_Var).get(), u"Registry", u"/drivers");
    auto any = Make<IOrElement>(CLSID_OrElement);
    Get(any.get(), &IOrElement::get_Elements)->Add(Unary(u"OS", UnaryOperator_exists).get());
    Get(any.get(), &IOrElement::get_Elements)->Add(Unary(u"OS", UnaryOperator_nextWeek).get());
    list->putref_Element(any.As<IRuleElement>().get());
    elements->Add(list.As<IRuleElement>().get());
    return all.As<IRuleElement>();
}

inline qv::ComPtr<ILocalization> NewLocalization(const char16_t* title, std::initializer_list<const char16_t*> languages) {
    auto l = Make<ILocalization>(CLSID_Localization);
    EXPECT_EQ(S_OK, l->put_Title(qv::Bstr(title)));
    AddTexts(Get(l.get(), &ILocalization::get_Languages).get(), languages);
    auto p = Make<IParagraph>(CLSID_Paragraph);
    p->put_Head(qv::Bstr(title));
    p->put_Body(qv::Bstr(u""));
    Get(l.get(), &ILocalization::get_Paragraphs)->Add(p.get());
    return l;
}

inline qv::ComPtr<ISolution> SampleSolution() {
    auto s = Make<ISolution>(CLSID_Solution);
    s->put_ID(qv::Bstr(u"sol-42"));
    s->put_CollectionID(qv::Bstr(u"col-7"));
    s->put_SchemaVersion(qv::Bstr(u"1.5"));  // SolutionDate stays unset
    auto meta = Get(s.get(), &ISolution::get_MetaData);
    meta->put_Severity(Severity_optimization);
    AddTexts(Get(meta.get(), &IMetaData::get_Models).get(), {u"Model A", u"Model B"});
    AddTexts(Get(meta.get(), &IMetaData::get_OperatingSystems).get(), {u"Linux"});
    AddTexts(Get(meta.get(), &IMetaData::get_Targets).get(), {u"Client"});
    auto attr = Make<IAttribute>(CLSID_Attrib);
    attr->put_Name(qv::Bstr(u"region"));
    attr->put_Type(qv::Bstr(u"text"));
    AddTexts(Get(attr.get(), &IAttribute::get_Values).get(), {u"EMEA"});
    Get(meta.get(), &IMetaData::get_Attributes)->Add(attr.get());

    qv::ComPtr<IInformation> info = Get(s.get(), &ISolution::get_information);
    info->put_Title(qv::Bstr(u"Paper jams"));
    info->put_Summary(qv::Bstr(u"Clean the rollers \u00e9"));
    auto para = Make<IParagraph>(CLSID_Paragraph);
    para->put_Head(qv::Bstr(u"Step 1"));
    para->put_Body(qv::Bstr(u"Open the door."));
    auto link = Make<IAdditionalInformation>(CLSID_AdditionalInformation);
    link->put_URL(qv::Bstr(u"https://support.invalid/jam"));
    link->put_Label(qv::Bstr(u"More"));
    Get(para.get(), &IParagraph::get_AdditionalInformation)->Add(link.get());
    Get(info.get(), &IInformation::get_Paragraphs)->Add(para.get());
    auto msg = Make<IMessage>(CLSID_Message);
    msg->put_Name(qv::Bstr(u"done"));
    msg->put_Value(qv::Bstr(u"Fixed."));
    Get(info.get(), &IInformation::get_Messages)->Add(msg.get());
    auto locs = Get(info.As<IInformation2>().get(), &IInformation2::get_Localizations);
    EXPECT_EQ(S_OK, locs->Add(NewLocalization(u"Papierstau", {u"de", u"de-AT"}).get()));
    EXPECT_EQ(S_OK, locs->Add(NewLocalization(u"Atasco", {u"es"}).get()));

    EXPECT_EQ(S_OK, s->putref_Rule(SampleRule().get()));

    auto acts = Get(s.get(), &ISolution::get_SolutionActions);
    auto act = Make<IAction>(CLSID_Action);
    act->put_Type(ActionType_command);
    act->put_critical(VARIANT_TRUE);
    act->put_Status(qv::Bstr(u""));
    auto par = Make<IParameter>(CLSID_Parameter);
    par->put_Name(qv::Bstr(u"cmd"));
    par->put_IsPayLoad(VARIANT_TRUE);
    AddTexts(Get(par.get(), &IParameter::get_Values).get(), {u"reset", u"--all"});
    Get(act.get(), &IAction::get_Parameters)->Add(par.get());
    Get(acts.get(), &ISolutionActions::get_Actions)->Add(act.get());
    AddTexts(Get(acts.get(), &ISolutionActions::get_OnComplete).get(), {u"reboot"});
    return s;
}

// ---- the text of a tree --------------------------------------------------------------
inline std::u16string Text(HRESULT hr, BSTR b) {
    std::u16string t = FAILED(hr) ? u"!" : b ? u"'" + qv::test::Str(b) + u"'" : u"null";
    SysFreeString(b);
    return t;
}
#define QV_T(obj, prop) ([&] { BSTR b = nullptr; HRESULT hr = (obj)->get_##prop(&b); return u"" #prop "=" + Text(hr, b) + u" "; }())
template <class P, class O, class T> std::u16string Num(const char16_t* name, P* p, HRESULT (O::*get)(T*)) {
    T v{};
    HRESULT hr = (p->*get)(&v);
    return name + (u"=" + (FAILED(hr) ? u"!" : qv::ToUtf16(std::to_string(static_cast<long>(v))))) + u" ";
}
#define QV_N(obj, prop) Num(u"" #prop, &*(obj), &std::remove_reference_t<decltype(*(obj))>::get_##prop)

inline std::u16string Values(IValues* v) {
    LONG n = 0;
    v->get_Count(&n);
    std::u16string t = u"[";
    for (LONG i = 1; i <= n; ++i) {
        BSTR b = nullptr;
        HRESULT hr = v->get_Item(i, &b);
        t += Text(hr, b) + u",";
    }
    return t + u"] ";
}
inline std::u16string Var(IVariable* v) {
    LONG f = 0, a = 0, b = 0;
    v->get_Format(reinterpret_cast<DataFormat*>(&f));
    v->get_StartIndex(&a);
    v->get_Length(&b);
    return u"var(" + qv::ToUtf16(std::to_string(f) + "," + std::to_string(a) + "," + std::to_string(b)) + u" " +
           QV_T(v, Source) + QV_T(v, Location) + QV_T(v, XPath) + u") ";
}
inline std::u16string Rule(IRuleElement* e) {
    if (!e) return u"none ";
    qv::ComPtr<IUnknown> u(e);
    if (auto a = u.As<IAndElement>(); a || u.As<IOrElement>()) {
        qv::ComPtr<IRuleElements> list;
        if (a) a->get_Elements(list.put());
        else u.As<IOrElement>()->get_Elements(list.put());
        LONG n = 0;
        list->get_Count(&n);
        std::u16string t = a ? u"and(" : u"or(";
        for (LONG i = 1; i <= n; ++i) {
            qv::ComPtr<IRuleElement> x;
            list->get_Item(i, x.put());
            t += Rule(x.get());
        }
        return t + u") ";
    }
    if (auto no = u.As<INotElement>()) {
        qv::ComPtr<IRuleElement> x;
        no->get_Element(x.put());
        return u"not(" + Rule(x.get()) + u") ";
    }
    if (auto l = u.As<IListElement>()) {
        qv::ComPtr<IRuleElement> x;
        l->get_Element(x.put());
        return u"list(" + Var(Get(l.get(), &IListElement::get_Var).get()) + Rule(x.get()) + u") ";
    }
    if (auto a = u.As<IAtomUnaryElement>())
        return u"unary(" + QV_N(a, Type) + QV_N(a, Rel) + Var(Get(a.get(), &IAtomUnaryElement::get_Var).get()) + u") ";
    if (auto a = u.As<IAtomBinaryElement>()) {
        auto ind = Get(a.get(), &IAtomBinaryElement::get_RightInd);
        return u"binary(" + QV_N(a, Type) + QV_N(a, Rel) + Var(Get(a.get(), &IAtomBinaryElement::get_LeftVar).get()) +
               Var(Get(a.get(), &IAtomBinaryElement::get_RightVar).get()) + QV_N(ind, Format) +
               Values(Get(ind.get(), &IIndConstant::get_Values).get()) + u") ";
    }
    return u"? ";
}
template <class Texts> std::u16string Paragraphs(Texts* t) {
    auto ps = Get(t, &Texts::get_Paragraphs);
    LONG n = 0;
    ps->get_Count(&n);
    std::u16string out = u"paragraphs[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IParagraph> p;
        ps->get_Item(i, p.put());
        auto links = Get(p.get(), &IParagraph::get_AdditionalInformation);
        LONG k = 0;
        links->get_Count(&k);
        out += QV_T(p, Head) + QV_T(p, Body);
        for (LONG j = 1; j <= k; ++j) {
            qv::ComPtr<IAdditionalInformation> l;
            links->get_Item(j, l.put());
            out += QV_T(l, URL) + QV_T(l, Label);
        }
    }
    auto ms = Get(t, &Texts::get_Messages);
    ms->get_Count(&n);
    out += u"] messages[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IMessage> m;
        qv::Variant at = qv::Variant::I4(i);
        ms->get_Item(at.v, m.put());
        out += QV_T(m, Name) + QV_T(m, Value);
    }
    return out + u"] ";
}
inline std::u16string Attributes(IAttributes* as) {
    LONG n = 0;
    as->get_Count(&n);
    std::u16string out = u"attributes[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IAttribute> a;
        as->get_Item(qv::Variant::I4(i).v, a.put());
        out += QV_T(a, Name) + QV_T(a, Type) + Values(Get(a.get(), &IAttribute::get_Values).get());
    }
    return out + u"] ";
}

inline std::u16string Describe(ISolution* s) {
    std::u16string t = QV_T(s, ID) + QV_T(s, CollectionID) + QV_T(s, SolutionDate) + QV_T(s, SchemaVersion);
    auto meta = Get(s, &ISolution::get_MetaData);
    t += QV_N(meta, Severity) + Values(Get(meta.get(), &IMetaData::get_OperatingSystems).get()) +
         Values(Get(meta.get(), &IMetaData::get_Languages).get()) + Values(Get(meta.get(), &IMetaData::get_Models).get()) +
         Values(Get(meta.get(), &IMetaData::get_Products).get()) + Values(Get(meta.get(), &IMetaData::get_Targets).get()) +
         Attributes(Get(meta.get(), &IMetaData::get_Attributes).get());
    qv::ComPtr<IInformation> info = Get(s, &ISolution::get_information);
    t += QV_T(info, Title) + QV_T(info, Summary) + Paragraphs(info.get());
    auto locs = Get(info.As<IInformation2>().get(), &IInformation2::get_Localizations);
    LONG n = 0;
    locs->get_Count(&n);
    t += u"localizations[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<ILocalization> l;
        locs->get_Item(qv::Variant::I4(i).v, l.put());
        t += QV_T(l, Title) + QV_T(l, Summary) + Values(Get(l.get(), &ILocalization::get_Languages).get()) + Paragraphs(l.get());
    }
    qv::ComPtr<IRuleElement> rule;
    s->get_Rule(rule.put());
    t += u"] rule=" + Rule(rule.get());
    auto acts = Get(s, &ISolution::get_SolutionActions);
    auto list = Get(acts.get(), &ISolutionActions::get_Actions);
    list->get_Count(&n);
    t += u"actions[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IAction> a;
        list->get_Item(i, a.put());
        t += QV_N(a, Type) + QV_T(a, Status);
        VARIANT_BOOL c = VARIANT_FALSE;
        a->get_critical(&c);
        t += c != VARIANT_FALSE ? u"critical " : u"";
        auto ps = Get(a.get(), &IAction::get_Parameters);
        LONG k = 0;
        ps->get_Count(&k);
        for (LONG j = 1; j <= k; ++j) {
            qv::ComPtr<IParameter> p;
            ps->get_Item(qv::Variant::I4(j).v, p.put());
            VARIANT_BOOL pay = VARIANT_FALSE, ascii = VARIANT_FALSE;
            p->get_IsPayLoad(&pay);
            p->get_IsASCII(&ascii);
            t += QV_T(p, Name) + (pay != VARIANT_FALSE ? u"payload " : u"") + (ascii != VARIANT_FALSE ? u"ascii " : u"") + Values(Get(p.get(), &IParameter::get_Values).get());
        }
        t += Attributes(Get(a.get(), &IAction::get_Attributes).get());
    }
    return t + u"] " + Attributes(Get(acts.get(), &ISolutionActions::get_Attributes).get()) +
           Values(Get(acts.get(), &ISolutionActions::get_OnComplete).get());
}
#undef QV_T
#undef QV_N

}  // namespace solutions::test
