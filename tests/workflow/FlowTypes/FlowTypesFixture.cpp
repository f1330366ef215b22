#include "FlowTypesFixture.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include "base/strconv.h"

namespace flowtest {

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') { ++i; continue; }
        out.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %.2X" : "%.2X", bytes[i]);
        out += b;
    }
    return out;
}

std::string Hex(WFDescription::DataType& type) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (FAILED(type.GetRawValue(p, n))) return "(failed)";
    return Hex(std::vector<uint8_t>(p, p + n));
}

void FlowTest::SetUpTestSuite() {
    // Local-time conversions of the date types give the same fields in any zone;
    // a fixed zone keeps them clear of daylight-saving gaps.
    setenv("TZ", "UTC0", 1);
    tzset();
}

WFDescription::CPXMLDocument FlowTest::Load(const std::u16string& xml) {
    try {
        return WFDescription::CPXMLDocument::LoadXML(xml);
    } catch (const CPException& e) {
        ADD_FAILURE() << e.what() << ": " << qv::ToUtf8(xml);
        return {};
    }
}

void FlowTest::Fill(WFDescription::DataTypeCollection& c, const std::u16string& dataTypes) {
    WFDescription::CPXMLDocument doc = Load(dataTypes);
    ASSERT_TRUE(doc.Document());
    c.Init(doc.GetDocumentElement());
}

const char16_t kAccessorTypes[] = uR"(<DataTypes>
  <DataType name="int4" type="Integer"/>
  <DataType name="uint4" type="Integer" signal="Unsigned"/>
  <DataType name="int4msb" type="Integer" byteorder="MSB"/>
  <DataType name="int1" type="Integer" length="1"/>
  <DataType name="uint1" type="Integer" length="1" signal="Unsigned"/>
  <DataType name="int2msb" type="Integer" length="2" byteorder="MSB"/>
  <DataType name="int3" type="Integer" length="3"/>
  <DataType name="uint3" type="Integer" length="3" signal="Unsigned"/>
  <DataType name="int5" type="Integer" length="5"/>
  <DataType name="int6msb" type="Integer" length="6" byteorder="MSB"/>
  <DataType name="int7" type="Integer" length="7"/>
  <DataType name="int8" type="Integer" length="8"/>
  <DataType name="real" type="Real"/>
  <DataType name="string" type="String" length="32"/>
  <DataType name="binary" type="Binary"/>
  <DataType name="eventlog" type="EventLog"/>
  <DataType name="stamp" type="EventLogTimeStamp"/>
  <DataType name="date" type="Date" output="xs:date"/>
  <DataType name="datetime" type="Date" input="structure" output="xs:dateTime"/>
  <DataType name="time" type="Date" input="structure" output="xs:time"/>
  <DataType name="uptime" type="Date" input="integer" typename="uint4" output="xs:duration"/>
  <DataType name="uptimeMinutes" type="Date" input="integer" typename="uint4" output="xs:duration" unit="minute"/>
  <DataType name="uptimeHours" type="Date" input="integer" typename="int4" output="xs:duration" unit="hour"/>
  <DataType name="clockSeconds" type="Date" input="integer" typename="uint4" output="xs:dateTime"/>
  <DataType name="clock" type="SystemClock" input="structure" output="xs:dateTime"/>
  <EnumeratedType name="state">
    <DataType type="Integer" length="1"/>
    <Substitute match="0" value="Idle"/><Substitute match="3" value="Busy"/><Substitute default="Other"/>
  </EnumeratedType>
  <EnumeratedType name="mode">
    <DataType type="Integer" length="2" byteorder="MSB"/>
    <Substitute match="1" value="On"/><Substitute match="2" value="Off"/>
  </EnumeratedType>
  <CollectionType name="flags">
    <DataType type="Integer" length="2" byteorder="MSB"/>
    <Substitute maskbit="0" value="A"/><Substitute maskbit="1|!2" value="B"/><Substitute maskbit="9" value="C"/>
    <Substitute default="None"/>
  </CollectionType>
</DataTypes>)";

}  // namespace flowtest
