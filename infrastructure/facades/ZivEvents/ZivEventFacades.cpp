/*
 * Turns the calls of five COM interfaces into subscribe, renew, unsubscribe and capability calls
 * on the event manager, told apart there by the type texts "BSI", "XDM", "SOF" and "TIM". A
 * forwarding method first gives itself valid places for results, then runs its work inside a guard
 * that answers exceptions with a result code, and returns the manager's result. The two timer
 * facades share "TIM": one works out a renewal from a schedule's end time, the other passes on the
 * duration it is given. A few methods only give a fixed answer and never reach the manager.
 */
#include "ZivEventFacades.h"

#include "Events.h"
#include "TicketInterfaces.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace zivevents {
namespace {

const qv::TraceTable kTrace{3, "Entering %s::%s", "Leaving %s::%s"};

// Whatever escapes a method body is answered with code and reported with
// the method's own failure text, which the guard takes as its name.
constexpr qv::FailureCase Answered(HRESULT code) { return {.code = code, .text = "%s"}; }
// The error source is kept by address, so it must have static storage, which the constexpr
// boundaries below need as well.
constexpr qv::Boundary Protected(const qv::ErrorSource& where, HRESULT code) {
    return {.errors = &where, .thrown = Answered(code), .standard = Answered(code), .unknown = Answered(code)};
}
constexpr qv::Boundary kManagerBoundary = Protected(kManagerErrors, kUnexpected);
constexpr qv::Boundary kAccessBoundary = Protected(kAccessErrors, kUnexpected);
constexpr qv::Boundary kSoftwareBoundary = Protected(kSoftwareErrors, kUnexpected);
constexpr qv::Boundary kTimerBoundary = Protected(kTimerErrors, kUnexpected);
// The extended timer answers an exception with the standard E_UNEXPECTED, the other four with the
// module's own kUnexpected.
constexpr qv::Boundary kTimerExBoundary = Protected(kTimerExErrors, E_UNEXPECTED);

// The caller's exception document, or a local one when the caller gave no place for it.
class ExceptionOut {
public:
    // The place is overwritten, not freed: it is an out parameter, whose content on entry means
    // nothing under COM rules. With a caller's place local_ stays null, and the destructor's
    // SysFreeString does nothing; the text then belongs to the caller.
    explicit ExceptionOut(BSTR* caller) : out_(caller ? caller : &local_) { *out_ = nullptr; }
    ~ExceptionOut() { SysFreeString(local_); }
    // A copy would point into the other object's local_ and free the same text twice.
    ExceptionOut(const ExceptionOut&) = delete;
    ExceptionOut& operator=(const ExceptionOut&) = delete;
    BSTR* get() { return out_; }
    std::string Text() const { return *out_ ? qv::ToUtf8(qv::View(*out_)) : std::string(); }

private:
    BSTR local_ = nullptr;
    BSTR* out_;
};

// A result place that is never null; whatever the caller gave is cleared first.
BSTR* ResultOut(BSTR* caller, BSTR* local) {
    // When local is chosen, whoever passed it must free it after the call; when it is not, it
    // stays null and freeing it is harmless. So the methods below free it without asking which was
    // used.
    BSTR* out = caller ? caller : local;
    *out = nullptr;
    return out;
}

// The document as the accessor reads it: an empty text when it is not
// well-formed, the text unchecked when no accessor can be made.
std::u16string Checked(std::u16string doc) {
    try {
        qv::ComPtr<IXMLSimpleAccessor> xml;
        if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, xml)) || !xml) {
            QV_LOG(4, "Failed to create an instance of XMLSimpleAccessor");
            return doc;
        }
        // This matters because DeviceSubscription inserts the caller's filter as it stands: a
        // filter with an unclosed element spoils the whole document. Anything but S_OK counts as
        // refused, even other success codes.
        if (xml->LoadXML(qv::MakeBstr(doc)) != S_OK) {
            QV_LOG(4, "XML is not properly formatted");
            return {};
        }
        return doc;
    } catch (...) {
        QV_LOG(4, "Unknown exception occured");
        // Empty here too, so that Subscribe answers kNoSubscription and not the guard's
        // kUnexpected.
        return {};
    }
}

