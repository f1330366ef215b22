// One colour centre per user session: a named mutex, kept for the life of
// the process, and the first instance's window raised by a second start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ColourCentre.h"
#include "proc/proc.h"
#include "sync/sync.h"

namespace qvcc {

char* MakeUniqueObjectName(const char* baseName, char* buffer, unsigned flags) {
    constexpr size_t kSize = 260;
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = baseName ? baseName : "";
    // No desktop names here: the desktop part is the one for systems without them.
    if (flags & 2) name += "-Win9x";
    if ((flags & 1) && kSize - name.size() > 9) {
        char id[20];
        snprintf(id, sizeof id, "-%08x%08x", 0u, static_cast<unsigned>(getsid(0)));
        name += id;
    }
    if (flags & 4) {
        const char* domain = getenv("USERDOMAIN");
        char user[65] = {};
        DWORD cch = 65;
        if (!GetUserNameA(user, &cch)) user[0] = 0;
        const std::string d = std::string(domain ? domain : "").substr(0, 64), u = std::string(user).substr(0, 64);
        if (name.size() + 2 + d.size() + u.size() < kSize) name += "-" + d + "-" + u;
    }
    name.resize(std::min(name.size(), kSize - 1));
    memcpy(buffer, name.c_str(), name.size() + 1);
    return buffer;
}

bool IsAnotherInstanceRunning(const char* baseName, unsigned flags) {
    static HANDLE mutex = nullptr;
    if (mutex) return false;
    char name[260];
    if (!MakeUniqueObjectName(baseName, name, flags)) return false;
    mutex = CreateMutexA(nullptr, FALSE, name);
    const DWORD err = GetLastError();
    return !mutex || err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED;
}

void ActivateExistingWindows() {
    // A window of another process is shown and raised by its own thread,
    // which this message reaches through the session's window channel.
    if (HWND w = FindWindowW(kWindowClass, nullptr)) PostMessageW(w, kRaiseWindow, 0, 0);
}

}  // namespace qvcc
