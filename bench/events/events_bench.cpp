// Deliveries of software events to N clients (1, 10, 100) through the
// notification queue and its four notifiers, to the test consumer in this
// process: deliveries per second, and the time from Deliver to the first
// consumer call. The floor: creating the consumer by ProgID and calling it,
// the least one delivery does. Across processes: events posted from here
// to the event manager in the component host, delivered back to a sink
// here, with the CPU both processes spend per event. And 1 or 100 client
// processes of that manager beside as many of a private message bus, one
// sender each: deliveries per second, the median latency of a delivery and
// of an event's last client, and the CPU of the process between per
// delivery.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#ifdef QV_BENCH_DBUS
#include <dbus/dbus.h>
#endif
#include "EventService.h"
#include "Events.h"
#include "Notification.h"
#include "SoftwareEvents.h"
#include "bench_main.h"
#include "base/strconv.h"
#include "HostServices.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "component_host.h"
#include "event_fixture.h"
#include "qvtest.h"

namespace {

class Counter final : public qv::ComObject<Counter, IPUComBaseClient> {
public:
    HRESULT Deliver(BSTR, BSTR* exc) override {
        if (exc) *exc = nullptr;
        int64_t now = std::chrono::steady_clock::now().time_since_epoch().count(), none = 0;
        first_.compare_exchange_strong(none, now);  // taken at the call, not when a waiter wakes
        std::lock_guard<std::mutex> l(lock_);
        if (++count_ >= target_) changed_.notify_all();  // the waiter wakes once, not per call
        return S_OK;
    }
    // The time of the first call since the last reset.
    void ResetFirst() { first_ = 0; }
    std::chrono::steady_clock::time_point First() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(first_.load()));
    }
    // Waits until count reaches n (5 s at most).
    bool WaitFor(long n) {
        std::unique_lock<std::mutex> l(lock_);
        target_ = n;
        return changed_.wait_for(l, std::chrono::seconds(5), [&] { return count_ >= n; });
    }
    long count() {
        std::lock_guard<std::mutex> l(lock_);
        return count_;
    }

private:
    ~Counter() override = default;
    std::mutex lock_;
    std::condition_variable changed_;
    long count_ = 0;
    long target_ = 0;
    std::atomic<int64_t> first_{0};
};

struct World {
    qv::test::ScopedRoot root;
    qv::ComPtr<IEventRelay> relay;
    qv::ComPtr<Counter> sink;
    bool ok = false;
    World() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ok = qv::test::RegisterModule("qvxml") && qv::test::RegisterModule("QvEventFixture") &&
             SUCCEEDED(CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_INPROC_SERVER, IID_IEventRelay, relay.put_void())) &&
             events::StartService() == S_OK;
        Counter* c = new Counter();
        c->AddRef();
        sink.attach(c);
        qv::Bstr cookie(u"k");
        ok = ok && SUCCEEDED(relay->Attach(cookie.get(), sink.get()));
    }
    // The event "B<n>" with n clients.
    std::u16string Event(int n) {
        std::u16string name = u"B" + qv::ToUtf16(std::to_string(n));
        if (!made_[n]) {
            for (int i = 0; i < n; ++i) {
                std::u16string id, error;
                events::LocalTime aging;
                events::SoftwareEventManager::Instance().Subscribe(
                    {nullptr, u"<SoftwareEvent><EventName>" + name + u"</EventName><NotificationInfo><Notify><Client>"
                              u"progID:RADIZ.TestEventConsumer</Client><ClientCookie>k</ClientCookie></Notify>"
                              u"</NotificationInfo></SoftwareEvent>"},
                    &id, &error, &aging);
            }
            made_[n] = true;
        }
        return u"<SoftwareEvent><Properties><SubscriptionID>" + name + u"</SubscriptionID></Properties><Payload>1</Payload></SoftwareEvent>";
    }

private:
    bool made_[101] = {};
};

World& TheWorld() {
    static World* w = new World();
    return *w;
}