// A renewal (with a duration) or an end (without) of the caller's
// subscription of type, the manager's exception document handed back.
HRESULT RenewOrEnd(const qv::Boundary& where, IEventManagerEx* em, const char16_t* type, BSTR id, const BSTR* duration,
                   BSTR* exceptionInfo, const char* failed, const char* unexpected) {
    // The duration comes as a pointer to a BSTR so that a null BSTR still means a renewal; only a
    // null pointer selects the end. A failure code from the manager is logged with the text failed
    // and returned unchanged, while the text unexpected serves only for exceptions.
    return qv::Guard(where, unexpected, [&] {
        ExceptionOut exc(exceptionInfo);
        HRESULT r = duration ? em->RenewSubscription(qv::MakeBstr(type), id, *duration, exc.get())
                             : em->Unsubscribe(qv::MakeBstr(type), id, exc.get());
        if (FAILED(r)) QV_LOG(1, "%s", failed);
        return r;
    });
}

}  // namespace

qv::ComPtr<IEventManagerEx> ConnectManager() {
    qv::ComPtr<IEventManagerEx> em;
    HRESULT hr = qv::CreateByProgId(VIPROGID_EventMgr, em);
    if (FAILED(hr) || !em) {
        QV_LOG(1, "ZIVEventManager::Constructor: Error creating mEventManager reference.");
        // A success code without an object becomes E_NOINTERFACE, so the exception never carries a
        // success.
        qv::Fail(FAILED(hr) ? hr : E_NOINTERFACE, "ZIVEventManager::Constructor: Error creating mEventManager reference.");
    }
    return em;
}

// ---- "BSI" ----------------------------------------------------------------------

HRESULT CEventManager::ListSupported(BSTR* pEventList) {
    // COM wants out parameters set even on failure, or the caller might free a stray pointer.
    if (pEventList) *pEventList = nullptr;
    return E_NOTIMPL;
}

HRESULT CEventManager::SubscribeEvents(BSTR, BSTR* subscriptionResponse) {
    if (subscriptionResponse) *subscriptionResponse = nullptr;
    return E_NOTIMPL;
}

HRESULT CEventManager::Subscribe(IUnknown* pService, BSTR event, BSTR filter, BSTR consumerInterface, BSTR* subscriptionId) {
    BSTR unused = nullptr;
    // Done before the guard, so the caller's id is null on every early return below.
    BSTR* id = ResultOut(subscriptionId, &unused);
    HRESULT hr = qv::Guard(kManagerBoundary, "ZIVEventManager::Subscribe: Unknown exception occurred", [&]() -> HRESULT {
        if (!pService) {
            QV_LOG(1, "ZIVEventManager::Subscribe: Invalid Service Object");
            return kNoService;
        }
        if (qv::View(event).empty()) {
            QV_LOG(1, "ZIVEventManager::Subscribe: Invalid BSI event name");
            return kNoSubscription;
        }
        if (qv::View(consumerInterface).empty()) {
            QV_LOG(1, "ZIVEventManager::Subscribe: Invalid BSI Consumer interface");
            return kNoSubscription;
        }
        // The event and consumer are tested before this because the builder would accept empty
        // ones and still give a well-formed document, which Checked could not tell from a good
        // one.
        std::u16string doc = Checked(DeviceSubscription(qv::View(event), qv::View(filter), qv::View(consumerInterface)));
        if (doc.empty()) {
            QV_LOG(1, "ZIVEventManager::Subscribe: Error - error building subscriptionInfo xml.");
            return kNoSubscription;
        }
        // This interface has no parameter for the exception document, so a local one takes it and
        // is freed when the body ends.
        ExceptionOut exc(nullptr);
        HRESULT r = em_->Subscribe(pService, qv::MakeBstr(doc), qv::MakeBstr(u"BSI"), exc.get(), id);
        if (FAILED(r)) QV_LOG(1, "ZIVEventManager::Subscribe: Error - call to EM Subscribe() failed.");
        return r;
    });
    // Outside the guarded body, so it is also reached when the body threw.
    SysFreeString(unused);
    return hr;
}

HRESULT CEventManager::Unsubscribe(BSTR subscriptionId) {
    return qv::Guard(kManagerBoundary, "ZIVEventManager::Unsubscribe-- Unknown exception occurred", [&] {
        ExceptionOut exc(nullptr);
        HRESULT hr = em_->Unsubscribe(qv::MakeBstr(u"BSI"), subscriptionId, exc.get());
        if (FAILED(hr)) {
            QV_LOG(1, "ZIVEventManager::Unsubscribe: Error calling Unsubscribe()");
            // The caller gets only the result code, so the log is the one place where the
            // manager's explanation is kept.
            if (!exc.Text().empty()) QV_LOG(1, "ZIVEventManager::Unsubscribe: Exception info is: %s.", exc.Text().c_str());
        }
        return hr;
    });
}

