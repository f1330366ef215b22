// The value types over the fixture accessor's DataTypes section: device
// bytes to text, text to device bytes, and the refusals.
#include <gtest/gtest.h>
#include "FlowTypesFixture.h"
#include "base/strconv.h"
#include "common/CPException.h"

using namespace WFDescription;
using namespace flowtest;

namespace {

// Each test gets its own types_, filled from kAccessorTypes, but within one test Type hands out
// the same DataType objects again and again. A prefix flag or raw value set for one table row is
// still there for the next row of that type, which is why the loops set the flag afresh on each
// pass.
class ValueTypesTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Fill(types_, kAccessorTypes);
    }
    // Throws on an unknown name, because a function that returns a reference cannot use gtest's
    // fatal assertions. The exception ends the test as a failure, so a misspelt type in a table
    // cannot pass unseen.
    DataType& Type(const char16_t* name) {
        DataType* t = types_.GetDataType(name);
        if (!t) throw std::runtime_error("no type " + qv::ToUtf8(name));
        return *t;
    }
    DataTypeCollection types_;
};

// In rows that write back, raw is compared as text with what Hex returns, so it must be spelt the
// same way: two upper-case digits a byte with one space between.
struct ReadCase {
    const char16_t* type;
    bool prefixed;
    const char* raw;
    const char16_t* text;
    bool writesBack;  // SetString of the text gives the same bytes again
};

// Short input for int4msb fills the high end: 12 34 reads as 0x12340000, which is 305397760. The
// real type takes its high byte first, so 41 AC 00 00 is 1.34375 times 16, or 21.5. A prefixed
// string drops its first two bytes, 01 15 and FD E8 alike, but a write puts 01 15 there, so the FD
// E8 row cannot write back. For clockSeconds, 80 5B 10 53 is 1393580928 seconds since 1970, read
// as UTC.
const ReadCase kReads[] = {
    {u"int4", false, "FF FF FF FF", u"-1", true},
    {u"uint4", false, "FF FF FF FF", u"4294967295", true},
    {u"int4msb", false, "12 34", u"305397760", false},
    {u"int4msb", false, "12 34 56 78", u"305419896", true},
    {u"int1", false, "80", u"-128", true},
    {u"uint1", false, "FF", u"255", true},
    {u"int2msb", false, "01 02", u"258", true},
    {u"int3", false, "FF FF FF", u"-1", true},
    {u"int3", false, "FF FF 7F", u"8388607", true},
    {u"uint3", false, "FF FF FF", u"16777215", true},
    {u"int5", false, "00 00 00 00 80", u"-549755813888", true},
    {u"int6msb", false, "FF FF FF FF FF FE", u"-2", true},
    {u"int6msb", false, "7F FF FF FF FF FF", u"140737488355327", true},
    {u"int7", false, "FF FF FF FF FF FF FF", u"-1", true},
    {u"int8", false, "00 00 00 00 00 00 00 80", u"-9223372036854775808", true},
    {u"real", false, "41 AC 00 00", u"21.500000", true},
    {u"real", false, "C0 20 00 00", u"-2.500000", true},
    {u"string", true, "01 15 41 42 00", u"AB", true},
    {u"string", true, "FD E8 43 00", u"C", false},
    {u"string", false, "01 15 41 42 00", u"\x01\x15" u"AB", true},
    {u"string", false, "41 42 00 43", u"AB", false},
    {u"binary", false, "0A FF", u"0AFF", true},
    {u"binary", true, "01 15 0A FF", u"0AFF", true},
    {u"eventlog", false, "12 00 44 00", u"68_0012", false},
    {u"eventlog", false, "0A 02 10 00", u"16.02.0A", false},
    {u"stamp", false, "0E 02 1C 09 30", u"2014-02-28T09:48:00", false},
    {u"stamp", false, "0E 02 1C 09", u"0000-00-00T00:00:00", false},
    {u"date", false, "32 30 31 32 30 32 32 39 00", u"2012-02-29", false},
    {u"date", false, "32 30 30 30 30 32 32 39 00 00 00", u"2000-02-29", true},
    {u"date", true, "01 15 32 30 31 34 31 32 33 31 00 00 00", u"2014-12-31", true},
    {u"datetime", false, "0E 02 1C 06 09 30 35", u"2014-02-28T09:48:53", true},
    {u"time", false, "0E 02 1C 06 09 30 35", u"09:48:53", false},
    {u"uptime", false, "5A 00 00 00", u"PT90S", true},
    {u"uptimeMinutes", false, "05 00 00 00", u"PT5M", true},
    {u"uptimeHours", false, "FB FF FF FF", u"-PT5H", true},
    {u"clockSeconds", false, "80 5B 10 53", u"2014-02-28T09:48:48", true},
    {u"clock", false, "0E 02 1C 06 09 30 35", u"2014-02-28T09:48:53", true},
    {u"state", false, "03", u"Busy", true},
    {u"state", false, "00", u"Idle", true},
    {u"state", false, "07", u"Other", false},
    {u"mode", false, "00 02", u"Off", true},
    {u"flags", false, "00 03", u"A#B", false},
    {u"flags", false, "00 07", u"A", false},
    {u"flags", false, "02 01", u"A#C", false},
    {u"flags", false, "00 00", u"None", false},
};

