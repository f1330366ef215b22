// The browser application's entry as the tests' children run it: loaded
// from the module, with the caption of one window reported in a file.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "qvtest.h"
#include "ui/ui.h"

namespace browser_entry {

using Entry = void (*)(HWND, HINSTANCE, const char*, int);

// The module's entry; null when the module or the symbol is missing.
inline Entry Load() {
    void* module = dlopen((qv::test::LibDir() + "/qvluBrowser.so").c_str(), RTLD_NOW);
    return module ? reinterpret_cast<Entry>(dlsym(module, "QVPBrowserRunDllEntry")) : nullptr;
}

inline std::u16string gWatchedClass;
inline std::string gTitleFile, gLastTitle;

// Writes the watched window's caption (the page's title) to the file.
inline void WatchTitle(HWND, UINT, UINT_PTR, DWORD) {
    HWND w = FindWindowW(gWatchedClass.c_str(), nullptr);
    char16_t text[1024] = {};
    if (w) GetWindowTextW(w, text, 1024);
    std::string title = qv::ToUtf8(text);
    if (w && title != gLastTitle && qv::test::WriteFile(gTitleFile + ".new", title)) {
        rename((gTitleFile + ".new").c_str(), gTitleFile.c_str());
        gLastTitle = title;
    }
}

// A child's body: runs the entry with args[2] and reports the caption of the
// window of class args[0] in the file args[1]; 10 for other args, 11 for no
// entry.
inline int RunWatchingTitle(const std::vector<std::string>& args) {
    if (args.size() != 3) return 10;
    Entry entry = Load();
    if (!entry) return 11;
    gWatchedClass = qv::ToUtf16(args[0]);
    gTitleFile = args[1];
    SetTimer(nullptr, 0, 50, &WatchTitle);
    entry(nullptr, nullptr, args[2].c_str(), 1);
    // Not through exit(): the web host's exit handler reaches the registry
    // after this thread's thread-local data has gone (a platform fault).
    fflush(nullptr);
    _exit(0);
}

}  // namespace browser_entry
