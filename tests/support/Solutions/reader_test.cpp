// The solution document reader: a signed document read into the object
// model whole, and each of its error codes from a document that provokes
// it, signed so that only the fault under test stands in the way.
#include <functional>
#include <optional>
#include "DocumentReader.h"
#include "SolutionsManagerLib.h"
#include "com/object.h"
#include "com/owners.h"
#include "qvtest.h"

namespace {

using qv::ComPtr;
using qv::support::SignatureCheck;
using qv::support::SignatureVerdict;

// The base text for both tests, which alter it by exact substring, so spacing, attribute order and
// quoting here are part of the contract: reformatting an element breaks the edits that search for
// it. Several values are deliberately awkward yet valid: the padded id and title, the length "7x",
// the mixed-case booleans, and the empty OperatingSystems and Targets.
const std::string kDocument =
    "<XSD id=\" s-1 \" collectionID=\"1\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
    "<XMD><Severity>Non critical</Severity><Languages><Value>en-us</Value></Languages><Models><Value>Model 1</Value>"
    "</Models><Products><Value>P</Value></Products><OperatingSystems/><Targets/>"
    "<Attribute name=\"a\"><Value>1</Value></Attribute><Attribute name=\"b\" type=\"t\"><Value>2</Value></Attribute></XMD>"
    "<XID><Title>\n\t Paper jam </Title><Summary>s</Summary><Paragraph><Head>h</Head><Body>b</Body>"
    "<AdditionalInformation><URL>u</URL><Label>l</Label></AdditionalInformation></Paragraph>"
    "<Message><Name>m</Name><Value>v</Value></Message>"
    "<Localization><Languages><Value>de-de</Value><Value>de-at</Value></Languages><Title>Stau</Title><Summary>z</Summary>"
    "<Paragraph><Body>b</Body></Paragraph></Localization></XID>"
    "<XRD><And><Atom type=\"any\"><Rel>exists</Rel><Var><Source>S</Source><Xpath>/a</Xpath></Var></Atom>"
    "<Not><Atom type=\"number\"><Rel>greater</Rel><Var startIndex=\"-2\" length=\"7x\"><Source>S</Source><Xpath>/b</Xpath>"
    "</Var><Ind><Value>3</Value></Ind></Atom></Not>"
    "<List><Var><Source>S</Source><Xpath>/c</Xpath></Var><Atom type=\"date\"><Rel>lastDays</Rel><Var startIndex=\"0\">"
    "<Source>S</Source><Xpath>/d</Xpath></Var><Var format=\"XDMDate\"><Source>S</Source><Xpath>/e</Xpath></Var></Atom>"
    "</List></And></XRD>"
    "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>CopyFile</Type>"
    "<Parameter><Name>file</Name><Value ascii=\"False\"><![CDATA[AAAA]]></Value></Parameter>"
    "<Parameter><Name>Target</Name><Value>/tmp</Value></Parameter></Action></XAD></XSD>";

// Replaces the first occurrence only, so a search string that appears twice must be made long
// enough to hit the intended one. A string that is not found records a test failure and returns
// the text unchanged. The text is taken by value, which leaves the caller's document as it was for
// the next edit.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Key generation is done once for the suite, while the check against the pinned key is built anew
// for each test from a public key file. Tests sign with a private key from keys_ and load through
// check_, so the two must agree on which index is pinned.
class ReaderTest : public qv::test::RootTest {
protected:
    // Makes two unrelated RSA keys in a fixed order: index 0 becomes the pinned key and index 1 a
    // foreign one. The loop's names serve just to label a failure.
    static void SetUpTestSuite() {
        for (const char* name : {"pinned", "other"}) {
            int rc = -1;
            // The private key is taken from the command's output and kept in memory; openssl
            // writes its progress to stderr, which is discarded here.
            keys_.push_back(qv::test::RunCommand(std::string("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 "
                                                             "2>/dev/null"),
                                                 &rc));
            EXPECT_EQ(0, rc) << name;
        }
    }
    // Writes out the private key at index 0, has openssl derive its public half, and builds the
    // check from that. The assertions are fatal, and a fatal failure in SetUp keeps the test body
    // from running, so a body can rely on check_ holding a value.
    void SetUp() override {
        RootTest::SetUp();
        const std::string dir = MakeDir("key");
        ASSERT_TRUE(qv::test::WriteFile(dir + "/pinned.key", keys_[0]));
        int rc = -1;
        qv::test::RunCommand("openssl pkey -in '" + dir + "/pinned.key' -pubout -out '" + dir + "/pinned.pem'", &rc);
        ASSERT_EQ(0, rc);
        auto check = SignatureCheck::FromTrustedFile(dir + "/pinned.pem");
        ASSERT_TRUE(check);
        check_.emplace(std::move(*check));
    }
    // Signs with the pinned key unless told otherwise; passing 1 gives a well-signed document from
    // the wrong signer. If signing fails, the test is marked failed and an empty string is
    // returned, so a load error that follows is a consequence and not the first cause.
    static std::string Signed(const std::string& text, size_t key = 0) {
        auto s = SignatureCheck::Sign(text, keys_[key]);
        EXPECT_TRUE(s) << text;
        return s.value_or("");
    }
    // Dereferences check_, so it may be called only after SetUp has succeeded. A caller that wants
    // to tell one signature failure from another passes a verdict, because the HRESULT is the same
    // for both kinds tested below.
    HRESULT Load(const std::string& text, ComPtr<ISolution>& out, SignatureVerdict* verdict = nullptr) const {
        return solutions::LoadSolutionDocument(text, &*check_, out.put(), verdict);
    }
    // Static because SetUpTestSuite runs without a fixture object and the keys must outlive each
    // test's fixture.
    static inline std::vector<std::string> keys_;
    std::optional<SignatureCheck> check_;
};

// Walks the object model from the solution down, choosing values that show a conversion and not
// just a copy. Most getters' results are not checked themselves; the values compared afterwards
// are what reveal a failed call.
TEST_F(ReaderTest, ASignedDocumentIsReadWhole) {
    ComPtr<ISolution> s;
    ASSERT_EQ(S_OK, Load(Signed(kDocument), s));
    qv::Bstr b;
    s->get_ID(b.put());
    // The attribute is written as " s-1 ", so this also shows that surrounding blanks are removed.
    EXPECT_EQ("s-1", b.utf8());
    s->get_SchemaVersion(b.put());
    EXPECT_EQ("1.1", b.utf8());

    ComPtr<IMetaData> meta;
    s->get_MetaData(meta.put());
    Severity severity{};
    meta->get_Severity(&severity);
    EXPECT_EQ(1, severity);
    ComPtr<IAttributes> attributes;
    meta->get_Attributes(attributes.put());
    LONG n = 0;
    attributes->get_Count(&n);
    // One of the two attributes has a type and the other has none, so the type is optional.
    EXPECT_EQ(2, n);

    ComPtr<IInformation> info;
    s->get_information(info.put());
    info->get_Title(b.put());
    // The newline, tab and blanks around the title are gone, while the blank inside it stays.
    EXPECT_EQ("Paper jam", b.utf8());
    ComPtr<ILocalizations> locs;
    info.As<IInformation2>()->get_Localizations(locs.put());
    locs->get_Count(&n);
    EXPECT_EQ(2, n) << "one entry for each of its languages";

    ComPtr<IRuleElement> rule;
    s->get_Rule(rule.put());
    ComPtr<IAndElement> both = rule.As<IAndElement>();
    ASSERT_TRUE(both);
    ComPtr<IRuleElements> elements;
    both->get_Elements(elements.put());
    elements->get_Count(&n);
    // The And holds an atom, a Not and a List, in that order. The calls below count from one, so
    // item 2 is the Not and item 3 the List.
    ASSERT_EQ(3, n);
    ComPtr<IRuleElement> second, third;
    elements->get_Item(2, second.put());
    ComPtr<IRuleElement> inner;
    second.As<INotElement>()->get_Element(inner.put());
    ComPtr<IAtomBinaryElement> greater = inner.As<IAtomBinaryElement>();
    ASSERT_TRUE(greater);
    ComPtr<IVariable> left;
    greater->get_LeftVar(left.put());
    LONG start = 0, length = 0;
    left->get_StartIndex(&start);
    left->get_Length(&length);
    // A negative start index is accepted. The length is written "7x" and arrives as 7: leading
    // digits count and what follows is dropped, whereas "x7" is refused with 0x4C in the next
    // test.
    EXPECT_EQ(-2, start);
    EXPECT_EQ(7, length);
    elements->get_Item(3, third.put());
    third.As<IListElement>()->get_Element(inner.put());
    ComPtr<IAtomBinaryElement> days = inner.As<IAtomBinaryElement>();
    ASSERT_TRUE(days);
    ComPtr<IVariable> right;
    days->get_LeftVar(left.put());
    days->get_RightVar(right.put());
    DataFormat lf{}, rf{};
    left->get_Format(&lf);
    right->get_Format(&rf);
    // The left variable has no format attribute, so its format comes from the atom's type; the
    // right one names its own format, which wins over that default.
    EXPECT_EQ(DataFormat_UndelimitedDate, lf) << "the date type's default";
    EXPECT_EQ(DataFormat_XDMDate, rf);

    ComPtr<ISolutionActions> sa;
    s->get_SolutionActions(sa.put());
    ComPtr<IActions> actions;
    sa->get_Actions(actions.put());
    ComPtr<IAction> action;
    actions->get_Item(1, action.put());
    // The flags in this block start out as the opposite of the value expected, so a getter that
    // leaves its argument untouched fails the comparison.
    VARIANT_BOOL critical = VARIANT_FALSE;
    action->get_critical(&critical);
    EXPECT_EQ(VARIANT_TRUE, critical);
    ActionType type{};
    action->get_Type(&type);
    // The type name is matched by case: "CopyFile" gives 2, while "copyFile" is refused with 0x55
    // in the next test. Boolean attributes are looser, since "TRUE" and "False" are both read
    // here.
    EXPECT_EQ(2, type);
    ComPtr<IParameters> parameters;
    action->get_Parameters(parameters.put());
    ComPtr<IParameter> file;
    qv::Variant key(u"file");
    // Parameters are looked up by name through a VARIANT, unlike the actions above, which are
    // fetched by number.
    ASSERT_EQ(S_OK, parameters->get_Item(key.v, file.put()));
    VARIANT_BOOL payload = VARIANT_FALSE, ascii = VARIANT_TRUE;
    file->get_IsPayLoad(&payload);
    file->get_IsASCII(&ascii);
    EXPECT_EQ(VARIANT_TRUE, payload);
    EXPECT_EQ(VARIANT_FALSE, ascii);

    // Version 1.0 ignores localizations, even malformed ones; an empty
    // rule section leaves no rule.
    std::string old = Edited(Edited(kDocument, "schemaVersion=\"1.1\"", "schemaVersion=\"1.0\""), "<Title>Stau</Title>", "");
    // The replaced stretch runs from the opening tag up to, but not including, the closing one, so
    // putting back "<XRD>" leaves "<XRD></XRD>". The section must remain, because a document
    // without it fails with 0x17.
    old = Edited(old, old.substr(old.find("<XRD>"), old.find("</XRD>") - old.find("<XRD>")), "<XRD>");
    ASSERT_EQ(S_OK, Load(Signed(old), s));
    s->get_Rule(rule.put());
    // The pointer still held the first document's And element before the call, so this shows that
    // a missing rule comes back as null and not as the earlier tree.
    EXPECT_FALSE(rule);
}

// Each row makes one fault in a fresh copy of the base document, then the text is signed and
// loaded. Absent and empty can differ: no Models gives 0x23 and an empty one 0x24. Duplicates have
// codes of their own, as for attribute names (0x2A), message names (0x38), parameter names (0x59)
// and localized languages (0x74). One code may also cover several faults, as 0x4D and 0x4E do.
TEST_F(ReaderTest, EachFaultHasItsCode) {
    struct Case {
        const char* from;
        const char* to;
        unsigned code;  // the low bits of 0x800404xx
        // Renaming an element needs both tags changed; with one edit alone the text would no
        // longer be well-formed, and the load would end before reaching the check the row is
        // about.
        const char* from2 = nullptr;  // a second edit: an element's end tag
        const char* to2 = nullptr;
    } cases[] = {
        {"<XSD id", "<XSE id", 0x10, "</XSD>", "</XSE>"},
        {"id=\" s-1 \" ", "", 0x11},
        {"collectionID=\"1\"", "", 0x12},
        {"solutionDate=\"20260301\"", "", 0x13},
        {"schemaVersion=\"1.1\"", "schemaVersion=\"1.2\"", 0x18},
        {"<XMD>", "<XMDX>", 0x15, "</XMD>", "</XMDX>"},
        {"<XID>", "<XIDX>", 0x16, "</XID>", "</XIDX>"},
        {"<XRD>", "<XRDX>", 0x17, "</XRD>", "</XRDX>"},
        {"<Severity>Non critical</Severity>", "", 0x20},
        {"Non critical", "non critical", 0x21},
        {"<Languages><Value>en-us</Value></Languages>", "", 0x22},
        {"<Models><Value>Model 1</Value></Models>", "", 0x23},
        {"<Models><Value>Model 1</Value></Models>", "<Models/>", 0x24},
        {"<Products><Value>P</Value></Products>", "", 0x25},
        {"<OperatingSystems/>", "", 0x26},
        {"<Targets/>", "", 0x27},
        {"<Attribute name=\"a\">", "<Attribute>", 0x28},
        {"<Attribute name=\"a\"><Value>1</Value>", "<Attribute name=\"a\">", 0x29},
        {"<Attribute name=\"b\"", "<Attribute name=\"a\"", 0x2A},
        {"<Title>\n\t Paper jam </Title>", "", 0x30},
        {"<Paragraph><Head>h</Head><Body>b</Body><AdditionalInformation><URL>u</URL><Label>l</Label>"
         "</AdditionalInformation></Paragraph>",
         "", 0x31},
        {"<Summary>s</Summary>", "", 0x32},
        {"<URL>u</URL>", "", 0x34},
        {"<Label>l</Label>", "", 0x35},
        {"<Message><Name>m</Name>", "<Message>", 0x36},
        {"<Name>m</Name><Value>v</Value>", "<Name>m</Name>", 0x37},
        {"<Message><Name>m</Name><Value>v</Value></Message>",
         "<Message><Name>m</Name><Value>v</Value></Message><Message><Name>m</Name><Value>w</Value></Message>", 0x38},
        {"<Atom type=\"any\">", "<Atom>", 0x40},
        {"<Atom type=\"any\">", "<Atom type=\"Any\">", 0x41},
        {"<Rel>exists</Rel>", "<Rel>equal</Rel>", 0x42},
        {"<Var><Source>S</Source><Xpath>/a</Xpath>", "<Var><Xpath>/a</Xpath>", 0x44},
        {"<Source>S</Source><Xpath>/a</Xpath>", "<Source>S</Source>", 0x45},
        {"<Ind><Value>3</Value></Ind>", "<Ind/>", 0x46},
        {"<List><Var><Source>S</Source><Xpath>/c</Xpath></Var>", "<List>", 0x47},
        {"<Not>", "<Not><Atom type=\"any\"><Rel>exists</Rel><Var><Source>S</Source><Xpath>/a</Xpath></Var></Atom>", 0x49},
        {"<And><Atom", "<And><Or><Atom type=\"any\"><Rel>exists</Rel><Var><Source>S</Source><Xpath>/a</Xpath></Var>"
                       "</Atom></Or><Atom",
         0x4A},
        {"startIndex=\"0\"", "startIndex=\"00\"", 0x4B},
        {"length=\"7x\"", "length=\"x7\"", 0x4C},
        {"<Ind><Value>3</Value></Ind>", "<Ind><Value>3</Value></Ind><Var><Source>S</Source><Xpath>/f</Xpath></Var>", 0x4D},
        {"<Atom type=\"any\"><Rel>exists</Rel>", "<Atom type=\"string\"><Rel>exists</Rel>", 0x4D},
        {"<Atom type=\"number\"><Rel>greater</Rel>", "<Atom type=\"string\"><Rel>greater</Rel>", 0x4D},
        {"<XRD><And>", "<XRD><Xor/><And>", 0x4E},
        {"<Not>", "<Maybe>", 0x4E, "</Not>", "</Maybe>"},
        {"format=\"XDMDate\"", "format=\"xdmdate\"", 0x4F},
        {"<onComplete><Value>reboot</Value></onComplete>", "", 0x50},
        {"<onComplete><Value>reboot</Value></onComplete>", "<onComplete/>", 0x51},
        {"<Action status=\"new\" critical=\"TRUE\"><Type>CopyFile</Type>"
         "<Parameter><Name>file</Name><Value ascii=\"False\"><![CDATA[AAAA]]></Value></Parameter>"
         "<Parameter><Name>Target</Name><Value>/tmp</Value></Parameter></Action>",
         "", 0x52},
        {"status=\"new\" ", "", 0x53},
        {"<Type>CopyFile</Type>", "<Type> </Type>", 0x54},
        {"<Type>CopyFile</Type>", "<Type>copyFile</Type>", 0x55},
        {"<Parameter><Name>Target</Name>", "<Parameter>", 0x57},
        {"<Name>Target</Name><Value>/tmp</Value>", "<Name>Target</Name>", 0x58},
        {"<Name>Target</Name>", "<Name>file</Name>", 0x59},
        {"critical=\"TRUE\"", "critical=\"yes\"", 0x5A},
        {"ascii=\"False\"", "ascii=\"no\"", 0x5B},
        {"<Languages><Value>de-de</Value><Value>de-at</Value></Languages>", "", 0x70},
        {"<Title>Stau</Title>", "", 0x71},
        {"<Summary>z</Summary>", "", 0x72},
        {"<Summary>z</Summary><Paragraph><Body>b</Body></Paragraph>", "<Summary>z</Summary>", 0x73},
        {"</Localization>", "</Localization><Localization><Languages><Value>de-at</Value></Languages><Title>T</Title>"
                            "<Summary>S</Summary><Paragraph/></Localization>",
         0x74},
    };
    for (const auto& c : cases) {
        // Both strings are traced because a row that deletes something has an empty replacement,
        // which would not identify it.
        SCOPED_TRACE(c.to);
        SCOPED_TRACE(c.from);
        ComPtr<ISolution> s;
        std::string text = Edited(kDocument, c.from, c.to);
        if (c.from2) text = Edited(text, c.from2, c.to2);
        // The row's low bits are combined with the common base, so 0x4A stands for 0x8004044A. The
        // edits come before signing, since a later change would be reported as a bad signature.
        EXPECT_EQ(static_cast<HRESULT>(0x80040400u | c.code), Load(Signed(text), s));
        EXPECT_FALSE(s);
    }

    // Before the reading: the document, its signature and the key.
    SignatureVerdict verdict{};
    ComPtr<ISolution> s;
    EXPECT_EQ(solutions::doc::kNotXml, Load("<XSD", s));
    EXPECT_EQ(solutions::doc::kUnsigned, Load(kDocument, s));
    // This text is unsigned as well, yet the result is not kUnsigned: the version is looked at
    // before the signature is asked for.
    EXPECT_EQ(static_cast<HRESULT>(0x80040414), Load(Edited(kDocument, "schemaVersion=\"1.1\"", ""), s))
        << "no signature gate without a version";
    // Here the edit follows the signing, so the signature is present but no longer fits the
    // content.
    EXPECT_EQ(solutions::doc::kBadSignature, Load(Edited(Signed(kDocument), "Paper jam", "Paper jam!"), s, &verdict));
    EXPECT_EQ(SignatureVerdict::BadSignature, verdict);
    // The document is intact and properly signed, but by the second key. The HRESULT equals that
    // of the altered document, and the verdict is what tells them apart.
    EXPECT_EQ(solutions::doc::kBadSignature, Load(Signed(kDocument, 1), s, &verdict));
    EXPECT_EQ(SignatureVerdict::KeyMismatch, verdict);
    // Calls the reader directly because Load always passes the fixture's check.
    EXPECT_EQ(solutions::doc::kNoKey, solutions::LoadSolutionDocument(Signed(kDocument), nullptr, s.put()));
    EXPECT_FALSE(s);
}

}  // namespace
