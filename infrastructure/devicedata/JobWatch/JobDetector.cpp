// Job detection's threads, the device's queues and the listeners.
#include "JobDetector.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <system_error>
#include "Content.h"
#include "JobWatchErrors.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "proc/proc.h"
#include "spool/spool.h"
#include "sync/sync.h"

namespace jobwatch {

namespace {

const char16_t kModificationPath[] = u"/xdm:Device/xdm:Metrics/xdm:JobHistory/dd:ModificationNumber";
const char16_t kDeviceStatePath[] = u"/xdm:Device/xdm:Status/xdm:StatusCollection/dd:DeviceState";
const char16_t kJobRecordPath[] = u"/xdm:Device/xdm:Metrics/xdm:JobHistory/xdm:Job/job:Job";

SYSTEMTIME NowUtc() { return qv::spool::UtcSystemTime(std::time(nullptr)); }

std::string U8(std::u16string_view s) { return qv::ToUtf8(std::u16string(s)); }

// A device answer loaded with the prefix map's namespaces; null when it does not parse.
qv::ComPtr<IXMLDOMDocument2> LoadAnswer(const std::u16string& text) {
    auto doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), text)) return nullptr;
    qv::dom::SetProperty(doc.get(), u"SelectionNamespaces", PrefixNamespaces());
    return doc;
}

// Waits for a change of any of the watched queues, however many there are: a
// wait takes at most MAXIMUM_WAIT_OBJECTS handles, so beyond one wait's worth
// each group of queues is waited for on a thread of its own, which hands its
// change over and waits until it has been read (its handle stays signalled
// until then).
class ChangeWait {
public:
    static constexpr size_t kGroup = MAXIMUM_WAIT_OBJECTS - 1;  // and the terminate event

    ChangeWait(const std::vector<HANDLE>& changes, HANDLE terminate) : changes_(changes), terminate_(terminate) {
        if (changes_.size() <= kGroup) return;
        ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!ready_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        for (size_t first = 0; first < changes_.size(); first += kGroup) {
            auto g = std::make_unique<Group>();
            g->first = first;
            g->handles.assign(changes_.begin() + first, changes_.begin() + std::min(changes_.size(), first + kGroup));
            g->handles.push_back(terminate_);
            g->resume = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (!g->resume) {
                End();
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            groups_.push_back(std::move(g));
        }
        for (auto& g : groups_) g->thread = std::thread([this, group = g.get()] { Watch(*group); });
    }
    ~ChangeWait() { End(); }
    ChangeWait(const ChangeWait&) = delete;
    ChangeWait& operator=(const ChangeWait&) = delete;

    // WAIT_OBJECT_0 with the changed queue's index, WAIT_OBJECT_0 + 1 on
    // terminate, WAIT_FAILED (the platform's error kept) when a wait failed.
    DWORD Next(size_t* queue) {
        if (groups_.empty()) {
            std::vector<HANDLE> handles = changes_;
            handles.push_back(terminate_);
            DWORD w = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
            if (w == WAIT_FAILED) return WAIT_FAILED;
            if (w < WAIT_OBJECT_0 + changes_.size()) {
                *queue = w - WAIT_OBJECT_0;
                return WAIT_OBJECT_0;
            }
            return WAIT_OBJECT_0 + 1;  // terminate, or a handle abandoned
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (failed_) {
                    SetLastError(error_);
                    return WAIT_FAILED;
                }
                if (!pending_.empty()) {
                    *queue = pending_.front();
                    pending_.erase(pending_.begin());
                    return WAIT_OBJECT_0;
                }
            }
            const HANDLE wake[2] = {terminate_, ready_};
            DWORD w = WaitForMultipleObjects(2, wake, FALSE, INFINITE);
            if (w == WAIT_FAILED) return WAIT_FAILED;
            if (w != WAIT_OBJECT_0 + 1) return WAIT_OBJECT_0 + 1;
        }
    }
    // The change of that queue has been read: its group waits again.
    void Done(size_t queue) {
        if (!groups_.empty()) SetEvent(groups_[queue / kGroup]->resume);
    }

private:
    struct Group {
        size_t first = 0;
        std::vector<HANDLE> handles;  // its queues' changes, then the terminate event
        HANDLE resume = nullptr;
        std::thread thread;
    };

