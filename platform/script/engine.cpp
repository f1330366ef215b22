// The engine "JScript": one duktape heap per object, used on the thread
// that created it (InterruptScriptThread excepted). Errors go to the site's
// OnScriptError; event handlers are bound to their items' connection points
// while the engine is connected.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include "ConnectionPoints.h"
#include "base/strconv.h"
#include "jscript.h"
#include "sync/sync.h"

namespace qvscript {

// The Heap is the user data given to the allocator functions, so it can be found from a context
// without any global table.
Heap* HeapOf(duk_context* ctx) {
    duk_memory_functions f;
    duk_get_memory_functions(ctx, &f);
    return static_cast<Heap*>(f.udata);
}

}  // namespace qvscript

// duktape's execution time-out check (our duk_config.h names it): true
// stops the running script, and keeps stopping it until it has left.
int qv_script_timed_out(void* udata) {
    auto* h = static_cast<qvscript::Heap*>(udata);
    if (!h) return 0;
    // The interrupt counts even when no time limit is set. Nothing here resets it or the deadline,
    // so a script that catches the resulting error is stopped again at the next check.
    if (h->interrupt.load(std::memory_order_relaxed)) return 1;
    return h->timed && std::chrono::steady_clock::now() > h->deadline;
}

namespace qvscript {
namespace {

// The heap's allocations, counted against its limit (a size header each).
constexpr size_t kHeader = 16;

// A script that spends its time in allocations runs few instructions, so
// the time is also checked here: once it is up, every allocation fails and
// the next instruction stops the script.
bool OutOfTime(Heap* h) {
    // The usual case leaves without reading the clock. It also matters after Entry::Left: with
    // timed and interrupt off, allocations work again although stopped is still set.
    if (!h->timed && !h->interrupt.load(std::memory_order_relaxed)) return false;
    if (!h->stopped && !qv_script_timed_out(h)) return false;
    h->stopped = true;
    // The context is still null while duk_create_heap makes its first allocations.
    if (h->ctx) qv_script_interrupt_soon(h->ctx);
    return true;
}

void* Alloc(void* ud, duk_size_t n) {
    auto* h = static_cast<Heap*>(ud);
    // Testing n against the limit first keeps limit - n from wrapping around. With a limit of 100
    // and 90 in use, a request for 20 is refused because 90 > 80. Duktape answers a null by
    // collecting garbage and trying again before it raises an error.
    if (n > h->limit || h->used > h->limit - n || OutOfTime(h)) return nullptr;
    auto* p = static_cast<char*>(std::malloc(n + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    h->used += n;
    return p + kHeader;
}

void Free(void* ud, void* ptr) {
    if (!ptr) return;
    auto* h = static_cast<Heap*>(ud);
    char* p = static_cast<char*>(ptr) - kHeader;
    duk_size_t n;
    std::memcpy(&n, p, sizeof n);
    h->used -= n;
    std::free(p);
}

void* Realloc(void* ud, void* ptr, duk_size_t n) {
    if (!ptr) return Alloc(ud, n);
    if (n == 0) {
        Free(ud, ptr);
        return nullptr;
    }
    auto* h = static_cast<Heap*>(ud);
    char* p = static_cast<char*>(ptr) - kHeader;
    duk_size_t old;
    std::memcpy(&old, p, sizeof old);
    // Growth is charged by the difference alone, and shrinking is not refused by limit or time.
    // With a limit of 100 and 90 in use, 20 to 30 bytes passes and 20 to 40 fails. A refusal
    // leaves the old block and the count as they were.
    if (n > old && (n - old > h->limit || h->used > h->limit - (n - old) || OutOfTime(h))) return nullptr;
    auto* q = static_cast<char*>(std::realloc(p, n + kHeader));
    if (!q) return nullptr;
    std::memcpy(q, &n, sizeof n);
    h->used = h->used - old + n;
    return q + kHeader;
}

void Fatal(void*, const char* msg) {
    std::fprintf(stderr, "qvjscript: fatal script engine error: %s\n", msg ? msg : "");
    // Duktape doesn't allow its fatal error handler to return.
    std::abort();
}

void FreeExcepInfo(EXCEPINFO& e) {
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
    // Emptied after the release, so a second call frees nothing twice.
    e = EXCEPINFO{};
}

// Duplicates source and description, so both structures can be freed independently; the help file
// is dropped. The target is overwritten without freeing, so it must not own strings at the call.
void CopyExcepInfo(const EXCEPINFO& from, EXCEPINFO* to) {
    *to = from;
    to->bstrSource = from.bstrSource ? SysAllocStringLen(from.bstrSource, SysStringLen(from.bstrSource)) : nullptr;
    to->bstrDescription = from.bstrDescription ? SysAllocStringLen(from.bstrDescription, SysStringLen(from.bstrDescription)) : nullptr;
    to->bstrHelpFile = nullptr;
}

// What OnScriptError receives.
class ScriptError final : public qv::ComObject<ScriptError, IActiveScriptError> {
public:
    EXCEPINFO info{};
    DWORD cookie = 0;
    ULONG line = 0;
    LONG column = 0;
    std::u16string lineText;

    HRESULT GetExceptionInfo(EXCEPINFO* out) override {
        if (!out) return E_POINTER;
        CopyExcepInfo(info, out);
        return S_OK;
    }
    HRESULT GetSourcePosition(DWORD* ctx, ULONG* ln, LONG* col) override {
        if (ctx) *ctx = cookie;
        if (ln) *ln = line;
        if (col) *col = column;
        return S_OK;
    }
    HRESULT GetSourceLineText(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(lineText.data(), static_cast<UINT>(lineText.size()));
        return S_OK;
    }

private:
    ~ScriptError() override { FreeExcepInfo(info); }
};

// A reverse search from position 0 can match at the start alone, so the rest of the string isn't
// scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

class EventSink;

// The site drives the engine through its states. Text parsed while INITIALIZED is queued, and the
// step to STARTED or CONNECTED runs the queue. RunSource, AddScriptlet and CallIn go into script
// through Enter, which counts the depth, applies the time limit and reports errors. Source texts
// are kept until Close, because an error names its source by index and Describe reads the line
// from there.
class Engine final
    : public qv::ComObject<Engine, IActiveScript, IActiveScriptParse, IActiveScriptGarbageCollector, IScriptLimits> {
public:
    // The thread is kept in two forms: one for the onThread checks, one to compare with the thread
    // ids callers pass in.
    Engine() : thread_(std::this_thread::get_id()), threadId_(GetCurrentThreadId()) {}

    // Null while the heap is being destroyed too, so a call that arrives during its finalizers
    // finds no context to run in.
    duk_context* ctx() const { return heap_ && !heap_->dying ? heap_->ctx : nullptr; }
    bool onThread() const { return std::this_thread::get_id() == thread_; }

    // ---- IActiveScript ----
    HRESULT SetScriptSite(IActiveScriptSite* site) override {
        if (!site) return E_POINTER;
        // A site stays for the engine's life: a second one is refused, and so is one after Close.
        if (site_) return E_UNEXPECTED;
        if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        site_ = site;
        if (!heap_ && FAILED(CreateHeap())) return E_OUTOFMEMORY;
        if (state_ == SCRIPTSTATE_UNINITIALIZED) ChangeState(SCRIPTSTATE_INITIALIZED);
        return S_OK;
    }
    HRESULT GetScriptSite(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!site_) return S_FALSE;
        return site_->QueryInterface(riid, ppv);
    }
    HRESULT SetScriptState(SCRIPTSTATE ss) override {
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        switch (ss) {
        case SCRIPTSTATE_STARTED:
        case SCRIPTSTATE_CONNECTED: {
            if (!site_ || !heap_) return E_UNEXPECTED;
            if (state_ == SCRIPTSTATE_CONNECTED && ss == SCRIPTSTATE_CONNECTED) return S_OK;
            // Old bindings go first, so CONNECTED to STARTED ends event delivery, and a new
            // connection doesn't double the sinks.
            Disconnect();
            // Remembered before ChangeState overwrites it. The new state must be set before the
            // queue runs, so that text parsed by a running script is executed at once and not
            // queued.
            SCRIPTSTATE was = state_;
            ChangeState(ss);
            HRESULT hr = S_OK;
            if (was == SCRIPTSTATE_INITIALIZED || was == SCRIPTSTATE_UNINITIALIZED) hr = RunPending();
            // Events are bound after the queued scripts have run, so handlers find the globals
            // those scripts define. A script error doesn't prevent the connection; the first
            // failure is still returned.
            if (ss == SCRIPTSTATE_CONNECTED) Connect();
            return SUCCEEDED(hr) ? S_OK : hr;
        }
        case SCRIPTSTATE_DISCONNECTED:
            if (state_ != SCRIPTSTATE_CONNECTED && state_ != SCRIPTSTATE_STARTED && state_ != SCRIPTSTATE_DISCONNECTED)
                return E_UNEXPECTED;
            Disconnect();
            ChangeState(ss);
            return S_OK;
        case SCRIPTSTATE_INITIALIZED:
            if (!site_) return E_UNEXPECTED;
            // Only the event bindings end here. Heap, globals and named items stay, and text
            // parsed from now on is queued again.
            Disconnect();
            ChangeState(ss);
            return S_OK;
        case SCRIPTSTATE_UNINITIALIZED:
            Disconnect();
            ChangeState(ss);
            return S_OK;
        case SCRIPTSTATE_CLOSED:
            return Close();
        }
        return E_INVALIDARG;
    }
    HRESULT GetScriptState(SCRIPTSTATE* out) override {
        if (!out) return E_POINTER;
        *out = state_;
        return S_OK;
    }
    HRESULT Close() override {
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (state_ == SCRIPTSTATE_CLOSED) return S_OK;
        // A running script still needs the heap, so closing from inside one is refused.
        if (heap_ && heap_->depth > 0) return E_UNEXPECTED;
        // The order matters: event sources are cut off before the heap goes, and the site is
        // dropped last so that it still hears of the CLOSED state.
        Disconnect();
        DestroyHeap();
        items_.clear();
        scriptlets_.clear();
        sources_.clear();
        pending_.clear();
        ChangeState(SCRIPTSTATE_CLOSED);
        site_ = nullptr;
        return S_OK;
    }
    HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) override {
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (!name) return E_POINTER;
        if (!heap_ || state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        std::u16string n = name;
        for (const Item& i : items_)
            if (i.name == n) return E_INVALIDARG;
        items_.push_back({n, flags});
        // The index becomes part of the getter, so items must keep their places in items_ until
        // Close.
        if (flags & SCRIPTITEM_ISVISIBLE) DefineItem(items_.size() - 1);
        return S_OK;
    }
    HRESULT AddTypeLib(REFGUID, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetScriptDispatch(LPCOLESTR, IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        duk_context* c = ctx();
        if (!c) return E_UNEXPECTED;
        // The name argument is ignored: callers get the global object whichever item they ask for.
        duk_push_global_object(c);
        HRESULT hr = MakeScriptDispatch(this, c, -1, out);
        duk_pop(c);
        return hr;
    }
    HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* out) override {
        if (!out) return E_POINTER;
        *out = GetCurrentThreadId();
        return S_OK;
    }
    HRESULT GetScriptThreadID(DWORD tid, SCRIPTTHREADID* out) override {
        if (!out) return E_POINTER;
        *out = tid;
        return S_OK;
    }
    HRESULT GetScriptThreadState(SCRIPTTHREADID stid, SCRIPTTHREADSTATE* out) override {
        if (!out) return E_POINTER;
        if (!IsOurThread(stid)) return E_INVALIDARG;
        *out = heap_ && heap_->depth > 0 ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
        return S_OK;
    }
    HRESULT InterruptScriptThread(SCRIPTTHREADID stid, const EXCEPINFO*, DWORD) override {
        if (!IsOurThread(stid)) return E_INVALIDARG;
        // Another thread may call: only the heap's atomic flags are touched.
        Heap* h = heap_.get();
        // Raised only while an entry is under way. A request that comes between runs is dropped,
        // so it can't stop the next script.
        if (h && h->depth.load() > 0) h->interrupt.store(true);
        return S_OK;
    }
    HRESULT Clone(IActiveScript** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // ---- IActiveScriptParse ----
    HRESULT InitNew() override {
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        if (!heap_ && FAILED(CreateHeap())) return E_OUTOFMEMORY;
        // INITIALIZED needs a site. Without one the state waits until SetScriptSite makes the
        // change.
        if (site_ && state_ == SCRIPTSTATE_UNINITIALIZED) ChangeState(SCRIPTSTATE_INITIALIZED);
        return S_OK;
    }
    HRESULT AddScriptlet(LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName, LPCOLESTR subItem, LPCOLESTR eventName,
                         LPCOLESTR, DWORD cookie, ULONG line, DWORD, BSTR* name, EXCEPINFO* ei) override {
        if (name) *name = nullptr;
        if (ei) *ei = EXCEPINFO{};
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (!heap_ || state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        if (!itemName || !eventName || !*eventName) return E_INVALIDARG;
        // The handler is a function body: it sees the event's arguments and may return a value.
        std::u16string text = u"(function(){";
        text += code ? code : u"";
        // The line break before the closing brace keeps a trailing // comment in the handler's
        // code from swallowing it.
        text += u"\n})";
        // 12 is the length of "(function(){", which Describe takes off again when it shows the
        // first line or a column on it.
        size_t src = AddSource(text, line, cookie, 12);
        CompileArgs p{this, src};
        duk_context* c = ctx();
        HRESULT hr = Enter([&] { return duk_safe_call(c, &Engine::CompileProc, &p, 0, 1); }, ei);
        // On failure Enter has already popped the error value. On success the function is on the
        // stack, and Keep holds on to it under a key before it is popped.
        if (FAILED(hr)) return hr;
        uint32_t key = Keep(c, -1);
        duk_pop(c);
        scriptlets_.push_back({itemName, subItem ? subItem : u"", eventName, key});
        // While connected the handler is bound from the next connection on.
        if (name) *name = SysAllocString(defaultName ? defaultName : u"");
        return S_OK;
    }
    HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR, DWORD cookie, ULONG line, DWORD flags,
                            VARIANT* result, EXCEPINFO* ei) override {
        if (result) VariantInit(result);
        if (ei) *ei = EXCEPINFO{};
        if (!onThread()) return RPC_E_WRONG_THREAD;
        if (!heap_ || state_ == SCRIPTSTATE_CLOSED || state_ == SCRIPTSTATE_UNINITIALIZED) return E_UNEXPECTED;
        bool expr = flags & SCRIPTTEXT_ISEXPRESSION;
        size_t src = AddSource(code ? code : u"", line, cookie);
        if (state_ == SCRIPTSTATE_INITIALIZED) {
            // An expression can't wait in the queue, because its value has to be handed back from
            // this very call.
            if (expr) return E_UNEXPECTED;
            pending_.push_back(src);
            return S_OK;
        }
        return RunSource(src, expr, result, ei);
    }

    // ---- IActiveScriptGarbageCollector ----
    HRESULT CollectGarbage(SCRIPTGCTYPE type) override {
        if (!onThread()) return RPC_E_WRONG_THREAD;
        duk_context* c = ctx();
        if (!c) return E_UNEXPECTED;
        duk_gc(c, 0);
        // Duktape needs a second round for objects with finalizers: the first runs the finalizer,
        // the next can free the object.
        if (type == SCRIPTGCTYPE_EXHAUSTIVE) duk_gc(c, 0);
        return S_OK;
    }

    // ---- IScriptLimits ----
    HRESULT SetTimeLimit(ULONG ms) override {
        // Zero means no limit. A change takes effect at the next outermost entry, where the
        // deadline is computed.
        timeLimitMs_ = ms;
        return S_OK;
    }
    HRESULT SetMemoryLimit(ULONG bytes) override {
        memoryLimit_ = bytes ? bytes : kDefaultMemoryLimit;
        // Applies at once. If the new limit is below what is in use, existing blocks stay and
        // further growth is refused.
        if (heap_) heap_->limit = memoryLimit_;
        return S_OK;
    }

    // Runs run() (a protected duktape call leaving one value) as an entry
    // into script; on failure the error goes to the site and the value is popped.
    template <class F> HRESULT Enter(F&& run, EXCEPINFO* ei) {
        duk_context* c = ctx();
        if (!c) return E_UNEXPECTED;
        Entry entry(this);
        duk_int_t rc = run();
        if (rc == DUK_EXEC_SUCCESS) return S_OK;
        // The limit is lifted before the error is read, since Describe runs getters and allocates.
        // The entry itself lasts until the return, so OnLeaveScript follows OnScriptError and
        // Close is still refused during the report.
        entry.Left();
        HRESULT hr = Report(c, ei);
        duk_pop(c);
        return hr;
    }

    // Tells the site about the error value at the top: SCRIPT_E_REPORTED when
    // the site took it, else DISP_E_EXCEPTION with ei filled.
    HRESULT Report(duk_context* c, EXCEPINFO* ei) {
        qv::ComPtr<ScriptError> err;
        err.attach(new ScriptError);
        err->AddRef();
        Describe(c, *err);
        HRESULT taken = E_FAIL;
        if (site_) {
            // A reference of its own holds the site for the length of the call.
            qv::ComPtr<IActiveScriptSite> site = site_;
            taken = site->OnScriptError(err.get());
        }
        if (ei) CopyExcepInfo(err->info, ei);
        return SUCCEEDED(taken) ? SCRIPT_E_REPORTED : DISP_E_EXCEPTION;
    }

private:
    struct Item {
        std::u16string name;
        DWORD flags;
        bool cached = false;
        uint32_t key = 0;  // the kept script value once asked for
    };
    struct Scriptlet {
        std::u16string item, subItem, event;
        uint32_t key;
    };
    // The position in sources_ is the source's identity: PushFileName writes it into the file
    // name, and Describe gets it back from there.
    struct Source {
        std::u16string text;
        ULONG startLine;
        DWORD cookie;
        size_t prefix;  // characters of ours before the caller's text on its first line
    };
    struct Connection {
        qv::ComPtr<IConnectionPoint> cp;
        DWORD cookie;
        qv::ComPtr<EventSink> sink;
    };

    // An entry into script: the time limit starts at the outermost one, the
    // interrupt ends with it.
    struct Entry {
        Engine* e;
        bool outer;
        explicit Entry(Engine* en) : e(en) {
            Heap* h = e->heap_.get();
            // fetch_add returns the count before the call, so 0 marks the outermost entry. Nested
            // ones keep the running deadline: with a limit of 1000 ms, a callback entered after
            // 900 ms has 100 ms left.
            outer = h->depth.fetch_add(1) == 0;
            if (outer) {
                h->timed = e->timeLimitMs_ > 0;
                h->stopped = false;
                if (h->timed) h->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e->timeLimitMs_);
                if (e->site_) e->site_->OnEnterScript();
            }
        }
        // The outermost script has returned: the error it left is read
        // without the limit in force.
        void Left() {
            // A nested failure changes nothing, because the script around it is still subject to
            // the limit.
            if (!outer) return;
            Heap* h = e->heap_.get();
            h->timed = false;
            h->interrupt.store(false);
        }
        ~Entry() {
            Heap* h = e->heap_.get();
            // A previous count of 1 means that the last entry ends. The flags are reset so that an
            // old interrupt doesn't hit the next run.
            if (h->depth.fetch_sub(1) == 1) {
                h->timed = false;
                h->stopped = false;
                h->interrupt.store(false);
                if (e->site_) e->site_->OnLeaveScript();
            }
        }
    };

    ~Engine() override {
        // Sinks hold a plain pointer to the engine, so they must be detached before it is gone.
        Disconnect();
        DestroyHeap();
    }

    bool IsOurThread(SCRIPTTHREADID stid) const {
        return stid == SCRIPTTHREADID_BASE || stid == SCRIPTTHREADID_ALL || stid == SCRIPTTHREADID_CURRENT || stid == threadId_;
    }

    void ChangeState(SCRIPTSTATE ss) {
        // Stored before the site is told, so a site that asks for the state in its callback gets
        // the new one.
        state_ = ss;
        if (site_) {
            qv::ComPtr<IActiveScriptSite> site = site_;
            site->OnStateChange(ss);
        }
    }

    HRESULT CreateHeap() {
        auto h = std::make_unique<Heap>();
        h->engine = this;
        h->limit = memoryLimit_;
        // Duktape allocates during this call, so the Heap must have its limit by now. Moving the
        // unique_ptr later leaves the Heap at the same address, which the allocator functions rely
        // on.
        h->ctx = duk_create_heap(Alloc, Realloc, Free, h.get(), Fatal);
        if (!h->ctx) return E_OUTOFMEMORY;
        heap_ = std::move(h);
        duk_context* c = heap_->ctx;
        HRESULT hr = E_OUTOFMEMORY;
        if (duk_safe_call(c, &Engine::InstallProc, nullptr, 0, 1) == DUK_EXEC_SUCCESS) hr = S_OK;
        // duk_safe_call leaves exactly the one requested value, an error or undefined, so it is
        // popped in both cases.
        duk_pop(c);
        if (FAILED(hr)) DestroyHeap();
        return hr;
    }
    static duk_ret_t InstallProc(duk_context* c, void*) {
        InstallBridge(c);
        InstallBuiltins(c);
        return 0;
    }

    // Destroying the heap runs the finalizers, which release the objects
    // script held; whatever is left is released after.
    void DestroyHeap() {
        if (!heap_) return;
        // From here ctx() returns null, so objects released by the finalizers can't get back into
        // script. The Heap must outlive duk_destroy_heap, whose frees still count in it.
        heap_->dying = true;
        duk_destroy_heap(heap_->ctx);
        heap_->ctx = nullptr;
        std::unordered_set<ComRef*> left;
        // The remaining references are moved to a local set, and they are deleted only when heap_
        // is already null.
        left.swap(heap_->live);
        heap_.reset();
        for (ComRef* r : left) DeleteRef(r);
    }
    size_t AddSource(std::u16string text, ULONG line, DWORD cookie, size_t prefix = 0) {
        sources_.push_back({std::move(text), line, cookie, prefix});
        return sources_.size() - 1;
    }

    static void PushFileName(duk_context* c, size_t src) {
        char name[32];
        std::snprintf(name, sizeof name, "script%zu", src);
        duk_push_string(c, name);
    }

    struct CompileArgs {
        Engine* e;
        size_t src;
    };
    static duk_ret_t CompileProc(duk_context* c, void* p) {
        auto* a = static_cast<CompileArgs*>(p);
        std::string text = ToCesu(a->e->sources_[a->src].text);
        PushFileName(c, a->src);
        // Compiled as eval code, so the call that follows returns the value of the parenthesised
        // function expression: the handler itself, not yet run.
        duk_compile_lstring_filename(c, DUK_COMPILE_EVAL, text.data(), text.size());
        duk_call(c, 0);
        return 1;
    }

    struct RunArgs {
        Engine* e;
        size_t src;
        bool expr;
        VARIANT* result;
    };
    static duk_ret_t RunProc(duk_context* c, void* p) {
        auto* a = static_cast<RunArgs*>(p);
        {
            // The converted copy lives in its own block and is gone before the script runs.
            std::string text = ToCesu(a->e->sources_[a->src].text);
            PushFileName(c, a->src);
            // Eval code returns the value of its last statement, which is what an expression is
            // parsed for. Other text is compiled as a program.
            duk_compile_lstring_filename(c, a->expr ? DUK_COMPILE_EVAL : 0, text.data(), text.size());
        }
        duk_call(c, 0);
        // Converted inside the protected call, so an error raised on the way is reported like one
        // of the script's.
        if (a->result) ToVariant(c, -1, a->result);
        return 1;
    }

    HRESULT RunSource(size_t src, bool expr, VARIANT* result, EXCEPINFO* ei) {
        duk_context* c = ctx();
        RunArgs a{this, src, expr, result};
        HRESULT hr = Enter([&] { return duk_safe_call(c, &Engine::RunProc, &a, 0, 1); }, ei);
        if (SUCCEEDED(hr)) duk_pop(c);
        return hr;
    }

    HRESULT RunPending() {
        std::vector<size_t> run;
        // The queue is emptied before the first script runs, so a nested call can't run the same
        // text again. A failing script doesn't hold up the ones after it; the first failure is
        // what the caller gets.
        run.swap(pending_);
        HRESULT first = S_OK;
        for (size_t s : run) {
            HRESULT hr = RunSource(s, false, nullptr, nullptr);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
        return first;
    }

    // A visible named item: a global whose getter asks the site once.
    void DefineItem(size_t index) {
        duk_context* c = ctx();
        // A lambda without captures converts to the plain function pointer Duktape takes, so
        // engine and index travel through this structure.
        struct P { Engine* e; size_t index; } p{this, index};
        duk_safe_call(c, [](duk_context* c, void* p) -> duk_ret_t {
            auto* a = static_cast<P*>(p);
            std::string name = ToCesu(a->e->items_[a->index].name);
            duk_push_global_object(c);
            duk_push_lstring(c, name.data(), name.size());
            duk_push_c_function(c, &Engine::ItemGetter, 0);
            // The magic number ties the shared getter function to its item.
            duk_set_magic(c, -1, static_cast<duk_int_t>(a->index));
            duk_def_prop(c, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_FORCE);
            return 0;
        }, &p, 0, 1);
        duk_pop(c);
    }
    static duk_ret_t ItemGetter(duk_context* c) {
        Engine* e = HeapOf(c)->engine;
        auto index = static_cast<size_t>(duk_get_current_magic(c));
        if (index >= e->items_.size()) return 0;
        Item& item = e->items_[index];
        // Reached, for example, when script took the getter out of the property descriptor and
        // calls it after the global became a plain value.
        if (item.cached) {
            PushKept(c, item.key);
            return 1;
        }
        qv::ComPtr<IUnknown> unk;
        // The script sees undefined. Nothing is cached, so the next use asks the site again.
        if (!e->ItemObject(item.name, unk)) return 0;
        PushObject(c, unk.get());
        item.key = Keep(c, -1);
        item.cached = true;
        // From now on a plain read-only global: no call per use.
        std::string name = ToCesu(item.name);
        duk_push_global_object(c);
        duk_push_lstring(c, name.data(), name.size());
        // The stack is object, global, name, so -3 is the object. With the copy pushed, -3 in the
        // next call means the global, and the object remains as the getter's result.
        duk_dup(c, -3);
        duk_def_prop(c, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_FORCE);
        duk_pop(c);
        return 1;
    }
    bool ItemObject(const std::u16string& name, qv::ComPtr<IUnknown>& out) {
        if (!site_) return false;
        qv::ComPtr<IActiveScriptSite> site = site_;
        ITypeInfo* ti = nullptr;
        HRESULT hr = site->GetItemInfo(name.c_str(), SCRIPTINFO_IUNKNOWN, out.put(), &ti);
        // Only the object was asked for, but type information that a site returns anyway has to be
        // released. Success without an object counts as failure.
        if (ti) ti->Release();
        return SUCCEEDED(hr) && out;
    }

    // ---- events ----
    void Connect();
    void Disconnect();

    // The error value at the top, as the site is told about it.
    void Describe(duk_context* c, ScriptError& err);

    friend duk_context* ContextOf(Engine* e);
    friend bool OnEngineThread(Engine* e);
    friend class EventSink;
    friend HRESULT CallIn(Engine*, duk_context*, duk_ret_t (*)(duk_context*, void*), void*, EXCEPINFO*);

    std::thread::id thread_;
    DWORD threadId_;
    std::unique_ptr<Heap> heap_;
    qv::ComPtr<IActiveScriptSite> site_;
    SCRIPTSTATE state_ = SCRIPTSTATE_UNINITIALIZED;
    std::vector<Item> items_;
    std::vector<Scriptlet> scriptlets_;
    std::vector<Source> sources_;
    // Indices into sources_, in the order the texts were parsed.
    std::vector<size_t> pending_;
    std::vector<Connection> connections_;
    ULONG timeLimitMs_ = 0;
    size_t memoryLimit_ = kDefaultMemoryLimit;
};

duk_context* ContextOf(Engine* e) { return e ? e->ctx() : nullptr; }
bool OnEngineThread(Engine* e) { return e && e->onThread(); }
void EngineAddRef(Engine* e) { static_cast<IActiveScript*>(e)->AddRef(); }
void EngineRelease(Engine* e) { static_cast<IActiveScript*>(e)->Release(); }

namespace {

// What a thrown value says, read inside a protected call (a thrown object's
// properties may be getters that throw in turn).
struct Thrown {
    std::string name, message, file;
    double line = 0;
    double offset = -1;
    double number = 0;
    bool isError = false;
};

duk_ret_t ReadThrown(duk_context* c, void* p) {
    auto* t = static_cast<Thrown*>(p);
    auto text = [&](const char* key, std::string& out) {
        duk_get_prop_string(c, 0, key);
        if (duk_is_string(c, -1)) out = duk_get_string(c, -1);
        duk_pop(c);
    };
    auto number = [&](const char* key, double& out) {
        duk_get_prop_string(c, 0, key);
        if (duk_is_number(c, -1)) out = duk_get_number(c, -1);
        duk_pop(c);
    };
    // Set first, and the properties follow one by one, so a getter that throws midway leaves what
    // was read before it.
    t->isError = duk_is_error(c, 0);
    if (!t->isError) {
        duk_dup(c, 0);
        // The safe variant copes with a toString that throws. It converts in place, which is why a
        // duplicate is used.
        t->message = duk_safe_to_string(c, -1);
        duk_pop(c);
        return 0;
    }
    text("name", t->name);
    text("message", t->message);
    text("fileName", t->file);
    number("lineNumber", t->line);
    number("number", t->number);
    number(DUK_HIDDEN_SYMBOL("qvOffset"), t->offset);
    return 0;
}

HRESULT NumberOf(const Thrown& t) {
    // A number set on the error wins over its type. Going through 64 bits lets both spellings of
    // an HRESULT arrive at the same value: 2147500037 and -2147467259 are both 0x80004005.
    if (t.number != 0) return static_cast<HRESULT>(static_cast<int32_t>(static_cast<int64_t>(t.number)));
    if (!t.isError) return kUncaught;
    if (t.name == "SyntaxError") return kSyntaxError;
    if (t.name == "ReferenceError") return kUndefined;
    if (t.name == "TypeError") return kObjectExpected;
    // Duktape reports time-outs and exhausted stacks as RangeError, so only the message tells them
    // apart. Any other RangeError goes on to the checks below.
    if (t.name == "RangeError") {
        if (StartsWith(t.message, "execution timeout")) return E_ABORT;
        if (StartsWith(t.message, "callstack limit") || StartsWith(t.message, "C stack depth limit") ||
            t.message.find("recursion limit") != std::string::npos)
            return kOutOfStack;
    }
    if (t.message.find("alloc failed") != std::string::npos) return kOutOfMemory;
    return kUncaught;
}

std::u16string DescriptionOf(const Thrown& t, HRESULT number) {
    if (number == E_ABORT) return u"Script execution was interrupted";
    if (number == kOutOfStack) return u"Out of stack space";
    if (number == kOutOfMemory) return u"Out of memory";
    std::string m = t.message;
    // The compiler's " (line N...)" is told as the position instead.
    size_t at = m.rfind(" (line ");
    if (at != std::string::npos && !m.empty() && m.back() == ')') m.erase(at);
    if (m.empty()) m = t.isError && !t.name.empty() ? t.name : "Exception thrown and not caught";
    return FromCesu(m);
}

}  // namespace

void Engine::Describe(duk_context* c, ScriptError& err) {
    Thrown t;
    // The duplicate is consumed by the protected call. The original stays at the top, where Enter
    // pops it after the report.
    duk_dup(c, -1);
    duk_safe_call(c, ReadThrown, &t, 1, 1);
    duk_pop(c);
    // An allocation refused for time raised its own error: told as the stop it was.
    HRESULT number = heap_ && heap_->stopped ? E_ABORT : NumberOf(t);
    err.info.scode = number;
    // A SyntaxError without an offset was thrown by running code, so it is called a runtime error.
    err.info.bstrSource = SysAllocString(number == kSyntaxError && t.offset >= 0 ? u"JScript compilation error" : u"JScript runtime error");
    std::u16string d = DescriptionOf(t, number);
    err.info.bstrDescription = SysAllocStringLen(d.data(), static_cast<UINT>(d.size()));
    size_t src = 0;
    // Script can set fileName itself, so the index is checked against the list. Without a known
    // source the error keeps its number and description but gets no position.
    if (!StartsWith(t.file, "script") || std::sscanf(t.file.c_str() + 6, "%zu", &src) != 1 || src >= sources_.size()) return;
    const Source& s = sources_[src];
    err.cookie = s.cookie;
    size_t line = t.line >= 1 ? static_cast<size_t>(t.line) - 1 : 0;
    err.line = s.startLine + static_cast<ULONG>(line);
    // The line's text, and where on it: a syntax error's own character, a
    // run-time error's statement (its first character on the line).
    const std::u16string& text = s.text;
    size_t begin = 0;
    // Moves behind one line break per line. If the text has fewer lines than the error claims,
    // begin ends as npos and no line text is given.
    for (size_t n = 0; n < line && begin != std::u16string::npos; ++n) {
        begin = text.find(u'\n', begin);
        if (begin != std::u16string::npos) ++begin;
    }
    if (begin == std::u16string::npos) return;
    size_t end = text.find(u'\n', begin);
    if (end == std::u16string::npos) end = text.size();
    // Only the first line contains the added prefix. A scriptlet "foo()" is stored as
    // "(function(){foo()", and the site is shown "foo()".
    size_t skip = line == 0 ? std::min(s.prefix, end - begin) : 0;
    err.lineText = text.substr(begin + skip, end - begin - skip);
    if (!err.lineText.empty() && err.lineText.back() == u'\r') err.lineText.pop_back();
    LONG col = -1;
    if (t.offset >= 0) {
        // The byte offset into the UTF-8 text, counted back in UTF-16 units.
        std::string u8 = ToCesu(text.substr(begin));
        size_t want = static_cast<size_t>(t.offset);
        size_t lineStart = ToCesu(text.substr(0, begin)).size();
        // An offset before this line falls through to the default below. Otherwise the bytes are
        // cut at the offset and converted back: if the line is "éé@" and the offset is 4 bytes
        // into it, the cut holds two characters, so the column is 2.
        if (want >= lineStart) {
            size_t bytes = std::min(want - lineStart, u8.size());
            col = static_cast<LONG>(FromCesu(std::string_view(u8).substr(0, bytes)).size()) - static_cast<LONG>(skip);
        }
    }
    // Also catches a column that fell inside the prefix. The line "    foo();" gives 4, a blank
    // one 0.
    if (col < 0) {
        size_t first = err.lineText.find_first_not_of(u" \t");
        col = first == std::u16string::npos ? 0 : static_cast<LONG>(first);
    }
    err.column = col;
}

// The sink an item's connection point calls: DISPIDs of the source
// interface mapped, by member name, to the bound handlers.
class EventSink final : public qv::ComObject<EventSink, UntypedDispatch<>> {
public:
    // The engine keeps its sinks and detaches them when it disconnects, so
    // a source that keeps a sink longer keeps no engine alive.
    EventSink(Engine* e, const IID& iid, std::vector<std::pair<DISPID, uint32_t>> handlers)
        : engine_(e), iid_(iid), handlers_(std::move(handlers)) {}
    void Detach() { engine_ = nullptr; }
    HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
        // A source asks its sink for the event interface by IID. That interface is served through
        // IDispatch, so the same pointer answers for it.
        if (riid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
        if (ids) *ids = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei, UINT*) override {
        if (result) VariantInit(result);
        // Checked first, because after Detach the engine may no longer exist.
        if (!engine_) return E_UNEXPECTED;
        if (!engine_->onThread()) return RPC_E_WRONG_THREAD;
        duk_context* c = engine_->ctx();
        if (!c) return E_UNEXPECTED;
        for (auto& [d, key] : handlers_) {
            if (d != id) continue;
            Fire f{key, params, result};
            return CallIn(engine_, c, &Fire::Run, &f, ei);
        }
        return S_OK;  // an event without a handler
    }

private:
    struct Fire {
        uint32_t key;
        DISPPARAMS* params;
        VARIANT* result;
        static duk_ret_t Run(duk_context* c, void* p) {
            auto* f = static_cast<Fire*>(p);
            PushKept(c, f->key);
            // The handler's "this" value.
            duk_push_undefined(c);
            UINT n = f->params ? f->params->cArgs - f->params->cNamedArgs : 0;
            // COM stores arguments last to first, with the named ones at the front. With cArgs 3
            // and cNamedArgs 1 the handler gets rgvarg[2] and then rgvarg[1]; rgvarg[0] is left
            // out.
            for (UINT i = 0; i < n; ++i) PushVariant(c, f->params->rgvarg[f->params->cArgs - 1 - i]);
            duk_call_method(c, static_cast<duk_idx_t>(n));
            if (f->result) ToVariant(c, -1, f->result);
            return 1;
        }
    };
    ~EventSink() override = default;
    Engine* engine_;
    IID iid_;
    std::vector<std::pair<DISPID, uint32_t>> handlers_;
};

namespace {
// The default source interface of a class: its type information and IID.
bool DefaultSource(IUnknown* obj, qv::ComPtr<ITypeInfo>& source, IID& iid) {
    qv::ComPtr<IProvideClassInfo> pci;
    if (FAILED(obj->QueryInterface(QV_IID_OF(IProvideClassInfo), pci.put_void())) || !pci) return false;
    qv::ComPtr<ITypeInfo> cls;
    if (FAILED(pci->GetClassInfo(cls.put())) || !cls) return false;
    TYPEATTR* ta = nullptr;
    if (FAILED(cls->GetTypeAttr(&ta))) return false;
    WORD n = ta->cImplTypes;
    cls->ReleaseTypeAttr(ta);
    int pick = -1;
    for (UINT i = 0; i < n; ++i) {
        INT flags = 0;
        if (FAILED(cls->GetImplTypeFlags(i, &flags)) || !(flags & IMPLTYPEFLAG_FSOURCE)) continue;
        // The first source interface serves as fallback until one flagged as default is found,
        // which ends the search.
        if (pick < 0 || (flags & IMPLTYPEFLAG_FDEFAULT)) pick = static_cast<int>(i);
        if (flags & IMPLTYPEFLAG_FDEFAULT) break;
    }
    HREFTYPE ref = 0;
    if (pick < 0 || FAILED(cls->GetRefTypeOfImplType(static_cast<UINT>(pick), &ref)) || FAILED(cls->GetRefTypeInfo(ref, source.put())))
        return false;
    if (FAILED(source->GetTypeAttr(&ta))) return false;
    iid = ta->guid;
    source->ReleaseTypeAttr(ta);
    return true;
}
}  // namespace

// Binds each item's scriptlets through a single sink. An item that has no object, no source
// interface, no matching event or no connection point is passed over, and the others are still
// connected.
void Engine::Connect() {
    std::vector<std::u16string> done;
    for (const Scriptlet& s : scriptlets_) {
        // One pass collects the handlers of all scriptlets that share an item name, so later ones
        // with that name are skipped.
        if (std::find(done.begin(), done.end(), s.item) != done.end()) continue;
        done.push_back(s.item);
        qv::ComPtr<IUnknown> obj;
        if (!ItemObject(s.item, obj)) continue;
        qv::ComPtr<ITypeInfo> source;
        IID iid;
        if (!DefaultSource(obj.get(), source, iid)) continue;
        TYPEATTR* ta = nullptr;
        if (FAILED(source->GetTypeAttr(&ta))) continue;
        std::vector<std::pair<DISPID, uint32_t>> handlers;
        for (UINT i = 0; i < ta->cFuncs; ++i) {
            FUNCDESC* fd = nullptr;
            if (FAILED(source->GetFuncDesc(i, &fd))) continue;
            BSTR name = nullptr;
            UINT got = 0;
            if (SUCCEEDED(source->GetNames(fd->memid, &name, 1, &got)) && got == 1 && name) {
                std::u16string_view member(name, SysStringLen(name));
                // Event names match without regard to ASCII case, and scriptlets with a sub-item
                // don't take part. If two name the same event, the first one added is bound.
                for (const Scriptlet& h : scriptlets_)
                    if (h.item == s.item && h.subItem.empty() && qv::EqualsNoCaseAscii(h.event, member)) {
                        handlers.emplace_back(fd->memid, h.key);
                        break;
                    }
            }
            SysFreeString(name);
            source->ReleaseFuncDesc(fd);
        }
        source->ReleaseTypeAttr(ta);
        if (handlers.empty()) continue;
        qv::ComPtr<IConnectionPointContainer> cpc;
        qv::ComPtr<IConnectionPoint> cp;
        if (FAILED(obj->QueryInterface(QV_IID_OF(IConnectionPointContainer), cpc.put_void())) || !cpc ||
            FAILED(cpc->FindConnectionPoint(iid, cp.put())) || !cp)
            continue;
        qv::ComPtr<EventSink> sink;
        sink.attach(new EventSink(this, iid, std::move(handlers)));
        sink->AddRef();
        DWORD cookie = 0;
        // The cookie is needed for Unadvise. If Advise fails, the sink is detached in case the
        // source has kept it.
        if (SUCCEEDED(cp->Advise(static_cast<IDispatch*>(sink.get()), &cookie))) connections_.push_back({cp, cookie, sink});
        else sink->Detach();
    }
}

void Engine::Disconnect() {
    std::vector<Connection> gone;
    // The list is taken over first, so a nested Disconnect finds nothing left to do.
    gone.swap(connections_);
    for (Connection& c : gone) {
        // Detached before Unadvise, so an event fired during that call is turned away in Invoke.
        c.sink->Detach();
        c.cp->Unadvise(c.cookie);
    }
}

// The way into script for calls from COM. The engine must have a heap, so callers check its
// context first, as EventSink::Invoke does. fn passes its results out through udata, because the
// one value it leaves is popped.
HRESULT CallIn(Engine* engine, duk_context* ctx, duk_ret_t (*fn)(duk_context*, void*), void* udata, EXCEPINFO* ei) {
    if (ei) *ei = EXCEPINFO{};
    // Script calling COM calling script...: each turn costs native stack,
    // which ends long before duktape's own limits do.
    constexpr int kMaxEntries = 100;
    // The depth counts the entries now open, so with 100 of them the next is refused. This goes to
    // the caller through ei and not to the site.
    if (engine->heap_->depth.load() >= kMaxEntries) {
        if (ei) {
            ei->scode = kOutOfStack;
            ei->bstrDescription = SysAllocString(u"Out of stack space");
        }
        return DISP_E_EXCEPTION;
    }
    HRESULT hr = engine->Enter([&] { return duk_safe_call(ctx, fn, udata, 0, 1); }, ei);
    // SCRIPT_E_REPORTED from Enter becomes DISP_E_EXCEPTION here, the code an IDispatch caller
    // expects together with ei.
    if (FAILED(hr)) return DISP_E_EXCEPTION;
    duk_pop(ctx);
    return S_OK;
}

HRESULT CreateEngine(IUnknown* outer, REFIID riid, void** ppv) { return Engine::CreateInstance(outer, riid, ppv); }

}  // namespace qvscript
