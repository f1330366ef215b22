#include "WSSBase.h"
#include "CredentialsManager.h"
#include "ITicketAgent.h"
#include "TicketInterfaces.h"
#include "WFService.h"
#include "WssCredentials.h"
#include "WssTickets.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/cpMutex.h"

namespace wssjobs {
namespace {


// A session step answers the thrown code; a call through the session a
// failing one (E_FAIL for a thrown success).
constexpr qv::FailureCase kUnknownType{.line = "%s() failed, unknown exception type."};
constexpr qv::Boundary kStepBoundary =
    qv::TracedBoundary({.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine}, kUnknownType, kUnknownType);
constexpr qv::Boundary kCallBoundary = qv::TracedBoundary(
    {.from = qv::CodeFrom::ThrownFailed, .line = qv::kCPExceptionLine, .showThrown = true}, kUnknownType, kUnknownType);

void Fail(const std::string& what, HRESULT code = E_FAIL) { throw CPException(what, code); }

qv::ComPtr<IXMLSimpleAccessor> Accessor(const std::string& method) {
    qv::ComPtr<IXMLSimpleAccessor> accessor;
    if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor)))
        Fail(method + " could not create XMLSimpleAccessor instance");
    return accessor;
}

// Loads a document the service answered; only markup, never a file the
// text might name.
void Load(IXMLSimpleAccessor* accessor, const std::u16string& text, const std::string& method) {
    size_t first = text.find_first_not_of(u" \t\r\n");
    if (first == text.npos || text[first] != u'<' || FAILED(accessor->LoadXML(qv::Bstr(text))))
        Fail(method + " could not load document");
}

// The service for the URI from the synthesizer, which is left in synthesizer
// once made; throws with the owner's texts.
qv::ComPtr<IUnknown> ServiceFor(const std::string& serviceURI, const std::string& owner,
                                qv::ComPtr<IWFSynthesizer>& synthesizer) {
    std::string id, address;
    if (!SplitServiceURI(serviceURI, id, address)) Fail("WSSBase::Initialize() fail spliting servID and servAddr");
    if (FAILED(qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer)))
        Fail(owner + "::Initialize() could not create WFSynthesizer instance");
    qv::ComPtr<IUnknown> service;
    HRESULT hr = synthesizer->GetService(qv::Bstr(qv::ToUtf16(id)), qv::Bstr(qv::ToUtf16(address)), service.put());
    if (FAILED(hr) || !service) Fail(owner + "::Initialize() fail on WFSynthesizer->GetService()");
    return service;
}

}  // namespace

RmtBase::RmtBase() {
    if (FAILED(qv::CreateByProgId(PROGID_SessionInfoWrapper, wrapper_)))
        QV_LOG(2, "RmtBase::RmtBase(), failed to create SessionInfo object");
}

RmtBase::~RmtBase() = default;

WSSBase::WSSBase() : own_(wrapper_) {
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    LogInit("RADIZ.WSSBase");
}

WSSBase::~WSSBase() {
    bool ended = false;
    try {
        ended = SUCCEEDED(EndHeldSession());
    } catch (...) {
    }
    if (!ended) QV_LOG(5, "WSSBase::~WSSBase() session already ended.");
    ReleaseService();
    LogEnd();
    wrapper_ = nullptr;
    if (comInitialised_) CoUninitialize();
}

bool WSSBase::Renew() {
    if (!service_ || !wrapper_ || wrapper_ != own_) return false;
    std::u16string id;
    if (SUCCEEDED(ReadSessionID(id)) && FAILED(EndHeldSession())) QV_LOG(5, "WSSBase::Renew() session already ended.");
    return SUCCEEDED(wrapper_->SetCachedUserName(nullptr));
}

void WSSBase::ReleaseService() {
    TraceScope scope("WSSBase::ReleaseService", __LINE__, __FILE__);
    service_ = nullptr;
}

HRESULT WSSBase::ReadSessionID(std::u16string& id) const {
    if (!wrapper_) return E_POINTER;
    qv::Bstr b;
    HRESULT hr = wrapper_->GetSessionID(b.put());
    if (SUCCEEDED(hr)) id = b.str();
    return hr;
}

HRESULT WSSBase::ReadSessionID(std::u16string& id, bool open) {
    HRESULT hr = ReadSessionID(id);
    // The agent makes a new transport object, with no session, for each
    // subscription: one is opened for it rather than failing every time.
    if (FAILED(hr) && open && wrapper_ && !StartSession(wrapper_.get()).empty()) hr = ReadSessionID(id);
    return hr;
}

