/*
 * Keeps a session with the printer's base service over one gSOAP context and holds the state that
 * requests share. A new service address rebuilds the context in a fixed order: settings, plug-ins,
 * then the watch on the connection's open. Requests go through Invoke, which points the SOAP
 * header at members of the object, runs the call and frees the reply, so a call has to copy out
 * what it needs first. The session id lives both in the session-information object, which decides
 * whether a session exists, and in sessionId_, which feeds the header.
 */
#include "BaseSoap.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "JobControlNamespaces.h"
#include "JobControlReceive.h"
#include "TransportPlugins.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "net/socket.h"
#include "net/url.h"
#include "proc/proc.h"
#include "qvjcH.h"

namespace soapjobs {

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\SoapJobs";
constexpr char kLanguageKey[] = "SOFTWARE\\Corvanne\\Tessaly\\Lang";
constexpr int kDefaultTimeoutMs = 30000;
// What one answer may hold: gSOAP reads any length into memory otherwise.
constexpr size_t kMaxAnswer = size_t(8) << 20;
constexpr char kStartSessionFailed[] = "StartSession Failed!!!";

int SettingMs(const char* name) {
    const DWORD ms = RegistryGetDword(kSettingsKey, name, 0, HKEY_LOCAL_MACHINE);
    // Zero and anything above one hour fall back to 30000; 3600000 itself is still accepted. The
    // upper bound also makes the cast from the unsigned DWORD fit an int.
    return ms == 0 || ms > 3600000 ? kDefaultTimeoutMs : static_cast<int>(ms);
}

// gSOAP's time-out form: whole seconds positive, else negative microseconds.
int SoapTimeout(int ms) {
    // 30000 becomes 30 (seconds), while 1500 is no whole second and becomes -1500000
    // (microseconds).
    return ms % 1000 == 0 ? ms / 1000 : -ms * 1000;
}

std::u16string Wide(const std::string& s) {
    return qv::ToUtf16(s);
}

std::string Read(ISessionInfoWrapper* info, HRESULT (ISessionInfoWrapper::*get)(BSTR*)) {
    qv::Bstr out;
    (info->*get)(out.put());
    return out.utf8();
}

void Put(ISessionInfoWrapper* info, HRESULT (ISessionInfoWrapper::*put)(BSTR), const std::string& text) {
    qv::Bstr in(Wide(text));
    (info->*put)(in);
}

}  // namespace

Settings Settings::Read() {
    Settings s;
    s.guestUser = RegistryGetString(kSettingsKey, "GuestUser", "guest", HKEY_LOCAL_MACHINE);
    s.guestPassword = RegistryGetString(kSettingsKey, "GuestPassword", "tess", HKEY_LOCAL_MACHINE);
    s.connectMs = SettingMs("ConnectTimeoutMs");
    s.sendMs = SettingMs("SendTimeoutMs");
    s.receiveMs = SettingMs("ReceiveTimeoutMs");
    return s;
}

void SplitCommaList(const std::string& text, std::vector<std::string>& list) {
    size_t start = 0;
    // The <= lets the loop run once more when the text ends in a comma; that last part is empty
    // and is dropped. For "a,,b," start goes 0, 2, 3, 5, 6 and the list gains "a" and "b".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) list.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::string SessionLanguage(const std::string& value) {
    // Only the first hyphen splits, so "zh-hant-tw" becomes "zh-HANT-TW".
    const size_t hyphen = value.find('-');
    const std::string language = hyphen == std::string::npos ? value : value.substr(0, hyphen);
    std::string region = hyphen == std::string::npos ? value : value.substr(hyphen + 1);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return language + "-" + region;
}

