// Per-thread message queues as GLib sources; posts, sends, timers, hooks.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include "sync/sync.h"
#include "ui/ui-private.h"

namespace qv::ui::detail {
namespace {

std::atomic<unsigned> gHungMs{[] {
    const char* v = getenv("QV_UI_HUNG_MS");
    return v && *v ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : 5000u;
}()};

std::mutex gQueuesMu;
std::map<DWORD, std::weak_ptr<Queue>>& Queues() {
    static auto* m = new std::map<DWORD, std::weak_ptr<Queue>>;  // outlives every thread's queue
    return *m;
}

bool InFilter(const Queue& q, HWND hwnd, UINT msg) {
    if (q.filterHwnd && hwnd != q.filterHwnd) return false;
    if (q.filterMin == 0 && q.filterMax == 0) return true;
    return msg >= q.filterMin && msg <= q.filterMax;
}

// The earliest due timer the filter admits (under mu), or null.
Timer* NextTimer(Queue& q) {
    Timer* best = nullptr;
    for (Timer& t : q.timers)
        if (InFilter(q, t.hwnd, WM_TIMER) && (!best || t.dueUs < best->dueUs)) best = &t;
    return best;
}

bool HasWork(Queue& q, int64_t now, int* timeoutMs) {
    std::lock_guard<std::mutex> l(q.mu);
    // Quit waits for a GetMessageW; a loop run by GLib alone leaves it set.
    if (!q.sent.empty() || q.posted.size() > q.seenPosted || (q.quit && q.pumpDepth > 0)) return true;
    if (Timer* t = NextTimer(q)) {
        if (t->dueUs <= now) return true;
        if (timeoutMs) *timeoutMs = static_cast<int>((t->dueUs - now + 999) / 1000);
    }
    return false;
}

// Outside GetMessageW (a thread that runs GLib's loop itself), the source
// hands out what waits as the loop of a message pump would.
void PumpOutside(Queue& q) {
    MSG m;
    for (int i = 0; i < 64 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (m.message == WM_QUIT) {
            // Kept, without a wake-up, for a GetMessageW to come.
            std::lock_guard<std::mutex> l(q.mu);
            q.quit = true;
            q.quitCode = static_cast<int>(m.wParam);
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

Queue& Of(GSource* src) { return **(*reinterpret_cast<std::shared_ptr<Queue>**>(src + 1)); }

gboolean SrcPrepare(GSource* src, gint* timeout) {
    Queue& q = Of(src);
    q.lastLookMs = NowMs();
    *timeout = -1;
    if (HasWork(q, NowUs(), timeout)) {
        *timeout = 0;
        return TRUE;
    }
    q.waiting = true;
    return FALSE;
}
gboolean SrcCheck(GSource* src) {
    Queue& q = Of(src);
    q.waiting = false;
    q.lastLookMs = NowMs();
    return HasWork(q, NowUs(), nullptr);
}
gboolean SrcDispatch(GSource* src, GSourceFunc, gpointer) {
    Queue& q = Of(src);
    q.Drain();
    if (q.pumpDepth == 0) PumpOutside(q);
    else ServeSent(q);
    return G_SOURCE_CONTINUE;
}
void SrcFinalize(GSource* src) { delete *reinterpret_cast<std::shared_ptr<Queue>**>(src + 1); }
GSourceFuncs kFuncs = {SrcPrepare, SrcCheck, SrcDispatch, SrcFinalize, nullptr, nullptr};

// Ends with the thread: its windows go, later posts and sends fail.
struct QueueHolder {
    std::shared_ptr<Queue> q;
    ~QueueHolder() {
        if (!q) return;
        DropThreadWindows(q->tid);
        std::deque<std::shared_ptr<Sent>> left;
        std::vector<int> fresh;
        {
            std::lock_guard<std::mutex> l(q->mu);
            q->gone = true;
            left.swap(q->sent);
            q->posted.clear();
            q->timers.clear();
            fresh.swap(q->newConns);
        }
        for (int fd : fresh) close(fd);
        q->conns.clear();  // their senders see the end
        for (auto& s : left) s->done(false, 0);
        {
            std::lock_guard<std::mutex> l(gQueuesMu);
            Queues().erase(q->tid);
        }
        g_source_destroy(q->source);
        g_source_unref(q->source);
        if (q->ownContext) {
            g_main_context_pop_thread_default(q->ctx);
        }
        g_main_context_unref(q->ctx);
        close(q->efd);
    }
};
thread_local QueueHolder tQueue;

}  // namespace

int64_t NowUs() { return g_get_monotonic_time(); }
unsigned HungThresholdMs() { return gHungMs.load(); }

void Queue::Wake() {
    if (signalled.exchange(true)) return;
    uint64_t one = 1;
    (void)!write(efd, &one, sizeof one);
}
// Read first, then clear the flag with an exchange: a Wake that found it
// still set is then seen through that exchange, and the caller looks at
// the queue after this.
void Queue::Drain() {
    uint64_t v;
    (void)!read(efd, &v, sizeof v);
    signalled.exchange(false);
}
bool Queue::Hung() const { return !waiting && NowMs() - lastLookMs.load() > static_cast<int64_t>(HungThresholdMs()); }

Queue& ThisQueue() {
    if (tQueue.q) return *tQueue.q;
    auto q = std::make_shared<Queue>();
    q->tid = GetCurrentThreadId();
    q->pid = getpid();
    q->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q->lastLookMs = NowMs();
    // The process's first thread uses the global default context (the UI
    // thread, with GTK); another thread its own unless it pushed one.
    GMainContext* def = g_main_context_get_thread_default();
    if (def) q->ctx = g_main_context_ref(def);
    else if (q->tid == static_cast<DWORD>(q->pid)) q->ctx = g_main_context_ref(g_main_context_default());
    else {
        q->ctx = g_main_context_new();
        g_main_context_push_thread_default(q->ctx);
        q->ownContext = true;
    }
    q->source = g_source_new(&kFuncs, sizeof(GSource) + sizeof(void*));
    *reinterpret_cast<std::shared_ptr<Queue>**>(q->source + 1) = new std::shared_ptr<Queue>(q);
    g_source_add_unix_fd(q->source, q->efd, G_IO_IN);
    g_source_set_can_recurse(q->source, TRUE);
    g_source_set_name(q->source, "qv message queue");
    g_source_attach(q->source, q->ctx);
    {
        std::lock_guard<std::mutex> l(gQueuesMu);
        Queues()[q->tid] = q;
    }
    tQueue.q = q;
    return *q;
}

std::shared_ptr<Queue> QueueOfThread(DWORD tid) {
    std::lock_guard<std::mutex> l(gQueuesMu);
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second.lock();
}

void ServeSent(Queue& q) {
    ServeConns(q);
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard<std::mutex> l(q.mu);
            if (q.sent.empty()) return;
            s = std::move(q.sent.front());
            q.sent.pop_front();
        }
        auto w = LocalWindow(s->hwnd);
        if (!w || w->tid != q.tid) {
            s->done(false, 0);
            continue;
        }
        LRESULT r = CallProc(*w, s->msg, s->wParam, s->msg == WM_COPYDATA ? reinterpret_cast<LPARAM>(&s->copy) : s->lParam);
        s->done(true, r);
    }
}

DWORD PostTo(Queue& q, const MSG& m) {
    {
        std::lock_guard<std::mutex> l(q.mu);
        if (q.gone) return ERROR_INVALID_THREAD_ID;
        if (q.posted.size() >= kQueueLimit) return ERROR_NOT_ENOUGH_QUOTA;
        q.posted.push_back(m);
    }
    q.Wake();
    return ERROR_SUCCESS;
}

bool SendTo(Queue& q, std::shared_ptr<Sent> s) {
    {
        std::lock_guard<std::mutex> l(q.mu);
        if (q.gone) return false;
        q.sent.push_back(std::move(s));
    }
    q.Wake();
    return true;
}

}  // namespace qv::ui::detail

using namespace qv::ui::detail;

namespace {

// The hooks of this thread see the message about to be handed out.
void RunHooks(Queue& q, MSG* m, UINT remove) {
    if (q.hooks.empty()) return;
    auto hooks = q.hooks;  // a hook may unhook itself
    hooks.front().second(HC_ACTION, remove & PM_REMOVE, reinterpret_cast<LPARAM>(m));
}

MSG Make(HWND h, UINT msg, WPARAM w, LPARAM l) {
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    m.time = GetTickCount();
    return m;
}

// Sends first, then posted messages in order, then quit, then a due timer.
bool Peek(Queue& q, MSG* out, UINT remove) {
    q.lastLookMs = NowMs();
    ServeSent(q);
    std::unique_lock<std::mutex> l(q.mu);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!InFilter(q, it->hwnd, it->message)) continue;
        *out = *it;
        if (remove & PM_REMOVE) q.posted.erase(it);
        l.unlock();
        RunHooks(q, out, remove);
        return true;
    }
    if (q.quit && q.filterHwnd == nullptr) {
        *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove & PM_REMOVE) q.quit = false;
        l.unlock();
        RunHooks(q, out, remove);
        return true;
    }
    int64_t now = NowUs();
    Timer* t = NextTimer(q);
    if (t && t->dueUs <= now) {
        *out = Make(t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc));
        if (remove & PM_REMOVE) t->dueUs = now + int64_t(t->periodMs) * 1000;
        l.unlock();
        RunHooks(q, out, remove);
        return true;
    }
    return false;
}

