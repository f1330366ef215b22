// The record a menu item renders for its menu: the platform's MENUITEMINFOW
// as bytes at the start of a BSTR, the caption's UTF-16 text behind it.
#pragma once
#include <cstring>
#include <string>

#include "com/com.h"
#include "ui/ui.h"

namespace tray {

constexpr UINT kItemRecordSize = sizeof(MENUITEMINFOW);

// The record of a rendered string, its text pointer aimed into that string (which must outlive it).
inline bool ReadItemRecord(BSTR bytes, MENUITEMINFOW* info) {
    if (!bytes || SysStringByteLen(bytes) < kItemRecordSize) return false;
    std::memcpy(info, bytes, kItemRecordSize);
    if (info->cch) info->dwTypeData = reinterpret_cast<LPWSTR>(reinterpret_cast<char*>(bytes) + kItemRecordSize);
    else info->dwTypeData = nullptr;
    return true;
}

}  // namespace tray
