// One alert from the printer's post to the listener to the tray icon's
// script in another process: the real listener and event manager, the
// receiver it makes for the delivery, the receiver's WM_COPYDATA to the
// icon's window "QVPU:ttmicon", its script's TTMAlertClient.Deliver. The
// tray child tells each arrival down a FIFO at once. The floor, in the same
// program: the same post answered by a bare loopback HTTP server, then the
// same call text sent to a bare window of another process and answered.
// Median and p90 of 1,000 single alerts. Starts a display of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "QVPDOMFX.h"
#include "QVPTray.h"
#include "alert_road.h"
#include "bench_main.h"
#include "bench_root.h"
#include "bsi_printer.h"
#include "common/ScriptletText.h"
#include "desktop.h"
#include "events_test.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAlerts = 1000;

// The icon's script: each delivery counts.
const char16_t kScript[] = u"var arrived = 0; var TTMAlertClient = { Deliver: function (d) { if (d) ++arrived; } };";

long Arrived(IScriptHost* host) {
    qv::Variant r;
    if (FAILED(host->EvaluateScript(qv::Bstr(u"arrived"), qv::Bstr(u""), qv::Bstr(u""), r.put())) ||
        FAILED(VariantChangeType(&r.v, &r.v, 0, VT_I4)))
        return -1;
    return r.v.lVal;
}

// The tray: the icon and its script in a DOMFX document; one byte down the
// FIFO args[0] when it is up, one for each delivery its script counts.
QV_CHILD(tray_icon) {
    if (args.size() != 1 || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    qv::ComPtr<IDOMFXDocument> doc;
    if (FAILED(CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void()))) return 2;
    doc->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>" +
                                     std::u16string(qv::test::alert_road::kIconModules) + u"</Modules>"));
    const HRESULT loaded = doc->Load(qv::Bstr(u"<Tray id='tray'>" + qv::test::alert_road::IconElement(kScript) + u"</Tray>"));
    if (loaded != S_OK) {
        fprintf(stderr, "tray: the document does not load (%#x)\n", static_cast<unsigned>(loaded));
        return 3;
    }
    qv::ComPtr<IDOMFXObject> self, found;
    qv::ComPtr<ITTMTaskTrayIcon> icon;
    qv::ComPtr<IDOMFXModuleLoader> loader;
    qv::ComPtr<IScriptHost> host;
    doc->QueryInterface(IID_IDOMFXObject, self.put_void());
    if (self) self->GetObjectById(qv::Bstr(u"ttmicon"), nullptr, VARIANT_FALSE, found.put());
    if (found) found->QueryInterface(IID_ITTMTaskTrayIcon, icon.put_void());
    if (self) self->get_ModuleLoader(loader.put());
    if (loader) loader->get_ScriptHost(host.put());
    if (!icon || !host || icon->Activate() != S_OK) return 4;
    const int fd = open(args[0].c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, "r", 1) != 1) return 5;
    long told = 0;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        DispatchMessageW(&m);
        for (const long now = Arrived(host.get()); told < now; ++told)
            if (write(fd, "a", 1) != 1) return 6;
    }
    icon->Deactivate(VARIANT_FALSE, VARIANT_TRUE);
    close(fd);
    return 0;
}

// The tray child and the parent's end of its FIFO, read with a time-out.
struct Tray {
    qv::test::Child child;
    int fd = -1;
    ~Tray() {
        child.Kill();
        if (fd >= 0) close(fd);
    }
    bool Start(const std::string& fifo) {
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0) return false;
        fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never waits, never ends
        child = qv::test::StartChild("tray_icon", {fifo});
        return Next(20000) == 'r';
    }
    bool Arrival() { return Next(10000) == 'a'; }
    char Next(int ms) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        return fd >= 0 && poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1 ? c : 0;
    }
};

void Report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}
double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The modules of the receiver's test with what the tray needs, in the order they register.
const qv::bench::Root& TheRoot() {
    return qv::bench::ProgramRoot(
        {"qvjscript", "qvliZivXml", "qvliTickets", "qvliSvcContent", "qvliSvcList", "qvliDevContent", "qvliDevList", "qvliPortMap",
         "qvliFlowCatalog", "qvliFlowMatch", "qvliSvcFinder", "qvliTransDesc", "qvliAgent", "qvliFinder", "qvliDataStream",
         "qvliZivStream", "qvliSoapWrap", "qvliZivArchives", "qvliAlertTable", "qvliMerge", "qvliJobWatch", "qvliFlowSpec",
         "qvliFlowFactory", "qvliFlowSvc", "qvliFlowSynth", "qvliPortLookup", "qvliPrnFolder", "qvliHostControl", "qvliZivSvc",
         "qvliZivDevData", "qvluDispatch", "qvliClientApi", "qvliListener", "qvluObjects", "qvxml", "qvluBrowser", "qvliArchives",
         "qvluDevData", "qvluUtils", "qvluTray", "qvluAlert", "qvliEvents", "QvEventFixture", "QvBsiFixture", "QvTicketAgentFixture"});
}