// The assertions inside the loop are fatal, so the first row that fails to read or write ends the
// test and later rows are not tried. A mismatch in the text alone is reported and the loop goes
// on. The trace names the row by type and bytes.
TEST_F(ValueTypesTest, DeviceBytesReadAsTextAndWriteBack) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(qv::ToUtf8(c.type) + " " + c.raw);
        DataType& t = Type(c.type);
        // The string and binary types occur with both flag values, so a flag left over from an
        // earlier row would change how many bytes count as content.
        t.SetPrefixed(c.prefixed);
        std::vector<uint8_t> raw = Bytes(c.raw);
        ASSERT_EQ(S_OK, t.SetRawValue(raw.data(), raw.size()));
        std::u16string text;
        ASSERT_EQ(S_OK, t.GetString(text));
        EXPECT_EQ(qv::ToUtf8(c.text), qv::ToUtf8(text));
        // Rows stop here when their text does not lead back to the same bytes. The nine-byte date
        // is one: a write gives eleven bytes, the eight digits and three zeros.
        if (!c.writesBack) continue;
        ASSERT_EQ(S_OK, t.SetString(c.text));
        EXPECT_EQ(c.raw, Hex(t));
    }
}

struct WriteCase {
    const char16_t* type;
    bool prefixed;
    const char* before;  // the raw value the type held before the write
    const char16_t* text;
    const char* raw;
};

// Durations are summed in the type's own unit: PT1H30S is 3630 seconds, 2E 0E 00 00 with the low
// byte first, and -P1DT1H is -25 hours, E7 FF FF FF. A zone on a datetime text is dropped without
// shifting the time. Numbers written to flags are bit positions in a two-byte value, high byte
// first: 9 gives 02 00, and 1|!2 sets bit 1 and leaves bit 2 clear. Bits held before do not
// survive, as FF FF followed by 0 gives 00 01.
const WriteCase kWrites[] = {
    {u"int2msb", false, "", u"258", "01 02"},
    {u"int3", false, "", u"-2", "FE FF FF"},
    {u"int4", false, "", u" 42 ", "2A 00 00 00"},
    {u"uint4", false, "", u"+7", "07 00 00 00"},
    {u"real", false, "", u"21.5", "41 AC 00 00"},
    {u"string", false, "", u"AB", "41 42 00"},
    {u"string", true, "", u"AB", "01 15 41 42 00"},
    {u"binary", false, "", u"0aff", "0A FF"},
    {u"binary", true, "", u"0AFF", "01 15 0A FF"},
    {u"date", false, "", u"2012-02-29", "32 30 31 32 30 32 32 39 00 00 00"},
    {u"datetime", false, "", u"2014-02-28T09:48:53Z", "0E 02 1C 06 09 30 35"},
    {u"datetime", false, "", u"2014-02-28T09:48:53-05:00", "0E 02 1C 06 09 30 35"},
    {u"datetime", false, "", u"2014-02-28T09:48:53+01:00", "0E 02 1C 06 09 30 35"},
    {u"uptime", false, "", u"PT1H30S", "2E 0E 00 00"},
    {u"uptime", false, "", u"PT130S", "82 00 00 00"},
    {u"uptime", false, "", u"P1DT1M1S", "BD 51 01 00"},
    {u"uptimeMinutes", false, "", u"PT2H30M", "96 00 00 00"},
    {u"uptimeHours", false, "", u"-P1DT1H", "E7 FF FF FF"},
    {u"state", false, "", u"Busy", "03"},
    {u"flags", false, "", u"9", "02 00"},
    {u"flags", false, "00 01", u"1|!2", "00 02"},
    {u"flags", false, "FF FF", u"0", "00 01"},
};

