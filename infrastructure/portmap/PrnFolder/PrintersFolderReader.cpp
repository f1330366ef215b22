// One pass of the printers-folder reader: selection, resolution and
// discovery of the queues on bounded workers, then the marker entry.
#include "PrintersFolderReader.h"

#include <dirent.h>
#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include "Content.h"
#include "IPortResolve.h"
#include "IServiceDiscovery.h"
#include "PortMap.h"
#include "PrinterPorts.h"
#include "QueueSelection.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/XmlText.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace prnfolder {
namespace {

const char kPfr[] = "PrintersFolderReader::GetPrintersFolderContents()";

// Held for a whole pass, because CEmpty::Init and the listener thread can both ask for one.
std::mutex gPassLock;
std::mutex gOfflineLock;
// Queues whose last discovery found no device on the network. Worker threads change it while the
// listener reads it, hence a lock apart from the pass lock.
std::set<std::u16string> gOffline;  // queue names

void OfflineErase(const std::u16string& name) {
    std::lock_guard<std::mutex> g(gOfflineLock);
    gOffline.erase(name);
}
void OfflineAdd(const std::u16string& name) {
    std::lock_guard<std::mutex> g(gOfflineLock);
    gOffline.insert(name);
}
bool IsOffline(const std::u16string& name) {
    std::lock_guard<std::mutex> g(gOfflineLock);
    return gOffline.count(name) != 0;
}

std::u16string Lower(std::u16string_view s) { return qv::LowerAscii(std::u16string(s)); }

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The port's value under a monitor's port table, empty when missing.
std::u16string MonitorValue(const char16_t* monitor, const std::u16string& port, const char16_t* name) {
    std::u16string path = std::u16string(qv::spool::kMonitorsKey) + u"\\" + monitor + u"\\Ports\\" + port + u"\\";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    // The query may fill 100 characters and the last element is left for the terminator. A longer
    // value makes the query fail and counts as missing.
    char16_t buf[101] = {};
    DWORD cb = 100 * sizeof(char16_t), type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    // Registry text may come without its null: 24 bytes returned put one at index 12.
    buf[std::min<size_t>(cb / sizeof(char16_t), 100)] = 0;
    return buf;
}

// The device key of a port: its address from the port tables, else the WSD
// lookup, else the port name.
std::u16string DeviceKey(const std::u16string& port) {
    // The first monitor with either value decides, and within a monitor the address is preferred
    // to the host name.
    for (const char16_t* monitor : {u"Standard TCP/IP Port", u"QV Standard TCP/IP Port"}) {
        std::u16string v = MonitorValue(monitor, port, u"IPAddress");
        if (v.empty()) v = MonitorValue(monitor, port, u"HostName");
        if (!v.empty()) return v;
    }
    QV_LOG(5, "\nPrintersFolderReader::getIpFromPrinterPort() WS Going to resolve: %S", port.c_str());
    char16_t* wsd = nullptr;
    std::u16string answer;
    if (GetWsdPortAddress(port.c_str(), &wsd) && wsd) answer = wsd;
    delete[] wsd;
    QV_LOG(5, "\nPrintersFolderReader::getIpFromPrinterPort() WS resolved: %S", answer.c_str());
    // Falling back to the port name still groups queues: two queues on the same unresolvable port
    // get the same key.
    return answer.empty() ? port : answer;
}

// The driver name of a queue, read with use rights only; false when the
// queue cannot be opened or its driver read.
bool QueueDriver(const std::u16string& name, std::u16string& driver) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE | READ_CONTROL};
    std::u16string n = name;
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, &defaults) || !h) return false;
    std::vector<BYTE> buf(512);
    DWORD needed = 0;
    bool ok = false;
    // The size needed can change between two calls, so the buffer grows and the call is repeated,
    // but not without end.
    for (int tries = 0; tries < 8; ++tries) {
        if (GetPrinterDriverW(h, nullptr, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
            ok = true;
            break;
        }
        // Gives up on any other error, and also when the size asked for would not enlarge the
        // buffer, as a repeat would fail the same way.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buf.size()) break;
        buf.resize(needed);
    }
    ClosePrinter(h);
    if (!ok) return false;
    // pName points into buf, so the text is copied out before buf is destroyed.
    driver = Text(reinterpret_cast<DRIVER_INFO_2W*>(buf.data())->pName);
    return true;
}

