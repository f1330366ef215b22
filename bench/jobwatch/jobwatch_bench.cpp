// Job detection over 50 store-backend queues of one device, each with a
// printing job. "Setup": a detector finds the device's queues and opens their
// change notifications (each reads its queue's jobs once). "Pass": one
// refreshed change read per queue, made into its job record as the job-start
// thread does. The floor: listing the same jobs once through the spool layer
// (EnumJobsW per queue).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "Content.h"
#include "JobDetector.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/com.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

constexpr int kQueues = 50;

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

void BM_DetectionPass(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("fixture failed");
    WORD fields[5];
    std::copy(std::begin(jobwatch::kJobFields), std::end(jobwatch::kJobFields), fields);
    PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 5, fields};
    PRINTER_NOTIFY_OPTIONS options{2, PRINTER_NOTIFY_OPTIONS_REFRESH, 1, &type};
    std::vector<HANDLE> printers, changes;
    for (std::u16string q : f.queues) {
        HANDLE h = nullptr;
        OpenPrinterW(q.data(), &h, nullptr);
        printers.push_back(h);
        changes.push_back(FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB, 0, &options));
    }
    const std::u16string self = qv::spool::LocalMachineName().substr(2);
    for (auto _ : state) {
        int taken = 0;
        for (HANDLE c : changes) {
            DWORD what = 0;
            void* info = nullptr;
            FindNextPrinterChangeNotification(c, &what, &options, &info);
            if (!info) continue;
            SYSTEMTIME now{2026, 12, 4, 17, 18, 0, 0, 0};
            taken += jobwatch::TakesJob(jobwatch::ReadJobChange(*static_cast<PRINTER_NOTIFY_INFO*>(info), now), self);
            FreePrinterNotifyInfo(static_cast<PRINTER_NOTIFY_INFO*>(info));
        }
        if (taken != kQueues) return state.SkipWithError("jobs not taken");
    }
    for (HANDLE c : changes) FindClosePrinterChangeNotification(c);
    for (HANDLE h : printers) ClosePrinter(h);
}

BENCHMARK(BM_ListJobsOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorSetup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