    void Watch(Group& g) {
        const DWORD n = static_cast<DWORD>(g.handles.size());
        for (;;) {
            DWORD w = WaitForMultipleObjects(n, g.handles.data(), FALSE, INFINITE);
            if (w == WAIT_FAILED) {
                std::lock_guard<std::mutex> guard(lock_);
                failed_ = true;
                error_ = GetLastError();
                SetEvent(ready_);
                return;
            }
            if (w >= WAIT_OBJECT_0 + n - 1) return;  // terminate, or a handle abandoned
            {
                std::lock_guard<std::mutex> guard(lock_);
                pending_.push_back(g.first + (w - WAIT_OBJECT_0));
            }
            SetEvent(ready_);
            const HANDLE wake[2] = {terminate_, g.resume};
            if (WaitForMultipleObjects(2, wake, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        }
    }
    // Group threads end by terminate_ (or their own failed wait): after a
    // failure this waits, idle, until the detector ends.
    void End() {
        for (auto& g : groups_) {
            if (g->thread.joinable()) g->thread.join();
            if (g->resume) CloseHandle(g->resume);
        }
        groups_.clear();
        if (ready_) CloseHandle(ready_);
        ready_ = nullptr;
    }

    const std::vector<HANDLE>& changes_;
    HANDLE terminate_;
    HANDLE ready_ = nullptr;
    std::vector<std::unique_ptr<Group>> groups_;
    std::mutex lock_;
    std::vector<size_t> pending_;
    bool failed_ = false;
    DWORD error_ = 0;
};

// The apartment of a detection thread, for the time of the thread.
struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

}  // namespace

// The history poll while jobs print: HKLM "JobHistoryPollInterval" (ms)
// beside the spooler's "PollInterval"; 5 s when missing or 0.
JobDetector::Timing JobDetector::ConfiguredTiming() {
    Timing t;
    const DWORD ms = RegistryGetDword(qv::ToUtf8(qv::spool::kSettingsKey), "JobHistoryPollInterval", 0, HKEY_LOCAL_MACHINE);
    if (ms) t.pollingDelayMs = ms;
    return t;
}

JobDetector::JobDetector() : JobDetector(ConfiguredTiming()) {}

JobDetector::JobDetector(Timing timing)
    : timing_(std::move(timing)), pollingDelay_(timing_.pollingDelayMs), activity_(timing_.now()) {
    std::memcpy(fields_, kJobFields, sizeof fields_);
    optionType_ = {JOB_NOTIFY_TYPE, 0, 0, 0, 5, fields_};
    options_ = {2, PRINTER_NOTIFY_OPTIONS_REFRESH, 1, &optionType_};
}

JobDetector::~JobDetector() {
    QV_LOG(3, "CJobDetectionWrapper - end of logging");
    if (terminate_) SetEvent(terminate_);
    if (polling_) SetEvent(polling_);
    startThread_.Stop();
    endThread_.Stop();
    CloseNotifications();
    xdm_.reset();
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        clients_.clear();
    }
    if (terminate_) CloseHandle(terminate_);
    if (polling_) CloseHandle(polling_);
}

