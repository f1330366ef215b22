// The data stream: stream names to endpoint descriptions, the COM object
// against a raw listener on loopback, its failures, Close from another
// thread while a read waits, and its byte buffers by name and in the
// component host (with the lengths each side checks).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "DataStream.h"
#include "DataStreamImp.h"
#include "DeviceHost.h"
#include "HostServices.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "com/remote.h"
#include "com/rpc/wire.h"
#include "peer.h"
#include "portmap_fixture.h"
#include "comtest.h"
#include "component_host.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "script.h"
#include "wire_client.h"
#include "sync/sync.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::Bstr;

// The steady clock does not jump when the system time is set, so the time limits below hold;
// fractions of a millisecond are cut off.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(DataStreamNames, MagicStrings) {
    struct Case {
        const char16_t* name;
        unsigned long type;
        const char16_t* magic;
    } cases[] = {
        {u"TCP~192.168.0.20~80", 1, u"TCPC://192.168.0.20:80"},
        {u"TCP~192.168.0.20~80", 0, u"TCPL://192.168.0.20:80"},
        {u"TCPB~printer~9100", 1, u"TCPB://printer:9100"},
        {u"TCPB~printer~9100", 0, u"TCPBL://printer:9100"},
        {u"BIDI~USB001~80", 1, u"BIDI://USB001:80"},
        {u"~~TCP~~h~~80~extra", 1, u"TCPC://h:80"},
        {u"tcp~h~80", 1, u"tcp://h:80"},
        {u"TCP~10.0.0.1", 1, u""},
        {u"TCP~~80", 1, u""},
        {u"", 1, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.magic), datastream::DataStreamImp::GetMagicString(c.name, c.type)) << qv::ToUtf8(c.name);
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~127.0.0.1~80"));
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~::1~80"));
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~localhost~80"));
    // USB001 is no loopback address, yet the name is allowed: the host check does not hold BIDI
    // names back.
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"BIDI~USB001~80"));
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCP~192.0.2.1~80"));
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCPB~no-such-printer.invalid~9100"));
}

class DataStreamTest : public qv::test::ObjectTest<IDataStream> {
protected:
    DataStreamTest() : ObjectTest(VIPROGID_DataStreamWrapper) {}
    HRESULT Create(const std::string& name, ULONG type) { return stream_->Create(Bstr(qv::ToUtf16(name)), type); }
    // Another name for the base class's object_, which is constructed first, so the reference is
    // bound to a living member.
    qv::ComPtr<IDataStream>& stream_ = object_;
};

// Beside loopback, the port map's devices may be reached: by their address,
// host name or home page's host, in any letter case; a name by every address
// it resolves to, which the check hands on to be connected to.
TEST_F(DataStreamTest, ThePortMapsDevicesMayBeReached) {
    // Refused before the device is added and accepted at the end of the test, so the port map
    // entry is what makes the difference.
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCP~192.0.2.7~80"));
    qv::ComPtr<IContent> device = portmaptest::Device(u"IP_192.0.2.7", u"Plotter 7");
    portmaptest::Put(device.get(), &IContent::put_Address, u"192.0.2.7");
    portmaptest::Put(device.get(), &IContent::put_HostName, u"Printer-7.example");
    portmaptest::Put(device.get(), &IContent::put_EWSHomepageURI, u"http://[2001:DB8::7]:8080/");
    ASSERT_EQ(S_OK, portmaptest::MakePortMap()->Add(device.get()));
    // pinned tells whether the check hands back addresses. Literal addresses bring none, localhost
    // brings its loopback addresses, and printer-7.EXAMPLE is allowed by its host name without
    // any. The IPv6 rows match the home page's host by value: 2001:db8:0:0::7 and 2001:DB8::7 are
    // the same address, with or without brackets.
    struct {
        const char* host;
        bool allowed;
        bool pinned;
    } const kCases[] = {
        {"192.0.2.7", true, false},     {"[2001:db8::7]", true, false},  {"2001:db8:0:0::7", true, false},
        {"printer-7.EXAMPLE", true, false}, {"localhost", true, true},   {"127.0.0.1", true, false},
        {"192.0.2.8", false, false},    {"printer-8.example", false, false}, {"", false, false},
    };
    for (const auto& c : kCases) {
        datastream::DeviceHostCheck check = datastream::CheckDeviceHost(c.host);
        EXPECT_EQ(c.allowed, check.allowed) << c.host;
        EXPECT_EQ(c.pinned, !check.addresses.empty()) << c.host;
        for (const std::string& a : check.addresses) EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << a;
    }
    EXPECT_TRUE(datastream::DataStreamImp::Allowed(u"TCP~192.0.2.7~80"));
    // The neighbouring address stays refused: adding a device opens its own address, not the range
    // around it.
    EXPECT_FALSE(datastream::DataStreamImp::Allowed(u"TCP~192.0.2.8~80"));
}

