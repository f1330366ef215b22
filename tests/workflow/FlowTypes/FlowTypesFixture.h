// What the value-type and prefix-map tests share: a fresh root with the XML
// services, raw values in an accessor's hexadecimal byte text, the
// fixture accessor's DataTypes section, and canonical XML for comparing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "DataTypeCollection.h"
#include "PrefixMap.h"
#include "qvtest.h"
#include "xml_canonical.h"

namespace flowtest {

// "01 15 41" <-> bytes.
std::vector<uint8_t> Bytes(const std::string& hex);
std::string Hex(const std::vector<uint8_t>& bytes);
std::string Hex(WFDescription::DataType& type);

using qv::test::Canonical;

class FlowTest : public qv::test::RootTest {
protected:
    static void SetUpTestSuite();
    // The document of a text; fails the test when it does not parse.
    WFDescription::CPXMLDocument Load(const std::u16string& xml);
    // A collection filled from the DataTypes element of the text.
    void Fill(WFDescription::DataTypeCollection& c, const std::u16string& dataTypes);
};

// The fixture accessor's types, one of each kind and size the tests use.
extern const char16_t kAccessorTypes[];

}  // namespace flowtest
