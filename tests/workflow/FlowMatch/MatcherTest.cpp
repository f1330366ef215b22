// The matching component as device discovery calls it: lookups against
// the installed descriptions, the stored table, and the registration of
// matched devices with the description manager.
#include <gtest/gtest.h>
#include <string>
#include "FlowMatch.h"
#include "IWFDMatch.h"
#include "comtest.h"
#include "match_fixture.h"
#include "registration.h"
#include "text.h"

namespace {

using matchtest::Description;
using qv::Bstr;

class MatcherTest : public matchtest::MatchTest {
protected:
    qv::ComPtr<IWFDMatch> Matcher() { return qv::test::Created<IWFDMatch>(VIPROGID_WFDMatchWrapper); }
    std::u16string Devices() {
        Bstr all;
        EXPECT_EQ(S_OK, Manager()->GetAllEntries(all.put()));
        return all.str();
    }
    std::u16string DescriptionOf(const char16_t* name, const char16_t* address, const char16_t* type) {
        Bstr text;
        Manager()->QueryEntry(Bstr(name), Bstr(address), Bstr(type), text.put());
        return text.str();
    }
};

struct Result {
    HRESULT hr;
    std::u16string id, address;
    bool operator==(const Result&) const = default;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& o, const Result& r) {
    return o << std::hex << r.hr << " " << qv::ToUtf8(r.id) << " " << qv::ToUtf8(r.address);
}

using Call = HRESULT (IWFDMatch::*)(BSTR, BSTR, BSTR, BSTR*, BSTR*);
Result Ask(IWFDMatch* m, Call call, const char16_t* model, const char16_t* address, const char16_t* type) {
    Bstr id, where;
    HRESULT hr = (m->*call)(Bstr(model), Bstr(address), Bstr(type), id.put(), where.put());
    return {hr, id.str(), where.str()};
}

TEST_F(MatcherTest, RegistersByProgId) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFDMatchWrapper, .progId = u"RADIZ.WFDMatch.1",
                                     .versionIndependent = u"RADIZ.WFDMatch", .threading = u"Apartment",
                                     .appId = &APPID_WFDMatch, .typeLib = &LIBID_WFDMatchLib,
                                     .module = "qvliFlowMatch", .programmable = true});
}

TEST_F(MatcherTest, MatchesAndRegistersADevice) {
    const std::u16string wfd = Description(u"svc-x", u"<ModelName>MODEL X</ModelName><ConnectionType name='NETWORK'/>");
    PutDescription(u"modelx.wfd", wfd);
    auto m = Matcher();
    EXPECT_EQ((Result{S_FALSE, u"", u""}),
              Ask(m.get(), &IWFDMatch::IsDeviceRegistered, u"Model X", u"10.0.0.7", u"network"))
        << "no table is stored yet";
    const Result found{S_OK, u"svc-x", u"svc-x/MODEL_X/NETWORK/10.0.0.7"};
    EXPECT_EQ(found, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"Model X", u"10.0.0.7", u"network"));
    EXPECT_NE(std::u16string::npos, StoredTable().find(u"<Address>10.0.0.7</Address>"));
    EXPECT_EQ(u"MODEL_X,10.0.0.7,NETWORK", Devices());
    EXPECT_EQ(wfd, DescriptionOf(u"MODEL_X", u"10.0.0.7", u"NETWORK"));

    // Another object reads the stored table; the device is known once.
    auto other = Matcher();
    EXPECT_EQ(found, Ask(other.get(), &IWFDMatch::IsDeviceRegistered, u"Model X ", u"10.0.0.7", u"NETWORK"));
    const std::u16string table = StoredTable();
    EXPECT_EQ(table.find(u"<Address>10.0.0.7</Address>"), table.rfind(u"<Address>10.0.0.7</Address>"));
    EXPECT_EQ(u"MODEL_X,10.0.0.7,NETWORK", Devices());

    const std::tuple<const char16_t*, const char16_t*, const char16_t*> misses[] = {
        {u"Model Y", u"10.0.0.7", u"NETWORK"}, {u"Model X", u"10.0.0.7", u"USB"}};
    for (const auto& [model, address, type] : misses) {
        EXPECT_EQ((Result{S_FALSE, u"", u""}), Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, model, address, type));
        EXPECT_EQ((Result{S_FALSE, u"", u""}), Ask(m.get(), &IWFDMatch::IsDeviceRegistered, model, address, type));
    }
    EXPECT_EQ((Result{S_FALSE, u"", u""}),
              Ask(m.get(), &IWFDMatch::HasDeviceClassMatch, u"Model X", u"10.0.0.7", u"NETWORK"));
}

