// The print-system layer on both back ends: a private cupsd with queues made
// by lpadmin, and the registry store with the same queues.
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include "base/strconv.h"
#include "cupsd_peer.h"
#include "peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "sync/sync.h"

using qv::ToUtf16;
using qv::ToUtf8;
using qv::spool::Backend;

namespace {

// Writes a text value below the settings key, creating the key when needed. An ASSERT in a helper
// leaves just the helper, but it still marks the test as failed.
void SetSetting(const char16_t* name, const std::u16string& text) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // The size is in bytes and includes the terminator: "cups" takes (4 + 1) * 2 = 10.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(k);
}

void SetDwordSetting(const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
}

// Returns a marker instead of failing, so a mismatch shows whether the key or the value was
// absent. An empty result therefore means a value that exists and is empty, which the HostName and
// IPAddress checks rely on.
std::u16string RegText(const std::u16string& path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<missing key>";
    char16_t buf[512] = {};
    // Two bytes of the zeroed buffer are held back, so the text is terminated even if the stored
    // data is not.
    DWORD cb = sizeof buf - 2, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<missing value>";
}

// Gives 0xFFFFFFFF when the key or the value cannot be read, a number none of the tests expects.
DWORD RegDword(const std::u16string& path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
    DWORD v = 0, cb = sizeof v, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? v : 0xFFFFFFFF;
}

// Builds the path where the port monitor keeps one TCP port's settings, for reading with RegText
// and RegDword.
std::u16string TcpPortKey(const std::u16string& port) {
    return std::u16string(qv::spool::kMonitorsKey) + u"\\Standard TCP/IP Port\\Ports\\" + port;
}

// Owns its strings, because the pointers in a PRINTER_INFO_2W lead into a buffer that Enumerate
// frees on return.
struct QueueView {
    std::string name, port, driver;
    DWORD attributes;
};

// EnumPrinters the way callers do it: ask the size, then fetch.
std::vector<QueueView> Enumerate(DWORD* error = nullptr) {
    DWORD needed = 0, count = 0;
    std::vector<QueueView> out;
    // Without queues this call succeeds at once with needed at 0; otherwise it has to fail with
    // ERROR_INSUFFICIENT_BUFFER. Any other error is passed on to the caller.
    BOOL ok = EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
    if (!ok && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        if (error) *error = GetLastError();
        return out;
    }
    // One extra byte keeps data() non-null when there is nothing to fetch.
    std::vector<BYTE> buf(needed + 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buf.data(), needed, &needed, &count)) {
        if (error) *error = GetLastError();
        return out;
    }
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        out.push_back({ToUtf8(pi[i].pPrinterName), ToUtf8(pi[i].pPortName), ToUtf8(pi[i].pDriverName), pi[i].Attributes});
    // Success is written out as 0, so a caller that starts its variable at 1 can tell that the
    // listing really came through.
    if (error) *error = 0;
    return out;
}

// Returns a pointer into the caller's vector, good while that vector lives unchanged, or null when
// no queue has the name.
const QueueView* FindQueue(const std::vector<QueueView>& qs, const std::string& name) {
    for (const auto& q : qs)
        if (q.name == name) return &q;
    return nullptr;
}

// Opens a printer, a port or, with an empty name, the server, and gives null on failure. Access 0
// passes no defaults at all, which is the way a caller without special needs opens a queue.
HANDLE Open(const std::u16string& name, DWORD access) {
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    // OpenPrinterW takes a pointer to non-const text, so it gets a copy of its own.
    std::u16string n = name;
    if (!OpenPrinterW(n.data(), &h, access ? &d : nullptr)) return nullptr;
    return h;
}

// The queues every back end gets: a product-line queue on a raw port of the
// test, one on USB, one outside the product line, one over IPP.
const char kPlotModel[] = "Corvanne Plotara T1200";
const char kOtherModel[] = "Brindle LaserWriter 5";

