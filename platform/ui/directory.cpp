// The session's window directory: a named mapping of fixed entries (handle,
// process and its start time, thread, class and title) under a named mutex,
// so every process of the user finds every other's windows. An entry whose
// process ended is dropped by whoever meets it. Only the entries below the
// header's mark are ever read or written, so a process touches (and keeps
// resident) only the pages of the slots in use, not the whole block.
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include "sync/sync.h"
#include "ui/ui-private.h"

namespace qv::ui::detail {
namespace {

constexpr uint32_t kMagic = 0x32565551;  // "QVV2": the layout with the mark
constexpr unsigned kEntries = 2048;
constexpr unsigned kText = 96;  // characters kept of a class name or title
constexpr uint32_t kFirstHandle = 0x00010010;

struct Entry {
    uint32_t hwnd;  // 0: free
    uint32_t pid;
    uint64_t start;  // the process's start time, against reused ids
    uint32_t tid;
    uint32_t topLevel;
    uint64_t serial;  // creation order
    char16_t cls[kText];
    char16_t title[kText];
};
struct Block {
    uint32_t magic;
    uint32_t nextHandle;
    uint64_t nextSerial;
    uint32_t used;  // no entry at or above it is in use
    uint32_t spare;
    Entry entries[kEntries];
};

struct Directory {
    HANDLE mapping = nullptr;
    HANDLE mutex = nullptr;
    Block* block = nullptr;
};

// One directory per named-object folder: a test that moves QV_ROOT moves it.
Directory& Dir() {
    static std::mutex mu;
    static auto* byFolder = new std::map<std::string, Directory*>;  // mapped for the process's life
    std::lock_guard<std::mutex> l(mu);
    Directory*& r = (*byFolder)[qv::sync::NamedObjectFolder()];
    if (!r) {
        r = new Directory;
        // Named for the layout: a process of a build with the older one keeps its own block.
        r->mutex = CreateMutexW(nullptr, FALSE, u"qv.ui.windows.lock.2");
        r->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Block), u"qv.ui.windows.2");
        if (r->mapping) r->block = static_cast<Block*>(MapViewOfFile(r->mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Block)));
    }
    return *r;
}

// Holds the directory's mutex; an owner that died mid-change leaves at
// worst an entry the next liveness check drops.
struct Locked {
    Block* b = nullptr;
    Directory& d = Dir();
    Locked() {
        if (!d.block || !d.mutex) return;
        DWORD r = WaitForSingleObject(d.mutex, INFINITE);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return;
        b = d.block;
        if (b->magic != kMagic || b->used > kEntries) {
            // the header only: no entry above the mark is read
            b->nextHandle = kFirstHandle;
            b->nextSerial = 0;
            b->used = 0;
            b->magic = kMagic;
        }
    }
    Entry* begin() const { return b->entries; }
    Entry* end() const { return b->entries + b->used; }
    // Lowers the mark past the free entries at its top.
    void Shrink() const {
        while (b->used && !b->entries[b->used - 1].hwnd) --b->used;
    }
    ~Locked() {
        if (b) ReleaseMutex(d.mutex);
    }
};

void CopyText(char16_t* to, const std::u16string& from) {
    size_t n = std::min<size_t>(from.size(), kText - 1);
    from.copy(to, n);
    to[n] = 0;
}

uint64_t OwnStart() {
    static uint64_t s = ProcessStart(static_cast<uint32_t>(getpid()));
    return s;
}

// Whether the entry's process still runs; checked once per pid and call.
struct Liveness {
    std::map<uint32_t, bool> seen;
    bool operator()(const Entry& e) {
        if (e.pid == static_cast<uint32_t>(getpid())) return e.start == OwnStart();
        auto it = seen.find(e.pid);
        if (it != seen.end()) return it->second;
        return seen[e.pid] = ProcessAlive(e.pid, e.start);
    }
};

bool Matches(const char16_t* text, const char16_t* want) {
    if (!want) return true;
    return SameText(std::u16string(text), want);
}

}  // namespace