TEST_F(MatcherTest, AnAddressWithoutTheRequiredTypeIsNotRegistered) {
    PutDescription(u"net.wfd", Description(u"svc-n", u"<ModelName>MODEL X</ModelName>"
                                                     u"<ConnectionType name='NETWORK' addressType='.'/>"
                                                     u"<ConnectionType name='USB' raw='true'/>"));
    auto m = Matcher();
    EXPECT_EQ((Result{E_NOINTERFACE, u"svc-n", u"svc-n/MODEL_X/NETWORK/USB001"}),
              Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"Model X", u"USB001", u"NETWORK"));
    EXPECT_EQ((Result{E_NOINTERFACE, u"svc-n", u"svc-n/MODEL_X/NETWORK/USB001"}),
              Ask(m.get(), &IWFDMatch::IsDeviceRegistered, u"Model X", u"USB001", u"NETWORK"));
    EXPECT_EQ(u"", Devices());

    struct Raw {
        const char16_t* address;
        HRESULT hr;
    } raws[] = {{u"svc-n/MODEL_X/USB/USB001", S_OK}, {u"svc-n/model x/usb/USB001", S_OK},
                {u"svc-n/MODEL_X/NETWORK/1.2.3.4", S_FALSE}, {u"svc-n/OTHER/USB/USB001", S_FALSE}};
    for (const auto& r : raws) {
        Bstr rawId(u"was"), rawAddress(u"was");
        EXPECT_EQ(r.hr, m->GetRawDeviceInfo(Bstr(u"svc-n"), Bstr(r.address), rawId.put(), rawAddress.put()))
            << qv::ToUtf8(r.address);
        EXPECT_EQ(nullptr, rawId.get());
        EXPECT_EQ(nullptr, rawAddress.get());
    }
}

// A model served over two connection types by two descriptions is
// registered with the description that serves the asked connection type.
TEST_F(MatcherTest, RegistersWithTheDescriptionThatServesTheConnection) {
    const std::u16string usb = Description(u"svc-usb", u"<ModelName>QV 9</ModelName><ConnectionType name='USB'/>");
    const std::u16string net = Description(u"svc-net", u"<ModelName>QV 9</ModelName><ConnectionType name='NETWORK'/>");
    PutDescription(u"a-usb.wfd", usb);
    PutDescription(u"b-net.wfd", net);
    auto m = Matcher();
    EXPECT_EQ((Result{S_OK, u"svc-net", u"svc-net/QV_9/NETWORK/10.1.1.1"}),
              Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"QV 9", u"10.1.1.1", u"NETWORK"));
    EXPECT_EQ((Result{S_OK, u"svc-usb", u"svc-usb/QV_9/USB/USB002"}),
              Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"QV 9", u"USB002", u"USB"));
    EXPECT_EQ(net, DescriptionOf(u"QV_9", u"10.1.1.1", u"NETWORK"));
    EXPECT_EQ(usb, DescriptionOf(u"QV_9", u"USB002", u"USB"));
}

TEST_F(MatcherTest, UpdatesAddDescriptionsInstalledLater) {
    PutDescription(u"a.wfd", Description(u"svc-a", u"<ModelName>A</ModelName><ConnectionType name='NET'/>"));
    auto m = Matcher();
    EXPECT_EQ(S_OK, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"A", u"1", u"NET").hr);
    PutDescription(u"b.wfd", Description(u"svc-b", u"<ModelName>B</ModelName><ConnectionType name='NET'/>"));
    EXPECT_EQ(S_FALSE, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"B", u"2", u"NET").hr);
    EXPECT_EQ(S_OK, m->UpdateMatchInfo(Bstr(u"http://example/ignored")));
    EXPECT_EQ(S_OK, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"B", u"2", u"NET").hr);
    EXPECT_EQ(S_OK, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"A", u"3", u"NET").hr);
}

