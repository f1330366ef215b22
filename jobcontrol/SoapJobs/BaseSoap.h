// The printer job-control object: sessions and event subscriptions on the
// printer's base service (IBaseSoap) and device data on its device-data
// service (IXDMAccessSoap), over one gSOAP context. One call at a time.
#pragma once
#include <ctime>
#include <string>
#include <vector>
#include "RmtJobControl.h"
#include "SessionInfo.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "envH.h"

namespace soapjobs {

// HKLM "SOFTWARE\Corvanne\Tessaly\SoapJobs" (docs/jobcontrol-client.md).
struct Settings {
    std::string guestUser, guestPassword;
    int connectMs = 0, sendMs = 0, receiveMs = 0;
    static Settings Read();
};

// The comma-separated parts of text, empty parts skipped, appended to list.
void SplitCommaList(const std::string& text, std::vector<std::string>& list);
// A registry language such as "en-us" as the session asks for it: "en-US";
// a text without a hyphen is both parts ("de" -> "de-DE").
std::string SessionLanguage(const std::string& registryValue);
// The host a service URL reaches: an http(s) URL's host, or the host of a
// direct-connect description ("qvpudcs://TCP~host~port/..."). Empty if none.
std::string ServiceHost(const std::string& url);

// The texts of a session-bound operation's log lines and failure.
struct OpTexts {
    const char* enter;
    const char* invoking;
    const char* retry;
    const char* throwing;
    const char* failure;
};

class IBaseSoap : public RmtJobControl {
public:
    IBaseSoap();
    virtual ~IBaseSoap();
    IBaseSoap(const IBaseSoap&) = delete;
    IBaseSoap& operator=(const IBaseSoap&) = delete;

    RmtString GetWorkflowCapabilities(RmtString, bool) override { return "not implemented"; }
    RmtString SubmitJob(RmtString, bool) override { return "not implemented"; }
    RmtString QueryJobStatus(RmtString, bool) override { return "not implemented"; }
    void CancelJob(RmtString, RmtString, bool) override {}
    void EndJob(RmtString, bool) override {}
    void SetSessionID(RmtString sessionID) override;
    RmtString StartSession() override;
    void EndSession() override;
    RmtString Subscribe(RmtString subscriptionInfo, RmtString filterProperties, RmtString consumerInterface) override;
    void Unsubscribe(RmtString subscriptionID) override;
    RemoteArray* GetSupportedEvents() override;
    RemoteArray* GetEventProperties(RmtString) override { return nullptr; }
    void Initialize(RmtString serviceAddress, RmtSessionInfo sessionInfo) override;
    RmtString GetData(RmtString, RmtString, BSTR*, bool) override { return "not implemeneted"; }
    bool SetData(RmtString, bool, BSTR*, bool) override { return false; }
    RmtString GetSettable(bool) override { return "not implemented"; }
    RmtString GetEventCapabilities(BSTR*) override { return "not implemented"; }
    RmtString SubscribeForEvents(RmtString, BSTR*) override { return "not implemented"; }
    bool Resubscribe(RmtString, RmtString, BSTR*) override { return false; }
    bool UnsubscribeForEvents(RmtString, BSTR*) override { return false; }

    // The object as a new one for the same address: its own session ended,
    // its context and connection kept.
    bool Renew();

protected:
    // Whether a failed first attempt is sent again after a session restart:
    // always for a request the printer may repeat, else only when the
    // printer refused it for its session or it never left.
    enum class Retry { Always, WhenRefused };