TEST_F(ValueTypesTest, TextWritesDeviceBytes) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(qv::ToUtf8(c.type) + " " + qv::ToUtf8(c.text));
        DataType& t = Type(c.type);
        t.SetPrefixed(c.prefixed);
        std::vector<uint8_t> before = Bytes(c.before);
        // An empty before means the row does not care what is held. The type then still has the
        // value of an earlier row, or none, and the write must give the expected bytes either way.
        if (!before.empty()) t.SetRawValue(before.data(), before.size());
        ASSERT_EQ(S_OK, t.SetString(c.text));
        EXPECT_EQ(c.raw, Hex(t));
    }
}

// A row sets either raw or text, and the null one picks the path. Likewise exception decides how
// the refusal is checked: when it is set, hr is not looked at and its 0 is a filler.
struct Refusal {
    const char16_t* type;
    const char* raw;             // read these bytes, or
    const char16_t* text;        // write this text
    HRESULT hr;                  // the result, or
    const char* exception;       // the CPException's text
};

// A duration has to end in the type's own unit: uptime takes PT1H30S but refuses PT5M, and
// uptimeHours refuses P5D. Years are refused even with seconds behind them. Reading can be wider
// than writing: state shows Other for 07 and flags shows C for bit 9, yet neither name can be
// written. Leap years follow the century rule, so 2000-02-29 is read above while 2100-02-29 is
// refused here.
const Refusal kRefusals[] = {
    {u"date", "32 30 31 34 30 32 32 39 00", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"date", "32 31 30 30 30 32 32 39 00", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"date", "32 30 31 34 31 33 30 31 00", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"date", "32 30 31 34 00", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"datetime", "0E 02 1E 06 09 30 35", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"datetime", "0E 02 1C", nullptr, 0, "Invalid Date: Device returns invalid date"},
    {u"mode", "00 09", nullptr, 0, "EnumeratedType: index not found"},
    {u"uptimeHours", nullptr, u"P5D", 0, "Invalid unit"},
    {u"uptime", nullptr, u"PT5M", 0, "Invalid unit"},
    {u"uptime", nullptr, u"P1YT5S", 0, "Invalid unit"},
    {u"uptime", nullptr, u"P", 0, "Invalid unit"},
    {u"uptime", nullptr, u"5S", 0, "Invalid duration"},
    {u"uptime", nullptr, u"PT5", 0, "Invalid duration"},
    {u"uptime", nullptr, u"PT1S1H", 0, "Invalid duration"},
    {u"uptime", nullptr, u"PT1.5S", 0, "Invalid duration"},
    {u"state", nullptr, u"Nope", E_FAIL, nullptr},
    {u"state", nullptr, u"Other", E_FAIL, nullptr},
    {u"flags", nullptr, u"C", E_FAIL, nullptr},
    {u"flags", nullptr, u"-1", E_FAIL, nullptr},
    {u"eventlog", nullptr, u"68_0012", E_NOTIMPL, nullptr},
    {u"stamp", nullptr, u"2014-02-28T09:48:00", E_NOTIMPL, nullptr},
    {u"int1", nullptr, u"300", kCannotConvert, nullptr},
    {u"int1", nullptr, u"-129", kCannotConvert, nullptr},
    {u"uint4", nullptr, u"-1", kCannotConvert, nullptr},
    {u"uint4", nullptr, u"4294967296", kCannotConvert, nullptr},
    {u"int4", nullptr, u"", kCannotConvert, nullptr},
    {u"int4", nullptr, u"12abc", kCannotConvert, nullptr},
    {u"real", nullptr, u"x", kCannotConvert, nullptr},
    {u"binary", nullptr, u"ABC", kCannotConvert, nullptr},
    {u"binary", nullptr, u"ZZ", kCannotConvert, nullptr},
    {u"date", nullptr, u"2100-02-29", kCannotConvert, nullptr},
    {u"date", nullptr, u"soon", kCannotConvert, nullptr},
};

