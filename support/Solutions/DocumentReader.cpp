/*
 * Parses a signed XML solution document and builds the COM object tree that represents it.
 * LoadSolutionDocument parses the text, has the signature checked, and gives the root of the
 * verified tree to a stateless Reader, whose Solution method walks the metadata, texts, rule and
 * actions in turn. Each step creates or fetches a COM object, fills it from child elements and
 * attributes, and hands it to its parent; the first failing HRESULT stops the walk, so the order
 * of checks decides which code a document with several errors gets. Fixed word tables turn words
 * into enum values, and ParseDataFormat and IsOperatorAllowedForType use the same tables for
 * callers outside.
 */
#include "DocumentReader.h"
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"

namespace solutions {

namespace {

using qv::Bstr;
using qv::ComPtr;

// Returns from the enclosing function, so it fits only where an HRESULT is returned. The do/while
// wrapper makes it one statement, which lets it stand as an unbraced loop body. Success codes
// other than S_OK pass through and are dropped.
#define QV_TRY(x)                          \
    do {                                   \
        const HRESULT hr_ = (x);           \
        if (FAILED(hr_)) return hr_;       \
    } while (0)

// Puts a document error number into the low bits of a failure code: Code(0x10) gives 0x80040410.
// The base already uses bit 0x400, so numbers must stay below that.
constexpr HRESULT Code(unsigned low) { return static_cast<HRESULT>(0x80040400u | low); }
// Equals Code(0xFE), a number no document error here uses, so AddKeyed can tell a duplicate key
// from the other results.
constexpr HRESULT kKeyExists = static_cast<HRESULT>(0x800404FE);

// In this and the following word tables the position of a word is its meaning: WordIndex returns
// it and the callers cast it straight to the matching enum. Inserting or reordering words changes
// the values stored, so new words must follow the enum's order.
const char16_t* const kSeverities[] = {u"Critical", u"Non critical", u"Information", u"Optimization"};
// Positions here also select the row in kAllowed and the default format in Atom, where 3 is date
// and 4 is version.
const char16_t* const kTypes[] = {u"number", u"string", u"binary", u"date", u"version", u"serial", u"any"};
// Unary and binary operators are numbered separately, so position 0 is "exists" here and "equal"
// in kBinary. Atom therefore settles the shape of the atom before it looks up the word.
const char16_t* const kUnary[] = {u"exists",   u"isEmpty",      u"isNotEmpty",  u"isNULL",    u"isNotNULL", u"previousMonth",
                                  u"previousYear", u"previousWeek", u"nextMonth", u"nextYear", u"nextWeek"};
const char16_t* const kBinary[] = {u"equal",   u"notEqual", u"smaller",   u"greater",    u"smallerOrEqual",
                                   u"greaterOrEqual", u"matches", u"notMatches", u"inList",  u"contains",
                                   u"startsWith",     u"endsWith", u"lastDays",  u"nextDays"};
// Atom relies on positions 1 (caseInsensitive), 2 (UndelimitedDate) and 13 (ThreeDotVersion) for
// its defaults.
const char16_t* const kFormats[] = {u"caseSensitive", u"caseInsensitive", u"UndelimitedDate", u"XDMDate",
                                    u"USDate",        u"EMEADate",        u"EpochSeconds",    u"FileTime",
                                    u"PMLBinaryDate", u"BornOnDate",      u"NoDotVersion",    u"OneDotVersion",
                                    u"TwoDotVersion", u"ThreeDotVersion", u"RegBinaryVersion"};
const char16_t* const kActions[] = {u"ShowURL",     u"HTTP",         u"CopyFile",      u"DeleteFile",     u"MoveFile",
                                    u"Command",     u"SendFile",     u"MakeRegKey",    u"SetRegValue",    u"RemoveRegEntry",
                                    u"RemoveDriver", u"InstallDriver", u"SwapDriver",  u"SetFalse",       u"SetTrue",
                                    u"SetDisable",  u"UnCompress",   u"Prompt",        u"Wait"};
// The operator words each data type allows, in the order of kTypes.
const std::vector<std::u16string_view> kAllowed[] = {
    {u"equal", u"notEqual", u"smaller", u"greater", u"smallerOrEqual", u"greaterOrEqual", u"inList"},
    {u"equal", u"notEqual", u"matches", u"notMatches", u"inList", u"contains", u"startsWith", u"endsWith"},
    {u"equal", u"notEqual", u"inList", u"contains", u"startsWith", u"endsWith"},
    {u"equal", u"notEqual", u"smaller", u"greater", u"smallerOrEqual", u"greaterOrEqual", u"lastDays", u"nextDays",
     u"previousMonth", u"previousWeek", u"previousYear", u"nextMonth", u"nextWeek", u"nextYear"},
    {u"equal", u"notEqual", u"smaller", u"greater", u"smallerOrEqual", u"greaterOrEqual"},
    {u"equal", u"notEqual", u"smaller", u"greater", u"smallerOrEqual", u"greaterOrEqual"},
    {u"exists", u"isEmpty", u"isNotEmpty", u"isNULL", u"isNotNULL"},
};

// Compares exactly, including case: "Critical" gives 0 while "critical" gives nullopt. The array
// size is deduced, so a table can grow without a separate count.
template <size_t N> std::optional<LONG> WordIndex(const char16_t* const (&words)[N], std::u16string_view w) {
    for (size_t i = 0; i < N; ++i)
        if (w == words[i]) return static_cast<LONG>(i);
    return std::nullopt;
}

bool IsElement(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }
// Compares the local name alone; a namespace on the element plays no part.
bool Named(const xmlNode* n, const char* name) {
    return IsElement(n) && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}
xmlNode* First(const xmlNode* parent, const char* name) {
    for (xmlNode* c = parent->children; c; c = c->next)
        if (Named(c, name)) return c;
    return nullptr;
}
// Looks at direct children only, in document order, and skips text and comments. This keeps an
// Attribute inside an Action from being taken as one of the enclosing XAD. Without a name it
// returns every child element, which is how the rule code counts operands. The nodes still belong
// to the document.
std::vector<xmlNode*> All(const xmlNode* parent, const char* name = nullptr) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (name ? Named(c, name) : IsElement(c)) out.push_back(c);
    return out;
}

// A null string becomes empty, and whitespace inside the text is kept: " a b " becomes "a b". Both
// ends stop at each other, so text of nothing but whitespace yields an empty string.
std::u16string Trimmed(const xmlChar* s) {
    std::u16string t = s ? qv::ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
    size_t b = 0, e = t.size();
    while (b < e && std::iswspace(static_cast<wint_t>(t[b]))) ++b;
    while (e > b && std::iswspace(static_cast<wint_t>(t[e - 1]))) --e;
    return t.substr(b, e - b);
}
// Gathers the text of the whole subtree, CDATA included. libxml2 allocates the result, so it is
// freed here once converted.
std::u16string Text(const xmlNode* n) {
    xmlChar* s = xmlNodeGetContent(n);
    std::u16string out = Trimmed(s);
    xmlFree(s);
    return out;
}
// Distinguishes a missing attribute (nullopt) from an empty one (an empty string); callers that
// test only for presence accept the latter. Attributes in a namespace are not found.
std::optional<std::u16string> Attr(const xmlNode* n, const char* name) {
    xmlChar* s = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!s) return std::nullopt;
    std::u16string out = Trimmed(s);
    xmlFree(s);
    return out;
}