// A stored table that does not parse is built again, not kept empty.
TEST_F(MatcherTest, ADamagedStoredTableIsBuiltAgain) {
    PutDescription(u"a.wfd", Description(u"svc-a", u"<ModelName>A</ModelName><ConnectionType name='NET'/>"));
    StoreTable(u"<WFDMatches version=\"2.1\"><WFD alias='a.wfd'");
    auto m = Matcher();
    EXPECT_EQ((Result{S_FALSE, u"", u""}), Ask(m.get(), &IWFDMatch::IsDeviceRegistered, u"A", u"1", u"NET"));
    EXPECT_EQ((Result{S_OK, u"svc-a", u"svc-a/A/NET/1"}), Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"A", u"1", u"NET"));
    EXPECT_EQ(0u, StoredTable().find(u"<WFDMatches version=\"2.1\"><WFD alias='a.wfd' fullpath='a.wfd'>"));
    EXPECT_EQ((Result{S_OK, u"svc-a", u"svc-a/A/NET/1"}),
              Ask(Matcher().get(), &IWFDMatch::IsDeviceRegistered, u"A", u"1", u"NET"));
}

TEST_F(MatcherTest, RefusesMissingArguments) {
    auto m = Matcher();
    Bstr a(u"x"), id, where;
    for (Call call : {&IWFDMatch::IsDeviceRegistered, &IWFDMatch::HasDeviceModelMatch, &IWFDMatch::HasDeviceClassMatch}) {
        EXPECT_EQ(E_FAIL, (m.get()->*call)(nullptr, a, a, id.put(), where.put()));
        EXPECT_EQ(E_FAIL, (m.get()->*call)(a, nullptr, a, id.put(), where.put()));
        EXPECT_EQ(E_FAIL, (m.get()->*call)(a, a, nullptr, id.put(), where.put()));
        EXPECT_EQ(E_FAIL, (m.get()->*call)(a, a, a, nullptr, where.put()));
        EXPECT_EQ(E_FAIL, (m.get()->*call)(a, a, a, id.put(), nullptr));
    }
    EXPECT_EQ(E_FAIL, m->GetRawDeviceInfo(nullptr, a, id.put(), where.put()));
    EXPECT_EQ(E_FAIL, m->GetRawDeviceInfo(a, a, id.put(), nullptr));
    EXPECT_EQ(E_NOTIMPL, m->RegisterDefaultDevice(a, a, a, a, a));
    EXPECT_EQ(E_NOTIMPL, m->RegisterDefaultDevice(nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Updates and lookups keep the stored table bounded: one record per
// installed description, each keeping the addresses matched to it, and one
// address per device even when its text is one XML cannot carry.
TEST_F(MatcherTest, UpdatesAndLookupsKeepTheTableBounded) {
    PutDescription(u"a.wfd", Description(u"svc-a", u"<ModelName>A</ModelName><ConnectionType name='NET'/>"));
    PutDescription(u"b.wfd", Description(u"svc-b", u"<ModelName>B</ModelName><Address>9.9.9.9</Address>"
                                                   u"<ConnectionType name='NET'/>"));
    auto m = Matcher();
    ASSERT_EQ(S_OK, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"A", u"1.1.1.1", u"NET").hr);
    ASSERT_EQ(S_OK, Ask(m.get(), &IWFDMatch::HasDeviceModelMatch, u"B", u"2.2.2.2", u"NET").hr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, m->UpdateMatchInfo(Bstr(u"file://c:\\")));
    auto count = [](const std::u16string& text, const std::u16string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    std::u16string table = StoredTable();
    EXPECT_EQ(2u, count(table, u"<WFD ")) << qv::ToUtf8(table);
    EXPECT_EQ(1u, count(table, u"<Address>1.1.1.1</Address>"));
    EXPECT_EQ(1u, count(table, u"<Address>2.2.2.2</Address>"));
    EXPECT_EQ(1u, count(table, u"<Address>9.9.9.9</Address>"));
    EXPECT_EQ((Result{S_OK, u"svc-a", u"svc-a/A/NET/1.1.1.1"}),
              Ask(Matcher().get(), &IWFDMatch::IsDeviceRegistered, u"A", u"1.1.1.1", u"NET"));

    // The manager refuses the text, so the device is not a match; the table
    // still records it once however often discovery asks.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(S_FALSE, Ask(Matcher().get(), &IWFDMatch::HasDeviceModelMatch, u"A", u"3.3.3.3\u0001", u"NET").hr);
    table = StoredTable();
    EXPECT_EQ(1u, count(table, u"<Address>3.3.3.3\uFFFD</Address>")) << qv::ToUtf8(table);
    EXPECT_EQ(2u, count(table, u"<WFD "));
}

}  // namespace
