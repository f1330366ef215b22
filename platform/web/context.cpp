// The web context and its schemes. A scheme request starts the scheme's COM
// protocol handler with our sink and binding and answers WebKit with a
// stream of ours that pulls the handler's Read as WebKit asks, so an entry
// is never held whole here. Handler calls stay on the UI thread: reports a
// handler makes from a worker thread are carried over to it.
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "InternetProtocol.h"
#include "base/strconv.h"
#include "com/object.h"
#include "registry/registry.h"
#include "web-private.h"
#include "web/web.h"
#include "webext/host.h"

namespace qv::web {
namespace {

// Sets up the shared web context and serves its custom schemes from registered COM handlers.
// OnSchemeRequest finds the handler's class id and lets a Request begin; the handler's reports set
// flags there and schedule Pump, which answers once, through Respond or Fail. After an answer
// WebKit reads through QvStream, whose reads end in TryRead. Scheduled callbacks and the stream
// each hold a reference to the Request, and Done lets go of the handler. UiThread takes its first
// caller's thread as the UI thread, so Context must first be used there.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000A);  // E_PENDING
constexpr ULONG kVerifiedMimeType = 22;
constexpr gsize kMaxPostBody = 16u << 20;
// WebKit passes on what it reads at once, taken or not by the page, and
// holds the rest: a response is read at most kWindow bytes per kPauseMs, so
// a big entry is not piled up here faster than a page takes it.
constexpr guint64 kWindow = 4u << 20;
// 4 MiB every 50 ms lets a response through at no more than about 80 MiB per second.
constexpr guint kPauseMs = 50;

std::string HrText(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// Respond creates the stream and the stream's functions call Request, so each has to be known
// before the other is defined.
class Request;
GInputStream* NewStream(Request* request);

// One request: the handler, our sink and binding, and the state WebKit's
// reads wait on. Touched on the UI thread only.
class Request final : public qv::ComObject<Request, IInternetProtocolSink, IInternetBindInfo> {
public:
    // The reference taken here is dropped when the request is answered, and request_ is null from
    // then on. The destructor covers a request that never was. The post body is read now because
    // the handler may ask for it during Start.
    explicit Request(WebKitURISchemeRequest* r) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {
        url_ = webkit_uri_scheme_request_get_uri(r);
        ReadPostBody();
    }

    // A failure at any step answers the request through Fail. On success nothing is answered here;
    // that is left to the pump scheduled at the end.
    void Begin(const CLSID& clsid) {
        HRESULT hr = handler_.CoCreateInstance(clsid, CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) return Fail(hr, "no protocol handler");
        std::u16string w = qv::ToUtf16(url_);
        // While this is set SchedulePump does nothing, so reports made inside Start only record
        // their values. The call at the end of Begin acts on them.
        inStart_ = true;
        hr = handler_->Start(w.c_str(), this, this, 0, 0);
        inStart_ = false;
        // E_PENDING counts as a failure by its top bit but only says that the handler will go on
        // by itself, so it is let through.
        if (FAILED(hr) && hr != kPending) return Fail(hr, "the protocol handler refused it");
        started_ = true;
        // A handler that answered inside Start without a report: its first
        // bytes tell, and are handed out first.
        if (!dataSeen_ && !resultSeen_) {
            char chunk[4096];
            ULONG n = 0;
            hr = handler_->Read(chunk, sizeof chunk, &n);
            if (FAILED(hr) && hr != kPending) return Fail(hr, "the protocol handler's read failed");
            // These bytes are already taken from the handler, so they are kept for TryRead to hand
            // out before it reads on. With no bytes and no end, dataSeen_ stays false and Pump
            // waits for a report.
            head_.assign(chunk, n);
            if (hr == S_FALSE) eof_ = true;
            if (n > 0 || eof_) dataSeen_ = true;
        }
        SchedulePump();
    }

    // IInternetProtocolSink: from any thread; carried to the UI thread.
    HRESULT Switch(PROTOCOLDATA* data) override {
        if (!data) return E_POINTER;
        // Copied because the handler's struct may be gone when the call runs. The copy is shallow:
        // whatever its pointers refer to has to last until Continue.
        PROTOCOLDATA copy = *data;
        OnUi([copy](Request* self) mutable {
            if (self->handler_) self->handler_->Continue(&copy);
        });
        return S_OK;
    }
    HRESULT ReportProgress(ULONG code, LPCWSTR text) override {
        if (code != BINDSTATUS_MIMETYPEAVAILABLE && code != kVerifiedMimeType) return S_OK;
        // Converted before OnUi, since the text is only sure to last for this call.
        std::string mime = qv::ToUtf8(text ? text : u"");
        OnUi([mime](Request* self) {
            if (!mime.empty()) self->mime_ = mime;
        });
        return S_OK;
    }
    HRESULT ReportData(DWORD flags, ULONG, ULONG max) override {
        OnUi([flags, max](Request* self) {
            self->dataSeen_ = true;
            // max is taken as the full length only with the last notification. Otherwise length_
            // stays 0 and the response goes out with its length unknown.
            if ((flags & BSCF_LASTDATANOTIFICATION) && max) self->length_ = max;
            self->SchedulePump();
        });
        return S_OK;
    }
    HRESULT ReportResult(HRESULT hr, DWORD status, LPCWSTR text) override {
        std::string why = qv::ToUtf8(text ? text : u"");
        // A failure that arrives before the answer fails the whole request in Pump. One that
        // arrives later is given to a read, once the handler has no more bytes.
        OnUi([hr, status, why](Request* self) {
            self->resultSeen_ = true;
            self->result_ = hr;
            self->status_ = status;
            self->resultText_ = why;
            self->SchedulePump();
        });
        return S_OK;
    }

    // IInternetBindInfo
    HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) override {
        if (!flags || !info) return E_POINTER;
        *flags = BINDF_ASYNCHRONOUS | BINDF_PULLDATA | BINDF_NOWRITECACHE;
        if (!post_.empty()) {
            // The handler reads the bytes during Start, while we hold them.
            info->dwBindVerb = BINDVERB_POST;
            info->stgmedData.tymed = TYMED_HGLOBAL;
            info->stgmedData.hGlobal = post_.data();
            info->cbstgmedData = static_cast<DWORD>(post_.size());
        }
        return S_OK;
    }
    HRESULT GetBindString(ULONG kind, LPOLESTR* out, ULONG count, ULONG* fetched) override {
        // The post's content type is the one string offered; without it, or for another kind, the
        // handler gets E_NOTIMPL.
        if (kind != BINDSTRING_POST_DATA_MIME || postType_.empty() || !out || count < 1) return E_NOTIMPL;
        std::u16string w = qv::ToUtf16(postType_);
        // The receiver frees this with CoTaskMemFree, so it must come from the matching allocator.
        // The extra unit is for the closing zero: a type of 10 characters takes 22 bytes.
        auto* s = static_cast<char16_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(char16_t)));
        if (!s) return E_OUTOFMEMORY;
        std::memcpy(s, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        out[0] = s;
        if (fetched) *fetched = 1;
        return S_OK;
    }