HRESULT CEventManager::GetEventCapabilities(BSTR* pEventCapabilities) {
    BSTR unused = nullptr;
    BSTR* caps = ResultOut(pEventCapabilities, &unused);
    HRESULT hr = qv::Guard(kManagerBoundary, "ZIVEventManager::GetEventCapabilities-- Unknown exception occurred", [&] {
        ExceptionOut exc(nullptr);
        // No service is named here, unlike the "XDM" counterpart below, which passes the caller's.
        HRESULT r = em_->GetEventCapabilities(nullptr, qv::MakeBstr(u"BSI"), exc.get(), caps);
        if (FAILED(r)) {
            QV_LOG(1, "ZIVEventManager::GetEventCapabilities-- Error calling GetEventCapabilities()");
            if (!exc.Text().empty())
                QV_LOG(1, "ZIVEventManager::GetEventCapabilities-- Exception info is: %s.", exc.Text().c_str());
        }
        return r;
    });
    SysFreeString(unused);
    return hr;
}

// ---- "XDM" ----------------------------------------------------------------------

HRESULT CEventAccess::GetEventCapabilities(IUnknown* pService, BSTR* exceptionInfo, BSTR* eventCapabilitiesTicket) {
    BSTR unused = nullptr;
    BSTR* caps = ResultOut(eventCapabilitiesTicket, &unused);
    HRESULT hr = qv::Guard(kAccessBoundary, "CEventAccess::GetEventCapabilities--Unknown exception occurred", [&] {
        ExceptionOut exc(exceptionInfo);
        HRESULT r = em_->GetEventCapabilities(pService, qv::MakeBstr(u"XDM"), exc.get(), caps);
        // Stricter than the other calls: any result but S_OK, other success codes included,
        // reaches the caller as E_FAIL, and the manager's own code is not passed on.
        if (r != S_OK) {
            QV_LOG(1, "CEventAccess::GetEventCapabilities--Error calling EventMgr's GetEventCap()");
            return E_FAIL;
        }
        return r;
    });
    SysFreeString(unused);
    return hr;
}

HRESULT CEventAccess::SubscribeForEvents(IUnknown* pService, BSTR eventSubscription, BSTR* exceptionInfo,
                                         BSTR* subscriptionResultTicket) {
    BSTR unused = nullptr;
    BSTR* result = ResultOut(subscriptionResultTicket, &unused);
    HRESULT hr = qv::Guard(kAccessBoundary, "CEventAccess::SubscribeForEvents: Unknown exception occurred", [&]() -> HRESULT {
        // Made before the service is checked, so the caller's exceptionInfo is null and not stray
        // when kNoService is returned.
        ExceptionOut exc(exceptionInfo);
        if (!pService) {
            QV_LOG(1, "CEventAccess::SubscribeForEvents: Invalid Service Object");
            return kNoService;
        }
        HRESULT r = em_->Subscribe(pService, eventSubscription, qv::MakeBstr(u"XDM"), exc.get(), result);
        if (FAILED(r)) QV_LOG(1, "CEventAccess::SubscribeForEvents: Error calling EventMgr's SubscribeForEvents()");
        return r;
    });
    SysFreeString(unused);
    return hr;
}

HRESULT CEventAccess::Resubscribe(IUnknown*, BSTR subscriptionId, BSTR duration, BSTR* exceptionInfo) {
    // The service goes unused; type and id are all the manager is given to find the subscription.
    // The address of duration is never null, which is what makes this a renewal.
    return RenewOrEnd(kAccessBoundary, em_.get(), u"XDM", subscriptionId, &duration, exceptionInfo,
                      "CEventAccess::Resubscribe: Error calling EventMgr's Resubscribe()",
                      "Unknown exception occurred in CEventAccess::Resubscribe");
}

HRESULT CEventAccess::UnsubscribeForEvents(IUnknown*, BSTR subscriptionId, BSTR* exceptionInfo) {
    // The null duration makes this an end rather than a renewal.
    return RenewOrEnd(kAccessBoundary, em_.get(), u"XDM", subscriptionId, nullptr, exceptionInfo,
                      "CEventAccess::UnsubscribeForEvents: Error calling EventMgr's UnsubscribeForEvents()",
                      "CEventAccess::UnsubscribeForEvents: Unknown exception");
}

// ---- "SOF" ----------------------------------------------------------------------

