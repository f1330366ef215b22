#include "PaperList.h"

#include "CCQueues.h"
#include "CCRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "base/hresult.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace ticketcomm::paperlist {

namespace {

const char16_t kList[] = u"PrinterDriverData\\PaperList";
// Where a new list is written before it replaces the old one.
const char16_t kStaged[] = u"PrinterDriverData\\PaperListNew";
std::atomic<int> gFailAfter{-1};

// A write into a staged list (tests may make it fail).
DWORD StagedWrite(HANDLE h, const std::u16string& key, LPCWSTR name, DWORD type, const BYTE* data, DWORD cb) {
    int left = gFailAfter.load();
    while (left >= 0 && !gFailAfter.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return ERROR_WRITE_FAULT;
    return SetPrinterDataExW(h, key.c_str(), name, type, data, cb);
}

std::u16string Number(unsigned n) {
    return qv::ToUtf16(std::to_string(n));
}
using Queue = qvcc::PrintQueue;

struct Value {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};
// A list key's values and its entries' values, read in one go.
struct Tree {
    std::vector<Value> values;
    std::vector<std::pair<std::u16string, std::vector<Value>>> entries;
};

std::optional<std::vector<Value>> ReadValues(const Queue& q, const std::u16string& key) {
    DWORD count = 0;
    auto values = q.Values(key, count);
    if (!values) return std::nullopt;
    std::vector<Value> out;
    const auto* v = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(values->data());
    for (DWORD i = 0; i < count; ++i)
        out.push_back({v[i].pValueName, v[i].dwType, std::vector<BYTE>(v[i].pData, v[i].pData + v[i].cbData)});
    return out;
}

bool WriteValues(HANDLE h, const std::u16string& key, const std::vector<Value>& values, bool staged) {
    for (const Value& v : values) {
        // A text with no data is still a text: its terminator.
        static const char16_t kEmpty = 0;
        const bool empty = v.data.empty() && v.type == REG_SZ;
        const BYTE* data = empty ? reinterpret_cast<const BYTE*>(&kEmpty) : v.data.data();
        const DWORD cb = empty ? sizeof kEmpty : static_cast<DWORD>(v.data.size());
        const DWORD rc = staged ? StagedWrite(h, key, v.name.c_str(), v.type, data, cb)
                                : SetPrinterDataExW(h, key.c_str(), v.name.c_str(), v.type, data, cb);
        if (rc) return false;
    }
    return true;
}

// Copies every value of from's key into to's key of the same name.
bool CopyValues(const Queue& from, const std::u16string& fromKey, const Queue& to, const std::u16string& toKey) {
    auto values = ReadValues(from, fromKey);
    return values && WriteValues(to.get(), toKey, *values, false);
}

bool operator==(const Value& a, const Value& b) {
    return a.type == b.type && a.data == b.data && a.name == b.name;
}

// The queue's list as a tree, entries in name order; nullopt when unreadable.
std::optional<Tree> ReadTree(const Queue& q) {
    const std::u16string list = kList;
    Tree tree;
    auto values = ReadValues(q, list);
    const auto entries = q.Subkeys(list);
    if (!values || !entries) return std::nullopt;
    tree.values = std::move(*values);
    for (const std::u16string& entry : *entries) {
        auto v = ReadValues(q, list + u"\\" + entry);
        if (!v) return std::nullopt;
        tree.entries.emplace_back(entry, std::move(*v));
    }
    return tree;
}

// Whether two trees hold the same values, whatever their order.
bool Same(Tree a, Tree b) {
    auto byName = [](const Value& x, const Value& y) { return x.name < y.name; };
    auto norm = [&](Tree& t) {
        std::sort(t.values.begin(), t.values.end(), byName);
        for (auto& e : t.entries) std::sort(e.second.begin(), e.second.end(), byName);
        std::sort(t.entries.begin(), t.entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    };
    norm(a);
    norm(b);
    return a.values == b.values && a.entries == b.entries;
}

// The tree as the queue's list: written at the staged key, then moved over
// the list key. Only the move can leave the list part-written, and it only
// copies within the queue's own data.
bool InstallTree(const Queue& q, const Tree& tree) {
    const std::u16string staged = kStaged, list = kList;
    // A queue that holds the list already is left alone.
    if (const auto have = ReadTree(q); have && Same(*have, tree)) return true;
    // With no list to keep there is nothing to stage: the entries first, the
    // list's own values last, so readers see no list until it is whole.
    if (q.Subkeys(list) == std::nullopt && !q.Text(list, u"Version")) {
        bool ok = true;
        for (size_t i = 0; ok && i < tree.entries.size(); ++i)
            ok = WriteValues(q.get(), list + u"\\" + tree.entries[i].first, tree.entries[i].second, true);
        if (ok) ok = WriteValues(q.get(), list, tree.values, true);
        if (!ok) DeletePrinterKeyW(q.get(), list.c_str());
        return ok;
    }
    DeletePrinterKeyW(q.get(), staged.c_str());
    bool ok = WriteValues(q.get(), staged, tree.values, true);
    for (size_t i = 0; ok && i < tree.entries.size(); ++i)
        ok = WriteValues(q.get(), staged + u"\\" + tree.entries[i].first, tree.entries[i].second, true);
    if (!ok) {
        DeletePrinterKeyW(q.get(), staged.c_str());
        return false;
    }
    const DWORD rc = DeletePrinterKeyW(q.get(), list.c_str());
    if (rc && rc != ERROR_FILE_NOT_FOUND) {
        DeletePrinterKeyW(q.get(), staged.c_str());
        return false;
    }
    ok = WriteValues(q.get(), list, tree.values, false);
    for (size_t i = 0; ok && i < tree.entries.size(); ++i)
        ok = WriteValues(q.get(), list + u"\\" + tree.entries[i].first, tree.entries[i].second, false);
    DeletePrinterKeyW(q.get(), staged.c_str());
    return ok;
}

Value TextValue(const char16_t* name, const std::string& text) {
    const std::u16string w = qv::ToUtf16(text);
    const auto* b = reinterpret_cast<const BYTE*>(w.c_str());
    return {name, REG_SZ, std::vector<BYTE>(b, b + (w.size() + 1) * sizeof(char16_t))};
}
Value TextValue(const std::u16string& name, const std::string& text) {
    Value v = TextValue(u"", text);
    v.name = name;
    return v;
}
Value DwordValue(const std::u16string& name, DWORD d) {
    const auto* b = reinterpret_cast<const BYTE*>(&d);
    return {name, REG_DWORD, std::vector<BYTE>(b, b + sizeof d)};
}

// The values of one paper entry.
std::vector<Value> EntryValues(const Paper& paper) {
    std::vector<Value> out{TextValue(u"Id", paper.id), TextValue(u"Name", paper.name),
                           TextValue(u"CategoryId", paper.category), TextValue(u"OriginalPaperId", paper.donor),
                           DwordValue(u"CutterSupport", paper.cutter ? 1 : 0)};
    unsigned k = 0;
    for (const Paper::Profile& p : paper.profiles) {
        const std::u16string slot = u"Profile" + Number(++k);
        if (!p.uuid.empty()) out.push_back(TextValue(slot + u"-uuid", p.uuid));
        out.push_back(TextValue(slot + u"-Name", p.iccName));
        if (p.gloss) out.push_back(DwordValue(slot + u"-GlossEnhancer", *p.gloss ? 1 : 0));
    }
    out.push_back(TextValue(u"DefaultProfileName", DefaultProfile(paper.profiles)));
    out.push_back(DwordValue(u"ProfileCount", k));
    out.push_back(TextValue(u"Version", paper.version));
    return out;
}

}  // namespace

std::vector<std::u16string> InstalledQueues(const std::u16string& queue) { return qvcc::QueuesOnSameDevice(queue); }

std::string ListVersion(const std::u16string& queue) { return qvcc::PaperListVersion(queue); }

bool SetText(HANDLE printer, const std::u16string& key, const std::u16string& name, const std::string& text) {
    const std::u16string value = qv::ToUtf16(text);
    return SetPrinterDataExW(printer, key.c_str(), name.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool RemovePaper(const std::string& paperId, const std::u16string& queue) {
    Queue q(queue, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
    if (!q) return false;
    const std::u16string list = std::u16string(kList) + u"\\";
    const auto entries = q.Subkeys(list);
    if (!entries) return false;
    const std::u16string id = qv::ToUtf16(paperId);
    for (const std::u16string& entry : *entries) {
        const std::u16string key = list + entry;
        const auto has = q.Text(key, u"Id");
        if (!has) return false;
        if (*has != id) continue;
        if (DeletePrinterKeyW(q.get(), key.c_str())) return false;
        const auto count = q.Dword(list, u"PaperCount");
        if (!count || *count == 0) return false;
        const std::u16string last = list + u"Paper" + qv::ToUtf16(std::to_string(*count));
        const DWORD less = *count - 1;
        if (SetPrinterDataExW(q.get(), list.c_str(), u"PaperCount", REG_DWORD, reinterpret_cast<const BYTE*>(&less),
                              sizeof less))
            return false;
        if (last == key) return true;
        return CopyValues(q, last, q, key) && DeletePrinterKeyW(q.get(), last.c_str()) == ERROR_SUCCESS;
    }
    return true;
}

bool AddPaper(const std::u16string& queue, const Paper& paper) {
    bool ok = true;
    {
        QueueLock lock(queue);
        Queue q(queue, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
        if (!q) return false;
        const std::u16string list = kList;
        auto dword = [&](const std::u16string& key, const char16_t* name, DWORD value) {
            ok &= SetPrinterDataExW(q.get(), key.c_str(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                    sizeof value) == ERROR_SUCCESS;
        };
        if (!q.Text(list, u"Version")) {
            ok &= SetText(q.get(), list, u"Version", "");
            dword(list, u"PaperCount", 0);
        }
        unsigned n = 1;
        while (q.Text(list + u"\\Paper" + Number(n), u"Id")) ++n;
        ok &= WriteValues(q.get(), list + u"\\Paper" + Number(n), EntryValues(paper), false);
        const auto entries = q.Subkeys(list);
        dword(list, u"PaperCount", entries ? static_cast<DWORD>(entries->size()) : n);
        // Only a full synchronisation can tell the list is current again.
        dword(list, u"IsUpdated", 0);
    }
    return CopyList(queue) && ok;
}

bool CopyList(const std::u16string& queue) {
    QV_LOG(5, "%s - Entering", "CTicketComm::CopyPrinterList");
    std::vector<std::u16string> targets = InstalledQueues(queue);
    for (auto it = targets.begin(); it != targets.end(); ++it)
        if (*it == queue) {
            targets.erase(it);
            break;
        }
    auto fail = [](const char* why) {
        QV_LOG(1, "%s", why);
        QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::CopyPrinterList", static_cast<unsigned>(E_FAIL));
        return false;
    };
    if (targets.empty()) {
        QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::CopyPrinterList", 0u);
        return true;
    }
    // The source is read whole under its lock, so no target ever sees a
    // half-written source and no two locks are held at once.
    Tree tree;
    {
        QueueLock lock(queue);
        Queue source(queue, PRINTER_ACCESS_USE);
        if (!source) return fail("Error!! Could not open source printer handle!");
        auto read = ReadTree(source);
        if (!read) return fail("Error!! Could not enumerate source PaperList data!");
        tree = std::move(*read);
    }
    for (const std::u16string& name : targets) {
        QueueLock lock(name);
        Queue target(name, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
        if (!target) return fail("Error!! Could not open target printer handle!");
        if (!InstallTree(target, tree)) return fail("Error!! CopyPrinterList could not set PaperList data!");
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::CopyPrinterList", 0u);
    return true;
}

void FailStagedWritesAfter(int writes) {
    gFailAfter = writes;
}

std::optional<long> DateOrdinal(const std::string& date) {
    int y = 0, m = 0, d = 0, used = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 || used != static_cast<int>(date.size()) ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    return (static_cast<long>(y) * 100 + m) * 100 + d;
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string DefaultProfile(const std::vector<Paper::Profile>& profiles) {
    long best = 0;
    std::string name;
    for (const Paper::Profile& p : profiles) {
        const auto when = DateOrdinal(p.date);
        if (!when) continue;
        if (*when > best) {
            best = *when;
            name = p.iccName;
        } else if (*when == best && p.gloss.value_or(false)) {
            name = p.iccName;
        }
    }
    return name;
}

namespace {

std::mutex gLocksGuard;
std::map<std::u16string, std::weak_ptr<std::mutex>> gLocks;

}  // namespace

QueueLock::QueueLock(const std::u16string& queue) {
    {
        std::lock_guard<std::mutex> g(gLocksGuard);
        auto& slot = gLocks[queue];
        local_ = slot.lock();
        if (!local_) slot = local_ = std::make_shared<std::mutex>();
    }
    local_->lock();
    // Other processes: a lock file per queue in the temporary folder.
    char16_t dir[1024] = {};
    GetTempPathW(1023, dir);
    const std::string path =
        qv::ToUtf8(dir) + "qv-paperlist-" + std::to_string(std::hash<std::u16string>{}(queue)) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

QueueLock::~QueueLock() {
    if (fd_ >= 0) ::close(fd_);
    local_->unlock();
}

StoredList ReadList(const std::u16string& queue) {
    StoredList out;
    Queue q(queue, PRINTER_ACCESS_USE);
    if (!q) return out;
    out.opened = true;
    const std::u16string list = kList;
    const auto entries = q.Subkeys(list);
    out.exists = entries.has_value() || q.Text(list, u"Version").has_value();
    if (auto v = q.Text(list, u"Version")) out.version = qv::ToUtf8(*v);
    out.updated = q.Dword(list, u"IsUpdated").value_or(0) != 0;
    if (!entries) return out;
    for (const std::u16string& entry : *entries) {
        const std::u16string key = list + u"\\" + entry;
        StoredPaper p;
        p.id = qv::ToUtf8(q.Text(key, u"Id").value_or(u""));
        p.version = qv::ToUtf8(q.Text(key, u"Version").value_or(u""));
        const DWORD count = q.Dword(key, u"ProfileCount").value_or(0);
        for (DWORD k = 1; k <= count && k < 4096; ++k) {
            const std::u16string slot = u"Profile" + Number(k);
            auto name = q.Text(key, (slot + u"-Name").c_str());
            if (!name) continue;
            p.profiles.push_back({qv::ToUtf8(q.Text(key, (slot + u"-uuid").c_str()).value_or(u"")), qv::ToUtf8(*name), "", {}});
        }
        out.papers.push_back(std::move(p));
    }
    return out;
}

bool ReplaceList(const std::u16string& queue, const std::string& version, const std::vector<Paper>& papers) {
    Queue q(queue, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE);
    if (!q) return false;
    Tree tree;
    tree.values = {TextValue(u"Version", version), DwordValue(u"PaperCount", static_cast<DWORD>(papers.size())),
                   DwordValue(u"IsUpdated", 1)};
    unsigned n = 0;
    for (const Paper& p : papers) tree.entries.emplace_back(u"Paper" + Number(++n), EntryValues(p));
    return InstallTree(q, tree);
}

void StoreHistory(const std::u16string& queue, int value) {
    QV_LOG(5, "%s - Entering", "CTicketComm::StoreHistoryForPrinter");
    std::u16string port;
    if (Queue q(queue, PRINTER_ACCESS_USE); q) port = q.Port();
    const std::string address = qv::ToUtf8(qvcc::PortAddress(port));
    // The user's history, where the alert handlers read it.
    HKEY k = RegistryCreateKey(qvcc::kHistoryKey, qvcc::kAlertKeyAccess, qvcc::kUserRoot);
    if (k == qvcc::kUserRoot) {
        QV_LOG(1, "Could not create History in the register!");
    } else {
        RegCloseKey(k);
        if (!RegistrySetString(qvcc::kHistoryKey, address, std::to_string(value), qvcc::kUserRoot))
            QV_LOG(1, "Could not set History Information in the registry!");
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::StoreHistoryForPrinter", 0u);
}

}  // namespace ticketcomm::paperlist