void WSSBase::Initialize(const std::string& serviceURI, ISessionInfoWrapper* wrapper) {
    qv::ComPtr<IWFSynthesizer> synthesizer;
    Initialize(serviceURI, wrapper, synthesizer);
}

void WSSBase::Initialize(const std::string& serviceURI, ISessionInfoWrapper* wrapper,
                         qv::ComPtr<IWFSynthesizer>& synthesizer) {
    synthesizer = nullptr;
    qv::Guard(kStepBoundary, "WSSBase::Initialize", [&] {
        service_ = ServiceFor(serviceURI, "WSSBase", synthesizer);
        serviceURI_ = serviceURI;
        if (wrapper) SetSessionInfo(wrapper);
    });
}

std::u16string WSSBase::buildRequestTicket() {
    try {
        // The manager caches the user's name in the wrapper; the ticket
        // carries the configured account, or the guest's.
        CredentialsManager(wrapper_.get()).GetName();
        Credentials c = SessionCredentials();
        std::u16string ticket = RequestTicket(c.userName, c.password);
        QV_LOG(1, "Exiting WSSBase::buildRequestTicket().");
        return ticket;
    } catch (...) {
        QV_LOG(1, "WSSBase::buildRequestTicket() failed");
        Fail("WSSBase::buildRequestTicket() failed");
    }
    return {};
}

std::string WSSBase::StartSession(ISessionInfoWrapper* wrapper) {
    std::string result;
    qv::Guard(kStepBoundary, "WSSBase::StartSession", [&] {
        SetSessionInfo(wrapper);
        const std::u16string request = buildRequestTicket();
        qv::ComPtr<IBase> base;
        if (!service_) Fail("WSSBase::StartSession() could not get IBase interface", E_NOINTERFACE);
        if (HRESULT hr = service_->QueryInterface(IID_IBase, base.put_void()); FAILED(hr))
            Fail("WSSBase::StartSession() could not get IBase interface", hr);
        qv::Bstr ticket;
        HRESULT hr = base->StartSession(qv::Bstr(request), ticket.put());
        if (SUCCEEDED(hr)) {
            // The ID the wrapper was given is the one to hand back; a ticket
            // that gave none is read once more, as a wrapper-less start reads it.
            std::u16string id = ResetSessionID(ticket.str(), wrapper);
            if (id.empty()) id = ExtractSessionID(ticket.str());
            result = qv::ToUtf8(id);
        }
        return hr;
    });
    return result;
}

std::u16string ExtractSessionID(const std::u16string& sessionTicket) {
    if (auto id = PlainSessionID(sessionTicket)) return *id;
    try {
        auto accessor = Accessor("WSSBase::ExtractSessionID()");
        Load(accessor.get(), sessionTicket, "WSSBase::ExtractSessionID()");
        qv::Bstr id;
        if (FAILED(accessor->XMLGet(qv::Bstr(u"//SessionID"), 4, id.put())))
            Fail("WSSBase::ExtractSessionID() error on XMLHandler->XMLGet()");
        return id.str();
    } catch (...) {
        QV_LOG(1, "WSSBase::ExtractSessionID() failed");
        return {};
    }
}

std::u16string WSSBase::ResetSessionID(const std::u16string& sessionTicket, ISessionInfoWrapper* wrapper) {
    bool ended = false;
    try {
        ended = SUCCEEDED(EndHeldSession());
    } catch (...) {
    }
    if (!ended) QV_LOG(5, "WSSBase::ResetSessionID() session already ended.");
    if (!wrapper) return {};
    std::u16string id = ExtractSessionID(sessionTicket);
    if (FAILED(wrapper->SetSessionID(qv::Bstr(id)))) {
        QV_LOG(1, "WSSBase::ResetSessionID() failed");
        Fail("WSSBase::ResetSessionID() failed");
    }
    return id;
}

void WSSBase::EndSession() {
    if (HRESULT hr = EndHeldSession(); FAILED(hr)) Fail("WSSBase::EndSession(), EndSession failed", hr);
}