    // The stream's side (UI thread).
    void ReadAsync(GTask* task, void* buffer, gsize count) {
        // There is room for one read only. ReadAsync owns the task it is given, and each task is
        // answered once and then released.
        if (pending_) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already pending");
            g_object_unref(task);
            return;
        }
        pending_ = task;
        buffer_ = buffer;
        // The window is checked before a read and not within it, so this cap keeps a single read
        // from passing the window by 1 MiB or more.
        count_ = static_cast<ULONG>(std::min<gsize>(count, 1u << 20));
        TryRead();
    }
    void Close() {
        // Set first, so that later reads end at once. Close may run twice, from the stream's close
        // and its finalize; the second time there is no read and no handler left.
        closed_ = true;
        if (pending_) ReturnError(G_IO_ERROR_CANCELLED, "closed");
        Done();
    }

private:
    ~Request() override {
        if (request_) g_object_unref(request_);
    }

    // Runs fn at once on the UI thread, so a report made inside Start has taken effect when Start
    // returns. From another thread it is queued, with a reference that keeps the Request alive
    // until fn has run.
    template <class F> void OnUi(F fn) {
        if (std::this_thread::get_id() == UiThread()) {
            fn(this);
            return;
        }
        struct Call {
            qv::ComPtr<Request> self;
            F fn;
        };
        // Owned by the source and deleted by its destroy notify, which also runs if the source is
        // removed without being dispatched.
        auto* call = new Call{qv::ComPtr<Request>(this), std::move(fn)};
        // A source of its own: g_main_context_invoke would run it right here
        // whenever the UI thread is between two iterations.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                c->fn(c->self.get());
                return G_SOURCE_REMOVE;
            },
            call, [](gpointer data) { delete static_cast<Call*>(data); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }

