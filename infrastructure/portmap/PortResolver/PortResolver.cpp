// The port resolver's routes: Standard TCP/IP and IPX/SPX port entries, USB
// ports, shares and redirected LPT ports; the worker thread and its time-out.
#include "PortResolver.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include "PrinterPorts.h"
#include "com/com.h"
#include "common/Logging.h"
#include "base/strconv.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace portlookup {

namespace {

enum : int { kShare = 1, kPrinter = 2, kPort = 4, kServer = 8 };

// The first queue whose field equals value (ignoring case); copies the
// fields asked for into r. False when none matches or the queues cannot be read.
bool MatchPrinterInfo(const std::u16string& value, int match, int take, Resolution& r) {
    PrinterEntry* e = nullptr;
    DWORD n = 0;
    auto text = [](const char16_t* s) { return std::u16string(s ? s : u""); };
    try {
        // A queue by its name is opened rather than searched among all.
        if (match == kPrinter && FindPrinterEntry(value.c_str(), &e)) {
            if (qv::EqualsNoCaseAscii(text(e->printerName), value)) {
                n = 1;
            } else {
                FreePrinterEntries(e, 1);
                e = nullptr;
            }
        }
        if (!e && !EnumPrinterEntries(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, &e, &n)) return false;
    } catch (...) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < n && !found; ++i) {
        const char16_t* f = match == kShare ? e[i].shareName : match == kPrinter ? e[i].printerName
                            : match == kPort ? e[i].portName : e[i].serverName;
        if (!qv::EqualsNoCaseAscii(text(f), value)) continue;
        found = true;
        if (take & kShare) r.share = text(e[i].shareName);
        if (take & kPrinter) r.printer = text(e[i].printerName);
        if (take & kPort) r.port = text(e[i].portName);
        if (take & kServer) r.remoteServer = text(e[i].serverName);
    }
    FreePrinterEntries(e, n);
    return found;
}

// A redirected LPT port's target from HKCU "Network\LPTn" "RemotePath".
bool IsRedirectedPort(Resolution& r) {
    const std::u16string& p = r.port;
    std::u16string key = u"Network\\LPT";
    key += p[3];
    if (p.size() > 4 && p[4] >= u'0' && p[4] <= u'9') {
        key += p[4];
        if (p.size() > 5 && p[5] >= u'0' && p[5] <= u'6') key += p[5];
    }
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    std::u16string path = ReadPortText(k, u"RemotePath");
    RegCloseKey(k);
    if (path.empty()) return false;
    r.redirection = path.substr(0, 260);
    return true;
}

const char16_t* const kMonitors[] = {u"QV Standard TCP/IP Port", u"QV Standard TCP/IP Monitor", u"Standard TCP/IP Port",
                                     u"QV Standard IPX/SPX Port", u"QV Standard IPX/SPX Monitor"};

