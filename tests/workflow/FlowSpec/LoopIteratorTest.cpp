// The iterator of a Loop element, its stop and display conditions, and the
// number-or-text operands they compare with.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "FlowSpecErrors.h"
#include "LoopIterator.h"
#include "PrefixMap.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "comtest.h"

namespace {

using flowspec::ConditionOperand;
using flowspec::LoopIterator;
using WFDescription::CPXMLDocument;

class LoopIteratorTest : public qv::test::ComTest {
protected:
    // The iterator of a Loop whose Iterator has these attributes and content.
    static LoopIterator Iterator(const std::u16string& attributes, const std::u16string& content = {}) {
        CPXMLDocument doc =
            CPXMLDocument::LoadXML(u"<Loop><Iterator " + attributes + u">" + content + u"</Iterator></Loop>");
        // The document object is local and gone when the tests look at the result, so the iterator
        // must not depend on it afterwards.
        return LoopIterator(doc.Root().selectSingleNode(u"/Loop"));
    }
};

ConditionOperand T(const char16_t* s) { return ConditionOperand::Text(s); }
ConditionOperand N(double n) { return ConditionOperand::Number(n); }

// The left operand decides: a number reads the right side as a number, a text compares with the
// right side's text. So N(3) equals " 3.0kg", read up to the k, while T("10") is less than T("9")
// because '1' sorts before '9'. Code units, not characters, are compared: U+FF21 is greater than
// U+1F600, whose first unit is 0xD83D.
TEST(ConditionOperands, CompareByTheKindOfTheLeftOperand) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        ConditionOperand left, right;
        // IsEqual, IsNotEqual, IsGreater, IsLess, IsLessOrEqual, IsGreaterOrEqual
        std::vector<bool> relations;
    } cases[] = {
        {"numbers", N(2), N(3), {false, true, false, true, true, false}},
        {"a number and a text read as one", N(3), T(u" 3.0kg"), {true, false, false, false, true, true}},
        {"a text that is no number reads as 0", N(0), T(u"ready"), {true, false, false, false, true, true}},
        {"a number and no value", N(0), ConditionOperand(), {true, false, false, false, true, true}},
        {"NaN is unordered", N(nan), N(1), {false, true, false, false, false, false}},
        {"texts by code units", T(u"b"), T(u"bz"), {false, true, false, true, true, false}},
        {"a text and a number's text", T(u"10"), N(10), {true, false, false, false, true, true}},
        {"texts are no numbers", T(u"10"), T(u"9"), {false, true, false, true, true, false}},
        {"upper case sorts first", T(u"Z"), T(u"a"), {false, true, false, true, true, false}},
        {"a code unit above the basic range", T(u"\uFF21"), T(u"\U0001F600"), {false, true, true, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.relations, (std::vector<bool>{c.left.IsEqual(c.right), c.left.IsNotEqual(c.right),
                                                  c.left.IsGreater(c.right), c.left.IsLess(c.right),
                                                  c.left.IsLessOrEqual(c.right), c.left.IsGreaterOrEqual(c.right)}));
    }
}

