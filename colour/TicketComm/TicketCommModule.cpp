// qvlcTicketLink: "RAZAD.TicketComm", ITicketComm over the plain TicketLink.
// Apartment-bound: one call at a time; a worker gets an object of its own.
#include "ICCParameters.h"
#include "TicketComm.h"
#include "TicketLink.h"
#include "common/Component.h"

namespace {
const qv::ErrorSource kErrors{VIPROGID_TicketComm, &IID_ITicketComm, 1, {}};

class CTicketComm final : public qv::AggregatableComObject<CTicketComm, qv::DispatchImpl<CTicketComm, ITicketComm>> {
public:
    HRESULT GetMediumListRequest(IUnknown* params, BSTR* result) override {
        return Texted(result, [&](ticketcomm::TicketLink::Text& t) { return link_.GetMediumListRequest(params, t); });
    }
    HRESULT NewCalibrationRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::NewCalibrationRequest"); });
    }
    HRESULT GetStatusRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::GetStatusRequest"); });
    }
    HRESULT CancelRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::CancelRequest"); });
    }
    HRESULT NewCustomMediumRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::NewCustomMediumRequest"); });
    }
    HRESULT GetMediumCategoryListRequest(IUnknown* params, BSTR* result) override {
        return Texted(result, [&](ticketcomm::TicketLink::Text& t) { return link_.GetMediumCategoryListRequest(params, t); });
    }
    HRESULT NewProfileRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::NewProfileRequest"); });
    }
    HRESULT GetProfileRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::GetProfileRequest"); });
    }
    HRESULT SetProfileRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::SetProfileRequest"); });
    }
    HRESULT SetAddress(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.SetAddress(params); });
    }
    HRESULT SynchronizeMediumList(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::SynchronizeMediumList"); });
    }
    HRESULT DeleteCustomMediumRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::DeleteCustomMediumRequest"); });
    }
    HRESULT SetMediumPropertiesRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::SetMediumPropertiesRequest"); });
    }
    HRESULT DeleteProfileRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::DeleteProfileRequest"); });
    }
    HRESULT GetMediumListVersionRequest(IUnknown* params, BSTR* result) override {
        return Texted(result, [&](ticketcomm::TicketLink::Text& t) { return link_.GetMediumListVersionRequest(params, t); });
    }
    HRESULT GetThreadStatus(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.GetThreadStatus(params); });
    }
    HRESULT GetMediumPropertiesRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.GetMediumPropertiesRequest(params); });
    }
    HRESULT CancelSynchronize(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.Cancel(params, "CTicketComm::CancelSynchronize", ticketcomm::kCancelSync); });
    }
    HRESULT InternalGetProfile(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::InternalGetProfile"); });
    }
    HRESULT InternalSetProfile(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::InternalSetProfile"); });
    }
    HRESULT InternalSynchMediumList(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::InternalSynchMediumList"); });
    }
    HRESULT ChangeLoadedPaperTypeRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.ChangeLoadedPaperTypeRequest(params); });
    }
    HRESULT GetLoadedMedium(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.GetLoadedMedium(params); });
    }
    HRESULT CancelExport(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.Cancel(params, "CTicketComm::CancelExport", ticketcomm::kCancelExport); });
    }
    HRESULT GetQFXListRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::GetQFXListRequest"); });
    }
    HRESULT AddDeviceRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::AddDeviceRequest"); });
    }
    HRESULT RemoveDeviceRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::RemoveDeviceRequest"); });
    }
    HRESULT LaunchQFX(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::LaunchQFX"); });
    }
    HRESULT LaunchQFXRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::LaunchQFXRequest"); });
    }
    HRESULT LaunchChartool(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::LaunchChartool"); });
    }
    HRESULT LaunchChartoolRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::LaunchChartoolRequest"); });
    }
    HRESULT GetChartoolListRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::GetChartoolListRequest"); });
    }
    HRESULT GetChartoolStatus(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::GetChartoolStatus"); });
    }
    HRESULT AddChartRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::AddChartRequest"); });
    }
    HRESULT RemoveChartRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::RemoveChartRequest"); });
    }
    HRESULT SetDefaultPaperPresetRequest(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.SetDefaultPaperPresetRequest(params); });
    }
    HRESULT ShowSaveAsDialog(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::ShowSaveAsDialog"); });
    }
    HRESULT TestExport(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::TestExport"); });
    }
    HRESULT InternalTestExport(IUnknown* params, BSTR* result) override {
        (void)result;
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::InternalTestExport"); });
    }

private:
    ~CTicketComm() override = default;
    // A request's text goes to result when the caller gave one.
    template <class Body> HRESULT Texted(BSTR* result, Body body) {
        return qv::Guard(kErrors, [&] {
            ticketcomm::TicketLink::Text text;
            const HRESULT hr = body(text);
            if (text && result && qv::ReturnText(*text, result) != S_OK) return E_OUTOFMEMORY;
            return hr;
        });
    }
    ticketcomm::TicketLink link_;
    qv::ObjectLog log_{"RAZAD.TicketComm"};
};

const qv::ClassEntry kClasses[] = {{QV_CLASS_TicketComm, .threading = qv::Threading::Apartment,
                                    .create = &CTicketComm::CreateInstance,
                                    .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable}};
}  // namespace

QV_MODULE(.name = u"qvlcTicketLink", .classes = kClasses, .appId = &APPID_TicketLink, .appName = u"TicketLink",
          .typeLib = &LIBID_TicketLinkLib)
