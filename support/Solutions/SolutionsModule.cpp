// qvpsSolutions: the solution object model, its classes in one list. Every
// object travels to other apartments and processes as a copy (by value);
// objects are used in the apartment that made them.
#include "Classes.h"
#include "SolutionsManager.h"
#include "common/Component.h"

namespace solutions {
namespace {

// Each class once: (coclass, C++ class). A stream's tag may name only the first six.
#define QV_RULE_ELEMENT_CLASSES(X)             \
    X(AndElement, CAndElement)                 \
    X(OrElement, COrElement)                   \
    X(NotElement, CNotElement)                 \
    X(ListElement, CListElement)               \
    X(AtomUnaryElement, CAtomUnaryElement)     \
    X(AtomBinaryElement, CAtomBinaryElement)
#define QV_OTHER_CLASSES(X)                            \
    X(Solution, CSolution)                             \
    X(Solutions, CSolutions)                           \
    X(SolutionActions, CSolutionActions)               \
    X(Actions, CActions)                               \
    X(Action, CAction)                                 \
    X(Parameters, CParameters)                         \
    X(Parameter, CParameter)                           \
    X(Attributes, CAttributes)                         \
    X(Attrib, CAttrib)                                 \
    X(MetaData, CMetaData)                             \
    X(information, CInformation)                       \
    X(Paragraphs, CParagraphs)                         \
    X(Paragraph, CParagraph)                           \
    X(AdditionalInformations, CAdditionalInformations) \
    X(AdditionalInformation, CAdditionalInformation)   \
    X(Messages, CMessages)                             \
    X(Message, CMessage)                               \
    X(Localizations, CLocalizations)                   \
    X(Localization, CLocalization)                     \
    X(RuleElements, CRuleElements)                     \
    X(Variable, CVariable)                             \
    X(IndConstant, CIndConstant)                       \
    X(Values, CValues)

template <class C> qv::ComPtr<IRuleElement> MakeRule(Node** node) {
    qv::ComPtr<C> c = New<C>();
    *node = c.get();
    return qv::ComPtr<IRuleElement>(c.get());
}

#define QV_RULE_ROW(co, C) {&CLSID_##co, &MakeRule<C>},
const RuleClass kRuleClasses[] = {QV_RULE_ELEMENT_CLASSES(QV_RULE_ROW)};

constexpr unsigned kFlags = qv::kProgrammable | qv::kTypeLib | qv::kByValue | qv::kAggregatable;
#define QV_CLASS_ROW(co, C) {QV_CLASS_##co, .threading = qv::Threading::Apartment, .create = &C::CreateInstance, .flags = kFlags},
const qv::ClassEntry kClasses[] = {
    QV_RULE_ELEMENT_CLASSES(QV_CLASS_ROW) QV_OTHER_CLASSES(QV_CLASS_ROW)
    // The manager is used where it was made: it never travels by value.
    {QV_CLASS_SolutionsManager, .threading = qv::Threading::Apartment, .create = &CreateSolutionsManager,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable}};

// Names the installed clients know besides the classes' own: the
// information class's older versioned ProgID, and the version-independent
// names the attribute and "or" classes have always given under their keys.
const char16_t kScript[] = uR"(
HKCR
{
    'DIZORAZU.Information.1' = s 'Information Class'
    {
        CLSID = s '%CLSID:DIZORAZU.Information%'
    }
    NoRemove CLSID
    {
        NoRemove '%CLSID:SolutionsOM.Attribute%'
        {
            VersionIndependentProgID = s 'DIZORAZU.Attribute'
        }
        NoRemove '%CLSID:DIZORAZU.AtomOr%'
        {
            VersionIndependentProgID = s 'DIZORAZU.OrElement'
        }
    }
}
)";

}  // namespace

const RuleClass* FindRuleClass(REFCLSID tag) {
    for (const RuleClass& c : kRuleClasses)
        if (*c.cls == tag) return &c;
    return nullptr;
}

}  // namespace solutions

QV_MODULE(.name = u"qvpsSolutions", .classes = solutions::kClasses, .typeLib = &LIBID_SolutionsManagerLib,
          .script = solutions::kScript)
