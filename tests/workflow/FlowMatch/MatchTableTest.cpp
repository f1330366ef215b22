// The match table: normalised names, records read from descriptions and
// from a stored table, the stored form, and the lookups.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include "MatchTable.h"
#include "common/XMLDomHelpers.h"
#include "match_fixture.h"
#include "text.h"

namespace {

using flowmatch::Matches;
using flowmatch::MatchKey;
using flowmatch::Service;
using flowmatch::WFD;
using flowmatch::WFDLookup;
using matchtest::Description;
using matchtest::MatchTest;

TEST(MatchNamesTest, NormalisesAndUpperCases) {
    const std::tuple<const char16_t*, const char16_t*, const char16_t*> cases[] = {
        {u"Model 10 ", u"Model_10", u"MODEL_10"}, {u"model 10", u"model_10", u"MODEL_10"},
        {u"  a  b  ", u"__a__b", u"__A__B"},      {u"", u"", u""},
        {u"   ", u"", u""},                        {u"\u00e9t\u00e9 1", u"\u00e9t\u00e9_1", u"\u00e9T\u00e9_1"},
    };
    for (const auto& [in, normal, upper] : cases) {
        EXPECT_EQ(normal, flowmatch::Normalise(in)) << qv::ToUtf8(in);
        EXPECT_EQ(upper, flowmatch::Upper(flowmatch::Normalise(in))) << qv::ToUtf8(in);
    }
}

TEST(MatchNamesTest, ParsesServiceAddresses) {
    struct Case {
        const char16_t *text, *id, *model, *type, *address;
    } cases[] = {
        {u"svc/MODEL_X/NETWORK/10.0.0.1", u"svc", u"MODEL_X", u"NETWORK", u"10.0.0.1"},
        {u"//svc///M//T/a/ignored", u"svc", u"M", u"T", u"a"},
        {u"svc/M", u"svc", u"M", u"", u""},
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        MatchKey k = MatchKey::Parse(c.text);
        EXPECT_EQ((std::vector<std::u16string>{c.id, c.model, c.type, c.address, u""}),
                  (std::vector<std::u16string>{k.serviceID, k.model, k.connectionType, k.address, k.serviceAddress}))
            << qv::ToUtf8(c.text);
        EXPECT_FALSE(k.notFound);
        EXPECT_TRUE(k.addressTypeValid);
    }
}

TEST(MatchNamesTest, AddressTypesAndRawConnections) {
    Service s;
    s.connectionTypes[u"NETWORK"] = {false, u"NETWORK", u"."};
    s.connectionTypes[u"USB"] = {true, u"USB", u""};
    struct Case {
        const char16_t *type, *address;
        bool valid;
    } cases[] = {
        {u"NETWORK", u"10.0.0.1", true}, {u"NETWORK", u"USB001", false}, {u"USB", u"USB001", true},
        {u"OTHER", u"USB001", true},     {u"network", u"USB001", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, s.IsAddressTypeValid(c.type, c.address)) << qv::ToUtf8(c.type) << " " << qv::ToUtf8(c.address);
    EXPECT_TRUE(s.IsRaw(u"USB"));
    EXPECT_FALSE(s.IsRaw(u"NETWORK"));
    EXPECT_FALSE(s.IsRaw(u"OTHER"));
}

TEST_F(MatchTest, StoredFormReadsBackWithAwkwardValues) {
    Matches table;
    WFD r;
    r.alias = r.fullPath = u"a'b&c.wfd";
    r.service.id = u"svc<1>";
    r.service.modelNames = {u"MODEL_X", u"A&B"};
    r.service.addresses = {u"http://h/'x'?a=1&b=2"};
    r.service.connectionTypes[u"USB"] = {true, u"USB", u""};
    r.service.connectionTypes[u"NETWORK"] = {false, u"NETWORK", u"'."};
    table.records = {r};
    const std::u16string text = table.toXML();
    EXPECT_EQ(u"<WFDMatches version=\"2.1\"><WFD alias='a&apos;b&amp;c.wfd' fullpath='a&apos;b&amp;c.wfd'>"
              u"<Service id='svc&lt;1&gt;'><ModelName>MODEL_X</ModelName><ModelName>A&amp;B</ModelName>"
              u"<Address>http://h/&apos;x&apos;?a=1&amp;b=2</Address>"
              u"<ConnectionType name='NETWORK' raw='false' addressType='&apos;.'/>"
              u"<ConnectionType name='USB' raw='true' addressType=''/></Service></WFD></WFDMatches>",
              text);
    Matches back;
    back.fromXML(text);
    ASSERT_EQ(1u, back.records.size());
    EXPECT_EQ(text, back.toXML());
}

TEST_F(MatchTest, StoredTablesThatCannotBeReadWhole) {
    const std::u16string good = u"<WFD alias='a' fullpath='a'><Service id='s'><ModelName>M</ModelName>"
                                u"<ConnectionType name='NET'/></Service></WFD>";
    Matches table;
    table.fromXML(u"<WFDMatches version=\"2.1\">" + good + u"</WFDMatches>");
    ASSERT_EQ(1u, table.records.size());
    EXPECT_FALSE(table.fromXML(u"<WFDMatches"));
    EXPECT_EQ(1u, table.records.size()) << "a text that does not parse leaves the table as it was";

    // A damaged record is passed over; those after it stay.
    table.fromXML(u"<WFDMatches version=\"2.1\"><WFD fullpath='x'><Service id='t'/></WFD>" +
                  std::u16string(u"<WFD alias='b' fullpath='b'><Service><ModelName>N</ModelName></Service></WFD>") +
                  good + u"</WFDMatches>");
    ASSERT_EQ(1u, table.records.size());
    EXPECT_EQ(u"a", table.records[0].alias);
    EXPECT_EQ(u"s", table.records[0].service.id);
}

TEST_F(MatchTest, BuildsRecordsFromTheInstalledDescriptions) {
    PutDescription(u"a-first.wfd", Description(u"first", u"<ModelName>Model 10 </ModelName><ClassName>qv class</ClassName>"
                                                         u"<Address>10.0.0.9</Address>"
                                                         u"<ConnectionType name='NETWORK' addressType='.'/>"
                                                         u"<ConnectionType name='NETWORK' raw='true'/>"
                                                         u"<ConnectionType name='usb' raw='TRUE'/>"));
    PutDescription(u"b-second.wfd", Description(u"second", u"<ModelName>model 10</ModelName>"
                                                           u"<ConnectionType name='NETWORK' raw='true'/>"));
    PutDescription(u"c-noid.wfd", u"<WorkflowSynthesizer><Service><ModelName>X</ModelName></Service></WorkflowSynthesizer>");
    PutDescription(u"d-noname.wfd", Description(u"d", u"<ModelName>X</ModelName><ConnectionType raw='true'/>"));
    PutDescription(u"e-other.wfd", u"<Other><Service id='e'/></Other>");
    PutDescription(u"f-broken.wfd", u"<WorkflowSynthesizer>");

    WFDLookup lookup;
    lookup.GetAll();
    std::vector<std::u16string> names;
    for (const auto& [name, path] : lookup.Entries()) {
        EXPECT_EQ(name, path);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::u16string>{u"a-first.wfd", u"b-second.wfd", u"c-noid.wfd", u"d-noname.wfd"}), names);

    Matches table;
    table.Build(lookup, false);
    ASSERT_EQ(2u, table.records.size());
    std::sort(table.records.begin(), table.records.end(), [](auto& x, auto& y) { return x.alias < y.alias; });
    const Service& first = table.records[0].service;
    EXPECT_EQ(u"first", first.id);
    EXPECT_EQ((std::vector<std::u16string>{u"MODEL_10", u"QV_CLASS"}), first.modelNames);
    EXPECT_EQ(std::vector<std::u16string>{u"10.0.0.9"}, first.addresses);
    ASSERT_EQ(2u, first.connectionTypes.size());
    EXPECT_EQ(u".", first.connectionTypes.at(u"NETWORK").addressType) << "the first occurrence wins";
    EXPECT_FALSE(first.connectionTypes.at(u"NETWORK").raw);
    EXPECT_FALSE(first.connectionTypes.at(u"usb").raw) << "raw only for the text true";

    table.Build(lookup, false);
    EXPECT_EQ(2u, table.records.size()) << "known aliases are not added again";
    table.Build(lookup, true);
    EXPECT_EQ(4u, table.records.size());

    Service s;
    EXPECT_TRUE(table.FindServiceByModel(u"QV_CLASS", s));
    EXPECT_EQ(u"first", s.id);
    EXPECT_FALSE(table.FindServiceByModel(u"qv_class", s));
    EXPECT_EQ(u"first", table.FindByModel(u"MODEL_10").service.id);
    EXPECT_THROW(table.FindByModel(u"NONE"), std::out_of_range);
}

TEST_F(MatchTest, AnEmptyArchiveYieldsNoEntries) {
    WFDLookup lookup;
    lookup.GetAll();
    EXPECT_TRUE(lookup.Entries().empty());
}

TEST_F(MatchTest, LookupsTakeTheFirstRecordAndRecordNewAddresses) {
    Matches table;
    table.fromXML(u"<WFDMatches version=\"2.1\">"
                  u"<WFD alias='a' fullpath='a.wfd'><Service id='s1'><ModelName>M</ModelName>"
                  u"<ConnectionType name='NET' addressType='.'/><ConnectionType name='usb'/></Service></WFD>"
                  u"<WFD alias='b' fullpath='b.wfd'><Service id='s2'><ModelName>M</ModelName>"
                  u"<ConnectionType name='NET'/><ConnectionType name='USB'/></Service></WFD></WFDMatches>");
    struct Case {
        const char16_t *model, *address, *type, *id, *description;
        bool valid;
    } cases[] = {
        {u"M", u"10.0.0.1", u"NET", u"s1", u"a.wfd", true},
        {u"M", u"USB001", u"NET", u"s1", u"a.wfd", false},
        {u"M", u"USB001", u"USB", u"s2", u"b.wfd", true},  // a lower-case type name never matches
        {u"M", u"USB001", u"usb", u"s1", u"a.wfd", true},
        {u"N", u"10.0.0.1", u"NET", nullptr, u"", true},
        {u"M", u"10.0.0.1", u"LPT", nullptr, u"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.model) + " " + qv::ToUtf8(c.address) + " " + qv::ToUtf8(c.type));
        MatchKey k = table.Lookup(c.model, c.address, c.type);
        EXPECT_EQ(c.id == nullptr, k.notFound);
        if (!c.id) continue;
        EXPECT_EQ(c.id, k.serviceID);
        EXPECT_EQ(std::u16string(c.id) + u"/" + c.model + u"/" + c.type + u"/" + c.address, k.serviceAddress);
        EXPECT_EQ(c.description, k.description);
        EXPECT_EQ(c.valid, k.addressTypeValid);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"10.0.0.1", u"USB001"}), table.records[0].service.addresses);
    EXPECT_EQ(std::vector<std::u16string>{u"USB001"}, table.records[1].service.addresses);
}

TEST_F(MatchTest, AnEarlierTableIsRebuiltAndKeepsItsAddresses) {
    PutDescription(u"a.wfd", Description(u"s1", u"<ModelName>M</ModelName><Address>1.1.1.1</Address>"
                                                u"<ConnectionType name='NET'/>"));
    Matches table;
    table.fromXML(u"<WFDMatches version='2.0'><WFD alias='a.wfd'><Service id='old'><Address>2.2.2.2</Address>"
                  u"<Address>3.3.3.3</Address></Service></WFD><WFD alias='a.wfd'><Address>4.4.4.4</Address></WFD>"
                  u"<WFD alias='gone.wfd'><Address>5.5.5.5</Address></WFD></WFDMatches>");
    ASSERT_EQ(1u, table.records.size());
    EXPECT_EQ(u"s1", table.records[0].service.id);
    EXPECT_EQ((std::vector<std::u16string>{u"1.1.1.1", u"2.2.2.2", u"3.3.3.3"}), table.records[0].service.addresses);
}

}  // namespace