// The length check comes first because the loop indexes b with a's length.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}
std::optional<VARIANT_BOOL> Flag(std::u16string_view w) {
    if (SameIgnoringCase(w, u"true")) return VARIANT_TRUE;
    if (SameIgnoringCase(w, u"false")) return VARIANT_FALSE;
    return std::nullopt;
}
// The leading digits with an optional sign; 0 only from the text "0".
std::optional<LONG> Integer(const std::u16string& t) {
    // "+12abc" gives 12, while "", "abc", "00" and "-0" give nullopt, since a zero value is
    // accepted only when the whole text is "0".
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
    long long v = 0;
    // Clamping after every digit keeps v small enough that the next multiplication cannot
    // overflow. A long run of digits ends at 2147483647, or at -2147483647 with a minus sign.
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) v = std::min<long long>(v * 10 + (t[i] - u'0'), INT32_MAX);
    if (v == 0 && t != u"0") return std::nullopt;
    return static_cast<LONG>(negative ? -v : v);
}

template <class I> HRESULT Make(REFCLSID clsid, ComPtr<I>& out) { return out.CoCreateInstance(clsid, CLSCTX_INPROC_SERVER); }

// Turns the collection's general duplicate-key result into the code of the element being read, and
// lets every other result through unchanged.
HRESULT AddKeyed(HRESULT added, HRESULT duplicate) { return added == kKeyExists ? duplicate : added; }

