// Loading an accessor's DataTypes section into named types, map types
// included, and what the section may get wrong.
#include <gtest/gtest.h>
#include <algorithm>
#include "FlowTypesFixture.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Logging.h"

using namespace WFDescription;
using namespace flowtest;

namespace {

using CollectionTest = FlowTest;

std::string TextOf(DataType& t, const char* raw) {
    std::vector<uint8_t> b = Bytes(raw);
    std::u16string s;
    try {
        t.SetRawValue(b.data(), b.size());
        t.GetString(s);
    } catch (const CPException& e) {
        return std::string("throws ") + e.what();
    }
    return qv::ToUtf8(s);
}

TEST_F(CollectionTest, TheFixtureSectionGivesEveryKind) {
    DataTypeCollection c;
    Fill(c, kAccessorTypes);
    EXPECT_EQ(28u, c.Count());
    auto* i = dynamic_cast<IntegerType*>(c.GetDataType(u"int4"));
    ASSERT_TRUE(i);
    EXPECT_EQ(4, i->Size());
    EXPECT_TRUE(i->IsSigned());
    EXPECT_FALSE(i->IsMsbFirst());
    EXPECT_TRUE(dynamic_cast<CollectionType*>(c.GetDataType(u"flags")));
    EXPECT_TRUE(dynamic_cast<EnumeratedType*>(c.GetDataType(u"state")));
    EXPECT_FALSE(dynamic_cast<CollectionType*>(c.GetDataType(u"state")));
    EXPECT_TRUE(dynamic_cast<SystemClockType*>(c.GetDataType(u"clock")));
    EXPECT_EQ(nullptr, c.GetDataType(u"INT4"));
    EXPECT_EQ(nullptr, c.GetDataType(u"missing"));
}

struct Attributes {
    const char16_t* element;
    int size;
    bool isSigned, msbFirst;
};

TEST_F(CollectionTest, IntegerAttributesAreReadExactly) {
    const Attributes cases[] = {
        {uR"(<DataType name="t" type="Integer"/>)", 4, true, false},
        {uR"(<DataType name="t" type="Integer" byteorder="msb"/>)", 4, true, false},
        {uR"(<DataType name="t" type="Integer" byteorder="MSB" length=" 2"/>)", 2, true, true},
        {uR"(<DataType name="t" type="Integer" signal="unsigned"/>)", 4, true, false},
        {uR"(<DataType name="t" type="Integer" signal="Unsigned" length="8bytes"/>)", 8, false, false},
    };
    for (const auto& a : cases) {
        SCOPED_TRACE(qv::ToUtf8(a.element));
        DataTypeCollection c;
        Fill(c, u"<DataTypes>" + std::u16string(a.element) + u"</DataTypes>");
        auto* i = dynamic_cast<IntegerType*>(c.GetDataType(u"t"));
        ASSERT_TRUE(i);
        EXPECT_EQ(a.size, i->Size());
        EXPECT_EQ(a.isSigned, i->IsSigned());
        EXPECT_EQ(a.msbFirst, i->IsMsbFirst());
    }
}

TEST_F(CollectionTest, WhatASectionDefines) {
    DataTypeCollection c;
    Fill(c, uR"(<DataTypes>
      <DataType name="twice" type="Real"/>
      <DataType name="twice" type="String"/>
      <DataType name="float" type="Float"/>
      <DataType name="none"/>
      <Other name="other" type="Integer"/>
      <Group><DataType name="deeper" type="Integer"/></Group>
      <DataType type="Binary"/>
      <DataType name="uptime" type="SystemClock" input="integer" typename="twice" unit="fortnight"/>
      <DataType name="clock" type="SystemClock" input="string" output="xs:date"/>
      <DataType name="when" type="Date" input="weird" output="weird"/>
      <EnumeratedType name="e">
        <DataType type="Integer" length="1"/>
        <Substitute match="5" default="Unknown"/>
        <Substitute match="3" value="first"/><Substitute maskbit="3" value="second"/>
        <Group><Substitute maskbit="4" match="9" value="nested"/></Group>
        <Substitute value="unkeyed"/>
      </EnumeratedType>
    </DataTypes>)");
    EXPECT_TRUE(dynamic_cast<RealType*>(c.GetDataType(u"twice")));
    for (const char16_t* absent : {u"float", u"none", u"other", u"deeper"})
        EXPECT_EQ(nullptr, c.GetDataType(absent)) << qv::ToUtf8(absent);
    EXPECT_TRUE(dynamic_cast<BinaryType*>(c.GetDataType(u"")));

    auto* uptime = dynamic_cast<DateType*>(c.GetDataType(u"uptime"));
    ASSERT_TRUE(uptime);
    EXPECT_FALSE(uptime->HasXmlForm());
    EXPECT_EQ(DateType::Input::Integer, uptime->InputKind());
    EXPECT_EQ(DateType::Unit::Second, uptime->UnitKind());
    EXPECT_EQ(u"twice", uptime->DecoderName());
    auto* clock = dynamic_cast<SystemClockType*>(c.GetDataType(u"clock"));
    ASSERT_TRUE(clock);
    EXPECT_EQ(DateType::Output::Date, clock->Date().OutputKind());
    auto* when = dynamic_cast<DateType*>(c.GetDataType(u"when"));
    ASSERT_TRUE(when);
    EXPECT_EQ(DateType::Input::String, when->InputKind());
    EXPECT_EQ(DateType::Output::DateTime, when->OutputKind());

    auto* e = dynamic_cast<EnumeratedType*>(c.GetDataType(u"e"));
    ASSERT_TRUE(e);
    std::map<std::u16string, std::u16string> want{
        {u"-1", u"Unknown"}, {u"3", u"first"}, {u"4", u"nested"}, {u"", u"unkeyed"}};
    EXPECT_EQ(want, e->Table());
    EXPECT_EQ("first", TextOf(*e, "03"));
    EXPECT_EQ("Unknown", TextOf(*e, "05"));
}

TEST_F(CollectionTest, AnIntegerDecodedDateFindsItsDecoder) {
    DataTypeCollection c;
    Fill(c, uR"(<DataTypes>
      <DataType name="loop" type="Date" input="integer" typename="loop" output="xs:duration"/>
      <DataType name="lost" type="Date" input="integer" typename="nowhere" output="xs:duration"/>
    </DataTypes>)");
    EXPECT_EQ("throws Invalid Date: the decoding type refers to itself", TextOf(*c.GetDataType(u"loop"), "01"));
    EXPECT_EQ("throws Invalid Date: the decoding type is not defined", TextOf(*c.GetDataType(u"lost"), "01"));
}

struct BadSection {
    const char16_t* types;
    const char* error;
};

TEST_F(CollectionTest, ABadTypeStopsTheSectionKeepingTheTypesBefore) {
    const BadSection cases[] = {
        {uR"(<MapType name="bad"><Map value="x"><Key>1</Key></Map></MapType>)", "DataType not defined for MapType"},
        {uR"(<MapType name="bad"><DataType type="Float"/></MapType>)", "DataType not defined for MapType"},
        {uR"(<EnumeratedType name="bad"><Substitute match="1" value="x"/></EnumeratedType>)",
         "Failed to create integralType fro Enumeration or Collection"},
        {uR"(<CollectionType name="bad"><DataType type="String"/></CollectionType>)",
         "Failed to create integralType fro Enumeration or Collection"},
        {uR"(<DataType name="bad" type="Integer" length="9"/>)", "Integer length must be 1 to 8 bytes"},
        {uR"(<DataType name="bad" type="Integer" length="0"/>)", "Integer length must be 1 to 8 bytes"},
    };
    for (const auto& b : cases) {
        SCOPED_TRACE(qv::ToUtf8(b.types));
        DataTypeCollection c;
        CPXMLDocument doc = Load(u"<DataTypes><DataType name='before' type='Real'/>" + std::u16string(b.types) +
                                 u"<DataType name='after' type='Real'/></DataTypes>");
        try {
            c.Init(doc.GetDocumentElement());
            ADD_FAILURE() << "no exception";
        } catch (const CPException& e) {
            EXPECT_EQ(b.error, std::string(e.what()));
            EXPECT_EQ(E_FAIL, e.GetCode());
        }
        EXPECT_TRUE(c.GetDataType(u"before"));
        EXPECT_FALSE(c.GetDataType(u"bad"));
        EXPECT_FALSE(c.GetDataType(u"after"));
    }
}

const char16_t kMaps[] = uR"(<DataTypes>
  <MapType name="status">
    <DataType type="Integer" length="1"/>
    <Map value="ready"><Key>4</Key><Key>3</Key></Map>
    <Map value="busy"><Key>5</Key><Key>3</Key></Map>
    <Group><Map value="far"><Key>10</Key><Key>9</Key></Map></Group>
    <Map value="outer"><Key>20</Key><Map value="inner"><Key>21</Key></Map></Map>
    <Map><Key>8</Key><Key>7</Key></Map>
  </MapType>
  <MapType name="named">
    <EnumeratedType name="ignored"/>
    <DataType type="String"/>
    <Map value="first"><Key>03</Key></Map>
  </MapType>
  <MapType name="empty"><DataType type="Integer" length="1"/></MapType>
</DataTypes>)";

