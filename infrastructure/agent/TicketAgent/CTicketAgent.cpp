#include "CTicketAgent.h"
#include "AgentText.h"
#include "TASimpleCache.h"
#include <cstdlib>
#include "common/TimerQueue.h"
#include "common/cpMutex.h"

namespace agent {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.TicketAgent", &IID_ITicketAgent, 1, {}};

void Clear(BSTR* out) {
    if (out) *out = nullptr;
}

HRESULT Hand(const std::optional<std::u16string>& text, BSTR* out) {
    return out && text ? qv::ReturnText(*text, out) : S_OK;
}

bool ValidateSD(IServiceDescription* sd) {
    qv::Bstr id, address;
    if (FAILED(sd->get_ID(id.put())) || id.str().empty()) {
        QV_LOG(1, "ValidateSD() ID failed\n");
        return false;
    }
    if (FAILED(sd->get_address(address.put())) || address.str().empty()) {
        QV_LOG(1, "ValidateSD() address failed\n");
        return false;
    }
    return true;
}

// How long a read's session stays open for the next read: qvos.ini
// [Session] ReadIdleMs, 0 ending each read's session with the read.
std::chrono::milliseconds ReadIdle() {
    char value[32] = {};
    GetPrivateProfileStringA("Session", "ReadIdleMs", "3000", value, sizeof value, "qvos.ini");
    char* end = nullptr;
    const long ms = strtol(value, &end, 10);
    return std::chrono::milliseconds(end == value || ms < 0 ? 3000 : ms);
}

// One thread for every agent's idle ends.
qv::TimerQueue& IdleTimers() {
    static qv::TimerQueue timers("qvagentidle");
    return timers;
}

}  // namespace

CTicketAgent::~CTicketAgent() {
    if (idleTimer_) IdleTimers().Cancel(idleTimer_);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EndReadSession();
}

template <class F> HRESULT CTicketAgent::Serial(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return qv::Guard(kErrors, f);
}

void CTicketAgent::EndReadSession() {
    if (!readSession_) return;
    readSession_ = false;
    orb_.EndSession();
}

void CTicketAgent::KeepReadSession() {
    const auto idle = ReadIdle();
    if (idle.count() == 0) return EndReadSession();
    lastRead_ = std::chrono::steady_clock::now();
    if (idleTimer_ && IdleTimers().Rearm(idleTimer_, idle)) return;
    idleTimer_ = IdleTimers().Schedule(idle, [this, idle] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // A read that came while this run waited for the lock re-armed it.
        if (std::chrono::steady_clock::now() - lastRead_ >= idle) EndReadSession();
    });
}

HRESULT CTicketAgent::Address(qv::Bstr& address, const char* failureLine) {
    if (!description_) return E_FAIL;
    HRESULT hr = description_->get_address(address.put());
    if (FAILED(hr)) QV_LOG(1, failureLine, static_cast<unsigned long>(hr));
    return hr;
}

// --- ITicketAgent -------------------------------------------------------------

HRESULT CTicketAgent::GetCapabilitiesTicket(BSTR* pTicket) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetCapabilitiesTicket");
        if (!pTicket) {
            QV_LOG(3, "CTicketAgent::GetCapabilitiesTicket Parameter \"pTicket\" is NULL!");
            return E_FAIL;
        }
        *pTicket = nullptr;
        if (!description_) return E_FAIL;
        qv::Bstr id;
        description_->get_ID(id.put());
        const unsigned days = CapTicketCacheDays();
        QV_LOG(3, "Read cap ticket cache life from settings -- %d days.\n", static_cast<int>(days));
        TASimpleCache cache;
        std::optional<std::u16string> ticket;
        if (days != 0) ticket = cache.FromCache(id.str());
        if (!ticket) {
            QV_LOG(3, "CapTicket not in cache, trying via Orb\n");
            if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
            long length = orb_.GetCapTicket(id.str(), ticket);
            if (length <= 0 || !ticket) {
                QV_LOG(2, "GetCapabiltiesTicket failed with a %d len ticket\n", static_cast<int>(length));
                return E_FAIL;
            }
            if (days == 0) QV_LOG(2, "capabilities ticket cache disabled\n");
            else if (!cache.ToCache(id.str(), days, *ticket)) QV_LOG(2, "Failed to cache capabilities ticket\n");
        }
        return qv::ReturnText(*ticket, pTicket);
    });
}