// Every Value child into a list; at least `least` of them, or the code.
HRESULT Values(const xmlNode* n, IValues* list, size_t least = 0, HRESULT tooFew = S_OK) {
    const auto values = All(n, "Value");
    // The count is tested before anything is added, so a list that is too short stays untouched.
    // With the default of 0 an empty list is accepted.
    if (values.size() < least) return tooFew;
    for (xmlNode* v : values) list->Add(Bstr(Text(v)));
    return S_OK;
}

// Has no fields: all progress lives in the arguments and in local ComPtrs. An early return
// therefore releases the objects under construction, and half-filled ones never reach the caller.
class Reader {
public:
    HRESULT Solution(const xmlNode* root, ISolution** out);

private:
    HRESULT Attribute(const xmlNode* n, IAttributes* into);
    HRESULT Attributes(const xmlNode* n, IAttributes* into) {
        for (xmlNode* a : All(n, "Attribute")) QV_TRY(Attribute(a, into));
        return S_OK;
    }
    HRESULT MetaData(const xmlNode* n, IMetaData* m);
    HRESULT Paragraph(const xmlNode* n, IParagraphs* into);
    HRESULT Messages(const xmlNode* n, IMessages* into);
    template <class I> HRESULT Texts(const xmlNode* n, I* info, HRESULT noTitle, HRESULT noSummary, HRESULT noParagraph);
    HRESULT Localization(const xmlNode* n, ILocalizations* into);
    HRESULT Rule(const xmlNode* n, ComPtr<IRuleElement>& out);
    HRESULT Junction(const xmlNode* n, REFCLSID clsid, ComPtr<IRuleElement>& out);
    HRESULT Atom(const xmlNode* n, ComPtr<IRuleElement>& out);
    HRESULT Var(const xmlNode* n, IVariable* v);
    HRESULT Format(const xmlNode* n, DataFormat* out, bool* given);
    HRESULT Actions(const xmlNode* n, ISolutionActions* a);
    HRESULT Action(const xmlNode* n, IActions* into);
    HRESULT Parameter(const xmlNode* n, IParameters* into);
};

// Fills a local object and detaches it into out only at the very end, so a failure at any point
// leaves out as it was.
HRESULT Reader::Solution(const xmlNode* root, ISolution** out) {
    if (!Named(root, "XSD")) return Code(0x10);
    ComPtr<ISolution> s;
    QV_TRY(Make(CLSID_Solution, s));
    // Pairs each required attribute with its error code and its setter. The order fixes which
    // missing attribute is reported first, and schemaVersion has to stay last because of how the
    // loop below keeps its value.
    const struct {
        const char* name;
        HRESULT missing;
        HRESULT (ISolution::*put)(BSTR);
    } attrs[] = {{"id", Code(0x11), &ISolution::put_ID},
                 {"collectionID", Code(0x12), &ISolution::put_CollectionID},
                 {"solutionDate", Code(0x13), &ISolution::put_SolutionDate},
                 {"schemaVersion", Code(0x14), &ISolution::put_SchemaVersion}};
    // Overwritten on each pass, so after the loop it holds the last attribute in the table,
    // schemaVersion.
    std::u16string schema;
    for (const auto& a : attrs) {
        auto v = Attr(root, a.name);
        if (!v) return a.missing;
        ((*s).*a.put)(Bstr(*v));
        schema = *v;
    }
    if (schema != u"1.0" && schema != u"1.1") return Code(0x18);
    // The three required sections are all looked up before any is read, so a missing XRD is
    // reported ahead of an error inside XMD.
    const xmlNode* xmd = First(root, "XMD");
    if (!xmd) return Code(0x15);
    const xmlNode* xid = First(root, "XID");
    if (!xid) return Code(0x16);
    const xmlNode* xrd = First(root, "XRD");
    if (!xrd) return Code(0x17);

    ComPtr<IMetaData> meta;
    QV_TRY(s->get_MetaData(meta.put()));
    QV_TRY(MetaData(xmd, meta.get()));

    ComPtr<IInformation> info;
    QV_TRY(s->get_information(info.put()));
    QV_TRY(Texts(xid, info.get(), Code(0x30), Code(0x32), Code(0x31)));
    // Localization elements are read only under schema 1.1; in a 1.0 document they are passed over
    // without an error. The texts object must then offer the second interface as well.
    if (schema == u"1.1") {
        ComPtr<IInformation2> info2 = info.As<IInformation2>();
        ComPtr<ILocalizations> locs;
        if (!info2) return E_NOINTERFACE;
        QV_TRY(info2->get_Localizations(locs.put()));
        for (xmlNode* l : All(xid, "Localization")) QV_TRY(Localization(l, locs.get()));
    }

    // An empty XRD is valid and leaves the solution without a rule. More than one top-level
    // element is refused, so several conditions have to be wrapped in And or Or.
    const auto rules = All(xrd);
    if (rules.size() > 1) return Code(0x4E);
    if (rules.size() == 1) {
        ComPtr<IRuleElement> rule;
        QV_TRY(Rule(rules[0], rule));
        s->putref_Rule(rule.get());
    }
    // Actions are optional, but once XAD is present its own required parts are enforced by
    // Actions.
    if (const xmlNode* xad = First(root, "XAD")) {
        ComPtr<ISolutionActions> actions;
        QV_TRY(s->get_SolutionActions(actions.put()));
        QV_TRY(Actions(xad, actions.get()));
    }
    *out = s.detach();
    return S_OK;
}

