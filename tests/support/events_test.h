// What tests of the event manager and of its users share: subscription and
// event documents, a sink recording what reaches it, and calls by the
// manager.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>
#include "Events.h"
#include "HostServices.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "comtest.h"
#include "event_fixture.h"
#include "registry/registry.h"
#include "text.h"

namespace events_test {

using qv::test::Str;


inline std::u16string W(const std::string& s) { return qv::ToUtf16(s); }

inline std::u16string SoftwareSubscription(const std::u16string& name, const std::u16string& cookie, bool persisted,
                                    const std::u16string& client = u"progID:RADIZ.TestEventConsumer") {
    return u"<SoftwareEvent><EventName>" + name + u"</EventName><NotificationInfo><Notify type=\"COM\"><Client>" + client +
           u"</Client><ClientCookie>" + cookie + u"</ClientCookie></Notify></NotificationInfo><Persisted>" +
           (persisted ? u"true" : u"false") + u"</Persisted></SoftwareEvent>";
}

inline std::u16string SoftwareEvent(const std::u16string& name, long n) {
    return u"<SoftwareEvent><Properties><SubscriptionID>" + name + u"</SubscriptionID></Properties><Payload><n>" +
           W(std::to_string(n)) + u"</n></Payload></SoftwareEvent>";
}

inline std::u16string Between(const std::u16string& doc, const std::u16string& tag) {
    size_t a = doc.find(u"<" + tag + u">"), b = doc.find(u"</" + tag + u">");
    if (a == std::u16string::npos || b == std::u16string::npos) return {};
    a += tag.size() + 2;
    return b > a ? doc.substr(a, b - a) : std::u16string();
}

// Records every document delivered to it, from any thread.
class Sink final : public qv::ComObject<Sink, IPUComBaseClient> {
public:
    HRESULT Deliver(BSTR info, BSTR* exc) override {
        if (exc) *exc = nullptr;
        std::lock_guard<std::mutex> l(lock_);
        docs_.push_back(Str(info));
        if (docs_.size() == wanted_) arrived_.notify_all();  // the waiter wakes once, not per document
        return S_OK;
    }
    // Waits until at least n documents have come (ms at most); whether they did.
    bool WaitFor(size_t n, unsigned ms) {
        std::unique_lock<std::mutex> l(lock_);
        wanted_ = n;
        bool got = arrived_.wait_for(l, std::chrono::milliseconds(ms), [&] { return docs_.size() >= n; });
        wanted_ = 0;
        return got;
    }
    std::vector<std::u16string> Docs() {
        std::lock_guard<std::mutex> l(lock_);
        return docs_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(lock_);
        return docs_.size();
    }

private:
    ~Sink() override = default;
    std::mutex lock_;
    std::condition_variable arrived_;
    size_t wanted_ = 0;
    std::vector<std::u16string> docs_;
};

// A sink with its first reference (objects start without one).
inline qv::ComPtr<Sink> NewSink() {
    Sink* s = new Sink();
    s->AddRef();
    qv::ComPtr<Sink> p;
    p.attach(s);
    return p;
}

// A subscription document, and the code and text its record gives for it.
struct RecordCase {
    const char* what;
    std::u16string doc;
    HRESULT hr;
    const char16_t* text;
};
// Each document, read into a Record (made with the further arguments),
// gives its code and text.
template <class Record, class... More>
void ExpectRecords(std::span<const RecordCase> cases, const More&... more) {
    for (const RecordCase& c : cases) {
        Record r(c.doc, more...);
        EXPECT_EQ(c.hr, r.ErrorCode()) << c.what;
        EXPECT_EQ(c.text, r.ErrorText()) << c.what;
    }
}

// The event manager made in process.
inline qv::ComPtr<IEventManagerEx> NewEventManager() {
    qv::ComPtr<IEventManagerEx> em;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_EventMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEventManagerEx, em.put_void()));
    return em;
}

// The fixture consumer's relay in process: what the consumer gets for a
// cookie reaches the sink attached for it, until it is detached.
class Relay {
public:
    HRESULT Open() {
        return CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_INPROC_SERVER, IID_IEventRelay, relay_.put_void());
    }
    HRESULT Attach(const std::u16string& cookie, IPUComBaseClient* sink) {
        qv::Bstr c(cookie);
        const HRESULT hr = relay_->Attach(c.get(), sink);
        if (hr == S_OK) attached_.push_back(cookie);
        return hr;
    }
    void Detach(const std::u16string& cookie) {
        qv::Bstr c(cookie);
        relay_->Detach(c.get());
        std::erase(attached_, cookie);
    }
    // Detaches what is still attached and lets the relay go.
    void Close() {
        if (relay_)
            for (const std::u16string& cookie : attached_) {
                qv::Bstr c(cookie);
                relay_->Detach(c.get());
            }
        attached_.clear();
        relay_ = nullptr;
    }

private:
    qv::ComPtr<IEventRelay> relay_;
    std::vector<std::u16string> attached_;
};

// A test whose sink takes what the relay in process gets for the cookies
// it attaches.
class RelayTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, relay_.Open());
        sink_ = NewSink();
    }
    void TearDown() override {
        relay_.Close();
        sink_ = nullptr;
        ComTest::TearDown();
    }
    void Attach(const char16_t* cookie) { ASSERT_EQ(S_OK, relay_.Attach(cookie, sink_.get())); }
    Relay relay_;
    qv::ComPtr<Sink> sink_;
};

inline HRESULT Subscribe(IEventManagerEx* em, const std::u16string& doc, std::u16string* id, const char16_t* type = u"SOF") {
    qv::Bstr info(doc.c_str()), t(type);
    BSTR exc = nullptr, sid = nullptr;
    HRESULT hr = em->Subscribe(nullptr, info.get(), t.get(), &exc, &sid);
    if (id) *id = sid ? Str(sid) : std::u16string();
    SysFreeString(exc);
    SysFreeString(sid);
    return hr;
}

inline HRESULT Unsubscribe(IEventManagerEx* em, const std::u16string& id) {
    qv::Bstr t(u"SOF"), sid(id.c_str());
    BSTR exc = nullptr;
    HRESULT hr = em->Unsubscribe(t.get(), sid.get(), &exc);
    SysFreeString(exc);
    return hr;
}

// Writes a text value under a key of the root's HKCU (a stored
// subscription's client key, say); whether it was written.
inline bool SetUserText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
    const bool ok = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

}  // namespace events_test