void JobDetector::Init(std::u16string_view serviceAddress, IUnknown* xaServer) {
    if (state_ != 3) return;
    // A start thread left by a failed Init keeps its handles until destruction.
    if (startThread_.Joinable()) throw CPException(errors::kNoEndThread, E_FAIL);
    qv::ComPtr<IXDMAccess> xdm;
    HRESULT hr = xaServer ? xaServer->QueryInterface(IID_IXDMAccess, xdm.put_void()) : E_POINTER;
    if (FAILED(hr) || !xdm) throw CPException(errors::kNoXdmAccess, FAILED(hr) ? hr : E_NOINTERFACE);
    std::u16string device = DeviceAddressOf(serviceAddress);
    try {
        FindQueues(device);
        OpenNotifications();
        xdm_ = std::move(xdm);
        std::string guid = NewGuidString();
        terminate_ = CreateEventA(nullptr, TRUE, FALSE, ("JobDetTerminateThreads" + guid).c_str());
        polling_ = CreateEventA(nullptr, TRUE, FALSE, ("JobDetJobPolling" + NewGuidString()).c_str());
        if (!terminate_ || !polling_) {
            if (terminate_) CloseHandle(terminate_);
            if (polling_) CloseHandle(polling_);
            terminate_ = polling_ = nullptr;
            throw CPException(errors::kNoEvents, E_FAIL);
        }
        try {
            startThread_.Start([this](qv::WorkerThread::Control&) { JobStartThread(); });
        } catch (const std::system_error&) {
            throw CPException(errors::kNoStartThread, E_FAIL);
        }
        try {
            endThread_.Start([this](qv::WorkerThread::Control&) { JobEndThread(); });
        } catch (const std::system_error&) {
            throw CPException(errors::kNoEndThread, E_FAIL);
        }
    } catch (...) {
        if (!startThread_.Joinable()) {
            CloseNotifications();
            queues_.clear();
            xdm_.reset();
        }
        throw;
    }
    state_ = 0;
}

void JobDetector::FindQueues(std::u16string_view deviceAddress) {
    qv::ComPtr<IPortMap> map;
    HRESULT hr = qv::CreateByProgId(PROGID_PortMap, map);
    if (FAILED(hr) || !map) throw CPException(errors::kNoPortMap, FAILED(hr) ? hr : E_FAIL);
    qv::ComPtr<IContent> search;
    hr = qv::CreateByProgId(u"RADIZ.DeviceContent", search);
    if (FAILED(hr) || !search) throw CPException(errors::kNoDeviceContent, FAILED(hr) ? hr : E_FAIL);
    qv::Bstr address(deviceAddress);
    qv::ComPtr<IIterator> devices;
    if (FAILED(search->put_Address(address.get())) || map->GetMatchingDevices(search.get(), devices.put()) != S_OK ||
        !devices)
        throw CPException(errors::kNoPortMapEntry, E_FAIL);
    qv::ComPtr<IContent> device;
    hr = devices->First(device.put());
    if (hr != S_OK || !device) throw CPException(errors::kNoDevice, FAILED(hr) ? hr : E_FAIL);
    qv::Bstr friendly;
    if (FAILED(device->get_FriendlyName(friendly.put())) || friendly.str().empty())
        throw CPException(errors::kNoFriendlyName, E_FAIL);

    DWORD needed = 0, count = 0;
    std::vector<BYTE> buf;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count) && needed) {
        buf.resize(needed);
        if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &count)) count = 0;
    }
    auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    std::u16string port;
    bool found = false;
    for (DWORD i = 0; i < count && !found; ++i) {
        // The registry keeps the friendly name as XML text.
        if (printers[i].pPrinterName && qv::EscapeXml(printers[i].pPrinterName) == friendly.str()) {
            port = printers[i].pPortName ? printers[i].pPortName : u"";
            found = true;
        }
    }
    if (!found) throw CPException(errors::kNoPrinterPort, E_FAIL);
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pPrinterName && printers[i].pPortName && port == printers[i].pPortName)
            queues_.emplace_back(printers[i].pPrinterName);
}

void JobDetector::OpenNotifications() {
    for (const std::u16string& q : queues_) {
        std::u16string name = q;
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, nullptr)) {
            QV_LOG(1, "PrinterNotification::setUpHandles - Could not open printer handle for all queues");
            CloseNotifications();
            throw CPException(errors::kNoPrinterHandle, E_FAIL);
        }
        printers_.push_back(printer);
        HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options_);
        if (change == INVALID_HANDLE_VALUE) {
            QV_LOG(1, "PrinterNotification::setUpHandles - Could not get notification handle for all queues");
            CloseNotifications();
            throw CPException(errors::kNoPrinterHandle, E_FAIL);
        }
        changes_.push_back(change);
    }
}

