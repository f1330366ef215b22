// qvluBrowser's rundll-style entry: the launcher calls it on its own thread
// with its "params" text (8-bit text is UTF-8 here). It runs the browser
// application in a single-threaded apartment and returns once the last
// window has gone. Other threads of the process are not touched: each is
// stopped and joined by the object or module that started it (the
// application's objects as they are released, COM's at CoUninitialize,
// the modules' at their unloading), never cut off in the middle of a write.
#include "QVPCtrls.h"
#include "UiLog.h"
#include "com/module.h"
#include "com/object.h"
#include "com/owners.h"
#include "ui/ui.h"

QV_EXPORT void QVPBrowserRunDllEntry(HWND, HINSTANCE, const char* commandLine, int) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LogInit("ZEZOD.BrowserUICore");
    QV_LOG(0x4018, "QVPBrowserRunDllEntry Entry | Commandline: %s", commandLine ? commandLine : "");
    if (commandLine && *commandLine) {
        qv::ComPtr<IBrowserApplication> app;
        if (FAILED(CoCreateInstance(CLSID_BrowserApplication, nullptr, CLSCTX_ALL, IID_IBrowserApplication, app.put_void()))) {
            QV_LOG(1, "QVPBrowserRunDllEntry - error: unable to create Browser Application object!!!");
        } else {
            qv::Bstr text(qv::ToUtf16(commandLine));
            app->Run(text, nullptr);
        }
    }
    if (SUCCEEDED(init)) CoUninitialize();
    QV_LOG(0x4018, "QVPBrowserRunDllEntry Exit");
    LogEnd();
}