std::string ServiceHost(const std::string& url) {
    qv::net::UrlParts parts;
    if (!qv::net::SplitUrl(url, parts)) return "";
    const size_t first = parts.host.find('~');
    if (first == std::string::npos) return parts.host;
    const size_t second = parts.host.find('~', first + 1);
    // With the host part "TCP~printer1~9100" the tildes are at 3 and 12, so 8 characters from
    // index 4 give "printer1". Without a second tilde, everything after the first is the host.
    return parts.host.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

IBaseSoap::IBaseSoap() {
    QV_LOG(3, "IBaseSoap - Constructor");
    // Keep these flags the same as those in SetServiceUrl, which initializes the context again.
    // SOAP_C_UTFSTRING makes char* strings carry UTF-8.
    soap_ = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (!soap_) throw std::bad_alloc();
    settings_ = Settings::Read();
    ConfigureContext();
    AttachPlugins("");
    WatchOpen();
}

IBaseSoap::~IBaseSoap() {
    QV_LOG(3, "IBaseSoap - Destructor");
    // A session handed in through Initialize belongs to the caller and is left open. The call has
    // to come first, as it still needs the context.
    if (ownsSession_) EndSession();
    // The header is a member of this object, so the context must let go of it before its own
    // memory is released. soap_destroy has to precede soap_end, and both precede soap_free.
    soap_->header = nullptr;
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

void IBaseSoap::ConfigureContext() {
    qvjc::UseJobControlNamespaces(soap_);
    soap_->recv_maxlength = kMaxAnswer;
    soap_->connect_timeout = SoapTimeout(settings_.connectMs);
    soap_->send_timeout = SoapTimeout(settings_.sendMs);
    soap_->recv_timeout = SoapTimeout(settings_.receiveMs);
    // WatchedOpen gets back to this object through this pointer, so it must be set before any
    // connection is opened.
    soap_->user = this;
}

// The transport plug-ins first: the answer guard wraps the receive they install.
void IBaseSoap::AttachPlugins(const std::string& url) {
    if (!url.empty()) soapjobs::AttachTransportPlugins(soap_, url);
    if (qvjc::GuardAnswers(soap_) != SOAP_OK) QV_LOG(1, "IBaseSoap - error: the answer guard could not be attached");
}

bool IBaseSoap::Renew() {
    if (ownsSession_) EndSession();
    return true;
}

// Static because gSOAP takes a plain function pointer. It passes the socket on unchanged and only
// records a failure, which Invoke resets before each call and RefusedForSession reads after it.
SOAP_SOCKET IBaseSoap::WatchedOpen(struct soap* soap, const char* endpoint, const char* host, int port) {
    auto* self = static_cast<IBaseSoap*>(soap->user);
    SOAP_SOCKET s = self->open_(soap, endpoint, host, port);
    if (!soap_valid_socket(s)) self->openFailed_ = true;
    return s;
}

void IBaseSoap::InstallHeader() {
    // Resets every header field first, so the two pointers have to be set after it. They point
    // straight at the members, not at copies: sessionId_ and timestamp_ must stay unchanged until
    // the call returns.
    soap_default_SOAP_ENV__Header(soap_, &header_);
    header_.bsi__SessionID = headerSession_ ? &sessionId_[0] : nullptr;
    header_.dd__TimeStamp = headerTime_ ? &timestamp_ : nullptr;
    soap_->header = &header_;
}

bool IBaseSoap::RefusedForSession() const {
    // A request that never left cannot have been carried out, so it counts as refused and may be
    // sent again even under Retry::WhenRefused.
    if (openFailed_) return true;
    const SOAP_ENV__Fault* f = soap_->fault;
    if (!f) return false;
    // SOAP 1.1 faults carry their detail in one member and SOAP 1.2 faults in the other. Both live
    // in the context's memory, so Invoke asks this before it frees the reply.
    const SOAP_ENV__Detail* d = f->detail ? f->detail : f->SOAP_ENV__Detail;
    return d && d->fault && d->__type == SOAP_TYPE_qvjc__SessionException;
}

void IBaseSoap::Fail(const OpTexts& t) {
    QV_LOG(1, "%s", t.throwing);
    throw CPException(t.failure, E_FAIL);
}

void IBaseSoap::Initialize(RmtString serviceAddress, RmtSessionInfo sessionInfo) {
    QV_LOG(5, "IBaseSoap::Initialize - Enter");
    // Comes before the session information is replaced: a change of address may end the old
    // session, and EndSession reads that session's id from the old object.
    SetServiceUrl(serviceAddress);
    sessionInfo_.reset();
    if (sessionInfo.wrapper) {
        // The added reference is the one sessionInfo_ holds from here on; the caller keeps its
        // own.
        sessionInfo.wrapper->AddRef();
        sessionInfo_.attach(sessionInfo.wrapper);
        QV_LOG(3, "IBaseSoap::Initialize - session info set by caller.");
        ownsSession_ = false;
    }
    QV_LOG(5, "IBaseSoap::Initialize - Exit");
}

void IBaseSoap::SetServiceUrl(const std::string& url) {
    // The same address keeps the context, its connection and the session.
    if (url == serviceUrl_) return;
    QV_LOG(3, "IBaseSoap::SetServiceUrl - current: %s | new: %s", serviceUrl_.c_str(), url.c_str());
    // Must happen while serviceUrl_ still holds the old address, since the EndSession request is
    // sent there.
    if (!sessionId_.empty()) EndSession();
    soap_->header = nullptr;
    soap_destroy(soap_);
    soap_end(soap_);
    // soap_done removes the registered plug-ins and soap_init1 restores the default callbacks and
    // limits. That is why the settings, the plug-ins and the watch are all set up again below.
    soap_done(soap_);
    soap_init1(soap_, SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    ConfigureContext();
    serviceUrl_ = url;
    AttachPlugins(url);
    WatchOpen();
}

// Watches the transport's open, the plug-ins' included: a request whose
// connection never opened was not sent.
void IBaseSoap::WatchOpen() {
    // Run this once per initialized context, after the plug-ins. A second run would store
    // WatchedOpen itself in open_, and the next connection would recurse without end.
    open_ = soap_->fopen;
    soap_->fopen = &IBaseSoap::WatchedOpen;
}

void IBaseSoap::SetSessionID(RmtString id) {
    QV_LOG(3, "IBaseSoap::SetSessionID - set session id: %s", id.c_str());
    if (sessionInfo_) Put(sessionInfo_.get(), &ISessionInfoWrapper::SetSessionID, id);
    sessionId_ = id;
    headerSession_ = true;
}

void IBaseSoap::GetSessionInfo(std::string* id, std::string* second, std::string* language, std::string* roles) {
    // The object is created on first need. If that fails the outputs stay untouched, so callers
    // pass in empty strings and read empty as "no session".
    if (!sessionInfo_ && FAILED(qv::CreateByProgId(PROGID_SessionInfoWrapper, sessionInfo_))) return;
    if (id) *id = Read(sessionInfo_.get(), &ISessionInfoWrapper::GetSessionID);
    if (second) *second = Read(sessionInfo_.get(), &ISessionInfoWrapper::GetCachedUserName);
    if (language) *language = Read(sessionInfo_.get(), &ISessionInfoWrapper::GetLanguage);
    if (roles) *roles = Read(sessionInfo_.get(), &ISessionInfoWrapper::GetRoles);
}

RmtString IBaseSoap::StartSession() {
    QV_LOG(5, "IBaseSoap::StartSession - Enter");
    auto fail = [] {
        QV_LOG(1, "IBaseSoap::StartSession - error: start session failed throwing exception!!!");
        throw CPException(kStartSessionFailed, E_FAIL);
    };
    std::string current;
    GetSessionInfo(&current, nullptr, nullptr, nullptr);
    // Without a session-information object there is nowhere to keep one.
    if (!sessionInfo_) fail();
    // An existing session is an error here, not reused; ObtainSession is the entry that reuses
    // one.
    if (!current.empty()) {
        QV_LOG(2, "IBaseSoap::StartSession - warning: session has already been established: %s", current.c_str());
        fail();
    }
    if (serviceUrl_.empty()) {
        QV_LOG(1, "IBaseSoap::StartSession - error: no service url has been set!!!");
        fail();
    }
    char user[256] = {};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) user[0] = 0;
    std::string lang = RegistryGetString(kLanguageKey, user, "", HKEY_LOCAL_MACHINE);
    if (lang.empty()) lang = RegistryGetString(kLanguageKey, "", "", HKEY_LOCAL_MACHINE);
    if (lang.empty())
        QV_LOG(5, "Cannot read registry entry containing the RUX language, defaulting to english.");
    else
        Put(sessionInfo_.get(), &ISessionInfoWrapper::SetLanguage, SessionLanguage(lang));

    std::string languages, roles;
    // Read back after SetLanguage above, so that the ticket asks for the language just stored.
    // With no registry language, it asks for whatever the object already held.
    GetSessionInfo(nullptr, nullptr, &languages, &roles);
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        QV_LOG(3, "IBaseSoap::StartSession - invoking gSoap start session function.");
        std::string id, language, granted;
        const int err = Invoke(true, [&] {
                // In the context, freed with the reply.
                auto* credentials = qvjc::soap_new_bsi__UserNamePassword_USCOREt(soap_);
                credentials->bsi__UserNameToken = settings_.guestUser;
                credentials->bsi__Password = qvjc::soap_new_std__string(soap_);
                *credentials->bsi__Password = settings_.guestPassword;
                auto* ticket = qvjc::soap_new_bsi__RequestTicket_USCOREt(soap_);
                ticket->bsi__Credentials = credentials;
                SplitCommaList(languages, ticket->bsi__RequestedLanguage);
                SplitCommaList(roles, ticket->bsi__RequestedRole);
                auto* request = qvjc::soap_new__bsi__StartSession(soap_);
                request->bsi__RequestTicket = ticket;
                auto* response = qvjc::soap_new__bsi__StartSessionResponse(soap_);
                const int e = qvjc::soap_call___bsiwsdl__StartSession(soap_, serviceUrl_.c_str(), "StartSession",
                                                                      request, *response);
                const auto* t = response->bsi__StartSessionResult;
                // The result and its id are pointers that may be null even when the call succeeds,
                // so each is tested before use.
                if (e == SOAP_OK && t && t->bsi__SessionID && !t->bsi__SessionID->__item.empty()) {
                    id = t->bsi__SessionID->__item;
                    language = t->bsi__SessionLanguage;
                    // Joins the roles with commas, the form SplitCommaList takes apart for the
                    // next request: "a" and "b" give "a,b".
                    for (const auto& r : t->bsi__GrantedRole) granted += (granted.empty() ? "" : ",") + r;
                }
                return e;
        });
        // An answer without a session is no session.
        ok = err == SOAP_OK && !id.empty();
        if (ok) {
            QV_LOG(3, "IBaseSoap::StartSession - gSoap start session succeeded | sessionid=%s | lang=%s | roles=%s",
                   id.c_str(), language.c_str(), granted.c_str());
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetSessionID, id);
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetLanguage, language);
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetRoles, granted);
            sessionId_ = id;
            headerSession_ = true;
        } else {
            QV_LOG(1, "IBaseSoap::StartSession - error: gSoap start session failed attempting a retry!!!");
        }
    }
    if (!ok) {
        // After two failed attempts the header must not go on carrying an earlier id.
        sessionId_.clear();
        headerSession_ = false;
        fail();
    }
    QV_LOG(5, "IBaseSoap::StartSession - Exit | sessionid=%s", sessionId_.c_str());
    return sessionId_;
}

