#include "LoopIterator.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "ValueText.h"
#include "common/ComText.h"

namespace flowspec {
namespace {

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

ConditionOperand Operand(bool numeric, const std::u16string& text) {
    return numeric ? ConditionOperand::Number(LeadingNumber(text)) : ConditionOperand::Text(text);
}

LoopCondition ReadCondition(const CPXMLNodePtr& iterator, const char16_t* name) {
    LoopCondition c;
    CPXMLNodePtr node = iterator.selectSingleNode(name);
    if (!node) return c;
    bool numeric = false;
    c.valueName = GetChildText(node, u"@getValueName");
    GetBoolAttribute(node, u"@isNumeric", numeric);
    GetBoolAttribute(node, u"@notEqual", c.notEqual);
    c.comparison = Operand(numeric, GetChildText(node, u"ComparisonValue"));
    CPXMLNodeListPtr ranges;
    try {
        ranges = node.selectNodes(u"Range");
    } catch (const CPException&) {
        return c;
    }
    for (const CPXMLNodePtr& r : Nodes(ranges)) {
        ValueRange range;
        range.inclusive = Lower(GetChildText(r, u"@isInclusive")) != u"false";
        range.low = Operand(numeric, GetChildText(r, u"LowValue"));
        range.high = Operand(numeric, GetChildText(r, u"HighValue"));
        c.ranges.push_back(std::move(range));
    }
    return c;
}

}  // namespace

double LeadingNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && WFDescription::IsSpace(text[i])) ++i;
    std::string s;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) s += char(text[i++]);
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) s += char(text[i]);
    if (i < text.size() && text[i] == u'.') {
        s += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) s += char(text[i]);
    }
    if (!digits) return 0;
    // An exponent counts only with digits behind it.
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        size_t j = i + 1;
        std::string e = "e";
        if (j < text.size() && (text[j] == u'-' || text[j] == u'+')) e += char(text[j++]);
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j) e += char(text[j]);
            s += e;
        }
    }
    const bool negative = s[0] == '-';
    const char* first = s.data() + (s[0] == '-' || s[0] == '+');
    double v = 0;
    auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    (void)end;
    if (ec == std::errc::result_out_of_range) v = std::strtod(first, nullptr);
    return negative ? -v : v;
}

std::u16string GetChildText(const CPXMLNodePtr& node, std::u16string_view xpath) {
    std::u16string text;
    SelectText(node, xpath, text);
    return text;
}

bool GetBoolAttribute(const CPXMLNodePtr& node, std::u16string_view xpath, bool& flag) {
    std::u16string text;
    if (!SelectText(node, xpath, text)) return false;
    flag = Lower(text) == u"true";
    return true;
}

bool GetIntAttribute(const CPXMLNodePtr& node, std::u16string_view xpath, int32_t& value) {
    std::u16string text;
    if (!SelectText(node, xpath, text)) return false;
    long long n = WFDescription::LeadingDecimal(text);
    value = int32_t(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n);
    return true;
}

ConditionOperand ConditionOperand::Text(std::u16string text) {
    ConditionOperand o;
    o.hasValue = true;
    o.text = std::move(text);
    return o;
}

ConditionOperand ConditionOperand::Number(double number) {
    ConditionOperand o;
    o.hasValue = true;
    o.isNumeric = true;
    o.number = number;
    return o;
}

bool ConditionOperand::IsEqual(const ConditionOperand& o) const {
    return isNumeric ? number == o.GetNumber() : text == o.GetString();
}
bool ConditionOperand::IsNotEqual(const ConditionOperand& o) const {
    return isNumeric ? number != o.GetNumber() : text != o.GetString();
}
bool ConditionOperand::IsGreater(const ConditionOperand& o) const {
    return isNumeric ? number > o.GetNumber() : text > o.GetString();
}
bool ConditionOperand::IsLess(const ConditionOperand& o) const {
    return isNumeric ? number < o.GetNumber() : text < o.GetString();
}
bool ConditionOperand::IsLessOrEqual(const ConditionOperand& o) const {
    return isNumeric ? number <= o.GetNumber() : text <= o.GetString();
}
bool ConditionOperand::IsGreaterOrEqual(const ConditionOperand& o) const {
    return isNumeric ? number >= o.GetNumber() : text >= o.GetString();
}

double ConditionOperand::GetNumber() const {
    if (!hasValue) return 0;
    return isNumeric ? number : LeadingNumber(text);
}

std::u16string ConditionOperand::GetString() const {
    if (!hasValue) return {};
    if (!isNumeric) return text;
    // The range test comes first: converting a NaN or an out-of-range
    // number to an integer is undefined.
    const bool whole = number >= double(INT32_MIN) && number <= double(INT32_MAX) && number == std::trunc(number);
    const char* format = whole ? "%.f" : "%f";
    char small[64];
    int n = std::snprintf(small, sizeof small, format, number);
    if (n < 0) return {};
    if (size_t(n) < sizeof small) return qv::ToUtf16(small);
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, number);
    big.resize(size_t(n));
    return qv::ToUtf16(big);
}

ConditionOperand ConditionOperand::Add(const ConditionOperand& o) const {
    if (!hasValue || !o.hasValue) return {};
    return isNumeric ? Number(number + o.GetNumber()) : Text(text + o.GetString());
}
ConditionOperand ConditionOperand::Subtract(const ConditionOperand& o) const {
    return hasValue && o.hasValue && isNumeric ? Number(number - o.GetNumber()) : ConditionOperand();
}
ConditionOperand ConditionOperand::Divide(const ConditionOperand& o) const {
    return hasValue && o.hasValue && isNumeric ? Number(number / o.GetNumber()) : ConditionOperand();
}
ConditionOperand ConditionOperand::Multiply(const ConditionOperand& o) const {
    return hasValue && o.hasValue && isNumeric ? Number(number * o.GetNumber()) : ConditionOperand();
}

bool ValueRange::Contains(const ConditionOperand& x) const {
    const bool any = low.hasValue || high.hasValue;
    bool ok;
    if (inclusive) {
        ok = low.hasValue ? low.IsLessOrEqual(x) : any;
        if (high.hasValue) ok = ok && high.IsGreaterOrEqual(x);
    } else {
        ok = low.hasValue ? low.IsLess(x) : any;
        if (high.hasValue) ok = ok && high.IsGreater(x);
    }
    return ok;
}

bool LoopCondition::Accepts(const ConditionOperand& x) const {
    if (!x.hasValue) return false;
    if (comparison.hasValue && (notEqual ? comparison.IsNotEqual(x) : comparison.IsEqual(x))) return true;
    for (const ValueRange& r : ranges)
        if (r.Contains(x)) return true;
    return false;
}

LoopIterator::LoopIterator(const CPXMLNodePtr& loop) {
    constexpr char kMethod[] = "LoopIterator::LoopIterator";
    CPXMLNodePtr iterator = loop.selectSingleNode(u"Iterator");
    if (!iterator) Fail(kMethod, "Loop without Iterator", kCannotServe);
    GetIntAttribute(iterator, u"@end", end);
    GetIntAttribute(iterator, u"@start", start);
    GetIntAttribute(iterator, u"@increment", increment);
    if (increment <= 0) Fail(kMethod, "Loop increment is not positive", kCannotServe);
    current = start;
    stop = ReadCondition(iterator, u"StopCondition");
    display = ReadCondition(iterator, u"DisplayCondition");
}

}  // namespace flowspec
