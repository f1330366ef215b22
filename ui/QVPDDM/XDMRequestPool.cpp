#include "XDMRequestPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "QVPCtrls.h"
#include "TicketInterfaces.h"
#include "UiLog.h"
#include "com/owners.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "proc/proc.h"
#include "sync/sync.h"

namespace ddm {
namespace {

constexpr long kMaxWorkers = 3;
constexpr auto kStartDelay = std::chrono::milliseconds(4000);
constexpr auto kLockWait = std::chrono::milliseconds(30000);
constexpr auto kShutdownGrace = std::chrono::milliseconds(128);
constexpr ULONG kUnicode = 0x04000000;
// Below the user interface's threads; unchecked: a worker at normal priority still serves.
constexpr int kWorkerPriority = -5;
const char16_t kEmptyData[] = u"<?xml version='1.0'?><XDM/>";
const char16_t kDispatchFacade[] = u"RADIZ.ASIXMLDispatch";

struct Worker {
    DWORD threadId = 0;
    XDMRequestRef current;
    bool ended = false;  // its procedure has returned: the thread may be joined
};

// Process statics: the lock and the event are never closed under a worker,
// and the threads are kept to be joined.
struct Pool {
    std::timed_mutex lock;
    // The work event (manual reset), under lock.
    std::condition_variable_any changed;
    bool signalled = false;
    std::deque<XDMRequestRef> queue;
    std::vector<std::shared_ptr<Worker>> workers;
    std::vector<std::pair<std::shared_ptr<Worker>, std::thread>> threads;
    std::u16string directives;
    std::atomic<long> managers{0};
    std::atomic<long> workerCount{0};
    bool unloading = false;

