/*
 * Implements the workflow service that callers open sessions on and then use for device data,
 * events and jobs. Init splits the address, obtains the description and, where the device data
 * names one, creates and starts the job handler; Start and Stop then move the run level from 2 to
 * 3 and on to 4. Device, event and job calls go through only at level 3 and with a ticket the
 * shared session table knows, and are then passed to the description or the handler. Failures on
 * these paths mostly leave a name and a code as the last error. SessionAuthority lets the
 * description look up tickets in the same session table.
 */
#include "CWFServiceWrapper.h"

#include "DataType.h"
#include "ServiceAddress.h"
#include "WFDescription.h"
#include "WFDescriptionFactory.h"
#include "base/strconv.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace flowsvc {
namespace {

// A set-up that fails, whatever threw, leaves the service not initialised.
constexpr qv::FailureCase kInitUnexpected{.code = kInvalidState, .line = qv::kUnexpectedLine};
// Init runs in this table without a failure record, so a failed set-up is logged and answered but
// leaves the last error as it was.
constexpr qv::Boundary kInitBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.code = kInvalidState, .line = qv::kCPExceptionLine, .showThrown = true},
    .standard = kInitUnexpected,
    .unknown = kInitUnexpected,
};

// A session or job call that fails leaves its name as the service's last
// error; a CPException's text is that name.
constexpr qv::FailureCase kMapped{
    .code = kInvalidState, .line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode, .text = "InternalError"};
constexpr qv::FailureCase kUnexpected{.code = kInvalidState, .line = qv::kUnexpectedLine, .text = "UnexpectedException"};
constexpr qv::Boundary kSessionBoundary{
    .to = qv::FailureTo::Record,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    .standard = kMapped,
    .unknown = kUnexpected,
};
// Differs from the session table in the CPException row: the code here is fixed to kInvalidState,
// where the session table takes the code that was thrown.
constexpr qv::Boundary kJobBoundary{
    .to = qv::FailureTo::Record,
    .thrown = {.code = kInvalidState, .line = qv::kCPExceptionLine, .showThrown = true},
    .standard = kMapped,
    .unknown = kUnexpected,
};

}  // namespace

// The description's view of the service's sessions. It outlives nothing: the
// service detaches it before it goes, so the description never reaches a
// service that is gone, and the two hold no reference to each other.
class SessionAuthority final : public qv::ComObject<SessionAuthority, IWFSessionAuthority> {
public:
    // The book is a member of the service and is not owned here; the pointer is good only until
    // Detach.
    explicit SessionAuthority(SessionBook* book) : book_(book) {}
    // Answers a ticket with the session's text. A ticket that is unknown, malformed or idle for
    // too long gives kInvalidSession, and sessionInfo is then left null.
    HRESULT ResolveSession(BSTR sessionID, BSTR* sessionInfo) override {
        if (!sessionInfo) return E_POINTER;
        *sessionInfo = nullptr;
        // The lock stays held through the lookup, so Detach cannot return while a lookup is still
        // reading the book. Taking it only for the null test would let the service go away in the
        // middle of Resolve.
        std::lock_guard<std::mutex> hold(lock_);
        // After Detach a ticket is answered just as an unknown one is, so a description that still
        // holds this object needs no special case.
        if (!book_) return kInvalidSession;
        auto info = book_->Resolve(qv::View(sessionID));
        if (!info) return kInvalidSession;
        return qv::ReturnText(*info, sessionInfo);
    }
    // Waits for a lookup in progress, then cuts the link for good; nothing sets book_ again.
    void Detach() {
        std::lock_guard<std::mutex> hold(lock_);
        book_ = nullptr;
    }

private:
    ~SessionAuthority() override = default;
    std::mutex lock_;
    SessionBook* book_;
};

namespace {

const qv::TraceTable kTrace{5, "%s::%s - Entering", "%s::%s - Exiting"};
// The two halves close around a schema URL that InitJobHandlers puts between them, which makes one
// document that maps the prefix xdm to that URL.
constexpr char16_t kPrefixesHead[] = u"<Prefixes>\t<PrefixMap>\t\t<Prefix>xdm</Prefix>\t\t<URL>";
constexpr char16_t kPrefixesTail[] = u"</URL>\t</PrefixMap></Prefixes>";

// Replaces the caller's string. The old value is freed first, so *out must be null or a valid BSTR
// on entry; an uninitialised pointer would be passed to SysFreeString.
void SetText(BSTR* out, std::u16string_view text) {
    if (!out) return;
    SysFreeString(*out);
    *out = qv::MakeBstr(text).detach();
}

}  // namespace

