// The device-ID accessor: the ports it serves, the field selection, and
// whole requests by ProgID against a pty standing in for the printer's
// device node (named by the port-channel setting; a pty answers no device-ID
// request, so its ID is the one configured for the port).
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <unistd.h>
#include "DevId.h"
#include "DeviceId.h"
#include "DataAccessor.h"
#include "qvtest.h"
#include "registration.h"
#include "registry/registry.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace {

using qv::Bstr;

// The CMD value is a list whose items count from 1, so RAW is item 2. Offsets count from 0: in
// "Model 5" the d is at 2, and offset 2 with length 3 gives "del".
constexpr char kDeviceId[] = "MFG:ACME;MDL:Model 5;CMD:ESC,RAW,PDF;";

using qv::test::SetMachineText;

// Points a port at a device node. The node and the device ID are separate settings, so a test can
// leave either one out.
void MapPort(const char* port, const std::string& node) { SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortChannels", port, node); }
void ConfigureId(const char* port, const std::string& id) {
    SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\PortDeviceIds", port, id);
}

// A pty in place of the printer's node.
class StandIn {
public:
    // openpty opens both ends; the far end is closed at once, and the master stays open for the
    // object's lifetime so that the node keeps existing.
    StandIn() {
        int s = -1;
        char name[256];
        // On failure node_ stays empty, which is why the tests assert a non-empty node before they
        // use it.
        if (openpty(&master_, &s, name, nullptr, nullptr) != 0) return;
        ::close(s);
        node_ = name;
    }
    ~StandIn() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& node() const { return node_; }

private:
    std::string node_;
    int master_ = -1;
};

// A null length leaves the Length element out, which makes the request incomplete and refused,
// while "" writes an empty element, which is accepted and takes the default. The arguments are not
// escaped, so they must not contain markup characters.
std::u16string Request(const char* field, const char* subfield, const char* offset, const char* length) {
    std::string s = "<DeviceID>";
    s += std::string("<Field>") + field + "</Field><Part><Subfield>" + subfield + "</Subfield></Part>";
    s += std::string("<Offset>") + offset + "</Offset>";
    if (length) s += std::string("<Length>") + length + "</Length>";
    s += "</DeviceID>";
    return qv::ToUtf16(s);
}

// One selection with its expected text. An empty string stands for a value that is not given.
struct SelectCase {
    const char* name;
    const char *field, *subfield, *offset, *length;
    const char* selection;  // null: the request fails
};

// The same rows run against devid::Select directly and through the accessor's XML requests, so a
// new row is checked on both paths. For "Model 5", seven characters long, offset 4 with length 3
// ends exactly at the end and gives "l 5", while offset 5 with length 10 runs past it and gives
// the whole value.
const SelectCase kSelections[] = {
    {"an item of a list", "CMD", "2", "", "", "RAW"},
    {"a part", "MDL", "", "2", "3", "del"},
    {"one character by default", "MDL", "", "", "", "M"},
    {"a part running past the end is the whole value", "MDL", "", "5", "10", "Model 5"},
    {"a part ending at the end", "MDL", "", "4", "3", "l 5"},
    {"the subfield wins over offset and length", "CMD", "3", "1", "1", "PDF"},
    {"the first field", "MFG", "", "0", "4", "ACME"},
    {"keys are matched with case", "mfg", "", "", "", nullptr},
    {"a key is the whole key", "FG", "", "", "", nullptr},
    {"no such item", "CMD", "4", "", "", nullptr},
    {"item 0", "CMD", "0", "", "", nullptr},
    {"a negative offset", "MDL", "", "-1", "1", nullptr},
    {"length 0", "MDL", "", "0", "0", nullptr},
    {"numbers are read as far as they go", "MDL", "", " 2x", "3abc", "del"},
};

TEST(DeviceIdSelection, SelectsFieldsItemsAndParts) {
    for (const SelectCase& c : kSelections) {
        std::string got, why;
        // The reason is a separate output: a failed selection must fill it, and a caller that does
        // not want it may pass null, as the call after the loop does.
        HRESULT hr = devid::Select(kDeviceId, {c.field, c.subfield, c.offset, c.length}, got, &why);
        if (c.selection) {
            EXPECT_EQ(S_OK, hr) << c.name << ": " << why;
            EXPECT_EQ(c.selection, got) << c.name;
        } else {
            EXPECT_EQ(E_FAIL, hr) << c.name;
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
    std::string got;
    // Empty list items are not counted: in ",A,,B" A is item 1 and B is item 2.
    EXPECT_EQ(S_OK, devid::Select("CMD:,A,,B;", {"CMD", "2", "", ""}, got, nullptr));
    EXPECT_EQ("B", got);
    EXPECT_EQ(u"52 41 57", devid::HexText("RAW"));
    EXPECT_EQ(u"", devid::HexText(""));
    // The length is given explicitly because the text starts with a zero byte. The byte 0xFF must
    // come out as two digits even where char is signed.
    EXPECT_EQ(u"00 FF 0A", devid::HexText(std::string("\0\xff\n", 3)));
}

// A name counts only as a whole and with its case: USB or DOT4_ followed by exactly three digits,
// or LPT followed by one digit from 1 to 9. Extra text before or after it, such as a path, makes
// it invalid.
TEST(DeviceIdPorts, OnlyPrinterPortNamesReachADevice) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"USB001", true},   {u"USB123", true},  {u"DOT4_001", true},  {u"LPT1", true},   {u"LPT9", true},
        {u"COM1", false},    {u"usb001", false}, {u"USB1", false},     {u"USB0001", false}, {u"LPT10", false},
        {u"LPT0", false},    {u"DOT4001", false}, {u"", false},        {u"USB001/../x", false},
        {u"../../dev/tty", false}, {u"/dev/usb/lp0", false}, {u"xUSB001", false},
    };
    for (const auto& [port, ok] : cases) EXPECT_EQ(ok, devid::IsPortName(port)) << qv::ToUtf8(port);
}