TEST_F(DataStreamTest, ConnectorWritesReadsAndSeesTheEnd) {
    qv::test::RawListener printer("ready", 4);
    LONG n = -1;
    BYTE buf[64] = {};
    EXPECT_EQ(E_FAIL, stream_->Write(4, buf, 1000, &n));  // before Create
    ASSERT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(printer.port()), 1));
    // The closing zero is part of the job. Four bytes are counted, and the comparison below gives
    // its length too, so treating the buffer as text would lose a byte and fail.
    BYTE job[] = {'J', 'O', 'B', 0};
    ASSERT_EQ(S_OK, stream_->Write(4, job, 2000, &n));
    EXPECT_EQ(4, n);
    ASSERT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(5, n);
    EXPECT_TRUE(printer.WaitForBytes(4, 2000));
    EXPECT_EQ(std::string("JOB\0", 4), printer.Received());
    EXPECT_EQ(S_OK, stream_->Close());
    // The first Close ended the connection, so a second one finds nothing open and fails.
    EXPECT_EQ(E_FAIL, stream_->Close());

    // The device closes: S_OK with 0 bytes.
    int err = 0;
    // Port 0 lets the system choose a free port, which LocalPort then reports.
    auto at = qv::net::Resolve("127.0.0.1", "0", false, &err);
    qv::net::Socket listener;
    ASSERT_EQ(0, listener.Listen(at[0], 1));
    // The system completes the connection from the listen queue, so Create can return before
    // Accept is called and one thread is enough.
    ASSERT_EQ(S_OK, Create("TCPB~127.0.0.1~" + std::to_string(listener.LocalPort()), 1));
    listener.Accept(2000, &err).ShutdownAndClose();
    EXPECT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(0, n);
}

TEST_F(DataStreamTest, RefusalsAndFailures) {
    EXPECT_EQ(E_FAIL, stream_->Create(nullptr, 1));
    // Type 2 is neither listen nor connect. This and the malformed names give E_FAIL, whereas a
    // well-formed name with a host that is not allowed gives E_ACCESSDENIED.
    EXPECT_EQ(E_FAIL, Create("TCP~127.0.0.1~80", 2));
    EXPECT_EQ(E_FAIL, Create("TCP~10.0.0.1", 1));
    EXPECT_EQ(E_FAIL, Create("TCP~~80", 1));
    // Only this machine's loopback until devices come from the port map: no connection is tried.
    auto t0 = Clock::now();
    EXPECT_EQ(E_ACCESSDENIED, Create("TCP~192.0.2.1~80", 1));
    // A prompt answer shows that the refusal did not wait for a connection attempt to time out.
    EXPECT_LT(MsSince(t0), 2000);
    qv::ComPtr<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE when there is no error object, so S_OK shows that the refusal
    // left one.
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.put()));

    // A silent device: the read fails at its time-out, it does not look like the end.
    qv::test::RawListener silent;
    ASSERT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(silent.port()), 1));
    BYTE buf[16];
    // Starts at 7 so that the 0 expected below must have been stored by Read.
    LONG n = 7;
    t0 = Clock::now();
    EXPECT_EQ(E_FAIL, stream_->Read(sizeof buf, buf, 300, &n));
    EXPECT_EQ(0, n);
    EXPECT_LT(MsSince(t0), 5000);

    // Close from another thread ends a read that waits.
    std::thread closer([&] {
        // The delay gives the main thread time to enter its Read. Close must return S_OK, which
        // also shows that the earlier time-out left the stream open.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(S_OK, stream_->Close());
    });
    t0 = Clock::now();
    HRESULT hr = stream_->Read(sizeof buf, buf, 20000, &n);
    // The interrupted read may report a failure or an end with 0 bytes. What counts is the time:
    // its own limit is 20000 ms, so returning within 5000 means that Close woke it.
    EXPECT_TRUE(hr == E_FAIL || (hr == S_OK && n == 0));
    EXPECT_LT(MsSince(t0), 5000);
    closer.join();
}