// Runs each test once per back end over the same four queues. The expectations are shared, so the
// two back ends must agree on names, ports, drivers and error codes; the few branches on GetParam
// are for making or removing things.
class SpoolTest : public qv::test::RootTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // The listener picks the port, so the number has to be read before any queue's address is
        // built from it.
        rawPort_ = listener_.port();
        if (GetParam() == Backend::Cups) {
            SetSetting(u"Backend", u"cups");
            std::string err;
            ASSERT_TRUE(cupsd_.Start(&err)) << err;
            std::string out;
            ASSERT_TRUE(cupsd_.AddQueue("PlotRaw", "socket://127.0.0.1:" + std::to_string(rawPort_), kPlotModel, &out)) << out;
            ASSERT_TRUE(cupsd_.AddQueue("PlotUsb", "usb://Corvanne/Plotara%20T1200?serial=42", kPlotModel, &out)) << out;
            ASSERT_TRUE(cupsd_.AddQueue("Office", "socket://127.0.0.1:9", kOtherModel, &out)) << out;
            ASSERT_TRUE(cupsd_.AddQueue("PlotIpp", "ipp://127.0.0.1:8631/ipp/print", kPlotModel, &out)) << out;
        } else {
            SetSetting(u"Backend", u"store");
            // The same queues as the CUPS case, ports made the way CUPS's are.
            auto add = [](const char16_t* name, const std::string& uri, const char* model) {
                qv::spool::StoreQueue q;
                q.name = name;
                // Besides returning the name, this records a TCP port's settings in the registry,
                // which the checks on the monitor key read.
                q.port = qv::spool::PortForDeviceUri(uri);
                q.driver = ToUtf16(model);
                // An ASSERT inside the lambda leaves the lambda alone, so the other queues are
                // still added after a failure.
                ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
            };
            add(u"PlotRaw", "socket://127.0.0.1:" + std::to_string(rawPort_), kPlotModel);
            add(u"PlotUsb", "usb://Corvanne/Plotara%20T1200?serial=42", kPlotModel);
            add(u"Office", "socket://127.0.0.1:9", kOtherModel);
            add(u"PlotIpp", "ipp://127.0.0.1:8631/ipp/print", kPlotModel);
        }
    }
    void TearDown() override {
        // Also runs for the store, where cupsd was never started, so Stop has to accept that.
        cupsd_.Stop();
        RootTest::TearDown();
    }
    // Puts a held job on a queue; false when it could not.
    bool HoldJob(const std::string& queue, const std::string& title) {
        if (GetParam() == Backend::Cups) {
            std::string file = cupsd_.folder() + "/job.txt";
            qv::test::WriteFile(file, "held job\n");
            std::string out;
            // The hold keeps the scheduler from sending the job, so it is still in the queue when
            // the test lists it. Run gives the command's exit code, and 0 means success.
            bool ok = cupsd_.Run({"lp", "-d", queue, "-H", "hold", "-o", "raw", "-t", title, file}, &out) == 0;
            EXPECT_TRUE(ok) << out;
            return ok;
        }
        qv::spool::StoreJob j;
        j.document = ToUtf16(title);
        j.user = u"tester";
        // Paused is what a held CUPS job is reported as, so both back ends show the same status.
        j.status = JOB_STATUS_PAUSED;
        return qv::spool::StoreAddJob(ToUtf16(queue), j, nullptr) == 0;
    }

    qv::test::RawListener listener_;
    int rawPort_ = 0;
    qv::test::CupsdPeer cupsd_;
};

TEST_P(SpoolTest, QueuesTheirPortsAndDrivers) {
    // Starts at a failure value, so the check below passes only if Enumerate has set it to 0.
    DWORD err = 1;
    auto qs = Enumerate(&err);
    ASSERT_EQ(0u, err);
    ASSERT_EQ(4u, qs.size());
    // The scheme decides the port's form: a socket address becomes IP_host_port, IPP becomes
    // QVPLTAPORT_host_port, and the first USB device gets USB001. The raw port changes from run to
    // run, so its name is put together here.
    struct Case { const char* name; std::string port; const char* driver; } cases[] = {
        {"PlotRaw", "IP_127.0.0.1_" + std::to_string(rawPort_), kPlotModel},
        {"PlotUsb", "USB001", kPlotModel},
        {"Office", "IP_127.0.0.1_9", kOtherModel},
        {"PlotIpp", "QVPLTAPORT_127.0.0.1_8631", kPlotModel},
    };
    for (const auto& c : cases) {
        const QueueView* q = FindQueue(qs, c.name);
        ASSERT_NE(nullptr, q) << c.name;
        EXPECT_EQ(c.port, q->port) << c.name;
        EXPECT_EQ(c.driver, q->driver) << c.name;
        EXPECT_TRUE(q->attributes & PRINTER_ATTRIBUTE_LOCAL) << c.name;
    }
    // The raw port's monitor entry is what the address helpers read.
    std::u16string key = TcpPortKey(ToUtf16("IP_127.0.0.1_" + std::to_string(rawPort_)));
    // Protocol 1 is the raw kind; the LPR port in the DeviceUris test has 2.
    EXPECT_EQ(1u, RegDword(key, u"Protocol"));
    EXPECT_EQ(static_cast<DWORD>(rawPort_), RegDword(key, u"PortNumber"));
    // A numeric address goes into IPAddress and leaves HostName present but empty. For a host name
    // it is the other way round.
    EXPECT_EQ(u"127.0.0.1", RegText(key, u"IPAddress"));
    EXPECT_EQ(u"", RegText(key, u"HostName"));

    // A buffer one byte short is refused with the size it needs.
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    // The size argument is worked out before the call, so needed - 1 uses the first answer
    // although the call then writes needed again.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed - 1, &needed, &count));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // The buffer is big enough here, so the level alone is what gets refused.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buf.data(), needed, &needed, &count));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());
    // Local queues only when connections are not asked for, and none the other way.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(0u, count);
}

