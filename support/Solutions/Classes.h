// The classes of the solution object model. Each lists its members once:
// the accessors below, and its fields in stream order in Fields.
#pragma once
#include "Model.h"

namespace solutions {

#define QV_MODEL(co) static constexpr const CLSID* kClass = &CLSID_##co;
#define QV_TEXT(Name, field, put)                                                   \
    HRESULT get_##Name(BSTR* v) override { return GetText(field, v); }              \
    HRESULT put_##Name(BSTR v) override { return put(field, v); }
#define QV_VALUE(Name, T, field)                                                    \
    HRESULT get_##Name(T* v) override { return GetValue(field, v); }                \
    HRESULT put_##Name(T v) override { return PutValue(field, v); }
#define QV_CHILD(Name, I, field) \
    HRESULT get_##Name(I** v) override { return GetChild(field, v); }
#define QV_RULE(Name, field)                                                         \
    HRESULT get_##Name(IRuleElement** v) override { return GetRule(field, v); }      \
    HRESULT putref_##Name(IRuleElement* v) override { return PutRule(field, v, this); }
#define QV_CLOSED(C) \
private:         \
    ~C() override = default;

// ---- rule elements and their operands ---------------------------------------------------
class CValues final : public StringList<CValues, IValues> {
public:
    QV_MODEL(Values)
    QV_CLOSED(CValues)
};

class CVariable final : public Model<CVariable, IVariable> {
public:
    QV_MODEL(Variable)
    QV_VALUE(Format, DataFormat, format_)
    QV_VALUE(StartIndex, LONG, start_)
    QV_VALUE(Length, LONG, length_)
    QV_TEXT(Source, source_, PutStrict)
    QV_TEXT(Location, location_, PutLenient)
    QV_TEXT(XPath, xpath_, PutStrict)
    void Fields(Stream& s) override {
        s.I32(format_), s.I32(start_), s.I32(length_), s.Str(source_), s.Str(location_), s.Str(xpath_);
    }

private:
    LONG format_ = 0, start_ = -1, length_ = -1;
    qv::Bstr source_, location_, xpath_;
    QV_CLOSED(CVariable)
};

class CIndConstant final : public Model<CIndConstant, IIndConstant> {
public:
    QV_MODEL(IndConstant)
    QV_VALUE(Format, DataFormat, format_)
    QV_CHILD(Values, IValues, values_)
    void Fields(Stream& s) override { s.I32(format_), s.Child(*values_); }

private:
    LONG format_ = 0;
    qv::ComPtr<CValues> values_ = New<CValues>();
    QV_CLOSED(CIndConstant)
};

class CRuleElements final : public ObjectList<CRuleElements, IRuleElements, IRuleElement> {
public:
    QV_MODEL(RuleElements)
    HRESULT get_Item(LONG index, IRuleElement** out) override { return ItemAt(index, out); }
    // An element through which this list can be reached is refused: a rule stays a tree.
    HRESULT Add(IRuleElement* item) override {
        if (!item) return E_POINTER;
        if (Reaches(NodeOf(item), this)) return E_INVALIDARG;
        items_.emplace_back(item);
        return S_OK;
    }
    HRESULT Remove(LONG index) override {
        HRESULT hr = CheckIndex(index, items_.size());
        if (SUCCEEDED(hr)) items_.erase(items_.begin() + (index - 1));
        return hr;
    }
    void Fields(Stream& s) override {
        LONG n = s.Count(static_cast<LONG>(items_.size()));
        if (s.mode() != Stream::Read) {
            for (auto& e : items_) s.Rule(e);
            return;
        }
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IRuleElement> e;
            s.Rule(e);
            if (!e) Fail(RPC_E_INVALID_DATA);
            items_.push_back(std::move(e));
        }
    }
    void Below(std::vector<Node*>& out) override {
        for (auto& e : items_)
            if (Node* n = NodeOf(e.get())) out.push_back(n);
    }
    QV_CLOSED(CRuleElements)
};

// And and Or: a list of elements.
template <class D, class I> class Junction : public Model<D, I> {
public:
    QV_CHILD(Elements, IRuleElements, elements_)
    void Fields(Stream& s) override { s.Child(*elements_); }
    void Below(std::vector<Node*>& out) override { out.push_back(elements_.get()); }

protected:
    qv::ComPtr<CRuleElements> elements_ = New<CRuleElements>();
};

class CAndElement final : public Junction<CAndElement, IAndElement> {
public:
    QV_MODEL(AndElement)
    QV_CLOSED(CAndElement)
};

class COrElement final : public Junction<COrElement, IOrElement> {
public:
    QV_MODEL(OrElement)
    QV_CLOSED(COrElement)
};