// Needs a name and at least one Value, while type is optional. It is added last, so an incomplete
// attribute never enters the collection.
HRESULT Reader::Attribute(const xmlNode* n, IAttributes* into) {
    ComPtr<IAttribute> a;
    QV_TRY(Make(CLSID_Attrib, a));
    auto name = Attr(n, "name");
    if (!name) return Code(0x28);
    a->put_Name(Bstr(*name));
    if (auto type = Attr(n, "type")) a->put_Type(Bstr(*type));
    ComPtr<IValues> values;
    QV_TRY(a->get_Values(values.put()));
    QV_TRY(Values(n, values.get(), 1, Code(0x29)));
    return AddKeyed(into->Add(a.get()), Code(0x2A));
}

HRESULT Reader::MetaData(const xmlNode* n, IMetaData* m) {
    const xmlNode* severity = First(n, "Severity");
    if (!severity) return Code(0x20);
    auto level = WordIndex(kSeverities, Text(severity));
    if (!level) return Code(0x21);
    m->put_Severity(static_cast<::Severity>(*level));
    // Each list element must be present, even if empty. Only Models sets a minimum, so the shared
    // too-few code 0x24 can arise from Models alone.
    const struct {
        const char* name;
        HRESULT missing;
        HRESULT (IMetaData::*get)(IValues**);
        size_t least;
    } lists[] = {{"Languages", Code(0x22), &IMetaData::get_Languages, 0},
                 {"Models", Code(0x23), &IMetaData::get_Models, 1},
                 {"Products", Code(0x25), &IMetaData::get_Products, 0},
                 {"OperatingSystems", Code(0x26), &IMetaData::get_OperatingSystems, 0},
                 {"Targets", Code(0x27), &IMetaData::get_Targets, 0}};
    for (const auto& l : lists) {
        const xmlNode* e = First(n, l.name);
        if (!e) return l.missing;
        ComPtr<IValues> values;
        QV_TRY((m->*l.get)(values.put()));
        QV_TRY(Values(e, values.get(), l.least, Code(0x24)));
    }
    ComPtr<IAttributes> attributes;
    QV_TRY(m->get_Attributes(attributes.put()));
    return Attributes(n, attributes.get());
}

// Head and Body are optional, whereas each AdditionalInformation needs both URL and Label. The
// paragraph joins the list only after all of these have been read.
HRESULT Reader::Paragraph(const xmlNode* n, IParagraphs* into) {
    ComPtr<IParagraph> p;
    QV_TRY(Make(CLSID_Paragraph, p));
    if (const xmlNode* head = First(n, "Head")) p->put_Head(Bstr(Text(head)));
    if (const xmlNode* body = First(n, "Body")) p->put_Body(Bstr(Text(body)));
    ComPtr<IAdditionalInformations> more;
    QV_TRY(p->get_AdditionalInformation(more.put()));
    for (xmlNode* a : All(n, "AdditionalInformation")) {
        ComPtr<IAdditionalInformation> item;
        QV_TRY(Make(CLSID_AdditionalInformation, item));
        const xmlNode* url = First(a, "URL");
        if (!url) return Code(0x34);
        const xmlNode* label = First(a, "Label");
        if (!label) return Code(0x35);
        item->put_URL(Bstr(Text(url)));
        item->put_Label(Bstr(Text(label)));
        more->Add(item.get());
    }
    into->Add(p.get());
    return S_OK;
}

