// The store back end: queues kept in the registry in the spooler's own
// layout (one key per queue under the Printers key), their jobs under the
// layer's settings key, and the registry helpers of the layer.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include "base/strconv.h"
#include "proc/proc.h"
#include "spool/spool-private.h"

namespace qv::spool {

const char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
const char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
const char16_t kSettingsKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\Spool";
const char16_t kWsdMonitor[] = u"WSD Port";

// --- registry helpers ----------------------------------------------------------

LONG Key::Open(std::u16string_view path, REGSAM sam) {
    std::u16string p(path);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, sam, &h_);
}

LONG Key::Create(std::u16string_view path) {
    std::u16string p(path);
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
}

std::optional<std::u16string> Key::Text(const char16_t* name) const {
    DWORD type = 0, cb = 0;
    if (!h_ || RegQueryValueExW(h_, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    std::u16string s(cb / 2 + 1, u'\0');
    if (RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<LPBYTE>(s.data()), &cb) != ERROR_SUCCESS)
        return std::nullopt;
    s.resize(cb / 2);
    if (type == REG_MULTI_SZ) {
        // The last non-empty entry.
        std::u16string last;
        size_t start = 0;
        while (start < s.size()) {
            size_t end = s.find(u'\0', start);
            if (end == std::u16string::npos) end = s.size();
            if (end > start) last = s.substr(start, end - start);
            start = end + 1;
        }
        return last;
    }
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

std::optional<DWORD> Key::Dword(const char16_t* name) const {
    DWORD type = 0, v = 0, cb = sizeof v;
    if (!h_ || RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return v;
}

LONG Key::SetText(const char16_t* name, std::u16string_view value) {
    std::u16string v(value);
    return RegSetValueExW(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * 2));
}

LONG Key::SetDword(const char16_t* name, DWORD value) {
    return RegSetValueExW(h_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::vector<std::u16string> Key::Subkeys() const {
    std::vector<std::u16string> out;
    if (!h_) return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        if (RegEnumKeyExW(h_, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, cch);
    }
    return out;
}

std::u16string Join(std::u16string_view a, std::u16string_view b) {
    std::u16string s(a);
    s += u'\\';
    s += b;
    return s;
}

// --- the back end ----------------------------------------------------------------

namespace {

// A queue name becomes one key: "\" cannot be part of it.
bool ValidQueueName(std::u16string_view name) {
    return !name.empty() && name.size() < 256 && name.find(u'\\') == std::u16string_view::npos;
}

std::u16string JobsKey(std::u16string_view queue) { return Join(Join(kSettingsKey, u"Jobs"), queue); }

bool ReadQueue(std::u16string_view keyName, Queue& q) {
    Key k;
    if (k.Open(Join(kPrintersKey, keyName)) != ERROR_SUCCESS) return false;
    auto port = k.Text(u"Port");
    if (!port) return false;  // a key of printer data only (the CUPS back end's)
    q = Queue{};
    q.name = k.Text(u"Name").value_or(std::u16string(keyName));
    q.port = *port;
    q.driver = k.Text(u"Printer Driver").value_or(u"");
    q.share = k.Text(u"Share Name").value_or(u"");
    q.server = k.Text(u"Server").value_or(u"");
    q.comment = k.Text(u"Description").value_or(u"");
    q.location = k.Text(u"Location").value_or(u"");
    q.attributes = k.Dword(u"Attributes").value_or(PRINTER_ATTRIBUTE_LOCAL);
    q.status = k.Dword(u"Status").value_or(0);
    Key jobs;
    if (jobs.Open(JobsKey(q.name)) == ERROR_SUCCESS) q.jobs = static_cast<DWORD>(jobs.Subkeys().size());
    return true;
}

class Store final : public QueueSource {
public:
    DWORD List(std::vector<Queue>& out) override {
        out.clear();
        Key root;
        if (root.Open(kPrintersKey) != ERROR_SUCCESS) return ERROR_SUCCESS;  // no queues yet
        for (const auto& name : root.Subkeys()) {
            Queue q;
            if (ReadQueue(name, q)) out.push_back(std::move(q));
        }
        return ERROR_SUCCESS;
    }
    DWORD Find(std::u16string_view name, Queue& out) override {
        if (!ValidQueueName(name) || !ReadQueue(name, out)) return ERROR_INVALID_PRINTER_NAME;
        return ERROR_SUCCESS;
    }
    DWORD Jobs(std::u16string_view name, std::vector<Job>& out) override {
        out.clear();
        Queue q;
        if (Find(name, q) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
        Key jobs;
        if (jobs.Open(JobsKey(q.name)) != ERROR_SUCCESS) return ERROR_SUCCESS;
        auto ids = jobs.Subkeys();
        std::sort(ids.begin(), ids.end());  // fixed-width numbers: submission order
        DWORD position = 0;
        for (const auto& id : ids) {
            Key k;
            if (k.Open(Join(JobsKey(q.name), id)) != ERROR_SUCCESS) continue;
            Job j;
            for (char16_t c : id) {
                if (c < u'0' || c > u'9') { j.id = 0; break; }
                j.id = j.id * 10 + static_cast<DWORD>(c - u'0');
            }
            if (!j.id) continue;  // not a job's key
            j.printer = q.name;
            j.document = k.Text(u"Document").value_or(u"");
            j.user = k.Text(u"User").value_or(u"");
            j.machine = k.Text(u"Machine").value_or(u"");
            j.datatype = k.Text(u"Datatype").value_or(u"RAW");
            j.status = k.Dword(u"Status").value_or(0);
            j.totalPages = k.Dword(u"TotalPages").value_or(0);
            j.submitted = static_cast<int64_t>(k.Dword(u"Submitted").value_or(0));
            j.position = ++position;
            out.push_back(std::move(j));
        }
        return ERROR_SUCCESS;
    }
};

}  // namespace

QueueSource& StoreSource() {
    static Store store;
    return store;
}

DWORD StoreAddQueue(const StoreQueue& in) {
    if (!ValidQueueName(in.name) || in.port.empty()) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG rc = k.Create(Join(kPrintersKey, in.name));
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    DWORD attributes = in.server.empty() ? PRINTER_ATTRIBUTE_LOCAL : PRINTER_ATTRIBUTE_NETWORK;
    if (!in.share.empty()) attributes |= PRINTER_ATTRIBUTE_SHARED;
    const std::pair<const char16_t*, const std::u16string*> texts[] = {
        {u"Name", &in.name}, {u"Port", &in.port}, {u"Printer Driver", &in.driver}, {u"Share Name", &in.share},
        {u"Server", &in.server}, {u"Description", &in.comment}, {u"Location", &in.location}};
    for (const auto& [name, value] : texts)
        if ((rc = k.SetText(name, *value)) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    if ((rc = k.SetDword(u"Attributes", attributes)) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    return static_cast<DWORD>(k.SetDword(u"Status", in.status));
}

DWORD StoreRemoveQueue(std::u16string_view name) {
    Queue q;
    if (StoreSource().Find(name, q) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    std::u16string jobs = JobsKey(q.name);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, jobs.c_str());
    std::u16string key = Join(kPrintersKey, name);
    return static_cast<DWORD>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()));
}

DWORD StoreAddTcpPort(std::u16string_view port, DWORD protocol, DWORD portNumber, std::u16string_view hostName,
                      std::u16string_view ipAddress, std::u16string_view hwAddress, std::u16string_view monitor) {
    if (port.empty() || port.find(u'\\') != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG rc = k.Create(Join(Join(Join(kMonitorsKey, monitor), u"Ports"), port));
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    k.SetDword(u"Protocol", protocol);
    k.SetDword(u"PortNumber", portNumber);
    k.SetText(u"HostName", hostName);
    k.SetText(u"IPAddress", ipAddress);
    return static_cast<DWORD>(k.SetText(u"HWAddress", hwAddress));
}

DWORD StoreAddWsdPort(std::u16string_view port, const std::vector<std::u16string>& addresses) {
    if (port.empty() || port.find(u'\\') != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG rc = k.Create(Join(Join(Join(kMonitorsKey, kWsdMonitor), u"Ports"), port));
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    std::u16string multi;
    for (const auto& a : addresses) {
        multi += a;
        multi += u'\0';
    }
    multi += u'\0';
    return static_cast<DWORD>(RegSetValueExW(k.get(), u"IPAddress", 0, REG_MULTI_SZ,
                                             reinterpret_cast<const BYTE*>(multi.data()),
                                             static_cast<DWORD>(multi.size() * 2)));
}

DWORD StoreAddJob(std::u16string_view queue, const StoreJob& job, DWORD* jobId) {
    Queue q;
    if (StoreSource().Find(queue, q) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    // Job numbers are machine-wide; the settings key's counter is taken under a
    // process lock (tests and tools add jobs from one process at a time).
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    Key settings;
    LONG rc = settings.Create(kSettingsKey);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    DWORD id = settings.Dword(u"NextJobId").value_or(1);
    settings.SetDword(u"NextJobId", id + 1);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(id));
    Key k;
    if ((rc = k.Create(Join(JobsKey(q.name), std::u16string(buf, buf + 8)))) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    k.SetText(u"Document", job.document);
    k.SetText(u"User", job.user);
    k.SetText(u"Machine", job.machine);
    k.SetText(u"Datatype", job.datatype);
    k.SetDword(u"Status", job.status);
    k.SetDword(u"TotalPages", job.totalPages);
    k.SetDword(u"Submitted", static_cast<DWORD>(std::time(nullptr)));
    if (jobId) *jobId = id;
    return ERROR_SUCCESS;
}

namespace {

// The key of one store job; false when the queue or the job is not there.
bool StoreJobKey(std::u16string_view queue, DWORD jobId, std::u16string& path) {
    Queue q;
    if (!jobId || StoreSource().Find(queue, q) != ERROR_SUCCESS) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(jobId));
    path = Join(JobsKey(q.name), std::u16string(buf, buf + 8));
    Key k;
    return k.Open(path) == ERROR_SUCCESS;
}

}  // namespace

DWORD StoreSetJobStatus(std::u16string_view queue, DWORD jobId, DWORD status) {
    std::u16string path;
    if (!StoreJobKey(queue, jobId, path)) return ERROR_INVALID_PARAMETER;
    Key k;
    LONG rc = k.Create(path);
    return static_cast<DWORD>(rc != ERROR_SUCCESS ? rc : k.SetDword(u"Status", status));
}

DWORD StoreEndJob(std::u16string_view queue, DWORD jobId) {
    std::u16string path;
    if (!StoreJobKey(queue, jobId, path)) return ERROR_INVALID_PARAMETER;
    return static_cast<DWORD>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()));
}

std::u16string LocalMachineName() {
    char16_t name[256] = {};
    DWORD cch = 256;
    if (!GetComputerNameW(name, &cch)) return u"";
    return u"\\\\" + std::u16string(name, cch);
}

}  // namespace qv::spool
