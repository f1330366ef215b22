// The shape of the data manager's shared block as its tests play it: 16
// window slots of 32-bit handles in a named mapping, under a named mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "sync/sync.h"
#include "ui/ui.h"

namespace qv::test::ui {

constexpr int kSlots = 16;

struct Block {
    HANDLE mutex = nullptr;
    HANDLE mapping = nullptr;
    uint32_t* slots = nullptr;
    Block() {
        mutex = CreateMutexW(nullptr, FALSE, u"qv.test.ui.block.lock");
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSlots * 4, u"qv.test.ui.block");
        if (mapping) slots = static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSlots * 4));
    }
    ~Block() {
        if (slots) UnmapViewOfFile(slots);
        if (mapping) CloseHandle(mapping);
        if (mutex) CloseHandle(mutex);
    }
    bool Lock() {
        DWORD r = WaitForSingleObject(mutex, 5000);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    void Unlock() { ReleaseMutex(mutex); }
};

// Takes the first slot of b that holds no live window; false when none is
// free. The block lives while some process holds it open.
inline bool EnterBlock(Block& b, HWND h) {
    if (!b.slots || !b.Lock()) return false;
    bool done = false;
    for (int i = 0; i < kSlots && !done; ++i) {
        HWND cur = reinterpret_cast<HWND>(static_cast<uintptr_t>(b.slots[i]));
        if (!cur || !IsWindow(cur)) {
            b.slots[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
            done = true;
        }
    }
    b.Unlock();
    return done;
}

inline std::vector<HWND> BlockWindows(Block& b) {
    std::vector<HWND> r;
    if (!b.slots || !b.Lock()) return r;
    for (int i = 0; i < kSlots; ++i)
        if (b.slots[i]) r.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(b.slots[i])));
    b.Unlock();
    return r;
}

}  // namespace qv::test::ui