// The authority takes the address of sessions_, which is declared before authority_ and so is
// already built here. Moving authority_ above it in the class would change that order.
CWFServiceWrapper::CWFServiceWrapper() : authority_(SessionAuthority::Make<SessionAuthority>(&sessions_)) {}

// The order matters. Stop unbinds the authority from the description, Detach then cuts the
// authority off from sessions_ in case someone still holds it, and only after that are the handler
// and the description released. The result of Stop is ignored: on a service that was never
// initialised it is kInvalidState and nothing is done.
CWFServiceWrapper::~CWFServiceWrapper() {
    Stop();
    authority_->Detach();
    jobHandler_ = nullptr;
    description_ = nullptr;
}

// Stores code and name under one lock so that the two belong to the same failure, and hands the
// code back so that callers can write "return Report(...)". A null name is kept as an empty one.
HRESULT CWFServiceWrapper::Report(const char* name, HRESULT code) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    lastErrorCode_ = code;
    lastErrorName_ = name ? name : "";
    return code;
}

// The run level is 1 before Init, 2 after it, 3 while started and 4 once stopped; 3 alone passes.
// The level is copied under the lock, and the log line is written after the lock is released.
bool CWFServiceWrapper::Running(const char* method) {
    int level;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        level = runLevel_;
    }
    if (level == 3) return true;
    QV_LOG(1, "%s - Error: cannot access unless WFService is running (runLevel=%d)", method, level);
    Report("InvalidState", kInvalidState);
    return false;
}

// An empty result can stand for failure because Resolve wraps what it finds in SessionInfo tags,
// so a real session never gives empty text. A null ticket skips the lookup and is reported like an
// unknown one. A successful check also counts as use of the session and restarts its idle time.
std::u16string CWFServiceWrapper::Session(BSTR ticket, const char* method) {
    std::optional<std::u16string> info;
    if (ticket) info = sessions_.Resolve(qv::View(ticket));
    if (info) return *info;
    QV_LOG(1, "%s - Session invalid.", method);
    Report("InvalidSessionID", kInvalidSession);
    return {};
}

// A SessionError is caught inside the guarded body, before the table sees it, so its own name and
// code become the last error and not one of the table's fixed texts.
HRESULT CWFServiceWrapper::SessionBoundary(const char* method, const std::function<HRESULT()>& body) {
    return Guarded(kSessionBoundary, method, [&]() -> HRESULT {
        try {
            return body();
        } catch (const SessionError& e) {
            return Report(e.name, e.code);
        }
    });
}

HRESULT CWFServiceWrapper::JobBoundary(const char* method, const std::function<HRESULT()>& body) {
    return Guarded(kJobBoundary, method, body);
}

// The last error is written only when the guard marks the record as failed. Otherwise hr passes
// through and the last error stays as the body left it, which keeps a more exact name that the
// body has already reported.
HRESULT CWFServiceWrapper::Guarded(const qv::Boundary& table, const char* method, const std::function<HRESULT()>& body) {
    qv::FailureRecord failure;
    const HRESULT hr = qv::Guard(table, method, failure, body);
    return failure.failed ? Report(failure.text.c_str(), hr) : hr;
}

// --- lifecycle -----------------------------------------------------------------

