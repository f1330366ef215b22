#include "WSSJobControl.h"
#include "SessionInfoWrapper.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "WssTickets.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/NonCopyable.h"
#include "common/cpMutex.h"

namespace wssjobs {
namespace {


constexpr qv::FailureCase kInitUnknown{.level = 3, .line = "%s() failed. Unknown exception thrown"};
constexpr qv::Boundary kInitBoundary =
    qv::TracedBoundary({.line = qv::kCPExceptionLine, .showThrown = true}, kInitUnknown, kInitUnknown);

// A forwarded operation answers the thrown code; the lines of its other
// failures name the interface's owner (Serve).
constexpr qv::Boundary kServeBoundary =
    qv::TracedBoundary({.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine}, {}, {});

// Setting the session ID passes its failure on to the caller; only a
// CPException is logged, anything else becomes the call's own failure.
constexpr char kSetSessionFailed[] =
    "WSSJobControl::SetSessionID call to remoteMember.SetSessionIDValueInContext() failed";
constexpr qv::FailureCase kSetSessionOther{.text = kSetSessionFailed};
constexpr qv::Boundary kSetSessionBoundary{
    .to = qv::FailureTo::Record,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    .standard = kSetSessionOther,
    .unknown = kSetSessionOther,
};

using Op = WSSJobControl::Op;
constexpr Op kCapabilities{"GetWorkflowCapabilities", "WSSJobControl", "GetWorkflowCapabilities", false, true};
constexpr Op kSubmit{"SubmitJob", "WSSJobControl", "SubmitJob", false, true};
constexpr Op kQuery{"QueryJobStatus", "WSSJobControl", "QueryJobStatus", true, true};
constexpr Op kCancel{"CancelJob", "WSSJobControl", "CancelJob", true, false};
constexpr Op kEndJob{"EndJob", "WSSJobControl", "EndJob", true, false};
constexpr Op kGetData{"GetData", "WSSJobControl", "GetData", false, false};
constexpr Op kSetData{"SetData", "WSSJobControl", "SetData()", false, true, true};
constexpr Op kSettable{"GetSettable", "WSSJobControl", "GetSettable()", false, false};
constexpr Op kEventCaps{"GetEventCapabilities", "WSSEventAccess", "GetEventCapabilities", false, false};
constexpr Op kSubscribeFor{"SubscribeForEvents", "WSSEventAccess", "SubscribeForEvents", false, false};
constexpr Op kResubscribe{"Resubscribe", "WSSEventAccess", "Resubscribe", false, false};
constexpr Op kUnsubscribeFor{"UnsubscribeForEvents", "WSSEventAccess", "UnsubscribeForEvents", false, false};

qv::Bstr Wide(const RmtString& s) { return qv::Bstr(qv::ToUtf16(s)); }

// What a lost session's answer left in the caller's out-slot goes before
// the second try writes it again.
void Free(BSTR* slot) {
    if (slot && *slot) {
        SysFreeString(*slot);
        *slot = nullptr;
    }
}
RmtString Narrow(const qv::Bstr& b) { return b.utf8(); }

// The forwarded operations' Entering and Exiting lines.
class Forwarded : qv::NonCopyable {
public:
    explicit Forwarded(const char* name) : name_(std::string("WSSJobControl::") + name) {
        QV_LOG(5, "%s - Entering", name_.c_str());
    }
    ~Forwarded() { QV_LOG(5, "%s - Exiting (res: %#x)", name_.c_str(), std::uncaught_exceptions() ? E_FAIL : S_OK); }

private:
    std::string name_;
};

}  // namespace

WSSJobControl::WSSJobControl() {
    QV_LOG(5, "%s - Entering", "WSSJobControl::WSSJobControl");
    base_ = std::make_unique<WSSBase>();
    QV_LOG(5, "%s - Exiting (res: %#x)", "WSSJobControl::WSSJobControl", 0);
}

WSSJobControl::~WSSJobControl() {
    ReleaseJobControl();
    base_.reset();
}

void WSSJobControl::ReleaseJobControl() {
    TraceScope scope("WSSJobControl::ReleaseJobControl", __LINE__, __FILE__);
    service_ = nullptr;
}

void WSSJobControl::Initialize(RmtString serviceAddress, RmtSessionInfo sessionInfo) {
    ISessionInfoWrapper* wrapper = sessionInfo.wrapper;
    const HRESULT result = qv::Guard(kInitBoundary, "WSSJobControl::Initialize", [&] {
        // The base's synthesizer serves this object's own ask as well.
        qv::ComPtr<IWFSynthesizer> synthesizer;
        base_->Initialize(serviceAddress, wrapper, synthesizer);
        if (!synthesizer && FAILED(qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer)))
            throw CPException("WSSJobControl::Initialize() could not create WFSynthesizer instance", E_FAIL);
        std::string id, address;
        if (!SplitServiceURI(serviceAddress, id, address))
            throw CPException("WSSBase::Initialize() fail spliting servID and servAddr", E_FAIL);
        qv::ComPtr<IUnknown> service;
        HRESULT hr = synthesizer->GetService(qv::Bstr(qv::ToUtf16(id)), qv::Bstr(qv::ToUtf16(address)), service.put());
        if (FAILED(hr) || !service) throw CPException("WSSJobControl::Initialize() fail on WFSynthesizer->GetService()", E_FAIL);
        service_ = service;
        if (wrapper) {
            qv::Bstr unused;
            wrapper->GetSessionID(unused.put());
        } else {
            QV_LOG(1, "WSSJobControl::Initialize(), passed a NULL session info smart pointer");
        }
    });
    if (FAILED(result)) throw CPException("WSSJobControl::Initialize() failed!", E_FAIL);
}