    void SetServiceUrl(const std::string& url);
    void GetSessionInfo(std::string* id, std::string* second, std::string* language, std::string* roles);
    // The session id, started on demand; "StartSession Failed!!!" when that fails.
    std::string ObtainSession();
    // One call through the context with the header installed; call copies
    // out what it needs, then every reply object is freed.
    template <class Call>
    int Invoke(bool stampHeader, Call call);
    // Up to two attempts with a session restart between them; true when
    // the last succeeded.
    template <class Attempt>
    bool Attempts(const OpTexts& t, Retry rule, Attempt attempt);
    [[noreturn]] void Fail(const OpTexts& t);
    // The pairs of children named first and second of each element the
    // XPath selects in xml, in document order; an element lacking either is
    // skipped. False when the text does not load.
    static bool SelectPairs(const std::string& xml, const char16_t* elements, const char16_t* first,
                            const char16_t* second, std::vector<std::pair<std::string, std::string>>& pairs);
    const std::string& ServiceUrl() const { return serviceUrl_; }
    struct soap* Context() const { return soap_; }

private:
    void ConfigureContext();
    // Where the direct-connect and message-log plug-ins will be attached.
    void AttachPlugins(const std::string& url);
    void WatchOpen();
    void InstallHeader();
    bool RefusedForSession() const;
    static SOAP_SOCKET WatchedOpen(struct soap* soap, const char* endpoint, const char* host, int port);

    struct soap* soap_ = nullptr;
    bool ownsSession_ = true;
    qv::ComPtr<ISessionInfoWrapper> sessionInfo_;
    std::string serviceUrl_;
    time_t timestamp_ = 0;
    std::string sessionId_;
    bool headerSession_ = false, headerTime_ = false;
    SOAP_ENV__Header header_{};
    Settings settings_;
    SOAP_SOCKET (*open_)(struct soap*, const char*, const char*, int) = nullptr;
    bool openFailed_ = false, refused_ = false;
};

class IXDMAccessSoap : public IBaseSoap {
public:
    IXDMAccessSoap() = default;
    ~IXDMAccessSoap() override = default;
    RmtString GetData(RmtString xdmPath, RmtString prefixMap, BSTR* exceptionInfo, bool retry) override;
    bool SetData(RmtString setDocument, bool resultsDetails, BSTR* result, bool retry) override;
    RmtString GetSettable(bool retry) override;
    // Device-data events (XDMEvents.cpp).
    RmtString SubscribeForEvents(RmtString subscription, BSTR* exceptionInfo) override;
    bool Resubscribe(RmtString subscriptionId, RmtString duration, BSTR* exceptionInfo) override;
    bool UnsubscribeForEvents(RmtString subscriptionId, BSTR* exceptionInfo) override;

private:
    int EventCall(const char* action, const std::string& body, std::string& answer, std::string& fault);
    bool SimpleEvent(const OpTexts& t, const char* action, const std::string& body, BSTR* exceptionInfo);
    // The last prefix map read and its pairs: an agent asks with the same
    // one call after call, and reading it loads a document.
    std::string prefixMap_;
    std::vector<std::pair<std::string, std::string>> prefixes_;
};

// A call's reply lives in the context only while the call copies it out.
template <class Call>
int IBaseSoap::Invoke(bool stampHeader, Call call) {
    timestamp_ = time(nullptr);
    if (stampHeader) headerTime_ = true;
    InstallHeader();
    openFailed_ = false;
    const int err = call();
    refused_ = err != SOAP_OK && RefusedForSession();
    // The answer's header was read into the record, in the context's memory.
    soap_->header = nullptr;
    soap_default_SOAP_ENV__Header(soap_, &header_);
    soap_destroy(soap_);
    soap_end(soap_);
    return err;
}

template <class Attempt>
bool IBaseSoap::Attempts(const OpTexts& t, Retry rule, Attempt attempt) {
    for (int i = 0;; ++i) {
        QV_LOG(3, "%s", t.invoking);
        if (attempt() == SOAP_OK) return true;
        if (i == 1 || (rule == Retry::WhenRefused && !refused_)) return false;
        QV_LOG(1, "%s", t.retry);
        EndSession();
        std::string id;
        try {
            id = StartSession();
        } catch (const CPException&) {
            return false;
        }
        if (id.empty()) return false;
    }
}

}  // namespace soapjobs
