// The loading screen shown on a thread of its own while the printer's
// address is looked up; the two threads share a state word under the
// "loadingScreen" mutex: 1 shown, 0 asked to close, 2 closed.
#include "ColourCentre.h"
#include "LoadingScreen.h"
#include "QVPCtrls.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "sync/sync.h"

namespace qvcc {
namespace {

void Release(HANDLE mutex, const char* where) {
    if (!ReleaseMutex(mutex)) QV_LOG(1, "Couldn't release mutex in %s", where);
}

// Shows the loading page and serves its thread until the main thread asks
// it to close or the thread's end message comes.
void ServeLoadingScreen(LoadingScreenState* s, IBrowserWindow* window) {
    for (;;) {
        const DWORD r = WaitForSingleObject(s->mutex, 1000);
        if (r == WAIT_OBJECT_0) {
            if (s->state == 0) {
                s->state = 2;
                Release(s->mutex, "showLoadingScreen");
                break;
            }
            Release(s->mutex, "showLoadingScreen");
        } else if (r == WAIT_ABANDONED) {
            QV_LOG(3, "Found abandoned mutex in showLoadingScreen");
            Release(s->mutex, "showLoadingScreen");
            break;
        } else {
            QV_LOG(3, "Timeout waiting for mutex in showLoadingScreen");
            if (s->state == 0) break;
        }
        if (!PumpOneMessage()) {
            // The end message closes the loading screen, not the program.
            if (WaitForSingleObject(s->mutex, 1000) == WAIT_OBJECT_0) {
                s->state = 2;
                Release(s->mutex, "showLoadingScreen");
            }
            break;
        }
    }
    window->Close();
}

DWORD LoadingScreenThread(LPVOID param) {
    auto* s = static_cast<LoadingScreenState*>(param);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qv::ComPtr<IBrowserWindow> window;
    const std::u16string url = PageUrl(s->pluginFolder, "\\vellmar\\loading.html");
    if (SUCCEEDED(CoCreateInstance(CLSID_BrowserWindow, nullptr, CLSCTX_ALL, IID_IBrowserWindow, window.put_void())) &&
        !url.empty() && SUCCEEDED(window->put_Url(qv::Bstr(url)))) {
        window->ParseFeatures(qv::Bstr(qv::ToUtf16(kLoadingFeatures)), nullptr);
        window->ParseFeatures(qv::Bstr(qv::ToUtf16("icon=" + s->pluginFolder + "qvcc.ico")), nullptr);
        if (SUCCEEDED(window->Create(0, -1, -1, -1, -1, 0, 0))) {
            window->put_Show(VARIANT_TRUE);
            LONGLONG hwnd = 0;
            window->get_HWND(&hwnd);
            s->window = static_cast<uint32_t>(hwnd);
            ServeLoadingScreen(s, window.get());
        }
    }
    window = nullptr;
    if (SUCCEEDED(init)) CoUninitialize();
    return 0;
}

}  // namespace

LoadingScreenState* StartLoadingScreen(const std::string& pluginFolder) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "loadingScreen");
    if (!mutex) {
        QV_LOG(1, "CreateMutex error: %d\n", static_cast<int>(GetLastError()));
        return nullptr;
    }
    auto* s = new LoadingScreenState;
    s->pluginFolder = pluginFolder;
    s->mutex = mutex;
    s->state = 1;
    s->thread = CreateThread(nullptr, 0, &LoadingScreenThread, s, 0, nullptr);
    if (!s->thread) {
        CloseHandle(mutex);
        delete s;
        return nullptr;
    }
    return s;
}

void StopLoadingScreen(LoadingScreenState* s) {
    if (!s) return;
    const DWORD r = WaitForSingleObject(s->mutex, 1000);
    if (r == WAIT_OBJECT_0) {
        s->state = 0;
        Release(s->mutex, "main qvcc");
    } else {
        QV_LOG(3, r == WAIT_ABANDONED ? "Found abandoned mutex in main qvcc" : "Timeout waiting for mutex in main qvcc");
        s->state = 0;
        if (r == WAIT_ABANDONED) Release(s->mutex, "main qvcc");
    }
    // The acknowledgement; a loading thread that ended without one (no
    // window could be made) is not waited for.
    for (;;) {
        if (WaitForSingleObject(s->thread, 0) == WAIT_OBJECT_0) break;
        const DWORD w = WaitForSingleObject(s->mutex, 100);
        if (w != WAIT_OBJECT_0) {
            QV_LOG(3, w == WAIT_ABANDONED ? "Found abandoned mutex in main qvcc" : "Timeout waiting for mutex in main qvcc");
            if (w == WAIT_ABANDONED) Release(s->mutex, "main qvcc");
            break;
        }
        const bool closed = s->state == 2;
        Release(s->mutex, "main qvcc");
        if (closed) break;
        Sleep(10);
    }
    // The record is freed once its thread has gone; a thread still closing keeps it.
    const bool ended = WaitForSingleObject(s->thread, 2000) == WAIT_OBJECT_0;
    CloseHandle(s->thread);
    if (ended) {
        CloseHandle(s->mutex);
        delete s;
    }
}

}  // namespace qvcc
