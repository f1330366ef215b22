// A second mapping of a shared block's record, written as any process of the
// user could write it, and the block's members told that its data changed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DMSharedMemMgr.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace alert::test {

// Sets the record's data size and capacity where not 0.
inline void WriteRecord(const std::u16string& block, uint32_t dataSize, uint32_t capacity) {
    const std::u16string name = u"ZEZOD:" + block + u":SHARED_DATA_INFO";
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_TRUE(mapping) << "no block " << name.size();
    auto* info = static_cast<ddm::SharedDataInfo*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ddm::SharedDataInfo)));
    ASSERT_TRUE(info);
    if (dataSize) info->dataSize = dataSize;
    if (capacity) info->capacity = capacity;
    for (uint32_t w : info->clientWindows)
        if (w) PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(w)), ddm::kMsgDataChanged, 0, 0);
    UnmapViewOfFile(info);
    CloseHandle(mapping);
}

}  // namespace alert::test