// Starts as a failure; HandOn goes on only with a result of exactly 0.
struct Resolved {
    HRESULT result = E_FAIL;
    std::u16string address, connection, portNumber, host;
};

// The connection type a resolver's port type gives.
std::u16string ConnectionType(DWORD type, std::u16string current) {
    // The low bits give only a default, and the first table entry whose bit is set replaces it.
    // For 0x20001 the low bit says network, then 0x20000 makes it usb. Table order decides between
    // several bits: 0x2010000 gives network, because 0x2000000 stands before 0x10000.
    if (type & 0x3) current = u"network";
    static const struct { DWORD bit; const char16_t* kind; } kOrder[] = {
        {0x10000000, u"network"}, {0x20000000, u"network"}, {0x40000000, u"network"}, {0x80000000, u"network"},
        {0x1000000, u"local"},    {0x2000000, u"network"},  {0x4000000, u"network"},  {0x100000, u"network"},
        {0x200000, u"network"},   {0x10000, u"local"},      {0x20000, u"usb"},        {0x40000, u"DOT4"},
    };
    for (const auto& e : kOrder)
        if (type & e.bit) return e.kind;
    return current;
}

// Owns a string handed out by the resolver and returns it with CoTaskMemFree on each way out; a
// getter that sets nothing leaves null, which reads as empty.
struct TaskText {
    LPWSTR p = nullptr;
    ~TaskText() { CoTaskMemFree(p); }
    std::u16string str() const { return Text(p); }
};

// Asks the resolver what kind of port this is, then calls the getters that the bits of info name,
// from low to high. Each getter called overwrites result, so the last one decides what the caller
// sees.
Resolved ResolveQueuePort(const std::u16string& printer, const std::u16string& port) {
    Resolved out;
    qv::ComPtr<IPortResolve> r;
    HRESULT hr = CoCreateInstance(CLSID_PortResolve, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IPortResolve,
                                  r.put_void());
    if (FAILED(hr) || !r) {
        QV_LOG(5, "ERROR: CoCreateInstance Failed: 0x%X\n", static_cast<unsigned>(hr));
        QV_LOG(5, "  GetLastError: %lu\n", static_cast<unsigned long>(GetLastError()));
        // Success without an object still has to look like a failure to the caller.
        out.result = FAILED(hr) ? hr : E_FAIL;
        return out;
    }
    // Resolve takes writable text, so it gets copies of the names.
    std::u16string p = printer, n = port;
    DWORD info = 0, type = 0;
    hr = r->Resolve(p.data(), n.data(), &info, &type);
    QV_LOG(5, "pIPortResolve->Resolve returned: 0x%X, for printer: %S\n", static_cast<unsigned>(hr), printer.c_str());
    out.result = hr;
    // S_FALSE counts as unresolved too, as anything but 0 ends here.
    if (hr != 0) return out;
    out.connection = ConnectionType(type, out.connection);
    auto number = [](LONG v) { return qv::ToUtf16(std::to_string(v)); };
    // An address with its port number, from the resolver's getter for one kind of port.
    auto address = [&](HRESULT (IPortResolve::*get)(LPWSTR*, LONG*)) {
        TaskText t;
        LONG num = 0;
        out.result = (r.get()->*get)(&t.p, &num);
        out.address = t.str();
        out.portNumber = number(num);
    };
    if (info & 0x1) {
        TaskText t;
        out.result = r->GetHardwareAddress(&t.p);
        QV_LOG(4, "%s hardware address: %S", kPfr, t.p ? t.p : u"");
    }
    if (info & 0x2) address(&IPortResolve::GetTCPIPAddress);
    if (info & 0x4) {
        TaskText t;
        LONG num = 0;
        out.result = r->GetHostName(&t.p, &num);
        out.portNumber = number(num);
        std::u16string host = t.str();
        // The host name is kept only beside an address that differs from it, so the TCP/IP getter
        // has to run before this step. Without an address, or when both texts are equal, host
        // stays empty.
        out.host = !out.address.empty() && host != out.address ? host : std::u16string();
    }
    if (info & 0x8) address(&IPortResolve::GetIPXSPXAddress);
    if (info & 0x10) {
        TaskText t;
        LONG num = 0;
        out.result = r->GetDirectConnectPort(&t.p, &num);
        out.address = t.str();
        // Drops the closing colon of a device name: "LPT1:" becomes "LPT1", while a name without a
        // colon stays as it is.
        if (out.address.find(u':') != std::u16string::npos) out.address.pop_back();
        out.portNumber = number(num);
    }
    if (info & 0x1000000) {
        TaskText t;
        out.result = r->GetRemoteWindowsServer(&t.p);
    }
    if (info & 0x10000000) {
        TaskText t;
        out.result = r->GetSNMPGetCommunityName(&t.p);
    }
    if (info & 0x20000000) {
        TaskText t;
        out.result = r->GetSNMPSetCommunityName(&t.p);
    }
    return out;
}

