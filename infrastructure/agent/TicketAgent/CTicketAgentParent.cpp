#include "CTicketAgentParent.h"
#include "common/cpMutex.h"

namespace agent {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.TicketAgentParent", &IID_IInternalTicketAgentParent, 1, {}};

constexpr DWORD kAnyContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

}  // namespace

HRESULT CTicketAgentParent::CreateTicketAgent(IUnknown* pIServiceDesc, IUnknown** ppITicketAgent) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgentParent::CreateTicketAgent");
        if (!pIServiceDesc) {
            QV_LOG(3, "CTicketAgentParent::CreateTicketAgent Parameter \"pIServiceDesc\" is NULL!");
            return E_FAIL;
        }
        if (!ppITicketAgent) {
            QV_LOG(3, "CTicketAgentParent::CreateTicketAgent Parameter \"ppITicketAgent\" is NULL!");
            return E_FAIL;
        }
        *ppITicketAgent = nullptr;
        qv::ComPtr<ITicketAgent> agent;
        HRESULT hr = CoCreateInstance(CLSID_TicketAgent, nullptr, kAnyContext, IID_ITicketAgent, agent.put_void());
        if (FAILED(hr)) {
            QV_LOG(1, "CreateIFace ERROR: CoCreateInstance Failed: 0x%X\n", static_cast<unsigned>(hr));
            return hr;
        }
        QV_LOG(3, "Got TicketAgent\n");
        qv::ComPtr<ITAInitByParent> init;
        if (FAILED(hr = agent->QueryInterface(IID_ITAInitByParent, init.put_void()))) return hr;
        QV_LOG(3, "Got TicketAgentInit\n");
        qv::ComPtr<ITransportDescriptorWrapper> descriptor;
        hr = CoCreateInstance(CLSID_TransportDescriptorWrapper, nullptr, kAnyContext, IID_ITransportDescriptorWrapper,
                              descriptor.put_void());
        if (FAILED(hr)) {
            QV_LOG(1, "CreateIFace ERROR: CoCreateInstance Failed: 0x%X\n", static_cast<unsigned>(hr));
            return hr;
        }
        QV_LOG(3, "Got TransportDesc\n");
        if (FAILED(hr = init->InitByParent(pIServiceDesc, descriptor.get()))) return hr;
        QV_LOG(3, "Init OK\n");
        *ppITicketAgent = agent.detach();
        return S_OK;
    });
}

}  // namespace agent