// A program starts without libcups: it comes with the first question to
// CUPS. In a process of its own, where no earlier case loaded it.
TEST_P(SpoolTest, ThePrintSystemLibraryComesWithTheFirstQuestion) {
    if (GetParam() != Backend::Cups) GTEST_SKIP() << "the store asks no scheduler";
    // In this style the child process runs the test binary afresh, so it does not inherit a
    // libcups that an earlier test loaded into the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD gives a handle only for a library that is already in the process, so asking does
    // not itself load it.
    auto loaded = [] { return dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    // The exit code says which step went wrong: 1 when the library was there beforehand, 2 when
    // the listing failed or did not give four queues, 3 when the library was still absent
    // afterwards, and 0 when all held.
    EXPECT_EXIT(
        {
            const bool before = loaded();
            DWORD err = 1;
            const size_t queues = Enumerate(&err).size();
            const int code = before ? 1 : err != 0 || queues != 4 ? 2 : !loaded() ? 3 : 0;
            // the child's fixture started a scheduler and made a root of its own: no teardown ends them
            cupsd_.Stop();
            std::error_code ec;
            std::filesystem::remove_all(root(), ec);
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_P(SpoolTest, PrinterDriverAndPrinterData) {
    // This handle lacks administration rights and stays open for the whole test, so that it can
    // read what the administrator's handle writes.
    HANDLE h = Open(u"PlotRaw", PRINTER_ACCESS_USE | READ_CONTROL);
    ASSERT_NE(nullptr, h);
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, buf.data(), needed, &needed));
    EXPECT_EQ(kPlotModel, ToUtf8(reinterpret_cast<DRIVER_INFO_2W*>(buf.data())->pName));
    GetPrinterW(h, 2, nullptr, 0, &needed);
    buf.assign(needed, 0);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
    EXPECT_EQ("PlotRaw", ToUtf8(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pPrinterName));

    // Reading needs no more than use; writing needs administration.
    const std::u16string mac = u"00:11:22:33:44:55";
    auto bytes = reinterpret_cast<const BYTE*>(mac.c_str());
    // The address has 17 characters, so with its terminator it takes (17 + 1) * 2 = 36 bytes.
    DWORD cb = static_cast<DWORD>((mac.size() + 1) * 2);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
              SetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", REG_SZ, bytes, cb));
    char16_t out[30] = {};
    DWORD type = 0;
    // Not found, rather than some other answer, shows that the refused write left nothing behind.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              GetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", &type, reinterpret_cast<LPBYTE>(out), sizeof out, &needed));
    HANDLE admin = Open(u"PlotRaw", PRINTER_ACCESS_ADMINISTER);
    ASSERT_NE(nullptr, admin);
    EXPECT_EQ(0u, SetPrinterDataExW(admin, u"PrinterDriverData\\", u"PUMacAddress", REG_SZ, bytes, cb));
    EXPECT_TRUE(ClosePrinter(admin));
    // Read through the first handle: the data belongs to the queue, not to the handle that wrote
    // it.
    EXPECT_EQ(0u, GetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", &type, reinterpret_cast<LPBYTE>(out), sizeof out, &needed));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(mac, std::u16string(out));
    // A buffer too small for the value.
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA),
              GetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", &type, reinterpret_cast<LPBYTE>(out), 10, &needed));
    // Even when 10 bytes are too few, the call reports the full 36, so a caller can allocate and
    // try again.
    EXPECT_EQ(cb, needed);
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_FALSE(ClosePrinter(h));  // a closed handle is refused, not reused

    // A made-up value that is not null, so the check below shows that a failed open clears the
    // caller's handle.
    HANDLE none = reinterpret_cast<HANDLE>(1);
    std::u16string missing = u"NoSuchQueue";
    EXPECT_FALSE(OpenPrinterW(missing.data(), &none, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME), GetLastError());
    EXPECT_EQ(nullptr, none);
    // Unescaped this reads \\elsewhere\PlotRaw. A queue named PlotRaw exists here, so the server
    // part must not simply be dropped.
    std::u16string remote = u"\\\\elsewhere\\PlotRaw";
    EXPECT_FALSE(OpenPrinterW(remote.data(), &none, nullptr));
}

TEST_P(SpoolTest, PrinterDataKeysAreEnumeratedAndDeleted) {
    HANDLE admin = Open(u"PlotRaw", PRINTER_ACCESS_ADMINISTER);
    ASSERT_NE(nullptr, admin);
    const std::u16string id = u"matte";
    // 300 is 0x012C and needs two bytes, so a copy of a single byte would come back as 44.
    const DWORD count = 300;  // more than a byte holds
    ASSERT_EQ(0u, SetPrinterDataExW(admin, u"PrinterDriverData\\PaperList", u"PaperCount", REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&count), sizeof count));
    // Null data with size 0 still makes a value; the listing below must show it with cbData 0
    // instead of leaving it out.
    ASSERT_EQ(0u, SetPrinterDataExW(admin, u"PrinterDriverData\\PaperList", u"Empty", REG_SZ, nullptr, 0));
    for (const char16_t* paper : {u"PrinterDriverData\\PaperList\\Paper1", u"PrinterDriverData\\PaperList\\Paper2"})
        ASSERT_EQ(0u, SetPrinterDataExW(admin, paper, u"Id", REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                        static_cast<DWORD>((id.size() + 1) * 2)));

    // Values: a size query first, then the records with their names and data.
    DWORD needed = 0, returned = 0;
    // These calls return their error directly instead of through GetLastError, and a size query
    // answers ERROR_MORE_DATA. The key has a trailing backslash here and had none when written;
    // both must mean the same key.
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA),
              EnumPrinterDataExW(admin, u"PrinterDriverData\\PaperList\\", nullptr, 0, &needed, &returned));
    std::vector<BYTE> buf(needed);
    ASSERT_EQ(0u, EnumPrinterDataExW(admin, u"PrinterDriverData\\PaperList\\", buf.data(), needed, &needed, &returned));
    ASSERT_EQ(2u, returned);
    // Indexed by name because the order of the records is not part of what is tested. The pointers
    // lead into buf, which has to outlive the map.
    std::map<std::u16string, const PRINTER_ENUM_VALUESW*> byName;
    for (DWORD i = 0; i < returned; ++i) {
        // The fixed-size records lie side by side at the start of the buffer, and their name and
        // data pointers lead to the contents.
        const auto* v = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(buf.data()) + i;
        byName[v->pValueName] = v;
    }
    ASSERT_TRUE(byName.count(u"PaperCount"));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), byName[u"PaperCount"]->dwType);
    ASSERT_EQ(4u, byName[u"PaperCount"]->cbData);
    DWORD read = 0;
    // pData is a byte pointer with no promise of alignment, so the number is copied out rather
    // than read through a cast.
    std::memcpy(&read, byName[u"PaperCount"]->pData, 4);
    EXPECT_EQ(count, read);
    ASSERT_TRUE(byName.count(u"Empty"));
    EXPECT_EQ(0u, byName[u"Empty"]->cbData);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              EnumPrinterDataExW(admin, u"PrinterDriverData\\NoList", nullptr, 0, &needed, &returned));

    // Subkeys: a list of names, each ended, and the list ended once more.
    auto keys = [&](const char16_t* key, DWORD* rc) {
        DWORD cb = 0;
        *rc = EnumPrinterKeyW(admin, key, nullptr, 0, &cb);
        // Any answer to the size query other than ERROR_MORE_DATA is kept in rc and ends the
        // lookup with an empty string, which is how an absent key shows.
        if (*rc != ERROR_MORE_DATA) return std::u16string();
        // The size comes in bytes, two to a character. The terminators stay in the result so that
        // the tests can check them.
        std::u16string out(cb / 2, u'\0');
        *rc = EnumPrinterKeyW(admin, key, out.data(), cb, &cb);
        return out;
    };
    DWORD rc = 0;
    std::u16string names = keys(u"PrinterDriverData\\PaperList", &rc);
    EXPECT_EQ(0u, rc);
    // Six letters and a terminator, twice, plus the one that ends the list make 15. The length is
    // spelled out because the text contains nulls.
    EXPECT_EQ(std::u16string(u"Paper1\0Paper2\0\0", 15), names);
    // A key without subkeys succeeds with two nulls, which sets it apart from a key that does not
    // exist.
    EXPECT_EQ(std::u16string(u"\0\0", 2), keys(u"PrinterDriverData\\PaperList\\Paper1", &rc));
    EXPECT_EQ(0u, rc);
    keys(u"PrinterDriverData\\NoList", &rc);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), rc);

    // Deleting needs administration; a key goes with its subkeys.
    HANDLE user = Open(u"PlotRaw", PRINTER_ACCESS_USE);
    // The refused deletions come first, while the key and the value exist, so the refusal can only
    // be about access. The same deletions then work through the administrator's handle.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), DeletePrinterKeyW(user, u"PrinterDriverData\\PaperList"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), DeletePrinterDataExW(user, u"PrinterDriverData\\PaperList", u"Empty"));
    ClosePrinter(user);
    EXPECT_EQ(0u, DeletePrinterDataExW(admin, u"PrinterDriverData\\PaperList", u"Empty"));
    // Deleting again reports not found, which shows that the first deletion took effect.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), DeletePrinterDataExW(admin, u"PrinterDriverData\\PaperList", u"Empty"));
    EXPECT_EQ(0u, DeletePrinterKeyW(admin, u"PrinterDriverData\\PaperList\\Paper2"));
    EXPECT_EQ(std::u16string(u"Paper1\0\0", 8), keys(u"PrinterDriverData\\PaperList", &rc));
    // Paper1 is still below the key at this point, so this deletion has to take a subkey along.
    EXPECT_EQ(0u, DeletePrinterKeyW(admin, u"PrinterDriverData\\PaperList"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), DeletePrinterKeyW(admin, u"PrinterDriverData\\PaperList"));
    keys(u"PrinterDriverData\\PaperList", &rc);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), rc);
    EXPECT_TRUE(ClosePrinter(admin));
}

