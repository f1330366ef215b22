#include "XDMRequestPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "QVPCtrls.h"
#include "TicketInterfaces.h"
#include "UiLog.h"
#include "com/owners.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "common/WorkerThread.h"
#include "proc/proc.h"
#include "sync/sync.h"

namespace ddm {
namespace {

constexpr size_t kMaxWorkers = 3;
constexpr auto kStartDelay = std::chrono::milliseconds(4000);
constexpr auto kLockWait = std::chrono::milliseconds(30000);
constexpr auto kShutdownGrace = std::chrono::milliseconds(128);
constexpr ULONG kUnicode = 0x04000000;
// Below the user interface's threads; unchecked: a worker at normal priority still serves.
constexpr int kWorkerPriority = -5;
const char16_t kEmptyData[] = u"<?xml version='1.0'?><XDM/>";
const char16_t kDispatchFacade[] = u"RADIZ.ASIXMLDispatch";

// A worker's thread around its serving.
void GetXDMDataThread(const std::function<void()>& serve);

// Process statics: the workers are joined when the pool goes, and the
// directives stay once fetched.
struct Pool {
    std::timed_mutex lock;  // the directives
    std::u16string directives;
    std::atomic<long> managers{0};
    // Last, so that it goes first: its workers use the rest. Its items wait
    // until the directives are there.
    qv::WorkerPool workers{{kMaxWorkers, &GetXDMDataThread}};

    Pool() { workers.Pause(); }
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

// A lock wait that runs out is logged and goes on waiting.
class Locked {
public:
    explicit Locked(Pool& p) : lock_(p.lock, std::defer_lock) {
        if (lock_.try_lock_for(kLockWait)) return;
        QV_LOG(1, "CXDMManager - error: wait for the request pool's lock timed out!!!");
        lock_.lock();
    }

private:
    std::unique_lock<std::timed_mutex> lock_;
};

std::u16string FetchDirectives(const std::u16string& location) {
    qv::ComPtr<IArchiveProtocolHandler> handler;
    if (FAILED(CoCreateInstance(CLSID_ArchiveProtocolHandler, nullptr, CLSCTX_ALL, IID_IArchiveProtocolHandler, handler.put_void())) ||
        !handler)
        return {};
    qv::Bstr text;
    if (FAILED(handler->GetItem(qv::Bstr(location).get(), kUnicode, text.put()))) return {};
    return text.str();
}

// The dispatcher facade's ProcessXML, by name: its declaration belongs to
// the facades. The dispatcher's code; its answer or failure text in *text.
HRESULT ProcessXML(IDispatch* dispatch, IXMLData* steps, IXMLData* data, const std::u16string& params, std::u16string* text) {
    // Arguments: directives, data, params, options, asyncId.
    qv::Variant result;
    qv::CallException failure;
    HRESULT hr = qv::CallByName(dispatch, u"ProcessXML", qv::Args().Dispatch(steps).Dispatch(data).Text(params).Number(0).Text(u""),
                                DISPATCH_METHOD, result.put(), &failure);
    if (hr == DISP_E_EXCEPTION) {
        if (FAILED(failure.code)) hr = failure.code;
        *text = failure.description;
    } else if (result.v.vt == VT_BSTR && result.v.bstrVal) {
        *text = qv::View(result.v.bstrVal);
    }
    return hr;
}

void Serve(const XDMRequestRef& r, const std::u16string& directives) {
    QV_LOG(0x2000, "CXDMManager::GetXDMDataThread Servicing Request | thread=0x%X | request=0x%X", GetCurrentThreadId(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.get())));
    QV_LOG(0x2040, "XDMManager::GetXDMDataThread - attempting to load XMLService objects");
    qv::ComPtr<IDispatch> dispatch;
    qv::ComPtr<IXMLData> steps, data;
    CLSID facade{};
    bool made = SUCCEEDED(CLSIDFromProgID(kDispatchFacade, &facade)) &&
                SUCCEEDED(CoCreateInstance(facade, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch.put_void())) &&
                SUCCEEDED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, steps.put_void())) &&
                SUCCEEDED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, data.put_void())) && dispatch && steps &&
                data;
    if (made && !r->abandoned) {
        QV_LOG(0x2040, "XDMManager::GetXDMDataThread - XMLService objects load success");
        steps->put_xml(qv::Bstr(directives).get());
        data->put_xml(qv::Bstr(kEmptyData).get());
        QV_LOG(0x2040, "XDMManager::GetXDMDataThread - attempting invoke of XMLDispatcher->ProcessXML | paramstring=%S",
                r->initString.c_str());
        std::u16string out;
        HRESULT hr = ProcessXML(dispatch.get(), steps.get(), data.get(), r->initString, &out);
        r->resultCode = hr;
        if (SUCCEEDED(hr)) {
            QV_LOG(0x2040, "XDMManager::GetXDMDataThread - invoke of XMLDispatcher->ProcessXML succeeded.");
            qv::Bstr xml;
            data->get_xml(xml.put());
            r->resultXml = xml.str();
        } else {
            QV_LOG(1, "XDMManager::GetXDMDataThread - error: invoke of XMLDispatcher->ProcessXML failed!!! | %S", out.c_str());
        }
    }
    if (!r->abandoned) PostMessageW(r->replyWindow, kXDMUpdateMessage, 0, 0);
    r->servicingThreadId = 0;
}

void GetXDMDataThread(const std::function<void()>& serve) {
    Pool& p = ThePool();
    pthread_setname_np(pthread_self(), "qvxdm");
    SetThreadPriority(GetCurrentThread(), kWorkerPriority);
    QV_LOG(0x2010, "CXDMManager::GetXDMDataThread Enter | thread=0x%X | threadcnt=%d", GetCurrentThreadId(),
            static_cast<int>(p.workers.Workers()));
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The start delay ends early only when the pool shuts down.
    p.workers.WaitForStop(kStartDelay);
    serve();
    if (SUCCEEDED(init)) CoUninitialize();
    QV_LOG(0x2010, "CXDMManager::GetXDMDataThread Exit");
}

void ServeQueued(const XDMRequestRef& r) {
    Pool& p = ThePool();
    std::u16string directives;
    {
        Locked l(p);
        r->servicingThreadId = GetCurrentThreadId();
        r->resultXml.clear();
        directives = p.directives;
    }
    Serve(r, directives);
}

}  // namespace

void XDMManagerCreated() { ++ThePool().managers; }

void XDMManagerReleased() {
    // Idle workers end at once; one still serving is joined once it has.
    if (--ThePool().managers == 0) ThePool().workers.Stop(kShutdownGrace);
}

bool SubmitXDMRequest(const XDMRequestRef& request, const std::u16string& location) {
    Pool& p = ThePool();
    request->startTick = std::max<DWORD>(GetTickCount(), 1);
    const bool started = p.workers.Submit([request] { ServeQueued(request); });
    bool fetch;
    {
        Locked l(p);
        fetch = p.directives.empty();
    }
    if (fetch) {
        std::u16string text = FetchDirectives(location);
        Locked l(p);
        if (p.directives.empty()) p.directives = std::move(text);
        if (!p.directives.empty()) p.workers.Resume();
    }
    return started;
}

}  // namespace ddm