class DevIdTest : public qv::test::RootTest {
protected:
    // Creates an accessor and initializes it for a port. The accessor is returned even when Init
    // is expected to fail, and is null only if it could not be created.
    qv::ComPtr<IDataAccess> Make(const std::u16string& port, HRESULT expected = S_OK) {
        qv::ComPtr<IDataAccess> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DeviceIDAccessor, a));
        if (!a) return a;
        qv::ComPtr<ILoadableModule> m;
        EXPECT_EQ(S_OK, a->QueryInterface(IID_ILoadableModule, m.put_void()));
        EXPECT_EQ(expected, m->Init(Bstr(u"DeviceAddress=" + port + u",ConnectionType=USB"))) << qv::ToUtf8(port);
        return a;
    }
    // The answer is overwritten on each call, so after a failed request it shows what that call
    // returned and not the text of an earlier one.
    static HRESULT Get(IDataAccess* a, const std::u16string& request, std::u16string& answer) {
        Bstr out;
        HRESULT hr = a->GetData(Bstr(request), out.put());
        answer = out.str();
        return hr;
    }
};

TEST_F(DevIdTest, IsRegisteredWithItsAppIdAndTypeLibrary) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DeviceIDAccessor, .description = u"DeviceIDAccessor Class",
                                     .progId = u"RADIZ.DeviceIDAccessor.1",
                                     .versionIndependent = u"RADIZ.DeviceIDAccessor", .threading = u"Apartment",
                                     .appId = &APPID_DeviceIDAccessorApp, .typeLib = &LIBID_DeviceIDAccessorLib,
                                     .module = "qvliDevId"});
    // No node is mapped for this port, yet Init succeeds: it checks the port's name, and a missing
    // device shows only when data is read.
    auto a = Make(u"USB001");
    ASSERT_TRUE(a);
    qv::ComPtr<IDeviceIDAccessor> dual;
    EXPECT_EQ(S_OK, a->QueryInterface(IID_IDeviceIDAccessor, dual.put_void()));
    // Two different codes are expected for calls that do nothing: QV_E_NOTSUPPORTED for writing
    // and triggers, and E_NOTIMPL for the configuration and data blocks.
    EXPECT_EQ(QV_E_NOTSUPPORTED, a->SetData(Bstr(u"x"), Bstr(u"y")));
    EXPECT_EQ(QV_E_NOTSUPPORTED, a->EnableTrigger(Bstr(u"x"), Bstr(u"y"), nullptr));
    EXPECT_EQ(QV_E_NOTSUPPORTED, a->DisableTrigger(Bstr(u"x"), Bstr(u"y"), nullptr));
    EXPECT_EQ(E_NOTIMPL, a->SetConfiguration(Bstr(u"<Configuration/>")));
    qv::ComPtr<IUnknown> block;
    EXPECT_EQ(E_NOTIMPL, a->GetDataBlock(Bstr(u"x"), block.put()));
    qv::ComPtr<ILoadableModule> m;
    ASSERT_EQ(S_OK, a->QueryInterface(IID_ILoadableModule, m.put_void()));
    EXPECT_EQ(S_OK, m->Start());
    EXPECT_EQ(S_OK, m->Stop());
    // Initializing again with a string that has no key fails, even though the accessor was
    // initialized before.
    EXPECT_EQ(E_FAIL, m->Init(Bstr(u"=broken")));
}