    // Reports arrive in the middle of the handler's own calls: answer after them.
    void SchedulePump() {
        // Reports that come before the pump has run share one pump. Before started_ is set there
        // is no need to schedule, as Begin does so itself.
        if (pumpScheduled_ || inStart_ || !started_) return;
        pumpScheduled_ = true;
        // Held for the idle source and given back by its destroy notify, so the Request cannot go
        // away while Pump is running.
        AddRef();
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Request*>(data);
                // Cleared before Pump, so that a report the handler makes during Pump can schedule
                // the next one.
                self->pumpScheduled_ = false;
                self->Pump();
                return G_SOURCE_REMOVE;
            },
            this, [](gpointer data) { static_cast<Request*>(data)->Release(); });
    }

    void Pump() {
        if (!request_) {  // answered: feed a waiting read
            if (pending_) TryRead();
            return;
        }
        // Checked first: a failure known before the answer wins even if data was reported too.
        if (resultSeen_ && FAILED(result_))
            return Fail(result_, resultText_.empty() ? "the protocol handler failed" : resultText_);
        // Begin schedules a pump even when the handler has said nothing yet. A MIME type alone is
        // not enough to answer; the next data or result report schedules another pump.
        if (!dataSeen_ && !resultSeen_) return;
        Respond();
    }

    void Respond() {
        GInputStream* stream = NewStream(this);
        // WebKit takes -1 as an unknown length.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length_ ? length_ : -1);
        std::string mime = mime_;
        // The handler reported no type, so it is guessed from the path alone, with no content
        // passed in.
        if (mime.empty()) {
            const char* path = webkit_uri_scheme_request_get_path(request_);
            char* type = g_content_type_guess(path, nullptr, 0, nullptr);
            char* m = type ? g_content_type_get_mime_type(type) : nullptr;
            mime = m ? m : "application/octet-stream";
            g_free(m);
            g_free(type);
        }
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        // Only a final HTTP status is passed on: 404 is, while 0 or 100 leaves WebKit's own
        // default. A result that comes after the answer no longer matters here.
        if (resultSeen_ && status_ >= 200 && status_ <= 599) webkit_uri_scheme_response_set_status(response, status_, nullptr);
        webkit_uri_scheme_request_finish_with_response(request_, response);
        g_object_unref(response);
        g_object_unref(stream);
        // From now on a null request_ tells Pump to feed reads instead of answering again.
        g_clear_object(&request_);
    }

    // Called only before an answer, when no stream exists yet, so there can be no waiting read to
    // finish as well.
    void Fail(HRESULT hr, const std::string& what) {
        std::string message = url_ + ": " + what + " (" + HrText(hr) + ")";
        g_message("qvweb: %s", message.c_str());
        if (request_) {
            GError* error = g_error_new_literal(SchemeErrorQuark(), static_cast<int>(hr), message.c_str());
            webkit_uri_scheme_request_finish_error(request_, error);
            g_error_free(error);
            g_clear_object(&request_);
        }
        Done();
    }

    // Tries to finish the waiting read. Zero bytes mean the end of the stream to GIO, so when the
    // handler has nothing yet the task is left in pending_ for the next pump.
    void TryRead() {
        if (!pending_) return;
        if (closed_ || !handler_) return ReturnBytes(0);
        if (g_task_return_error_if_cancelled(pending_)) {
            // The task has already been answered with the cancel error, so only our reference
            // remains to be dropped.
            g_clear_object(&pending_);
            return Done();
        }
        // The first stop comes when sent_ reaches 4 MiB; after the pause allowed_ is 8 MiB and the
        // same read goes on.
        if (sent_ >= allowed_) return Pause();
        // Must be used up before eof_ is looked at, since the read in Begin may have brought both
        // bytes and the end.
        if (!head_.empty()) {
            ULONG n = std::min<ULONG>(count_, static_cast<ULONG>(head_.size()));
            std::memcpy(buffer_, head_.data(), n);
            head_.erase(0, n);
            return ReturnBytes(n);
        }
        if (eof_) return ReturnBytes(0);
        ULONG n = 0;
        HRESULT hr = handler_->Read(buffer_, count_, &n);
        // Bytes count before the code: a handler may return its last ones together with S_FALSE.
        // The code is looked at only when a read brings nothing.
        if (n > 0) return ReturnBytes(n);
        if (hr == S_FALSE) return ReturnBytes(0);
        if (FAILED(hr) && hr != kPending) return ReadFailed(hr);
        // Nothing yet: wait for the next report; after the result there is no more.
        if (resultSeen_) {
            if (FAILED(result_)) return ReadFailed(result_);
            return ReturnBytes(0);
        }
    }
    void Pause() {
        // One timer at a time; a second would raise the allowance twice for one pause.
        if (waiting_) return;
        waiting_ = true;
        AddRef();
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kPauseMs,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Request*>(data);
                self->allowed_ += kWindow;
                self->waiting_ = false;
                self->TryRead();
                return G_SOURCE_REMOVE;
            },
            this, [](gpointer data) { static_cast<Request*>(data)->Release(); });
    }
    void ReturnBytes(ULONG n) {
        sent_ += n;
        GTask* task = pending_;
        // Cleared before the task is answered, because its callback may ask for the next read and
        // ReadAsync refuses one while pending_ is set.
        pending_ = nullptr;
        g_task_return_int(task, n);
        g_object_unref(task);
        // The end has been told, so the handler can go. Later reads find no handler_ and get 0
        // again.
        if (n == 0) Done();
    }
    // The response is already out, so the failure can only be given as an error of this read.
    // Needs pending_ to be set.
    void ReadFailed(HRESULT hr) {
        std::string message = url_ + ": the protocol handler's read failed (" + HrText(hr) + ")";
        g_message("qvweb: %s", message.c_str());
        GTask* task = pending_;
        pending_ = nullptr;
        g_task_return_new_error(task, SchemeErrorQuark(), static_cast<int>(hr), "%s", message.c_str());
        g_object_unref(task);
        Done();
    }
    // Does not let go of the handler; Close does that itself right after.
    void ReturnError(int code, const char* message) {
        GTask* task = pending_;
        pending_ = nullptr;
        g_task_return_new_error(task, G_IO_ERROR, code, "%s", message);
        g_object_unref(task);
    }

    // The handler is finished with: it may hold our sink, we hold it.
    void Done() {
        if (!handler_) return;
        // Moved out before Terminate, so a call back into this object finds handler_ null and a
        // second Done returns at once. The last reference we hold goes when h leaves scope.
        qv::ComPtr<IInternetProtocol> h = std::move(handler_);
        h->Terminate(0);
    }

    void ReadPostBody() {
        const char* method = webkit_uri_scheme_request_get_http_method(request_);
        // Other methods leave post_ empty, and GetBindInfo then does not set a verb.
        if (!method || std::strcmp(method, "POST") != 0) return;
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_)) {
            const char* type = soup_message_headers_get_one(headers, "Content-Type");
            if (type) postType_ = type;
        }
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request_);
        if (!body) return;
        // WebKit hands the form's bytes from memory.
        char chunk[16384];
        gssize n;
        while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0 && post_.size() < kMaxPostBody)
            post_.append(chunk, static_cast<size_t>(n));
        // WebKit hands the body over with a reference of our own, unlike the headers above, which
        // stay WebKit's.
        g_object_unref(body);
    }

    WebKitURISchemeRequest* request_ = nullptr;  // until answered
    qv::ComPtr<IInternetProtocol> handler_;
    // head_ holds the bytes Begin read ahead of the stream. post_ must not change after
    // construction, because GetBindInfo gives the handler a pointer into it.
    std::string url_, mime_, resultText_, post_, postType_, head_;
    bool inStart_ = false, started_ = false, eof_ = false, pumpScheduled_ = false, closed_ = false;
    bool dataSeen_ = false, resultSeen_ = false, waiting_ = false;
    // sent_ and allowed_ are running totals for the whole response and are never reset; allowed_
    // grows by kWindow with each pause.
    guint64 sent_ = 0, acked_ = 0, allowed_ = kWindow;
    HRESULT result_ = S_OK;
    DWORD status_ = 0;
    // 0 while the length is not known.
    gint64 length_ = 0;
    // Owned while set. buffer_ belongs to the reader and may be written only until this task is
    // answered.
    GTask* pending_ = nullptr;
    void* buffer_ = nullptr;
    ULONG count_ = 0;
};