HRESULT CSoftwareEvent::Subscribe(BSTR subscriptionInfo, BSTR* exceptionInfo, BSTR* subscriptionId) {
    BSTR unused = nullptr;
    BSTR* id = ResultOut(subscriptionId, &unused);
    HRESULT hr = qv::Guard(kSoftwareBoundary, "ZIVEventManager::Subscribe: Unknown exception occurred", [&]() -> HRESULT {
        ExceptionOut exc(exceptionInfo);
        // The caller supplies the finished document here, so it is only tested for being empty;
        // unlike the device facade, nothing is built or run through Checked.
        if (qv::View(subscriptionInfo).empty()) {
            QV_LOG(1, "ZIVEventManager::Subscribe: Error - error building subscriptionInfo xml.");
            return kNoSubscription;
        }
        // The null service marks a subscription that is tied to no device object.
        HRESULT r = em_->Subscribe(nullptr, subscriptionInfo, qv::MakeBstr(u"SOF"), exc.get(), id);
        if (FAILED(r)) QV_LOG(1, "ZIVEventManager::Subscribe: Error - call to EM Subscribe() failed.");
        return r;
    });
    SysFreeString(unused);
    return hr;
}

HRESULT CSoftwareEvent::Unsubscribe(BSTR subscriptionId, BSTR* exceptionInfo) {
    return RenewOrEnd(kSoftwareBoundary, em_.get(), u"SOF", subscriptionId, nullptr, exceptionInfo,
                      "ZIVEventManager::Unsubscribe: Error calling Unsubscribe()",
                      "ZIVEventManager::Unsubscribe: Unknown exception occurred");
}

HRESULT CSoftwareEvent::Resubscribe(BSTR subscriptionId, BSTR agingVal, BSTR* exceptionInfo) {
    // agingVal is handed over as the new duration without being parsed here.
    return RenewOrEnd(kSoftwareBoundary, em_.get(), u"SOF", subscriptionId, &agingVal, exceptionInfo,
                      "ZIVEventManager::Resubscribe: Error calling Resubscribe()",
                      "ZIVEventManager::Resubscribe: Unknown exception occurred");
}

// ---- "TIM" ----------------------------------------------------------------------

HRESULT CTimerZIV::Register(BSTR* pclientID) {
    // Every client gets this same text in place of an id. The methods below leave their client id
    // parameter unnamed, so no caller has to register first, and Unregister has nothing to undo.
    return qv::Guard(kTimerBoundary, "CTimerZIV::Register: Unknown exception occurred",
                     [&] { return qv::ReturnText(u"Timer is no more dependent on clientID", pclientID); });
}

HRESULT CTimerZIV::Unregister(BSTR) { return S_OK; }

HRESULT CTimerZIV::Schedule(BSTR, BSTR scheduleInfo, ULONG*, BSTR* pscheduleID) {
    BSTR unused = nullptr;
    BSTR* id = ResultOut(pscheduleID, &unused);
    HRESULT hr = qv::Guard(kTimerBoundary, "CTimerZIV::Schedule: Unknown exception occurred", [&] {
        ExceptionOut exc(nullptr);
        // The schedule document goes to the manager unread; only ModifyEvent looks inside one.
        return em_->Subscribe(nullptr, scheduleInfo, qv::MakeBstr(u"TIM"), exc.get(), id);
    });
    SysFreeString(unused);
    return hr;
}

HRESULT CTimerZIV::Unschedule(BSTR, BSTR scheduleID) {
    qv::Trace trace(kTrace, "CTimerZIV", "Unschedule");
    return qv::Guard(kTimerBoundary, "CTimerZIV::Unschedule: Unknown exception occurred", [&] {
        ExceptionOut exc(nullptr);
        return em_->Unsubscribe(qv::MakeBstr(u"TIM"), scheduleID, exc.get());
    });
}

HRESULT CTimerZIV::EnumerateScheduledEvents(BSTR, BSTR* pscheduleIDList) {
    // Callers see success with a null list, so they must accept null as "nothing to report";
    // GetScheduleInfo answers the same way.
    if (pscheduleIDList) *pscheduleIDList = nullptr;
    return S_OK;
}

HRESULT CTimerZIV::GetScheduleInfo(BSTR, BSTR, BSTR* pscheduleInfo) {
    if (pscheduleInfo) *pscheduleInfo = nullptr;
    return S_OK;
}