void IBaseSoap::EndSession() {
    QV_LOG(5, "IBaseSoap::EndSession - Enter");
    std::string id;
    GetSessionInfo(&id, nullptr, nullptr, nullptr);
    if (id.empty()) {
        QV_LOG(2, "IBaseSoap::EndSession - warning: no session has exist to end!");
    } else {
        // The result is ignored: the local session is forgotten even if the printer could not be
        // reached. The request has no body object, so an id travels only in the header, and
        // headerSession_ is cleared after the call, not before.
        Invoke(true, [&] {
            char* answer = nullptr;
            return qvjc::soap_call___bsiwsdl__EndSession(soap_, serviceUrl_.c_str(), "EndSession", nullptr, answer);
        });
        headerSession_ = false;
        if (sessionInfo_) {
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetSessionID, "");
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetCachedUserName, "");
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetLanguage, "");
            Put(sessionInfo_.get(), &ISessionInfoWrapper::SetRoles, "");
        }
    }
    QV_LOG(5, "IBaseSoap::EndSession - Exit");
}

std::string IBaseSoap::ObtainSession() {
    std::string id;
    GetSessionInfo(&id, nullptr, nullptr, nullptr);
    // A stored id is returned as it is, without asking the printer whether it still holds. A stale
    // one shows up only when a later request is refused, which Attempts answers with a restart.
    if (!id.empty()) return id;
    try {
        StartSession();
    } catch (const CPException&) {
        throw CPException(kStartSessionFailed, E_FAIL);
    }
    GetSessionInfo(&id, nullptr, nullptr, nullptr);
    return id;
}

}  // namespace soapjobs