HRESULT CWFServiceWrapper::Init(BSTR initString) {
    // Takes "id/address", where the address itself must hold at least two slashes. "S1/A/B/C"
    // gives the service id "S1" and the address "A/B/C"; "S1/A/B" is refused because "A/B" has
    // only one.
    qv::Trace trace(kTrace, "CWFServiceWrapper", "Init");
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A service that is already set up answers S_OK and ignores the new string. After a failure
    // the level is still 1, so Init can be called again.
    if (runLevel_ != 1) return S_OK;
    return qv::Guard(kInitBoundary, "CWFServiceWrapper::Init", [&]() -> HRESULT {
        const std::u16string_view init = qv::View(initString);
        const size_t slash = init.find(u'/');
        // Refuses a string without a slash and one that ends at its first slash: in "S1/" the
        // slash is at 2, and 2 + 1 reaches the size of 3.
        if (slash == std::u16string_view::npos || slash + 1 >= init.size()) qv::Fail(kInvalidState, "Wrong initialization string");
        serviceID_ = std::u16string(init.substr(0, slash));
        serviceAddress_ = std::u16string(init.substr(slash + 1));
        // The description splits the same address; a device address keeps its "/".
        const size_t first = serviceAddress_.find(u'/');
        const workflow::ServiceAddress fields = workflow::SplitServiceAddress(serviceAddress_);
        if (first == std::u16string::npos || serviceAddress_.find(u'/', first + 1) == std::u16string::npos ||
            fields.deviceAddress.empty())
            qv::Fail(kInvalidState, "Wrong initialization string");
        // Kept for InitJobHandlers, which picks the handler module by connection type.
        connectionType_ = fields.connectionType;

        qv::ComPtr<IWFSynthesizer> synthesizer;
        qv::Check(qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer), "Could not create WFSynthesizer instance");
        qv::ComPtr<IUnknown> component;
        qv::Check(synthesizer->GetComponent(qv::MakeBstr(VIPROGID_WFDescriptionFactory).get(), component.put()),
                  "Could not create WFDescriptionFactory instance");
        qv::ComPtr<IWFDescriptionFactory> factory;
        qv::Check(component.As(factory), "Could not get WFDescriptionFactory interface");
        qv::Check(factory->GetDescription(qv::MakeBstr(serviceAddress_).get(), description_.put()),
                  "Could not get WFDescription instance");
        // GetDescription can report success and still give no object; Start, Stop and the device
        // calls all query this pointer.
        if (!description_) qv::Fail(E_FAIL, "Could not get WFDescription instance");
        factory = nullptr;
        component = nullptr;
        synthesizer = nullptr;
        // S_OK also covers a service that has no handler. jobHandler_ is then null and the job
        // calls answer kNoJobHandler.
        HRESULT hr = InitJobHandlers();
        if (hr != S_OK) qv::Fail(hr, "Could not initialize JobHandler");
        // Set last, so that a failure in any step above leaves the level at 1 and Start refuses to
        // run.
        runLevel_ = 2;
        return S_OK;
    });
}

// Asks the description's device data for the handler module that fits this service id and
// connection type, then creates, initialises and starts the component it names. Needs serviceID_,
// serviceAddress_, connectionType_ and description_ to be set. A service without such a module is
// normal and gives S_OK.
HRESULT CWFServiceWrapper::InitJobHandlers() {
    qv::ComPtr<IXDMAccess> xdm;
    qv::Check(description_.As(xdm), "Could not get IXDMAccess from WFDescription.");
    // The id and the connection type come from the init string, so they go in as XPath literals; a
    // bare quote in either would end the predicate early and change the query.
    const std::u16string path = u"/WorkflowSynthesizer//Service[@id=" + qv::XPathLiteral(serviceID_) +
                                u"]/Handlers/Handler/Module[./ConnectionType/@name=" +
                                qv::XPathLiteral(connectionType_) + u"]";
    const std::u16string prefixes = kPrefixesHead + std::u16string(WFDescription::kSchemaHost) +
                                    u"/schemas/imaging/con/xdm/1.1/" + kPrefixesTail;
    qv::Bstr exception, answer;
    HRESULT hr = xdm->GetData(qv::MakeBstr(path).get(), qv::MakeBstr(prefixes).get(), exception.put(), answer.put());
    if (FAILED(hr)) return hr;
    // No data means that no module matches this service and connection type, which is not an
    // error.
    if (answer.view().empty()) return S_OK;
    auto doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), answer.view())) qv::Fail(kInvalidState, "Could not load the job handler's module");
    // The whole Module, so that its Init reaches the handler; the handler is
    // named only by an Executable that stands first in it.
    auto executable = qv::dom::SelectSingle(doc.get(), u"/Module/*[1][self::Executable]");
    // A module without a leading Executable, or with an empty one, also means that the service
    // runs without a job handler.
    if (!executable) return S_OK;
    const std::u16string progId = qv::dom::Text(executable.get());
    if (progId.empty()) return S_OK;
    qv::ComPtr<ILoadableModule> module;
    qv::Check(qv::CreateByProgId(progId.c_str(), module), "JobHandler CreateInstance failed");
    // The handler learns its service from this string, and the module's own Init text follows it.
    // With id "S1", address "A/B/C" and Init text "x=1" it reads
    // "WSS_ServiceID=S1,WSS_ServiceAddress=A/B/C,x=1".
    std::u16string init = u"WSS_ServiceID=" + serviceID_ + u",WSS_ServiceAddress=" + serviceAddress_;
    if (auto extra = qv::dom::SelectSingle(doc.get(), u"/Module/Init")) {
        const std::u16string text = qv::dom::Text(extra.get());
        if (!text.empty()) init += u"," + text;
    }
    hr = module->Init(qv::MakeBstr(init).get());
    // Only S_OK counts. Another success code, such as S_FALSE, is turned into E_FAIL so that a
    // success code is not raised as a failure.
    if (hr != S_OK) qv::Fail(FAILED(hr) ? hr : E_FAIL, "Could not Init JobHandler");
    hr = module->Start();
    if (hr != S_OK) qv::Fail(FAILED(hr) ? hr : E_FAIL, "Could not Start JobHandler");
    // Tells Start that the handler already runs, so that the first Start does not start it twice.
    handlerStarted_ = true;
    // The component must also offer IJobHandler; one that does not fails the whole Init.
    qv::Check(module.As(jobHandler_), "Could not load JobHandler");
    return S_OK;
}