// The stream WebKit reads a response from.
struct QvStream {
    // Has to be the first member, so that a pointer to a QvStream is also a pointer to its
    // GInputStream.
    GInputStream parent;
    // A counted reference, taken in NewStream and given back in finalize.
    Request* request;
};
struct QvStreamClass {
    GInputStreamClass parent;
};
// Defines qv_stream_get_type and qv_stream_parent_class, and relies on the qv_stream_init and
// qv_stream_class_init functions below by name.
G_DEFINE_TYPE(QvStream, qv_stream, G_TYPE_INPUT_STREAM)

void qv_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                          GAsyncReadyCallback callback, gpointer data) {
    // The task holds a reference to the stream, so the stream cannot be finalized while a read
    // waits. ReadAsync takes over our reference to the task.
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    reinterpret_cast<QvStream*>(stream)->request->ReadAsync(task, buffer, count);
}

gssize qv_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gssize qv_stream_read(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    // The handler lives on the UI thread: only asynchronous reads reach it.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read asynchronously");
    return -1;
}

gboolean qv_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* s = reinterpret_cast<QvStream*>(stream);
    if (s->request) s->request->Close();
    return TRUE;
}

// Close runs here as well, for a stream dropped while its handler is still held. The reference
// goes only after it, and the parent's finalize comes last.
void qv_stream_finalize(GObject* object) {
    auto* s = reinterpret_cast<QvStream*>(object);
    if (s->request) {
        s->request->Close();
        s->request->Release();
    }
    G_OBJECT_CLASS(qv_stream_parent_class)->finalize(object);
}