struct Filter {
    Queue& q;
    HWND h;
    UINT mn, mx;
    size_t seen;
    Filter(Queue& q, HWND hwnd, UINT a, UINT b) : q(q), h(q.filterHwnd), mn(q.filterMin), mx(q.filterMax), seen(q.seenPosted) {
        q.filterHwnd = hwnd;
        q.filterMin = a;
        q.filterMax = b;
        ++q.pumpDepth;
    }
    ~Filter() {
        q.filterHwnd = h;
        q.filterMin = mn;
        q.filterMax = mx;
        q.seenPosted = seen;
        --q.pumpDepth;
    }
};

}  // namespace

namespace qv::ui {
void SetHungThreshold(unsigned ms) { gHungMs = ms; }
}  // namespace qv::ui

extern "C" {

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hwnd && !LocalWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Queue& q = ThisQueue();
    Filter f(q, hwnd, filterMin, filterMax);
    for (;;) {
        q.seenPosted = 0;
        if (Peek(q, msg, PM_REMOVE)) return msg->message != WM_QUIT;
        {
            std::lock_guard<std::mutex> l(q.mu);
            q.seenPosted = q.posted.size();
        }
        g_main_context_iteration(q.ctx, TRUE);
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Queue& q = ThisQueue();
    Filter f(q, hwnd, filterMin, filterMax);
    q.seenPosted = 0;
    return Peek(q, msg, removeMsg) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard messages here

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        Queue& q = ThisQueue();
        bool live = false;
        {
            std::lock_guard<std::mutex> l(q.mu);
            for (const Timer& t : q.timers) live = live || (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc);
        }
        if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    auto w = LocalWindow(msg->hwnd);
    if (!w || w->tid != GetCurrentThreadId()) {
        SetLastError(w ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProc(*w, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    DWORD err;
    if (auto w = LocalWindow(hwnd)) {
        err = PostTo(*w->queue, Make(hwnd, msg, wParam, lParam));
        if (err == ERROR_INVALID_THREAD_ID) err = ERROR_INVALID_WINDOW_HANDLE;
    } else {
        err = CrossesProcesses(msg) ? RemotePost(hwnd, msg, wParam, lParam) : ERROR_MESSAGE_SYNC_ONLY;
    }
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOfThread(threadId);
    DWORD err = q ? PostTo(*q, Make(nullptr, msg, wParam, lParam)) : ERROR_INVALID_THREAD_ID;
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Queue& q = ThisQueue();
    {
        std::lock_guard<std::mutex> l(q.mu);
        q.quit = true;
        q.quitCode = exitCode;
    }
    q.Wake();
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
    LRESULT r = 0;
    auto fail = [&](DWORD err) -> LRESULT {
        SetLastError(err);
        if (result) *result = 0;
        return 0;
    };
    auto w = LocalWindow(hwnd);
    if (!w) {
        if (!hwnd) return fail(ERROR_INVALID_WINDOW_HANDLE);
        if (msg != WM_COPYDATA && !CrossesProcesses(msg)) return fail(ERROR_MESSAGE_SYNC_ONLY);
        DWORD err = 0;
        if (!RemoteSend(hwnd, msg, wParam, lParam, flags, timeoutMs, &r, &err)) return fail(err);
        if (result) *result = static_cast<ULONG_PTR>(r);
        return 1;
    }
    if (w->tid == GetCurrentThreadId()) {
        r = CallProc(*w, msg, wParam, lParam);
        if (result) *result = static_cast<ULONG_PTR>(r);
        return 1;
    }
    if ((flags & SMTO_ABORTIFHUNG) && w->queue->Hung()) return fail(ERROR_TIMEOUT);
    // The answer comes back through this thread's queue, which serves the
    // sends made to it meanwhile.
    Queue& me = ThisQueue();
    struct Answer {
        std::mutex mu;
        bool done = false, ok = false;
        LRESULT r = 0;
    };
    auto a = std::make_shared<Answer>();
    auto s = std::make_shared<Sent>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wParam = wParam;
    s->lParam = lParam;
    if (msg == WM_COPYDATA && lParam) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        s->bytes.assign(static_cast<const uint8_t*>(cds->lpData), static_cast<const uint8_t*>(cds->lpData) + (cds->lpData ? cds->cbData : 0));
        s->copy = {cds->dwData, static_cast<DWORD>(s->bytes.size()), s->bytes.empty() ? nullptr : s->bytes.data()};
    }
    std::weak_ptr<Queue> waiter = tQueue.q;
    s->done = [a, waiter](bool ok, LRESULT res) {
        {
            std::lock_guard<std::mutex> l(a->mu);
            a->done = true;
            a->ok = ok;
            a->r = res;
        }
        if (auto wq = waiter.lock()) wq->Wake();
    };
    if (!SendTo(*w->queue, s)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const int64_t end = timeoutMs && !(flags & SMTO_NOTIMEOUTIFNOTHUNG) ? NowMs() + timeoutMs : INT64_MAX;
    for (;;) {
        me.lastLookMs = NowMs();
        ServeSent(me);
        {
            std::lock_guard<std::mutex> l(a->mu);
            if (a->done) {
                if (!a->ok) return fail(ERROR_INVALID_WINDOW_HANDLE);
                if (result) *result = static_cast<ULONG_PTR>(a->r);
                return 1;
            }
        }
        int64_t now = NowMs();
        if (now >= end) return fail(ERROR_TIMEOUT);
        std::vector<pollfd> p{{me.efd, POLLIN, 0}};
        AddConnFds(me, p);
        me.waiting = true;
        poll(p.data(), p.size(), end == INT64_MAX ? -1 : static_cast<int>(end - now));
        me.waiting = false;
        me.Drain();
    }
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, 0, &r);
    return static_cast<LRESULT>(r);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    Queue* q = nullptr;
    if (hwnd) {
        auto w = LocalWindow(hwnd);
        if (!w || w->tid != GetCurrentThreadId()) {
            SetLastError(w ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue.get();
    } else {
        q = &ThisQueue();
    }
    elapseMs = elapseMs < 10 ? 10 : elapseMs;  // the original's USER_TIMER_MINIMUM
    std::lock_guard<std::mutex> l(q->mu);
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
            t.periodMs = elapseMs;
            t.proc = proc;
            t.dueUs = NowUs() + int64_t(elapseMs) * 1000;
            return hwnd ? id : t.id;
        }
    }
    if (!hwnd) {
        // Thread timers get ids of their own, clear of any window's.
        id = 0x7FFF0000u + q->nextThreadTimer++;
    }
    q->timers.push_back({hwnd, id, elapseMs, proc, NowUs() + int64_t(elapseMs) * 1000});
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Queue* q = nullptr;
    std::shared_ptr<Window> w;
    if (hwnd) {
        w = LocalWindow(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue.get();
    } else {
        q = &ThisQueue();
    }
    std::lock_guard<std::mutex> l(q->mu);
    for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            q->timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    if (idHook != WH_GETMESSAGE || !proc) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (threadId && threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_THREAD_ID);  // hooks of other threads are not offered
        return nullptr;
    }
    static std::atomic<uintptr_t> next{0x100};
    Queue& q = ThisQueue();
    HHOOK h = reinterpret_cast<HHOOK>(next.fetch_add(1));
    q.hooks.insert(q.hooks.begin(), {h, proc});  // the newest first, as the chain runs
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    Queue& q = ThisQueue();
    for (auto it = q.hooks.begin(); it != q.hooks.end(); ++it) {
        if (it->first == hook) {
            q.hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    Queue& q = ThisQueue();
    for (size_t i = 0; i < q.hooks.size(); ++i)
        if (q.hooks[i].first == hook && i + 1 < q.hooks.size()) return q.hooks[i + 1].second(code, wParam, lParam);
    return 0;
}

}  // extern "C"

namespace qv::ui::detail {
void DropQueuedFor(HWND h) {
    auto w = LocalWindow(h);
    if (!w) return;
    std::lock_guard<std::mutex> l(w->queue->mu);
    auto& t = w->queue->timers;
    for (auto it = t.begin(); it != t.end();) it = it->hwnd == h ? t.erase(it) : it + 1;
    auto& p = w->queue->posted;
    for (auto it = p.begin(); it != p.end();) it = it->hwnd == h ? p.erase(it) : it + 1;
}
}  // namespace qv::ui::detail