// Gives the description this service's session lookup, or takes it back. Start and Stop call it
// with the service's lock held. bound_ changes only on success, so after a failed bind Stop has
// nothing to undo.
HRESULT CWFServiceWrapper::Bind(bool bind) {
    if (bound_ == bind || !description_) return S_OK;
    qv::ComPtr<IWFSessionBinding> binding;
    HRESULT hr = description_.As(binding);
    if (SUCCEEDED(hr)) {
        // Going through one named interface gives the same IUnknown pointer for binding and
        // unbinding.
        IUnknown* me = static_cast<IWFSessionAuthority*>(authority_.get());
        hr = bind ? binding->BindSessionAuthority(me) : binding->UnbindSessionAuthority(me);
    }
    // The failure is logged and returned, but Start and Stop do not act on it: the service still
    // runs, only without the description asking it for sessions.
    if (FAILED(hr)) QV_LOG(1, "%s - the description does not take this service's sessions (%#x)", "CWFServiceWrapper::Start",
                           static_cast<unsigned>(hr));
    else bound_ = bind;
    return hr;
}

// Works from level 2 after Init and from level 4 after Stop; at level 3 it does nothing. The
// description starts before the handler, and if either fails the level stays as it was, so Start
// can be tried again.
HRESULT CWFServiceWrapper::Start() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (runLevel_ == 1) return kInvalidState;
    if (runLevel_ == 3) return S_OK;
    qv::Trace trace(kTrace, "CWFServiceWrapper", "Start");
    HRESULT hr = S_OK;
    // A description that does not offer ILoadableModule has nothing to start and is passed over.
    if (auto module = description_.As<ILoadableModule>()) {
        hr = module->Start();
        if (FAILED(hr)) return hr;
    }
    // Init started the handler; only a handler stopped since starts again.
    if (!handlerStarted_) {
        // Without a handler hr keeps the description's result, which is a success at this point.
        if (auto module = jobHandler_.As<ILoadableModule>()) hr = module->Start();
        if (SUCCEEDED(hr)) handlerStarted_ = true;
    }
    if (SUCCEEDED(hr)) {
        // Bound before the level becomes 3, so that the description can already look up tickets
        // when the first event call is let through.
        Bind(true);
        runLevel_ = 3;
    }
    return hr;
}

// Also allowed at level 2, since Init may already have started the handler. A second Stop gives
// S_OK without touching the modules.
HRESULT CWFServiceWrapper::Stop() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (runLevel_ == 1) return kInvalidState;
    if (runLevel_ == 4) return S_OK;
    qv::Trace trace(kTrace, "CWFServiceWrapper", "Stop");
    // Unbound first, so that the description no longer asks for sessions while it is being
    // stopped.
    Bind(false);
    HRESULT hr = S_OK;
    if (auto module = description_.As<ILoadableModule>()) hr = module->Stop();
    if (auto module = jobHandler_.As<ILoadableModule>()) {
        hr = module->Stop();
        // Makes the next Start start the handler again; without this it would be taken as still
        // running.
        handlerStarted_ = false;
    }
    if (SUCCEEDED(hr)) runLevel_ = 4;
    return hr;
}

// --- sessions ------------------------------------------------------------------