// A queue handed to the workers.
struct Work {
    DWORD index;
    std::u16string name, port, model, key;
    // What became of it.
    bool recorded = false;
    // Set when discovery returned success other than S_FALSE; an offline-only pass rewrites the
    // marker only if some queue got this far.
    bool registered = false;
    // Makes the whole pass fail with code 1 once the workers have been joined.
    bool textFailed = false;
};

// Resolves and discovers one queue with the worker's service discovery.
void HandOn(Work& w, IServiceDiscovery* discovery) {
    QV_LOG(3, "\n%s Going to resolve: %S", kPfr, w.name.c_str());
    // Each queue starts from nothing: a resolution that throws leaves no
    // answer of an earlier queue behind.
    Resolved r;
    try {
        r = ResolveQueuePort(w.name, w.port);
    } catch (...) {
        QV_LOG(1, "%s Resolve() threw an exception! Index: %d", kPfr, static_cast<int>(w.index));
        r = Resolved{};
    }
    // Ports with these first letters go on with the device key when the resolver fails. That key
    // is the port table's or WSD answer, or the port name if neither gave one.
    if (r.result != 0 && !w.port.empty() && (w.port[0] == u'W' || w.port[0] == u'S' || w.port[0] == u'D')) {
        r.address = w.key;
        r.result = 0;
    }
    if (r.result != 0) {
        QV_LOG(4, "%s Resolve() did not return S_OK for Index: %d\n Not calling FSDWAI on ServiceDiscovery object", kPfr,
               static_cast<int>(w.index));
        return;
    }
    // Set before discovery, so a queue whose device is silent stays in the record and its devices
    // are not removed as deleted.
    w.recorded = true;
    std::u16string snippet;
    try {
        std::u16string addressType = r.connection;
        // A network address with a colon is reported as IPV6 and any other text, a host name
        // included, as IP. Other connection types are passed on under their own name.
        if (Lower(r.connection) == u"network")
            addressType = r.address.find(u':') != std::u16string::npos ? u"IPV6" : u"IP";
        snippet = AdditionalInfo(w.model, r.host, w.name, r.address, addressType);
    } catch (...) {
        w.textFailed = true;
        return;
    }
    QV_LOG(4, "%s xmlSnippet %S", kPfr, snippet.c_str());
    QV_LOG(4, "%s portNumber %S", kPfr, r.portNumber.c_str());
    // The queue leaves the offline list before it is tried and returns below only if its device
    // stays silent, so an answering printer is no longer retried.
    OfflineErase(w.name);
    qv::Bstr address(r.address), connection(r.connection), portNumber(r.portNumber), info(snippet), id, serviceAddress;
    HRESULT hr = discovery->FindServiceDescriptionWithAddlInfo(address, connection, portNumber, info, id.put(),
                                                               serviceAddress.put());
    // S_FALSE: the call worked but no device answered. Only network queues are remembered for the
    // offline passes.
    if (hr == 1) {
        if (Lower(r.connection) == u"network") {
            OfflineAdd(w.name);
            QV_LOG(3, "Printer %S added to offline list", w.name.c_str());
        }
        QV_LOG(3, "%s FindServiceDescriptionWithAddlInfo() succeeded but could not discover the device: %S", kPfr,
               w.name.c_str());
    } else if (FAILED(hr)) {
        QV_LOG(1, "%s FindServiceDescriptionWithAddlInfo() call failed for: %S", kPfr, w.name.c_str());
    } else {
        w.registered = true;
        QV_LOG(3, "%s FindServiceDescriptionWithAddlInfo() call succeeded for: %S", kPfr, w.name.c_str());
    }
}