bool StdPMResolve(Resolution& r) {
    if (r.port.empty() || r.port.find(u'\\') != std::u16string::npos) return false;
    HKEY key = nullptr;
    for (const char16_t* m : kMonitors) {
        std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
        path += m;
        path += u"\\Ports\\";
        path += r.port;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) break;
        key = nullptr;
    }
    if (!key) return false;
    DWORD protocol = ReadPortDword(key, u"Protocol");
    DWORD number = ReadPortDword(key, u"PortNumber");
    bool ok = false;
    if (protocol == 1 || protocol == 2) {
        std::u16string host = ReadPortText(key, u"HostName"), ip = ReadPortText(key, u"IPAddress"), hw = ReadPortText(key, u"HWAddress"),
                       community = ReadPortText(key, u"SNMP Community");
        std::u16string address = ip;
        if (address.empty() && !host.empty()) {
            if (char16_t* a = HostnameToAddress(host.c_str())) {
                address = a;
                delete[] a;
            } else {
                QV_LOG(1, "%s: StdPMResolve returning false.", "CPortResolve::StdPMResolve");
            }
        }
        if (!host.empty() || !address.empty() || !hw.empty()) {
            r.portNumber = static_cast<LONG>(number);
            if (!host.empty()) { r.host = host; r.portInfo |= kInfoHostName; }
            if (!address.empty()) { r.tcpip = address; r.portInfo |= kInfoTcpIp; }
            if (!hw.empty()) { r.hardware = hw; r.portInfo |= kInfoHardware; }
            if (!community.empty()) { r.getCommunity = community; r.portInfo |= kInfoGetCommunity; }
            r.portType = kTypeStdTcpIp;
            ok = true;
        }
    } else if (protocol == 3) {
        std::u16string node = ReadPortText(key, u"HWAddress"), net = ReadPortText(key, u"NetNum"), community = ReadPortText(key, u"SNMP Community");
        if (!node.empty() && !net.empty()) {
            r.ipxOrDirect = net + u":" + node;
            r.portNumber = static_cast<LONG>(number);
            r.portInfo |= kInfoIpxSpx;
            if (!community.empty()) { r.getCommunity = community; r.portInfo |= kInfoGetCommunity; }
            r.portType = kTypeStdIpxSpx;
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

bool UsbResolve(Resolution& r) {
    int number = 0;
    if (!IsUsbPortName(r.port, &number)) return false;
    if (!MatchPrinterInfo(r.printer, kPrinter, kPort, r)) return false;
    r.ipxOrDirect = r.port;
    r.portInfo |= kInfoDirectConnect;
    r.portNumber = number;
    r.portType = kTypeUsb;
    return true;
}

}  // namespace

bool IsUsbPortName(std::u16string_view port, int* number) {
    if (port.size() != 6 || port.substr(0, 3) != u"USB") return false;
    int n = 0;
    for (size_t i = 3; i < 6; ++i) {
        if (port[i] < u'0' || port[i] > u'9') return false;
        n = n * 10 + (port[i] - u'0');
    }
    if (n < 1) return false;
    if (number) *number = n;
    return true;
}

DWORD ResolverTimeout() {
    HKEY k = nullptr;
    DWORD v = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\QVB BiDi Port Resolver", 0, KEY_READ, &k) == ERROR_SUCCESS) {
        v = ReadPortDword(k, u"Timeout");
        RegCloseKey(k);
    }
    return v ? v : 30000;
}

HRESULT ResolveCore(Resolution& r) {
    enum { kNone, kRedirected, kUnc } route = kNone;
    std::u16string target;
    if (r.port.size() >= 4 && r.port.compare(0, 3, u"LPT") == 0 && r.port[3] >= u'1' && r.port[3] <= u'9' &&
        IsRedirectedPort(r)) {
        target = r.redirection;
        route = kRedirected;
    } else if (r.port.compare(0, 2, u"\\\\") == 0) {
        target = r.port;
        route = kUnc;
    }
    if (route == kNone && r.printer.compare(0, 2, u"\\\\") == 0) {
        // A connection to a queue on another server.
        if (!MatchPrinterInfo(r.printer, kPrinter, kShare, r)) return S_FALSE;
        return kRemoteNotOffered;
    }
    if (route == kNone) return StdPMResolve(r) || UsbResolve(r) ? S_OK : S_FALSE;
    if (target.size() < 3 || target.find(u'\\', 2) == std::u16string::npos) return S_FALSE;
    // NetWare queues are not resolved here; neither are other servers.
    if (route == kRedirected) return kRemoteNotOffered;
    size_t slash = target.find(u'\\', 2);
    std::u16string share = target.substr(slash + 1);
    Resolution local = r;
    if (MatchPrinterInfo(share, kShare, kPrinter | kPort, local)) {
        if (local.port.compare(0, 2, u"\\\\") != 0) {
            r = local;
            return StdPMResolve(r) || UsbResolve(r) ? S_OK : S_FALSE;
        }
        r.ipxOrDirect = local.port.substr(0, kMaxText);
        return E_NOTIMPL;
    }
    return kRemoteNotOffered;
}

