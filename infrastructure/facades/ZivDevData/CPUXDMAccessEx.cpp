#include "CPUXDMAccessEx.h"

#include "ITicketAgent.h"
#include "ZivSvc.h"
#include "com/owners.h"
#include "common/ComGuard.h"
#include "common/ComText.h"

namespace zivdevdata {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ASIPUXDMAccessEx", &IID_IPUXDMAccessEx2, 1, {}};

// What service discovery appends to a device's additional information when
// no channel to it works.
constexpr char16_t kUnsupportedMarker[] = u"|UNSUPPORTED_COM|";

// The device-data interface of the service's ticket agent: S_OK, E_INVALIDARG
// for no service, E_NOINTERFACE for a device marked unsupported (no agent is
// made then), or the failing step's code.
HRESULT DataAccess(IUnknown* service, qv::ComPtr<ITAXDMAccess>& out) {
    if (!service) {
        QV_LOG(1, "PUXDMAccessEx: Error - no service object.");
        return E_INVALIDARG;
    }
    qv::ComPtr<IUnknown> held(service);
    qv::ComPtr<IServiceCore> core;
    HRESULT hr = held->QueryInterface(IID_IServiceCore, core.put_void());
    if (FAILED(hr)) return hr;
    if (!core) return E_NOINTERFACE;
    qv::Bstr info;
    if (SUCCEEDED(core->get_additionalInfo(info.put())) &&
        qv::View(info.get()).find(kUnsupportedMarker) != std::u16string_view::npos) {
        QV_LOG(5, "Indicating unsupported communication channel");
        return E_NOINTERFACE;
    }
    qv::ComPtr<IUnknown> agent;
    hr = core->GetTicketAgent(agent.put());
    if (FAILED(hr)) return hr;
    if (!agent) return E_FAIL;
    hr = agent->QueryInterface(IID_ITAXDMAccess, out.put_void());
    if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
    return hr;
}

}  // namespace

CPUXDMAccessEx::CPUXDMAccessEx() = default;
CPUXDMAccessEx::~CPUXDMAccessEx() = default;

HRESULT CPUXDMAccessEx::GetData(IUnknown* pService, BSTR xdmPath, BSTR xdmPrefixes, BSTR* ExceptionInfo,
                                BSTR* xdmDocument) {
    return qv::Guard(kErrors, [&] {
        QV_LOG(5, "GetData: Params are: Path=%S Prefixes=%S", std::u16string(qv::View(xdmPath)).c_str(),
               std::u16string(qv::View(xdmPrefixes)).c_str());
        qv::ComPtr<ITAXDMAccess> data;
        HRESULT hr = DataAccess(pService, data);
        return FAILED(hr) ? hr : data->GetData(xdmPath, xdmPrefixes, ExceptionInfo, xdmDocument);
    });
}

// With reportFailure 0 the caller asked not to hear of a write the device
// refused; failures to reach the device are always returned.
HRESULT CPUXDMAccessEx::SetData(IUnknown* pService, BSTR xdmSetDocument, LONG reportFailure, BSTR* ExceptionInfo) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<ITAXDMAccess> data;
        HRESULT hr = DataAccess(pService, data);
        if (FAILED(hr)) return hr;
        hr = data->SetData(xdmSetDocument, reportFailure, ExceptionInfo);
        return FAILED(hr) && reportFailure == 0 ? S_OK : hr;
    });
}

HRESULT CPUXDMAccessEx::GetSettable(IUnknown* pService, BSTR* pSetCapabilitiesTicket) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<ITAXDMAccess> data;
        HRESULT hr = DataAccess(pService, data);
        return FAILED(hr) ? hr : data->GetSettable(pSetCapabilitiesTicket);
    });
}

}  // namespace zivdevdata
