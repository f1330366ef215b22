// The printer-event tests' ticket agent and client API: subscriptions are
// given IDs with "_" in them, as some printers make them.
#include <cstdlib>
#include <string>
#include "../device_state.h"
#include "ClientApi.h"
#include "ITicketAgent.h"
#include "base/strconv.h"
#include "bsi_fixture.h"
#include "com/module.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace {

// Shared by the agents of every process of the test's root.
class Device : public events_test::DeviceState {
public:
    Device() : DeviceState(u"Software\\QvTest\\BsiDevice", u"QvTest.BsiDevice") {}
};

class Agent final : public qv::ComObject<Agent, IPUComBaseEvent, IBsiFixtureDevice> {
public:
    HRESULT Subscribe(BSTR info, BSTR filters, BSTR, BSTR, BSTR* exc, BSTR* id) override {
        *exc = nullptr;
        *id = nullptr;
        Device d;
        if (d.Number(u"refuse.subscribe")) return E_FAIL;
        const long next = d.Number(u"next") + 1;
        d.SetNumber(u"next", next);
        std::u16string made = u"dev_" + qv::ToUtf16(std::to_string(next));
        const char* env = std::getenv("PUVELK_SOAP_SERVICE_PORT");
        d.Set(u"log", d.Get(u"log") + u"S " + port_ + u" " + made + u" " + qv::ToUtf16(env ? env : "") + u"\n");
        d.Set(u"info", std::u16string(qv::View(info)));
        d.Set(u"filters", std::u16string(qv::View(filters)));
        d.Open(made);
        *exc = SysAllocString(u"No Info");
        return qv::ReturnText(made, id);
    }
    HRESULT Unsubscribe(BSTR id, BSTR, BSTR* exc) override {
        *exc = nullptr;
        Device d;
        if (d.Number(u"refuse.unsubscribe")) return E_FAIL;
        d.Set(u"log", d.Get(u"log") + u"U " + port_ + u" " + std::u16string(qv::View(id)) + u"\n");
        d.Close(std::u16string(qv::View(id)));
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
        Device d;
        return qv::ReturnText(d.Get(u"log"), log);
    }
    HRESULT Active(LONG* count) override {
        Device d;
        *count = d.OpenCount();
        return S_OK;
    }
    HRESULT Documents(BSTR* info, BSTR* filters) override {
        Device d;
        qv::ReturnText(d.Get(u"info"), info);
        return qv::ReturnText(d.Get(u"filters"), filters);
    }
    HRESULT Refuse(LONG subscribe, LONG unsubscribe) override {
        Device d;
        d.SetNumber(u"refuse.subscribe", subscribe != 0);
        d.SetNumber(u"refuse.unsubscribe", unsubscribe != 0);
        return S_OK;
    }
    HRESULT Reset() override {
        Device d;
        for (const char16_t* name : {u"log", u"live", u"refuse.subscribe", u"refuse.unsubscribe"}) d.Set(name, u"");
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
        HRESULT hr = qv::CreateByProgId(VIPROGID_TicketAgent, made);
        if (FAILED(hr)) return hr;
        made->ForPort(port);
        return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(agent));
    }

private:
    ~ClientApi() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_BsiFixtureAgent, .progId = PROGID_TicketAgent, .viProgId = VIPROGID_TicketAgent,
     .description = u"Printer-event test agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_BsiFixtureClientApi, .progId = PROGID_VanduClientAPI, .viProgId = VIPROGID_VanduClientAPI,
     .description = u"Printer-event test client API", .threading = qv::Threading::Both, .create = &ClientApi::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvBsiFixture", .classes = kClasses)