void JobDetector::CloseNotifications() {
    for (HANDLE c : changes_) FindClosePrinterChangeNotification(c);
    for (HANDLE p : printers_) ClosePrinter(p);
    changes_.clear();
    printers_.clear();
}

void JobDetector::Start() {
    int s = state_;
    if (s != 0 && s != 2) throw CPException(errors::kCannotStart, E_FAIL);
    if (!SetEvent(polling_)) throw CPException("Could not signal the polling event", E_FAIL);
    state_ = 1;
}

void JobDetector::Stop() {
    if (state_ != 1) throw CPException(errors::kNotStarted, E_FAIL);
    ResetEvent(polling_);
    state_ = 2;
}

void JobDetector::Subscribe(std::u16string_view clientName, IUnknown* client) {
    qv::ComPtr<IJobListener> listener;
    HRESULT hr = client ? client->QueryInterface(IID_IJobListener, listener.put_void()) : E_POINTER;
    if (FAILED(hr) || !listener) throw CPException(errors::kNoListener, FAILED(hr) ? hr : E_NOINTERFACE);
    std::lock_guard<std::mutex> guard(clientLock_);
    if (!clients_.emplace(std::u16string(clientName), std::move(listener)).second)
        throw CPException(errors::kClientExists, E_FAIL);
}

void JobDetector::Unsubscribe(std::u16string_view clientName) {
    qv::ComPtr<IJobListener> gone;  // released outside the lock
    std::lock_guard<std::mutex> guard(clientLock_);
    auto it = clients_.find(std::u16string(clientName));
    if (it == clients_.end()) return;
    gone = std::move(it->second);
    clients_.erase(it);
}

void JobDetector::NotifyClients(const std::u16string& text) {
    QV_LOG(3, "A payload is about to be notified: %S", text.c_str());
    std::lock_guard<std::mutex> round(deliveryLock_);
    std::vector<std::pair<std::u16string, qv::ComPtr<IJobListener>>> clients;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        for (const auto& [name, listener] : clients_) clients.emplace_back(name, listener);
    }
    try {
        qv::Bstr payload(text);
        for (const auto& [name, listener] : clients) {
            {
                // One that unsubscribed during the round gets nothing more.
                std::lock_guard<std::mutex> guard(clientLock_);
                auto it = clients_.find(name);
                if (it == clients_.end() || it->second.get() != listener.get()) continue;
            }
            QV_LOG(3, "Delivering Payload to client: %S", name.c_str());
            HRESULT hr = listener->ReceiveNotification(payload.get());
            if (FAILED(hr))
                QV_LOG(1, "IJobListener::ReceiveNotification failed in client %S, error: %X", name.c_str(),
                       static_cast<unsigned>(hr));
        }
    } catch (...) {
        QV_LOG(1, "Unhandled exception when delivering event notification");
    }
}

bool JobDetector::JobListEmpty() {
    std::lock_guard<std::mutex> guard(jobLock_);
    return jobs_.empty();
}

void JobDetector::JobStartThread() {
    Apartment apartment;
    const HANDLE gate[2] = {terminate_, polling_};
    std::unique_ptr<ChangeWait> changes;
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, gate, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1) break;  // terminate, or the wait failed
        try {
            if (!changes) changes = std::make_unique<ChangeWait>(changes_, terminate_);
        } catch (...) {
            QV_LOG(1, "%s - Could not start waiting for the job changes of %d queues", "CJobDetectionWrapper::jobStartThread",
                   static_cast<int>(changes_.size()));
            break;
        }
        size_t index = 0;
        w = changes->Next(&index);
        if (w == WAIT_FAILED) {
            // Retrying would only fail again, at once and for ever.
            QV_LOG(1, "%s - Could not wait for the job changes of %d queues, error %u", "CJobDetectionWrapper::jobStartThread",
                   static_cast<int>(changes_.size()), static_cast<unsigned>(GetLastError()));
            break;
        }
        if (w != WAIT_OBJECT_0) break;
        try {
            HandleChange(index);
        } catch (...) {
            // That change is abandoned; the next one is read afresh.
        }
        changes->Done(index);
    }
}