// Runs the groups (queues of one device each) on worker threads, each with
// a service discovery of its own. A few start; while none of them finishes
// a group for a while (devices that do not answer hold them for a whole
// time-out) their number doubles, up to PassWorkers, so that silent devices
// wait side by side. A worker that finishes a group while more than the
// first few others are not held up leaves, so that the answering devices
// are served by as many threads as without silent ones. False when a
// worker could not create its service discovery.
bool RunWorkers(std::vector<std::vector<Work*>>& groups) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kFirstWorkers = 8;
    constexpr auto kStall = std::chrono::milliseconds(50);
    // Workers claim groups by raising this. It runs past the number of groups, because a worker
    // that finds nothing left raises it as well.
    std::atomic<size_t> next{0};
    std::atomic<bool> noDiscovery{false};
    std::mutex lock;
    std::condition_variable progress;
    // Under lock: groups done, workers running, and when each worker
    // started its group (none while it has none).
    size_t finished = 0, live = 0;
    // One slot per worker ever started, never reused, so a worker's index stays valid while the
    // vector grows.
    std::vector<std::optional<Clock::time_point>> since;
    const Clock::time_point began = Clock::now();
    // Held up: no group finished for four times as long as a group has
    // taken so far, and at least kStall.
    auto stall = [&]() -> Clock::duration {
        if (finished == 0) return kStall;
        // Elapsed time times workers, shared among the groups done: 8 workers with 16 groups done
        // after 200 ms give 100 ms a group, so a worker counts as held up after 400 ms.
        auto perGroup = (Clock::now() - began) * live / finished;
        return std::max<Clock::duration>(kStall, 4 * perGroup);
    };
    auto worker = [&](size_t self) {
        HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            // Lives in a block of its own so that it is released before CoUninitialize below.
            qv::ComPtr<IServiceDiscovery> discovery;
            if (FAILED(qv::CreateByProgId(PROGID_ServiceDiscoveryWrapper, discovery))) {
                QV_LOG(1, "%s create servicediscovery instance failed", kPfr);
                noDiscovery = true;
            } else {
                for (size_t g; (g = next++) < groups.size();) {
                    {
                        std::lock_guard<std::mutex> g2(lock);
                        since[self] = Clock::now();
                    }
                    for (Work* w : groups[g]) {
                        HandOn(*w, discovery.get());
                        // The rest of the group can be skipped because the pass is going to fail
                        // anyway.
                        if (w->textFailed) break;
                    }
                    std::lock_guard<std::mutex> g2(lock);
                    since[self].reset();
                    ++finished;
                    progress.notify_all();
                    // Others not held up by a silent device serve the rest.
                    const Clock::time_point now = Clock::now();
                    const Clock::duration limit = stall();
                    size_t answering = 0;
                    for (size_t i = 0; i < since.size(); ++i)
                        if (i != self && since[i] && now - *since[i] < limit) ++answering;
                    // With eight others still answering, this worker is surplus and ends. The
                    // groups not yet claimed are left to them.
                    if (answering >= kFirstWorkers) break;
                }
            }
        }
        {
            std::lock_guard<std::mutex> g2(lock);
            // Also reached when no discovery could be created; the notification then wakes the
            // starting thread, which sees noDiscovery.
            --live;
            progress.notify_all();
        }
        if (SUCCEEDED(co)) CoUninitialize();
    };
    if (groups.empty()) return true;
    size_t bound = PassWorkers(groups.size(), FileLimit(), OpenFiles());
    std::vector<std::thread> threads;
    // The starter holds the lock except while it waits, so since and live can change in start
    // without a worker looking at them.
    std::unique_lock<std::mutex> g(lock);
    auto start = [&](size_t more) {
        for (size_t i = 0; i < more; ++i) {
            since.emplace_back();
            ++live;
            try {
                threads.emplace_back(worker, since.size() - 1);
            } catch (const std::system_error&) {
                --live;
                // The system gives no more threads, so the bound drops to those that run and no
                // further start is tried.
                bound = live;
                return;
            }
        }
    };
    start(std::min(kFirstWorkers, bound));
    if (threads.empty()) {
        // Not one thread could be started, so the calling thread does the work itself. It counts
        // itself as live, since worker takes that back at its end, and gives up the lock, which
        // worker needs.
        ++live;
        g.unlock();
        worker(since.size() - 1);
        return !noDiscovery;
    }
    for (size_t seen = finished; finished < groups.size() && !noDiscovery; seen = finished) {
        // A finished group within the stall time means that the present workers suffice, so the
        // loop starts over without adding any.
        if (progress.wait_for(g, stall(), [&] { return finished != seen || noDiscovery; })) continue;
        const size_t claimed = std::min(next.load(), groups.size());
        // More threads would find no group or exceed the bound, so all that is left is to wait for
        // the end.
        if (claimed == groups.size() || live >= bound) {
            progress.wait(g, [&] { return finished == groups.size() || noDiscovery; });
            break;
        }
        // Doubles the workers within what is allowed and useful. With 8 live, a bound of 20 and 30
        // groups unclaimed, 8 are added; at the next stall 16 are live and only 4 more fit.
        start(std::min({live, bound - live, groups.size() - claimed}));
    }
    // Workers take the lock once more before they end, so joining them with it held would never
    // return.
    g.unlock();
    for (auto& t : threads) t.join();
    return !noDiscovery;
}

