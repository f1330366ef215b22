/*
 * Receives the COM calls of event clients and passes them to the source registered for the given
 * type text. Subscribe, Unsubscribe and RenewSubscription first make sure the service runs, and
 * the latter two also check the ID against the persisted type. For types that age, the "TIM"
 * source is brought up to date after the type's own source has succeeded, so a refused request
 * leaves the timers alone. Failures reach the caller as an HRESULT, mostly with a text in
 * ExceptionInfo.
 */
#include "EventManager.h"

#include <unistd.h>
#include "EventService.h"
#include "Notification.h"
#include "SourceBase.h"
#include "XdmEvents.h"
#include "com/remote.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"

namespace events {
namespace {

// Uses the BSTR's stored length, so embedded null characters survive; a null BSTR reads as empty.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Frees the string already there, so an out parameter may be set more than once in a call. That
// requires Clear, or a plain null assignment, to have run first: otherwise whatever the caller
// left in the variable would be freed.
void SetText(BSTR* out, const std::u16string& text) {
    if (!out) return;
    SysFreeString(*out);
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
// Overwrites without freeing, because the incoming value of an out parameter may be uninitialised.
void Clear(BSTR* out) {
    if (out) *out = nullptr;
}

constexpr qv::Boundary kStopBoundary = AnyFailure(E_FAIL, 1, "%s~~ Unknown error");
constexpr qv::Boundary kRenewBoundary = AnyFailure(kUnknownFailure, 4, "%s--Unknown exception occurred");
constexpr qv::Boundary kSubscribeBoundary = ReturnedFailure(kUnknownFailure);
constexpr qv::Boundary kUnsubscribeBoundary = ReturnedFailure(E_UNEXPECTED);
constexpr qv::FailureCase kCapabilitiesFailure{
    .code = kUnknownFailure, .level = 4, .line = "%s--Unknown exception occurred", .text = "Unknown exception occurred"};
constexpr qv::Boundary kCapabilitiesBoundary = {
    .to = qv::FailureTo::ExceptionInfo, .thrown = kCapabilitiesFailure, .standard = kCapabilitiesFailure, .unknown = kCapabilitiesFailure};

// The source of a type; null, with the line and ExceptionInfo's text, for none.
SrcManagerBase* SourceOf(const char* method, const std::u16string& type, BSTR* ExceptionInfo, const char16_t* text) {
    SrcManagerBase* source = GetSourceManager(type);
    if (!source) {
        QV_LOG(1, "%s Invalid manager name asked %S", method, type.c_str());
        SetText(ExceptionInfo, text);
    }
    return source;
}

// The types whose subscriptions can end by time. The timers themselves are kept by the "TIM"
// source, also for "XDM".
bool IsAgingType(const std::u16string& type) { return type == u"TIM" || type == u"XDM"; }

// Splits the ID and checks it names a subscription persisted under type.
HRESULT CheckSubscription(const std::u16string& type, const std::u16string& id, BSTR* ExceptionInfo) {
    if (id.empty()) {
        SetText(ExceptionInfo, u"Invalid Subscription ID passed");
        return kEmptyId;
    }
    std::u16string shared, client;
    if (!ExtractIds(id, &shared, &client)) {
        SetText(ExceptionInfo, u"Invalid Subscription ID passed");
        return kInvalidId;
    }
    EventPersistance store;
    // GetBaseValue gives an empty string for an unknown subscription, so a well-formed ID that is
    // no longer persisted is answered with kInvalidType, not kInvalidId.
    if (store.GetBaseValue(shared, u"EventType") != type) {
        SetText(ExceptionInfo, u"Invalid Subscription type");
        return kInvalidType;
    }
    return S_OK;
}

}  // namespace

// Anything but S_OK from the service start, even another success code, prevents the object from
// being made. The out pointer is nulled on that path, as COM callers expect.
HRESULT CEventMgr::Create(IUnknown* outer, REFIID riid, void** ppv) {
    HRESULT hr = StartService();
    if (hr != S_OK) {
        if (ppv) *ppv = nullptr;
        return hr;
    }
    return CreateInstance(outer, riid, ppv);
}

// Neither argument is used; the call only starts the service and reports how that went.
HRESULT CEventMgr::InitializeGS(BSTR, ULONG) { return Logged("EventMgr::InitializeGS", StartService()); }

HRESULT CEventMgr::Stop(BSTR) {
    // Only the host's own controller stops the service every process shares.
    if (qv::rpc::CallerProcessId() != static_cast<DWORD>(getpid())) {
        QV_LOG(1, "EventMgr::Stop~~ refused for process %lu", static_cast<unsigned long>(qv::rpc::CallerProcessId()));
        return Logged("EventMgr::Stop", E_ACCESSDENIED);
    }
    return qv::Guard(kStopBoundary, "EventMgr::Stop", [&] { return Logged("EventMgr::Stop", StopService()); });
}

HRESULT CEventMgr::Subscribe(IUnknown* pService, BSTR SubscriptionInfo, BSTR SubscriptionType, BSTR* ExceptionInfo,
                             BSTR* SubscriptionID) {
    Clear(ExceptionInfo);
    // Checked before any work: without somewhere to put the ID, the caller could not end the
    // subscription it had just made.
    if (!SubscriptionID) return E_POINTER;
    *SubscriptionID = nullptr;
    // Preset so that a source failing without a text of its own still gives the caller one. It
    // lives outside the lambda because the guard is handed it too.
    std::u16string error = u"Unknown Error";
    return qv::Guard(kSubscribeBoundary, "EventMgr::Subscribe", ExceptionInfo, error, [&] {
        HRESULT hr = StartService();
        if (hr != S_OK) {
            SetText(ExceptionInfo, u"Failed to initialize Event Manager");
            return Logged("EventMgr::Subscribe", hr);
        }
        const std::u16string type = Text(SubscriptionType);
        SrcManagerBase* source = SourceOf("EventMgr::Subscribe", type, ExceptionInfo, u"Invalid Subscription type");
        if (!source) return Logged("EventMgr::Subscribe", kInvalidType);
        std::u16string id;
        LocalTime agingEnd;
        hr = source->Subscribe({pService, Text(SubscriptionInfo)}, &id, &error, &agingEnd);
        // Tests FAILED, not S_OK, so a source may answer another success code and the ID is still
        // handed out.
        if (FAILED(hr)) {
            SetText(ExceptionInfo, error);
            return Logged("EventMgr::Subscribe", hr);
        }
        SetText(SubscriptionID, id);
        // An XDM source answers a SubscriptionResults document: it ages under the ID inside.
        std::u16string agingKey = id;
        // If no ID can be taken from the document the key is cleared. The subscription then stands
        // without a timer and the call still succeeds.
        if (type == u"XDM" && ExtractInternalID(id, &agingKey) != S_OK) agingKey.clear();
        // A timer is set only if the source filled in agingEnd. Its outcome is not looked at, so
        // the result below remains the source's.
        if (IsAgingType(type) && agingEnd.IsSet() && !agingKey.empty())
            if (SrcManagerBase* timer = GetSourceManager(u"TIM")) timer->SubscribeForAgingEvent(agingKey, agingEnd);
        return Logged("EventMgr::Subscribe", hr);
    });
}

HRESULT CEventMgr::Unsubscribe(BSTR SubscriptionType, BSTR SubscriptionID, BSTR* ExceptionInfo) {
    Clear(ExceptionInfo);
    std::u16string error = u"Unknown Error";
    return qv::Guard(kUnsubscribeBoundary, "EventMgr::Unsubscribe", ExceptionInfo, error, [&] {
        // A failed start is always reported as kUnknownFailure here and in RenewSubscription,
        // while Subscribe passes on the service's own code.
        if (StartService() != S_OK) {
            SetText(ExceptionInfo, u"Failed to initialize Event Manager");
            return Logged("EventMgr::Unsubscribe", kUnknownFailure);
        }
        const std::u16string type = Text(SubscriptionType), id = Text(SubscriptionID);
        HRESULT hr = CheckSubscription(type, id, ExceptionInfo);
        if (hr != S_OK) return Logged("EventMgr::Unsubscribe", hr);
        QV_LOG(5, "Unsubscribe type is %S", type.c_str());
        SrcManagerBase* source = GetSourceManager(type);
        if (!source) {
            SetText(ExceptionInfo, u"Invalid Subscription type");
            return Logged("EventMgr::Unsubscribe", kInvalidType);
        }
        hr = source->UnSubscribe(id, &error);
        // The timer goes only after the source has really ended the subscription; after a failure
        // it stays and can still end it later.
        if (hr == S_OK && IsAgingType(type))
            if (SrcManagerBase* timer = GetSourceManager(u"TIM")) timer->UnSubscribeForAgingEvent(id);
        if (FAILED(hr)) SetText(ExceptionInfo, error);
        return Logged("EventMgr::Unsubscribe", hr);
    });
}

HRESULT CEventMgr::RenewSubscription(BSTR SubscriptionType, BSTR SubscriptionID, BSTR duration, BSTR* ExceptionInfo) {
    Clear(ExceptionInfo);
    return qv::Guard(kRenewBoundary, "EventMgr::RenewSubscription", [&] {
        if (StartService() != S_OK) {
            SetText(ExceptionInfo, u"Failed to initialize Event Manager");
            return Logged("EventMgr::RenewSubscription", kUnknownFailure);
        }
        const std::u16string type = Text(SubscriptionType), id = Text(SubscriptionID), text = Text(duration);
        HRESULT hr = CheckSubscription(type, id, ExceptionInfo);
        if (hr != S_OK) return Logged("EventMgr::RenewSubscription", hr);
        SrcManagerBase* source = SourceOf("EventMgr::RenewSubscription", type, ExceptionInfo, u"Invalid Subscription type");
        if (!source) return Logged("EventMgr::RenewSubscription", kInvalidType);
        // Left unset when the duration is empty. The source is then renewed without an end, and
        // the old timer is removed with none put in its place.
        LocalTime end;
        if (!text.empty()) {
            Duration d;
            // A duration that cannot be read is refused before the source or the timer is touched.
            if (!ParseDuration(text, &d)) {
                SetText(ExceptionInfo, u"Invalid Aging Duration passed");
                return Logged("EventMgr::RenewSubscription", kInvalidDuration);
            }
            // The new period counts from now, not from the old end: renewing for one hour at 10:00
            // ends at 11:00, even if the old end was 10:30.
            end = AddDurationToTime(GetLocalSystemTime(), d);
        }
        std::u16string error;
        hr = source->ReSubscribe(id, end, &error);
        if (hr == S_OK && IsAgingType(type)) {
            if (SrcManagerBase* timer = GetSourceManager(u"TIM")) {
                // The old timer must go first, or the subscription would still be ended at its
                // earlier time.
                timer->UnSubscribeForAgingEvent(id);
                if (end.IsSet()) timer->SubscribeForAgingEvent(id, end);
            }
        } else if (hr != S_OK) {
            // Runs for every result but S_OK. A "BSI" source answers E_NOTIMPL without a text, so
            // the caller then gets an empty string.
            SetText(ExceptionInfo, error);
        }
        return Logged("EventMgr::RenewSubscription", hr);
    });
}

// Unlike the subscribing calls this one does not start the service, and an unknown type is
// answered with E_FAIL instead of kInvalidType.
HRESULT CEventMgr::GetEventCapabilities(IUnknown* pService, BSTR SubscriptionType, BSTR* ExceptionInfo,
                                        BSTR* EventCapabilities) {
    Clear(ExceptionInfo);
    if (!EventCapabilities) return E_POINTER;
    *EventCapabilities = nullptr;
    return qv::Guard(kCapabilitiesBoundary, "EventMgr::GetEventCapabilities", ExceptionInfo, [&] {
        const std::u16string type = Text(SubscriptionType);
        SrcManagerBase* source = SourceOf("EventMgr::GetEventCapabilities", type, ExceptionInfo, u"Incorrect manager name passed");
        if (!source) return Logged("EventMgr::GetEventCapabilities", E_FAIL);
        std::u16string caps, error;
        HRESULT hr = source->GetEventCapabilities(pService, &caps, &error);
        // Exactly one of the two strings is set once the source has answered; the other stays
        // null.
        if (FAILED(hr)) SetText(ExceptionInfo, error);
        else SetText(EventCapabilities, caps);
        return Logged("EventMgr::GetEventCapabilities", hr);
    });
}

HRESULT CEventMgr::GetData(BSTR, BSTR, BSTR* ExceptionInfo, BSTR* deviceTicket) {
    Clear(ExceptionInfo);
    Clear(deviceTicket);
    return E_NOTIMPL;
}

// Passes the text to the notification queue and returns the queue's answer. ExceptionInfo stays
// null even when that answer is a failure.
HRESULT CEventMgr::Deliver(BSTR EventInfo, BSTR* ExceptionInfo) {
    Clear(ExceptionInfo);
    return Logged("EventMgr::Deliver", QueueNotification({Text(EventInfo), 0}));
}

}  // namespace events