struct MapRead {
    const char16_t* type;
    const char* raw;
    const char* text;
};

TEST_F(CollectionTest, MapTypesTranslateTheInnerText) {
    DataTypeCollection c;
    Fill(c, kMaps);
    const MapRead reads[] = {
        {u"status", "04", "ready"},
        {u"status", "03", "ready"},
        {u"status", "05", "busy"},
        {u"status", "0A", "far"},
        {u"status", "15", "outer"},
        {u"status", "07", ""},
        {u"status", "06", "throws Unmapped value in MapType"},
        {u"named", "30 33 00", "first"},
        {u"named", "33 00", "throws Unmapped value in MapType"},
        {u"empty", "01", "throws Unmapped value in MapType"},
    };
    for (const auto& r : reads) EXPECT_EQ(r.text, TextOf(*c.GetDataType(r.type), r.raw)) << qv::ToUtf8(r.type) << " " << r.raw;
    EXPECT_FALSE(c.GetDataType(u"ignored"));
    EXPECT_FALSE(c.GetDataType(u"status")->HasXmlForm());
    EXPECT_FALSE(c.GetDataType(u"status")->GetNode());
}

struct MapWrite {
    const char16_t* text;
    const char* raw;  // or null: refused
};

TEST_F(CollectionTest, MapTypesWriteTheSmallestKeyInTextOrder) {
    DataTypeCollection c;
    Fill(c, kMaps);
    DataType& status = *c.GetDataType(u"status");
    const MapWrite writes[] = {
        {u"ready", "03"}, {u"busy", "05"}, {u"far", "0A"}, {u"", "07"}, {u"inner", nullptr}, {u"Ready", nullptr},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(qv::ToUtf8(w.text));
        std::vector<uint8_t> held = Bytes("2A");
        status.SetRawValue(held.data(), held.size());
        if (w.raw) {
            ASSERT_EQ(S_OK, status.SetString(w.text));
            EXPECT_EQ(w.raw, Hex(status));
        } else {
            try {
                status.SetString(w.text);
                ADD_FAILURE() << "no exception";
            } catch (const CPException& e) {
                EXPECT_EQ(std::string("Trying to set an unmapped value"), e.what());
            }
            EXPECT_EQ("2A", Hex(status));
        }
    }
    try {
        c.GetDataType(u"empty")->SetString(u"");
        ADD_FAILURE() << "no exception";
    } catch (const CPException& e) {
        EXPECT_EQ(std::string("Trying to set an unmapped value"), e.what());
    }
}