TEST_F(DataStreamTest, ListenerWaitsForTheDevice) {
    int err = 0;
    qv::net::Socket probe;
    auto free = qv::net::Resolve("127.0.0.1", "0", false, &err);
    // Listening on port 0 finds a free port; the probe is closed again so that Create can listen
    // on that number itself.
    probe.Listen(free[0], 1);
    int port = probe.LocalPort();
    probe.Close();
    // Create runs on the main thread, so the device needs its own and starts first. It retries for
    // up to 5 seconds because its early attempts may come before Create listens. It also writes
    // err, which the main thread leaves alone until the join.
    std::thread device([&] {
        auto to = qv::net::Resolve("127.0.0.1", std::to_string(port), false, &err);
        qv::net::Socket s;
        if (qv::test::WaitUntil([&] { return s.Connect(to[0], 500) == 0; }, 5000)) s.SendAll("hi", 2, 1000, &err);
        // Keeps the socket in scope a little longer, so that the data is not followed at once by
        // the end of the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(S_OK, Create("TCP~127.0.0.1~" + std::to_string(port), 0));
    BYTE buf[8];
    LONG n = 0;
    EXPECT_EQ(S_OK, stream_->Read(sizeof buf, buf, 2000, &n));
    EXPECT_EQ(2, n);
    device.join();
}

}  // namespace

// ---- byte buffers by name and across processes ------------------------------------
namespace {

using qv::test::ByteArray;
using qv::test::BytesIn;
using qv::test::ScriptCall;
using qv::test::VarArray;
using qv::test::VarI4;
using qv::test::VarRef;
using qv::test::VarText;

// Create, Write and Read by name on a stream to printer; what came back.
void ScriptRoundTrip(IDataStream* stream, qv::test::RawListener& printer, const std::string& job) {
    VARIANT name = VarText("TCP~127.0.0.1~" + std::to_string(printer.port()));
    EXPECT_EQ(S_OK, ScriptCall(stream, u"Create", {name, VarI4(1)}));
    VariantClear(&name);
    // The array holds 9 bytes more than the job, so a 3-byte job travels in an array of 12. The
    // size argument, not the array's length, decides what is sent.
    SAFEARRAY* sa = ByteArray(job + "not meant");
    qv::Variant written;
    EXPECT_EQ(S_OK, ScriptCall(stream, u"Write", {VarI4(static_cast<LONG>(job.size())), VarArray(sa), VarI4(2000)}, written.put()));
    EXPECT_EQ(VT_I4, written.v.vt);
    EXPECT_EQ(static_cast<LONG>(job.size()), written.v.lVal);
    // A size beyond the array is refused and nothing goes.
    EXPECT_EQ(E_INVALIDARG, ScriptCall(stream, u"Write", {VarI4(static_cast<LONG>(job.size() + 100)), VarArray(sa), VarI4(2000)}));
    // ScriptCall leaves its arguments with the caller: the same array served two calls and is
    // freed here.
    SafeArrayDestroy(sa);
    ASSERT_TRUE(printer.WaitForBytes(job.size(), 2000));
    // An exact comparison, so neither the spare bytes nor anything from the refused call may have
    // reached the printer. The stream stays open for the caller to read the reply.
    EXPECT_TRUE(printer.Received() == job);
}

}  // namespace

TEST_F(DataStreamTest, ByteBuffersByName) {
    // Two literals, because the a of answer would be taken as a digit of the hex escape. The
    // length of 8 is given since the first byte is zero.
    const std::string reply("\0\xff" "answer", 8);
    qv::test::RawListener printer(reply, 3);
    ScriptRoundTrip(stream_.get(), printer, std::string("P\0J", 3));
    VARIANT got;
    VariantInit(&got);
    qv::Variant n;
    // Asks for up to 64 bytes and gets 8: the array put into got is as long as the data, not as
    // the request. The caller owns it and must clear it.
    ASSERT_EQ(S_OK, ScriptCall(stream_.get(), u"Read", {VarI4(64), VarRef(&got), VarI4(2000)}, n.put()));
    EXPECT_EQ(8, n.v.lVal);
    EXPECT_EQ(reply, BytesIn(got));
    VariantClear(&got);
    EXPECT_EQ(E_INVALIDARG, ScriptCall(stream_.get(), u"Read", {VarI4(-1), VarRef(&got), VarI4(10)}));
    // got was cleared before the refused call and is still empty, so a failure leaves nothing to
    // free.
    EXPECT_EQ(VT_EMPTY, got.vt);
}

class DataStreamInHost : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Set before the object is created, so that the request for a local server below finds a
        // host process to run it in.
        ASSERT_TRUE(qv::test::SetSurrogate(APPID_ComponentHost));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DataStreamWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDataStream, stream_.put_void()));
    }
    void TearDown() override {
        // The proxy is released while its host is still running, and before the base class tears
        // down.
        stream_ = nullptr;
        qv::test::EndComponentHosts();
        ComTest::TearDown();
    }
    qv::ComPtr<IDataStream> stream_;
};