// Always throws. Code 1 stands for a text that could not be built, 2 for a failed queue
// enumeration and 3 for a missing service discovery.
void Fail(int code) {
    char text[64];
    snprintf(text, sizeof text, "PFR::GetPrintersFolderContents, failCode:%d", code);
    QV_LOG(3, "%s", text);
    throw CPException(text, E_FAIL);
}

// Failure is only logged and gives a null pointer, so each caller has to test the result and
// decide whether it can go on.
template <class I> qv::ComPtr<I> Make(const char16_t* progId, const char* failed) {
    qv::ComPtr<I> p;
    if (FAILED(qv::CreateByProgId(progId, p))) QV_LOG(1, "%s", failed);
    return p;
}

// The pass over the port map for this process: the pass's changes are
// written once, when it ends, whether it succeeds or fails; a process that
// dies before leaves the map (with its marker) as the last pass left it.
class MapPass {
public:
    MapPass() {
        auto map = Make<IPortMap>(PROGID_PortMap, "PrintersFolderReader::GetPrintersFolderContents() failed to create a PortMap!");
        if (map) pass_ = map.As<IPortMapPass>();
        // A pass that did not begin must not be ended, so the pointer is dropped and the
        // destructor then does nothing.
        if (pass_ && FAILED(pass_->BeginPass())) pass_.reset();
        if (!pass_) QV_LOG(2, "%s the port map is written at each change", kPfr);
    }
    // Runs during the unwinding after Fail as well, which is how a failed pass still gets its
    // changes written.
    ~MapPass() {
        if (pass_ && FAILED(pass_->EndPass())) QV_LOG(1, "%s the pass's port map could not be written yet", kPfr);
    }
    MapPass(const MapPass&) = delete;
    MapPass& operator=(const MapPass&) = delete;

private:
    qv::ComPtr<IPortMapPass> pass_;
};

// Removes every device that carries the friendly name.
void Remove(IPortMap* map, const std::u16string& name) {
    QV_LOG(4, "PrintersFolderReader::remove() friendlyName: %S", name.c_str());
    auto query = Make<IContent>(u"RADIZ.DeviceContent.1", "PrintersFolderReader::remove(), create Device failed!");
    if (!query || FAILED(query->put_FriendlyName(qv::Bstr(name)))) return;
    std::set<std::u16string> removed;
    // Takes the first match, removes it and asks again, until the map reports no more matches. A
    // fresh query each time avoids stepping through a list whose devices are being removed.
    for (;;) {
        qv::ComPtr<IIterator> list;
        if (map->GetMatchingDevices(query.get(), list.put()) != S_OK || !list) return;
        qv::ComPtr<IContent> first;
        if (list->First(first.put()) != S_OK || !first) return;
        qv::Bstr portId;
        if (FAILED(first->get_PortID(portId.put()))) return;
        // A device the map did not let go would come back for ever.
        if (!removed.insert(portId.str()).second) return;
        // The removal names the device by its port ID alone instead of reusing the friendly-name
        // query.
        auto only = Make<IContent>(u"RADIZ.DeviceContent.1", "PrintersFolderReader::remove(), create Device failed!");
        if (!only || FAILED(only->put_PortID(portId))) return;
        if (FAILED(map->Remove(only.get()))) {
            QV_LOG(1, "PrintersFolderReader::remove() Remove() failed!");
            return;
        }
        QV_LOG(4, "PrintersFolderReader::remove() Remove() succeeded!");
    }
}