class CNotElement final : public Model<CNotElement, INotElement> {
public:
    QV_MODEL(NotElement)
    QV_RULE(Element, element_)
    void Fields(Stream& s) override { s.Rule(element_); }
    void Below(std::vector<Node*>& out) override {
        if (Node* n = NodeOf(element_.get())) out.push_back(n);
    }

private:
    qv::ComPtr<IRuleElement> element_;
    QV_CLOSED(CNotElement)
};

class CListElement final : public Model<CListElement, IListElement> {
public:
    QV_MODEL(ListElement)
    QV_CHILD(Var, IVariable, var_)
    QV_RULE(Element, element_)
    void Fields(Stream& s) override { s.Child(*var_), s.Rule(element_); }
    void Below(std::vector<Node*>& out) override {
        if (Node* n = NodeOf(element_.get())) out.push_back(n);
    }

private:
    qv::ComPtr<CVariable> var_ = New<CVariable>();
    qv::ComPtr<IRuleElement> element_;
    QV_CLOSED(CListElement)
};

class CAtomUnaryElement final : public Model<CAtomUnaryElement, IAtomUnaryElement> {
public:
    QV_MODEL(AtomUnaryElement)
    QV_VALUE(Type, AtomDataType, type_)
    QV_CHILD(Var, IVariable, var_)
    QV_VALUE(Rel, UnaryOperator, rel_)
    void Fields(Stream& s) override { s.I32(type_), s.I32(rel_), s.Child(*var_); }

private:
    LONG type_ = 0, rel_ = 0;
    qv::ComPtr<CVariable> var_ = New<CVariable>();
    QV_CLOSED(CAtomUnaryElement)
};

class CAtomBinaryElement final : public Model<CAtomBinaryElement, IAtomBinaryElement> {
public:
    QV_MODEL(AtomBinaryElement)
    QV_VALUE(Type, AtomDataType, type_)
    QV_CHILD(LeftVar, IVariable, left_)
    QV_CHILD(RightVar, IVariable, right_)
    QV_VALUE(Rel, BinaryOperator, rel_)
    QV_CHILD(RightInd, IIndConstant, ind_)
    void Fields(Stream& s) override { s.I32(type_), s.I32(rel_), s.Child(*left_), s.Child(*right_), s.Child(*ind_); }

private:
    LONG type_ = 0, rel_ = 0;
    qv::ComPtr<CVariable> left_ = New<CVariable>();
    qv::ComPtr<CVariable> right_ = New<CVariable>();
    qv::ComPtr<CIndConstant> ind_ = New<CIndConstant>();
    QV_CLOSED(CAtomBinaryElement)
};

// ---- actions, parameters, attributes ---------------------------------------------------
class CAttrib final : public Model<CAttrib, IAttribute> {
public:
    QV_MODEL(Attrib)
    QV_TEXT(Name, name_, PutStrict)
    QV_TEXT(Type, type_, PutStrict)
    QV_CHILD(Values, IValues, values_)
    void Fields(Stream& s) override { s.Str(name_), s.Str(type_), s.Child(*values_); }

private:
    qv::Bstr name_, type_;
    qv::ComPtr<CValues> values_ = New<CValues>();
    QV_CLOSED(CAttrib)
};

class CAttributes final : public KeyedBy<CAttributes, IAttributes, IAttribute, CAttrib, &IAttribute::get_Name> {
public:
    QV_MODEL(Attributes)
    QV_CLOSED(CAttributes)
};

class CParameter final : public Model<CParameter, IParameter> {
public:
    QV_MODEL(Parameter)
    QV_TEXT(Name, name_, PutStrict)
    QV_CHILD(Values, IValues, values_)
    QV_VALUE(IsPayLoad, VARIANT_BOOL, payload_)
    QV_VALUE(IsASCII, VARIANT_BOOL, ascii_)
    void Fields(Stream& s) override { s.Str(name_), s.Bool(payload_), s.Bool(ascii_), s.Child(*values_); }

private:
    qv::Bstr name_;
    VARIANT_BOOL payload_ = VARIANT_FALSE, ascii_ = VARIANT_FALSE;
    qv::ComPtr<CValues> values_ = New<CValues>();
    QV_CLOSED(CParameter)
};

class CParameters final : public KeyedBy<CParameters, IParameters, IParameter, CParameter, &IParameter::get_Name> {
public:
    QV_MODEL(Parameters)
    QV_CLOSED(CParameters)
};

