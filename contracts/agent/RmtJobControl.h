// The contract between the ticket agent and a job-control transport
// library. The library exports
//     extern "C" RmtJobControl* maker();          // null when it cannot make one
//     extern "C" void demaker(RmtJobControl*);    // null is ignored
// and may export
//     extern "C" bool renew(RmtJobControl*);      // the object as a new one
// which readies an object for its next call as if it had just been made and
// initialised for the same address (what dropping it would end, ended);
// false when it cannot, and the agent makes a new one. Without it, every
// call gets a new object.
// and the agent calls the object's twenty operations through its table, so
// their order is binding. Texts cross by value (narrow), lists as heap
// RemoteArray objects that the caller deletes; both sides are built with one
// compiler and runtime library.
#pragma once
#include <cstdint>
#include <string>
#include "com/com.h"

typedef std::string RmtString;

// A list of narrow strings; owns its array.
class RemoteArray {
public:
    RemoteArray() = default;
    ~RemoteArray();
    RemoteArray(const RemoteArray&) = delete;
    RemoteArray& operator=(const RemoteArray&) = delete;
    // Takes over an array made with new[] and its count.
    void Init(RmtString* strings, int32_t count);
    RmtString* Strings() const { return strings_; }
    int32_t Count() const { return count_; }

private:
    RmtString* strings_ = nullptr;
    int32_t count_ = 0;
};

struct ISessionInfoWrapper;

// What Initialize gets besides the address; the agent passes a null wrapper
// and false, so the transport keeps its own session information.
struct RmtSessionInfo {
    ISessionInfoWrapper* wrapper = nullptr;
    bool shared = false;
};

class RmtJobControl {
public:
    virtual RmtString GetWorkflowCapabilities(RmtString request, bool retry) = 0;
    virtual RmtString SubmitJob(RmtString intentTicket, bool retry) = 0;
    virtual RmtString QueryJobStatus(RmtString jobURI, bool retry) = 0;
    virtual void CancelJob(RmtString jobURI, RmtString cancelMessage, bool retry) = 0;
    virtual void EndJob(RmtString endJobRequest, bool retry) = 0;
    virtual void SetSessionID(RmtString sessionID) = 0;
    virtual RmtString StartSession() = 0;
    virtual void EndSession() = 0;
    virtual RmtString Subscribe(RmtString subscriptionInfo, RmtString filterProperties, RmtString consumerInterface) = 0;
    virtual void Unsubscribe(RmtString subscriptionID) = 0;
    virtual RemoteArray* GetSupportedEvents() = 0;
    virtual RemoteArray* GetEventProperties(RmtString eventName) = 0;
    // Throws CPException for an address the transport cannot use.
    virtual void Initialize(RmtString serviceAddress, RmtSessionInfo sessionInfo) = 0;
    // The document is UTF-8; exceptionInfo is the caller's out-parameter (may be null).
    virtual RmtString GetData(RmtString xdmPath, RmtString prefixMap, BSTR* exceptionInfo, bool retry) = 0;
    // *result is null on entry; a BSTR stored there passes to the caller.
    virtual bool SetData(RmtString setDocument, bool failureDetails, BSTR* result, bool retry) = 0;
    virtual RmtString GetSettable(bool retry) = 0;
    virtual RmtString GetEventCapabilities(BSTR* exceptionInfo) = 0;
    virtual RmtString SubscribeForEvents(RmtString subscription, BSTR* exceptionInfo) = 0;
    virtual bool Resubscribe(RmtString subscriptionID, RmtString duration, BSTR* exceptionInfo) = 0;
    virtual bool UnsubscribeForEvents(RmtString subscriptionID, BSTR* exceptionInfo) = 0;

protected:
    // Objects are destroyed through demaker only.
    ~RmtJobControl() = default;
};

extern "C" {
typedef RmtJobControl* (*RmtMakerFn)();
typedef void (*RmtDemakerFn)(RmtJobControl*);
typedef bool (*RmtRenewFn)(RmtJobControl*);
}
