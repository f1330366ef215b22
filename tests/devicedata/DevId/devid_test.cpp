// The device-ID accessor: the ports it serves, the field selection, and
// whole requests by ProgID against a pty standing in for the printer's
// device node (named by the port-channel setting).
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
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

using namespace std::chrono_literals;
using qv::Bstr;
using Clock = std::chrono::steady_clock;

constexpr char kDeviceId[] = "MFG:ACME;MDL:Model 5;CMD:ESC,RAW,PDF;";

void MapPort(const char* port, const std::string& node) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\PortChannels", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, port, 0, REG_SZ, reinterpret_cast<const BYTE*>(node.c_str()),
                                            static_cast<DWORD>(node.size() + 1)));
    RegCloseKey(k);
}

// A pty in place of the printer: it answers each request for its device ID
// with the ID behind two length bytes, unless it is silent.
class StandIn {
public:
    explicit StandIn(std::string id, bool silent = false) : id_(std::move(id)), silent_(silent) {
        int s = -1;
        char name[256];
        if (openpty(&master_, &s, name, nullptr, nullptr) != 0) return;
        termios t;
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        ::close(s);
        node_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StandIn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }
    const std::string& node() const { return node_; }
    int requests() const { return requests_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                // No side open: the master reads nothing until the accessor opens one.
                std::this_thread::sleep_for(5ms);
                continue;
            }
            char c = 0;
            if (::read(master_, &c, 1) != 1) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (c != 0x05) continue;
            ++requests_;
            if (silent_) continue;
            const size_t n = id_.size() + 2;
            std::string block{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
            block += id_;
            EXPECT_EQ(static_cast<ssize_t>(block.size()), ::write(master_, block.data(), block.size()));
        }
    }
    std::string id_, node_;
    bool silent_;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::u16string Request(const char* field, const char* subfield, const char* offset, const char* length) {
    std::string s = "<DeviceID>";
    s += std::string("<Field>") + field + "</Field><Part><Subfield>" + subfield + "</Subfield></Part>";
    s += std::string("<Offset>") + offset + "</Offset>";
    if (length) s += std::string("<Length>") + length + "</Length>";
    s += "</DeviceID>";
    return qv::ToUtf16(s);
}

struct SelectCase {
    const char* name;
    const char *field, *subfield, *offset, *length;
    const char* selection;  // null: the request fails
};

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
    EXPECT_EQ(S_OK, devid::Select("CMD:,A,,B;", {"CMD", "2", "", ""}, got, nullptr));
    EXPECT_EQ("B", got);
    EXPECT_EQ(u"52 41 57", devid::HexText("RAW"));
    EXPECT_EQ(u"", devid::HexText(""));
    EXPECT_EQ(u"00 FF 0A", devid::HexText(std::string("\0\xff\n", 3)));
}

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
    qv::ComPtr<IDataAccess> Make(const std::u16string& port, HRESULT expected = S_OK) {
        qv::ComPtr<IDataAccess> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.DeviceIDAccessor", a));
        if (!a) return a;
        qv::ComPtr<ILoadableModule> m;
        EXPECT_EQ(S_OK, a->QueryInterface(IID_ILoadableModule, m.put_void()));
        EXPECT_EQ(expected, m->Init(Bstr(u"DeviceAddress=" + port + u",ConnectionType=USB"))) << qv::ToUtf8(port);
        return a;
    }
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
    auto a = Make(u"USB001");
    ASSERT_TRUE(a);
    qv::ComPtr<IDeviceIDAccessor> dual;
    EXPECT_EQ(S_OK, a->QueryInterface(IID_IDeviceIDAccessor, dual.put_void()));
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
    EXPECT_EQ(E_FAIL, m->Init(Bstr(u"=broken")));
}

TEST_F(DevIdTest, AnswersFieldByFieldFromTheDeviceOnThePort) {
    StandIn printer(kDeviceId);
    ASSERT_FALSE(printer.node().empty());
    MapPort("USB007", printer.node());
    auto a = Make(u"USB007");
    ASSERT_TRUE(a);
    int asked = 0;
    for (const SelectCase& c : kSelections) {
        std::u16string answer;
        HRESULT hr = Get(a.get(), Request(c.field, c.subfield, c.offset, c.length), answer);
        ++asked;
        if (c.selection) {
            EXPECT_EQ(S_OK, hr) << c.name;
            EXPECT_EQ(devid::HexText(c.selection), answer) << c.name;
        } else {
            EXPECT_EQ(E_FAIL, hr) << c.name;
            EXPECT_TRUE(answer.empty()) << c.name;
        }
    }
    // The ID is read anew for every request.
    EXPECT_EQ(asked, printer.requests());
    std::u16string answer;
    EXPECT_EQ(S_OK, Get(a.get(), Request("CMD", "2", "", ""), answer));
    EXPECT_EQ(u"52 41 57", answer);
    // Requests that are not whole are refused before the device is asked.
    const int before = printer.requests();
    for (const std::u16string& bad : {Request("MDL", "", "", nullptr), std::u16string(u"<DeviceID><Field>"),
                                      std::u16string(u"<Field>MDL</Field>")})
        EXPECT_EQ(E_FAIL, Get(a.get(), bad, answer)) << qv::ToUtf8(bad);
    EXPECT_EQ(before, printer.requests());
}

TEST_F(DevIdTest, PortsWithoutADeviceFailEachRead) {
    StandIn printer(kDeviceId);
    ASSERT_FALSE(printer.node().empty());
    // A setting for a name that is no printer port is never followed.
    MapPort("COM1", printer.node());
    MapPort("usb002", printer.node());
    for (const char16_t* port : {u"COM1", u"usb002", u"", u"../../tmp/x"}) Make(port, E_FAIL);
    std::u16string answer;
    for (const char16_t* port : {u"DOT4_001", u"LPT1", u"USB250"}) {
        auto a = Make(port);
        ASSERT_TRUE(a);
        EXPECT_EQ(E_FAIL, Get(a.get(), Request("MFG", "", "", ""), answer)) << qv::ToUtf8(port);
    }
    EXPECT_EQ(0, printer.requests());
    // A DOT4 or parallel port the setting points at a device is read like any other.
    MapPort("DOT4_003", printer.node());
    auto a = Make(u"DOT4_003");
    EXPECT_EQ(S_OK, Get(a.get(), Request("MFG", "", "0", "4"), answer));
    EXPECT_EQ(u"41 43 4D 45", answer);
}

TEST_F(DevIdTest, ASilentDeviceFailsTheReadWithinItsWait) {
    StandIn printer(kDeviceId, true);
    ASSERT_FALSE(printer.node().empty());
    MapPort("LPT2", printer.node());
    auto a = Make(u"LPT2");
    std::u16string answer;
    auto t0 = Clock::now();
    EXPECT_EQ(E_FAIL, Get(a.get(), Request("MFG", "", "", ""), answer));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(devid::kStandInWaitMs * 3));
    EXPECT_EQ(1, printer.requests());
}

}  // namespace