HRESULT CTicketAgent::SendIntentTicket(BSTR Ticket, IUnknown** ppITransportDesc) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::SendIntentTicket");
        if (!ppITransportDesc) {
            QV_LOG(3, "CTicketAgent::SendIntentTicket Parameter \"ppITransportDesc\" is NULL!");
            return E_FAIL;
        }
        *ppITransportDesc = nullptr;
        HRESULT hr = SubmitJob(Ticket, nullptr);
        if (FAILED(hr)) {
            QV_LOG(1, "failed SubmitJob()==%08lx\n", static_cast<unsigned long>(hr));
            return hr;
        }
        if (!descriptor_) return E_FAIL;
        return descriptor_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppITransportDesc));
    });
}

// --- ITAInitByParent ----------------------------------------------------------

HRESULT CTicketAgent::InitByParent(IUnknown* pISD, IUnknown* pTD) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::InitByParent");
        descriptor_ = nullptr;
        description_ = nullptr;
        if (pTD) pTD->QueryInterface(IID_ITransportDescriptorWrapper, descriptor_.put_void());
        if (pISD) {
            HRESULT hr = pISD->QueryInterface(IID_IServiceDescription, description_.put_void());
            if (FAILED(hr)) QV_LOG(1, "Couldn't get SD interface - %08lx\n", static_cast<unsigned long>(hr));
            else if (!ValidateSD(description_.get())) description_ = nullptr;
        }
        if (!descriptor_ || !description_) {
            descriptor_ = nullptr;
            description_ = nullptr;
            return E_FAIL;
        }
        qv::Bstr address;
        if (HRESULT hr = Address(address, "failed SD->GetAddress()==%08lx\n"); FAILED(hr)) return hr;
        QV_LOG(3, "ServiceURI=%S\n", address.str().c_str());
        if (!orb_.SetServiceURI(address.str())) {
            QV_LOG(3, "SetServiceURI failed");
            return E_FAIL;
        }
        return S_OK;
    });
}

// --- IPUComBaseEvent -----------------------------------------------------------

HRESULT CTicketAgent::Subscribe(BSTR SubscriptionInfo, BSTR FilterProperties, BSTR ConsumerInterface, BSTR,
                                BSTR* ExceptionInfo, BSTR* SubscriptionID) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::Subscribe");
        Clear(SubscriptionID);
        qv::Bstr address;
        Address(address, "failed SD->GetAddress()==%08lx\n");
        QV_LOG(3, "ServiceURI=%S\n", address.str().c_str());
        if (!orb_.SetServiceURI(address.str())) return E_FAIL;
        std::u16string id = orb_.Subscribe(qv::View(SubscriptionInfo), qv::View(FilterProperties), qv::View(ConsumerInterface));
        if (ExceptionInfo) {
            *ExceptionInfo = nullptr;
            qv::ReturnText(u"No Info", ExceptionInfo);
        }
        HRESULT hr = E_FAIL;
        if (!id.empty()) {
            QV_LOG(3, "Orb.Subscribe succeeded (%S)\n", id.c_str());
            hr = SubscriptionID ? qv::ReturnText(id, SubscriptionID) : S_OK;
        }
        QV_LOG(3, "Returning %08lx (%S)\n", static_cast<unsigned long>(hr), id.empty() ? u"noID" : id.c_str());
        return hr;
    });
}

HRESULT CTicketAgent::Unsubscribe(BSTR SubscriptionID, BSTR, BSTR*) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::Unsubscribe");
        if (qv::View(SubscriptionID).empty()) return S_OK;
        QV_LOG(3, "Unsubscribing %S\n", std::u16string(qv::View(SubscriptionID)).c_str());
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        // The transport's answer is the result, not only the session's.
        return orb_.Unsubscribe(qv::View(SubscriptionID)) ? S_OK : E_FAIL;
    });
}

HRESULT CTicketAgent::GetSupportedEvents(BSTR, BSTR* ExceptionInfo, BSTR* EventList) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetSupportedEvents");
        Clear(EventList);
        const std::u16string doc = Array2XML(orb_.GetSupportedEvents(), u"SupportedEvents", u"Event");
        QV_LOG(3, "Supported Events: %S\n", doc.c_str());
        Clear(ExceptionInfo);
        return EventList ? qv::ReturnText(doc, EventList) : S_OK;
    });
}

HRESULT CTicketAgent::GetSubscriptionIDList(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }

HRESULT CTicketAgent::GetSubscriptionDetails(BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }

HRESULT CTicketAgent::GetEventProperties(BSTR EventName, BSTR, BSTR* ExceptionInfo, BSTR* EventPropertyList) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetEventProperties");
        Clear(EventPropertyList);
        const std::string name = qv::ToUtf8(qv::View(EventName));
        auto properties = orb_.GetEventProperties(EventName ? name.c_str() : nullptr);
        const std::u16string doc = Array2XML(properties, u"EventProperties", u"Name");
        QV_LOG(3, "Event Properties: %S\n", doc.c_str());
        Clear(ExceptionInfo);
        return EventPropertyList ? qv::ReturnText(doc, EventPropertyList) : S_OK;
    });
}

HRESULT CTicketAgent::GetEventSystemCapabilities(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }

// --- ISessionControl ------------------------------------------------------------

HRESULT CTicketAgent::StartSession() {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::StartSession");
        EndReadSession();  // a new session replaces it
        qv::Bstr address;
        if (HRESULT hr = Address(address, "failed StartSession SD->GetAddress()==%08lx\n"); FAILED(hr)) return hr;
        QV_LOG(3, "ServiceURI=%S\n", address.str().c_str());
        if (!orb_.SetServiceURI(qv::View(address.get()), true)) return E_FAIL;
        auto id = orb_.StartSession();
        if (!id) return E_FAIL;
        QV_LOG(3, "szWc is %Sn", id->c_str());
        qv::Bstr sessionId(*id);
        if (descriptor_) descriptor_->setSessionID(sessionId);
        return S_OK;
    });
}

HRESULT CTicketAgent::EndSession() {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::EndSession");
        qv::Bstr address;
        if (HRESULT hr = Address(address, "failed SD->GetAddress()==%08lx\n"); FAILED(hr)) return hr;
        if (!orb_.SetServiceURI(address.str())) return E_FAIL;
        orb_.EndSession();
        return S_OK;
    });
}

HRESULT CTicketAgent::RestartSession() {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::RestartSession");
        if (descriptor_) descriptor_->setSessionID(nullptr);
        return StartSession();
    });
}

// --- IJobControl ------------------------------------------------------------------

HRESULT CTicketAgent::CancelJobWithMessage(BSTR, BSTR) { return E_FAIL; }

HRESULT CTicketAgent::CancelJob(BSTR) { return E_FAIL; }

HRESULT CTicketAgent::QueryJobStatus(BSTR, BSTR* intentTicket) {
    Clear(intentTicket);
    return E_FAIL;
}

HRESULT CTicketAgent::SubmitJob(BSTR intentTicket, BSTR* ResponseTicket) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::SubmitJob");
        Clear(ResponseTicket);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        const std::u16string ticket(qv::View(intentTicket));
        std::optional<std::u16string> response;
        long length = orb_.SubmitJob(intentTicket ? ticket.c_str() : nullptr, &response);
        if (length < 0 || !response) {
            QV_LOG(1, "Orb.SubmitJob failed with %d length ticket\n", static_cast<int>(length));
            return E_FAIL;
        }
        if (ResponseTicket) {
            if (HRESULT hr = qv::ReturnText(*response, ResponseTicket); FAILED(hr)) return hr;
        }
        return StoreSubmitResponse(*response);
    });
}

HRESULT CTicketAgent::StoreSubmitResponse(const std::u16string& response) {
    SERVTYPE serv = SERV_NOT_SET;
    DATAMETHOD meth = METH_NOT_SET;
    std::optional<std::u16string> address;
    if ((address = ParseSubmitResponse(response.c_str(), u"PostURI")) ||
        (address = ParseSubmitResponse(response.c_str(), u"PostURI", u"URI"))) {
        serv = ISINK;
        meth = PUSH;
    } else if ((address = ParseSubmitResponse(response.c_str(), u"sinkURI")) ||
               (address = ParseSubmitResponse(response.c_str(), u"sinkURI", u"="))) {
        serv = ISINK;
        meth = API_PUSH;
    }
    QV_LOG(3, "Set Type='%d'\n", static_cast<int>(serv));
    QV_LOG(3, "Set Meth='%d'\n", static_cast<int>(meth));
    if (!descriptor_) return E_FAIL;
    qv::Bstr addressText;
    if (address) addressText = qv::Bstr(*address);
    HRESULT hr = descriptor_->set(addressText, nullptr, serv, meth);
    if (FAILED(hr)) return hr;
    auto job = ParseSubmitResponse(response.c_str(), u"JobUri");
    qv::Bstr jobText;
    if (job) jobText = qv::Bstr(*job);
    return descriptor_->setJobURI(jobText);
}