class CAction final : public Model<CAction, IAction> {
public:
    QV_MODEL(Action)
    QV_CHILD(Attributes, IAttributes, attributes_)
    QV_VALUE(Type, ActionType, type_)
    QV_CHILD(Parameters, IParameters, parameters_)
    QV_VALUE(critical, VARIANT_BOOL, critical_)
    QV_TEXT(Status, status_, PutLenient)
    void Fields(Stream& s) override { s.Str(status_), s.Bool(critical_), s.I32(type_), s.Child(*attributes_), s.Child(*parameters_); }

private:
    qv::Bstr status_;
    VARIANT_BOOL critical_ = VARIANT_FALSE;
    LONG type_ = 0;
    qv::ComPtr<CAttributes> attributes_ = New<CAttributes>();
    qv::ComPtr<CParameters> parameters_ = New<CParameters>();
    QV_CLOSED(CAction)
};

class CActions final : public List<CActions, IActions, IAction, CAction> {
public:
    QV_MODEL(Actions)
    QV_CLOSED(CActions)
};

class CSolutionActions final : public Model<CSolutionActions, ISolutionActions> {
public:
    QV_MODEL(SolutionActions)
    QV_CHILD(Actions, IActions, actions_)
    QV_CHILD(Attributes, IAttributes, attributes_)
    QV_CHILD(OnComplete, IValues, onComplete_)
    void Fields(Stream& s) override { s.Child(*actions_), s.Child(*attributes_), s.Child(*onComplete_); }

private:
    qv::ComPtr<CActions> actions_ = New<CActions>();
    qv::ComPtr<CAttributes> attributes_ = New<CAttributes>();
    qv::ComPtr<CValues> onComplete_ = New<CValues>();
    QV_CLOSED(CSolutionActions)
};

// ---- metadata and texts ------------------------------------------------------------------
class CAdditionalInformation final : public Model<CAdditionalInformation, IAdditionalInformation> {
public:
    QV_MODEL(AdditionalInformation)
    QV_TEXT(URL, url_, PutLenient)
    QV_TEXT(Label, label_, PutLenient)
    void Fields(Stream& s) override { s.Str(url_), s.Str(label_); }

private:
    qv::Bstr url_, label_;
    QV_CLOSED(CAdditionalInformation)
};

class CAdditionalInformations final
    : public List<CAdditionalInformations, IAdditionalInformations, IAdditionalInformation, CAdditionalInformation> {
public:
    QV_MODEL(AdditionalInformations)
    QV_CLOSED(CAdditionalInformations)
};

class CParagraph final : public Model<CParagraph, IParagraph> {
public:
    QV_MODEL(Paragraph)
    QV_TEXT(Head, head_, PutStrict)
    QV_TEXT(Body, body_, PutLenient)
    QV_CHILD(AdditionalInformation, IAdditionalInformations, links_)
    void Fields(Stream& s) override { s.Str(head_), s.Str(body_), s.Child(*links_); }

private:
    qv::Bstr head_, body_;
    qv::ComPtr<CAdditionalInformations> links_ = New<CAdditionalInformations>();
    QV_CLOSED(CParagraph)
};

class CParagraphs final : public List<CParagraphs, IParagraphs, IParagraph, CParagraph> {
public:
    QV_MODEL(Paragraphs)
    QV_CLOSED(CParagraphs)
};

class CMessage final : public Model<CMessage, IMessage> {
public:
    QV_MODEL(Message)
    QV_TEXT(Name, name_, PutStrict)
    QV_TEXT(Value, value_, PutLenient)
    void Fields(Stream& s) override { s.Str(name_), s.Str(value_); }

private:
    qv::Bstr name_, value_;
    QV_CLOSED(CMessage)
};

class CMessages final : public KeyedBy<CMessages, IMessages, IMessage, CMessage, &IMessage::get_Name> {
public:
    QV_MODEL(Messages)
    QV_CLOSED(CMessages)
};

// The texts of a solution, and of one localization of them.
template <class D, class I> class Texts : public Model<D, I> {
public:
    QV_TEXT(Title, title_, PutStrict)
    QV_TEXT(Summary, summary_, PutStrict)
    QV_CHILD(Paragraphs, IParagraphs, paragraphs_)
    QV_CHILD(Messages, IMessages, messages_)

protected:
    qv::Bstr title_, summary_;
    qv::ComPtr<CParagraphs> paragraphs_ = New<CParagraphs>();
    qv::ComPtr<CMessages> messages_ = New<CMessages>();
};

class CLocalization final : public Texts<CLocalization, ILocalization> {
public:
    QV_MODEL(Localization)
    QV_CHILD(Languages, IValues, languages_)
    void Fields(Stream& s) override {
        s.Str(title_), s.Str(summary_), s.Child(*languages_), s.Child(*paragraphs_), s.Child(*messages_);
    }

private:
    qv::ComPtr<CValues> languages_ = New<CValues>();
    QV_CLOSED(CLocalization)
};

