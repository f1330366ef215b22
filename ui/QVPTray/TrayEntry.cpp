// qvluTray's rundll-style entry: the launcher calls it on its own thread
// with the command line (8-bit text is UTF-8 here). It runs the tray
// application in a single-threaded apartment and, when the icon asked for
// a restart, starts the process again with its own command line.
#include "QVPTray.h"
#include "TrayApp.h"
#include "UiLog.h"
#include "com/module.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/DiagnosticDump.h"
#include "proc/proc.h"
#include "ui/ui.h"

QV_EXPORT void TTMRunDllEntry(HWND, HINSTANCE, const char* commandLine, int) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LogInit("ZEZOD.TaskTrayMgr");
    QV_LOG(8, "TTMRunDllEntry Entry | Commandline: %s", commandLine ? commandLine : "");
    if (commandLine && *commandLine) {
        HRESULT hr = S_OK;
        {
            qv::ComPtr<ITaskTrayApplication> app;
            if (FAILED(CoCreateInstance(CLSID_TaskTrayApplication, nullptr, CLSCTX_ALL, IID_ITaskTrayApplication, app.put_void()))) {
                QV_LOG(1, "TTMRunDllEntry - error: unable to create Task Tray Application object!!!");
            } else {
                qv::Bstr text(qv::ToUtf16(commandLine));
                hr = app->Run(text);
            }
        }
        // The successor shares the uploader's per-user events: this one's scheduler stops first.
        tray::ReleaseProcessUploader();
        if (hr == E_OUTOFMEMORY) {
            STARTUPINFOA si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
                QV_LOG(4, "TTMRunDllEntry Restarting New Task Tray Instance!!!");
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
            } else {
                QV_LOG(1, "TTMRunDllEntry Restart New Task Tray Instance - failed!!!");
            }
        }
    }
    QV_LOG(8, "TTMRunDllEntry Exit");
    LogEnd();
    if (SUCCEEDED(init)) CoUninitialize();
}

// A document the tray received, kept for diagnosis: a, b and c make the file's
// name (the uploader gives a prefix, a device id and ".xml"), in the user's
// private log folder rather than a drive's root.
QV_EXPORT void SaveDiagnosticDump(const WCHAR* a, const WCHAR* b, const WCHAR* c, BSTR text) {
    auto view = [](const WCHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); };
    qv::AppendDiagnosticDump(view(a), view(b), view(c), qv::View(text));
}
