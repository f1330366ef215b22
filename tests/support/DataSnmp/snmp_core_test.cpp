// The SNMP and PML adapters' plain parts: the xPath grammar, identifiers
// compared arc by arc, PML identifiers mapped into SNMP, and values written
// as text by syntax and symbol set.
#include <gtest/gtest.h>
#include <cstring>

#include "SnmpPath.h"
#include "SnmpValues.h"

namespace {

using namespace dasnmp;

// A step is an element called node, in lower case, with one quoted oid predicate; white space
// between the tokens is allowed. The arcs of all steps are joined in order, so '1.3.6' followed by
// '1' gives 1.3.6.1. An arc has to fit 32 bits without a sign, which is why 4294967296, or 2^32,
// is refused, and 0 is accepted while 00 is not.
TEST(SnmpPath, TheGrammarTakesNodeOidStepsOnly) {
    struct Case {
        const char16_t* xPath;
        const char* id;  // null: outside the grammar
    } cases[] = {
        {u"/node[@oid='1']/node[@oid='3']", "1.3"},
        {u"/node[@oid='1.3.6']/node[@oid='1']", "1.3.6.1"},
        {u"node[@oid=\"1\"]", "1"},
        {u"/ node [ @ oid = ' 1.3 ' ] /node[@oid='0']", "1.3.0"},
        {u"/node[@oid='1.3.6.1.2.1.25']", "1.3.6.1.2.1.25"},
        {u"/node[@oid='0']", "0"},
        {u"/node[@oid='00']", nullptr},
        {u"/node[@oid='x']", nullptr},
        {u"/node[@oid='1x']", nullptr},
        {u"/node[@oid='1..3']", nullptr},
        {u"/node[@oid='1.']", nullptr},
        {u"/node[@oid='4294967296']", nullptr},
        {u"/item[@oid='1']", nullptr},
        {u"/Node[@oid='1']", nullptr},
        {u"/node[@OID='1']", nullptr},
        {u"/node[@id='1']", nullptr},
        {u"/node", nullptr},
        {u"/@oid", nullptr},
        {u"/node[@oid='1']//node[@oid='2']", nullptr},
        {u"/node[@oid='1']/", nullptr},
        {u"/node[oid='1']", nullptr},
        {u"/node[@oid='1'] x", nullptr},
        {u"/node[@oid='1']]", nullptr},
        {u"/node[@oid='1", nullptr},
        {u"", nullptr},
        {u"/", nullptr},
    };
    for (const auto& c : cases) {
        // The path is narrowed unit by unit for the trace, which works because the paths in the
        // table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.xPath, c.xPath + std::char_traits<char16_t>::length(c.xPath)));
        std::vector<std::u16string> steps;
        // A wrong verdict ends the test here, so the arcs are never compared after a parse that
        // did not go as the table says.
        ASSERT_EQ(c.id != nullptr, ParseOidPath(c.xPath, steps));
        if (c.id) {
            EXPECT_EQ(c.id, JoinArcs(steps));
        }
    }
    // More arcs than an identifier holds.
    std::u16string longPath;
    // Each step is valid by itself, so the refusal has to come from the arcs summed over the
    // steps: 129 is one more than the 128 arcs SNMP allows in an identifier.
    for (int i = 0; i < 129; ++i) longPath += u"/node[@oid='1']";
    std::vector<std::u16string> steps;
    EXPECT_FALSE(ParseOidPath(longPath, steps));
}

TEST(SnmpPath, ASubtreeIsComparedArcByArc) {
    std::vector<std::string> rest;
    // The last argument receives the arcs after the base as separate texts. It may be left out
    // when only the verdict matters.
    EXPECT_TRUE(UnderBase("1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1", &rest));
    EXPECT_EQ((std::vector<std::string>{"5", "0"}), rest);
    // As text, 1.3.6.1.2.1.10.1 does begin with 1.3.6.1.2.1.1, so a plain prefix test would accept
    // it. Compared by arcs, 10 differs from 1.
    EXPECT_FALSE(UnderBase("1.3.6.1.2.1.10.1", "1.3.6.1.2.1.1"));
    EXPECT_FALSE(UnderBase("1.3.6.1.2.1.11", "1.3.6.1.2.1.1"));
    // The base is not under itself: at least one further arc is needed.
    EXPECT_FALSE(UnderBase("1.3.6.1.2.1.1", "1.3.6.1.2.1.1"));
    // The base occurs inside this identifier but not from its first arc, so a search for the text
    // would be wrong too.
    EXPECT_FALSE(UnderBase("9.1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1"));
    EXPECT_FALSE(UnderBase("", "1.3"));
}

// The first PML arc selects the SNMP subtree and is replaced by it: 1 by the given root, 2 by
// 1.3.6.1.2.1.43 and 3 by 1.3.6.1.2.1.25. Thus 2.3.1 becomes 1.3.6.1.2.1.43.3.1. Any other first
// arc here, or no arc, gives an empty text.
TEST(SnmpPath, PmlIdentifiersMapIntoSnmp) {
    const std::string root = "1.3.6.1.4.1.99.1.2.3.4.5.1";
    struct Case {
        const char* pml;
        std::string snmp;
        bool zero;
    } cases[] = {
        {"1.1.16.1.2", root + ".1.16.1.2.0", true},
        {"1.1.10", root + ".1.10", false},
        {"2.3.1", "1.3.6.1.2.1.43.3.1", false},
        {"3.1.1", "1.3.6.1.2.1.25.1.1", false},
        {"4.1", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pml);
        // The flag starts as the opposite of what is expected, so the check passes only if the
        // call sets it, also for identifiers that have no mapping.
        bool zero = !c.zero;
        EXPECT_EQ(c.snmp, PmlToSnmp(c.pml, root, &zero));
        EXPECT_EQ(c.zero, zero);
    }
}

// The syntax decides first; for octets, the place of the identifier decides next. Under the
// subtree they are a PML string with a two-byte symbol set in front, at the special identifier a
// float, and elsewhere plain text that ends at the first zero and is trimmed.
TEST(SnmpValues, ValuesAreWrittenBySyntax) {
    const std::string subtree = "1.3.6.1.4.1.99.1.2.3.4.5", root = subtree + ".1";
    // Takes the bytes as a list because a value may hold zeros, which the helper for C strings
    // below would stop at.
    auto octets = [](std::initializer_list<unsigned char> b) {
        SnmpValue v;
        v.syntax = 4;
        v.octets = b;
        return v;
    };
    auto text = [](const char* s) {
        SnmpValue v;
        v.syntax = 4;
        v.octets.assign(s, s + std::strlen(s));
        return v;
    };
    // The number is wider than 32 bits, so the counter 4000000000 stays positive. Time ticks are
    // hundredths of a second: 8640000 + 720000 + 18000 + 400 + 5 is one day, 2 hours, 3 minutes, 4
    // seconds and 5 hundredths.
    auto number = [](unsigned char syntax, long long n) {
        SnmpValue v;
        v.syntax = syntax;
        v.number = n;
        return v;
    };
    // The float bytes 42 28 00 00 are read high byte first as IEEE 754: exponent 132 - 127 = 5 and
    // fraction 1.3125, so 1.3125 * 32 = 42. In PML UCS-2 the low byte comes first. PML characters
    // above ASCII are dropped while they lead the text, but kept after an ASCII one.
    struct Case {
        const char* what;
        SnmpValue value;
        std::string id;
        bool binary;
        // No value at all and an empty text are different answers: a null or a float of three
        // bytes gives none, a PML string of just its symbol set gives "".
        std::optional<std::string> expected;
    } cases[] = {
        {"octets", text("  Front desk  "), "1.3.6.1.2.1.1.5.0", false, "Front desk"},
        {"octets to the first zero", octets({'a', 'b', 0, 'c'}), "1.3.6.1.2.1.1.5.0", false, "ab"},
        {"leading high bytes", octets({0xFF, 0x81, 'o', 'k'}), "1.3.6.1.2.1.1.5.0", false, "ok"},
        {"binary outside PML", text("AB"), "1.3.6.1.2.1.1.5.0", true, "AB"},
        {"binary in PML", octets({0x00, 0x0E, 0xAB}), subtree + ".1.7.0", true, "00 0E AB"},
        {"PML Latin-1", octets({0x00, 0x0E, 'C', 0xE9}), subtree + ".1.7.0", false, "C\xC3\xA9"},
        {"PML Roman-8", octets({0x01, 0x15, 'x', 0xC5}), subtree + ".1.7.0", false, "x\xC3\xA9"},
        {"a leading character above ASCII", octets({0x01, 0x15, 0xC5, 'x'}), subtree + ".1.7.0", false, "x"},
        {"PML UCS-2", octets({0x02, 0x4E, 'H', 0, 'i', 0}), subtree + ".1.7.0", false, "Hi"},
        {"PML UTF-8", octets({0xFD, 0xE8, 0xE2, 0x82, 0xAC}), subtree + ".1.7.0", false, ""},
        {"PML UTF-8 after ASCII", octets({0xFD, 0xE8, 'x', 0xE2, 0x82, 0xAC}), subtree + ".1.7.0", false, "x\xE2\x82\xAC"},
        {"PML controls dropped", octets({0x00, 0x0E, 'a', 0x01, 'b'}), subtree + ".1.7.0", false, "ab"},
        {"PML of two bytes", octets({0x00, 0x0E}), subtree + ".1.7.0", false, ""},
        {"special float", octets({0x42, 0x28, 0x00, 0x00}), root + ".1.16.1.2.0", false, "42.0"},
        {"special float, 3 bytes", octets({0x42, 0x28, 0x00}), root + ".1.16.1.2.0", false, std::nullopt},
        {"integer", number(2, -7), "1.3.6.1.2.1.1.7.0", false, "-7"},
        {"counter", number(0x41, 4000000000LL), "1.3.6.1.2.1.1.7.0", false, "4000000000"},
        {"unsigned", number(0x47, 12), "1.3.6.1.2.1.1.7.0", false, "12"},
        {"time ticks", number(0x43, 8640000 + 360000 * 2 + 6000 * 3 + 400 + 5), "1.3.6.1.2.1.1.3.0", false, "1 days, 2:03:04.05"},
        {"identifier", [] { SnmpValue v; v.syntax = 6; v.arcs = {1, 3, 6, 1}; return v; }(), "1.3.6.1.2.1.1.2.0", false, ".1.3.6.1"},
        {"null", number(5, 0), "1.3.6.1.2.1.1.2.0", false, std::nullopt},
        {"gauge", number(0x42, 3), "1.3.6.1.2.1.1.2.0", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, FormatValue(c.value, {c.id, subtree, root, c.binary}));
    }
}

// The limit counts the characters without the two bytes of the symbol set. At 1024 the answer is
// empty rather than cut short; 1023 come back whole.
TEST(SnmpValues, APmlStringTooLongForTheBufferIsEmpty) {
    std::vector<unsigned char> s = {0x00, 0x0E};
    s.insert(s.end(), 1024, 'a');
    EXPECT_EQ("", DecodePmlString(s.data(), s.size()));
    // Shrinking keeps the front of the vector, so the symbol set stays and only one character
    // goes.
    s.resize(2 + 1023);
    EXPECT_EQ(std::string(1023, 'a'), DecodePmlString(s.data(), s.size()));
}

}  // namespace