HRESULT Reader::Messages(const xmlNode* n, IMessages* into) {
    for (xmlNode* m : All(n, "Message")) {
        ComPtr<IMessage> message;
        QV_TRY(Make(CLSID_Message, message));
        const xmlNode* name = First(m, "Name");
        if (!name) return Code(0x36);
        const xmlNode* value = First(m, "Value");
        if (!value) return Code(0x37);
        message->put_Name(Bstr(Text(name)));
        message->put_Value(Bstr(Text(value)));
        QV_TRY(AddKeyed(into->Add(message.get()), Code(0x38)));
    }
    return S_OK;
}

// Shared by the main information and each localization, which need only offer the same setters and
// getters. The caller passes the codes, so a missing Title gives 0x30 in the first case and 0x71
// in the second. Messages may be absent, but one Paragraph is required.
template <class I>
HRESULT Reader::Texts(const xmlNode* n, I* info, HRESULT noTitle, HRESULT noSummary, HRESULT noParagraph) {
    const xmlNode* title = First(n, "Title");
    if (!title) return noTitle;
    info->put_Title(Bstr(Text(title)));
    const xmlNode* summary = First(n, "Summary");
    if (!summary) return noSummary;
    info->put_Summary(Bstr(Text(summary)));
    const auto paragraphs = All(n, "Paragraph");
    if (paragraphs.empty()) return noParagraph;
    ComPtr<IParagraphs> ps;
    QV_TRY(info->get_Paragraphs(ps.put()));
    for (xmlNode* p : paragraphs) QV_TRY(Paragraph(p, ps.get()));
    ComPtr<IMessages> messages;
    QV_TRY(info->get_Messages(messages.put()));
    return Messages(n, messages.get());
}

HRESULT Reader::Localization(const xmlNode* n, ILocalizations* into) {
    ComPtr<ILocalization> l;
    QV_TRY(Make(CLSID_Localization, l));
    const xmlNode* languages = First(n, "Languages");
    if (!languages) return Code(0x70);
    ComPtr<IValues> values;
    QV_TRY(l->get_Languages(values.put()));
    QV_TRY(Values(languages, values.get()));
    QV_TRY(Texts(n, l.get(), Code(0x71), Code(0x72), Code(0x73)));
    // A localization without languages is still checked in full by Texts, then left out without an
    // error.
    LONG count = 0;
    values->get_Count(&count);
    if (count == 0) return S_OK;
    return AddKeyed(into->Add(l.get()), Code(0x74));
}

// Dispatches on the element name and calls itself, directly or through Junction, for nested rules.
// Callers pass a fresh pointer and drop it on failure, so what out holds after an error does not
// matter to them.
HRESULT Reader::Rule(const xmlNode* n, ComPtr<IRuleElement>& out) {
    if (Named(n, "And")) return Junction(n, CLSID_AndElement, out);
    if (Named(n, "Or")) return Junction(n, CLSID_OrElement, out);
    if (Named(n, "Atom")) return Atom(n, out);
    if (Named(n, "Not")) {
        // Negation takes exactly one operand; unlike And and Or, it has no collection to put more
        // in.
        const auto children = All(n);
        if (children.size() != 1) return Code(0x49);
        ComPtr<INotElement> e;
        QV_TRY(Make(CLSID_NotElement, e));
        ComPtr<IRuleElement> inner;
        QV_TRY(Rule(children[0], inner));
        QV_TRY(e->putref_Element(inner.get()));
        out = e.As<IRuleElement>();
        return S_OK;
    }
    if (Named(n, "List")) {
        const auto children = All(n);
        const xmlNode* var = First(n, "Var");
        // With exactly two child elements, one of them a Var, at most one is left to be the inner
        // rule. Two Var children pass this test but are refused below, when no rule name matches.
        if (children.size() != 2 || !var) return Code(0x47);
        ComPtr<IListElement> e;
        QV_TRY(Make(CLSID_ListElement, e));
        ComPtr<IVariable> v;
        QV_TRY(e->get_Var(v.put()));
        QV_TRY(Var(var, v.get()));
        const xmlNode* inner = nullptr;
        for (const char* name : {"Atom", "And", "Or", "Not", "List"})
            if (!inner) inner = First(n, name);
        if (!inner) return Code(0x47);
        ComPtr<IRuleElement> rule;
        QV_TRY(Rule(inner, rule));
        QV_TRY(e->putref_Element(rule.get()));
        out = e.As<IRuleElement>();
        return S_OK;
    }
    return Code(0x4E);
}

