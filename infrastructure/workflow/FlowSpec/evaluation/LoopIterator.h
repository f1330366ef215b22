// The index range of a Loop element with its stop and display conditions,
// and the number-or-text operands that conditions and operators compute with.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "common/XMLDomHelpers.h"

namespace flowspec {

// No request repeats loop structures more often than this, counted over all
// its loops (nested ones multiply); a description that asks for more fails
// the request instead of tying the device up.
inline constexpr long kMaxLoopPasses = 10000;

// The leading decimal floating-point number of a text (white space, sign,
// digits, fraction, exponent); 0 when it does not begin with one.
double LeadingNumber(std::u16string_view text);

// The text of the node the XPath selects below node; empty when none.
std::u16string GetChildText(const CPXMLNodePtr& node, std::u16string_view xpath);
// Sets flag when the selected node's text, lower-cased, is "true"; false
// (flag unchanged) when the XPath selects nothing.
bool GetBoolAttribute(const CPXMLNodePtr& node, std::u16string_view xpath, bool& flag);
// Sets value to the selected node's leading decimal integer (0 when none,
// clamped to 32 bits); false (value unchanged) when the XPath selects nothing.
bool GetIntAttribute(const CPXMLNodePtr& node, std::u16string_view xpath, int32_t& value);

// A number or a text; the kind of the left operand decides how two compare.
class ConditionOperand {
public:
    ConditionOperand() = default;
    virtual ~ConditionOperand() = default;
    ConditionOperand(const ConditionOperand&) = default;
    ConditionOperand& operator=(const ConditionOperand&) = default;

    static ConditionOperand Text(std::u16string text);
    static ConditionOperand Number(double number);

    virtual bool IsEqual(const ConditionOperand& other) const;
    virtual bool IsNotEqual(const ConditionOperand& other) const;
    virtual bool IsGreater(const ConditionOperand& other) const;
    virtual bool IsLess(const ConditionOperand& other) const;
    virtual bool IsLessOrEqual(const ConditionOperand& other) const;
    virtual bool IsGreaterOrEqual(const ConditionOperand& other) const;
    // 0 without a value; a text's leading number.
    virtual double GetNumber() const;
    // Whole numbers within 32 bits without decimals, others with six.
    virtual std::u16string GetString() const;
    // Text on the left appends the other's text; numbers add.
    virtual ConditionOperand Add(const ConditionOperand& other) const;
    // Numbers only: a text on the left gives an operand without value.
    virtual ConditionOperand Subtract(const ConditionOperand& other) const;
    virtual ConditionOperand Divide(const ConditionOperand& other) const;
    virtual ConditionOperand Multiply(const ConditionOperand& other) const;

    bool hasValue = false;
    bool isNumeric = false;
    std::u16string text;
    double number = 0;
};

// Bounds without a value do not limit; with neither bound nothing is inside.
struct ValueRange {
    bool inclusive = true;
    ConditionOperand low;
    ConditionOperand high;

    bool Contains(const ConditionOperand& value) const;
};

// A StopCondition or DisplayCondition: the GetValue it tests, by name, and
// what it accepts. An absent condition accepts nothing.
struct LoopCondition {
    std::u16string valueName;
    ConditionOperand comparison;
    std::vector<ValueRange> ranges;
    bool notEqual = false;

    bool Accepts(const ConditionOperand& value) const;
};

struct LoopIterator {
    // Reads the Iterator of a Loop element. CPException 0xC4020003 when the
    // Iterator is missing or its increment is not positive, since such a
    // loop would never end.
    explicit LoopIterator(const CPXMLNodePtr& loop);
    virtual ~LoopIterator() = default;

    int32_t start = 0;
    int32_t end = 0;
    int32_t increment = 0;
    // Wider than the bounds so that stepping past end cannot overflow.
    int64_t current = 0;
    LoopCondition stop;
    LoopCondition display;
};

}  // namespace flowspec
