// qvtestsurrogate: serves the fixture hub out of process, as a surrogate is
// started by the runtime: it notes its start, registers the class object
// and waits until "QvTestSurrogateStop" is set (or two minutes pass).
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "com/com.h"
#include "com/remote.h"
#include "remote_itf.h"
#include "sync/sync.h"

int main() {
    if (const char* root = getenv("QV_ROOT")) {
        std::string log = std::string(root) + "/surrogate-starts.log";
        if (FILE* f = fopen(log.c_str(), "a")) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"QvTestSurrogateStop");
    IUnknown* factory = nullptr;
    HRESULT hr = CoGetClassObject(CLSID_QvRemoteHub, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return 2;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(CLSID_QvRemoteHub, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (FAILED(hr)) return 3;
    WaitForSingleObject(stop, 120000);
    CoRevokeClassObject(cookie);
    CloseHandle(stop);
    _exit(0);  // the runtime's threads may still serve; nothing to tear down
}