void JobDetector::HandleChange(size_t queue) {
    DWORD what = 0;
    void* raw = nullptr;
    if (!FindNextPrinterChangeNotification(changes_[queue], &what, &options_, &raw)) return;
    std::unique_ptr<PRINTER_NOTIFY_INFO, BOOL (*)(PPRINTER_NOTIFY_INFO)> info(
        static_cast<PRINTER_NOTIFY_INFO*>(raw), &FreePrinterNotifyInfo);
    if (!(what & (PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB)) || !info) return;
    JobInfo job = ReadJobChange(*info, NowUtc());
    {
        std::lock_guard<std::recursive_mutex> guard(activityLock_);
        activity_.Reset(timing_.now());
    }
    char16_t computer[101] = {};
    DWORD cch = 101;
    if (!GetComputerNameW(computer, &cch)) cch = 0;
    std::u16string local(computer, cch);
    QV_LOG(3, "MachineName: %S LocalName: %S", job.machine.c_str(), local.c_str());
    if (!TakesJob(job, local)) return;
    QV_LOG(2, "%s - A job will be added to the queue - %S", "CJobDetectionWrapper::jobStartThread", job.document.c_str());
    bool first;
    {
        std::lock_guard<std::mutex> guard(jobLock_);
        first = jobs_.empty();
        jobs_.emplace(job.id, job);
    }
    QV_LOG(2, "New Job: %S, %S, %S", job.document.c_str(), LocalTimeText(job.submitted).c_str(),
           LocalTimeText(job.seenPrinting).c_str());
    if (first) {
        pollingDelay_ = timing_.pollingDelayMs;
        QV_LOG(2, "Setting polling delay to %d seconds", static_cast<int>(timing_.pollingDelayMs));
        NotifyClients(BoundaryEvent(false));
    }
}

void JobDetector::JobEndThread() {
    Apartment apartment;
    {
        std::lock_guard<std::recursive_mutex> guard(activityLock_);
        activity_.Reset(timing_.now());
    }
    const HANDLE gate[2] = {terminate_, polling_};
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, gate, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1) break;
        try {
            UpdateJobList();
        } catch (const CPException& e) {
            QV_LOG(1, "%s, %s, %d", "CJobDetectionWrapper::jobEndThread", e.what(), static_cast<int>(e.code()));
        } catch (const std::exception& e) {
            QV_LOG(1, "%s, %s, %d", "CJobDetectionWrapper::jobEndThread", e.what(), static_cast<int>(E_UNEXPECTED));
        } catch (...) {
            QV_LOG(1, "%s, failed to updateJobList", "CJobDetectionWrapper::jobEndThread");
        }
        if (WaitForSingleObject(terminate_, pollingDelay_) != WAIT_TIMEOUT) break;
        EndCheck end;
        {
            std::lock_guard<std::recursive_mutex> guard(activityLock_);
            end = CheckEndOfJobs(
                activity_, JobListEmpty(), timing_.now(), [this] { return ReadDeviceState() == u"Idle"; },
                [this] { return ReadDeviceState() == u"jobsOnHold"; });
        }
        if (end == EndCheck::Over) {
            QV_LOG(2, "Ending job detection");
            {
                std::lock_guard<std::mutex> guard(jobLock_);
                jobs_.clear();
            }
            NotifyClients(BoundaryEvent(true));
        } else if (end == EndCheck::OnHold) {
            QV_LOG(2, "Job on Hold state detected, setting polling to slow");
            pollingDelay_ = timing_.onHoldDelayMs;
            QV_LOG(2, "Setting polling delay to %d seconds", static_cast<int>(timing_.onHoldDelayMs));
            NotifyClients(BoundaryEvent(true));
        }
    }
}