HRESULT WSSBase::EndHeldSession() {
    std::u16string id;
    HRESULT hr = ReadSessionID(id);
    if (FAILED(hr)) {
        QV_LOG(1, "WSSBase::EndSession(), failed to get session ID from SessionInfoWrapper");
        return hr;
    }
    HRESULT failed = S_OK;
    if (HRESULT set = wrapper_->SetSessionID(nullptr); FAILED(set)) {
        QV_LOG(1, "WSSBase::EndSession(), failed to set session ID in the SessionInfoWrapper");
        failed = set;
    }
    try {
        qv::ComPtr<IBase> base;
        if (!service_ || FAILED(service_->QueryInterface(IID_IBase, base.put_void())))
            Fail("WSSBase::EndSession() could not get interface IBase");
        if (HRESULT end = base->EndSession(qv::Bstr(SessionInfoTicket(id))); FAILED(end) && SUCCEEDED(failed)) failed = end;
    } catch (const CPException& e) {
        QV_LOG(1, qv::kCPExceptionLine, "WSSBase::EndSession", e.code(), e.what());
        if (SUCCEEDED(failed)) failed = E_FAIL;
    }
    return failed;
}

void WSSBase::GetSessionTicket() {
    std::u16string id;
    HRESULT hr = ReadSessionID(id);
    if (FAILED(hr)) QV_LOG(1, "WSSBase::GetSessionTicket(), failed to get session ID from SessionInfoWrapper");
    Fail("WSSBase::GetSessionTicket(), GetSessionTicket failed", FAILED(hr) ? hr : E_NOTIMPL);
}

void WSSBase::Attempt(const char* op, bool retry, REFIID iid, const char* iface,
                      const std::function<HRESULT(IUnknown*, BSTR)>& call, const std::function<void()>& again) {
    const std::string name = std::string("WSSBase::") + op;
    const HRESULT result = qv::Guard(kCallBoundary, name.c_str(), [&] {
        HRESULT hr = E_FAIL;
        std::u16string id;
        if (FAILED(hr = ReadSessionID(id, retry))) {
            QV_LOG(1, "%s(), failed to get session ID from SessionInfoWrapper", name.c_str());
        } else {
            qv::ComPtr<IUnknown> itf;
            if (!service_ || FAILED(service_->QueryInterface(iid, itf.put_void())))
                Fail(name + "() could not get interface " + iface);
            hr = call(itf.get(), qv::Bstr(SessionInfoTicket(id)));
            if (hr == flowsvc::kInvalidSession) {
                QV_LOG(2, "%s(), %s got SessionException, will try again", name.c_str(), op);
                if (retry) {
                    StartSession(wrapper_.get());
                    Initialize(serviceURI_, wrapper_.get());
                    again();
                    hr = S_OK;
                }
            } else if (hr == flowsvc::kInvalidState) {
                QV_LOG(2, "%s(), %s got ServiceException", name.c_str(), op);
            }
        }
        return hr;
    });
    if (FAILED(result)) Fail(name + "(), " + op + " failed", result);
}

RemoteArray* WSSBase::GetSupportedLanguages(bool retry) {
    Attempt("GetSupportedLanguages", retry, IID_IBase, "IBase",
            [](IUnknown* p, BSTR) { qv::Bstr list; return static_cast<IBase*>(p)->GetSupportedLanguages(list.put()); },
            [&] { GetSupportedLanguages(false); });
    return nullptr;
}

RemoteArray* WSSBase::GetSupportedSecurityTypes(bool retry) {
    Attempt("GetSupportedSecurityTypes", retry, IID_IBase, "IBase",
            [](IUnknown* p, BSTR) { qv::Bstr list; return static_cast<IBase*>(p)->GetSupportedSecurityTypes(list.put()); },
            [&] { GetSupportedSecurityTypes(false); });
    return nullptr;
}

RemoteArray* WSSBase::GetSubscriptionIDList(bool retry) {
    Attempt("GetSubscriptionIDList", retry, IID_IPUComBaseEvent, "IPUComBaseEvent",
            [](IUnknown* p, BSTR session) {
                qv::Bstr info, list;
                return static_cast<IPUComBaseEvent*>(p)->GetSubscriptionIDList(session, info.put(), list.put());
            },
            [&] { GetSubscriptionIDList(false); });
    return nullptr;
}

void WSSBase::Unsubscribe(const std::string& subscriptionID, bool retry) {
    Attempt("Unsubscribe", retry, IID_IPUComBaseEvent, "IPUComBaseEvent",
            [&](IUnknown* p, BSTR session) {
                qv::Bstr info;
                return static_cast<IPUComBaseEvent*>(p)->Unsubscribe(qv::Bstr(qv::ToUtf16(subscriptionID)), session, info.put());
            },
            [&] { Unsubscribe(subscriptionID, false); });
}

