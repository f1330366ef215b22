// The work of "RAZAD.TicketComm": the printer's two services, each request's
// exchange with them and what it writes back into the caller's container.
// One caller at a time (the object is apartment-bound); only the worker
// record is shared with a worker thread.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Ticket.h"
#include "WorkerStatus.h"
#include "com/owners.h"

struct soap;
struct IXMLNodeTree;

namespace ticketcomm {

class TicketLink {
public:
    // Each answers the call's HRESULT; text, when set, is its result.
    using Text = std::optional<std::u16string>;

    HRESULT SetAddress(IUnknown* params);
    HRESULT GetMediumCategoryListRequest(IUnknown* params, Text& text);
    HRESULT GetMediumListRequest(IUnknown* params, Text& text);
    HRESULT GetMediumPropertiesRequest(IUnknown* params);
    HRESULT GetMediumListVersionRequest(IUnknown* params, Text& text);
    HRESULT GetLoadedMedium(IUnknown* params);
    HRESULT ChangeLoadedPaperTypeRequest(IUnknown* params);
    HRESULT SetDefaultPaperPresetRequest(IUnknown* params);

    // Custom media and profiles (TicketMedia.cpp): each changes the printer's
    // catalogue and, once the printer takes it, the queues' paper lists.
    HRESULT NewCustomMediumRequest(IUnknown* params);
    HRESULT DeleteCustomMediumRequest(IUnknown* params, Text& text);
    HRESULT SetMediumPropertiesRequest(IUnknown* params, Text& text);
    // Every profile of a medium in the container's "OriginalList".
    HRESULT DeleteProfileRequest(IUnknown* params);
    // One profile; outcome gets the printer's literal.
    HRESULT InternalDeleteProfileRequest(IUnknown* params, Text& text, std::string& outcome);
    HRESULT GetThreadStatus(IUnknown* params);

    // Calibration and profiling runs on the printer, named by the
    // OperationId of their starting answer (TicketCalibration.cpp).
    HRESULT NewCalibrationRequest(IUnknown* params, Text& text);
    HRESULT GetStatusRequest(IUnknown* params, Text& text);
    HRESULT CancelRequest(IUnknown* params, Text& text);
    HRESULT NewProfileRequest(IUnknown* params, Text& text);

    // A cancel request written into the worker's "internalStatus".
    HRESULT Cancel(IUnknown* params, const char* name, int code);
    HRESULT CancelSynchronize(IUnknown* params) { return Cancel(params, "CTicketComm::CancelSynchronize", kCancelSync); }
    HRESULT CancelExport(IUnknown* params) { return Cancel(params, "CTicketComm::CancelExport", kCancelExport); }
    // Runs body on a worker with a container of its own, holding "host" and
    // keys copied from the caller's: "RUNNING", or "BUSY" and E_FAIL while
    // the last worker still runs (which then keeps its record).
    HRESULT StartWorker(IUnknown* params, const char* name, const std::string& operation,
                        std::initializer_list<const char16_t*> keys, WorkerStatus::Body body);
    // A request this object does not carry yet: "ERROR" and E_NOTIMPL.
    HRESULT NotCarried(IUnknown* params, const char* name);

    WorkerStatus& worker() { return worker_; }

    // The colour tools' device and chart lists in their content archives,
    // and the QFX launch's staging (QfxLists.cpp, QfxLaunch.cpp, ChartList.cpp).
    HRESULT GetQFXListRequest(IUnknown* params, Text& text);
    HRESULT AddDeviceRequest(IUnknown* params);
    HRESULT RemoveDeviceRequest(IUnknown* params);
    HRESULT LaunchQFX(IUnknown* params);
    HRESULT LaunchQFXRequest(IUnknown* params);
    HRESULT GetChartoolListRequest(IUnknown* params, Text& text);
    HRESULT AddChartRequest(IUnknown* params);
    HRESULT RemoveChartRequest(IUnknown* params);

    // The chart tool's runs on the colour-workflow engine and their progress
    // (ChartTool.cpp, ChartToolEvents.cpp).
    HRESULT LaunchChartool(IUnknown* params);
    HRESULT LaunchChartoolRequest(IUnknown* params);
    HRESULT GetChartoolStatus(IUnknown* params);

    // --- Profile transfer and the queues' paper lists in step
    // (ProfileTransfer.cpp, MediumSync.cpp). The Internal* methods are the
    // workers' bodies; the others check their keys and start a worker.
    HRESULT InternalGetProfile(IUnknown* params);
    HRESULT InternalSetProfile(IUnknown* params, Text& text);
    HRESULT InternalSynchMediumList(IUnknown* params);
    HRESULT GetProfileRequest(IUnknown* params);
    HRESULT SetProfileRequest(IUnknown* params);
    // The user's choice of an output file ("MIMEType" "tiff" or text) as "OutputFile".
    HRESULT ShowSaveAsDialog(IUnknown* params);
    HRESULT SynchronizeMediumList(IUnknown* params);
    // The firmware revision into "FWVersion" (TestExport.cpp).
    HRESULT InternalTestExport(IUnknown* params);
    HRESULT TestExport(IUnknown* params);
    // Every queue of the device of the container's "FriendlyName" brought
    // in step with the printer's list (after a change of the printer's
    // catalogue); failures are logged only.
    void FollowCatalogue(IUnknown* params);
    // The printer's profile of a medium for the container's "ProfilingKey."
    // keys: S_OK with the bytes, S_FALSE with the printer's refusal in
    // outcome; throws Failed.
    HRESULT FetchProfile(IUnknown* params, const std::string& mediumId, std::string& bytes, std::string& outcome);
    // Every profile of medium (or the one of the container's gloss
    // enhancer) into folder, named by its iccName.
    HRESULT ProfilesInto(Ticket& t, const std::string& medium, const std::string& folder);

    enum class Service { Management, Calibration, Remote };
    // The exchange through the bound service; the wrapper's result.
    HRESULT Send(Service service, const char* operationPath, const std::string& request, std::u16string& answer);

    // The medium list's exchange: the answer's text and the tree the
    // wrapper parsed it into, so that the list is not parsed again.
    HRESULT SendForTree(Service service, const char* operationPath, const std::string& request, std::u16string& answer,
                        qv::ComPtr<IXMLNodeTree>& tree);

    // gSOAP contexts kept between requests; one for each request under way.
    class Contexts {
    public:
        Contexts() = default;
        ~Contexts();
        Contexts(const Contexts&) = delete;
        Contexts& operator=(const Contexts&) = delete;
        struct soap* Take();
        void Give(struct soap* soap);

    private:
        std::vector<struct soap*> spare_;
    };
    Contexts& contexts() { return contexts_; }

private:
    // The bound service's wrapper; null before SetAddress has succeeded.
    IDispatch* Bound(Service service) const;
    struct Services {
        qv::ComPtr<IDispatch> management, calibration, remote;
    };
    // The loaded source (0: none loaded) and its media type; throws on a
    // failed query.
    int LoadedTray(std::string& mediaType);

    Services services_;
    Contexts contexts_;
    WorkerStatus worker_;
};

// The revision of the device data's system component; nullopt without one.
std::optional<std::string> FirmwareRevision(const std::string& xml);

}  // namespace ticketcomm
