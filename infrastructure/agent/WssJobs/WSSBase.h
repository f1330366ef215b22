// The session side of the WSS transport: opens and ends workflow-service
// sessions through IBase, manages event subscriptions through
// IPUComBaseEvent, and keeps the session in the session-info wrapper, so
// that transport objects sharing a wrapper share a session. Used on the
// thread that made it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include "RmtJobControl.h"
#include "SessionInfo.h"
#include "WFService.h"
#include "com/object.h"
#include "common/NonCopyable.h"

namespace wssjobs {

// Holds the session-info wrapper: its own, made by ProgID, until another is adopted.
class RmtBase : qv::NonCopyable {
public:
    RmtBase();
    virtual ~RmtBase();
    virtual void Initialize(const std::string& serviceURI, ISessionInfoWrapper* wrapper) = 0;

    qv::ComPtr<ISessionInfoWrapper> GetSessionInfo() const { return wrapper_; }
    void SetSessionInfo(ISessionInfoWrapper* wrapper) { wrapper_ = wrapper; }

protected:
    qv::ComPtr<ISessionInfoWrapper> wrapper_;
};

class WSSBase final : public RmtBase {
public:
    WSSBase();
    ~WSSBase() override;

    // Never throws: failures are traced.
    void Initialize(const std::string& serviceURI, ISessionInfoWrapper* wrapper) override;
    // The same; the synthesizer it made, if it made one, is left in synthesizer.
    void Initialize(const std::string& serviceURI, ISessionInfoWrapper* wrapper, qv::ComPtr<IWFSynthesizer>& synthesizer);
    // The new session ID; empty when no session could be opened.
    std::string StartSession(ISessionInfoWrapper* wrapper);
    // The rest throw CPException on failure.
    void EndSession();
    void GetSessionTicket();
    RemoteArray* GetSupportedLanguages(bool retry);
    RemoteArray* GetSupportedSecurityTypes(bool retry);
    std::string Subscribe(const std::string& subscriptionInfo, const std::string& filterProperties,
                          const std::string& consumer, bool retry);
    void Unsubscribe(const std::string& subscriptionID, bool retry);
    RemoteArray* GetEventProperties(const std::string& eventName, bool retry);
    RemoteArray* GetSupportedEvents(bool retry);
    RemoteArray* GetSubscriptionIDList(bool retry);

    // The session ID held by the current wrapper; a failure when there is none.
    HRESULT ReadSessionID(std::u16string& id) const;
    // Readies the object for another call as a new one would be: the held
    // session ended as the destructor ends it, the cached user name
    // forgotten. False without a service, or with a wrapper not its own.
    bool Renew();

private:
    // The same; with open, a session is started when none is held.
    HRESULT ReadSessionID(std::u16string& id, bool open);
    void ReleaseService();
    // EndSession's work; the failing code instead of the exception, for the
    // callers that only note a session already gone.
    HRESULT EndHeldSession();
    std::u16string buildRequestTicket();
    // Ends the session held and stores the ticket's ID in the wrapper; the ID
    // stored (empty without a wrapper).
    std::u16string ResetSessionID(const std::u16string& sessionTicket, ISessionInfoWrapper* wrapper);
    // One call of the event or language operations with the session ticket,
    // the retry after a lost session and the failure rules they share.
    void Attempt(const char* op, bool retry, REFIID iid, const char* iface,
                 const std::function<HRESULT(IUnknown*, BSTR)>& call, const std::function<void()>& again);

    qv::ComPtr<IUnknown> service_;
    std::string serviceURI_;
    qv::ComPtr<ISessionInfoWrapper> own_;  // the wrapper the object made
    bool comInitialised_ = false;
};

// The session ID of a session ticket (its SessionID texts); empty when the
// ticket has none or cannot be read.
std::u16string ExtractSessionID(const std::u16string& sessionTicket);
// The non-empty texts of the list's elements of that name.
std::unique_ptr<RemoteArray> ConvertList(const std::u16string& list, const char* method, const char16_t* xpath);

}  // namespace wssjobs