// Gives the type a known value, then tries the bad bytes or text. A refusal comes either as a
// failed result or as a CPException, and the test keeps the two apart: a row that expects a result
// also demands that nothing was thrown.
TEST_F(ValueTypesTest, BadValuesAreRefusedAndLeaveTheValue) {
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(qv::ToUtf8(c.type) + " " + (c.raw ? c.raw : qv::ToUtf8(c.text)));
        DataType& t = Type(c.type);
        t.SetPrefixed(false);
        std::vector<uint8_t> held = Bytes("01 00 00 00");
        try {
            t.SetRawValue(held.data(), held.size());
        } catch (const CPException&) {
            // the date types refuse these bytes; they keep them all the same
        }
        // Taken from the type and not from held, so the later comparison is with what the type
        // really stores after the first call.
        std::vector<uint8_t> before = t.Raw();
        HRESULT hr = S_OK;
        std::string thrown;
        try {
            if (c.raw) {
                std::vector<uint8_t> raw = Bytes(c.raw);
                hr = t.SetRawValue(raw.data(), raw.size());
                std::u16string text;
                // Bad bytes may be refused on being set or only on being turned into text. Both
                // steps run under the same try, so a row need not say which of them refuses.
                if (SUCCEEDED(hr)) hr = t.GetString(text);
            } else {
                hr = t.SetString(c.text);
            }
        } catch (const CPException& e) {
            thrown = e.what();
            EXPECT_EQ(E_FAIL, e.GetCode());
        }
        // Only rows refused by a result compare the stored bytes. The rows that read bad bytes all
        // end in an exception, and by then the new bytes may already have replaced the old ones,
        // as the date types do.
        if (c.exception) {
            EXPECT_EQ(c.exception, thrown);
        } else {
            EXPECT_EQ("", thrown);
            EXPECT_EQ(c.hr, hr);
            EXPECT_EQ(Hex(before), Hex(t.Raw()));
        }
    }
}

// Reads twice because stripping the prefix in place would show only on the second read: 01 15 41
// 42 00 would become 41 42 00, and then just 00, an empty text instead of AB.
TEST_F(ValueTypesTest, ReadingAPrefixedStringLeavesItsBytes) {
    DataType& t = Type(u"string");
    t.SetPrefixed(true);
    std::vector<uint8_t> raw = Bytes("01 15 41 42 00");
    t.SetRawValue(raw.data(), raw.size());
    std::u16string first, second;
    t.GetString(first);
    t.GetString(second);
    EXPECT_EQ(u"AB", second);
    EXPECT_EQ("01 15 41 42 00", Hex(t));
}

// Goes from bytes to XML and back. Both sides of the first comparison pass through Canonical, so
// the expected text need not copy the exact spelling the node is written in.
TEST_F(ValueTypesTest, SystemClockHasAnXmlFormBothWays) {
    DataType& t = Type(u"clock");
    ASSERT_TRUE(t.HasXmlForm());
    std::vector<uint8_t> raw = Bytes("0E 02 1C 06 09 30 35");
    t.SetRawValue(raw.data(), raw.size());
    CPXMLNodePtr node = t.GetNode();
    ASSERT_TRUE(node);
    std::string ns = qv::ToUtf8(DictionariesNamespace());
    EXPECT_EQ(Canonical("<dd:SystemClock xmlns:dd='" + ns + "'><dd:Date>2014-02-28</dd:Date><dd:Time>09:48:53</dd:Time></dd:SystemClock>"),
              Canonical(qv::ToUtf8(node.xml().str())));

    // A caller's document may bind the namespace to any prefix.
    CPXMLDocument other = Load(u"<c:SystemClock xmlns:c='" + DictionariesNamespace() +
                               u"'><c:Date>2015-03-01</c:Date><c:Time>10:11:12</c:Time></c:SystemClock>");
    t.SetNode(other.GetDocumentElement());
    // The year is stored less 2000, so 2015 is 0F. The fourth byte does not come from the XML
    // text: it is 01 for this Sunday and 06 for Friday 2014-02-28 above, which fits a weekday
    // counted from Sunday as 1.
    EXPECT_EQ("0F 03 01 01 0A 0B 0C", Hex(t));
    // The datetime type reads the same seven bytes but has no XML form, and GetNode then answers
    // with an empty node instead of throwing.
    EXPECT_FALSE(Type(u"datetime").HasXmlForm());
    EXPECT_FALSE(Type(u"datetime").GetNode());
}