void BM_ListenerToTrayScript(benchmark::State& state) {
    const auto& root = TheRoot();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    events_test::ListenOnLoopback();
    events_test::ResetPrinter();
    Tray tray;
    if (!tray.Start(root.path() + "/tray.fifo")) {
        state.SkipWithError(("the tray did not start: " + std::to_string(tray.child.Wait(0))).c_str());
        return;
    }
    auto em = events_test::NewEventManager();
    auto svc = events_test::ServiceFor(u"P1");
    qv::Bstr info(qv::test::alert_road::ReceiverSubscription(u"P1")), type(u"BSI"), exc, id;
    if (!em || em->Subscribe(svc.get(), info.get(), type.get(), exc.put(), id.put()) != S_OK ||
        events_test::PrinterCalls().size() != 1) {
        state.SkipWithError("no subscription");
        return;
    }
    const auto printer = events_test::PrinterCalls()[0];
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const std::string event = events_test::PrinterEvent(printer.id, "P1", ++n);
        const auto start = Clock::now();
        if (const long status = events_test::Post(printer.listener, event); status != 200) {
            state.SkipWithError(("the listener answered " + std::to_string(status)).c_str());
            break;
        }
        if (!tray.Arrival()) {
            state.SkipWithError("the alert did not arrive");
            break;
        }
        ms.push_back(Since(start));
        state.SetIterationTime(ms.back() / 1000);
    }
    Report(state, ms);
    em->Unsubscribe(type.get(), id.get(), exc.put());
    qv::Bstr stop(u"Stop");
    em->Stop(stop.get());
}

// Answers every request on its loopback port with an empty 200.
class BareHttp {
public:
    BareHttp() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { Serve(); });
    }
    ~BareHttp() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    const std::string& port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string in;
            char buf[4096];
            size_t head = std::string::npos, want = 0;
            for (ssize_t r; (r = read(c, buf, sizeof buf)) > 0;) {
                in.append(buf, static_cast<size_t>(r));
                if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
                    const size_t at = in.find("Content-Length: ");
                    want = head + 4 + (at < head ? std::stoul(in.substr(at + 16)) : 0);
                }
                if (head != std::string::npos && in.size() >= want) break;
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (write(c, answer, sizeof answer - 1) < 0) {
            }
            close(c);
        }
    }
    int fd_ = -1;
    std::string port_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

void BM_PostAndCopyDataFloor(benchmark::State& state) {
    TheRoot();
    BareHttp http;
    std::string prog = qv::test::BinDir() + "/qvuitestpeer";
    char* argv[] = {prog.data(), const_cast<char*>("QvBenchTrayFloor"), nullptr};
    pid_t pid = -1;
    if (http.port().empty() || posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("no peer");
        return;
    }
    HWND h = nullptr;
    for (int i = 0; i < 1000 && !(h = FindWindowW(u"QvBenchTrayFloor", nullptr)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const std::string event = events_test::PrinterEvent("dev_1", "P1", ++n);
        const std::u16string call = qv::AlertDeliverScript(qv::ToUtf16(event));
        COPYDATASTRUCT cds{7, static_cast<DWORD>(call.size() * 2), const_cast<char16_t*>(call.data())};
        const auto start = Clock::now();
        if (events_test::Post(http.port(), event) != 200 || SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 14) {
            state.SkipWithError("no answer");
            break;
        }
        ms.push_back(Since(start));
        state.SetIterationTime(ms.back() / 1000);
    }
    Report(state, ms);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

BENCHMARK(BM_ListenerToTrayScript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kAlerts);
BENCHMARK(BM_PostAndCopyDataFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kAlerts);

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::ChildOrBenchmarks(argc, argv, [] {
        qv::test::Desktop desktop(qv::test::kDisplay | qv::test::kSessionBus);
        setenv("QV_TRAY_BACKEND", "recording", 1);
        return qv::bench::Run();
    });
}