void JobDetector::UpdateJobList() {
    static const char kName[] = "CJobDetectionWrapper::updateJobList";
    if (JobListEmpty()) return;
    QV_LOG(4, "%s - Entering", kName);
    long number = GetModificationNumber();
    {
        std::lock_guard<std::recursive_mutex> guard(activityLock_);
        if (number == activity_.lastModification) {
            activity_.historyChanged = false;
            return;
        }
        activity_.lastModification = number;
        activity_.Reset(timing_.now());
        activity_.historyChanged = true;
    }
    QV_LOG(3, "%s - About to get Jobs from JobHistory", kName);
    std::vector<JobInfo> jobs;
    {
        std::lock_guard<std::mutex> guard(jobLock_);
        for (const auto& [id, job] : jobs_) jobs.push_back(job);
    }
    for (const JobInfo& job : jobs) {
        std::u16string query = HistoryQuery(job);
        QV_LOG(3, "%s - Getting job xpath :%S", kName, query.c_str());
        qv::Bstr path(query), prefixes(PrefixMapText()), exception, answer;
        HRESULT hr = xdm_->GetData(path.get(), prefixes.get(), exception.put(), answer.put());
        if (FAILED(hr)) {
            QV_LOG(1, "%s - GetData for job failed, job:%S, exceptInfo:%S", kName, job.document.c_str(),
                   exception.str().c_str());
            continue;
        }
        std::u16string result = answer.str();
        if (result.empty()) continue;
        QV_LOG(3, "%s - Job GetData result: %S", kName, result.c_str());
        auto doc = LoadAnswer(result);
        if (!doc || !qv::dom::SelectSingle(doc.get(), kJobRecordPath)) continue;
        if (auto end = qv::dom::SelectSingle(doc.get(), u"//dd:EndState"))
            NotifyClients(JobEvent(qv::dom::Text(end.get()), result));
        else
            QV_LOG(1, "%s - dd:EndState not found in Job ticket", kName);
        bool empty;
        {
            std::lock_guard<std::mutex> guard(jobLock_);
            jobs_.erase(job.id);
            empty = jobs_.empty();
        }
        if (empty) NotifyClients(BoundaryEvent(true));
    }
    QV_LOG(4, "%s - Exiting (res: %#x)", kName, 0u);
}

std::u16string JobDetector::ReadDevice(const std::u16string& path, const char* failText, const char* missingText) {
    qv::Bstr p(path), prefixes(PrefixMapText()), exception, answer;
    HRESULT hr = xdm_->GetData(p.get(), prefixes.get(), exception.put(), answer.put());
    {
        std::lock_guard<std::recursive_mutex> guard(activityLock_);
        if (FAILED(hr)) {
            if (!activity_.notResponding) {
                activity_.notResponding = true;
                activity_.notRespondingSince = timing_.now();
            }
        } else {
            activity_.notResponding = false;
        }
    }
    if (FAILED(hr)) {
        std::string text = failText ? failText : U8(exception.str());
        if (text.empty()) text = "Failed to GetData from dd:ModificationNumber";
        throw CPException(text, hr);
    }
    auto doc = LoadAnswer(answer.str());
    auto node = doc ? qv::dom::SelectSingle(doc.get(), path) : nullptr;
    if (!node) throw CPException(missingText, E_FAIL);
    return qv::dom::Text(node.get());
}

long JobDetector::GetModificationNumber() {
    std::u16string text = ReadDevice(kModificationPath, nullptr, "Failed to select modification number in GetData return ticket");
    long n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c - u'0');
    }
    QV_LOG(3, "Modification Number: %d", static_cast<int>(n));
    return n;
}

std::u16string JobDetector::ReadDeviceState() {
    return ReadDevice(kDeviceStatePath, "Timedout", "Timedout");
}

}  // namespace jobwatch