void qv_stream_class_init(QvStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = qv_stream_finalize;
    auto* in = G_INPUT_STREAM_CLASS(klass);
    in->read_fn = qv_stream_read;
    // Without this the base class would run read_fn on a worker thread, and that only returns an
    // error.
    in->read_async = qv_stream_read_async;
    in->read_finish = qv_stream_read_finish;
    in->close_fn = qv_stream_close;
}

void qv_stream_init(QvStream* s) { s->request = nullptr; }

// The caller owns the returned stream; Respond drops it once the response holds its own reference.
GInputStream* NewStream(Request* request) {
    auto* s = static_cast<QvStream*>(g_object_new(qv_stream_get_type(), nullptr));
    request->AddRef();
    s->request = request;
    return G_INPUT_STREAM(s);
}

// The handler's class id as registration names it.
bool HandlerOf(const char* scheme, CLSID* clsid) {
    // For the scheme "qvpuzip" this reads the CLSID value under PROTOCOLS\Handler\qvpuzip.
    std::u16string key = u"PROTOCOLS\\Handler\\" + qv::ToUtf16(scheme);
    char16_t text[64] = {};
    // In bytes, not characters: 128 here. A class id in braces takes 38 characters and the closing
    // zero, so it fits.
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), u"CLSID", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return false;
    return SUCCEEDED(CLSIDFromString(text, clsid));
}

void OnSchemeRequest(WebKitURISchemeRequest* r, gpointer) {
    // This reference ends with the function. Afterwards the Request lives on through a scheduled
    // source, a handler that holds its sink and, once answered, the stream.
    qv::ComPtr<Request> request(new Request(r));
    CLSID clsid;
    const char* scheme = webkit_uri_scheme_request_get_scheme(r);
    if (!HandlerOf(scheme, &clsid)) {
        GError* error = g_error_new(SchemeErrorQuark(), static_cast<int>(REGDB_E_CLASSNOTREG),
                                    "%s: no protocol handler is registered for \"%s:\" (0x%08X)",
                                    webkit_uri_scheme_request_get_uri(r), scheme, static_cast<unsigned>(REGDB_E_CLASSNOTREG));
        // Answered on r directly, as no handler was started; the Request then only drops its own
        // reference to r.
        webkit_uri_scheme_request_finish_error(r, error);
        g_error_free(error);
        return;
    }
    request->Begin(clsid);
}

}  // namespace

// The first call fixes the id for good, and OnUi compares with it to decide whether a report can
// run at once.
std::thread::id UiThread() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}

GQuark SchemeErrorQuark() { return g_quark_from_static_string("qv-web-scheme-error"); }

// Made on first use and kept for the life of the process; later callers get the same one.
WebKitWebContext* Context() {
    static WebKitWebContext* context = [] {
        // Fixes the UI thread's id before a handler can report from a worker thread.
        UiThread();
        WebKitWebContext* c = webkit_web_context_new();
        // Pages are read fresh from their stores every time.
        webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
        for (const char* scheme : {"qvpufile", "qvpuzip", "qvpusam", "qvpudcs"}) {
            webkit_web_context_register_uri_scheme(c, scheme, OnSchemeRequest, nullptr, nullptr);
            // Secure keeps these schemes from counting as mixed content inside secure pages; the
            // CORS call below lets pages of other origins make cross-origin requests to them.
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
            // The stores' pages load from each other and from local files;
            // "qvpudcs:" pages come from a printer and stay remote.
            if (std::strcmp(scheme, "qvpudcs") != 0) webkit_security_manager_register_uri_scheme_as_local(security, scheme);
        }
        // Failure is only logged: the context still loads pages, but without COM objects.
        if (!qv::webext::Configure(c)) g_warning("pages get no COM objects: the web extension could not be set up");
        return c;
    }();
    return context;
}

}  // namespace qv::web
