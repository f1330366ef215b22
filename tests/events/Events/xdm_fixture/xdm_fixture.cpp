// QvXdmAgentFixture: the ticket agent of every port, as the real parent makes
// it; its event access is a device that numbers its subscriptions "dev_1",
// "dev_2"... (with the "_" a printer may put in its own IDs).
#include <map>
#include <mutex>
#include <set>
#include <string>
#include "ITicketAgent.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/ComText.h"
#include "xdm_fixture.h"

namespace {

struct Device {
    std::mutex lock;
    std::map<std::u16string, long> calls;
    std::map<std::u16string, HRESULT> answers;
    std::set<std::u16string> live;
    std::u16string lastDocument;
    long next = 0;

    // Counts the call; its set answer, S_OK when none.
    HRESULT Call(const char16_t* method) {
        ++calls[method];
        auto it = answers.find(method);
        return it == answers.end() ? S_OK : it->second;
    }
};
Device& TheDevice() {
    static auto* d = new Device();
    return *d;
}

class Agent final : public qv::ComObject<Agent, qv::DispatchImpl<Agent, ITicketAgent>, ITAInitByParent, ITAEventAccess> {
public:
    HRESULT GetCapabilitiesTicket(BSTR* pTicket) override { return qv::ReturnText(u"<capabilities/>", pTicket); }
    HRESULT SendIntentTicket(BSTR, IUnknown** ppITransportDesc) override {
        if (ppITransportDesc) *ppITransportDesc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT InitByParent(IUnknown*, IUnknown*) override { return S_OK; }

    HRESULT GetEventCapabilities(BSTR* ExceptionInfo, BSTR* ticket) override {
        *ExceptionInfo = nullptr;
        *ticket = nullptr;
        std::lock_guard<std::mutex> l(TheDevice().lock);
        HRESULT hr = TheDevice().Call(u"GetEventCapabilities");
        if (hr != S_OK) return hr;
        return qv::ReturnText(u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>", ticket);
    }
    HRESULT SubscribeForEvents(BSTR doc, BSTR* ExceptionInfo, BSTR* results) override {
        *ExceptionInfo = nullptr;
        *results = nullptr;
        std::lock_guard<std::mutex> l(TheDevice().lock);
        Device& d = TheDevice();
        d.lastDocument = std::u16string(qv::View(doc));
        HRESULT hr = d.Call(u"SubscribeForEvents");
        if (hr != S_OK) {
            qv::ReturnText(u"device refused", ExceptionInfo);
            return hr;
        }
        std::u16string id = u"dev_" + qv::ToUtf16(std::to_string(++d.next));
        d.live.insert(id);
        return qv::ReturnText(u"<SubscriptionResults><SubscriptionID>" + id + u"</SubscriptionID></SubscriptionResults>", results);
    }
    HRESULT Resubscribe(BSTR, BSTR, BSTR* ExceptionInfo) override {
        *ExceptionInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT UnsubscribeForEvents(BSTR id, BSTR* ExceptionInfo) override {
        *ExceptionInfo = nullptr;
        std::lock_guard<std::mutex> l(TheDevice().lock);
        HRESULT hr = TheDevice().Call(u"UnsubscribeForEvents");
        if (hr != S_OK) return hr;
        return TheDevice().live.erase(std::u16string(qv::View(id))) ? S_OK : E_FAIL;
    }

private:
    ~Agent() override = default;
};

class Control final : public qv::ComObject<Control, IXdmAgentControl> {
public:
    HRESULT Count(BSTR method, LONG* calls) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        *calls = TheDevice().calls[std::u16string(qv::View(method))];
        return S_OK;
    }
    HRESULT Live(LONG* open) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        *open = static_cast<LONG>(TheDevice().live.size());
        return S_OK;
    }
    HRESULT LastDocument(BSTR* document) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        return qv::ReturnText(TheDevice().lastDocument, document);
    }
    HRESULT Answer(BSTR method, LONG hr) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        if (hr == S_OK) TheDevice().answers.erase(std::u16string(qv::View(method)));
        else TheDevice().answers[std::u16string(qv::View(method))] = hr;
        return S_OK;
    }
    HRESULT Reset() override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        Device& d = TheDevice();
        d.calls.clear();
        d.answers.clear();
        d.live.clear();
        d.lastDocument.clear();
        d.next = 0;
        return S_OK;
    }

private:
    ~Control() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = u"RADIZ.TicketAgent.1", .viProgId = u"RADIZ.TicketAgent",
     .description = u"Fixture ticket agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_XdmAgentControl, .progId = u"RADIZ.XdmAgentControl.1", .viProgId = u"RADIZ.XdmAgentControl",
     .description = u"Fixture device control", .threading = qv::Threading::Both, .create = &Control::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvXdmAgentFixture", .classes = kClasses)