// Deliveries per second: 100 events of n clients per iteration.
void BM_Deliveries(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError("no world");
    const int n = static_cast<int>(state.range(0));
    const std::u16string ev = w.Event(n);
    const int events = 1000 / n < 10 ? 10 : 1000 / n;
    for (auto _ : state) {
        long target = w.sink->count() + static_cast<long>(events) * n;
        for (int i = 0; i < events; ++i) events::SendNotification({ev, 0});
        if (!w.sink->WaitFor(target)) return state.SkipWithError("lost deliveries");
    }
    state.SetItemsProcessed(state.iterations() * events * n);
}
BENCHMARK(BM_Deliveries)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// From Deliver to the first consumer call of one event (n clients).
void BM_Latency(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError("no world");
    const int n = static_cast<int>(state.range(0));
    const std::u16string ev = w.Event(n);
    for (auto _ : state) {
        long before = w.sink->count();
        w.sink->ResetFirst();
        auto t0 = std::chrono::steady_clock::now();
        events::SendNotification({ev, 0});
        if (!w.sink->WaitFor(before + n)) return state.SkipWithError("lost delivery");
        state.SetIterationTime(std::chrono::duration<double>(w.sink->First() - t0).count());
    }
}
BENCHMARK(BM_Latency)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The floor: one consumer made by ProgID and called with a document.
void BM_ConsumerAlone(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError("no world");
    qv::Bstr doc(u"<SoftwareEvent><Properties><SubscriptionID>B1_x</SubscriptionID><ClientCookie>k</ClientCookie>"
                 u"</Properties></SoftwareEvent>");
    for (auto _ : state) {
        qv::ComPtr<IPUComBaseClient> c;
        qv::CreateByProgId(VIPROGID_TestEventConsumer, c);
        BSTR exc = nullptr;
        c->Deliver(doc.get(), &exc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsumerAlone)->Unit(benchmark::kMicrosecond);

// CPU seconds of a process so far.
double ProcessCpu(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t at = line.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream rest(line.substr(at + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The event manager and the relay in the component host of the bench's
// root, with one subscriber whose deliveries reach a sink here.
struct HostWorld {
    qv::ComPtr<IEventManagerEx> em;
    qv::ComPtr<IPUComBaseClient> poster;  // the same manager, as posters call it
    qv::ComPtr<IEventRelay> relay;
    qv::ComPtr<Counter> sink;
    pid_t host = 0;
    bool ok = false;
    HostWorld() {
        if (!TheWorld().ok) return;
        ok = qv::test::RegisterModule("qvliTickets") && qv::test::RegisterModule("qvliEvents") &&
             qv::test::RegisterComponentHost() && SUCCEEDED(qv::CreateByProgId(VIPROGID_EventMgr, em)) &&
             SUCCEEDED(em.As(poster)) &&
             SUCCEEDED(CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay.put_void()));
        ULONG pid = 0;
        ok = ok && SUCCEEDED(relay->Pid(&pid)) && static_cast<pid_t>(pid) != getpid();
        host = static_cast<pid_t>(pid);
        Counter* c = new Counter();
        c->AddRef();
        sink.attach(c);
        qv::Bstr cookie(u"h"), info(u"<SoftwareEvent><EventName>H1</EventName><NotificationInfo><Notify><Client>"
                                    u"progID:RADIZ.TestEventConsumer</Client><ClientCookie>h</ClientCookie></Notify>"
                                    u"</NotificationInfo><Persisted>false</Persisted></SoftwareEvent>"),
            type(u"SOF");
        BSTR exc = nullptr, id = nullptr;
        ok = ok && SUCCEEDED(relay->Attach(cookie.get(), sink.get())) &&
             em->Subscribe(nullptr, info.get(), type.get(), &exc, &id) == S_OK;
        SysFreeString(exc);
        SysFreeString(id);
        std::atexit([] { qv::test::EndComponentHosts(); });
    }
};

HostWorld& TheHostWorld() {
    static HostWorld* w = new HostWorld();
    return *w;
}

double OwnCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Events posted to the host and delivered back here, 200 per iteration:
// events per second, and the CPU microseconds per event of this process
// and of the host.
void BM_HostDeliveries(benchmark::State& state) {
    HostWorld& w = TheHostWorld();
    if (!w.ok) return state.SkipWithError("no host");
    constexpr int kEvents = 200;
    qv::Bstr doc(u"<SoftwareEvent><Properties><SubscriptionID>H1</SubscriptionID></Properties><Payload>1</Payload></SoftwareEvent>");
    double own0 = OwnCpu(), host0 = ProcessCpu(w.host);
    for (auto _ : state) {
        long target = w.sink->count() + kEvents;
        for (int i = 0; i < kEvents; ++i) {
            BSTR exc = nullptr;
            HRESULT hr = w.poster->Deliver(doc.get(), &exc);
            SysFreeString(exc);
            if (hr != S_OK) return state.SkipWithError("Deliver failed");
        }
        if (!w.sink->WaitFor(target)) return state.SkipWithError("lost deliveries");
    }
    const double events = static_cast<double>(state.iterations()) * kEvents;
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["own_cpu_us"] = (OwnCpu() - own0) * 1e6 / events;
    state.counters["host_cpu_us"] = (ProcessCpu(w.host) - host0) * 1e6 / events;
}
BENCHMARK(BM_HostDeliveries)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 100 client processes ------------------------------------------------
// Each client is a process of its own (this program started as a child),
// subscribed through the event manager in the component host, or matching
// the signals of a private message bus; one sender here. The clients write
// when each event reached them into a shared map, from which the bench
// takes the median latency of a delivery and that of an event's last client.

constexpr int kClients = 100;  // at most
constexpr int kSlots = 4096;  // events remembered, by number modulo

struct Shared {
    std::atomic<uint32_t> ready;
    std::atomic<uint32_t> stop;
    std::atomic<uint64_t> delivered;
    int64_t sent[kSlots];
    int64_t got[kClients][kSlots];
};

int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

Shared* MapShared(const std::string& path, bool create) {
    int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
    if (fd < 0) return nullptr;
    if (create && ftruncate(fd, sizeof(Shared)) != 0) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Shared*>(p);
}

// The event number in "<Payload>n</Payload>".
long PayloadNumber(const char16_t* doc) {
    if (!doc) return -1;
    std::u16string_view d(doc);
    size_t at = d.find(u"<Payload>");
    if (at == std::u16string_view::npos) return -1;
    long n = 0;
    for (at += 9; at < d.size() && d[at] >= u'0' && d[at] <= u'9'; ++at) n = n * 10 + (d[at] - u'0');
    return n;
}

void Record(Shared* m, int client, long n) {
    if (n < 0) return;
    m->got[client][n % kSlots] = Now();
    m->delivered.fetch_add(1, std::memory_order_release);
}

// Event n of the subscription of the clients of a case of `clients`.
std::u16string ProcessEvent(int clients, long n) {
    return u"<SoftwareEvent><Properties><SubscriptionID>P" + qv::ToUtf16(std::to_string(clients)) +
           u"</SubscriptionID></Properties><Payload>" + qv::ToUtf16(std::to_string(n)) + u"</Payload></SoftwareEvent>";
}

class Recorder final : public qv::ComObject<Recorder, IPUComBaseClient> {
public:
    Recorder(Shared* m, int client) : m_(m), client_(client) {}
    HRESULT Deliver(BSTR doc, BSTR* exc) override {
        if (exc) *exc = nullptr;
        Record(m_, client_, PayloadNumber(doc));
        return S_OK;
    }

private:
    ~Recorder() override = default;
    Shared* m_;
    int client_;
};

// A client of the event manager: args the shared map, the client's number
// and how many clients its case has.
QV_CHILD(events_client) {
    if (args.size() != 3) return 2;
    Shared* m = MapShared(args[0], false);
    const int client = std::stoi(args[1]);
    if (!m) return 3;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qv::ComPtr<IEventManagerEx> em;
    qv::ComPtr<IEventRelay> relay;
    if (FAILED(qv::CreateByProgId(VIPROGID_EventMgr, em)) ||
        FAILED(CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay.put_void())))
        return 4;
    qv::ComPtr<Recorder> sink;
    sink.attach(new Recorder(m, client));
    sink->AddRef();
    const std::u16string cookie = u"p" + qv::ToUtf16(args[2]) + u"_" + qv::ToUtf16(args[1]);  // one relay for every case
    qv::Bstr c(cookie.c_str()), type(u"SOF"),
        info((u"<SoftwareEvent><EventName>P" + qv::ToUtf16(args[2]) + u"</EventName><NotificationInfo><Notify><Client>progID:RADIZ.TestEventConsumer"
              u"</Client><ClientCookie>" + cookie + u"</ClientCookie></Notify></NotificationInfo><Persisted>false</Persisted>"
              u"</SoftwareEvent>").c_str());
    BSTR exc = nullptr, id = nullptr;
    if (FAILED(relay->Attach(c.get(), sink.get())) || em->Subscribe(nullptr, info.get(), type.get(), &exc, &id) != S_OK) return 5;
    SysFreeString(exc);
    m->ready.fetch_add(1);
    while (!m->stop.load()) usleep(20000);
    exc = nullptr;
    em->Unsubscribe(type.get(), id, &exc);
    SysFreeString(exc);
    SysFreeString(id);
    relay->Detach(c.get());
    return 0;
}

#ifdef QV_BENCH_DBUS
constexpr char kBusInterface[] = "qv.bench.Events";

// A client of the bus: args the shared map, the client's number, how many
// clients its case has and the bus address.
QV_CHILD(bus_client) {
    if (args.size() != 4) return 2;
    Shared* m = MapShared(args[0], false);
    const int client = std::stoi(args[1]);
    if (!m) return 3;
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* bus = dbus_connection_open_private(args[3].c_str(), &err);
    if (!bus || !dbus_bus_register(bus, &err)) return 4;
    dbus_bus_add_match(bus, "type='signal',interface='qv.bench.Events'", &err);
    if (dbus_error_is_set(&err)) return 5;
    dbus_connection_flush(bus);
    m->ready.fetch_add(1);
    while (!m->stop.load()) {
        dbus_connection_read_write(bus, 50);
        while (DBusMessage* msg = dbus_connection_pop_message(bus)) {
            const char* text = nullptr;
            if (dbus_message_is_signal(msg, kBusInterface, "Event") &&
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
                Record(m, client, PayloadNumber(qv::ToUtf16(text).c_str()));
            dbus_message_unref(msg);
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return 0;
}
#endif

// The clients of one case and their shared map; ended at exit.
struct Peers {
    Shared* m = nullptr;
    std::vector<qv::test::Child> children;
    bool ok = false;
    int clients = 0;
    long next = 0;  // the next event's number
    bool Start(const char* entry, int n, const std::vector<std::string>& extra) {
        clients = n;
        const std::string path = std::string(std::getenv("QV_ROOT")) + "/" + entry + std::to_string(n) + ".map";
        m = MapShared(path, true);
        if (!m) return false;
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> args = {path, std::to_string(i), std::to_string(n)};
            args.insert(args.end(), extra.begin(), extra.end());
            children.push_back(qv::test::StartChild(entry, args));
        }
        return ok = qv::test::WaitUntil([&] { return m->ready.load() == static_cast<uint32_t>(n); }, 120000);
    }
    void Stop() {
        if (!m) return;
        m->stop = 1;
        for (auto& c : children) c.Wait(5000);
        children.clear();
    }
    // Waits until n deliveries have arrived in all (10 s at most).
    bool WaitDelivered(uint64_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m->delivered.load(std::memory_order_acquire) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(20);  // not spinning: the clients need the CPUs
        }
        return true;
    }
    // Latencies (ns) of events [from, to): every delivery's, and each event's last one.
    void Latencies(long from, long to, std::vector<int64_t>* all, std::vector<int64_t>* last) const {
        for (long n = from; n < to; ++n) {
            int64_t worst = 0;
            for (int i = 0; i < clients; ++i) {
                int64_t l = m->got[i][n % kSlots] - m->sent[n % kSlots];
                all->push_back(l);
                worst = std::max(worst, l);
            }
            last->push_back(worst);
        }
    }
};

double Median(std::vector<int64_t> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return static_cast<double>(v[v.size() / 2]);
}

// One run of a case: mode 0 sends bursts of 20 events (deliveries per
// second); mode 1 sends one event at a time, each after the last one's
// deliveries. send(n) posts event n; cpu() the CPU seconds of the process
// between sender and clients (the host, the bus daemon).
template <class SendFn, class CpuFn>
void RunPeers(benchmark::State& state, Peers& p, SendFn send, CpuFn cpu) {
    const int burst = state.range(0) == 0 ? 20 : 1;
    std::vector<int64_t> all, last;
    const double cpu0 = cpu();
    uint64_t events = 0;
    for (auto _ : state) {
        const long first = p.next;
        const uint64_t target = p.m->delivered.load() + static_cast<uint64_t>(burst) * p.clients;
        for (int i = 0; i < burst; ++i) {
            const long n = p.next++;
            p.m->sent[n % kSlots] = Now();
            if (!send(n)) return state.SkipWithError("send failed");
        }
        if (!p.WaitDelivered(target)) return state.SkipWithError("lost deliveries");
        p.Latencies(first, p.next, &all, &last);
        events += static_cast<uint64_t>(burst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(events) * p.clients);
    state.counters["median_us"] = Median(all) / 1e3;
    state.counters["last_us"] = Median(last) / 1e3;
    state.counters["mid_cpu_us"] = (cpu() - cpu0) * 1e6 / static_cast<double>(events * p.clients);
}

// The clients of the case of n clients (1 or 100), started on first use; ended at exit.
Peers* gComPeers[2];
Peers& ComPeers(int n) {
    Peers*& p = gComPeers[n == 1 ? 0 : 1];
    if (!p) {
        p = new Peers();
        static const int ended = std::atexit([] {
            for (Peers* q : gComPeers)
                if (q) q->Stop();
        });
        (void)ended;
        if (TheHostWorld().ok) p->Start("events_client", n, {});
    }
    return *p;
}

// Client processes (the second argument) of the event manager in the component host.
void BM_ProcessDeliveries(benchmark::State& state) {
    HostWorld& w = TheHostWorld();
    const int clients = static_cast<int>(state.range(1));
    Peers& p = ComPeers(clients);
    if (!w.ok || !p.ok) return state.SkipWithError("no clients");
    RunPeers(
        state, p,
        [&](long n) {
            qv::Bstr doc(ProcessEvent(clients, n).c_str());
            BSTR exc = nullptr;
            HRESULT hr = w.poster->Deliver(doc.get(), &exc);
            SysFreeString(exc);
            return hr == S_OK;
        },
        [&] { return ProcessCpu(w.host); });
}
BENCHMARK(BM_ProcessDeliveries)->ArgsProduct({{0, 1}, {1, kClients}})->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_DBUS
// A private bus daemon (its own configuration and socket in the root) and
// n client processes matching its signals; the sender's own connection.
struct BusWorld {
    Peers peers;
    pid_t daemon = 0;
    DBusConnection* bus = nullptr;
    bool ok = false;
    explicit BusWorld(int n) {
        if (!TheWorld().ok) return;
        const std::string root = std::getenv("QV_ROOT"), name = "bus" + std::to_string(n);
        std::ofstream(root + "/" + name + ".conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << root << "/" << name << ".socket</listen><auth>EXTERNAL</auth>"
            << "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string conf = "--config-file=" + root + "/" + name + ".conf";
        char prog[] = "dbus-daemon", print[] = "--print-address", nofork[] = "--nofork";
        char* argv[] = {prog, conf.data(), print, nofork, nullptr};
        int rc = posix_spawnp(&daemon, prog, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string address;
        char c;
        while (rc == 0 && read(out[0], &c, 1) == 1 && c != '\n') address += c;
        close(out[0]);
        if (rc != 0 || address.empty()) return;
        DBusError err;
        dbus_error_init(&err);
        bus = dbus_connection_open_private(address.c_str(), &err);
        if (!bus || !dbus_bus_register(bus, &err)) return;
        ok = peers.Start("bus_client", n, {address});
    }
    void End() {
        peers.Stop();
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            bus = nullptr;
        }
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }
};

// The bus of the case of n clients (1 or 100), started on first use; ended at exit.
BusWorld* gBusWorlds[2];
BusWorld& TheBusWorld(int n) {
    BusWorld*& w = gBusWorlds[n == 1 ? 0 : 1];
    if (!w) {
        static const int ended = std::atexit([] {
            for (BusWorld* b : gBusWorlds)
                if (b) b->End();
        });
        (void)ended;
        w = new BusWorld(n);
    }
    return *w;
}

// The same payload as a signal of the bus to its client processes.
void BM_BusDeliveries(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(1));
    BusWorld& w = TheBusWorld(clients);
    if (!w.ok) return state.SkipWithError("no bus");
    RunPeers(
        state, w.peers,
        [&](long n) {
            std::string text = qv::ToUtf8(ProcessEvent(clients, n));
            const char* arg = text.c_str();
            DBusMessage* msg = dbus_message_new_signal("/qv/bench", kBusInterface, "Event");
            bool sent = msg && dbus_message_append_args(msg, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID) &&
                        dbus_connection_send(w.bus, msg, nullptr);
            if (msg) dbus_message_unref(msg);
            dbus_connection_flush(w.bus);
            return sent;
        },
        [&] { return ProcessCpu(w.daemon); });
}
BENCHMARK(BM_BusDeliveries)->ArgsProduct({{0, 1}, {1, kClients}})->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) { return qv::bench::ChildOrBenchmarks(argc, argv); }