HRESULT CWFServiceWrapper::StartSession(BSTR requestTicket, BSTR* sessionTicket) {
    // The checks here return their codes directly, while what SessionBook::Start refuses arrives
    // as a SessionError and is reported by SessionBoundary.
    return SessionBoundary("CWFServiceWrapper::StartSession", [&]() -> HRESULT {
        if (!Running("CWFServiceWrapper::StartSession")) return kInvalidState;
        if (!requestTicket || !sessionTicket) {
            QV_LOG(1, "%s - NULL parameter passed in", "CWFServiceWrapper::StartSession");
            return Report("InvalidParameter", kInvalidState);
        }
        *sessionTicket = nullptr;
        // The description is handed over as a version and a way to read the text, so the session
        // table can skip loading the file when it already knows the languages for that version.
        SessionBook::DescriptionRead read;
        ULONGLONG version = 0;
        // The version is optional. If the interface is absent or answers anything but S_OK,
        // read.version stays empty and the file is read for each new session.
        if (auto versioned = description_.As<IWFDescriptionVersion>();
            versioned && versioned->GetDescriptionVersion(&version) == S_OK)
            read.version = version;
        // Runs inside sessions_.Start, if at all, so capturing this scope by reference holds. It
        // must not be kept beyond that call.
        read.text = [&] {
            qv::ComPtr<IWFDescription> description;
            qv::Bstr file;
            if (FAILED(description_.As(description)) || FAILED(description->GetDescriptionFile(file.put()))) {
                QV_LOG(2, "%s - error loading the description file", "CWFServiceWrapper::BuildSessionInfo");
                // Thrown as a SessionError so that it passes through the session table and is
                // reported under this name.
                throw SessionError{kInvalidState, "InternalError"};
            }
            return file.str();
        };
        return qv::ReturnText(sessions_.Start(qv::View(requestTicket), read, serviceID_), sessionTicket);
    });
}

HRESULT CWFServiceWrapper::EndSession(BSTR requestTicket) {
    return SessionBoundary("CWFServiceWrapper::EndSession", [&]() -> HRESULT {
        if (!Running("CWFServiceWrapper::EndSession")) return kInvalidState;
        if (!requestTicket) {
            QV_LOG(1, "%s - NULL parameter passed in", "CWFServiceWrapper::EndSession");
            return Report("InvalidParameter", kInvalidState);
        }
        // Throws for a ticket that is malformed or names no open session, so S_OK means that a
        // session was really removed.
        sessions_.End(qv::View(requestTicket));
        return S_OK;
    });
}

