// What any connection can take from the host: memory for a frame is taken as
// its bytes come, connections and the threads serving calls are bounded,
// and a thread the host cannot have fails a call or a connection, never
// the host.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include "com/rpc/wire.h"
#include "remote_support.h"
#include "wire_client.h"

using namespace remote;

namespace {

constexpr long kMB = 1024;  // /proc counts in kB

// A number from /proc/<pid>/status ("VmRSS", "Threads"...), -1 when missing.
long StatusOf(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// The largest value the field takes within ms (sampled), or once it exceeds over.
long PeakOf(pid_t pid, const std::string& field, long over, unsigned ms) {
    long peak = -1;
    qv::test::WaitUntil([&] {
        peak = std::max(peak, StatusOf(pid, field));
        return peak > over;
    }, ms);
    return peak;
}

// Makes room for n more descriptors in this process; false when the limit stays too low.
bool RoomForDescriptors(size_t n) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    rlim_t want = static_cast<rlim_t>(n) + 256;
    if (rl.rlim_cur >= want) return true;
    if (rl.rlim_max < want) return false;
    rl.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

std::string SocketPath() { return qv::rpc::ServerFolder() + "/7A3C2B10-5D4E-4F60-8A1B-2C3D4E5F6002.sock"; }

struct Sockets {
    std::vector<int> fds;
    ~Sockets() { CloseAll(); }
    void CloseAll() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
};

// Opens n connections to the host into peers, each saying hello when asked:
// how many the host welcomed, -1 when one could not connect.
int OpenPeers(Sockets& peers, int n, bool hello) {
    int welcomed = 0;
    for (int i = 0; i < n; ++i) {
        int fd = qv::test::WireConnect(SocketPath());
        if (fd < 0) return -1;
        peers.fds.push_back(fd);
        welcomed += hello && qv::test::WireHello(fd);
    }
    return welcomed;
}

bool SendHeader(int fd, uint32_t size, uint8_t kind) {
    qv::rpc::FrameHeader h{size, kind, 0, 0, 1};
    return qv::rpc::SendAll(fd, &h, sizeof h);
}

// A call of IRemoteHub::Sleep on the hub HelloWithObject made, sent without waiting.
bool SendSleep(int fd, int32_t ms, uint32_t callId) {
    qv::rpc::Writer w;
    w.U64(2);
    w.Guid(IID_IRemoteHub);
    w.U16(16);  // Sleep
    w.U32(0);
    w.U16(VT_I4);
    w.U32(static_cast<uint32_t>(ms));
    return qv::test::WireSend(fd, w, qv::rpc::kRequest, callId);
}

bool HelloWithObject(int fd) {
    return qv::test::WireHello(fd) && qv::test::WireActivate(fd, CLSID_QvRemoteHub, 7) == 1 &&
           qv::test::WireCreate(fd, 1, IID_IRemoteHub, 8) == 2;
}

// Reads the answers to n calls: how many succeeded and how many were
// refused; false when an answer is missing or neither.
bool CountAnswers(int fd, int n, int* ok, int* refused) {
    *ok = *refused = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> body;
        HRESULT hr = qv::test::WireAnswer(fd, &body);
        if (hr == S_OK) ++*ok;
        else if (hr == E_OUTOFMEMORY) ++*refused;
        else return false;
    }
    return true;
}

// A call from a thread of its own, so over a connection made for it.
HRESULT CallFromNewThread(IRemoteHub* hub, LONG* pid) {
    HRESULT hr = E_FAIL;
    std::thread([&] { hr = hub->ProcessId(pid); }).join();
    return hr;
}

class LimitsTest : public RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        ASSERT_EQ(S_OK, CreateHub(hub_));
        LONG pid = 0;
        ASSERT_EQ(S_OK, hub_->ProcessId(&pid));
        host_ = static_cast<pid_t>(pid);
    }
    // The host still runs, the same one, and serves an old connection and a new one.
    void ExpectServed() {
        LONG pid = 0;
        EXPECT_EQ(S_OK, hub_->ProcessId(&pid));
        EXPECT_EQ(host_, pid);
        EXPECT_TRUE(qv::test::WaitUntil([&] { return CallFromNewThread(hub_.get(), &pid) == S_OK; }, 3000));
        EXPECT_EQ(host_, pid);
    }
    // A raw connection that said hello and holds the hub as object 2; -1 on failure.
    int ConnectWithHub() {
        int fd = qv::test::WireConnect(SocketPath());
        if (fd < 0) return -1;
        sockets_.fds.push_back(fd);
        return HelloWithObject(fd) ? fd : -1;
    }
    qv::ComPtr<IRemoteHub> hub_;
    pid_t host_ = 0;
    Sockets sockets_;
};

