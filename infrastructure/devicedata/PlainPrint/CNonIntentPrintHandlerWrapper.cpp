#include "CNonIntentPrintHandlerWrapper.h"

#include <ctime>
#include <exception>
#include "DataAccessor.h"
#include "LoadableModule.h"
#include "MethodTrace.h"
#include "PlainPrintPaths.h"
#include "common/Component.h"

namespace plainprint {

CNonIntentPrintHandlerWrapper::CNonIntentPrintHandlerWrapper()
    : jobCompleted_([this](CPThread& thread) { return ThreadProcJobCompleted(thread); }),
      jobCanceled_([this](CPThread& thread) { return ThreadProcJobCanceled(thread); }) {}

CNonIntentPrintHandlerWrapper::~CNonIntentPrintHandlerWrapper() {
    jobCompleted_.Stop(10);
    jobCanceled_.Stop(10);
    subscribers_.Clear();
}

std::u16string CNonIntentPrintHandlerWrapper::WatchedEvent() const {
    std::lock_guard<std::mutex> hold(watchedLock_);
    return watchedEvent_;
}

int32_t CNonIntentPrintHandlerWrapper::ThreadProcJobCompleted(CPThread& thread) {
    return WatchJobEvent(thread, [this] { return WatchedEvent(); }, [this] { NotifyEvent(kJobCompleted); });
}

int32_t CNonIntentPrintHandlerWrapper::ThreadProcJobCanceled(CPThread& thread) {
    return WatchJobEvent(thread, [this] { return WatchedEvent(); }, [this] { NotifyEvent(kJobCanceled); });
}

HRESULT CNonIntentPrintHandlerWrapper::NotifyEvent(const WatchedJobEvent& event) {
    return subscribers_.Notify(event.eventName, [&] {
        return JobEventDocument(event, Property(u"WSS_ServiceID").value_or(u""),
                                Property(u"WSS_ServiceAddress").value_or(u""), JobTimeStamp(std::time(nullptr)));
    });
}

// --- ILoadableModule -------------------------------------------------------------

namespace {
// Start's boundary: a failure's own code, a standard exception's fixed one.
const qv::Boundary kStart{
    .to = qv::FailureTo::Nowhere,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    .standard = {.code = QV_E_STDEXCEPTION, .line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode},
    .unknown = {.code = E_UNEXPECTED, .line = qv::kUnexpectedLine},
};
}  // namespace

HRESULT CNonIntentPrintHandlerWrapper::Init(BSTR) {
    qv::MethodTrace trace("CNonIntentPrintHandlerWrapper::Init");
    jobCompleted_.SetResult(0);
    jobCanceled_.SetResult(0);
    return trace.Exit(S_OK);
}

HRESULT CNonIntentPrintHandlerWrapper::Start() {
    return qv::Guard(kStart, "CNonIntentPrintHandlerWrapper::Start", [&] {
        for (CPThread* watcher : {&jobCompleted_, &jobCanceled_}) {
            if (watcher->Result() == 0) continue;
            const HRESULT hr = watcher->Start();
            if (FAILED(hr)) qv::Fail(hr, "Could not start a job watcher");
        }
        return S_OK;
    });
}

HRESULT CNonIntentPrintHandlerWrapper::Stop() {
    qv::MethodTrace trace("CNonIntentPrintHandlerWrapper::Stop");
    jobCompleted_.Stop(10);
    jobCanceled_.Stop(10);
    return trace.Exit(S_OK);
}

// --- IJobHandler -----------------------------------------------------------------

HRESULT CNonIntentPrintHandlerWrapper::RetrieveJobEvents(BSTR* jobEvents) { return JobHandler::RetrieveJobEvents(jobEvents); }

HRESULT CNonIntentPrintHandlerWrapper::GetWorkflowCapabilities(BSTR workflowID, BSTR* capabilitiesTicket) {
    qv::MethodTrace trace("CNonIntentPrintHandlerWrapper::GetWorkflowCapabilities");
    if (capabilitiesTicket) *capabilitiesTicket = nullptr;
    if (!description) return trace.Exit(E_FAIL);
    qv::ComPtr<IXDMAccess> xdm;
    const HRESULT hr = description.As(xdm);
    if (FAILED(hr) || !xdm) {
        QV_LOG(1, "%s - Could not get IXDMAccess interface (result: %#x)", trace.name(), static_cast<unsigned>(hr));
        return trace.Exit(E_FAIL);
    }
    const std::u16string path = CapabilitiesPath(qv::View(workflowID));
    return trace.Exit(xdm->GetData(qv::MakeBstr(path).get(), nullptr, nullptr, capabilitiesTicket));
}

HRESULT CNonIntentPrintHandlerWrapper::SubmitJob(BSTR, BSTR*) { return QV_E_NOTSUPPORTED; }
HRESULT CNonIntentPrintHandlerWrapper::QueryJobStatus(BSTR, BSTR*) { return QV_E_NOTSUPPORTED; }
HRESULT CNonIntentPrintHandlerWrapper::CancelJob(BSTR) { return QV_E_NOTSUPPORTED; }
HRESULT CNonIntentPrintHandlerWrapper::EndJob(BSTR) { return QV_E_NOTSUPPORTED; }

// --- IPUComBaseEvent, IPUComBaseClient ---------------------------------------------

HRESULT CNonIntentPrintHandlerWrapper::Subscribe(BSTR, BSTR, BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::Unsubscribe(BSTR, BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::GetSupportedEvents(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::GetSubscriptionIDList(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::GetSubscriptionDetails(BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::GetEventProperties(BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::GetEventSystemCapabilities(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CNonIntentPrintHandlerWrapper::Deliver(BSTR, BSTR*) { return E_NOTIMPL; }

}  // namespace plainprint
