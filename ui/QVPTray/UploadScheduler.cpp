// The upload scheduler's tasks, thread and stored schedule.
#include "UploadScheduler.h"

#include <ctime>
#include "UiLog.h"
#include "Uploader.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace tray {
namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool IsMainForm(const UploadTask& t) { return t.next > 0 && t.expiry == 0 && t.server.empty() && t.deviceId.empty(); }
bool IsErrorForm(const UploadTask& t) {
    return t.next >= 1 && t.expiry >= 1 && !t.server.empty() && !t.deviceId.empty();
}

bool HasDevice(const UploadDevices& devices, const std::string& id) {
    for (const UploadDevice& d : devices)
        if (d.id == id) return true;
    return false;
}

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

bool ParseTime(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return true;
}

}  // namespace

// The separators of the stored list, and the escape itself, are written as codes.
std::string EscapeTaskField(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += "%25";
        else if (c == '@') out += "%40";
        else if (c == '*') out += "%2A";
        else out += c;
    }
    return out;
}

std::string UnescapeTaskField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string code = text.substr(i, 3);
        if (code == "%25") out += '%';
        else if (code == "%40") out += '@';
        else if (code == "%2A" || code == "%2a") out += '*';
        else {
            out += text[i];
            continue;
        }
        i += 2;
    }
    return out;
}

CZUScheduler::CZUScheduler(Handler handler, const UploadDevices& devices, std::recursive_mutex& lock, unsigned passMs)
    : handler_(std::move(handler)), devices_(devices), uploaderLock_(lock), passMs_(passMs) {
    enabledAtLastPass_ = UploadsAgreed();
    Load();
}

CZUScheduler::~CZUScheduler() { Stop(); }

UploadDevices CZUScheduler::Devices() const {
    std::lock_guard<std::recursive_mutex> lk(uploaderLock_);
    return devices_;
}

uint32_t CZUScheduler::CreateNewTaskId() {
    // Ids are creation times, made distinct by counting on rather than waiting.
    const uint32_t now = static_cast<uint32_t>(Now());
    lastId_ = now > lastId_ ? now : lastId_ + 1;
    QV_LOG(32, "Zunder::CZUScheduler::CreateNewTaskId new TaskId=%u", lastId_);
    return lastId_;
}

uint32_t CZUScheduler::Schedule(const UploadTask& task) {
    const bool main = IsMainForm(task);
    if (!main && !IsErrorForm(task)) return 0;
    if (task.expiry != 0 && task.expiry < Now()) return 0;
    if (!task.deviceId.empty() && !HasDevice(Devices(), task.deviceId)) return 0;
    std::lock_guard<std::mutex> lk(mu_);
    if (main && mainId_ != 0) {
        tasks_[mainId_] = task;
        return mainId_;
    }
    const uint32_t id = CreateNewTaskId();
    tasks_[id] = task;
    if (main) mainId_ = id;
    return id;
}

HRESULT CZUScheduler::Remove(uint32_t id) {
    std::lock_guard<std::mutex> lk(mu_);
    if (id == mainId_) return E_FAIL;
    if (!removals_.insert(id).second) return E_INVALIDARG;
    return S_OK;
}

void CZUScheduler::RemoveErrorTasks() {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& entry : tasks_)
        if (entry.first != mainId_) removals_.insert(entry.first);
}

uint32_t CZUScheduler::mainTaskId() const {
    std::lock_guard<std::mutex> lk(mu_);
    return mainId_;
}

std::map<uint32_t, UploadTask> CZUScheduler::tasks() const {
    std::lock_guard<std::mutex> lk(mu_);
    return tasks_;
}

void CZUScheduler::ApplyRemovals() {
    std::lock_guard<std::mutex> lk(mu_);
    for (uint32_t id : removals_) tasks_.erase(id);
    removals_.clear();
}

uint32_t CZUScheduler::RunTask(uint32_t id, const UploadDevices& devices) {
    UploadTask task;
    bool main;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = tasks_.find(id);
        if (it == tasks_.end()) return kTaskNotRun;
        task = it->second;
        main = id == mainId_;
    }
    if (Now() < task.next && enabledAtLastPass_) return kTaskNotRun;
    if (devices.empty()) return kTaskNotRun;
    const uint32_t result = handler_(*this, id, main, task, devices);
    std::lock_guard<std::mutex> lk(mu_);
    auto it = tasks_.find(id);
    if (it != tasks_.end()) it->second.next = Now() + it->second.interval;
    return result;
}

uint32_t CZUScheduler::RunErrorTasks(const UploadDevices& devices) {
    std::vector<std::pair<uint32_t, std::string>> due;
    {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& [id, task] : tasks_)
            if (id != mainId_ && !removals_.count(id)) due.emplace_back(id, task.deviceId);
    }
    uint32_t first = 0;
    for (const auto& [id, deviceId] : due) {
        for (const UploadDevice& d : devices) {
            if (d.id != deviceId) continue;
            const uint32_t r = RunTask(id, {d});
            if (first == 0 && r != 0 && r != kTaskNotRun) first = r;
            break;
        }
    }
    return first;
}