TEST_F(DataStreamInHost, ByteBuffersCrossByNameAndByTheirInterface) {
    std::vector<pid_t> hosts = qv::test::ProcessesOnThisRoot("QVPUHost");
    // One host process with another id than this one: the calls below really cross a process
    // boundary.
    ASSERT_EQ(1u, hosts.size());
    EXPECT_NE(getpid(), hosts[0]);
    std::string reply;
    // 31 is odd, so the low byte runs through all 256 values before it repeats. The 600 bytes thus
    // include zeros and high values, and a lost or shifted piece shows in the comparison.
    for (int i = 0; i < 600; ++i) reply.push_back(static_cast<char>(i * 31));
    qv::test::RawListener printer(reply, 3);
    ScriptRoundTrip(stream_.get(), printer, std::string("\0J\0", 3));

    // By its interface: of each read only the bytes read arrive; the rest of the buffer is left alone.
    std::vector<BYTE> buf(256, 0xEE);
    LONG n = 0;
    ASSERT_EQ(S_OK, stream_->Read(100, buf.data(), 2000, &n));
    ASSERT_EQ(100, n);
    EXPECT_EQ(0, std::memcmp(buf.data(), reply.data(), 100));
    EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](BYTE b) { return b == 0xEE; }));
    // By name: a VARIANT by reference receives exactly the bytes read.
    VARIANT got;
    VariantInit(&got);
    qv::Variant count;
    // Begins with the 100 bytes already read through the interface; the loop fetches the other
    // 500.
    std::string back(reinterpret_cast<char*>(buf.data()), 100);
    while (back.size() < reply.size()) {
        ASSERT_EQ(S_OK, ScriptCall(stream_.get(), u"Read", {VarI4(1000), VarRef(&got), VarI4(2000)}, count.put()));
        // TCP keeps no message boundaries, so the rest may come in several pieces. An early end
        // would give 0 bytes, and without this check the loop would never finish.
        ASSERT_GT(count.v.lVal, 0);
        std::string part = BytesIn(got);
        EXPECT_EQ(static_cast<size_t>(count.v.lVal), part.size());
        back += part;
        // Frees this round's array, so the next Read is given an empty VARIANT.
        VariantClear(&got);
    }
    EXPECT_TRUE(back == reply);
    // A null buffer reaches the object as null.
    EXPECT_EQ(E_FAIL, stream_->Write(4, nullptr, 100, &n));
    EXPECT_EQ(E_FAIL, stream_->Read(4, nullptr, 100, &n));
    EXPECT_EQ(S_OK, stream_->Close());
}

namespace {

// Hello, the data stream's class object, and an object of it: its oid (0 on failure).
uint64_t HelloWithStream(int fd) {
    if (!qv::test::WireHello(fd)) return 0;
    uint64_t factory = qv::test::WireActivate(fd, CLSID_DataStreamWrapper, 1);
    // Creating needs the class object's oid from the activation before it, so a failed activation
    // is passed on as 0 and not used as an oid.
    return factory ? qv::test::WireCreate(fd, factory, IID_IDataStream, 2) : 0;
}

std::string HostSocket() { return qv::test::ServerSocket(APPID_ComponentHost); }

}  // namespace

