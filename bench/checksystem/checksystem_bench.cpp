// A check of the system by the session manager, 20 client devices and 100
// cached solutions for their model (the fixture data adapter answers each
// rule from a file per device), from CheckSystem to OnCheckEnd; its floor
// is the same 2,000 EvaluateSolution calls made directly on one engine
// object with the solutions fetched beforehand. Both run in one root,
// alternately, after a warming run of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AutomatedSupportManagerLib.h"
#include "RegisteredApplications.h"
#include "SignatureCheck.h"
#include "SolutionsCache.h"
#include "SolutionsEngineLib.h"
#include "base/strconv.h"
#include "bench_main.h"
#include "bench_root.h"
#include "com/connpoint.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "event_sink.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

// One run of either side is 20 * 100 = 2000 evaluations, the figure the item rate is computed
// from.
constexpr int kDevices = 20, kSolutions = 100;
constexpr char16_t kApp[] = u"QvBenchClient";
constexpr char16_t kModel[] = u"Model X";

// The rule compares the fixture's value at /r/<id> with "bad", ignoring case, so it holds for a
// device whose facts say "bad" under that id. The id also appears in the title, and the model has
// to stay equal to kModel for the solution to be found for the devices.
std::string Document(const std::string& id) {
    return "<XSD id=\"" + id + "\" collectionID=\"c-1\" solutionDate=\"20260301\" schemaVersion=\"1.1\"><XMD><Severity>Critical"
           "</Severity><Languages/><Models><Value>Model X</Value></Models><Products/><OperatingSystems/><Targets/></XMD><XID>"
           "<Title>t " + id + "</Title><Summary>s</Summary><Paragraph><Body>b</Body></Paragraph></XID><XRD><Atom type=\"string\">"
           "<Rel>equal</Rel><Var><Source>QvFixture</Source><Xpath>/r/" + id + "</Xpath></Var><Ind format=\"caseInsensitive\">"
           "<Value>bad</Value></Ind></Atom></XRD><XAD><onComplete><Value>NOEVAL</Value></onComplete><Action status=\"none\" critical=\"TRUE\"><Type>Wait</Type>"
           "<Parameter><Name>WaitLength</Name><Value>1</Value></Parameter></Action></XAD></XSD>";
}

// A bench that cannot set up its world ends here, saying which step failed.
[[noreturn]] void Fail(int step) {
    std::fprintf(stderr, "checksystem_bench: set-up step %d failed\n", step);
    std::abort();
}

bool Sh(const std::string& command) {
    // Starting at -1 makes a command that never reports an exit code count as failed.
    int rc = -1;
    qv::test::RunCommand(command, &rc);
    return rc == 0;
}

// The root is the first member, so it is set up before everything else and destroyed last, after
// the COM objects using its files have been released. The constructor either completes the whole
// set-up or ends the process.
struct World {
    qv::test::ScopedRoot root;
    qv::ComPtr<IAutomatedSupportManager> manager;
    qv::ComPtr<qv::test::EventSink> sink = qv::test::EventSink::New(IID_IAutomatedSupportManagerEvents);
    qv::ComPtr<IRulesEngine> engine;
    std::vector<qv::ComPtr<IDevice>> devices;
    std::vector<qv::ComPtr<ISolution>> solutions;
    std::string client;