// Removes the devices of the queues of the previous record that the new
// one no longer holds, comparing whole names.
void FindAndRemoveDeletes(IPortMap* map, IIterator* matching, const std::u16string& newText) {
    qv::ComPtr<IContent> marker;
    if (matching->First(marker.put()) != S_OK || !marker) {
        QV_LOG(1, "PrintersFolderReader::FindAndRemoveDeletes(), First() failed!");
        return;
    }
    qv::Bstr previous;
    if (FAILED(marker->get_OtherInfo(previous.put()))) {
        QV_LOG(1, "PrintersFolderReader::FindAndRemoveDeletes(), get_OtherInfo() failed!");
        return;
    }
    const auto kept = RecordNames(newText);
    // With "A|B|C|" recorded before and "A|C|" now, only B is missing from the set and has its
    // devices removed.
    const std::set<std::u16string> now(kept.begin(), kept.end());
    for (const std::u16string& name : RecordNames(previous.view())) {
        QV_LOG(4, "PrintersFolderReader::compare() tempSearchFor: %S", name.c_str());
        if (!now.count(name)) Remove(map, name);
    }
}

// Brings the marker entry, found by its model name, up to date with the names of this pass. The
// device used as the query is then filled in and written as the new marker.
void RecordStep(const std::u16string& text) {
    QV_LOG(3, "%s recordString: %S", kPfr, text.c_str());
    auto map = Make<IPortMap>(PROGID_PortMap, "PrintersFolderReader::GetPrintersFolderContents() failed to create a PortMap!");
    if (!map) return;
    auto device = Make<IContent>(u"RADIZ.DeviceContent.1",
                                 "PrintersFolderReader::GetPrintersFolderContents() failed to create a Device!");
    if (!device) return;
    if (FAILED(device->put_Model(qv::Bstr(u"PFInitRecord")))) {
        QV_LOG(1, "%s failed to put marker in model name!", kPfr);
        return;
    }
    qv::ComPtr<IIterator> matching;
    HRESULT hr = map->GetMatchingDevices(device.get(), matching.put());
    if (hr == S_OK && matching) {
        // Has to run before Update, because the old names are read from the marker that Update
        // replaces.
        FindAndRemoveDeletes(map.get(), matching.get(), text);
        auto services = Make<IUnknown>(u"RADIZ.ServiceList.1",
                                       "PrintersFolderReader::GetPrintersFolderContents() couldn't create a DeviceList!");
        char now[32];
        // The marker's port number field carries the time of the update, in seconds.
        snprintf(now, sizeof now, "%ld", static_cast<long>(time(nullptr)));
        device->put_PortID(qv::Bstr(u"PFI"));
        // An empty record is stored as a single blank, which RecordNames reads back as no names at
        // all.
        device->put_OtherInfo(qv::Bstr(text.size() < 2 ? std::u16string(u" ") : text));
        device->put_PortNumber(qv::Bstr(qv::ToUtf16(now)));
        if (services) device->put_ServiceList(services.get());
        if (FAILED(map->Update(device.get()))) QV_LOG(1, "%s Update() failed!", kPfr);
    } else if (hr == S_FALSE && text.size() > 2) {
        device->put_PortID(qv::Bstr(u"PFI"));
        device->put_OtherInfo(qv::Bstr(text));
        if (FAILED(map->Add(device.get()))) QV_LOG(1, "%s Add() failed!", kPfr);
    } else {
        QV_LOG(1, "%s GetMatchingDevices() failed!", kPfr);
    }
}

}  // namespace