    ~Pool() {
        std::vector<std::thread> all;
        {
            std::unique_lock<std::timed_mutex> l(lock);
            unloading = true;
            signalled = true;
            queue.clear();
            for (auto& [w, t] : threads) all.push_back(std::move(t));
            threads.clear();
        }
        changed.notify_all();
        for (auto& t : all)
            if (t.joinable()) t.join();
    }
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

// A lock wait that runs out is logged and goes on waiting: the event's
// waits need the lock held.
class Locked {
public:
    explicit Locked(Pool& p) : lock_(p.lock, std::defer_lock) {
        if (lock_.try_lock_for(kLockWait)) return;
        QVU_LOG(1, "CXDMManager - error: wait for the request pool's lock timed out!!!");
        lock_.lock();
    }
    std::unique_lock<std::timed_mutex>& get() { return lock_; }

private:
    std::unique_lock<std::timed_mutex> lock_;
};

// Joins the threads whose procedures have returned; the caller holds the lock.
std::vector<std::thread> TakeEnded(Pool& p) {
    std::vector<std::thread> ended;
    for (auto it = p.threads.begin(); it != p.threads.end();) {
        if (it->first->ended) {
            ended.push_back(std::move(it->second));
            it = p.threads.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void JoinAll(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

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
    QVU_LOG(0x2000, "CXDMManager::GetXDMDataThread Servicing Request | thread=0x%X | request=0x%X", GetCurrentThreadId(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.get())));
    QVU_LOG(0x2040, "XDMManager::GetXDMDataThread - attempting to load XMLService objects");
    qv::ComPtr<IDispatch> dispatch;
    qv::ComPtr<IXMLData> steps, data;
    CLSID facade{};
    bool made = SUCCEEDED(CLSIDFromProgID(kDispatchFacade, &facade)) &&
                SUCCEEDED(CoCreateInstance(facade, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch.put_void())) &&
                SUCCEEDED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, steps.put_void())) &&
                SUCCEEDED(CoCreateInstance(CLSID_ASIXMLData, nullptr, CLSCTX_ALL, IID_IXMLData, data.put_void())) && dispatch && steps &&
                data;
    if (made && !r->abandoned) {
        QVU_LOG(0x2040, "XDMManager::GetXDMDataThread - XMLService objects load success");
        steps->put_xml(qv::Bstr(directives).get());
        data->put_xml(qv::Bstr(kEmptyData).get());
        QVU_LOG(0x2040, "XDMManager::GetXDMDataThread - attempting invoke of XMLDispatcher->ProcessXML | paramstring=%S",
                r->initString.c_str());
        std::u16string out;
        HRESULT hr = ProcessXML(dispatch.get(), steps.get(), data.get(), r->initString, &out);
        r->resultCode = hr;
        if (SUCCEEDED(hr)) {
            QVU_LOG(0x2040, "XDMManager::GetXDMDataThread - invoke of XMLDispatcher->ProcessXML succeeded.");
            qv::Bstr xml;
            data->get_xml(xml.put());
            r->resultXml = xml.str();
        } else {
            QVU_LOG(1, "XDMManager::GetXDMDataThread - error: invoke of XMLDispatcher->ProcessXML failed!!! | %S", out.c_str());
        }
    }
    if (!r->abandoned) PostMessageW(r->replyWindow, kXDMUpdateMessage, 0, 0);
    r->servicingThreadId = 0;
}

void GetXDMDataThread(std::shared_ptr<Worker> self) {
    Pool& p = ThePool();
    pthread_setname_np(pthread_self(), "qvxdm");
    SetThreadPriority(GetCurrentThread(), kWorkerPriority);
    self->threadId = GetCurrentThreadId();
    QVU_LOG(0x2010, "CXDMManager::GetXDMDataThread Enter | thread=0x%X | threadcnt=%d", self->threadId,
            static_cast<int>(p.workerCount.load()));
    {
        Locked l(p);
        p.workers.push_back(self);
    }
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The start delay ends early only when the pool shuts down.
        Locked l(p);
        p.changed.wait_for(l.get(), kStartDelay, [&] { return p.unloading || p.managers == 0; });
    }
    for (;;) {
        XDMRequestRef r;
        std::u16string directives;
        {
            Locked l(p);
            p.changed.wait(l.get(), [&] { return p.signalled; });
            if (p.managers == 0 || p.unloading) break;
            if (!p.directives.empty() && !p.queue.empty()) {
                r = std::move(p.queue.front());
                p.queue.pop_front();
                self->current = r;
                r->servicingThreadId = self->threadId;
                r->resultXml.clear();
                directives = p.directives;
            } else {
                p.signalled = false;
                self->current = nullptr;
            }
        }
        if (!r) continue;
        Serve(r, directives);
        Locked l(p);
        self->current = nullptr;
    }
    --p.workerCount;
    if (SUCCEEDED(init)) CoUninitialize();
    {
        Locked l(p);
        p.workers.erase(std::remove(p.workers.begin(), p.workers.end(), self), p.workers.end());
        self->ended = true;
    }
    p.changed.notify_all();
    QVU_LOG(0x2010, "CXDMManager::GetXDMDataThread Exit");
}

void ShutdownXDMRequestPool() {
    Pool& p = ThePool();
    std::vector<std::thread> ended;
    {
        Locked l(p);
        p.queue.clear();
        p.signalled = true;
        p.changed.notify_all();
        // Idle workers end at once; one still serving is joined once it has.
        p.changed.wait_for(l.get(), kShutdownGrace, [&] { return p.workers.empty(); });
        ended = TakeEnded(p);
    }
    JoinAll(ended);
}

}  // namespace

void XDMManagerCreated() { ++ThePool().managers; }

void XDMManagerReleased() {
    if (--ThePool().managers == 0) ShutdownXDMRequestPool();
}

bool SubmitXDMRequest(const XDMRequestRef& request, const std::u16string& location) {
    Pool& p = ThePool();
    size_t pending = 0;
    bool fetch = false;
    std::vector<std::thread> ended;
    {
        Locked l(p);
        request->startTick = std::max<DWORD>(GetTickCount(), 1);
        p.queue.push_back(request);
        pending = p.queue.size();
        for (const auto& w : p.workers) pending += w->current != nullptr;
        p.signalled = true;
        p.changed.notify_all();
        fetch = p.directives.empty();
        ended = TakeEnded(p);
    }
    JoinAll(ended);
    if (fetch) {
        std::u16string text = FetchDirectives(location);
        Locked l(p);
        if (p.directives.empty()) p.directives = std::move(text);
        p.signalled = true;
        p.changed.notify_all();
    }
    if (p.workerCount >= kMaxWorkers || static_cast<long>(pending) <= p.workerCount) return false;
    auto worker = std::make_shared<Worker>();
    std::thread t;
    ++p.workerCount;
    try {
        t = std::thread(GetXDMDataThread, worker);
    } catch (const std::system_error&) {
        --p.workerCount;
        return false;
    }
    {
        Locked l(p);
        p.threads.emplace_back(worker, std::move(t));
    }
    return true;
}

}  // namespace ddm
