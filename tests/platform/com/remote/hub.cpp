// QvRemoteFixture: the hub (one per process) that the cross-process tests
// reach through the test surrogate.
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "com/connpoint.h"
#include "error_info.h"
#include "com/module.h"
#include "com/remote.h"
#include "kept_value.h"
#include "remote_itf.h"
#include "text.h"

namespace {

std::atomic<long> gLiveTokens{0};

// Lets a test end a long Sleep once it saw what it waited for; the hubs
// of a process share it, since each caller may have its own. Never
// destroyed: a Sleep may still wait in it while the process exits.
struct Wakes {
    std::mutex m;
    std::condition_variable cv;
    unsigned long count = 0;
};
Wakes& TheWakes() {
    static Wakes* w = new Wakes;
    return *w;
}

using qv::test::Str;
BSTR Bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

class Token final : public qv::ComObject<Token, qv::DispatchImpl<Token, IRemoteToken>> {
public:
    explicit Token(LONG v) : v_(v) { ++gLiveTokens; }
    HRESULT get_Value(LONG* v) override {
        if (!v) return E_POINTER;
        *v = v_;
        return S_OK;
    }

private:
    ~Token() override { --gLiveTokens; }
    LONG v_;
};

// Free-threaded: the sink list has a lock; nothing else is shared.
class Hub final : public qv::ComObject<Hub, qv::DispatchImpl<Hub, IRemoteHub>, qv::ConnectionPointContainerImpl<Hub>> {
public:
    Hub() : events_(this) { AddConnectionPoint(&events_); }
    HRESULT ProcessId(LONG* pid) override {
        if (!pid) return E_POINTER;
        *pid = static_cast<LONG>(getpid());
        return S_OK;
    }
    // outText = text + io; io = reversed io; vio = value; outValue = vio in;
    // outList = list reversed (1-D) or as it came (2-D).
    HRESULT RoundTrip(BSTR text, VARIANT value, SAFEARRAY* list, BSTR* io, VARIANT* vio, BSTR* outText, VARIANT* outValue,
                      SAFEARRAY** outList) override {
        if (!io || !vio || !outText || !outValue || !outList) return E_POINTER;
        std::u16string t = Str(text), i = Str(*io);
        *outText = Bstr(t + i);
        SysFreeString(*io);
        *io = Bstr(std::u16string(i.rbegin(), i.rend()));
        HRESULT hr = VariantCopy(outValue, vio);
        if (FAILED(hr)) return hr;
        hr = VariantCopy(vio, &value);
        if (FAILED(hr)) return hr;
        if (!list) {
            *outList = nullptr;
            return S_OK;
        }
        hr = SafeArrayCopy(list, outList);
        if (FAILED(hr) || SafeArrayGetDim(list) != 1) return hr;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(*outList, 1, &lo);
        SafeArrayGetUBound(*outList, 1, &hi);
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(list, &vt);
        if (vt != VT_VARIANT) return S_OK;
        for (LONG k = lo; k <= hi; ++k) {
            LONG from = hi - (k - lo);
            VARIANT e;
            VariantInit(&e);
            SafeArrayGetElement(list, &from, &e);
            SafeArrayPutElement(*outList, &k, &e);
            VariantClear(&e);
        }
        return S_OK;
    }
    HRESULT Fail(BSTR description) override {
        qv::test::SetErrorDescription(Str(description).c_str(), u"QvRemote.Hub", &IID_IRemoteHub);
        return E_INVALIDARG;
    }
    HRESULT Subscribe(IRemoteSink* sink, LONG calls, LONG* sum) override {
        if (!sink || !sum) return E_POINTER;
        *sum = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            sink->AddRef();
            sinks_.push_back(sink);
        }
        for (LONG k = 0; k < calls; ++k) {
            LONG a = 0;
            BSTR t = Bstr(u"during");
            HRESULT hr = sink->Notify(t, k, &a);
            SysFreeString(t);
            if (FAILED(hr)) return hr;
            *sum += a;
        }
        return S_OK;
    }
    HRESULT FireFromThread(BSTR text, LONG* sum) override {
        if (!sum) return E_POINTER;
        std::vector<IRemoteSink*> sinks;
        {
            std::lock_guard<std::mutex> l(m_);
            for (IRemoteSink* s : sinks_) s->AddRef(), sinks.push_back(s);
        }
        std::u16string t = Str(text);
        LONG total = 0;
        HRESULT result = S_OK;
        std::vector<IRemoteSink*> dead;
        std::thread([&] {
            for (IRemoteSink* s : sinks) {
                LONG a = 0;
                BSTR b = Bstr(t);
                HRESULT hr = s->Notify(b, 1, &a);
                SysFreeString(b);
                if (hr == RPC_E_DISCONNECTED) dead.push_back(s);
                else if (FAILED(hr)) result = hr;
                else total += a;
            }
        }).join();
        {
            std::lock_guard<std::mutex> l(m_);
            for (IRemoteSink* d : dead)
                for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
                    if (*it == d) {
                        (*it)->Release();
                        sinks_.erase(it);
                        break;
                    }
        }
        for (IRemoteSink* s : sinks) s->Release();
        *sum = total;
        return result;
    }
    HRESULT Unsubscribe() override {
        std::vector<IRemoteSink*> sinks;
        {
            std::lock_guard<std::mutex> l(m_);
            sinks.swap(sinks_);
        }
        for (IRemoteSink* s : sinks) s->Release();
        return S_OK;
    }
    HRESULT get_LiveTokens(LONG* n) override {
        if (!n) return E_POINTER;
        *n = gLiveTokens.load();
        return S_OK;
    }
    HRESULT MakeToken(LONG value, IRemoteToken** token) override {
        if (!token) return E_POINTER;
        *token = nullptr;
        return Token::CreateInstance(nullptr, IID_IRemoteToken, reinterpret_cast<void**>(token), value);
    }
    HRESULT Concat(BSTR a, BSTR b, BSTR* r) override {
        if (!r) return E_POINTER;
        // Made in place: the remote bench times the call, not this.
        UINT na = SysStringLen(a), nb = SysStringLen(b);
        *r = SysAllocStringLen(nullptr, na + nb);
        if (!*r) return E_OUTOFMEMORY;
        if (na) std::memcpy(*r, a, na * sizeof(OLECHAR));
        if (nb) std::memcpy(*r + na, b, nb * sizeof(OLECHAR));
        return S_OK;
    }
    HRESULT Sleep(LONG ms) override {
        Wakes& w = TheWakes();
        std::unique_lock<std::mutex> l(w.m);
        const unsigned long seen = w.count;
        w.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return w.count != seen; });
        return S_OK;
    }
    HRESULT Wake() override {
        Wakes& w = TheWakes();
        std::lock_guard<std::mutex> l(w.m);
        ++w.count;
        w.cv.notify_all();
        return S_OK;
    }
    HRESULT TokenValue(IRemoteToken* token, LONG* v) override {
        if (!token || !v) return E_POINTER;
        return token->get_Value(v);
    }
    HRESULT get_Sinks(LONG* n) override {
        if (!n) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        *n = static_cast<LONG>(sinks_.size());
        return S_OK;
    }
    HRESULT FireAdvised(ULONG cookie, BSTR text, VARIANT_BOOL fromThread, LONG* answer) override {
        if (!answer) return E_POINTER;
        *answer = 0;
        qv::ComPtr<IRemoteSink> sink;
        qv::ComPtr<IEnumConnections> en;
        HRESULT hr = events_.EnumConnections(en.put());
        if (FAILED(hr)) return hr;
        CONNECTDATA cd;
        while (!sink && en->Next(1, &cd, nullptr) == S_OK) {
            if (cd.dwCookie == cookie) cd.pUnk->QueryInterface(IID_IRemoteSink, sink.put_void());
            cd.pUnk->Release();
        }
        if (!sink) return CONNECT_E_NOCONNECTION;
        auto notify = [&] { hr = sink->Notify(text, 7, answer); };
        if (fromThread == VARIANT_FALSE) notify();
        else std::thread(notify).join();
        return hr;
    }
    HRESULT get_Advised(LONG* n) override {
        if (!n) return E_POINTER;
        *n = static_cast<LONG>(events_.Count());
        return S_OK;
    }
    HRESULT Echo(VARIANT value, VARIANT* back) override {
        if (!back) return E_POINTER;
        return VariantCopy(back, &value);
    }
    HRESULT Swap(VARIANT value, VARIANT* previous) override { return kept_.Swap(value, previous); }
    HRESULT EchoToken(IRemoteEcho* echo, LONG times, VARIANT_BOOL byName, LONG* lost) override {
        if (!echo || !lost) return E_POINTER;
        *lost = 0;
        qv::ComPtr<IRemoteToken> token;
        HRESULT hr = MakeToken(1, token.put());
        if (FAILED(hr)) return hr;
        qv::ComPtr<IUnknown> self;
        token.As(self);
        for (LONG k = 0; k < times; ++k) {
            VARIANT v, back;
            VariantInit(&v);
            VariantInit(&back);
            v.vt = VT_DISPATCH;
            v.pdispVal = token.get();
            DISPPARAMS dp{&v, nullptr, 1, 0};
            hr = byName != VARIANT_FALSE ? echo->Invoke(DISPID_IRemoteEcho_Echo, IID_NULL, 0, DISPATCH_METHOD, &dp, &back, nullptr, nullptr)
                                         : echo->Echo(v, &back);
            if (FAILED(hr)) return hr;
            qv::ComPtr<IUnknown> got;
            if ((back.vt == VT_DISPATCH || back.vt == VT_UNKNOWN) && back.punkVal)
                back.punkVal->QueryInterface(IID_IUnknown, got.put_void());
            if (got.get() != self.get()) ++*lost;
            VariantClear(&back);
        }
        return S_OK;
    }
    HRESULT get_CallerPid(LONG* pid) override {
        if (!pid) return E_POINTER;
        *pid = static_cast<LONG>(qv::rpc::CallerProcessId());
        return S_OK;
    }

private:
    ~Hub() override {
        for (IRemoteSink* s : sinks_) s->Release();
    }
    qv::ConnectionPoint<IRemoteSink> events_;
    std::mutex m_;
    std::vector<IRemoteSink*> sinks_;
    qv::test::KeptValue kept_;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_QvRemoteHub, .progId = PROGID_QvRemoteHub, .viProgId = VIPROGID_QvRemoteHub, .description = u"Remote hub",
     .threading = qv::Threading::Free, .create = &Hub::CreateInstance, .flags = qv::kAppId | qv::kSingleton},
};
// The test surrogate program serves the AppID (found beside the platform library's bin/).
}  // namespace

QV_MODULE(.name = u"QvRemoteFixture", .classes = kClasses, .appId = &APPID_QvRemoteTest,
          .appName = u"QvRemoteTest", .appValues = u"      val DllSurrogate = s 'qvtestsurrogate'",
          .surrogateRouting = true)
