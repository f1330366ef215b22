// The WSS job-control transport object: the twenty operations of the
// transport contract over a device's workflow service. Job, data and
// event-access operations call the service themselves and never throw
// (failure is an empty text or false); session and subscription operations
// go to the owned WSSBase. Used on the thread that made it.
#pragma once
#include <functional>
#include <memory>
#include "RmtJobControl.h"
#include "WSSBase.h"

namespace wssjobs {

class WSSJobControl final : public RmtJobControl {
public:
    WSSJobControl();
    ~WSSJobControl();

    RmtString GetWorkflowCapabilities(RmtString request, bool retry) override;
    RmtString SubmitJob(RmtString intentTicket, bool retry) override;
    RmtString QueryJobStatus(RmtString jobURI, bool retry) override;
    void CancelJob(RmtString jobURI, RmtString cancelMessage, bool retry) override;
    void EndJob(RmtString endJobRequest, bool retry) override;
    void SetSessionID(RmtString sessionID) override;
    RmtString StartSession() override;
    void EndSession() override;
    RmtString Subscribe(RmtString subscriptionInfo, RmtString filterProperties, RmtString consumerInterface) override;
    void Unsubscribe(RmtString subscriptionID) override;
    RemoteArray* GetSupportedEvents() override;
    RemoteArray* GetEventProperties(RmtString eventName) override;
    void Initialize(RmtString serviceAddress, RmtSessionInfo sessionInfo) override;
    RmtString GetData(RmtString xdmPath, RmtString prefixMap, BSTR* exceptionInfo, bool retry) override;
    bool SetData(RmtString setDocument, bool failureDetails, BSTR* result, bool retry) override;
    RmtString GetSettable(bool retry) override;
    RmtString GetEventCapabilities(BSTR* exceptionInfo) override;
    RmtString SubscribeForEvents(RmtString subscription, BSTR* exceptionInfo) override;
    bool Resubscribe(RmtString subscriptionID, RmtString duration, BSTR* exceptionInfo) override;
    bool UnsubscribeForEvents(RmtString subscriptionID, BSTR* exceptionInfo) override;

    // Ready for another call as a new object initialised for the same
    // address would be; false when it cannot be.
    bool Renew();

    // The texts of one service operation's trace lines.
    struct Op {
        const char* name;           // the operation
        const char* owner;          // "WSSJobControl" or "WSSEventAccess"
        const char* said;           // the operation as its SessionException line names it
        bool throwsWithoutInterface;
        bool lastTryLine;
        bool lastTryOnlyWhenFailed = false;
    };

private:
    void ReleaseJobControl();
    // Runs one service call with the session ticket; true when the call
    // succeeded (after at most one new session when retry allows it).
    template <class I>
    bool Serve(const Op& op, bool retry, const std::function<HRESULT(I*, BSTR)>& call, const std::function<bool()>& again);

    // The same for an operation whose result is the service's out-text.
    template <class I>
    RmtString Text(const Op& op, bool retry, const std::function<HRESULT(I*, BSTR, BSTR*)>& call,
                   const std::function<RmtString()>& again);

    std::unique_ptr<WSSBase> base_;
    qv::ComPtr<IUnknown> service_;
};

}  // namespace wssjobs