TEST_F(DataStreamInHost, TheHostRefusesLengthsBeyondTheirBuffers) {
    // Speaks to the host over a raw socket, because the lengths below must disagree with their
    // buffers and the interface's own proxy would build the message itself.
    int fd = qv::test::WireConnect(HostSocket());
    ASSERT_GE(fd, 0);
    uint64_t oid = HelloWithStream(fd);
    ASSERT_NE(0u, oid);
    // Write is slot 8 ([in] size, [in] buffer, [in] time-out), Read slot 9 (the buffer is not sent).
    struct Case {
        const char* name;
        uint16_t slot;
        LONG size;
        // -2 sends a null buffer of length 0; a positive value sends that many bytes, whatever
        // size claims.
        long bytes;  // -1: no buffer sent (Read)
        HRESULT want;
    } cases[] = {
        {"a write of the whole buffer reaches the stream (not created: E_FAIL)", 8, 4, 4, E_FAIL},
        {"a write longer than its buffer", 8, 100, 10, E_INVALIDARG},
        {"a write of a negative length", 8, -1, 4, E_INVALIDARG},
        {"a null buffer with a length reaches the stream", 8, 4, -2, E_FAIL},
        {"a read no answer could carry", 9, static_cast<LONG>(qv::rpc::kMaxMessage), -1, E_INVALIDARG},
        {"a read of a negative length", 9, -5, -1, E_INVALIDARG},
        {"a read of an ordinary length reaches the stream", 9, 4096, -1, E_FAIL},
    };
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::rpc::Writer w;
        // A request opens with 30 bytes: the oid (8), the interface id (16), the slot (2) and a
        // 32-bit zero (4). The arguments follow in order, the integers each behind a type tag.
        w.U64(oid);
        w.Guid(IID_IDataStream);
        w.U16(c.slot);
        w.U32(0);
        w.U16(VT_I4);
        w.U32(static_cast<uint32_t>(c.size));
        if (c.slot == 8) {
            std::string data(c.bytes > 0 ? c.bytes : 0, 'x');
            qv::rpc::PutBytes(w, c.bytes == -2 ? nullptr : data.data(), data.size());
        }
        w.U16(VT_I4);
        w.U32(100);
        std::vector<uint8_t> body;
        ASSERT_TRUE(qv::test::WireSend(fd, w, qv::rpc::kRequest, ++id));
        EXPECT_EQ(c.want, qv::test::WireAnswer(fd, &body));
    }
    // A buffer that is not a one-dimensional byte array is a malformed message: the connection ends.
    qv::rpc::Writer w;
    w.U64(oid);
    w.Guid(IID_IDataStream);
    w.U16(8);
    w.U32(0);
    w.U16(VT_I4);
    w.U32(4);
    // The array is written by hand, since PutBytes would make a proper byte array: its element
    // type is VT_I4.
    w.U16(VT_ARRAY);
    w.U16(VT_I4);
    w.U16(1);
    w.U32(1);
    w.U32(0);
    w.U32(7);
    w.U16(VT_I4);
    w.U32(100);
    std::vector<uint8_t> body;
    ASSERT_TRUE(qv::test::WireSend(fd, w, qv::rpc::kRequest, ++id));
    // Here 1 stands for a connection that ended without an answer; it is not a result sent by the
    // host.
    EXPECT_EQ(1, qv::test::WireAnswer(fd, &body));
    close(fd);
    // Other clients go on.
    EXPECT_EQ(E_FAIL, stream_->Close());
}