TEST_P(SpoolTest, NamesAndPortsAtLevelsFourAndFiveAndDriverDataValues) {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count));
    ASSERT_EQ(4u, count);
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
        auto& r = reinterpret_cast<PRINTER_INFO_4W*>(buf.data())[i];
        names.push_back(ToUtf8(r.pPrinterName));
        EXPECT_EQ(nullptr, r.pServerName);
        EXPECT_TRUE(r.Attributes & PRINTER_ATTRIBUTE_LOCAL);
    }
    // Sorted before comparing, because the order in which queues are listed is left open.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"Office", "PlotIpp", "PlotRaw", "PlotUsb"}), names);

    HANDLE h = Open(u"PlotUsb", 0);
    ASSERT_NE(nullptr, h);
    EXPECT_FALSE(GetPrinterW(h, 5, nullptr, 0, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    buf.assign(needed, 0);
    ASSERT_TRUE(GetPrinterW(h, 5, buf.data(), needed, &needed));
    EXPECT_EQ("PlotUsb", ToUtf8(reinterpret_cast<PRINTER_INFO_5W*>(buf.data())->pPrinterName));
    EXPECT_EQ("USB001", ToUtf8(reinterpret_cast<PRINTER_INFO_5W*>(buf.data())->pPortName));
    // The buffer is the one level 5 just filled, so the refusal is about the level and not the
    // size.
    EXPECT_FALSE(GetPrinterW(h, 3, buf.data(), needed, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_LEVEL), GetLastError());

    // SetPrinterDataA keeps ANSI text as UTF-16 in the driver data, read back
    // by GetPrinterDataW; writing needs administration.
    const char id[] = "{A1B2-\xc3\xa9}";
    const DWORD len = static_cast<DWORD>(std::strlen(id));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), SetPrinterDataA(h, "QVPUCID", REG_SZ, reinterpret_cast<const BYTE*>(id), len));
    HANDLE admin = Open(u"PlotUsb", PRINTER_ACCESS_ADMINISTER);
    ASSERT_NE(nullptr, admin);
    EXPECT_EQ(0u, SetPrinterDataA(admin, "QVPUCID", REG_SZ, reinterpret_cast<const BYTE*>(id), len));
    char16_t out[64] = {};
    DWORD type = 0;
    EXPECT_EQ(0u, GetPrinterDataW(h, u"QVPUCID", &type, reinterpret_cast<LPBYTE>(out), sizeof out, &needed));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // The text was written without its terminator, and the size read back counts none either: 16
    // bytes, so 8 characters.
    EXPECT_EQ(u"{A1B2-\u00e9}", std::u16string(out, needed / 2));
    // Looks at the registry itself, since the value has to lie below the queue's own key for other
    // readers to find it.
    EXPECT_EQ(u"{A1B2-\u00e9}", RegText(std::u16string(qv::spool::kPrintersKey) + u"\\PlotUsb\\PrinterDriverData", u"QVPUCID"));
    // An empty text stays as a value of size 0.
    EXPECT_EQ(0u, SetPrinterDataA(admin, "QVPUCID", REG_SZ, reinterpret_cast<const BYTE*>(""), 0));
    // Set to something else first, so that the 0 below must come from the call.
    needed = 99;
    EXPECT_EQ(0u, GetPrinterDataW(h, u"QVPUCID", &type, reinterpret_cast<LPBYTE>(out), sizeof out, &needed));
    EXPECT_EQ(0u, needed);
    EXPECT_NE(0u, GetPrinterDataW(h, u"Missing", &type, reinterpret_cast<LPBYTE>(out), sizeof out, &needed));
    EXPECT_TRUE(ClosePrinter(admin));
    EXPECT_TRUE(ClosePrinter(h));
}