TEST_F(DevIdTest, AnswersFieldByFieldFromTheDeviceOnThePort) {
    StandIn printer;
    ASSERT_FALSE(printer.node().empty());
    MapPort("USB007", printer.node());
    ConfigureId("USB007", kDeviceId);
    auto a = Make(u"USB007");
    ASSERT_TRUE(a);
    for (const SelectCase& c : kSelections) {
        std::u16string answer;
        HRESULT hr = Get(a.get(), Request(c.field, c.subfield, c.offset, c.length), answer);
        if (c.selection) {
            EXPECT_EQ(S_OK, hr) << c.name;
            // The accessor answers in hexadecimal, so "RAW" is returned as "52 41 57".
            EXPECT_EQ(devid::HexText(c.selection), answer) << c.name;
        } else {
            EXPECT_EQ(E_FAIL, hr) << c.name;
            EXPECT_TRUE(answer.empty()) << c.name;
        }
    }
    // The ID is read anew for every request.
    std::u16string answer;
    EXPECT_EQ(S_OK, Get(a.get(), Request("CMD", "2", "", ""), answer));
    EXPECT_EQ(u"52 41 57", answer);
    // The same accessor stays in use while the setting changes. Offset 6 of "Model 6" is the digit
    // 6, hex 36; an ID kept from before would have given 35.
    ConfigureId("USB007", "MFG:ACME;MDL:Model 6;CMD:PCL;");
    EXPECT_EQ(S_OK, Get(a.get(), Request("MDL", "", "6", "1"), answer));
    EXPECT_EQ(u"36", answer);
    // Requests that are not whole are refused.
    for (const std::u16string& bad : {Request("MDL", "", "", nullptr), std::u16string(u"<DeviceID><Field>"),
                                      std::u16string(u"<Field>MDL</Field>")})
        EXPECT_EQ(E_FAIL, Get(a.get(), bad, answer)) << qv::ToUtf8(bad);
}

TEST_F(DevIdTest, PortsWithoutADeviceFailEachRead) {
    StandIn printer;
    ASSERT_FALSE(printer.node().empty());
    // A setting for a name that is no printer port is never followed.
    for (const char* port : {"COM1", "usb002"}) {
        // Both settings are filled in for these names, so a refusal can come only from the name
        // itself.
        MapPort(port, printer.node());
        ConfigureId(port, kDeviceId);
    }
    for (const char16_t* port : {u"COM1", u"usb002", u"", u"../../tmp/x"}) Make(port, E_FAIL);
    std::u16string answer;
    // These names are valid and have an ID configured but no node, so Init succeeds and the read
    // fails: a configured ID does not take the place of a device.
    for (const char16_t* port : {u"DOT4_001", u"LPT1", u"USB250"}) {
        ConfigureId(qv::ToUtf8(port).c_str(), kDeviceId);
        auto a = Make(port);
        ASSERT_TRUE(a);
        EXPECT_EQ(E_FAIL, Get(a.get(), Request("MFG", "", "", ""), answer)) << qv::ToUtf8(port);
    }
    // A DOT4 or parallel port the setting points at a device is read like any other.
    MapPort("DOT4_003", printer.node());
    ConfigureId("DOT4_003", kDeviceId);
    auto a = Make(u"DOT4_003");
    EXPECT_EQ(S_OK, Get(a.get(), Request("MFG", "", "0", "4"), answer));
    EXPECT_EQ(u"41 43 4D 45", answer);
    // A node that answers no device-ID request and has no ID configured fails the read.
    MapPort("LPT2", printer.node());
    // This is the opposite gap: the node is there and opens, but no ID is configured for LPT2.
    auto silent = Make(u"LPT2");
    EXPECT_EQ(E_FAIL, Get(silent.get(), Request("MFG", "", "", ""), answer));
}

}  // namespace