bool WSSJobControl::Renew() {
    try {
        return service_ && base_->Renew();
    } catch (...) {
        return false;
    }
}

template <class I>
bool WSSJobControl::Serve(const Op& op, bool retry, const std::function<HRESULT(I*, BSTR)>& call,
                          const std::function<bool()>& again) {
    const std::string traced = std::string("WSSJobControl::") + op.name;
    const std::string own = std::string(op.owner) + "::" + op.name;
    // A failure other than a CPException is told under the interface's owner.
    const std::string unknownLine = own + "() failed, unknown exception type.";
    qv::Boundary boundary = kServeBoundary;
    boundary.standard.line = boundary.unknown.line = unknownLine.c_str();
    bool ok = false;
    qv::Guard(boundary, traced.c_str(), [&]() -> HRESULT {
        std::u16string id;
        HRESULT hr = base_->ReadSessionID(id);
        if (FAILED(hr)) {
            QV_LOG(1, "%s(), failed to get session ID from SessionInfoWrapper", own.c_str());
            return hr;
        }
        qv::ComPtr<I> itf;
        if (!service_ || FAILED(hr = service_->QueryInterface(QV_IID_OF(I), itf.put_void()))) {
            if (!service_) hr = E_POINTER;
            if (op.throwsWithoutInterface) throw CPException(own + "() could not get interface IWSSJobControl", E_FAIL);
            return hr;
        }
        hr = call(itf.get(), qv::Bstr(SessionInfoTicket(id)));
        if (hr == flowsvc::kInvalidSession) {
            QV_LOG(2, "%s(), %s got SessionException, will try again", own.c_str(), op.said);
            if (retry && again) {
                StartSession();
                ok = again();
                if (op.lastTryLine && (!ok || !op.lastTryOnlyWhenFailed))
                    QV_LOG(2, "%s(), %s got SessionException, last try.", own.c_str(), op.said);
            }
        } else if (hr == flowsvc::kInvalidState) {
            QV_LOG(2, "%s(), %s got ServiceException", own.c_str(), op.said);
        } else {
            ok = SUCCEEDED(hr);
        }
        return hr;
    });
    return ok;
}

template <class I>
RmtString WSSJobControl::Text(const Op& op, bool retry, const std::function<HRESULT(I*, BSTR, BSTR*)>& call,
                              const std::function<RmtString()>& again) {
    RmtString result;
    std::function<bool()> retried;
    if (again) retried = [&] { result = again(); return !result.empty(); };
    Serve<I>(
        op, retry,
        [&](I* p, BSTR s) {
            qv::Bstr out;
            HRESULT hr = call(p, s, out.put());
            if (SUCCEEDED(hr)) result = Narrow(out);
            return hr;
        },
        retried);
    return result;
}

RmtString WSSJobControl::GetWorkflowCapabilities(RmtString request, bool retry) {
    return Text<IWSSJobControl>(
        kCapabilities, retry, [&](IWSSJobControl* p, BSTR s, BSTR* out) { return p->GetWorkflowCapabilities(s, Wide(request), out); },
        [&] { return GetWorkflowCapabilities(request, false); });
}

RmtString WSSJobControl::SubmitJob(RmtString intentTicket, bool retry) {
    return Text<IWSSJobControl>(
        kSubmit, retry, [&](IWSSJobControl* p, BSTR s, BSTR* out) { return p->SubmitJob(s, Wide(intentTicket), out); },
        [&] { return SubmitJob(intentTicket, false); });
}

RmtString WSSJobControl::QueryJobStatus(RmtString jobURI, bool retry) {
    return Text<IWSSJobControl>(
        kQuery, retry,
        [&](IWSSJobControl* p, BSTR s, BSTR* out) {
            return p->QueryJobStatus(s, qv::Bstr(QueryJobStatusDocument(qv::ToUtf16(jobURI))), out);
        },
        [&] { return QueryJobStatus(jobURI, false); });
}

void WSSJobControl::CancelJob(RmtString jobURI, RmtString cancelMessage, bool retry) {
    Serve<IWSSJobControl>(
        kCancel, retry,
        [&](IWSSJobControl* p, BSTR s) {
            return p->CancelJob(s, qv::Bstr(CancelJobDocument(qv::ToUtf16(jobURI), qv::ToUtf16(cancelMessage))));
        },
        [&] { CancelJob(jobURI, cancelMessage, false); return true; });
}