TEST_P(SpoolTest, TransceiverCommands) {
    // The ",XcvPort " prefix makes OpenPrinterW open a port instead of a queue, so the same helper
    // serves both.
    auto xcv = [](const std::u16string& port) { return Open(u",XcvPort " + port, 0); };
    // A QVPLTAPORT port answers its address.
    HANDLE h = xcv(u"QVPLTAPORT_127.0.0.1_8631");
    ASSERT_NE(nullptr, h);
    BYTE out[1024] = {};
    // Starts at 99, so a 0 read later must have been written by the call.
    DWORD needed = 0, status = 99;
    // Two results have to be checked: the return value says that the command was delivered, and
    // status says how the port answered it.
    ASSERT_TRUE(XcvDataW(h, u"GetUriAddress", nullptr, 0, out, sizeof out, &needed, &status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(u"PORT://./127.0.0.1", std::u16string(reinterpret_cast<char16_t*>(out)));
    ClosePrinter(h);
    // A Standard TCP/IP port answers its configuration, after a size query.
    std::u16string ip = ToUtf16("IP_127.0.0.1_" + std::to_string(rawPort_));
    h = xcv(ip);
    ASSERT_NE(nullptr, h);
    CONFIG_INFO_DATA_1 in{};
    in.dwVersion = 1;
    // A size query counts as delivered, so the call returns TRUE and the shortage shows in status,
    // unlike with the Get and Enum calls.
    ASSERT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, nullptr, 0, &needed, &status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), status);
    // Must hold before the next call, which passes a buffer of exactly this structure's size.
    ASSERT_EQ(sizeof(PORT_DATA_1), needed);
    PORT_DATA_1 pd{};
    ASSERT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, reinterpret_cast<LPBYTE>(&pd), sizeof pd, &needed, &status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(static_cast<DWORD>(rawPort_), pd.dwPortNumber);
    EXPECT_EQ(1u, pd.dwProtocol);
    EXPECT_EQ(u"127.0.0.1", std::u16string(pd.sztIPAddress));
    // That port has no URI address; an unknown command and a wrong version say so.
    ASSERT_TRUE(XcvDataW(h, u"GetUriAddress", nullptr, 0, out, sizeof out, &needed, &status));
    EXPECT_NE(0u, status);
    ASSERT_TRUE(XcvDataW(h, u"AddPort", nullptr, 0, out, sizeof out, &needed, &status));
    EXPECT_NE(0u, status);
    in.dwVersion = 2;
    ASSERT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<LPBYTE>(&in), sizeof in, reinterpret_cast<LPBYTE>(&pd), sizeof pd, &needed, &status));
    EXPECT_NE(0u, status);
    ClosePrinter(h);
    // A queue handle is not a transceiver.
    h = Open(u"PlotRaw", 0);
    ASSERT_NE(nullptr, h);
    // Here the call itself fails, because the handle is of the wrong kind and there is no port to
    // deliver the command to.
    EXPECT_FALSE(XcvDataW(h, u"GetUriAddress", nullptr, 0, out, sizeof out, &needed, &status));
    ClosePrinter(h);
}