namespace {
// The process's state letter and start time from /proc; false when it is gone.
bool ReadStat(uint32_t pid, char* state, uint64_t* start) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = fopen(path, "re");
    if (!f) return false;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = 0;
    const char* p = strrchr(line, ')');
    if (!p || p[1] != ' ' || !p[2]) return false;
    *state = p[2];
    // after the name: the state is field 3, the start time field 22
    p += 2;
    for (int field = 3; field < 22; ++field) {
        p = strchr(p, ' ');
        if (!p) return false;
        ++p;
    }
    *start = strtoull(p, nullptr, 10);
    return true;
}
}  // namespace

uint64_t ProcessStart(uint32_t pid) {
    char state;
    uint64_t start = 0;
    return ReadStat(pid, &state, &start) ? start : 0;
}

bool ProcessAlive(uint32_t pid, uint64_t startTime) {
    char state;
    uint64_t start = 0;
    // a zombie has ended for the messages' purposes
    return pid && ReadStat(pid, &state, &start) && state != 'Z' && start == startTime;
}

uint32_t DirAdd(DWORD tid, bool topLevel, const std::u16string& cls, const std::u16string& title) {
    Locked l;
    if (!l.b) return 0;
    Liveness alive;
    Entry* slot = nullptr;
    for (Entry& e : l) {
        if (e.hwnd && !alive(e)) e.hwnd = 0;
        if (!e.hwnd && !slot) slot = &e;
    }
    if (!slot) {
        if (l.b->used == kEntries) return 0;
        slot = &l.b->entries[l.b->used];
        slot->hwnd = 0;
    }
    // The next handle no live entry holds (the counter wraps after 2^31 windows).
    uint32_t h;
    for (;;) {
        h = l.b->nextHandle;
        l.b->nextHandle = h >= 0x7FFFFFF0u ? kFirstHandle : h + 2;
        bool taken = false;
        for (const Entry& e : l) taken = taken || e.hwnd == h;
        if (!taken) break;
    }
    slot->pid = static_cast<uint32_t>(getpid());
    slot->start = OwnStart();
    slot->tid = tid;
    slot->topLevel = topLevel;
    slot->serial = l.b->nextSerial++;
    CopyText(slot->cls, cls);
    CopyText(slot->title, title);
    slot->hwnd = h;
    l.b->used = std::max<uint32_t>(l.b->used, static_cast<uint32_t>(slot - l.b->entries) + 1);
    l.Shrink();
    return h;
}

void DirRemove(uint32_t value) {
    Locked l;
    if (!l.b) return;
    for (Entry& e : l)
        if (e.hwnd == value && e.pid == static_cast<uint32_t>(getpid())) e.hwnd = 0;
    l.Shrink();
}

void DirSetTitle(uint32_t value, const std::u16string& title) {
    Locked l;
    if (!l.b) return;
    for (Entry& e : l)
        if (e.hwnd == value && e.pid == static_cast<uint32_t>(getpid())) CopyText(e.title, title);
}

bool DirFind(uint32_t value, DirInfo* info) {
    if (!value) return false;
    Locked l;
    if (!l.b) return false;
    Liveness alive;
    for (Entry& e : l) {
        if (e.hwnd != value) continue;
        if (!alive(e)) {
            e.hwnd = 0;
            return false;
        }
        *info = {e.pid, e.tid, e.start, e.topLevel != 0};
        return true;
    }
    return false;
}

std::vector<uint32_t> DirMatch(const char16_t* cls, const char16_t* title) {
    std::vector<std::pair<uint64_t, uint32_t>> found;
    {
        Locked l;
        if (!l.b) return {};
        Liveness alive;
        for (Entry& e : l) {
            if (!e.hwnd || !e.topLevel) continue;
            if (!alive(e)) {
                e.hwnd = 0;
                continue;
            }
            if (Matches(e.cls, cls) && Matches(e.title, title)) found.push_back({e.serial, e.hwnd});
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> r;
    for (auto& f : found) r.push_back(f.second);
    return r;
}

}  // namespace qv::ui::detail