RemoteArray* WSSBase::GetSupportedEvents(bool retry) {
    std::unique_ptr<RemoteArray> list;
    Attempt("GetSupportedEvents", retry, IID_IPUComBaseEvent, "IPUComBaseEvent",
            [&](IUnknown* p, BSTR session) {
                qv::Bstr info, events;
                HRESULT hr = static_cast<IPUComBaseEvent*>(p)->GetSupportedEvents(session, info.put(), events.put());
                if (SUCCEEDED(hr)) list = ConvertList(events.str(), "ConvertEventList", u"//Event");
                return hr;
            },
            [&] { list.reset(GetSupportedEvents(false)); });
    return list.release();
}

RemoteArray* WSSBase::GetEventProperties(const std::string& eventName, bool retry) {
    std::unique_ptr<RemoteArray> list;
    Attempt("GetEventProperties", retry, IID_IPUComBaseEvent, "IPUComBaseEvent",
            [&](IUnknown* p, BSTR session) {
                qv::Bstr info, properties;
                HRESULT hr = static_cast<IPUComBaseEvent*>(p)->GetEventProperties(qv::Bstr(qv::ToUtf16(eventName)), session,
                                                                                  info.put(), properties.put());
                if (SUCCEEDED(hr)) list = ConvertList(properties.str(), "ConvertEventPropertyList", u"//EventProperty");
                return hr;
            },
            [&] { list.reset(GetEventProperties(eventName, false)); });
    return list.release();
}

std::string WSSBase::Subscribe(const std::string& subscriptionInfo, const std::string& filterProperties,
                               const std::string& consumer, bool retry) {
    QV_LOG(5, "%s - Entering", "WSSBase::Subscribe");
    std::u16string id;
    if (FAILED(ReadSessionID(id, retry))) Fail("WSSBase::Subscribe(), failed to get session ID from SessionInfoWrapper");
    qv::ComPtr<IPUComBaseEvent> events;
    if (!service_ || FAILED(service_->QueryInterface(IID_IPUComBaseEvent, events.put_void())))
        Fail("WSSBase::Subscribe() could not get interface IPUComBaseEvent");
    qv::Bstr info, subscription;
    HRESULT hr = events->Subscribe(qv::Bstr(qv::ToUtf16(subscriptionInfo)), qv::Bstr(qv::ToUtf16(filterProperties)),
                                   qv::Bstr(qv::ToUtf16(consumer)), qv::Bstr(SessionInfoTicket(id)), info.put(),
                                   subscription.put());
    std::string result;
    if (hr == flowsvc::kInvalidSession) {
        QV_LOG(2, "WSSBase::Subscribe(), Subscribe got SessionException, will try again");
        if (retry) {
            StartSession(wrapper_.get());
            Initialize(serviceURI_, wrapper_.get());
            result = Subscribe(subscriptionInfo, filterProperties, consumer, false);
        }
        if (result.empty()) Fail("WSSBase::Subscribe(), Subscribe got SessionException, last try.");
    } else if (hr == flowsvc::kInvalidState) {
        QV_LOG(2, "WSSBase::Subscribe(), Subscribe got ServiceException");
        Fail("WSSBase::Subscribe(), Subscribe got ServiceException");
    } else if (hr != S_OK) {
        Fail("WSSBase::Subscribe(), Subscribe got an error", FAILED(hr) ? hr : E_FAIL);
    } else {
        result = subscription.utf8();
    }
    QV_LOG(5, "%s - Exiting (res: %#x)", "WSSBase::Subscribe", hr);
    return result;
}

std::unique_ptr<RemoteArray> ConvertList(const std::u16string& list, const char* method, const char16_t* xpath) {
    const std::string name = std::string("WSSBase::") + method + "()";
    try {
        auto accessor = Accessor(name);
        Load(accessor.get(), list, name);
        qv::Bstr delimiter, joined;
        if (FAILED(accessor->get_delimiter(delimiter.put())) || FAILED(accessor->XMLGet(qv::Bstr(xpath), 4, joined.put())))
            Fail(name + " error on XMLHandler->XMLGet()");
        std::vector<std::string> items = SplitList(joined.utf8(), delimiter.utf8());
        auto strings = std::make_unique<RmtString[]>(items.size());
        for (size_t i = 0; i < items.size(); ++i) strings[i] = std::move(items[i]);
        auto out = std::make_unique<RemoteArray>();
        out->Init(strings.release(), static_cast<int32_t>(items.size()));
        return out;
    } catch (...) {
        QV_LOG(1, "%s failed", name.c_str());
        Fail(name + " failed");
    }
    return nullptr;
}

}  // namespace wssjobs