    World() {
        for (const char* m : {"qvxml", "qvpsSolutions", "qvpsInbox", "qvpsMetrics", "qvpsEngine", "qvpsSessions", "QvDataFixture",
                              "QvSessionClient"})
            if (auto registered = qv::test::RegisterModule(m); !registered) {
                std::fprintf(stderr, "%s: %s\n", m, registered.message());
                Fail(1);
            }
        // In the multithreaded apartment calls and events need no message loop, so Check can wait
        // by sleeping.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const std::string dir = root.path() + "/key", data = root.path() + "/fixture-data";
        client = root.path() + "/client/";
        // The commands are chained, so the first failure stops the rest. The private key k.key
        // signs the documents below; the public key k.pem is the one named in the registry.
        if (!Sh("mkdir -p '" + dir + "' '" + data + "' '" + client + "' && openssl genpkey -algorithm RSA -pkeyopt "
                "rsa_keygen_bits:2048 -out '" + dir + "/k.key' 2>/dev/null && openssl pkey -in '" + dir + "/k.key' -pubout -out '" +
                dir + "/k.pem'"))
            Fail(2);
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::SignatureCheck::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        const std::u16string pem = qv::ToUtf16(dir + "/k.pem");
        RegSetValueExW(k, qv::support::SignatureCheck::kKeyFileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(pem.c_str()),
                       static_cast<DWORD>((pem.size() + 1) * 2));
        // The key file is registered before the first document is stored, so it is in place for
        // whatever checks the signatures.
        RegCloseKey(k);
        if (qv::support::RegisteredApplications::Register({kApp, u"{B}", u"Qv.SessionClient"}) != S_OK) Fail(3);
        solutions::SolutionsCache cache;
        if (cache.Initialize() != S_OK) Fail(4);
        // Every fourth rule holds, so the inbox and the alerts have prescriptions to keep.
        std::string facts = "<r>", lines;
        for (int i = 0; i < kSolutions; ++i) {
            const std::string id = "s" + std::to_string(1000 + i);
            // i % 4 is 0 for s1000, s1004 and so on up to s1096, which makes 25 rules of 100 hold:
            // 500 over the 20 devices.
            facts += "<" + id + ">" + (i % 4 ? "good" : "bad") + "</" + id + ">";
            // Every pass reuses in.xml and out.xml. A failed write or signing stops before Store,
            // which would otherwise be given the previous pass's out.xml under the new id.
            if (!qv::test::WriteFile(dir + "/in.xml", Document(id)) ||
                !Sh(qv::test::BinDir() + "/qvsign '" + dir + "/k.key' '" + dir + "/in.xml' '" + dir + "/out.xml'") ||
                cache.Store(kApp, {qv::ToUtf16(id), u"c-1", {kModel}, u"", u""}, qv::test::ReadFile(dir + "/out.xml")) != S_OK)
                Fail(5);
        }
        facts += "</r>";
        for (int d = 0; d < kDevices; ++d) {
            const std::string ip = "10.0.0." + std::to_string(d + 1);
            if (!qv::test::WriteFile(data + "/" + ip + ".xml", facts)) Fail(6);
            // The client's device list carries the same address, model and name as the object made
            // below, so the manager's check and the direct calls work on matching devices.
            lines += ip + "|2|Model X|printer " + std::to_string(d) + "\n";
            qv::ComPtr<IDevice> device;
            if (FAILED(qv::CreateByProgId(VIPROGID_Device, device))) Fail(7);
            device->put_ID(qv::Bstr(qv::ToUtf16(ip)).get());
            device->put_IDType(IPAddress);
            device->put_DeviceModel(qv::Bstr(kModel).get());
            device->put_FriendlyName(qv::Bstr(qv::ToUtf16("printer " + std::to_string(d))).get());
            devices.push_back(device);
        }
        if (!qv::test::WriteFile(client + "devices", lines)) Fail(8);

        if (FAILED(qv::CreateByProgId(VIPROGID_AutomatedSupportManager, manager))) Fail(9);
        qv::ComPtr<IConnectionPointContainer> container;
        qv::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        // The sink is connected before the first check because Check waits for an event that
        // arrives through it.
        if (FAILED(manager.As(container)) || FAILED(container->FindConnectionPoint(IID_IAutomatedSupportManagerEvents, point.put())) ||
            FAILED(point->Advise(sink.get(), &cookie)))
            Fail(10);
        if (FAILED(qv::CreateByProgId(VIPROGID_SolutionsEngine, engine))) Fail(11);
        qv::ComPtr<ISolutionsManager> m;
        qv::ComPtr<ISolutions> cached;
        LONG n = 0;
        if (FAILED(qv::CreateByProgId(VIPROGID_SolutionsManager, m)) || FAILED(m->put_Application(qv::Bstr(kApp).get()))) Fail(12);
        const HRESULT hr = m->get_CachedSolutions(qv::Bstr(kModel).get(), cached.put());
        if (cached) cached->get_Count(&n);
        // The count has to be exact: with fewer solutions the direct side would make fewer than
        // 2000 calls and no longer be a floor for the same work. A missing collection leaves n at
        // 0 and fails here too.
        if (FAILED(hr) || n != kSolutions) {
            std::fprintf(stderr, "cached: 0x%x, %ld solutions\n", static_cast<unsigned>(hr), static_cast<long>(n));
            Fail(14);
        }
        // The collection counts from 1, so the last item is n itself.
        for (LONG i = 1; i <= n; ++i) {
            qv::ComPtr<ISolution> s;
            const HRESULT hr = cached->get_Item(qv::Variant::I4(i).v, s.put());
            if (FAILED(hr) || !s) {
                std::fprintf(stderr, "solution %ld of %ld: 0x%x\n", static_cast<long>(i), static_cast<long>(n), static_cast<unsigned>(hr));
                Fail(13);
            }
            solutions.push_back(s);
        }
    }
    // Tells whether the check's named event is set. The wait has a timeout of zero, so it reads
    // the state without blocking; an event that cannot be opened counts as not running.
    static bool Running() {
        const std::u16string name = u"SessionManager_Check_For_" + std::u16string(kApp);
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
        if (!h) return false;
        const bool set = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        CloseHandle(h);
        return set;
    }
    void Check() {
        // An OnCheckEnd left from the previous check would end the wait below at once, before the
        // new check had finished.
        sink->Clear();
        // The check may still be going on when this call returns. The first wait is for its end
        // event, looked at every 200 microseconds; the second is for the named event to clear, so
        // that the next check does not start while this one is still marked as running.
        if (manager->CheckSystem(qv::Bstr(kApp).get()) != S_OK) Fail(14);
        while (!sink->Count(DISPID_IAutomatedSupportManagerEvents_OnCheckEnd)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (Running()) std::this_thread::yield();
    }
    void Direct() {
        // The name is converted once, which keeps the loop down to the evaluations themselves.
        const qv::Bstr app(kApp);
        for (const auto& d : devices)
            for (const auto& s : solutions) {
                VARIANT_BOOL holds = VARIANT_FALSE;
                // The answer is not used; only the cost of the call matters here.
                engine->EvaluateSolution(app.get(), d.get(), s.get(), &holds);
            }
    }
    // What the runs leave behind in the fixtures' logs, cleared outside the timing.
    void Tidy() {
        // A file that does not exist is no error here: the result of remove is ignored.
        for (const char* f : {"client/notified", "fixture-data/asked"}) std::remove((root.path() + "/" + f).c_str());
    }
};

// The world is built on first use and shared by both benchmarks. The warming run of each side
// happens once, so neither measurement contains first-time loading, and the logs it leaves are
// cleared before anything is timed.
World& W() {
    static World w;
    static bool warm = false;
    if (!warm) {
        w.Direct();
        w.Check();
        w.Tidy();
        warm = true;
    }
    return w;
}

// Alternated: each iteration runs the one measured and then, untimed, the other.
void Alternated(benchmark::State& state, void (World::*measured)(), void (World::*other)()) {
    // Fetched before the loop, so set-up and warming stay outside the timing.
    World& w = W();
    for (auto _ : state) {
        (w.*measured)();
        // The other side runs while the timer is stopped, so both benchmarks go through the same
        // sequence of work and differ only in which half is timed.
        state.PauseTiming();
        (w.*other)();
        w.Tidy();
        state.ResumeTiming();
    }
    // Each iteration counts as 2000 items, so the two rates compare directly as evaluations per
    // second.
    state.SetItemsProcessed(state.iterations() * kDevices * kSolutions);
}
void BM_CheckSystem(benchmark::State& state) { Alternated(state, &World::Check, &World::Direct); }
void BM_EvaluateDirectly(benchmark::State& state) { Alternated(state, &World::Direct, &World::Check); }
// Wall time is used because the calling thread sleeps while it waits for the check, and its own
// CPU time would leave out work done on other threads.
BENCHMARK(BM_CheckSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvaluateDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qv::bench::Benchmarks(argc, argv); }