unsigned PassWorkers(size_t devices, size_t fileLimit, size_t openFiles) {
    // The comparison comes first because the sizes are unsigned and the subtraction would wrap
    // when too few files are left.
    size_t room = fileLimit > openFiles + kFilesKept ? (fileLimit - openFiles - kFilesKept) / kFilesPerWorker : 0;
    size_t n = std::min({devices, room, static_cast<size_t>(kPassWorkersMax)});
    // At least one worker even with no room: 3 devices with room for 10 give 3, and 3 devices with
    // room for 0 give 1.
    return static_cast<unsigned>(std::max<size_t>(n, 1));
}

size_t FileLimit() {
    rlimit r{};
    // Stands for no limit, so the number of devices or the fixed maximum decides; a failed query
    // is treated the same way.
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX / 2;
    return static_cast<size_t>(r.rlim_cur);
}

size_t OpenFiles() {
    DIR* d = opendir("/proc/self/fd");
    // Without a readable listing no files are counted as open, and PassWorkers then works from the
    // limit alone.
    if (!d) return 0;
    size_t n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n > 0 ? n - 1 : 0;  // the listing's own
}

std::u16string RecordText(const std::vector<std::u16string>& names) {
    std::u16string out;
    for (const std::u16string& n : names) {
        // The separator and the escape sign are written as escapes, so a name may hold either:
        // "a|b%" becomes "a%7Cb%25|".
        for (char16_t c : n) {
            if (c == u'%') out += u"%25";
            else if (c == u'|') out += u"%7C";
            else out += c;
        }
        out += u'|';
    }
    return out;
}

// Undoes RecordText in one sweep from left to right. A name that really contains "%7C" was stored
// as "%257C": the first three characters give "%", then "7C" follows as plain text, so it is not
// decoded twice.
std::vector<std::u16string> RecordNames(std::u16string_view text) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'|') {
            // Empty names are dropped, so two separators in a row add nothing.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c == u'%' && text.substr(i + 1, 2) == u"7C") {
            cur += u'|';
            // Skips the two characters after the percent sign; the loop's own step covers the sign
            // itself.
            i += 2;
        } else if (c == u'%' && text.substr(i + 1, 2) == u"25") {
            cur += u'%';
            i += 2;
        } else {
            cur += c;
        }
    }
    // Text after the last "|" is no recorded name (a blank marker holds " ").
    return out;
}

// The five values are escaped because queue, host and driver names may hold markup characters. The
// last two elements are sent empty.
std::u16string AdditionalInfo(std::u16string_view model, std::u16string_view host, std::u16string_view name,
                              std::u16string_view address, std::u16string_view addressType) {
    return u"<additionalInfo><model>" + qv::EscapeXml(model) + u"</model><hostname>" + qv::EscapeXml(host) +
           u"</hostname><friendlyName>" + qv::EscapeXml(name) + u"</friendlyName><address>" + qv::EscapeXml(address) +
           u"</address><addressType>" + qv::EscapeXml(addressType) +
           u"</addressType><connectionType></connectionType><printModel></printModel></additionalInfo>";
}

bool PrintersFolderReader::HasOfflinePrinters() {
    std::lock_guard<std::mutex> g(gOfflineLock);
    return !gOffline.empty();
}