// Leading blanks are skipped and reading stops at the first character that is not a digit. Text
// without digits, and a minus sign, give 0, so a caller cannot tell x5 from a real 0.
TEST_F(ValueTypesTest, ToUnsignedReadsLeadingDigits) {
    struct { const char16_t* text; unsigned long want; } cases[] = {
        {u"42", 42}, {u"  17 apples", 17}, {u"x5", 0}, {u"", 0}, {u"-3", 0}, {u"4294967295", 4294967295ul},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, ToUnsignedLong(c.text)) << qv::ToUtf8(c.text);
        EXPECT_EQ(static_cast<unsigned int>(c.want), ToUnsignedInt(c.text)) << qv::ToUtf8(c.text);
    }
}

// The arcs 25 and 43 under 1.3.6.1.2.1 are the Host Resources and Printer MIBs. Comparing plain
// text prefixes would wrongly take in 250 and 431, and searching anywhere in the text would take
// in 11.3.6. One leading dot is allowed, and text that is no OID at all is simply not standard.
TEST_F(ValueTypesTest, StandardMibObjectsAreKnownByWholeArcs) {
    struct { const char16_t* oid; bool standard; } cases[] = {
        {u"1.3.6.1.2.1.43.5.1.1.17", true},
        {u"1.3.6.1.2.1.25.3.2.1.3.1", true},
        {u"1.3.6.1.2.1.43", true},
        {u".1.3.6.1.2.1.25.1", true},
        {u"1.3.6.1.2.1.250.1", false},
        {u"1.3.6.1.2.1.431.1", false},
        {u"11.3.6.1.2.1.43.1", false},
        {u"1.3.6.1.2.1.1.5.0", false},
        {u"1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.3.0", false},
        {u"<DeviceID name='x'/>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.standard, IsStandardMibOid(c.oid)) << qv::ToUtf8(c.oid);
}

TEST_F(ValueTypesTest, NumbersBeyondTheirWidthSaturateOrFail) {
    // Wrapping would make these look like small valid numbers: 4294967297 is 2^32 + 1 and would
    // become 1, and 18446744073709551621 is 2^64 + 5 and would become 5. The limit is 4294967295
    // even where unsigned long is wider.
    struct { const char16_t* text; unsigned long want; } numbers[] = {
        {u"4294967296", 4294967295ul}, {u"4294967297", 4294967295ul}, {u" 18446744073709551621", 4294967295ul},
        {u"99999999999999999999999999", 4294967295ul},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(c.want, ToUnsignedLong(c.text)) << qv::ToUtf8(c.text);
        EXPECT_EQ(static_cast<unsigned int>(c.want), ToUnsignedInt(c.text)) << qv::ToUtf8(c.text);
    }

    // A device count whose seconds do not fit a date value is a failed read,
    // also when the product would wrap to a small number.
    DataTypeCollection counts;
    Fill(counts, uR"(<DataTypes>
  <DataType name="int8" type="Integer" length="8"/>
  <DataType name="hours" type="Date" input="integer" typename="int8" output="xs:duration" unit="hour"/>
  <DataType name="minutes" type="Date" input="integer" typename="int8" output="xs:dateTime" unit="minute"/>
</DataTypes>)");
    // In 64 bits the products would wrap to harmless-looking values. The first count is
    // 5124095576030432 hours, whose seconds pass 2^64 by 3584. The largest count would wrap to
    // -3600, and the smallest one, in minutes, to exactly 0.
    struct { const char16_t* type; const char* raw; } overflows[] = {
        {u"hours", "E0 BC 9A 78 56 34 12 00"},
        {u"hours", "FF FF FF FF FF FF FF 7F"},
        {u"minutes", "00 00 00 00 00 00 00 80"},
    };
    for (const auto& c : overflows) {
        SCOPED_TRACE(qv::ToUtf8(c.type) + " " + c.raw);
        DataType* t = counts.GetDataType(c.type);
        ASSERT_TRUE(t);
        const std::vector<uint8_t> raw = Bytes(c.raw);
        // Either call may throw. Getting past both is the failure, and the text that was read is
        // reported to show what the count turned into.
        try {
            t->SetRawValue(raw.data(), raw.size());
            std::u16string text;
            t->GetString(text);
            ADD_FAILURE() << "read as " << qv::ToUtf8(text);
        } catch (const CPException& e) {
            EXPECT_STREQ("Invalid Date: Device returns invalid date", e.what());
        }
    }
}

}  // namespace