TEST_P(SpoolTest, HeldJobIsListed) {
    ASSERT_TRUE(HoldJob("PlotRaw", "plot-one"));
    ASSERT_TRUE(HoldJob("PlotRaw", "plot-two"));
    HANDLE h = Open(u"PlotRaw", PRINTER_ACCESS_USE);
    ASSERT_NE(nullptr, h);
    DWORD needed = 0, count = 0;
    // Asked just for the size, so its failure is expected and not checked.
    EnumJobsW(h, 0, 10, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed + 1);
    ASSERT_TRUE(EnumJobsW(h, 0, 10, 1, buf.data(), needed, &needed, &count));
    ASSERT_EQ(2u, count);
    auto* ji = reinterpret_cast<JOB_INFO_1W*>(buf.data());
    EXPECT_EQ("plot-one", ToUtf8(ji[0].pDocument));
    EXPECT_EQ("plot-two", ToUtf8(ji[1].pDocument));
    EXPECT_EQ("PlotRaw", ToUtf8(ji[0].pPrinterName));
    EXPECT_TRUE(ji[0].Status & JOB_STATUS_PAUSED);
    // Jobs come in the order they were sent, with rising numbers; the checks by index above depend
    // on that.
    EXPECT_LT(ji[0].JobId, ji[1].JobId);
    EXPECT_GE(ji[0].Submitted.wYear, 2024);
    // From the second job on, at most one.
    ASSERT_TRUE(EnumJobsW(h, 1, 1, 1, buf.data(), static_cast<DWORD>(buf.size()), &needed, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ("plot-two", ToUtf8(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDocument));
    ClosePrinter(h);
}

// A queue that goes away wakes a watcher of the Printers key.
TEST_P(SpoolTest, RemovedQueueWakesThePrintersKeyWatcher) {
    // Set before the watch is made, so that it already applies when the watch begins. The short
    // interval keeps the wait below brief.
    SetDwordSetting(u"PollInterval", 100);
    qv::spool::QueueWatch watch;
    ASSERT_FALSE(qv::spool::PollQueuesOnce());  // nothing changed since the watch began
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kPrintersKey, 0, KEY_NOTIFY, &key));
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Must be registered before the queue is removed, or the change could pass unseen. The whole
    // subtree is watched because the queues lie below this key, and 0xF asks for all four kinds of
    // change.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, 0xF, ev, TRUE));
    // In the CUPS case lpadmin does not touch the registry, so the watch itself has to notice the
    // removal and carry it over to the key.
    if (GetParam() == Backend::Cups) {
        std::string out;
        ASSERT_EQ(0, cupsd_.Run({"lpadmin", "-x", "Office"}, &out)) << out;
    } else {
        ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"Office"));
    }
    // Allows 15 seconds for a poll that should come every 100 ms, so a slow machine does not fail
    // the test.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 15000));
    auto qs = Enumerate();
    EXPECT_EQ(3u, qs.size());
    EXPECT_EQ(nullptr, FindQueue(qs, "Office"));
    CloseHandle(ev);
    RegCloseKey(key);
}

// One job's fields as a change notification reports them.
struct NotifiedJob {
    std::string document, user, machine;
    DWORD status = 0;
    SYSTEMTIME submitted{};
};

// Turns the flat list of a notification, with one entry per job and field, into one record per
// job. Five fields asked of one job give five entries with the same Id and a map of one element. A
// null info gives an empty map.
std::map<DWORD, NotifiedJob> ReadInfo(const PRINTER_NOTIFY_INFO* info) {
    std::map<DWORD, NotifiedJob> out;
    if (!info) return out;
    for (DWORD i = 0; i < info->Count; ++i) {
        const PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
        EXPECT_EQ(JOB_NOTIFY_TYPE, d.Type);
        // Creates the record at a job's first field and finds it again for the others, so their
        // order does not matter.
        NotifiedJob& j = out[d.Id];
        // The text lies inside the notification's memory, so it is copied here, before the caller
        // frees the info.
        auto text = [&] { return ToUtf8(static_cast<const char16_t*>(d.NotifyData.Data.pBuf)); };
        switch (d.Field) {
            case JOB_NOTIFY_FIELD_DOCUMENT: j.document = text(); break;
            case JOB_NOTIFY_FIELD_USER_NAME: j.user = text(); break;
            case JOB_NOTIFY_FIELD_MACHINE_NAME: j.machine = text(); break;
            // Status is a number held in the entry itself, while the other fields are reached
            // through a pointer to their data.
            case JOB_NOTIFY_FIELD_STATUS: j.status = d.NotifyData.adwData[0]; break;
            case JOB_NOTIFY_FIELD_SUBMITTED:
                EXPECT_EQ(sizeof(SYSTEMTIME), d.NotifyData.Data.cbBuf);
                std::memcpy(&j.submitted, d.NotifyData.Data.pBuf, sizeof j.submitted);
                break;
        }
    }
    return out;
}

