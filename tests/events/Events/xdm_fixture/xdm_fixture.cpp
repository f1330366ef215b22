// QvEventsXdmAgent: the ticket agent of every port, as the real parent makes
// it; its event access is a device that numbers its subscriptions "dev_1",
// "dev_2"... (with the "_" a printer may put in its own IDs).
#include <string>
#include "../device_state.h"
#include "ITicketAgent.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/ComText.h"
#include "xdm_fixture.h"

namespace {

// Holds no state in members of its own. Every method below makes a new Device, and the shared
// state behind it is how Control sees what Agent did and sets what Agent will answer.
class Device : public events_test::DeviceState {
public:
    Device() : DeviceState(u"Software\\QvTest\\XdmDevice", u"QvTest.XdmDevice") {}
    // Counts the call; its set answer, S_OK when none.
    HRESULT Call(const char16_t* method) {
        // Counts before the answer is looked up, so refused calls are counted too.
        SetNumber(std::u16string(u"calls.") + method, Number(std::u16string(u"calls.") + method) + 1);
        return static_cast<HRESULT>(Number(std::u16string(u"answer.") + method));
    }
};

// The agent under test conditions: its event methods go through Device::Call, so a test can make
// each of them fail with a code of its choice.
class Agent final : public qv::ComObject<Agent, qv::DispatchImpl<Agent, ITicketAgent>, ITAInitByParent, ITAEventAccess> {
public:
    HRESULT GetCapabilitiesTicket(BSTR* pTicket) override { return qv::ReturnText(u"<capabilities/>", pTicket); }
    HRESULT SendIntentTicket(BSTR, IUnknown** ppITransportDesc) override {
        // The out pointer is cleared even though the call is not implemented, so the caller is not
        // left with a stray value.
        if (ppITransportDesc) *ppITransportDesc = nullptr;
        return E_NOTIMPL;
    }
    // Accepts whatever parent it is given and keeps neither pointer.
    HRESULT InitByParent(IUnknown*, IUnknown*) override { return S_OK; }

    HRESULT GetEventCapabilities(BSTR* ExceptionInfo, BSTR* ticket) override {
        *ExceptionInfo = nullptr;
        *ticket = nullptr;
        Device d;
        HRESULT hr = d.Call(u"GetEventCapabilities");
        // Any answer but S_OK ends the call here, success codes such as S_FALSE included, with the
        // ticket still null.
        if (hr != S_OK) return hr;
        return qv::ReturnText(u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>", ticket);
    }
    HRESULT SubscribeForEvents(BSTR doc, BSTR* ExceptionInfo, BSTR* results) override {
        *ExceptionInfo = nullptr;
        *results = nullptr;
        Device d;
        // Stored before the answer is known, so LastDocument also shows a document that was
        // refused.
        d.Set(u"last", std::u16string(qv::View(doc)));
        HRESULT hr = d.Call(u"SubscribeForEvents");
        if (hr != S_OK) {
            // The result of ReturnText is dropped on purpose of the return below: the caller gets
            // the device's set answer.
            qv::ReturnText(u"device refused", ExceptionInfo);
            return hr;
        }
        // Reached only on success, so a refused subscription uses up no number.
        const long next = d.Number(u"next") + 1;
        d.SetNumber(u"next", next);
        std::u16string id = u"dev_" + qv::ToUtf16(std::to_string(next));
        d.Open(id);
        return qv::ReturnText(u"<SubscriptionResults><SubscriptionID>" + id + u"</SubscriptionID></SubscriptionResults>", results);
    }
    HRESULT Resubscribe(BSTR, BSTR, BSTR* ExceptionInfo) override {
        *ExceptionInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT UnsubscribeForEvents(BSTR id, BSTR* ExceptionInfo) override {
        *ExceptionInfo = nullptr;
        Device d;
        HRESULT hr = d.Call(u"UnsubscribeForEvents");
        if (hr != S_OK) return hr;
        // An id that Close does not accept gives E_FAIL.
        return d.Close(std::u16string(qv::View(id))) ? S_OK : E_FAIL;
    }

private:
    // Private, so the object cannot be deleted or put on the stack from outside; it ends through
    // its reference count.
    ~Agent() override = default;
};

// The tests' side of the device: it reads the calls that Agent has counted and sets the answers
// that Agent will give.
class Control final : public qv::ComObject<Control, IXdmAgentControl> {
public:
    HRESULT Count(BSTR method, LONG* calls) override {
        Device d;
        *calls = d.Number(u"calls." + std::u16string(qv::View(method)));
        return S_OK;
    }
    HRESULT Live(LONG* open) override {
        Device d;
        *open = d.OpenCount();
        return S_OK;
    }
    HRESULT LastDocument(BSTR* document) override {
        Device d;
        return qv::ReturnText(d.Get(u"last"), document);
    }
    HRESULT Answer(BSTR method, LONG hr) override {
        Device d;
        // The answer holds for every later call of that method until it is set again or the state
        // is cleared.
        d.SetNumber(u"answer." + std::u16string(qv::View(method)), hr);
        return S_OK;
    }
    HRESULT Reset() override {
        Device d;
        d.Clear();
        return S_OK;
    }

private:
    ~Control() override = default;
};

// Both classes are created through this table, which the module entry below refers to.
const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = PROGID_TicketAgent, .viProgId = VIPROGID_TicketAgent,
     .description = u"Fixture ticket agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_XdmAgentControl, .progId = u"RADIZ.XdmAgentControl.1", .viProgId = u"RADIZ.XdmAgentControl",
     .description = u"Fixture device control", .threading = qv::Threading::Both, .create = &Control::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvEventsXdmAgent", .classes = kClasses)
