/*
 * Puts the COM interfaces over one FlowDescription: each method turns its BSTRs into views or
 * strings, passes the call to description_ and gives back a result code. The description and data
 * calls run in a guard with kErrors, which turns exceptions into results. The event calls run
 * through EventCall, which also writes a failure to the caller's ExceptionInfo. The job calls pass
 * straight through, as FlowDescription answers them with codes. Start hands the object itself to
 * description_, which subscribes it for job notifications.
 */
#include "CWFDescriptionWrapper.h"

#include "FlowSpecErrors.h"
#include "common/Component.h"

namespace flowspec {
namespace {

const qv::ErrorText kTexts[] = {
    {kCannotServe, "The request cannot be served by this description"},
    {kInvalidSession, kInvalidSessionText},
};
const qv::ErrorSource kErrors{u"RADIZ.WFDescription", &IID_IWFDescription, 1, kTexts};
const qv::TraceTable kTrace{5, "%s::%s - Entering", "%s::%s - Exiting"};
constexpr char kClass[] = "CWFDescriptionWrapper";

// The boundary of the event methods: failures come back in ExceptionInfo
// as well as in the result; the lines name the method after the class.
constexpr qv::FailureCase kEventUnknown{.code = kCannotServe, .line = "CWFDescriptionWrapper::%s - Unknown error",
                                        .text = "UnexpectedException"};
// A thrown CPException passes its own code on, so kInvalidSession from a refused session reaches
// the caller. Other exceptions become kCannotServe with one fixed text, and their own message is
// not reported.
constexpr qv::Boundary kEventBoundary{
    .to = qv::FailureTo::ExceptionInfo,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = "CWFDescriptionWrapper::%s - %s", .args = qv::LineArgs::NameWhatCode},
    .standard = kEventUnknown,
    .unknown = kEventUnknown,
};

// A notification Deliver cannot take fails with kCannotServe whatever the
// failure carried: a text that does not load carries S_FALSE, a success.
constexpr char kDeliverLine[] = "CWFDescriptionWrapper::%s - %s - %X";
constexpr qv::Boundary kDeliverBoundary{
    .to = qv::FailureTo::ExceptionInfo,
    .thrown = {.code = kCannotServe, .line = kDeliverLine, .args = qv::LineArgs::NameWhatCode, .showThrown = true},
    .standard = {.code = kCannotServe, .line = kDeliverLine, .args = qv::LineArgs::NameWhatCode, .shown = E_FAIL},
    .unknown = {.code = kCannotServe, .text = "Unhandled exception"},
};

// The trace is made outside the guard, so its exit line is written after a failure too. With
// noexcept, an exception that got past the guard would end the process and not unwind into the COM
// caller.
template <class F>
HRESULT EventCall(const char* method, BSTR* exceptionInfo, F&& body,
                  const qv::Boundary& boundary = kEventBoundary) noexcept {
    qv::Trace trace(kTrace, kClass, method);
    return qv::Guard(boundary, method, exceptionInfo, std::forward<F>(body));
}

// Throws, where a returned code would do for the result, so that the guard writes the refusal to
// ExceptionInfo like any other failure. Call it inside an EventCall body.
[[noreturn]] void NullParameter() { throw CPException(kNullParameter, kCannotServe); }

}  // namespace

HRESULT CWFDescriptionWrapper::GetDescriptionFile(BSTR* descrFile) {
    // The Trace is a temporary of this call expression, so it lives until the guard has its result
    // and frames the whole call.
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "GetDescriptionFile"),
                     [&] { return qv::ReturnText(description_.DescriptionText(), descrFile); });
}

HRESULT CWFDescriptionWrapper::Init(BSTR initString) {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "Init"),
                     [&] { return description_.Init(qv::View(initString)); });
}

HRESULT CWFDescriptionWrapper::Start() {
    // The class reaches IUnknown through several interfaces, so the conversion needs one of them
    // named to be unambiguous.
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "Start"),
                     [&] { return description_.Start(static_cast<ILoadableModule*>(this)); });
}

HRESULT CWFDescriptionWrapper::Stop() {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "Stop"), [&] { return description_.Stop(); });
}

// The unnamed output, here and in SetData, is not written; the caller finds it as it was passed.
HRESULT CWFDescriptionWrapper::GetData(BSTR xdmPath, BSTR xdmPrefixes, BSTR*, BSTR* xdmDocument) {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "GetData"), [&] {
        return description_.GetData(qv::View(xdmPath), qv::View(xdmPrefixes), xdmDocument);
    });
}