TEST_F(LimitsTest, AnnouncedBodiesTakeMemoryOnlyAsTheirBytesCome) {
    struct Case {
        const char* name;
        bool hello;
        size_t sent;  // body bytes sent before stalling
    };
    const Case cases[] = {
        {"before the hello", false, 0},
        {"after the hello", true, 0},
        {"after the hello, part of the body sent", true, 128 << 10},
    };
    constexpr uint32_t kAnnounced = 32u << 20;
    constexpr int kPeers = 64;
    const std::vector<uint8_t> part(128 << 10, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long before = StatusOf(host_, "VmRSS");
        ASSERT_GT(before, 0);
        Sockets peers;
        ASSERT_EQ(c.hello ? kPeers : 0, OpenPeers(peers, kPeers, c.hello));
        for (int fd : peers.fds) {
            ASSERT_TRUE(SendHeader(fd, kAnnounced, c.hello ? qv::rpc::kRequest : qv::rpc::kHello));
            ASSERT_TRUE(qv::rpc::SendAll(fd, part.data(), c.sent));
        }
        long peak = PeakOf(host_, "VmRSS", before + 100 * kMB, 600);
        EXPECT_LT(peak - before, 100 * kMB) << "kB resident before: " << before;
        // Served meanwhile.
        LONG pid = 0;
        EXPECT_EQ(S_OK, hub_->ProcessId(&pid));
        EXPECT_EQ(S_OK, CallFromNewThread(hub_.get(), &pid));
    }
    ExpectServed();
}

TEST_F(LimitsTest, IdleConnectionsTakeABoundedNumberOfThreads) {
    constexpr int kPeers = 1000;
    if (!RoomForDescriptors(kPeers)) GTEST_SKIP() << "the descriptor limit cannot be raised to " << kPeers + 256;
    struct Case {
        const char* name;
        bool hello;
    };
    const Case cases[] = {{"silent", false}, {"after the hello", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long before = StatusOf(host_, "Threads");
        ASSERT_GT(before, 0);
        Sockets peers;
        // Refused connections are closed at once.
        ASSERT_GE(OpenPeers(peers, kPeers, c.hello), 0) << "after " << peers.fds.size() << ": " << strerror(errno);
        long peak = PeakOf(host_, "Threads", before + 300, 500);
        EXPECT_LT(peak - before, 300);
        LONG pid = 0;
        EXPECT_EQ(S_OK, hub_->ProcessId(&pid));
        EXPECT_EQ(host_, pid);
        peers.CloseAll();
        ExpectServed();
    }
}

TEST_F(LimitsTest, CallsBeyondTheBoundFailAndTheConnectionStays) {
    int fd = ConnectWithHub();
    ASSERT_GE(fd, 0);
    constexpr int kCalls = 300;
    long before = StatusOf(host_, "Threads");
    // Calls long enough that on a loaded machine the last is sent while the first still run.
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(SendSleep(fd, 1500, 100 + i));
    long peak = PeakOf(host_, "Threads", before + 200, 300);
    EXPECT_LT(peak - before, 200);
    LONG pid = 0;
    EXPECT_EQ(S_OK, hub_->ProcessId(&pid));
    int ok = 0, refused = 0;
    ASSERT_TRUE(CountAnswers(fd, kCalls, &ok, &refused)) << ok << " served, " << refused << " refused";
    EXPECT_GT(ok, 0);
    EXPECT_GT(refused, 0);
    // The connection serves the next call.
    ASSERT_TRUE(SendSleep(fd, 0, 9));
    std::vector<uint8_t> body;
    EXPECT_EQ(S_OK, qv::test::WireAnswer(fd, &body));
    ExpectServed();
}

TEST_F(LimitsTest, AThreadTheHostCannotHaveFailsOnlyItsCallOrConnection) {
    int fd = ConnectWithHub();
    ASSERT_GE(fd, 0);
    int ending = qv::test::WireConnect(SocketPath());
    ASSERT_GE(ending, 0);
    sockets_.fds.push_back(ending);
    ASSERT_TRUE(qv::test::WireHello(ending));
    // No room left for a thread's stack in the host's address space.
    rlimit old{};
    ASSERT_EQ(0, prlimit(host_, RLIMIT_AS, nullptr, &old));
    long size = StatusOf(host_, "VmSize");
    ASSERT_GT(size, 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(size + 2 * kMB) * 1024;  // less than a stack
    if (prlimit(host_, RLIMIT_AS, &tight, nullptr) != 0) GTEST_SKIP() << "the host's address space cannot be limited";
    // Calls that need a thread: the first take stacks the host kept from
    // threads that ended, the others fail.
    constexpr int kCalls = 20;
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(SendSleep(fd, 1000, 100 + i));
    // New connections meanwhile: at least the last is closed.
    int welcomed = OpenPeers(sockets_, 10, true);
    ASSERT_GE(welcomed, 0);
    // A call that needs no thread is served.
    LONG pid = 0;
    EXPECT_EQ(S_OK, hub_->ProcessId(&pid));
    // A session ends (its connection's thread with it) while no thread can be had.
    long threads = StatusOf(host_, "Threads");
    shutdown(ending, SHUT_RDWR);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return StatusOf(host_, "Threads") < threads; }, 2000));
    int ok = 0, refused = 0;
    EXPECT_TRUE(CountAnswers(fd, kCalls, &ok, &refused)) << ok << " served, " << refused << " refused";
    EXPECT_GT(refused, 0);
    EXPECT_LT(welcomed, 10);
    ASSERT_EQ(0, prlimit(host_, RLIMIT_AS, &old, nullptr));
    std::vector<uint8_t> body;
    ASSERT_TRUE(SendSleep(fd, 0, 21));
    EXPECT_EQ(S_OK, qv::test::WireAnswer(fd, &body));
    ExpectServed();
}

}  // namespace
