// The printer-event tests' client API: the agent of a port is the fixture
// ticket agent the fixture factory makes for it (its service id the port).
#include "ClientApi.h"
#include "Discovery.h"
#include "bsi_fixture.h"
#include "com/module.h"
#include "com/owners.h"
#include "common/CPComPtr.h"

namespace {

class ClientApi final : public qv::ComObject<ClientApi, qv::DispatchImpl<ClientApi, IVanduClientAPI>> {
public:
    HRESULT getCapTicketFromPort(BSTR, BSTR* ticket) override {
        *ticket = nullptr;
        return E_NOTIMPL;
    }
    HRESULT getTicketAgentFromPort(BSTR port, IUnknown** agent) override {
        *agent = nullptr;
        qv::ComPtr<ITicketAgentFactory> factory;
        HRESULT hr = qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory);
        if (FAILED(hr)) return hr;
        qv::Bstr address(u"");
        return factory->CreateTicketAgent(port, address.get(), agent);
    }

private:
    ~ClientApi() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_BsiFixtureClientApi, .progId = PROGID_VanduClientAPI, .viProgId = VIPROGID_VanduClientAPI,
     .description = u"Printer-event test client API", .threading = qv::Threading::Both, .create = &ClientApi::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvBsiFixture", .classes = kClasses)