HRESULT Reader::Junction(const xmlNode* n, REFCLSID clsid, ComPtr<IRuleElement>& out) {
    const auto children = All(n);
    // One operand is not enough: an And around a single Atom gives 0x4A.
    if (children.size() < 2) return Code(0x4A);
    ComPtr<IAndElement> both;
    ComPtr<IOrElement> either;
    ComPtr<IRuleElements> elements;
    // Compares addresses, not values, which works because Rule passes the global identifiers by
    // reference. A copy of CLSID_AndElement would take the Or branch.
    if (&clsid == &CLSID_AndElement) {
        QV_TRY(Make(clsid, both));
        QV_TRY(both->get_Elements(elements.put()));
        out = both.As<IRuleElement>();
    } else {
        QV_TRY(Make(clsid, either));
        QV_TRY(either->get_Elements(elements.put()));
        out = either.As<IRuleElement>();
    }
    for (xmlNode* c : children) {
        ComPtr<IRuleElement> inner;
        QV_TRY(Rule(c, inner));
        QV_TRY(elements->Add(inner.get()));
    }
    return S_OK;
}

// Without a format attribute it succeeds and leaves out alone; given tells the caller whether to
// replace the default already set.
HRESULT Reader::Format(const xmlNode* n, DataFormat* out, bool* given) {
    *given = false;
    auto word = Attr(n, "format");
    if (!word) return S_OK;
    *given = true;
    return ParseDataFormat(*word, out);
}

// Writes only what the element states, so a format the caller set beforehand survives when the
// attribute is absent. Source and Xpath must be present; Location, startIndex and length may be
// missing, but a number that Integer cannot read is an error.
HRESULT Reader::Var(const xmlNode* n, IVariable* v) {
    DataFormat format{};
    bool given = false;
    QV_TRY(Format(n, &format, &given));
    if (given) v->put_Format(format);
    if (auto start = Attr(n, "startIndex")) {
        auto i = Integer(*start);
        if (!i) return Code(0x4B);
        v->put_StartIndex(*i);
    }
    if (auto length = Attr(n, "length")) {
        auto i = Integer(*length);
        if (!i) return Code(0x4C);
        v->put_Length(*i);
    }
    const xmlNode* source = First(n, "Source");
    if (!source) return Code(0x44);
    v->put_Source(Bstr(Text(source)));
    if (const xmlNode* location = First(n, "Location")) v->put_Location(Bstr(Text(location)));
    const xmlNode* xpath = First(n, "Xpath");
    if (!xpath) return Code(0x45);
    v->put_XPath(Bstr(Text(xpath)));
    return S_OK;
}