void CZUScheduler::Pass(bool enabled) {
    const UploadDevices devices = Devices();
    if (enabled) {
        uint32_t r = mainTaskId() ? RunTask(mainTaskId(), devices) : kTaskNotRun;
        if (r == kTaskNotRun) RunErrorTasks(devices);
        ApplyRemovals();
        Save();
    }
    enabledAtLastPass_ = enabled;
}

void CZUScheduler::Run(qv::WorkerThread::Control& control) {
    for (;;) {
        const UploadDevices devices = Devices();
        {
            std::lock_guard<std::mutex> lk(mu_);
            const int64_t now = Now();
            for (const auto& [id, task] : tasks_) {
                if (id == mainId_) continue;
                if ((task.expiry != 0 && task.expiry < now) ||
                    (!task.deviceId.empty() && !HasDevice(devices, task.deviceId)))
                    removals_.insert(id);
            }
        }
        ApplyRemovals();
        if (stopping_) break;
        Pass(UploadsAgreed());
        const auto woken = control.WaitForStopOrEvent(closeEvent_, std::chrono::milliseconds(passMs_));
        if (woken == qv::WorkerThread::Woken::kEvent || woken == qv::WorkerThread::Woken::kStop) stopping_ = true;
    }
    SetEvent(closedEvent_);
}

HRESULT CZUScheduler::Start() {
    if (thread_.Joinable()) return S_OK;
    // Per user, and the product's own.
    closeEvent_ = CreateEventW(nullptr, TRUE, FALSE, u"QVPU_CloseEvent");
    closedEvent_ = closeEvent_ ? CreateEventW(nullptr, TRUE, FALSE, u"QVPU_CloseThreadEvent") : nullptr;
    if (!closedEvent_) {
        if (closeEvent_) CloseHandle(closeEvent_);
        closeEvent_ = nullptr;
        return E_FAIL;
    }
    stopping_ = false;
    try {
        thread_.Start([this](qv::WorkerThread::Control& control) { Run(control); });
    } catch (const std::system_error&) {
        CloseHandle(closeEvent_);
        CloseHandle(closedEvent_);
        closeEvent_ = closedEvent_ = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

void CZUScheduler::Stop() {
    if (!thread_.Joinable()) return;
    stopping_ = true;
    SetEvent(closeEvent_);
    // The thread ends at its next check; it is never cut off holding the uploader's lock.
    thread_.Stop();
    CloseHandle(closeEvent_);
    CloseHandle(closedEvent_);
    closeEvent_ = closedEvent_ = nullptr;
}

void CZUScheduler::Load() {
    Key key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS) return;
    // A DWORD holds unsigned times up to 2106; later ones are stored as a QWORD.
    uint64_t main = 0;
    DWORD type = 0, size = sizeof main;
    if (RegQueryValueExA(key.h, "MainTask", nullptr, &type, reinterpret_cast<BYTE*>(&main), &size) != ERROR_SUCCESS ||
        !((type == REG_DWORD && size == 4) || (type == REG_QWORD && size == 8)))
        return;
    const UploaderSettings settings = ReadUploaderSettings();
    UploadTask mainTask;
    mainTask.next = static_cast<int64_t>(main);
    mainTask.interval = settings.mainLapse;
    if (!Schedule(mainTask)) return;

    size = 0;
    if (RegQueryValueExA(key.h, "ErrorTasks", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return;
    std::string text(size, '\0');
    if (RegQueryValueExA(key.h, "ErrorTasks", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return;
    text.resize(std::min<size_t>(size, text.size()));
    text = text.substr(0, text.find('\0'));
    for (const std::string& entry : Split(text, '*')) {
        const std::vector<std::string> f = Split(entry, '@');
        UploadTask t;
        if (f.size() != 4 || !ParseTime(f[0], t.next) || !ParseTime(f[3], t.expiry)) continue;
        t.deviceId = UnescapeTaskField(f[1]);
        t.server = UnescapeTaskField(f[2]);
        t.interval = settings.errorLapse;
        Schedule(t);
    }
}

void CZUScheduler::Save() {
    std::string errors;
    int64_t next = 0;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto main = tasks_.find(mainId_);
        if (mainId_ == 0 || main == tasks_.end()) return;
        next = main->second.next;
        for (const auto& [id, t] : tasks_)
            if (id != mainId_)
                errors += std::to_string(t.next) + "@" + EscapeTaskField(t.deviceId) + "@" + EscapeTaskField(t.server) +
                          "@" + std::to_string(t.expiry) + "*";
    }
    Key key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr) !=
        ERROR_SUCCESS)
        return;
    LONG rc;
    if (next >= 0 && next <= 0xFFFFFFFFll) {
        const DWORD v = static_cast<DWORD>(next);
        rc = RegSetValueExA(key.h, "MainTask", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
        const uint64_t v = static_cast<uint64_t>(next);
        rc = RegSetValueExA(key.h, "MainTask", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    if (rc != ERROR_SUCCESS) return;
    RegSetValueExA(key.h, "ErrorTasks", 0, REG_SZ, reinterpret_cast<const BYTE*>(errors.c_str()),
                   static_cast<DWORD>(errors.size() + 1));
}

}  // namespace tray