HRESULT CWFDescriptionWrapper::SetData(BSTR xdmDocument, BSTR*, BSTR* ResultTicket) {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "SetData"),
                     [&] { return description_.SetData(qv::View(xdmDocument), ResultTicket); });
}

HRESULT CWFDescriptionWrapper::GetSettable(BSTR* ResultTicket) {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, "GetSettable"),
                     [&] { return description_.GetSettable(ResultTicket); });
}

HRESULT CWFDescriptionWrapper::Deliver(BSTR EventInfo, BSTR* ExceptionInfo) {
    return EventCall("Deliver", ExceptionInfo, [&] { description_.Deliver(qv::View(EventInfo)); }, kDeliverBoundary);
}

HRESULT CWFDescriptionWrapper::GetEventCapabilities(BSTR, BSTR* eventCapabilities, BSTR* ExceptionInfo) {
    return EventCall("GetEventCapabilities", ExceptionInfo, [&]() -> HRESULT {
        if (!eventCapabilities) NullParameter();
        return qv::ReturnText(description_.EventCapabilities(), eventCapabilities);
    });
}

HRESULT CWFDescriptionWrapper::SubscribeForEvents(BSTR sessionID, BSTR eventSubscription, BSTR* subscriptionResponse,
                                                  BSTR* ExceptionInfo) {
    return EventCall("SubscribeForEvents", ExceptionInfo, [&]() -> HRESULT {
        // An empty text is refused as well as a null one. Resubscribe and UnsubscribeForEvents
        // refuse null alone and let an empty text through.
        if (qv::View(eventSubscription).empty()) NullParameter();
        // ExceptionInfo goes down as well, because failures found while subscribing are reported
        // there although the call itself ends with S_OK.
        description_.SubscribeForEvents(sessionID, qv::View(eventSubscription), subscriptionResponse, ExceptionInfo);
        return S_OK;
    });
}

HRESULT CWFDescriptionWrapper::Resubscribe(BSTR sessionID, BSTR subscriptionID, BSTR duration, BSTR* ExceptionInfo) {
    return EventCall("Resubscribe", ExceptionInfo, [&]() -> HRESULT {
        if (!subscriptionID || !duration) NullParameter();
        description_.Resubscribe(sessionID, std::u16string(qv::View(subscriptionID)),
                                 std::u16string(qv::View(duration)));
        return S_OK;
    });
}

HRESULT CWFDescriptionWrapper::UnsubscribeForEvents(BSTR sessionID, BSTR subscriptionID, BSTR* ExceptionInfo) {
    return EventCall("UnsubscribeForEvents", ExceptionInfo, [&]() -> HRESULT {
        if (!subscriptionID) NullParameter();
        description_.UnsubscribeForEvents(sessionID, std::u16string(qv::View(subscriptionID)));
        return S_OK;
    });
}

// Answers E_FAIL unless Start has brought job detection up, as do Unsubscribe and any call after
// Stop.
HRESULT CWFDescriptionWrapper::Subscribe(BSTR clientName, IUnknown* pClient) {
    return description_.SubscribeJobs(clientName, pClient);
}

HRESULT CWFDescriptionWrapper::Unsubscribe(BSTR clientName) { return description_.UnsubscribeJobs(clientName); }

// Needs no guard: FlowDescription catches what the listeners throw and answers S_OK.
HRESULT CWFDescriptionWrapper::ReceiveNotification(BSTR EventInfo) {
    return description_.ReceiveNotification(EventInfo);
}

HRESULT CWFDescriptionWrapper::GetDescriptionVersion(ULONGLONG* version) {
    if (!version) return E_POINTER;
    return qv::Guard(kErrors, [&] {
        const std::optional<uint64_t> current = description_.DescriptionVersion();
        // With no description loaded, or a document that keeps no change count, there is no number
        // to give and the output stays untouched.
        if (!current) return kCannotServe;
        *version = *current;
        return S_OK;
    });
}

HRESULT CWFDescriptionWrapper::BindSessionAuthority(IUnknown* authority) {
    return qv::Guard(kErrors, [&] { return description_.BindSessionAuthority(authority); });
}

HRESULT CWFDescriptionWrapper::UnbindSessionAuthority(IUnknown* authority) {
    return qv::Guard(kErrors, [&] { return description_.UnbindSessionAuthority(authority); });
}

}  // namespace flowspec
