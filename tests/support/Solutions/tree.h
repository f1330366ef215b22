// A solution tree with every kind of member filled.
#pragma once
#include <string>
#include <type_traits>
#include "SolutionsManagerLib.h"
#include "com/object.h"
#include "com/owners.h"
#include "gtest/gtest.h"
#include "text.h"
#include "tree_text.h"

namespace solutions::test {

// Builds a filled solution tree through the COM interfaces, with fixed texts and numbers. Make
// creates an object in process, Get fetches a child interface from its parent, and AddTexts and
// Var fill what came back; the larger builders are put together from these. SampleSolution is the
// outermost one: it hangs metadata, information, the rule from SampleRule and the actions on one
// root. Children are changed through the interface their parent hands out, so the parent must
// return its own child and not a copy.
template <class I> qv::ComPtr<I> Make(REFCLSID cls) {
    qv::ComPtr<I> p;
    EXPECT_EQ(S_OK, CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(I), p.put_void()));
    return p;
}

// P and Owner are deduced apart, so a getter that an interface inherits from a base still matches:
// its member pointer names the base, while the object has the derived type.
template <class P, class Owner, class I> qv::ComPtr<I> Get(P* o, HRESULT (Owner::*get)(I**)) {
    qv::ComPtr<I> p;
    EXPECT_EQ(S_OK, (o->*get)(p.put()));
    return p;
}

// Callers pass the raw pointer of a temporary ComPtr. That holds because the temporary lives until
// the end of the full expression, which is after this function has returned.
inline void AddTexts(IValues* v, std::initializer_list<const char16_t*> texts) {
    for (const char16_t* t : texts) EXPECT_EQ(S_OK, v->Add(qv::Bstr(t)));
}

// The one-argument Var in the same namespace reads a variable back as text; the number of
// arguments keeps the two overloads apart.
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

// Fills both sides of the comparison: the left variable gets a source and a path, the right one a
// start and a length, and the values go into the constant behind get_RightInd.
inline qv::ComPtr<IRuleElement> Binary(const char16_t* source, std::initializer_list<const char16_t*> values) {
    auto a = Make<IAtomBinaryElement>(CLSID_AtomBinaryElement);
    a->put_Type(AtomDataType_typeVersion);
    a->put_Rel(BinaryOperator_inList);
    Var(Get(a.get(), &IAtomBinaryElement::get_LeftVar).get(), source, u"/firmware");
    auto right = Get(a.get(), &IAtomBinaryElement::get_RightVar);
    // Start 2 and length 5 differ from each other, so swapping the two properties anywhere changes
    // the text that Var makes of them.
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
    // Elements are added in the order binary, not, list. The reader in tree_text.h walks them by
    // index, so changing this order changes the text of the rule.
    elements->Add(Binary(u"XDM", {u"1.2", u"1.3"}).get());
    auto no = Make<INotElement>(CLSID_NotElement);
    no->putref_Element(Unary(u"SNMP", UnaryOperator_isEmpty).get());
    elements->Add(no.As<IRuleElement>().get());
    auto list = Make<IListElement>(CLSID_ListElement);
    Var(Get(list.get(), &IListElement::get_Var).get(), u"Registry", u"/drivers");
    auto any = Make<IOrElement>(CLSID_OrElement);
    // The collection is fetched once for each Add. Both calls have to reach the same list, or the
    // Or element would end up with fewer than two children.
    Get(any.get(), &IOrElement::get_Elements)->Add(Unary(u"OS", UnaryOperator_exists).get());
    Get(any.get(), &IOrElement::get_Elements)->Add(Unary(u"OS", UnaryOperator_nextWeek).get());
    list->putref_Element(any.As<IRuleElement>().get());
    elements->Add(list.As<IRuleElement>().get());
    return all.As<IRuleElement>();
}

// The title also serves as the head of the only paragraph, so each localization can be told from
// the others in both places.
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
    // The metadata is filled in place and never put back, so what is set here must land in the
    // solution itself.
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
    // The summary ends in a non-ASCII character, one unit in UTF-16 but two bytes in UTF-8, so a
    // faulty conversion on the way shows up when texts are compared.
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
    // Localizations belong to IInformation2, which is queried from the same information object, so
    // they land beside the title and paragraphs set above.
    auto locs = Get(info.As<IInformation2>().get(), &IInformation2::get_Localizations);
    EXPECT_EQ(S_OK, locs->Add(NewLocalization(u"Papierstau", {u"de", u"de-AT"}).get()));
    EXPECT_EQ(S_OK, locs->Add(NewLocalization(u"Atasco", {u"es"}).get()));

    // The temporary from SampleRule drops its reference at the end of this statement, so the
    // solution has to hold one of its own for the rule to stay alive.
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
    // The action is complete before it is added. Its list hangs on the SolutionActions object,
    // which also carries the OnComplete texts filled next.
    Get(acts.get(), &ISolutionActions::get_Actions)->Add(act.get());
    AddTexts(Get(acts.get(), &ISolutionActions::get_OnComplete).get(), {u"reboot"});
    return s;
}


}  // namespace solutions::test