// A whole number within 32 bits is written without decimals, any other finite one with six. Add
// follows its left operand: "ab" plus 2 joins to "ab2", while 2 plus "3x" reads 3 and gives 5.
// Subtracting from or dividing a text gives no value, and so does adding a missing one.
TEST(ConditionOperands, ComputeAndWriteThemselves) {
    struct Case {
        const char* what;
        ConditionOperand result;
        bool hasValue, isNumeric;
        std::u16string text;
    } cases[] = {
        {"three", N(3), true, true, u"3"},
        {"two and a half", N(2.5), true, true, u"2.500000"},
        {"the least 32-bit integer", N(-2147483648.0), true, true, u"-2147483648"},
        {"beyond 32 bits", N(3e9), true, true, u"3000000000.000000"},
        {"very large", N(std::ldexp(1.0, 100)), true, true, u"1267650600228229401496703205376.000000"},
        {"infinity", N(std::numeric_limits<double>::infinity()), true, true, u"inf"},
        {"a text", T(u"ab"), true, false, u"ab"},
        {"no value", ConditionOperand(), false, false, u""},
        {"text plus number", T(u"ab").Add(N(2)), true, false, u"ab2"},
        {"number plus text", N(2).Add(T(u"3x")), true, true, u"5"},
        {"plus no value", N(2).Add(ConditionOperand()), false, false, u""},
        {"number minus", N(2).Subtract(T(u"0.5")), true, true, u"1.500000"},
        {"text minus", T(u"5").Subtract(N(2)), false, false, u""},
        {"times", N(4).Multiply(N(-2)), true, true, u"-8"},
        {"divided", N(5).Divide(N(2)), true, true, u"2.500000"},
        {"text divided", T(u"5").Divide(N(2)), false, false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hasValue, c.result.hasValue);
        EXPECT_EQ(c.isNumeric, c.result.isNumeric);
        EXPECT_EQ(qv::ToUtf8(c.text), qv::ToUtf8(c.result.GetString()));
    }
    // Dividing by zero is not an error and does not give "no value"; the result is a number that
    // happens to be infinite.
    EXPECT_TRUE(std::isinf(N(1).Divide(N(0)).number));
    // Reading takes the longest number at the start of the text and ignores the rest. An exponent
    // without digits is dropped, so "7e+" gives 7; hexadecimal is not understood, so "0x10" stops
    // at the x and gives 0; a number too large becomes HUGE_VAL.
    struct Read {
        const char16_t* text;
        double number;
    } reads[] = {{u"12", 12}, {u" -2.5e2x", -250}, {u"+.5", 0.5}, {u"7e", 7}, {u"7e+", 7}, {u"1.", 1},
                 {u".", 0},   {u"abc", 0},        {u"", 0},      {u"0x10", 0}, {u"1e999", HUGE_VAL}};
    for (const auto& r : reads) {
        SCOPED_TRACE(qv::ToUtf8(r.text));
        EXPECT_EQ(r.number, T(r.text).GetNumber());
    }
}

TEST_F(LoopIteratorTest, ReadsItsRangeAndRefusesLoopsThatNeverEnd) {
    LoopIterator it = Iterator(u"start='1' end='3' increment='1'");
    EXPECT_EQ(1, it.start);
    EXPECT_EQ(3, it.end);
    EXPECT_EQ(1, it.increment);
    EXPECT_EQ(1, it.current);
    // The range attributes are read leniently: "-5x" gives -5 from its leading part, and an end
    // too large for 32 bits is held at INT32_MAX instead of wrapping round to a negative number.
    LoopIterator wide = Iterator(u"start='-5x' end='99999999999' increment='2'");
    EXPECT_EQ(-5, wide.start);
    EXPECT_EQ(INT32_MAX, wide.end);
    EXPECT_EQ(u"", wide.stop.valueName);
    EXPECT_FALSE(wide.stop.comparison.hasValue);
    // An iterator without a display condition accepts nothing, not even an empty text. Whoever
    // uses it has to look at valueName first to see whether there is a condition to ask.
    EXPECT_FALSE(wide.display.Accepts(T(u"")));

    for (const char16_t* attributes : {u"start='1' end='3'", u"start='1' end='3' increment='0'",
                                       u"start='1' end='3' increment='-1'", u"increment='x'"}) {
        SCOPED_TRACE(qv::ToUtf8(attributes));
        try {
            // The constructor itself must throw. A missing, zero, negative or unreadable increment
            // would never bring current up to end, so the loop is refused before its first pass.
            Iterator(attributes);
            ADD_FAILURE() << "accepted";
        } catch (const CPException& e) {
            EXPECT_EQ(flowspec::kCannotServe, e.code());
        }
    }
    CPXMLDocument noIterator = CPXMLDocument::LoadXML(u"<Loop><Structure/></Loop>");
    try {
        LoopIterator(noIterator.Root().selectSingleNode(u"/Loop"));
        ADD_FAILURE() << "a loop without iterator";
    } catch (const CPException& e) {
        EXPECT_EQ(flowspec::kCannotServe, e.code());
    }
}

