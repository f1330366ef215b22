// Job detection over 50 store-backend queues of one device, each with a
// printing job. "Setup": a detector finds the device's queues and opens their
// change notifications (each reads its queue's jobs once); its floor is
// listing the same jobs once through the spool layer. "Through the poll": a
// job is added to one queue at a random point of the poll's period and timed
// until the detector's listener hears the job start, the change found by the
// spool layer's poll thread (every kPollMs, set by the bench) and read by the
// job-start thread; a device whose history ends each job lets the next one
// start again. Its floor: a thread of the bench that lists the same queues
// every kPollMs (EnumJobsW) until it sees the job.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "Content.h"
#include "JobDetector.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/com.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

constexpr int kQueues = 50;
constexpr DWORD kPollMs = 50;
using Clock = std::chrono::steady_clock;

class NoDevice final : public qv::ComObject<NoDevice, IXDMAccess> {
public:
    HRESULT GetData(BSTR, BSTR, BSTR*, BSTR*) override { return E_FAIL; }
    HRESULT SetData(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSettable(BSTR*) override { return E_NOTIMPL; }

private:
    ~NoDevice() override = default;
};

// A fresh root with the device, its 50 queues and a printing job on each.
struct Fixture {
    qv::test::ScopedRoot root;
    bool ok = false;
    std::vector<std::u16string> queues;
    Fixture() {
        for (const char* m : {"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                              "qvliDevList", "qvliPortMap"})
            if (!qv::test::RegisterModule(m)) return;
        if (chdir(root.path().c_str()) != 0) return;
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        const char16_t store[] = u"store";
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(store), sizeof store);
        RegCloseKey(k);
        for (int i = 0; i < kQueues; ++i) {
            qv::spool::StoreQueue q;
            q.name = u"Plot" + qv::ToUtf16(std::to_string(i));
            q.port = u"IP_127.0.0.1_9100";
            q.driver = u"Corvanne Plotara T1200";
            if (qv::spool::StoreAddQueue(q) != 0) return;
            qv::spool::StoreJob j;
            j.document = u"plan " + q.name;
            j.user = u"tester";
            j.machine = qv::spool::LocalMachineName();
            j.status = JOB_STATUS_PRINTING;
            if (qv::spool::StoreAddJob(q.name, j, nullptr) != 0) return;
            queues.push_back(q.name);
        }
        qv::ComPtr<IPortMap> map;
        qv::ComPtr<IContent> device;
        if (FAILED(qv::CreateByProgId(VIPROGID_PortMap, map)) || FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent.1", device)))
            return;
        qv::Bstr port(u"P1"), name(u"Plot0"), address(u"PORT://./127.0.0.1");
        device->put_PortID(port.get());
        device->put_FriendlyName(name.get());
        device->put_Address(address.get());
        ok = SUCCEEDED(map->Add(device.get()));
    }
};

Fixture& TheFixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_ListJobsOnce(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("fixture failed");
    std::vector<BYTE> buf(64 * 1024);
    for (auto _ : state) {
        DWORD total = 0;
        for (std::u16string q : f.queues) {
            HANDLE h = nullptr;
            OpenPrinterW(q.data(), &h, nullptr);
            DWORD needed = 0, count = 0;
            EnumJobsW(h, 0, 100, 1, buf.data(), static_cast<DWORD>(buf.size()), &needed, &count);
            total += count;
            ClosePrinter(h);
        }
        if (total != kQueues) return state.SkipWithError("jobs missing");
    }
}

void BM_DetectorSetup(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("fixture failed");
    auto device = NoDevice::Make<IXDMAccess>();
    for (auto _ : state) {
        jobwatch::JobDetector detector;
        detector.Init(u"svc/xdm/PORT://./127.0.0.1", device.get());
        if (detector.WatchedQueues().size() != kQueues) return state.SkipWithError("queues missing");
    }
}

// Counts what was heard: by the listener, or by the floor's thread.
class Heard {
public:
    void Mark() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++count_;
            last_ = Clock::now();
        }
        changed_.notify_all();
    }
    int Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    // When the count passed n; nothing after 5 s.
    std::optional<Clock::time_point> WaitPast(int n) {
        std::unique_lock<std::mutex> lk(lock_);
        if (!changed_.wait_for(lk, std::chrono::seconds(5), [&] { return count_ > n; })) return std::nullopt;
        return last_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
    Clock::time_point last_;
};

// The job boundaries a detector's listener hears.
class Listener final : public qv::ComObject<Listener, IJobListener> {
public:
    HRESULT ReceiveNotification(BSTR text) override {
        std::u16string_view event = qv::View(text);
        if (event == active_) active.Mark();
        else if (event == inactive_) inactive.Mark();
        return S_OK;
    }
    Heard active, inactive;

private:
    ~Listener() override = default;
    const std::u16string active_ = jobwatch::BoundaryEvent(false), inactive_ = jobwatch::BoundaryEvent(true);
};

// A device whose history has changed at every read and holds every job
// asked for, ended: the detector's job list empties at its next history poll.
class EndingDevice final : public qv::ComObject<EndingDevice, IXDMAccess> {
public:
    HRESULT GetData(BSTR path, BSTR, BSTR* exception, BSTR* document) override {
        *exception = nullptr;
        const std::u16string head = u"<xdm:Device " + jobwatch::PrefixNamespaces() + u"><xdm:Metrics><xdm:JobHistory>";
        const std::u16string tail = u"</xdm:JobHistory></xdm:Metrics></xdm:Device>";
        std::u16string answer;
        if (qv::View(path).find(u"ModificationNumber") != std::u16string_view::npos)
            answer = head + u"<dd:ModificationNumber>" + qv::ToUtf16(std::to_string(++modification_)) + u"</dd:ModificationNumber>" + tail;
        else
            answer = head + u"<xdm:Job><job:Job><dd:EndState>Completed</dd:EndState></job:Job></xdm:Job>" + tail;
        *document = SysAllocString(answer.c_str());
        return S_OK;
    }
    HRESULT SetData(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSettable(BSTR*) override { return E_NOTIMPL; }

private:
    ~EndingDevice() override = default;
    std::atomic<long> modification_{0};
};

// The spool layer's poll period for the watches opened while it lives.
struct ShortPoll {
    ShortPoll() { Set(&kPollMs); }
    ~ShortPoll() { Set(nullptr); }
    static void Set(const DWORD* ms) {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        if (ms) RegSetValueExW(k, u"PollInterval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(ms), sizeof *ms);
        else RegDeleteValueW(k, u"PollInterval");
        RegCloseKey(k);
    }
};

// One timed job: added to a random queue at a random point of the poll's
// period, timed until heard, then ended; settled() waits (untimed) until
// the next job can be heard. False when the job went unheard.
template <typename Settled>
bool TimeOneJob(benchmark::State& state, Fixture& f, std::mt19937& rng, Heard& heard, Settled settled) {
    const std::u16string& queue = f.queues[rng() % f.queues.size()];
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (kPollMs * 1000)));
    qv::spool::StoreJob j;
    j.document = u"timed " + queue;
    j.user = u"tester";
    j.machine = qv::spool::LocalMachineName();
    j.status = JOB_STATUS_PRINTING;
    DWORD id = 0;
    const int before = heard.Count();
    const Clock::time_point added = Clock::now();
    if (qv::spool::StoreAddJob(queue, j, &id) != 0) return false;
    std::optional<Clock::time_point> at = heard.WaitPast(before);
    if (at) state.SetIterationTime(std::chrono::duration<double>(*at - added).count());
    bool ok = at && settled();
    qv::spool::StoreEndJob(queue, id);
    return ok;
}

// One detector for the whole run, as in use: its threads and the spool
// layer's poll thread stay warm from one job to the next.
void BM_DetectionThroughPoll(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("fixture failed");
    ShortPoll poll;
    auto device = EndingDevice::Make<IXDMAccess>();
    auto listener = Listener::Make<IJobListener>();
    auto* heard = static_cast<Listener*>(listener.get());
    jobwatch::JobDetector::Timing timing;
    timing.pollingDelayMs = 10;  // the history poll that ends each job
    jobwatch::JobDetector detector(timing);
    detector.Init(u"svc/xdm/PORT://./127.0.0.1", device.get());
    detector.Subscribe(u"bench", listener.get());
    detector.Start();
    std::mt19937 rng(44);
    for (auto _ : state) {
        const int ended = heard->inactive.Count();
        if (!TimeOneJob(state, f, rng, heard->active, [&] { return heard->inactive.WaitPast(ended).has_value(); }))
            return state.SkipWithError("the job went unheard");
    }
}

// The floor's thread: lists every queue each kPollMs and counts each job it
// had not seen in its queue before.
class ListingPoller {
public:
    ListingPoller(const std::vector<std::u16string>& queues, Heard& heard) : heard_(heard) {
        for (std::u16string q : queues) {
            HANDLE h = nullptr;
            OpenPrinterW(q.data(), &h, nullptr);
            printers_.push_back(h);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ListingPoller() {
        stop_ = true;
        thread_.join();
        for (HANDLE h : printers_) ClosePrinter(h);
    }

private:
    void Run() {
        std::vector<BYTE> buf(64 * 1024);
        std::vector<std::vector<DWORD>> seen(printers_.size());
        bool first = true;
        for (Clock::time_point due = Clock::now(); !stop_;) {
            std::this_thread::sleep_until(due);
            due = Clock::now() + std::chrono::milliseconds(kPollMs);
            for (size_t i = 0; i < printers_.size(); ++i) {
                DWORD needed = 0, count = 0;
                EnumJobsW(printers_[i], 0, 100, 1, buf.data(), static_cast<DWORD>(buf.size()), &needed, &count);
                auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
                std::vector<DWORD> now;
                bool added = false;
                for (DWORD k = 0; k < count; ++k) {
                    now.push_back(jobs[k].JobId);
                    added = added || std::find(seen[i].begin(), seen[i].end(), jobs[k].JobId) == seen[i].end();
                }
                seen[i] = std::move(now);
                if (added && !first) heard_.Mark();
            }
            first = false;
            ready_ = true;
        }
    }

    std::vector<HANDLE> printers_;
    Heard& heard_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

public:
    std::atomic<bool> ready_{false};  // its first listing is done
};

void BM_PollFloor(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("fixture failed");
    Heard heard;
    ListingPoller poller(f.queues, heard);
    while (!poller.ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::mt19937 rng(44);
    for (auto _ : state)
        if (!TimeOneJob(state, f, rng, heard, [] { return true; })) return state.SkipWithError("the job went unseen");
}

BENCHMARK(BM_ListJobsOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorSetup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollFloor)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectionThroughPoll)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