// A job that comes to a watched queue and one that leaves it signal the
// notification; a refresh lists the queue's jobs with the fields asked for,
// their origin this machine and the user who sent them.
TEST_P(SpoolTest, JobChangesSignalTheQueuesNotification) {
    SetDwordSetting(u"PollInterval", 100);
    HANDLE h = Open(u"Office", 0);
    ASSERT_NE(nullptr, h);
    WORD fields[] = {JOB_NOTIFY_FIELD_MACHINE_NAME, JOB_NOTIFY_FIELD_USER_NAME, JOB_NOTIFY_FIELD_DOCUMENT,
                     JOB_NOTIFY_FIELD_SUBMITTED, JOB_NOTIFY_FIELD_STATUS};
    // The 5 is the length of fields and has to change with that array.
    PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 5, fields};
    // The refresh flag makes a call that passes these options list all jobs of the queue instead
    // of just what changed.
    PRINTER_NOTIFY_OPTIONS options{2, PRINTER_NOTIFY_OPTIONS_REFRESH, 1, &type};
    HANDLE change = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB, 0, &options);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    // Nothing has happened yet, so a signal at this point would be a false one.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 300));

    // Office's device never answers, so the job stays printing until cancelled.
    DWORD id = 0;
    if (GetParam() == Backend::Cups) {
        std::string file = cupsd_.folder() + "/office.txt", out;
        qv::test::WriteFile(file, "office job\n");
        ASSERT_EQ(0, cupsd_.Run({"lp", "-d", "Office", "-o", "raw", "-t", "it's a plan", file}, &out)) << out;
    } else {
        qv::spool::StoreJob j;
        j.document = u"it's a plan";
        j.user = u"tester";
        j.machine = qv::spool::LocalMachineName();
        j.status = JOB_STATUS_PRINTING;
        ASSERT_EQ(0u, qv::spool::StoreAddJob(u"Office", j, &id));
    }
    std::map<DWORD, NotifiedJob> jobs;
    // The job may show first as queued, then as printing: read until printing.
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        if (WaitForSingleObject(change, 200) != WAIT_OBJECT_0) return false;
        DWORD what = 0;
        void* info = nullptr;
        // Fetching the change also resets the signal, so the next wait needs a new one. Passing
        // the options with the refresh flag gives the job's full state, not just the field that
        // changed.
        EXPECT_TRUE(FindNextPrinterChangeNotification(change, &what, &options, &info));
        EXPECT_TRUE(what & (PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB)) << what;
        // The records are copied out before the info is freed on the next line.
        jobs = ReadInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
        FreePrinterNotifyInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
        return jobs.size() == 1 && (jobs.begin()->second.status & JOB_STATUS_PRINTING);
    }, 15000));
    // Bound to a copy, since the second wait below overwrites jobs.
    const auto [jobId, job] = *jobs.begin();
    if (id) {
        EXPECT_EQ(id, jobId);
    }
    EXPECT_EQ("it's a plan", job.document);
    EXPECT_EQ(ToUtf8(qv::spool::LocalMachineName()), job.machine);
    // The user differs between the back ends, since lp sends whoever runs the test, so it just has
    // to be there.
    EXPECT_FALSE(job.user.empty());
    EXPECT_EQ(0u, job.status & (JOB_STATUS_ERROR | JOB_STATUS_DELETED | JOB_STATUS_COMPLETE));
    EXPECT_GE(job.submitted.wYear, 2024);

    if (GetParam() == Backend::Cups) {
        std::string out;
        ASSERT_EQ(0, cupsd_.Run({"cancel", std::to_string(jobId)}, &out)) << out;
    } else {
        ASSERT_EQ(0u, qv::spool::StoreEndJob(u"Office", id));
        // A job can be ended once; the second attempt finds no such job.
        EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), qv::spool::StoreEndJob(u"Office", id));
    }
    // Without a refresh the job that left is reported once, as deleted.
    ASSERT_TRUE(qv::test::WaitUntil([&] {
        if (WaitForSingleObject(change, 200) != WAIT_OBJECT_0) return false;
        DWORD what = 0;
        void* info = nullptr;
        // Null options leave the refresh out, so the list holds changes alone. Other changes may
        // still come in first, hence the loop until a deletion is seen.
        EXPECT_TRUE(FindNextPrinterChangeNotification(change, &what, nullptr, &info));
        jobs = ReadInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
        FreePrinterNotifyInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
        return (what & PRINTER_CHANGE_DELETE_JOB) != 0;
    }, 15000));
    ASSERT_EQ(1u, jobs.count(jobId));
    EXPECT_TRUE(jobs[jobId].status & JOB_STATUS_DELETED);
    DWORD what = 0;
    // Now a refresh once more: the deleted job was already reported, so the queue's full list has
    // to be empty.
    void* info = nullptr;
    ASSERT_TRUE(FindNextPrinterChangeNotification(change, &what, &options, &info));
    EXPECT_EQ(0u, static_cast<PRINTER_NOTIFY_INFO*>(info)->Count);
    FreePrinterNotifyInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    // A closed notification handle must be refused, not closed twice.
    EXPECT_FALSE(FindClosePrinterChangeNotification(change));
    ClosePrinter(h);
}

TEST_P(SpoolTest, ChangeNotificationRefusals) {
    // An empty name opens the print server, a valid handle that has no job queue to watch.
    HANDLE server = Open(u"", 0);
    HANDLE queue = Open(u"PlotRaw", 0);
    ASSERT_NE(nullptr, server);
    ASSERT_NE(nullptr, queue);
    struct Case { HANDLE printer; DWORD filter; DWORD error; } cases[] = {
        {server, PRINTER_CHANGE_JOB, ERROR_INVALID_HANDLE},
        {nullptr, PRINTER_CHANGE_JOB, ERROR_INVALID_HANDLE},
        {queue, 0x000000FF, ERROR_NOT_SUPPORTED},  // printer changes are not watched
    };
    for (const Case& c : cases) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstPrinterChangeNotification(c.printer, c.filter, 0, nullptr));
        EXPECT_EQ(c.error, GetLastError());
    }
    DWORD what = 0;
    // The queue's handle is valid but is no notification, so the kind of handle has to be checked
    // and not just whether it exists.
    EXPECT_FALSE(FindNextPrinterChangeNotification(queue, &what, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), qv::spool::StoreSetJobStatus(u"PlotRaw", 999999, 0));
    ClosePrinter(queue);
    ClosePrinter(server);
}

