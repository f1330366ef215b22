// QvEventsXdmAgent: the ticket agent of every port, as the real parent makes
// it; its event access is a device that numbers its subscriptions "dev_1",
// "dev_2"... (with the "_" a printer may put in its own IDs).
#include <cstdlib>
#include <string>
#include "ITicketAgent.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/ComText.h"
#include "xdm_fixture.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace {

// The device's state lies in the registry of the test's root, so that the
// agents made in any process of the root and the control share it.
const char16_t kState[] = u"Software\\QvTest\\XdmDevice";

class Device {
public:
    Device() : mutex_(CreateMutexW(nullptr, FALSE, u"QvTest.XdmDevice")) {
        if (mutex_) WaitForSingleObject(mutex_, INFINITE);
        RegCreateKeyExW(HKEY_CURRENT_USER, kState, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    }
    ~Device() {
        if (key_) RegCloseKey(key_);
        if (mutex_) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::u16string Get(const std::u16string& name) {
        char16_t buf[4096] = {};
        DWORD type = 0, size = sizeof buf - sizeof(char16_t);
        if (!key_ || RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return {};
        return buf;
    }
    void Set(const std::u16string& name, const std::u16string& value) {
        if (key_)
            RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
    long Number(const std::u16string& name) { return std::atol(qv::ToUtf8(Get(name)).c_str()); }
    void SetNumber(const std::u16string& name, long n) { Set(name, qv::ToUtf16(std::to_string(n))); }
    // Counts the call; its set answer, S_OK when none.
    HRESULT Call(const char16_t* method) {
        SetNumber(std::u16string(u"calls.") + method, Number(std::u16string(u"calls.") + method) + 1);
        return static_cast<HRESULT>(Number(std::u16string(u"answer.") + method));
    }
    // The open device subscriptions, one "|id|" each.
    std::u16string Live() { return Get(u"live"); }
    void Clear() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
        RegDeleteTreeW(HKEY_CURRENT_USER, kState);
        RegCreateKeyExW(HKEY_CURRENT_USER, kState, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    }

private:
    HANDLE mutex_ = nullptr;
    HKEY key_ = nullptr;
};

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
        Device d;
        HRESULT hr = d.Call(u"GetEventCapabilities");
        if (hr != S_OK) return hr;
        return qv::ReturnText(u"<EventCapabilities><XPath>/Device/Status</XPath></EventCapabilities>", ticket);
    }
    HRESULT SubscribeForEvents(BSTR doc, BSTR* ExceptionInfo, BSTR* results) override {
        *ExceptionInfo = nullptr;
        *results = nullptr;
        Device d;
        d.Set(u"last", std::u16string(qv::View(doc)));
        HRESULT hr = d.Call(u"SubscribeForEvents");
        if (hr != S_OK) {
            qv::ReturnText(u"device refused", ExceptionInfo);
            return hr;
        }
        const long next = d.Number(u"next") + 1;
        d.SetNumber(u"next", next);
        std::u16string id = u"dev_" + qv::ToUtf16(std::to_string(next));
        d.Set(u"live", d.Live() + u"|" + id + u"|");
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
        std::u16string live = d.Live();
        const size_t at = live.find(u"|" + std::u16string(qv::View(id)) + u"|");
        if (at == std::u16string::npos) return E_FAIL;
        live.erase(at, SysStringLen(id) + 2);
        d.Set(u"live", live);
        return S_OK;
    }

private:
    ~Agent() override = default;
};

class Control final : public qv::ComObject<Control, IXdmAgentControl> {
public:
    HRESULT Count(BSTR method, LONG* calls) override {
        Device d;
        *calls = d.Number(u"calls." + std::u16string(qv::View(method)));
        return S_OK;
    }
    HRESULT Live(LONG* open) override {
        Device d;
        const std::u16string live = d.Live();
        long n = 0;
        for (char16_t c : live) n += c == u'|';
        *open = n / 2;
        return S_OK;
    }
    HRESULT LastDocument(BSTR* document) override {
        Device d;
        return qv::ReturnText(d.Get(u"last"), document);
    }
    HRESULT Answer(BSTR method, LONG hr) override {
        Device d;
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

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = u"RADIZ.TicketAgent.1", .viProgId = u"RADIZ.TicketAgent",
     .description = u"Fixture ticket agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_XdmAgentControl, .progId = u"RADIZ.XdmAgentControl.1", .viProgId = u"RADIZ.XdmAgentControl",
     .description = u"Fixture device control", .threading = qv::Threading::Both, .create = &Control::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvEventsXdmAgent", .classes = kClasses)
