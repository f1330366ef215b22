// The printer-event tests' ticket agent and client API: subscriptions are
// given IDs with "_" in them, as some printers make them.
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include "ClientApi.h"
#include "ITicketAgent.h"
#include "base/strconv.h"
#include "bsi_fixture.h"
#include "com/module.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace {

struct Device {
    std::mutex lock;
    std::u16string log, info, filters;
    std::set<std::u16string> active;
    int next = 0;
    bool refuseSubscribe = false, refuseUnsubscribe = false;
};
Device& TheDevice() {
    static auto* d = new Device();
    return *d;
}

class Agent final : public qv::ComObject<Agent, IPUComBaseEvent, IBsiFixtureDevice> {
public:
    HRESULT Subscribe(BSTR info, BSTR filters, BSTR, BSTR, BSTR* exc, BSTR* id) override {
        *exc = nullptr;
        *id = nullptr;
        Device& d = TheDevice();
        std::lock_guard<std::mutex> l(d.lock);
        if (d.refuseSubscribe) return E_FAIL;
        std::u16string made = u"dev_" + qv::ToUtf16(std::to_string(++d.next));
        const char* env = std::getenv("PUVELK_SOAP_SERVICE_PORT");
        d.log += u"S " + port_ + u" " + made + u" " + qv::ToUtf16(env ? env : "") + u"\n";
        d.info = qv::View(info);
        d.filters = qv::View(filters);
        d.active.insert(made);
        *exc = SysAllocString(u"No Info");
        return qv::ReturnText(made, id);
    }
    HRESULT Unsubscribe(BSTR id, BSTR, BSTR* exc) override {
        *exc = nullptr;
        Device& d = TheDevice();
        std::lock_guard<std::mutex> l(d.lock);
        if (d.refuseUnsubscribe) return E_FAIL;
        d.log += u"U " + port_ + u" " + std::u16string(qv::View(id)) + u"\n";
        d.active.erase(std::u16string(qv::View(id)));
        return S_OK;
    }
    HRESULT GetSupportedEvents(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSubscriptionIDList(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSubscriptionDetails(BSTR, BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetEventProperties(BSTR, BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetEventSystemCapabilities(BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }

    HRESULT ForPort(BSTR port) override {
        port_ = qv::View(port);
        return S_OK;
    }
    HRESULT Log(BSTR* log) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        return qv::ReturnText(TheDevice().log, log);
    }
    HRESULT Active(LONG* count) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        *count = static_cast<LONG>(TheDevice().active.size());
        return S_OK;
    }
    HRESULT Documents(BSTR* info, BSTR* filters) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        qv::ReturnText(TheDevice().info, info);
        return qv::ReturnText(TheDevice().filters, filters);
    }
    HRESULT Refuse(LONG subscribe, LONG unsubscribe) override {
        std::lock_guard<std::mutex> l(TheDevice().lock);
        TheDevice().refuseSubscribe = subscribe != 0;
        TheDevice().refuseUnsubscribe = unsubscribe != 0;
        return S_OK;
    }
    HRESULT Reset() override {
        Device& d = TheDevice();
        std::lock_guard<std::mutex> l(d.lock);
        d.log.clear();
        d.active.clear();
        d.refuseSubscribe = d.refuseUnsubscribe = false;
        return S_OK;
    }

private:
    ~Agent() override = default;
    std::u16string port_;
};

class ClientApi final : public qv::ComObject<ClientApi, qv::DispatchImpl<ClientApi, IVanduClientAPI>> {
public:
    HRESULT getCapTicketFromPort(BSTR, BSTR* ticket) override {
        *ticket = nullptr;
        return E_NOTIMPL;
    }
    HRESULT getTicketAgentFromPort(BSTR port, IUnknown** agent) override {
        *agent = nullptr;
        qv::ComPtr<IBsiFixtureDevice> made;
        HRESULT hr = qv::CreateByProgId(u"RADIZ.TicketAgent", made);
        if (FAILED(hr)) return hr;
        made->ForPort(port);
        return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(agent));
    }

private:
    ~ClientApi() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_BsiFixtureAgent, .progId = u"RADIZ.TicketAgent.1", .viProgId = u"RADIZ.TicketAgent",
     .description = u"Printer-event test agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_BsiFixtureClientApi, .progId = u"RADIZ.ClientAPI.1", .viProgId = u"RADIZ.ClientAPI",
     .description = u"Printer-event test client API", .threading = qv::Threading::Both, .create = &ClientApi::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvBsiFixture", .classes = kClasses)