void WSSJobControl::EndJob(RmtString endJobRequest, bool retry) {
    Serve<IWSSJobControl>(
        kEndJob, retry, [&](IWSSJobControl* p, BSTR s) { return p->EndJob(s, Wide(endJobRequest)); },
        [&] { EndJob(endJobRequest, false); return true; });
}

RmtString WSSJobControl::GetData(RmtString xdmPath, RmtString prefixMap, BSTR* exceptionInfo, bool retry) {
    RmtString result;
    Serve<IWSSXDMAccess>(
        kGetData, retry,
        [&](IWSSXDMAccess* p, BSTR s) {
            qv::Bstr out;
            HRESULT hr = p->GetData(s, Wide(xdmPath), Wide(prefixMap), exceptionInfo, out.put());
            if (SUCCEEDED(hr)) result = AnswerUtf8(out.view());
            return hr;
        },
        [&] {
            Free(exceptionInfo);
            result = GetData(xdmPath, prefixMap, exceptionInfo, false);
            return !result.empty();
        });
    return result;
}

bool WSSJobControl::SetData(RmtString setDocument, bool failureDetails, BSTR* result, bool retry) {
    return Serve<IWSSXDMAccess>(
        kSetData, retry,
        [&](IWSSXDMAccess* p, BSTR s) {
            // The details slot is offered only when the caller wants details.
            qv::Bstr details;
            return p->SetData(s, Wide(setDocument), failureDetails ? details.put() : nullptr, result);
        },
        [&] {
            Free(result);
            return SetData(setDocument, failureDetails, result, false);
        });
}

RmtString WSSJobControl::GetSettable(bool retry) {
    return Text<IWSSXDMAccess>(
        kSettable, retry, [&](IWSSXDMAccess* p, BSTR s, BSTR* out) { return p->GetSettable(s, out); },
        [&] { return GetSettable(false); });
}

RmtString WSSJobControl::GetEventCapabilities(BSTR* exceptionInfo) {
    return Text<IWSSEventAccess>(
        kEventCaps, false, [&](IWSSEventAccess* p, BSTR s, BSTR* out) { return p->GetEventCapabilities(s, out, exceptionInfo); },
        nullptr);
}

RmtString WSSJobControl::SubscribeForEvents(RmtString subscription, BSTR* exceptionInfo) {
    return Text<IWSSEventAccess>(
        kSubscribeFor, false,
        [&](IWSSEventAccess* p, BSTR s, BSTR* out) { return p->SubscribeForEvents(s, Wide(subscription), out, exceptionInfo); },
        nullptr);
}

bool WSSJobControl::Resubscribe(RmtString subscriptionID, RmtString duration, BSTR* exceptionInfo) {
    return Serve<IWSSEventAccess>(
        kResubscribe, false,
        [&](IWSSEventAccess* p, BSTR s) { return p->Resubscribe(s, Wide(subscriptionID), Wide(duration), exceptionInfo); },
        nullptr);
}

bool WSSJobControl::UnsubscribeForEvents(RmtString subscriptionID, BSTR* exceptionInfo) {
    return Serve<IWSSEventAccess>(
        kUnsubscribeFor, false,
        [&](IWSSEventAccess* p, BSTR s) { return p->UnsubscribeForEvents(s, Wide(subscriptionID), exceptionInfo); },
        nullptr);
}

void WSSJobControl::SetSessionID(RmtString sessionID) {
    Forwarded trace("SetSessionID");
    qv::FailureRecord failure;
    const HRESULT hr = qv::Guard(kSetSessionBoundary, "WSSJobControl::SetSessionID", failure, [&] {
        qv::ComPtr<ISessionInfoWrapper> wrapper = base_->GetSessionInfo();
        if (!wrapper || FAILED(wrapper->SetSessionID(Wide(sessionID)))) throw CPException(kSetSessionFailed, E_FAIL);
    });
    if (failure.failed) throw CPException(failure.text, hr);
}

RmtString WSSJobControl::StartSession() {
    Forwarded trace("StartSession");
    return base_->StartSession(base_->GetSessionInfo().get());
}

void WSSJobControl::EndSession() {
    Forwarded trace("EndSession");
    base_->EndSession();
}

RmtString WSSJobControl::Subscribe(RmtString subscriptionInfo, RmtString filterProperties, RmtString consumerInterface) {
    Forwarded trace("Subscribe");
    return base_->Subscribe(subscriptionInfo, filterProperties, consumerInterface, true);
}

void WSSJobControl::Unsubscribe(RmtString subscriptionID) {
    Forwarded trace("Unsubscribe");
    base_->Unsubscribe(subscriptionID, true);
}

RemoteArray* WSSJobControl::GetSupportedEvents() {
    Forwarded trace("GetSupportedEvents");
    return base_->GetSupportedEvents(true);
}

RemoteArray* WSSJobControl::GetEventProperties(RmtString eventName) {
    Forwarded trace("GetEventProperties");
    return base_->GetEventProperties(eventName, true);
}

}  // namespace wssjobs