// These operations answer E_NOTIMPL at any run level and leave the out-parameter and the last
// error untouched.
HRESULT CWFServiceWrapper::GetSessionTicket(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetDetailedState(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetState(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetSessionList(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetSupportedLanguages(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetSupportedSecurityTypes(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetDependentServices(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::RunDiagnostic(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::GetSupportedDiagnostics(BSTR*) { return E_NOTIMPL; }
HRESULT CWFServiceWrapper::Deliver(BSTR, BSTR*) { return E_NOTIMPL; }

// --- device data -----------------------------------------------------------------

HRESULT CWFServiceWrapper::GetData(BSTR sessionID, BSTR xdmPath, BSTR xdmPrefixes, BSTR* ExceptionInfo,
                                   BSTR* xdmDocument) {
    if (!Running("CWFServiceWrapper::GetData")) return kInvalidState;
    // Any open session may read device data; no role is asked for here, unlike in AdminCall.
    if (Session(sessionID, "CWFServiceWrapper::GetData").empty()) return kInvalidSession;
    qv::Trace trace(kTrace, "CWFServiceWrapper", "GetData");
    qv::ComPtr<IXDMAccess> xdm;
    if (FAILED(description_.As(xdm))) {
        QV_LOG(1, "%s - Could not get IXDMAccess from WFDescription.", "CWFServiceWrapper::GetData");
        return Report("InternalError", kInvalidState);
    }
    HRESULT hr = xdm->GetData(xdmPath, xdmPrefixes, ExceptionInfo, xdmDocument);
    if (FAILED(hr)) {
        QV_LOG(1, "%s - GetData Failure", "CWFServiceWrapper::GetData");
        // The description's own code is kept for the caller. AdminCall differs here: it answers a
        // failed call with kInvalidState.
        return Report("GetDeviceDataFailed", hr);
    }
    return hr;
}

// Checks the run level, then the session, then the role, and only then reaches for the
// description, so a caller without the role never gets to the device. The role is read from the
// text this service stored for the session, not from anything in the call.
template <class F> HRESULT CWFServiceWrapper::AdminCall(const char* method, BSTR sessionID, F&& call) {
    // method is the bare name: the log lines need it with the class in front, while the trace
    // takes the two apart.
    const std::string qualified = std::string("CWFServiceWrapper::").append(method);
    if (!Running(qualified.c_str())) return kInvalidState;
    const std::u16string info = Session(sessionID, qualified.c_str());
    if (info.empty()) return kInvalidSession;
    qv::Trace trace(kTrace, "CWFServiceWrapper", method);
    if (!SessionBook::HasRole(info, kServiceAdmin)) {
        QV_LOG(1, "%s - The user was not granted access to set data on device", qualified.c_str());
        return Report("AuthorizationFailed", kAuthorizationFailed);
    }
    qv::ComPtr<IXDMAccess> xdm;
    if (FAILED(description_.As(xdm))) {
        QV_LOG(1, "%s - Could not get IXDMAccess from WFDescription.", qualified.c_str());
        return Report("InternalError", kInvalidState);
    }
    HRESULT hr = call(xdm.get());
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Could not set data on device.", qualified.c_str());
        // The device's own code is not passed on; the caller sees kInvalidState and the name
        // "SetDeviceDataFailed".
        return Report("SetDeviceDataFailed", kInvalidState);
    }
    return hr;
}

HRESULT CWFServiceWrapper::SetData(BSTR sessionID, BSTR xdmDocument, BSTR* ResultsDetails, BSTR* ResultTicket) {
    return AdminCall("SetData", sessionID,
                     [&](IXDMAccess* xdm) { return xdm->SetData(xdmDocument, ResultsDetails, ResultTicket); });
}

HRESULT CWFServiceWrapper::GetSettable(BSTR sessionID, BSTR* ResultTicket) {
    // Runs through the same checks as SetData, so this query needs the ServiceAdmin role too.
    return AdminCall("GetSettable", sessionID, [&](IXDMAccess* xdm) { return xdm->GetSettable(ResultTicket); });
}

// --- events of the description -----------------------------------------------------

template <class F>
HRESULT CWFServiceWrapper::EventCall(const char* method, BSTR sessionID, BSTR* ExceptionInfo, F&& call) {
    // method already carries the class name here; AdminCall and JobCall add it themselves.
    if (!Running(method)) return kInvalidState;
    if (Session(sessionID, method).empty()) {
        // The caller of an event operation reads the reason from ExceptionInfo, so the name goes
        // there as well as into the last error.
        SetText(ExceptionInfo, u"InvalidSessionID");
        return kInvalidSession;
    }
    qv::ComPtr<IWSSEventAccess> events;
    if (FAILED(description_.As(events))) return Report("InternalError", kInvalidState);
    // The description asks this service for the session behind the ticket.
    HRESULT hr = call(events.get());
    // Reports whatever text the description left in ExceptionInfo, or an empty name if there is
    // none, and returns hr unchanged. The converted text is a temporary that lives to the end of
    // this statement, and Report copies it.
    if (hr != S_OK) Report(ExceptionInfo && *ExceptionInfo ? qv::ToUtf8(qv::View(*ExceptionInfo)).c_str() : "", hr);
    return hr;
}

HRESULT CWFServiceWrapper::GetEventCapabilities(BSTR sessionID, BSTR* EventCapabilities, BSTR* ExceptionInfo) {
    return EventCall("CWFServiceWrapper::GetEventCapabilities", sessionID, ExceptionInfo, [&](IWSSEventAccess* e) {
        return e->GetEventCapabilities(sessionID, EventCapabilities, ExceptionInfo);
    });
}

HRESULT CWFServiceWrapper::SubscribeForEvents(BSTR sessionID, BSTR eventSubscription, BSTR* subscriptionResponse,
                                              BSTR* ExceptionInfo) {
    return EventCall("CWFServiceWrapper::SubscribeForEvents", sessionID, ExceptionInfo, [&](IWSSEventAccess* e) {
        return e->SubscribeForEvents(sessionID, eventSubscription, subscriptionResponse, ExceptionInfo);
    });
}

HRESULT CWFServiceWrapper::Resubscribe(BSTR sessionID, BSTR subscriptionID, BSTR duration, BSTR* ExceptionInfo) {
    return EventCall("CWFServiceWrapper::Resubscribe", sessionID, ExceptionInfo, [&](IWSSEventAccess* e) {
        return e->Resubscribe(sessionID, subscriptionID, duration, ExceptionInfo);
    });
}

HRESULT CWFServiceWrapper::UnsubscribeForEvents(BSTR sessionID, BSTR subscriptionID, BSTR* ExceptionInfo) {
    return EventCall("CWFServiceWrapper::UnsubscribeForEvents", sessionID, ExceptionInfo, [&](IWSSEventAccess* e) {
        return e->UnsubscribeForEvents(sessionID, subscriptionID, ExceptionInfo);
    });
}

// --- job control -----------------------------------------------------------------

template <class F> HRESULT CWFServiceWrapper::JobCall(const char* method, BSTR sessionID, F&& body) {
    const std::string qualified = std::string("CWFServiceWrapper::").append(method);
    // Tested before the run level, so a service without a handler answers kNoJobHandler whether it
    // is started or not, and the last error is not changed.
    if (!jobHandler_) return kNoJobHandler;
    if (!Running(qualified.c_str())) return kInvalidState;
    if (Session(sessionID, qualified.c_str()).empty()) return kInvalidSession;
    return JobBoundary(qualified.c_str(), [&]() -> HRESULT {
        qv::Trace trace(kTrace, "CWFServiceWrapper", method);
        // The body gets the qualified name for its own log lines.
        return body(qualified.c_str());
    });
}

// Hides the handler's code: S_FALSE and E_FAIL alike come back as kInvalidState.
HRESULT CWFServiceWrapper::Handled(HRESULT hr) { return hr == S_OK ? S_OK : Report("InternalError", kInvalidState); }

HRESULT CWFServiceWrapper::GetWorkflowCapabilities(BSTR sessionID, BSTR capabilitiesRequestTicket,
                                                   BSTR* capabilitiesTicket) {
    return JobCall("GetWorkflowCapabilities", sessionID, [&](const char* method) -> HRESULT {
        if (!capabilitiesRequestTicket || !capabilitiesTicket) {
            QV_LOG(1, "%s - NULL parameter passed in", method);
            return Report("InvalidParameter", kInvalidState);
        }
        auto doc = qv::dom::CreateDocument();
        if (!doc) return Report("InternalError", kInvalidState);
        if (!qv::dom::LoadXml(doc.get(), qv::View(capabilitiesRequestTicket))) {
            QV_LOG(1, "%s - Could not load capabilitiesRequestTicket.", method);
            return Report("InvalidCapabilitiesRequestTicket", kInvalidState);
        }
        auto id = qv::dom::SelectSingle(doc.get(), u"//workflowId");
        // The first workflowId anywhere in the ticket must equal this service's id exactly, case
        // included: a service "S1" refuses a ticket that names "s1" or "S2".
        if (!id || qv::dom::Text(id.get()) != serviceID_) {
            QV_LOG(1, "%s - workflowId invalid %s.", method, id ? qv::ToUtf8(qv::dom::Text(id.get())).c_str() : "");
            return Report("InvalidCapabilitiesRequestTicket", kInvalidState);
        }
        // The handler is given the service's id and not the caller's ticket, which has served its
        // purpose once the ids match.
        return Handled(jobHandler_->GetWorkflowCapabilities(qv::MakeBstr(serviceID_).get(), capabilitiesTicket));
    });
}

HRESULT CWFServiceWrapper::SubmitJob(BSTR sessionID, BSTR intentTicket, BSTR* responseTicket) {
    return JobCall("SubmitJob", sessionID, [&](const char* method) -> HRESULT {
        // Any well-formed intent passes, whatever its root element.
        auto doc = qv::dom::CreateDocument();
        // The parse is only a test. The document is dropped and the handler receives the intent
        // text as the caller sent it.
        if (!doc || !qv::dom::LoadXml(doc.get(), qv::View(intentTicket))) {
            QV_LOG(1, "%s - Could not load the intent ticket.", method);
            QV_LOG(1, qv::kCPExceptionLine, method, static_cast<unsigned>(kInvalidIntent),
                   "Intent ticket invalid");
            // Keeps its own code, kInvalidIntent, so a caller can tell a malformed intent from the
            // kInvalidState of the other failures.
            return Report("InvalidIntentTicket", kInvalidIntent);
        }
        return Handled(jobHandler_->SubmitJob(intentTicket, responseTicket));
    });
}

HRESULT CWFServiceWrapper::QueryJobStatus(BSTR sessionID, BSTR queryJobStatusTicket, BSTR* intentTicket) {
    return JobCall("QueryJobStatus", sessionID,
                   [&](const char*) { return Handled(jobHandler_->QueryJobStatus(queryJobStatusTicket, intentTicket)); });
}

HRESULT CWFServiceWrapper::CancelJob(BSTR sessionID, BSTR cancelJobRequestTicket) {
    return JobCall("CancelJob", sessionID,
                   [&](const char*) { return Handled(jobHandler_->CancelJob(cancelJobRequestTicket)); });
}

HRESULT CWFServiceWrapper::EndJob(BSTR, BSTR) { return E_NOTIMPL; }

// --- events of the job handler ------------------------------------------------------

template <class F>
HRESULT CWFServiceWrapper::SourceCall(const char* method, BSTR sessionInfo, BSTR* ExceptionInfo, F&& call) {
    // The checks run inside the boundary too, where JobCall makes them before entering it. Codes
    // returned from here pass through as they are.
    return JobBoundary(method, [&]() -> HRESULT {
        if (!jobHandler_) return kNoJobHandler;
        if (!Running(method)) return kInvalidState;
        // The handler decides on the session information this service
        // established, never on the caller's text.
        const std::u16string info = Session(sessionInfo, method);
        if (info.empty()) {
            SetText(ExceptionInfo, u"InvalidSessionID");
            return kInvalidSession;
        }
        qv::ComPtr<IPUComBaseEvent> source;
        if (FAILED(jobHandler_.As(source)))
            qv::Fail(kNoJobHandler, "IPUComBaseEvent methods are not supported for this job handler");
        // The BSTR made from info lives only until this call returns.
        HRESULT hr = call(source.get(), qv::MakeBstr(info).get());
        if (hr != S_OK) {
            // Takes the handler's exception text as the name if there is any. A null pointer, a
            // null string and an empty string all become "Unknown", where EventCall would report
            // an empty name.
            const std::string name = ExceptionInfo && *ExceptionInfo && SysStringLen(*ExceptionInfo)
                                         ? qv::ToUtf8(qv::View(*ExceptionInfo))
                                         : std::string("Unknown");
            Report(name.c_str(), hr);
        }
        return hr;
    });
}

HRESULT CWFServiceWrapper::Subscribe(BSTR SubscriptionInfo, BSTR FilterProperties, BSTR ConsumerInterface,
                                     BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* SubscriptionID) {
    // SessionInfo is the ticket the caller sent, and info is what was found for it: a ticket
    // "<SessionID>x</SessionID>" reaches the handler as
    // "<SessionInfo><SessionID>x</SessionID><Name>..." with role and languages after it.
    return SourceCall("CWFServiceWrapper::Subscribe", SessionInfo, ExceptionInfo, [&](IPUComBaseEvent* s, BSTR info) {
        return s->Subscribe(SubscriptionInfo, FilterProperties, ConsumerInterface, info, ExceptionInfo, SubscriptionID);
    });
}

HRESULT CWFServiceWrapper::Unsubscribe(BSTR SubscriptionID, BSTR SessionInfo, BSTR* ExceptionInfo) {
    return SourceCall("CWFServiceWrapper::Unsubscribe", SessionInfo, ExceptionInfo, [&](IPUComBaseEvent* s, BSTR info) {
        return s->Unsubscribe(SubscriptionID, info, ExceptionInfo);
    });
}

HRESULT CWFServiceWrapper::GetSupportedEvents(BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* EventList) {
    return SourceCall("CWFServiceWrapper::GetSupportedEvents", SessionInfo, ExceptionInfo,
                      [&](IPUComBaseEvent* s, BSTR info) { return s->GetSupportedEvents(info, ExceptionInfo, EventList); });
}

HRESULT CWFServiceWrapper::GetSubscriptionIDList(BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* SubscriptionIDList) {
    return SourceCall("CWFServiceWrapper::GetSubscriptionIDList", SessionInfo, ExceptionInfo,
                      [&](IPUComBaseEvent* s, BSTR info) {
                          return s->GetSubscriptionIDList(info, ExceptionInfo, SubscriptionIDList);
                      });
}

HRESULT CWFServiceWrapper::GetSubscriptionDetails(BSTR SubscriptionID, BSTR SessionInfo, BSTR* ExceptionInfo,
                                                  BSTR* SubscriptionDetails) {
    return SourceCall("CWFServiceWrapper::GetSubscriptionDetails", SessionInfo, ExceptionInfo,
                      [&](IPUComBaseEvent* s, BSTR info) {
                          return s->GetSubscriptionDetails(SubscriptionID, info, ExceptionInfo, SubscriptionDetails);
                      });
}

HRESULT CWFServiceWrapper::GetEventProperties(BSTR EventName, BSTR SessionInfo, BSTR* ExceptionInfo,
                                              BSTR* EventPropertyList) {
    return SourceCall("CWFServiceWrapper::GetEventProperties", SessionInfo, ExceptionInfo,
                      [&](IPUComBaseEvent* s, BSTR info) {
                          return s->GetEventProperties(EventName, info, ExceptionInfo, EventPropertyList);
                      });
}

HRESULT CWFServiceWrapper::GetEventSystemCapabilities(BSTR SessionInfo, BSTR* ExceptionInfo, BSTR* EventCapabilities) {
    return SourceCall("CWFServiceWrapper::GetEventSystemCapabilities", SessionInfo, ExceptionInfo,
                      [&](IPUComBaseEvent* s, BSTR info) {
                          return s->GetEventSystemCapabilities(info, ExceptionInfo, EventCapabilities);
                      });
}

}  // namespace flowsvc