// A peer answering a read with more bytes than the caller's buffer holds.
class LyingServer {
public:
    LyingServer() {
        // Takes the socket path of the component host, so an activation in this process connects
        // here.
        std::string path = HostSocket();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind fails when the path already exists, so a socket file left there has to go first.
        unlink(path.c_str());
        // The thread starts once the socket listens; if that fails, thread_ stays unjoinable,
        // which the destructor checks. All members, served_ included, exist by the time this body
        // runs.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~LyingServer() {
        // The order matters. stop_ is set before shutdown wakes accept4, so Run ends. Run is
        // joined before served_ is walked, because it appends to that vector. The descriptor is
        // closed last, so its number cannot be reused while a thread still accepts on it.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (auto& t : served_) t.join();
        close(fd_);
    }
    // How many bytes a read is answered with, whatever the caller asked for. Atomic, because the
    // serving threads load it.
    std::atomic<long> answerBytes{100};

private:
    void Run() {
        while (!stop_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            served_.emplace_back([this, c] { Serve(c); });
        }
    }
    static void Reply(int fd, uint32_t callId, const std::function<void(qv::rpc::Writer&)>& body) {
        qv::rpc::Writer w;
        body(w);
        // The reply carries the request's call id, by which the caller matches it to its call.
        qv::test::WireSend(fd, w, qv::rpc::kReply, callId);
    }
    void Serve(int fd) {
        // A receive gives up after 100 ms, so a quiet connection still looks at stop_ about ten
        // times a second and the destructor's join does not hang.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        qv::rpc::FrameHeader h;
        std::vector<uint8_t> body;
        bool greeted = false;
        while (!stop_) {
            bool got = false;
            try {
                got = qv::rpc::RecvFrame(fd, &h, &body);
            } catch (const qv::rpc::WireError&) {
                break;
            }
            if (!got) {
                // A time-out is no end: the loop goes round again. Other failures and a closed
                // connection leave it.
                if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                break;
            }
            if (h.kind == qv::rpc::kHello && !greeted) {
                greeted = true;
                qv::rpc::Writer w;
                w.U32(qv::rpc::kProtocolVersion);
                uint8_t token[16] = {7};
                w.Raw(token, 16);
                w.U32(static_cast<uint32_t>(getpid()));
                qv::test::WireSend(fd, w, qv::rpc::kWelcome, 0);
            } else if (h.kind == qv::rpc::kActivate) {
                // The requested class is not looked at: each activation gets oid 1 as its class
                // factory.
                Reply(fd, h.callId, [](qv::rpc::Writer& w) {
                    w.U32(S_OK);
                    w.U32(0);
                    w.U8(1);
                    w.U64(1);
                    w.Guid(IID_IClassFactory);
                });
            } else if (h.kind == qv::rpc::kRequest && body.size() >= 30) {
                uint64_t oid;
                uint16_t slot;
                // The oid is at offset 0 and the interface id takes the next 16 bytes, so the slot
                // is at 24. The size check above covers both reads, and memcpy avoids relying on
                // alignment.
                std::memcpy(&oid, body.data(), 8);
                std::memcpy(&slot, body.data() + 24, 2);
                // Loaded once, so the data and the count reported after it agree within a reply.
                long bytes = answerBytes;
                Reply(fd, h.callId, [&](qv::rpc::Writer& w) {
                    w.U32(S_OK);
                    if (oid == 1 && slot == 3) {  // CreateInstance
                        w.U8(1);
                        w.U8(1);
                        // Oid 2 names the stream from here on; the read branch below looks for it.
                        w.U64(2);
                        w.Guid(IID_IDataStream);
                    } else if (oid == 2 && slot == 9) {  // Read
                        w.U8(1);
                        // The size the caller asked for is never read from the request, so 100
                        // bytes go out even for a buffer of 10.
                        std::string data(static_cast<size_t>(bytes), 'L');
                        qv::rpc::PutBytes(w, data.data(), data.size());
                        w.U16(VT_I4);
                        w.U32(static_cast<uint32_t>(bytes));
                    } else {
                        w.U8(0);
                    }
                    w.U8(0);  // no error object
                });
            }
        }
        close(fd);
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> served_;
};

TEST_F(DataStreamTest, AnAnswerLargerThanTheBufferIsRefused) {
    // The server must listen before the object is requested. Being declared first, it also
    // outlives the proxy, which is released while there is still a peer.
    LyingServer server;
    qv::ComPtr<IDataStream> remote;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DataStreamWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDataStream, remote.put_void()));
    // An answer that fits is taken.
    std::vector<BYTE> fits(200, 0);
    LONG n = 0;
    EXPECT_EQ(S_OK, remote->Read(static_cast<LONG>(fits.size()), fits.data(), 100, &n));
    EXPECT_EQ(100, n);
    // The answer's 100 bytes fill indexes 0 to 99; index 100 keeps its zero.
    EXPECT_EQ('L', fits[99]);
    EXPECT_EQ(0, fits[100]);
    // One of 100 bytes for a buffer of 10 is never written into it.
    std::vector<BYTE> small(10, 0);
    // The oversized answer fails the whole call; it is not cut down to the 10 bytes that would
    // fit.
    EXPECT_EQ(RPC_E_DISCONNECTED, remote->Read(static_cast<LONG>(small.size()), small.data(), 100, &n));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](BYTE b) { return b == 0; }));
}
