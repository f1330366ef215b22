// The record the main thread and the loading screen's thread share.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "base/types.h"

namespace qvcc {

struct LoadingScreenState {
    std::string pluginFolder;
    HANDLE mutex = nullptr;
    HANDLE thread = nullptr;
    std::atomic<int> state{0};  // under the mutex (a time-out reads it without)
    std::atomic<uint32_t> window{0};  // the loading window, once made (for tests)
};

}  // namespace qvcc
