// Events pushed by the simulated printer (qvjcsim, a process of its own) to
// 100 subscriptions that the SOAP job-control transport made with the
// listener as callback: from the printer's Deliver, one connection per event
// as it posts them, through the listener to its consumer here. Deliveries
// per second (goal: at least 2,000), each subscription's count checked: none
// lost, none twice, each to its own.
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include "EventListener.h"
#include "RmtJobControl.h"
#include "bench_root.h"
#include "bench_transport.h"
#include "fs/fs.h"
#include "jcsim_control.h"
#include "peer.h"

namespace {

constexpr int kSubscriptions = 100;
constexpr unsigned kRounds = 10;  // per iteration: 1,000 deliveries

// Counts each subscription's deliveries by the SubscriptionID they carry.
class Consumer {
public:
    bool Deliver(const std::string& body) {
        const size_t at = body.find("SubscriptionID>");
        const size_t end = at == std::string::npos ? at : body.find('<', at);
        std::lock_guard<std::mutex> l(lock_);
        if (end == std::string::npos) {
            ++stray_;
        } else {
            ++counts_[body.substr(at + 15, end - at - 15)];
            ++total_;
        }
        if (total_ >= target_) reached_.notify_all();
        return true;
    }
    bool WaitFor(long n) {
        std::unique_lock<std::mutex> l(lock_);
        target_ = n;
        return reached_.wait_for(l, std::chrono::seconds(20), [&] { return total_ >= n; });
    }
    long total() {
        std::lock_guard<std::mutex> l(lock_);
        return total_;
    }
    // True when every one of ids got exactly n and nothing else arrived.
    bool Each(const std::vector<std::string>& ids, long n) {
        std::lock_guard<std::mutex> l(lock_);
        if (stray_ || counts_.size() != ids.size()) return false;
        for (const auto& id : ids)
            if (counts_[id] != n) return false;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable reached_;
    std::map<std::string, long> counts_;
    long total_ = 0, stray_ = 0, target_ = 0;
};

listener::ListenerSettings OnLoopback() {
    listener::ListenerSettings s;
    s.address = "127.0.0.1";
    return s;
}

struct World {
    World() {
        if (!listening.Start() || !sim.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0"})) abort();
        // The transport gives the printer the listener's port as callback.
        setenv("PUVELK_SOAP_SERVICE_PORT", listening.Port().c_str(), 1);
        const auto entries = qv::bench::LoadTransport(qv::test::ModulePath("qvliSoapJobs"));
        if (!entries.make) abort();
        unmake = entries.unmake;
        client = entries.make();
        client->Initialize("http://127.0.0.1:" + std::to_string(sim.port()) + "/BaseService", RmtSessionInfo{});
        for (int i = 0; i < kSubscriptions; ++i)
            ids.push_back(client->Subscribe("<SubscriptionInfo><EventName>DeviceAlert</EventName><ClientCookie>c" +
                                                std::to_string(i) + "</ClientCookie></SubscriptionInfo>",
                                            "", "progID:RADIZ.TestEventConsumer"));
    }
    ~World() {
        unmake(client);
        sim.Stop();
        listening.Stop();
    }
    qv::bench::Root root{"qvxml", "qvliWssJobs"};
    Consumer consumer;
    listener::EventListener listening{OnLoopback(), [this](const std::string& b) { return consumer.Deliver(b); },
                                      nullptr};
    qv::test::PeerProcess sim;
    RmtJobControl* client = nullptr;
    RmtDemakerFn unmake = nullptr;
    std::vector<std::string> ids;
    long rounds = 0;  // delivered to each subscription so far
};

void BM_PrinterDeliveries(benchmark::State& state) {
    static World world;  // the printer ends with the program
    World* w = &world;
    long events = 0;
    for (auto _ : state) {
        const long target = w->consumer.total() + static_cast<long>(kRounds) * kSubscriptions;
        const std::string answer = qv::test::SimControl(w->sim.port(), "deliver " + std::to_string(kRounds));
        if (answer != "delivered " + std::to_string(kRounds * kSubscriptions) + " failed 0\n")
            return state.SkipWithError(("printer: " + answer).c_str());
        if (!w->consumer.WaitFor(target)) return state.SkipWithError("lost deliveries");
        w->rounds += kRounds;
        events += static_cast<long>(kRounds) * kSubscriptions;
    }
    if (!w->consumer.Each(w->ids, w->rounds)) return state.SkipWithError("a subscription got too few or too many");
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_PrinterDeliveries)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