// Makes the two runs of every SpoolTest and gives them readable names, such as
// Backends/SpoolTest.HeldJobIsListed/Cups.
INSTANTIATE_TEST_SUITE_P(Backends, SpoolTest, ::testing::Values(Backend::Cups, Backend::Store),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

// A job printed to the raw queue reaches the test's listener through cupsd's socket backend.
class CupsPrintTest : public qv::test::RootTest {};
TEST_F(CupsPrintTest, RawJobReachesThePort) {
    // Opened first, because the queue's address needs the port it listens on.
    qv::test::RawListener listener;
    qv::test::CupsdPeer cupsd;
    std::string err, out;
    ASSERT_TRUE(cupsd.Start(&err)) << err;
    SetSetting(u"Backend", u"cups");
    ASSERT_TRUE(cupsd.AddQueue("PlotRaw", "socket://127.0.0.1:" + std::to_string(listener.port()), kPlotModel, &out)) << out;
    std::string file = cupsd.folder() + "/plot.bin";
    // The escape character and the commands after it are the kind of content a filter could
    // change; sent raw, they must arrive byte for byte.
    const std::string payload = "%QV-PLOT\x1b%-12345X payload";
    qv::test::WriteFile(file, payload);
    ASSERT_EQ(0, cupsd.Run({"lp", "-d", "PlotRaw", "-o", "raw", file}, &out)) << out;
    // Printing goes on after lp returns, so the test waits for as many bytes as it sent before it
    // compares them.
    ASSERT_TRUE(listener.WaitForBytes(payload.size(), 20000));
    EXPECT_EQ(payload, listener.Received());
}

// Device URIs and the ports they become.
class PortMappingTest : public qv::test::RootTest {};
TEST_F(PortMappingTest, DeviceUris) {
    using qv::spool::PortForDeviceUri;
    // A socket address without a port number gets no suffix, while 9101 is appended; for lpd the
    // queue name is appended instead. USB devices are numbered in the order they are first seen,
    // so the order of those rows matters. A scheme without a mapping keeps its address as the port
    // name.
    struct Case { const char* uri; const char16_t* port; } cases[] = {
        {"socket://10.1.2.3", u"IP_10.1.2.3"},
        {"socket://10.1.2.3:9101", u"IP_10.1.2.3_9101"},
        {"socket://plotter.example", u"IP_plotter.example"},
        {"lpd://10.1.2.4/raw", u"IP_10.1.2.4_raw"},
        {"ipp://plotter.example/ipp/print", u"QVPLTAPORT_plotter.example"},
        {"http://10.1.2.5:8080/x", u"QVPLTAPORT_10.1.2.5_8080"},
        {"usb://Corvanne/Plotara?serial=1", u"USB001"},
        {"usb://Corvanne/Plotara?serial=2", u"USB002"},
        {"usb://Corvanne/Plotara?serial=1", u"USB001"},  // the same device keeps its port
        {"file:///dev/null", u"file:///dev/null"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.port), PortForDeviceUri(c.uri)) << c.uri;
    EXPECT_EQ(u"plotter.example", RegText(TcpPortKey(u"IP_plotter.example"), u"HostName"));
    EXPECT_EQ(u"", RegText(TcpPortKey(u"IP_plotter.example"), u"IPAddress"));
    // 2 stands for LPR, and 515 is that protocol's usual port, filled in because the address names
    // none.
    EXPECT_EQ(2u, RegDword(TcpPortKey(u"IP_10.1.2.4_raw"), u"Protocol"));
    EXPECT_EQ(515u, RegDword(TcpPortKey(u"IP_10.1.2.4_raw"), u"PortNumber"));
    // The WSD table answers its last address.
    ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"WSD-1234", {u"10.0.0.7", u"fe80::7"}));
    EXPECT_EQ(u"fe80::7", qv::spool::WsdPortAddress(u"WSD-1234"));
    // An unknown port gives an empty text rather than an error.
    EXPECT_EQ(u"", qv::spool::WsdPortAddress(u"WSD-none"));
}

}  // namespace

namespace {

// Connections (queues of another server) are listed only when asked for.
class StoreConnectionTest : public qv::test::RootTest {};
TEST_F(StoreConnectionTest, LocalAndConnections) {
    SetSetting(u"Backend", u"store");
    // What makes the second queue a connection is its server name; the first leaves that empty and
    // is local.
    qv::spool::StoreQueue local, remote;
    local.name = u"Here";
    local.port = u"USB001";
    local.driver = u"Corvanne Plotara T1200";
    local.share = u"here";
    remote.name = u"There";
    remote.port = u"QVPLTAPORT_srv";
    remote.driver = u"Corvanne Plotara T1200";
    remote.server = u"\\\\srv";
    ASSERT_EQ(0u, qv::spool::StoreAddQueue(local));
    ASSERT_EQ(0u, qv::spool::StoreAddQueue(remote));
    // The local flag must not bring in the connection, nor the other way round, and the two
    // together list both.
    struct Case { DWORD flags; std::vector<std::string> names; } cases[] = {
        {PRINTER_ENUM_LOCAL, {"Here"}},
        {PRINTER_ENUM_CONNECTIONS, {"There"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, {"Here", "There"}},
    };
    for (const auto& c : cases) {
        DWORD needed = 0, count = 0;
        EnumPrintersW(c.flags, nullptr, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buf(needed + 1);
        // The same flags as in the size query, or needed would not fit the list.
        ASSERT_TRUE(EnumPrintersW(c.flags, nullptr, 2, buf.data(), needed, &needed, &count));
        auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        std::vector<std::string> names;
        for (DWORD i = 0; i < count; ++i) {
            names.push_back(ToUtf8(pi[i].pPrinterName));
            bool isRemote = names.back() == "There";
            // Checked for both queues: the network attribute and the server name belong to the
            // connection, and the share name to the local queue.
            EXPECT_EQ(isRemote, (pi[i].Attributes & PRINTER_ATTRIBUTE_NETWORK) != 0);
            EXPECT_EQ(isRemote ? "\\\\srv" : "", ToUtf8(pi[i].pServerName));
            EXPECT_EQ(isRemote ? "" : "here", ToUtf8(pi[i].pShareName));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.names, names) << c.flags;
    }
    // Bad queue names never reach the registry as key paths.
    qv::spool::StoreQueue bad = local;
    bad.name = u"a\\b";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), qv::spool::StoreAddQueue(bad));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME), qv::spool::StoreRemoveQueue(u"Nobody"));
}

}  // namespace