// --- the object ------------------------------------------------------------------

namespace {

struct Job {
    Resolution r;
    HRESULT result = S_FALSE;
    bool done = false;
    std::mutex lock;
    std::condition_variable ended;
};

bool TooLong(const char16_t* s) { return std::char_traits<char16_t>::length(s) > kMaxText; }

using Clock = std::chrono::steady_clock;

// Workers whose callers stopped waiting. They are joined once they end; at
// process exit, before the statics they use (the spooler's back end, the
// registry) are destroyed, each is waited for up to one more time-out.
struct LateWorkers {
    struct Late {
        std::shared_ptr<Job> job;
        std::thread thread;
    };
    std::mutex lock;
    std::vector<Late> late;
    Clock::time_point until{};

    // Joins the late workers that have ended; under lock.
    void JoinEnded() {
        for (auto it = late.begin(); it != late.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> g(it->job->lock);
                done = it->job->done;
            }
            if (!done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = late.erase(it);
        }
    }
};

// Never destroyed: workers may end during static destruction.
LateWorkers& Late() {
    static auto* w = new LateWorkers;
    return *w;
}

void WaitForLateWorkers() {
    LateWorkers& w = Late();
    std::lock_guard<std::mutex> g(w.lock);
    for (auto& l : w.late) {
        std::unique_lock<std::mutex> jl(l.job->lock);
        l.job->ended.wait_until(jl, w.until, [&] { return l.job->done; });
    }
    w.JoinEnded();
    // What is left would not end in time; exit goes on without it.
    for (auto& l : w.late) l.thread.detach();
    w.late.clear();
}

// Keeps a worker its caller gave up on, to be joined later.
void KeepLate(std::shared_ptr<Job> job, std::thread thread, DWORD timeout) {
    LateWorkers& w = Late();
    std::lock_guard<std::mutex> g(w.lock);
    w.JoinEnded();
    w.late.push_back({std::move(job), std::move(thread)});
    w.until = std::max(w.until, Clock::now() + std::chrono::milliseconds(timeout));
    // Registered now, when the statics the worker has reached exist, so that
    // the wait runs before they are destroyed.
    std::atexit(WaitForLateWorkers);
}

}  // namespace

HRESULT PortResolver::RunWorker(Resolution input) {
    DWORD timeout = ResolverTimeout();
    auto job = std::make_shared<Job>();
    job->r = std::move(input);
    {
        std::lock_guard<std::mutex> g(lock_);
        resolved_ = 0;
    }
    std::thread worker;
    try {
        worker = std::thread([job] {
            HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            HRESULT hr;
            try {
                hr = ResolveCore(job->r);
            } catch (...) {
                hr = E_FAIL;
            }
            if (SUCCEEDED(co)) CoUninitialize();
            std::lock_guard<std::mutex> g(job->lock);
            job->result = hr;
            job->done = true;
            job->ended.notify_all();
        });
    } catch (const std::system_error& e) {
        QV_LOG(1, "Error %d : CreateResolveCoreInAThread - Unable to create 'CreateInstanceThread'\n", e.code().value());
        std::lock_guard<std::mutex> g(lock_);
        resolved_ = 1;
        return S_FALSE;
    }
    bool inTime;
    {
        std::unique_lock<std::mutex> jl(job->lock);
        inTime = job->ended.wait_for(jl, std::chrono::milliseconds(timeout), [&] { return job->done; });
    }
    if (!inTime) {
        // The worker goes on with its own record; nothing of it reaches this object.
        KeepLate(job, std::move(worker), timeout);
        std::lock_guard<std::mutex> g(lock_);
        if (resolved_ == 0) resolved_ = 2;
        return S_FALSE;
    }
    worker.join();
    std::lock_guard<std::mutex> g(lock_);
    state_ = std::move(job->r);
    if (resolved_ == 0) resolved_ = 1;
    return job->result;
}

