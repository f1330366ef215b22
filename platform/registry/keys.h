// Key handles: what an HKEY stands for, shared by the calls and the watcher.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "registry/registry.h"
#include "registry/store.h"

namespace qv::reg {

// One key in one hive. id 0: the key does not exist (yet); path still names it.
struct Part {
    Hive* hive = nullptr;
    int64_t id = 0;
    std::u16string path;  // from the hive's root, "\"-separated
    std::string fold;     // folded UTF-8 form of path
};

struct KeyObj {
    enum Kind { kNormal, kUsersRoot, kEmpty } kind = kNormal;
    bool merged = false;      // HKEY_CLASSES_ROOT view: parts[0] user, parts[1] machine
    bool predefined = false;  // an HKEY_* constant
    int nparts = 0;
    Part parts[2];
    REGSAM sam = KEY_ALL_ACCESS;
    uintptr_t handle = 0;
};

// One hive's part of a watch.
struct WatchTarget {
    Hive* hive;
    std::string fold;
    bool subtree;
    DWORD filter;
    int64_t since;  // change counter when the watch began
};

// Registers a one-shot watch for a handle; signals event (asynchronous) or
// blocks the caller until a change matches or the handle is closed.
LONG AddWatch(uintptr_t handle, std::vector<WatchTarget> targets, HANDLE event, bool async);
// The handle is closed: its watches end, their events are signalled.
void EndWatches(uintptr_t handle);

}  // namespace qv::reg