// --- ITAXDMAccess -------------------------------------------------------------------

HRESULT CTicketAgent::GetData(BSTR xdmPath, BSTR xdmPrefixes, BSTR* ExceptionInfo, BSTR* xdmDocument) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetData");
        Clear(ExceptionInfo);
        Clear(xdmDocument);
        // Reads that follow each other share one session, ended when they
        // stop for a while or one of them fails.
        if (readSession_ && !orb_.SessionUsable()) EndReadSession();
        if (!readSession_) {
            if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
            readSession_ = true;
        }
        std::optional<std::u16string> document;
        long length = orb_.GetData(xdmPath, qv::View(xdmPrefixes), ExceptionInfo, document);
        if (length < 0 || !document) {
            QV_LOG(1, "Orb.GetData failed with %d length ticket\n", static_cast<int>(length));
            EndReadSession();
            return E_FAIL;
        }
        HRESULT hr = Hand(document, xdmDocument);
        KeepReadSession();
        return hr;
    });
}

HRESULT CTicketAgent::SetData(BSTR xdmSetDocument, LONG FailureDetails, BSTR* ExceptionInfo) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::SetData");
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        const std::u16string document(qv::View(xdmSetDocument));
        qv::Bstr result;
        if (!orb_.SetData(xdmSetDocument ? document.c_str() : nullptr, FailureDetails != 0, result.put())) {
            QV_LOG(1, "Orb.SetData returned false\n");
            return E_FAIL;
        }
        if (ExceptionInfo) *ExceptionInfo = result.detach();
        return S_OK;
    });
}

HRESULT CTicketAgent::GetSettable(BSTR* setCapabilities) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetSettable");
        Clear(setCapabilities);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        std::optional<std::u16string> text;
        long length = orb_.GetSettable(text);
        if (length < 0 || !text) {
            QV_LOG(1, "Orb.GetSettable failed with %d length ticket\n", static_cast<int>(length));
            return E_FAIL;
        }
        return Hand(text, setCapabilities);
    });
}

// --- ITAEventAccess -----------------------------------------------------------------

HRESULT CTicketAgent::GetEventCapabilities(BSTR* ExceptionInfo, BSTR* eventCapabilitiesTicket) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::GetEventCapabilities");
        Clear(ExceptionInfo);
        Clear(eventCapabilitiesTicket);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        std::optional<std::u16string> text;
        long length = orb_.GetEventCapabilities(ExceptionInfo, text);
        if (!text) {
            QV_LOG(1, "Orb.GetEventCapabilities failed with %d length ticket\n", static_cast<int>(length));
            return E_FAIL;
        }
        return Hand(text, eventCapabilitiesTicket);
    });
}

HRESULT CTicketAgent::SubscribeForEvents(BSTR eventSubscription, BSTR* ExceptionInfo, BSTR* subscriptionResultTicket) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::SubscribeForEvents");
        Clear(ExceptionInfo);
        Clear(subscriptionResultTicket);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        std::optional<std::u16string> text;
        long length = orb_.SubscribeForEvents(qv::View(eventSubscription), ExceptionInfo, text);
        if (!text) {
            QV_LOG(1, "Orb.SubscribeForEvents failed with %d length ticket\n", static_cast<int>(length));
            return E_FAIL;
        }
        return Hand(text, subscriptionResultTicket);
    });
}

HRESULT CTicketAgent::Resubscribe(BSTR SubscriptionID, BSTR duration, BSTR* ExceptionInfo) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::Resubscribe");
        Clear(ExceptionInfo);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        if (!orb_.Resubscribe(qv::View(SubscriptionID), qv::View(duration), ExceptionInfo)) {
            QV_LOG(1, "Orb.Resubscribe returned false\n");
            return E_FAIL;
        }
        return S_OK;
    });
}

HRESULT CTicketAgent::UnsubscribeForEvents(BSTR SubscriptionID, BSTR* ExceptionInfo) {
    return Serial([&]() -> HRESULT {
        QV_TRACE_SCOPE("CTicketAgent::UnsubscribeForEvents");
        Clear(ExceptionInfo);
        if (HRESULT hr = StartSession(); FAILED(hr)) return hr;
        if (!orb_.UnsubscribeForEvents(qv::View(SubscriptionID), ExceptionInfo)) {
            QV_LOG(1, "Orb.UnsubscribeForEvents returned false\n");
            return E_FAIL;
        }
        return S_OK;
    });
}

}  // namespace agent
