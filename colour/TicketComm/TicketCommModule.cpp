// qvlcTicketLink: "RAZAD.TicketComm", ITicketComm over the plain TicketLink.
// Apartment-bound: one call at a time; a worker gets an object of its own.
#include "ICCParameters.h"
#include "TicketComm.h"
#include "TicketLink.h"
#include "common/Component.h"

namespace {
// Handed to each qv::Guard call in this file, so a request names the same ProgID and ITicketComm
// as its error source whichever method it came through.
const qv::ErrorSource kErrors{VIPROGID_TicketComm, &IID_ITicketComm, 1, {}};

// The requests that later parts of the colour centre carry: "ERROR" and E_NOTIMPL for now.
#define QV_NOT_CARRIED(Method)                                                                        \
    HRESULT Method(IUnknown* params, BSTR*) override {                                                \
        return qv::Guard(kErrors, [&] { return link_.NotCarried(params, "CTicketComm::" #Method); }); \
    }

// A request with no text result, and one whose text goes to result.
#define QV_CARRIED(Method)                                                                   \
    HRESULT Method(IUnknown* params, BSTR*) override {                                      \
        return qv::Guard(kErrors, [&] { return link_.Method(params); });                    \
    }
// The macro body may call Texted although that member is declared after the uses, because member
// bodies are compiled once the class is complete.
#define QV_CARRIED_TEXT(Method)                                                              \
    HRESULT Method(IUnknown* params, BSTR* result) override {                               \
        return Texted(result, [&](ticketcomm::TicketLink::Text& t) { return link_.Method(params, t); }); \
    }

// Each generated method forwards to the TicketLink method of the same name. A method added here
// therefore needs a TicketLink counterpart that takes params alone for QV_CARRIED, or params and a
// Text reference for QV_CARRIED_TEXT. What one call leaves for the next lives in link_, so
// SetAddress and the requests that rely on it must go to the same object.
class CTicketComm final : public qv::AggregatableComObject<CTicketComm, qv::DispatchImpl<CTicketComm, ITicketComm>> {
public:
    // The macro chosen also decides what happens to the caller's BSTR pointer: QV_CARRIED ignores
    // it, so after GetProfileRequest, for example, it still holds whatever the caller stored
    // there.
    QV_CARRIED_TEXT(GetMediumListRequest)
    QV_CARRIED_TEXT(NewCalibrationRequest)
    QV_CARRIED_TEXT(GetStatusRequest)
    QV_CARRIED_TEXT(CancelRequest)
    QV_CARRIED(NewCustomMediumRequest)
    QV_CARRIED_TEXT(GetMediumCategoryListRequest)
    QV_CARRIED_TEXT(NewProfileRequest)
    QV_CARRIED(GetProfileRequest)
    QV_CARRIED(SetProfileRequest)
    QV_CARRIED(SetAddress)
    QV_CARRIED(SynchronizeMediumList)
    QV_CARRIED_TEXT(DeleteCustomMediumRequest)
    QV_CARRIED_TEXT(SetMediumPropertiesRequest)
    QV_CARRIED(DeleteProfileRequest)
    QV_CARRIED_TEXT(GetMediumListVersionRequest)
    QV_CARRIED(GetThreadStatus)
    QV_CARRIED(GetMediumPropertiesRequest)
    QV_CARRIED(CancelSynchronize)
    QV_CARRIED(InternalGetProfile)
    QV_CARRIED_TEXT(InternalSetProfile)
    QV_CARRIED(InternalSynchMediumList)
    QV_CARRIED(ChangeLoadedPaperTypeRequest)
    QV_CARRIED(GetLoadedMedium)
    QV_CARRIED(CancelExport)
    QV_CARRIED_TEXT(GetQFXListRequest)
    QV_CARRIED(AddDeviceRequest)
    QV_CARRIED(RemoveDeviceRequest)
    QV_CARRIED(LaunchQFX)
    QV_CARRIED(LaunchQFXRequest)
    QV_CARRIED(LaunchChartool)
    QV_CARRIED(LaunchChartoolRequest)
    QV_CARRIED_TEXT(GetChartoolListRequest)
    QV_CARRIED(GetChartoolStatus)
    QV_CARRIED(AddChartRequest)
    QV_CARRIED(RemoveChartRequest)
    QV_CARRIED(SetDefaultPaperPresetRequest)
    QV_CARRIED(ShowSaveAsDialog)
    QV_CARRIED(TestExport)
    QV_CARRIED(InternalTestExport)

private:
    // Private, so outside code can neither delete the object nor put it on the stack; the bases
    // still reach it because the destructor is virtual.
    ~CTicketComm() override = default;
    // A request's text goes to result when the caller gave one.
    template <class Body> HRESULT Texted(BSTR* result, Body body) {
        return qv::Guard(kErrors, [&] {
            ticketcomm::TicketLink::Text text;
            const HRESULT hr = body(text);
            // The request has already run by now, and only handing over its text can fail. The
            // text is passed on whatever hr says, and a null result pointer just drops it.
            if (text && result && qv::ReturnText(*text, result) != S_OK) return E_OUTOFMEMORY;
            return hr;
        });
    }
    ticketcomm::TicketLink link_;
    qv::ObjectLog log_{"RAZAD.TicketComm"};
};

// Apartment threading matters to link_, which replaces its bound services and reuses its spare
// soap contexts without taking a lock.
const qv::ClassEntry kClasses[] = {{QV_CLASS_TicketComm, .threading = qv::Threading::Apartment,
                                    .create = &CTicketComm::CreateInstance,
                                    .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable}};
}  // namespace

QV_MODULE(.name = u"qvlcTicketLink", .classes = kClasses, .appId = &APPID_TicketLink, .appName = u"TicketLink",
          .typeLib = &LIBID_TicketLinkLib)