HRESULT PortResolver::Resolve(const char16_t* printer, const char16_t* port, DWORD* info, DWORD* type) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (cleaned_) return E_UNEXPECTED;
        state_ = Resolution{};
        resolved_ = 0;
    }
    auto bad = [&] {
        QV_LOG(5, "FAILED - Returning ERROR_INVALID_PARAMETER\n");
        return kBadArgument;
    };
    if (!printer || !port || !*printer || !info || !type) return bad();
    if (TooLong(printer) || TooLong(port)) return bad();
    Resolution in;
    in.printer = printer;
    if (*port) {
        in.port = port;
    } else {
        if (!MatchPrinterInfo(in.printer, kPrinter, kPort, in)) return bad();
        // A queue on several ports: refuse rather than guess.
        if (in.port.find(u',') != std::u16string::npos || in.port.size() > kMaxText) return bad();
    }
    HRESULT hr = RunWorker(std::move(in));
    std::lock_guard<std::mutex> g(lock_);
    *info = resolved_ == 1 ? state_.portInfo : 0;
    *type = resolved_ == 1 ? state_.portType : 0;
    return hr;
}

HRESULT PortResolver::ResolveFromShare(const char16_t* printer, const char16_t* share, DWORD* info, DWORD* type) {
    if (!printer || !share || !*printer || !*share || !info || !type || TooLong(printer) || TooLong(share)) {
        QV_LOG(5, "FAILED - Returning ERROR_INVALID_PARAMETER\n");
        return kBadArgument;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        if (cleaned_) return E_UNEXPECTED;
        state_ = Resolution{};
        resolved_ = 0;
    }
    Resolution in;
    in.printer = printer;
    in.share = share;
    *info = 0;
    *type = 0;
    if (!MatchPrinterInfo(in.share, kShare, kShare | kPrinter | kPort, in)) return S_FALSE;
    HRESULT hr = RunWorker(std::move(in));
    std::lock_guard<std::mutex> g(lock_);
    *info = resolved_ == 1 ? state_.portInfo : 0;
    *type = resolved_ == 1 ? state_.portType : 0;
    return hr;
}

HRESULT PortResolver::Get(Field field, LPWSTR* text, LONG* portNumber) {
    static const DWORD bits[] = {kInfoHardware, kInfoTcpIp, kInfoHostName, kInfoIpxSpx, kInfoDirectConnect,
                                 kInfoRemoteServer, kInfoGetCommunity, kInfoSetCommunity};
    if (!text) return kBadArgument;
    bool wantsNumber = field == kTcpIp || field == kHostName || field == kIpxSpx || field == kDirectConnect;
    if (wantsNumber && !portNumber) return kBadArgument;
    std::lock_guard<std::mutex> g(lock_);
    if (resolved_ != 1 || !(state_.portInfo & bits[field])) return E_FAIL;
    const std::u16string* values[] = {&state_.hardware, &state_.tcpip, &state_.host, &state_.ipxOrDirect,
                                      &state_.ipxOrDirect, &state_.remoteServer, &state_.getCommunity,
                                      &state_.setCommunity};
    const std::u16string& v = *values[field];
    bool emptyAllocated = field == kIpxSpx || field == kDirectConnect;
    if (v.empty() && !emptyAllocated) {
        *text = nullptr;
    } else {
        size_t bytes = std::max<size_t>(2048, (v.size() + 1) * sizeof(char16_t));
        auto* block = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!block) return E_OUTOFMEMORY;
        std::memcpy(block, v.c_str(), (v.size() + 1) * sizeof(char16_t));
        *text = block;
    }
    if (wantsNumber) *portNumber = state_.portNumber;
    return S_OK;
}

void PortResolver::Cleanup() {
    std::lock_guard<std::mutex> g(lock_);
    cleaned_ = true;
    resolved_ = 0;
}

}  // namespace portlookup
