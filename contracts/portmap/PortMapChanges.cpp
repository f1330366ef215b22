#include "PortMapChanges.h"
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include "common/Logging.h"
#include "sync/sync.h"

namespace portmap {
namespace {

const char kRegionName[] = "RADIZ.PortMapChanges-5B0E2C71-8D4A-4F39-9C1E-6A7F03D2B845";

volatile uint32_t* MapCount() {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t), kRegionName);
    void* v = h ? MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(uint32_t)) : nullptr;
    if (!v) {
        QV_LOG(1, "PortMapChanges: the shared change count cannot be mapped (%lu)", static_cast<unsigned long>(GetLastError()));
        if (h) CloseHandle(h);
        return nullptr;
    }
    return static_cast<volatile uint32_t*>(v);
}

// The shared count of the installation root the process runs in now (named
// objects live below it), mapped on first use and kept to the end.
volatile uint32_t* Count() {
    const char* env = getenv("QV_ROOT");
    const std::string_view root = env ? env : "";
    thread_local std::string lastRoot;
    thread_local volatile uint32_t* last = nullptr;
    if (last && root == lastRoot) return last;
    static std::mutex lock;
    static std::vector<std::pair<std::string, volatile uint32_t*>> views;
    std::lock_guard<std::mutex> g(lock);
    volatile uint32_t* found = nullptr;
    for (auto& [r, v] : views)
        if (r == root) found = v;
    if (!found && (found = MapCount())) views.emplace_back(root, found);
    if (found) {
        lastRoot = root;
        last = found;
    }
    return found;
}

}  // namespace

std::optional<uint32_t> PortMapChangeCount() {
    volatile uint32_t* c = Count();
    if (!c) return std::nullopt;
    return __atomic_load_n(c, __ATOMIC_ACQUIRE);
}

void NotePortMapChange() {
    if (volatile uint32_t* c = Count()) __atomic_add_fetch(c, 1, __ATOMIC_RELEASE);
}

}  // namespace portmap