HRESULT Reader::Atom(const xmlNode* n, ComPtr<IRuleElement>& out) {
    auto typeWord = Attr(n, "type");
    if (!typeWord) return Code(0x40);
    auto type = WordIndex(kTypes, *typeWord);
    if (!type) return Code(0x41);
    const auto rels = All(n, "Rel"), inds = All(n, "Ind"), vars = All(n, "Var");
    // The two shapes exclude each other. One Rel with one Var is unary; adding a second Var or one
    // Ind makes it binary. One Rel, two Vars and an Ind match neither and give 0x4D.
    const bool unary = rels.size() == 1 && vars.size() == 1 && inds.empty();
    const bool binary = rels.size() == 1 && ((vars.size() == 2 && inds.empty()) || (vars.size() == 1 && inds.size() == 1));
    if (!unary && !binary) return Code(0x4D);
    const std::u16string word = Text(rels[0]);
    const auto atomType = static_cast<AtomDataType>(*type);
    // Dates start as UndelimitedDate, versions as ThreeDotVersion and all other types, numbers
    // included, as caseInsensitive.
    const auto defaultFormat = static_cast<DataFormat>(*type == 3 ? 2 : *type == 4 ? 13 : 1);
    if (unary) {
        auto rel = WordIndex(kUnary, word);
        if (!rel) return Code(0x42);
        ComPtr<IAtomUnaryElement> e;
        QV_TRY(Make(CLSID_AtomUnaryElement, e));
        e->put_Type(atomType);
        e->put_Rel(static_cast<UnaryOperator>(*rel));
        ComPtr<IVariable> v;
        QV_TRY(e->get_Var(v.put()));
        // Must come before Var, which overrides it when the element has its own format; the other
        // way round the default would erase the document's choice.
        v->put_Format(defaultFormat);
        QV_TRY(Var(vars[0], v.get()));
        out = e.As<IRuleElement>();
    } else {
        auto rel = WordIndex(kBinary, word);
        if (!rel) return Code(0x42);
        ComPtr<IAtomBinaryElement> e;
        QV_TRY(Make(CLSID_AtomBinaryElement, e));
        e->put_Type(atomType);
        e->put_Rel(static_cast<BinaryOperator>(*rel));
        ComPtr<IVariable> left, right;
        ComPtr<IIndConstant> ind;
        QV_TRY(e->get_LeftVar(left.put()));
        QV_TRY(e->get_RightVar(right.put()));
        QV_TRY(e->get_RightInd(ind.put()));
        // Both right-hand sides receive the default, although only one of them is filled below,
        // depending on whether a second Var or an Ind was given.
        left->put_Format(defaultFormat);
        right->put_Format(defaultFormat);
        ind->put_Format(defaultFormat);
        QV_TRY(Var(vars[0], left.get()));
        if (vars.size() == 2) {
            QV_TRY(Var(vars[1], right.get()));
        } else {
            DataFormat format{};
            bool given = false;
            QV_TRY(Format(inds[0], &format, &given));
            if (given) ind->put_Format(format);
            ComPtr<IValues> values;
            QV_TRY(ind->get_Values(values.put()));
            QV_TRY(Values(inds[0], values.get(), 1, Code(0x46)));
        }
        out = e.As<IRuleElement>();
    }
    // The tables above only prove that the word exists for this shape; this tests it against the
    // data type. For example, "matches" on a number is a known binary operator but gives 0x4D. By
    // now out is set, so it is cleared before the error is returned.
    if (!IsOperatorAllowedForType(atomType, word)) {
        out.reset();
        return Code(0x4D);
    }
    return S_OK;
}

// Requires onComplete with at least one Value, and at least one Action. These attributes belong to
// the set as a whole; each action reads its own.
HRESULT Reader::Actions(const xmlNode* n, ISolutionActions* a) {
    const xmlNode* onComplete = First(n, "onComplete");
    if (!onComplete) return Code(0x50);
    ComPtr<IValues> values;
    QV_TRY(a->get_OnComplete(values.put()));
    QV_TRY(Values(onComplete, values.get(), 1, Code(0x51)));
    ComPtr<IAttributes> attributes;
    QV_TRY(a->get_Attributes(attributes.put()));
    QV_TRY(Attributes(n, attributes.get()));
    const auto actions = All(n, "Action");
    if (actions.empty()) return Code(0x52);
    ComPtr<IActions> list;
    QV_TRY(a->get_Actions(list.put()));
    for (xmlNode* action : actions) QV_TRY(Action(action, list.get()));
    return S_OK;
}

HRESULT Reader::Action(const xmlNode* n, IActions* into) {
    ComPtr<IAction> a;
    QV_TRY(Make(CLSID_Action, a));
    auto status = Attr(n, "status");
    if (!status) return Code(0x53);
    a->put_Status(Bstr(*status));
    // If absent, the property is not set at all; if present, it must be true or false in any case,
    // so "1" or "yes" gives 0x5A.
    if (auto critical = Attr(n, "critical")) {
        auto flag = Flag(*critical);
        if (!flag) return Code(0x5A);
        a->put_critical(*flag);
    }
    const xmlNode* type = First(n, "Type");
    // A missing Type and a blank one share code 0x54, while a word outside kActions gives 0x55.
    const std::u16string word = type ? Text(type) : std::u16string();
    if (word.empty()) return Code(0x54);
    auto kind = WordIndex(kActions, word);
    if (!kind) return Code(0x55);
    a->put_Type(static_cast<ActionType>(*kind));
    ComPtr<IAttributes> attributes;
    QV_TRY(a->get_Attributes(attributes.put()));
    QV_TRY(Attributes(n, attributes.get()));
    ComPtr<IParameters> parameters;
    QV_TRY(a->get_Parameters(parameters.put()));
    for (xmlNode* p : All(n, "Parameter")) QV_TRY(Parameter(p, parameters.get()));
    into->Add(a.get());
    return S_OK;
}