TEST_F(CollectionTest, APrefixedMapPassesTheFlagToItsInnerType) {
    DataTypeCollection c;
    Fill(c, kMaps);
    DataType& named = *c.GetDataType(u"named");
    named.SetPrefixed(true);
    EXPECT_TRUE(named.IsPrefixed());
    EXPECT_EQ("first", TextOf(named, "01 15 30 33 00"));
    ASSERT_EQ(S_OK, named.SetString(u"first"));
    EXPECT_EQ("01 15 30 33 00", Hex(named));
}

TEST_F(CollectionTest, TheSectionPathQuotesTheAccessorName) {
    CPXMLDocument doc = Load(uR"(<WorkflowSynthesizer><Accessors>
      <Accessor name="it's"><DataTypes><DataType name="a" type="Real"/></DataTypes></Accessor>
      <Accessor name='say "x"'><DataTypes><DataType name="b" type="Real"/></DataTypes></Accessor>
      <Accessor name="other"><DataTypes><DataType name="c" type="Real"/></DataTypes></Accessor>
    </Accessors></WorkflowSynthesizer>)");
    struct { const char16_t* accessor; const char16_t* type; } cases[] = {
        {u"it's", u"a"}, {u"say \"x\"", u"b"}, {u"other", u"c"}, {u"x' or '1'='1", nullptr}, {u"x'] | //*[@name='other", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(qv::ToUtf8(k.accessor));
        CPXMLNodePtr section = doc.Root().selectSingleNode(DataTypesXPath(k.accessor));
        if (!k.type) {
            EXPECT_FALSE(section);
            continue;
        }
        ASSERT_TRUE(section);
        DataTypeCollection c;
        c.Init(section);
        EXPECT_EQ(1u, c.Count());
        EXPECT_TRUE(c.GetDataType(k.type));
    }
}

}  // namespace

namespace {

TEST_F(CollectionTest, OnlyARepeatedNameIsLoggedAsAnError) {
    std::string path = root() + "/types.log";
    ASSERT_EQ(1u, LogConfigure(("file," + path + ",1").c_str()));
    DataTypeCollection c;
    Fill(c, uR"(<DataTypes><DataType name="a" type="Real"/><DataType name="a" type="Binary"/>
      <DataType name="f" type="Float"/><DataType name="s" type="Integer" signal="unsigned" byteorder="lsb"/></DataTypes>)");
    LogClose();
    std::string log = qv::test::ReadFile(path);
    EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find("WFDescription::DataTypeCollection::Init - Data Type already defined")) << log;
    EXPECT_TRUE(dynamic_cast<RealType*>(c.GetDataType(u"a")));
}

}  // namespace
