// The text of all a reader sees in a solution tree, so that two trees
// compare by their texts; without the test framework, so that a fixture in
// another process can describe what it received.
#pragma once
#include <string>
#include <type_traits>
#include "SolutionsManagerLib.h"
#include "com/object.h"
#include "com/owners.h"
#include "text.h"

namespace solutions::test {

// Flattens a solution tree into one UTF-16 string by reading it through its getters. Describe
// walks metadata, information, rule and actions in a fixed order and leaves the nested parts to
// Values, Attributes, Paragraphs and the recursive Rule. Peek fetches the child interfaces and
// drops the HRESULT, so a failed getter simply gives the caller whatever pointer resulted. Texts
// and most numbers pass through Text and Num, which show a failed read as an exclamation mark.
// Collections are counted first and then read from index 1 up to and including the count.
template <class P, class Owner, class I> qv::ComPtr<I> Peek(P* o, HRESULT (Owner::*get)(I**)) {
    qv::ComPtr<I> p;
    (o->*get)(p.put());
    return p;
}

// Takes ownership of the BSTR: it is copied first and then freed, so the caller must not use it
// again. A failed read, a null string and a real one give three different texts, and the quotes
// keep a string that reads null apart from a null pointer.
inline std::u16string Text(HRESULT hr, BSTR b) {
    std::u16string t = FAILED(hr) ? u"!" : b ? u"'" + qv::test::Str(b) + u"'" : u"null";
    SysFreeString(b);
    return t;
}
// The lambda is called on the spot, which makes two statements usable as one operand in a chain of
// additions. With the ID sol-42, QV_T(s, ID) gives ID='sol-42' and a trailing space.
#define QV_T(obj, prop) ([&] { BSTR b = nullptr; HRESULT hr = (obj)->get_##prop(&b); return u"" #prop "=" + Text(hr, b) + u" "; }())
template <class P, class O, class T> std::u16string Num(const char16_t* name, P* p, HRESULT (O::*get)(T*)) {
    T v{};
    HRESULT hr = (p->*get)(&v);
    // The inner parentheses build a u16string first. Without them the name and the equals sign
    // would be two pointers, which cannot be added.
    return name + (u"=" + (FAILED(hr) ? u"!" : qv::ToUtf16(std::to_string(static_cast<long>(v))))) + u" ";
}
// Taking the address of the dereferenced object turns a ComPtr and a raw pointer alike into a raw
// pointer, and decltype supplies the class whose getter is named.
#define QV_N(obj, prop) Num(u"" #prop, &*(obj), &std::remove_reference_t<decltype(*(obj))>::get_##prop)

// A comma follows every item, the last one included, so two items read ['Model A','Model B',]. The
// count starts at 0, so a getter that writes nothing reads as an empty list.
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
// Format, start and length come first, as bare numbers. Their HRESULTs are not looked at, so a
// getter that fails without writing shows as 0 here and not as an exclamation mark.
inline std::u16string Var(IVariable* v) {
    LONG f = 0, a = 0, b = 0;
    v->get_Format(reinterpret_cast<DataFormat*>(&f));
    v->get_StartIndex(&a);
    v->get_Length(&b);
    return u"var(" + qv::ToUtf16(std::to_string(f) + "," + std::to_string(a) + "," + std::to_string(b)) + u" " +
           QV_T(v, Source) + QV_T(v, Location) + QV_T(v, XPath) + u") ";
}
// Finds the kind of element by querying for one interface after another, and recurses into the
// children. The recursion ends at the two atom kinds, at a null element, shown as none, or at an
// element of no known kind, shown as a question mark.
inline std::u16string Rule(IRuleElement* e) {
    if (!e) return u"none ";
    qv::ComPtr<IUnknown> u(e);
    // The pointer a stays in scope for the whole block. When it is null the element is an Or, and
    // that alone picks both the getter and the word printed.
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
        // x stays null when no element comes back, and the recursive call then prints none inside
        // the brackets.
        qv::ComPtr<IRuleElement> x;
        no->get_Element(x.put());
        return u"not(" + Rule(x.get()) + u") ";
    }
    if (auto l = u.As<IListElement>()) {
        qv::ComPtr<IRuleElement> x;
        l->get_Element(x.put());
        return u"list(" + Var(Peek(l.get(), &IListElement::get_Var).get()) + Rule(x.get()) + u") ";
    }
    if (auto a = u.As<IAtomUnaryElement>())
        return u"unary(" + QV_N(a, Type) + QV_N(a, Rel) + Var(Peek(a.get(), &IAtomUnaryElement::get_Var).get()) + u") ";
    if (auto a = u.As<IAtomBinaryElement>()) {
        // The members of this object are read without a null check, so a binary atom must hand one
        // out even if it has no values.
        auto ind = Peek(a.get(), &IAtomBinaryElement::get_RightInd);
        return u"binary(" + QV_N(a, Type) + QV_N(a, Rel) + Var(Peek(a.get(), &IAtomBinaryElement::get_LeftVar).get()) +
               Var(Peek(a.get(), &IAtomBinaryElement::get_RightVar).get()) + QV_N(ind, Format) +
               Values(Peek(ind.get(), &IIndConstant::get_Values).get()) + u") ";
    }
    return u"? ";
}
// Serves both the information object and a localization, since it needs nothing from the type but
// get_Paragraphs and get_Messages.
template <class Texts> std::u16string Paragraphs(Texts* t) {
    auto ps = Peek(t, &Texts::get_Paragraphs);
    LONG n = 0;
    ps->get_Count(&n);
    std::u16string out = u"paragraphs[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IParagraph> p;
        ps->get_Item(i, p.put());
        auto links = Peek(p.get(), &IParagraph::get_AdditionalInformation);
        LONG k = 0;
        links->get_Count(&k);
        out += QV_T(p, Head) + QV_T(p, Body);
        for (LONG j = 1; j <= k; ++j) {
            qv::ComPtr<IAdditionalInformation> l;
            links->get_Item(j, l.put());
            out += QV_T(l, URL) + QV_T(l, Label);
        }
    }
    auto ms = Peek(t, &Texts::get_Messages);
    ms->get_Count(&n);
    out += u"] messages[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IMessage> m;
        // Messages take their index as a VARIANT, whereas paragraphs and links take a plain LONG,
        // so the number is wrapped first.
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
        // The temporary Variant lives until the end of the statement, so its inner VARIANT is
        // valid throughout the call.
        as->get_Item(qv::Variant::I4(i).v, a.put());
        out += QV_T(a, Name) + QV_T(a, Type) + Values(Peek(a.get(), &IAttribute::get_Values).get());
    }
    return out + u"] ";
}