HRESULT Reader::Parameter(const xmlNode* n, IParameters* into) {
    ComPtr<IParameter> p;
    QV_TRY(Make(CLSID_Parameter, p));
    const xmlNode* name = First(n, "Name");
    if (!name) return Code(0x57);
    const std::u16string word = Text(name);
    p->put_Name(Bstr(word));
    ComPtr<IValues> values;
    QV_TRY(p->get_Values(values.put()));
    QV_TRY(Values(n, values.get(), 1, Code(0x58)));
    // Only parameters with these names, in any case, can carry a payload; for others neither
    // payload property is set.
    if (SameIgnoringCase(word, u"Source") || SameIgnoringCase(word, u"File")) {
        // Cannot be null, because Values has just succeeded with a minimum of one.
        const xmlNode* first = First(n, "Value");
        bool payload = false;
        // A CDATA section directly under the first Value marks it as a payload; later Values are
        // not examined. The ascii attribute counts only in that case and is otherwise ignored,
        // even if malformed.
        for (const xmlNode* c = first->children; c && !payload; c = c->next) payload = c->type == XML_CDATA_SECTION_NODE;
        p->put_IsPayLoad(payload ? VARIANT_TRUE : VARIANT_FALSE);
        if (payload) {
            if (auto ascii = Attr(first, "ascii")) {
                auto flag = Flag(*ascii);
                if (!flag) return Code(0x5B);
                p->put_IsASCII(*flag);
            }
        }
    }
    return AddKeyed(into->Add(p.get()), Code(0x59));
}

// Lets unique_ptr release the document with libxml2's own function on every return path.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

bool IsOperatorAllowedForType(AtomDataType type, std::u16string_view word) {
    // A negative or too large enum value fails the range test below, since the conversion to
    // size_t makes negatives huge.
    const auto t = static_cast<size_t>(type);
    if (t >= std::size(kAllowed)) return false;
    for (auto w : kAllowed[t])
        if (w == word) return true;
    return false;
}

// Leaves out unchanged when the word is unknown.
HRESULT ParseDataFormat(std::u16string_view word, DataFormat* out) {
    auto i = WordIndex(kFormats, word);
    if (!i) return Code(0x4F);
    *out = static_cast<DataFormat>(*i);
    return S_OK;
}

// On failure out is null, provided the pointer itself was given. The verdict is optional and is
// written only if the signature check actually ran, so callers should initialise it.
HRESULT LoadSolutionDocument(std::string_view text, const qv::support::SignatureCheck* check, ISolution** out,
                             qv::support::SignatureVerdict* verdict) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return E_INVALIDARG;
    // No network, no entities expanded, the parser's limits on depth kept;
    // the signature check refuses a document type besides.
    std::unique_ptr<xmlDoc, DocFree> parsed(xmlReadMemory(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)),
                                                          nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode* root = parsed ? xmlDocGetRootElement(parsed.get()) : nullptr;
    if (!root) return doc::kNotXml;
    qv::support::XmlDocument verified;
    // A document that skips this branch cannot load: Solution refuses a root other than XSD, and
    // one without schemaVersion fails in its attribute loop. Relaxing either check there would let
    // unsigned documents through.
    if (Named(root, "XSD") && xmlHasNsProp(root, reinterpret_cast<const xmlChar*>("schemaVersion"), nullptr)) {
        bool signature = false;
        // Looks for a direct child of the root, so that a document without a signature is reported
        // as unsigned before a key is asked for.
        for (const xmlNode* c = root->children; c && !signature; c = c->next) signature = Named(c, "Signature");
        if (!signature) return doc::kUnsigned;
        if (!check) return doc::kNoKey;
        const auto answer = check->Check(text, &verified);
        if (verdict) *verdict = answer;
        if (answer != qv::support::SignatureVerdict::Valid || !verified) return doc::kBadSignature;
        // What is read is the tree that was verified.
        root = xmlDocGetRootElement(verified.get());
        if (!root) return doc::kBadSignature;
    }
    // Both trees must outlive this call, since root points into one of them; they are freed only
    // after the reader has finished.
    return Reader().Solution(root, out);
}

}  // namespace solutions