TEST_F(LoopIteratorTest, ConditionsAcceptByComparisonOrRange) {
    // Each condition lists texts it must accept and refuse. With isNumeric, empty and non-numeric
    // texts read as 0, so they match a comparison value of 0. Ranges add to the comparison: any
    // one that fits is enough, and bounds belong to the range unless isInclusive says false in any
    // case. With notEqual, "ready" itself is accepted only because it lies between r and s.
    struct Case {
        const char* what;
        std::u16string condition;
        std::vector<const char16_t*> accepted, refused;
    } cases[] = {
        {"numeric zero", u"<StopCondition getValueName='v' isNumeric='true'><ComparisonValue>0</ComparisonValue>"
                         u"</StopCondition>",
         {u"0", u"0.0", u"", u"none"}, {u"1", u"-1"}},
        {"no comparison value", u"<StopCondition getValueName='v'/>", {u""}, {u"0", u" "}},
        {"not equal, written in capitals, consults ranges only for its own value",
         u"<StopCondition getValueName='v' notEqual='TRUE'><ComparisonValue>ready</ComparisonValue>"
         u"<Range><LowValue>r</LowValue><HighValue>s</HighValue></Range></StopCondition>",
         {u"busy", u"", u"readyx", u"ready"}, {}},
        {"not equal without a range", u"<StopCondition getValueName='v' notEqual='true'>"
                                      u"<ComparisonValue>ready</ComparisonValue></StopCondition>",
         {u"busy"}, {u"ready"}},
        {"numeric inclusive range", u"<StopCondition getValueName='v' isNumeric='true'><ComparisonValue>-1"
                                    u"</ComparisonValue><Range><LowValue>10</LowValue><HighValue>20</HighValue>"
                                    u"</Range></StopCondition>",
         {u"10", u"15.5", u"20", u"-1"}, {u"9.99", u"20.5", u"x"}},
        {"numeric exclusive range", u"<StopCondition getValueName='v' isNumeric='true'><ComparisonValue>-1"
                                    u"</ComparisonValue><Range isInclusive='False'><LowValue>10</LowValue>"
                                    u"<HighValue>20</HighValue></Range></StopCondition>",
         {u"15.5"}, {u"10", u"20"}},
        {"text exclusive range", u"<StopCondition getValueName='v'><ComparisonValue>-</ComparisonValue>"
                                 u"<Range isInclusive='false'><LowValue>b</LowValue><HighValue>d</HighValue></Range>"
                                 u"</StopCondition>",
         {u"c", u"bz"}, {u"b", u"d", u"a", u"e"}},
        {"text inclusive range", u"<StopCondition getValueName='v'><ComparisonValue>-</ComparisonValue>"
                                 u"<Range isInclusive='yes'><LowValue>b</LowValue><HighValue>d</HighValue></Range>"
                                 u"</StopCondition>",
         {u"b", u"bz", u"c", u"d"}, {u"a", u"dz"}},
        {"a missing upper bound is 0", u"<StopCondition getValueName='v' isNumeric='true'><ComparisonValue>-1"
                                       u"</ComparisonValue><Range><LowValue>5</LowValue></Range></StopCondition>",
         {}, {u"5", u"6", u"0", u"4"}},
        {"the second of two ranges", u"<StopCondition getValueName='v' isNumeric='true'><ComparisonValue>-1"
                                     u"</ComparisonValue><Range><LowValue>1</LowValue><HighValue>2</HighValue></Range>"
                                     u"<Range><LowValue>8</LowValue><HighValue>9</HighValue></Range></StopCondition>",
         {u"1.5", u"8.5"}, {u"5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopIterator it = Iterator(u"start='1' end='3' increment='1'", c.condition);
        EXPECT_EQ(u"v", it.stop.valueName);
        for (const char16_t* v : c.accepted) EXPECT_TRUE(it.stop.Accepts(T(v))) << qv::ToUtf8(v);
        for (const char16_t* v : c.refused) EXPECT_FALSE(it.stop.Accepts(T(v))) << qv::ToUtf8(v);
        // A missing value is refused by every condition, even by notEqual and by the one comparing
        // with 0. Accepts has to decide this itself, because the plain comparison treats a number
        // 0 and a missing value as equal.
        EXPECT_FALSE(it.stop.Accepts(ConditionOperand())) << "no value";
        // The display condition is read the same way from its own element.
        std::u16string display = c.condition;
        // Renames the start and end tags; 13 is the length of "StopCondition". The loop ends
        // because "DisplayCondition" does not contain the text searched for.
        for (size_t at; (at = display.find(u"StopCondition")) != std::u16string::npos;)
            display.replace(at, 13, u"DisplayCondition");
        LoopIterator shown = Iterator(u"start='1' end='3' increment='1'", display);
        // With only a DisplayCondition present the stop condition must stay without ranges, so the
        // two are not mixed up when both are read from one Iterator.
        EXPECT_TRUE(shown.stop.ranges.empty());
        for (const char16_t* v : c.accepted) EXPECT_TRUE(shown.display.Accepts(T(v))) << qv::ToUtf8(v);
        for (const char16_t* v : c.refused) EXPECT_FALSE(shown.display.Accepts(T(v))) << qv::ToUtf8(v);
    }
}

}  // namespace