// Each part carries its own trailing space and brackets, so the sections can be joined directly.
// Two texts are comparable only if both were made with the same order of sections, so a change
// here must reach everyone who compares them.
inline std::u16string Describe(ISolution* s) {
    std::u16string t = QV_T(s, ID) + QV_T(s, CollectionID) + QV_T(s, SolutionDate) + QV_T(s, SchemaVersion);
    auto meta = Peek(s, &ISolution::get_MetaData);
    t += QV_N(meta, Severity) + Values(Peek(meta.get(), &IMetaData::get_OperatingSystems).get()) +
         Values(Peek(meta.get(), &IMetaData::get_Languages).get()) + Values(Peek(meta.get(), &IMetaData::get_Models).get()) +
         Values(Peek(meta.get(), &IMetaData::get_Products).get()) + Values(Peek(meta.get(), &IMetaData::get_Targets).get()) +
         Attributes(Peek(meta.get(), &IMetaData::get_Attributes).get());
    qv::ComPtr<IInformation> info = Peek(s, &ISolution::get_information);
    t += QV_T(info, Title) + QV_T(info, Summary) + Paragraphs(info.get());
    auto locs = Peek(info.As<IInformation2>().get(), &IInformation2::get_Localizations);
    LONG n = 0;
    locs->get_Count(&n);
    t += u"localizations[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<ILocalization> l;
        locs->get_Item(qv::Variant::I4(i).v, l.put());
        t += QV_T(l, Title) + QV_T(l, Summary) + Values(Peek(l.get(), &ILocalization::get_Languages).get()) + Paragraphs(l.get());
    }
    qv::ComPtr<IRuleElement> rule;
    s->get_Rule(rule.put());
    t += u"] rule=" + Rule(rule.get());
    auto acts = Peek(s, &ISolution::get_SolutionActions);
    auto list = Peek(acts.get(), &ISolutionActions::get_Actions);
    list->get_Count(&n);
    t += u"actions[";
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IAction> a;
        list->get_Item(i, a.put());
        t += QV_N(a, Type) + QV_T(a, Status);
        VARIANT_BOOL c = VARIANT_FALSE;
        a->get_critical(&c);
        // Compared with VARIANT_FALSE and not with VARIANT_TRUE, which is -1, so any other nonzero
        // value also counts as set. The word appears only for a set flag.
        t += c != VARIANT_FALSE ? u"critical " : u"";
        auto ps = Peek(a.get(), &IAction::get_Parameters);
        LONG k = 0;
        ps->get_Count(&k);
        for (LONG j = 1; j <= k; ++j) {
            qv::ComPtr<IParameter> p;
            ps->get_Item(qv::Variant::I4(j).v, p.put());
            // Both flags start as false, so a getter that fails without writing looks the same as
            // an unset flag.
            VARIANT_BOOL pay = VARIANT_FALSE, ascii = VARIANT_FALSE;
            p->get_IsPayLoad(&pay);
            p->get_IsASCII(&ascii);
            t += QV_T(p, Name) + (pay != VARIANT_FALSE ? u"payload " : u"") + (ascii != VARIANT_FALSE ? u"ascii " : u"") + Values(Peek(p.get(), &IParameter::get_Values).get());
        }
        t += Attributes(Peek(a.get(), &IAction::get_Attributes).get());
    }
    // The bracket closes the list of actions; the attributes and completion texts after it belong
    // to the SolutionActions object as a whole.
    return t + u"] " + Attributes(Peek(acts.get(), &ISolutionActions::get_Attributes).get()) +
           Values(Peek(acts.get(), &ISolutionActions::get_OnComplete).get());
}
#undef QV_T
#undef QV_N

}  // namespace solutions::test