// Enumerates the queues, groups them by device, picks those to hand on, lets the workers discover
// them and then writes the marker. Failures leave as a CPException from Fail. An offline-only pass
// resolves just the remembered queues and carries the other selected ones over by name.
void PrintersFolderReader::GetPrintersFolderContents(bool offlineOnly) {
    std::lock_guard<std::mutex> pass(gPassLock);
    // Declared before the COM pointers of the pass, so it is destroyed after them and COM stays
    // open until they are released.
    struct Apartment {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ~Apartment() {
            if (SUCCEEDED(hr)) CoUninitialize();
        }
    } apartment;
    // A full pass tries the queues afresh and the workers refill the list; an offline-only pass
    // needs the old list to choose from.
    if (!offlineOnly) {
        std::lock_guard<std::mutex> g(gOfflineLock);
        gOffline.clear();
    }
    QV_LOG(5, "\nSkipping RemovePrintersFolderEntriesFromPortMap().");
    {
        // Created and dropped at once: it shows before any queue is read whether the workers will
        // be able to get one.
        qv::ComPtr<IServiceDiscovery> discovery;
        if (FAILED(qv::CreateByProgId(PROGID_ServiceDiscoveryWrapper, discovery))) {
            QV_LOG(1, "%s create servicediscovery instance failed", kPfr);
            Fail(3);
        }
    }
    PrinterEntry* entries = nullptr;
    DWORD count = 0;
    int ok = 0;
    try {
        ok = EnumPrinterEntries(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, &entries, &count);
    } catch (...) {
        // An exception, such as the one for exhausted memory, ends up as code 2 like a failed
        // call.
        ok = 0;
    }
    if (!ok) {
        QV_LOG(1, "%s EnumWithPortResolver() call failed", kPfr);
        Fail(2);
    }
    struct Queue {
        std::u16string name, port, key;
    };
    std::vector<Queue> queues;
    // The texts are copied so that the spooler records can be freed before the slow lookups begin.
    for (DWORD i = 0; i < count; ++i) queues.push_back({Text(entries[i].printerName), Text(entries[i].portName), {}});
    FreePrinterEntries(entries, count);

    std::map<std::u16string, SelectionEntry> table;
    for (Queue& q : queues) {
        q.key = DeviceKey(q.port);
        std::u16string driver;
        // A queue without a readable driver adds nothing to the table. It can still be handed on
        // below if another queue with the same key made an entry.
        if (!QueueDriver(q.name, driver)) continue;
        // Queues with the same key share one entry, so the model comes from the last of them while
        // the rules see them one after another.
        SelectionEntry& e = table[q.key];
        e.model = NormaliseModel(driver);
        ApplySelectionRules(e, driver, q.name);
        QV_LOG(5, "Done Quendal queue check for %S", q.name.c_str());
    }
    QV_LOG(5, "Done special check for Quendal multiple queues!");

    // Which queues are handed on, in enumeration order; the offline-only
    // pass records the others as they are.
    std::vector<Work> work;
    std::vector<std::pair<bool, size_t>> order;  // (kept as recorded, index into work)
    std::vector<std::u16string> kept;
    for (DWORD i = 0; i < queues.size(); ++i) {
        const Queue& q = queues[i];
        auto it = table.find(q.key);
        if (it == table.end()) continue;
        const SelectionEntry& e = it->second;
        // Once the rules have set a choice for a device, its other queues are passed over; without
        // a choice all of them go on.
        if (e.AnySet() && !e.Chose(q.name)) continue;
        if (!IsProductLine(e.model)) continue;
        // Recorded without being resolved again, because a name missing from the new record would
        // have its devices removed.
        if (offlineOnly && !IsOffline(q.name)) {
            order.push_back({true, kept.size()});
            kept.push_back(q.name);
            continue;
        }
        order.push_back({false, work.size()});
        work.push_back(Work{i, q.name, q.port, e.model, q.key});
    }
    // Opened before the workers start and closed after RecordStep, so the changes of both fall
    // within one pass over the map.
    MapPass mapPass;
    std::map<std::u16string, std::vector<Work*>> byDevice;
    std::vector<std::vector<Work*>> groups;
    // The pointers refer to elements of work, so nothing may be added to it from here on. Queues
    // of one device form one group and are handled by one worker in turn.
    for (Work& w : work) byDevice[w.key].push_back(&w);
    for (auto& [key, list] : byDevice) groups.push_back(std::move(list));
    if (!RunWorkers(groups)) Fail(3);

    std::vector<std::u16string> names;
    bool registered = false;
    // Follows the enumeration order and not the order in which workers finished, so the record
    // does not depend on timing.
    for (const auto& [isKept, index] : order) {
        if (isKept) {
            names.push_back(kept[index]);
            continue;
        }
        const Work& w = work[index];
        // Thrown before RecordStep, so the marker keeps the names of the earlier pass.
        if (w.textFailed) Fail(1);
        // A queue that could not be resolved is left out, and the devices of a name recorded
        // earlier are then removed.
        if (w.recorded) names.push_back(w.name);
        registered = registered || w.registered;
    }
    // A full pass records even an empty list, which clears out deleted queues. An offline-only
    // pass that registered nothing leaves the marker alone.
    if (!offlineOnly || registered) RecordStep(RecordText(names));
}

}  // namespace prnfolder
