// Deliveries of software events to N clients (1, 10, 100) through the
// notification queue and its four notifiers, to the test consumer in this
// process: deliveries per second, and the time from Deliver to the first
// consumer call. The floor: creating the consumer by ProgID and calling it,
// the least one delivery does. Across processes: events posted from here
// to the event manager in the component host, delivered back to a sink
// here, with the CPU both processes spend per event.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include "EventService.h"
#include "Events.h"
#include "Notification.h"
#include "SoftwareEvents.h"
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
    // CPU seconds of the host so far.
    double HostCpu() const {
        std::ifstream f("/proc/" + std::to_string(host) + "/stat");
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
    double own0 = OwnCpu(), host0 = w.HostCpu();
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
    state.counters["host_cpu_us"] = (w.HostCpu() - host0) * 1e6 / events;
}
BENCHMARK(BM_HostDeliveries)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