// Only the end time of the new schedule takes effect: it is turned into the time left from now,
// and the existing subscription is renewed for that long under the same id. Other changes in
// scheduleInfo are not passed on.
HRESULT CTimerZIV::ModifyEvent(BSTR, BSTR scheduleID, BSTR scheduleInfo, ULONG*) {
    qv::Trace trace(kTrace, "CTimerZIV", "ModifyEvent");
    return qv::Guard(kTimerBoundary, "CTimerZIV::ModifyEvent: Unknown exception occurred", [&]() -> HRESULT {
        qv::ComPtr<IXMLSimpleAccessor> xml;
        if (qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, xml) != S_OK || !xml) return E_FAIL;
        if (xml->LoadXML(scheduleInfo) != S_OK) return E_FAIL;
        qv::Bstr end;
        if (xml->XMLGet(qv::MakeBstr(u"//ScheduleInfo/Aging/EndDateTime"), 4, end.put()) != S_OK) return E_FAIL;
        std::u16string duration;
        // Without an end time the duration stays empty, and the renewal is still sent with that
        // empty text.
        if (!qv::View(end.get()).empty()) {
            // Read once and used for both the year limit and the time left, so the two cannot
            // disagree around a change of year.
            auto now = std::chrono::system_clock::now();
            std::time_t seconds = std::chrono::system_clock::to_time_t(now);
            std::tm local{};
            localtime_r(&seconds, &local);
            std::tm at{};
            // tm_year counts from 1900, so 126 stands for 2026 and an end in 2025 is refused here
            // already.
            if (!ParseEndTime(qv::View(end.get()), local.tm_year + 1900, &at)) return E_FAIL;
            // An end earlier this year passes the parser and is refused here. With now at 12:00:00
            // and an end at 13:30:00 the same day, duration becomes "P0Y0M0DT1H30M0S".
            if (!DurationUntil(at, now, &duration)) return E_FAIL;
        }
        ExceptionOut exc(nullptr);
        return em_->RenewSubscription(qv::MakeBstr(u"TIM"), scheduleID, qv::MakeBstr(duration), exc.get());
    });
}

// ---- "TIM", with the exception document -----------------------------------------

namespace {

// An exception inside an extended timer call: the caller reads "Unknown Error".
template <class F> HRESULT TimerExCall(BSTR* exceptionInfo, F&& body) noexcept {
    // Tells an exception from a failure code: when the body returns a failure, threw is false and
    // the manager's own exception document is left for the caller.
    bool threw = true;  // until the body returns
    HRESULT hr = qv::Guard(kTimerExBoundary, "Unknown Error", [&] {
        HRESULT r = body();
        threw = false;
        return r;
    });
    if (threw && exceptionInfo) {
        // The manager may have stored a document before the exception, so that one is freed first.
        // This relies on the calling method having built its ExceptionOut beforehand, which set
        // the place to null; without that a stray pointer would be freed.
        SysFreeString(*exceptionInfo);
        *exceptionInfo = SysAllocString(u"Unknown Error");
    }
    return hr;
}

}  // namespace

HRESULT CZIVTimerEx::Subscribe(BSTR scheduleInfo, BSTR* exceptionInfo, BSTR* pscheduleID) {
    BSTR unused = nullptr;
    BSTR* id = ResultOut(pscheduleID, &unused);
    // Built outside TimerExCall because it must clear the caller's place before that function may
    // free what is there. It frees only its own local text, so "Unknown Error" survives its
    // destructor.
    ExceptionOut exc(exceptionInfo);
    HRESULT hr = TimerExCall(exceptionInfo, [&] { return em_->Subscribe(nullptr, scheduleInfo, qv::MakeBstr(u"TIM"), exc.get(), id); });
    SysFreeString(unused);
    return hr;
}

HRESULT CZIVTimerEx::Unsubscribe(BSTR scheduleID, BSTR* exceptionInfo) {
    qv::Trace trace(kTrace, "CASITimerEx", "Unsubscribe");
    ExceptionOut exc(exceptionInfo);
    // MakeBstr is called inside the body, so an exception from it is answered like one from the
    // manager.
    return TimerExCall(exceptionInfo, [&] { return em_->Unsubscribe(qv::MakeBstr(u"TIM"), scheduleID, exc.get()); });
}

HRESULT CZIVTimerEx::ExtendSubscription(BSTR scheduleID, BSTR duration, BSTR* exceptionInfo) {
    qv::Trace trace(kTrace, "CASITimerEx", "ExtendSubscription");
    ExceptionOut exc(exceptionInfo);
    // The duration is the caller's own text, passed on as it is; no end time is worked out as in
    // ModifyEvent.
    return TimerExCall(exceptionInfo,
                       [&] { return em_->RenewSubscription(qv::MakeBstr(u"TIM"), scheduleID, duration, exc.get()); });
}

}  // namespace zivevents