// One entry per language of each localization.
class CLocalizations final : public Keyed<CLocalizations, ILocalizations, ILocalization, CLocalization> {
public:
    QV_MODEL(Localizations)
    HRESULT Add(ILocalization* item) override {
        if (!item) return E_INVALIDARG;
        qv::ComPtr<IValues> languages;
        LONG n = 0;
        HRESULT hr = item->get_Languages(languages.put());
        if (SUCCEEDED(hr)) hr = languages ? languages->get_Count(&n) : E_POINTER;
        for (LONG i = 1; SUCCEEDED(hr) && i <= n; ++i) {
            qv::Bstr language;
            hr = languages->get_Item(i, language.put());
            if (SUCCEEDED(hr)) hr = AddUnder(language, item);
        }
        return hr;
    }
    QV_CLOSED(CLocalizations)
};

class CInformation final : public Texts<CInformation, IInformation2> {
public:
    QV_MODEL(information)
    QV_CHILD(Localizations, ILocalizations, localizations_)
    void Fields(Stream& s) override {
        s.Str(title_), s.Str(summary_), s.Child(*paragraphs_), s.Child(*messages_), s.Child(*localizations_);
    }

private:
    qv::ComPtr<CLocalizations> localizations_ = New<CLocalizations>();
    QV_CLOSED(CInformation)
};

class CMetaData final : public Model<CMetaData, IMetaData> {
public:
    QV_MODEL(MetaData)
    QV_VALUE(Severity, Severity, severity_)
    QV_CHILD(Languages, IValues, languages_)
    QV_CHILD(Models, IValues, models_)
    QV_CHILD(Products, IValues, products_)
    QV_CHILD(OperatingSystems, IValues, systems_)
    QV_CHILD(Targets, IValues, targets_)
    QV_CHILD(Attributes, IAttributes, attributes_)
    void Fields(Stream& s) override {
        s.I32(severity_), s.Child(*systems_), s.Child(*languages_), s.Child(*models_), s.Child(*products_),
            s.Child(*targets_), s.Child(*attributes_);
    }

private:
    LONG severity_ = 0;
    qv::ComPtr<CValues> systems_ = New<CValues>(), languages_ = New<CValues>(), models_ = New<CValues>(),
                        products_ = New<CValues>(), targets_ = New<CValues>();
    qv::ComPtr<CAttributes> attributes_ = New<CAttributes>();
    QV_CLOSED(CMetaData)
};

// ---- solutions -------------------------------------------------------------------------------
class CSolution final : public Model<CSolution, ISolution> {
public:
    QV_MODEL(Solution)
    QV_TEXT(ID, id_, PutStrict)
    QV_CHILD(MetaData, IMetaData, metaData_)
    QV_CHILD(information, IInformation, information_)
    QV_RULE(Rule, rule_)
    QV_CHILD(SolutionActions, ISolutionActions, actions_)
    QV_TEXT(CollectionID, collectionId_, PutStrict)
    QV_TEXT(SolutionDate, date_, PutStrict)
    QV_TEXT(SchemaVersion, schema_, PutStrict)
    HRESULT get_HasActions(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        qv::ComPtr<IActions> actions;
        LONG n = 0;
        if (SUCCEEDED(actions_->get_Actions(actions.put())) && actions && SUCCEEDED(actions->get_Count(&n)) && n > 0)
            *out = VARIANT_TRUE;
        return S_OK;
    }
    void Fields(Stream& s) override {
        s.Str(id_), s.Str(collectionId_), s.Str(date_), s.Str(schema_), s.Child(*metaData_), s.Child(*information_),
            s.Rule(rule_), s.Child(*actions_);
    }

private:
    qv::ComPtr<CMetaData> metaData_ = New<CMetaData>();
    qv::ComPtr<CInformation> information_ = New<CInformation>();
    qv::ComPtr<IRuleElement> rule_;
    qv::ComPtr<CSolutionActions> actions_ = New<CSolutionActions>();
    qv::Bstr id_, collectionId_, date_, schema_;
    QV_CLOSED(CSolution)
};

class CSolutions final : public KeyedBy<CSolutions, ISolutions, ISolution, CSolution, &ISolution::get_ID> {
public:
    QV_MODEL(Solutions)
    QV_CLOSED(CSolutions)
};

#undef QV_MODEL
#undef QV_TEXT
#undef QV_VALUE
#undef QV_CHILD
#undef QV_RULE
#undef QV_CLOSED

}  // namespace solutions
