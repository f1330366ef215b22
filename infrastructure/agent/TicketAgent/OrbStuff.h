// The ticket agent's bridge to one transport object: keeps the service
// address, owns the job-control factory and the current transport object,
// converts the agent's wide texts to the contract's narrow ones and back,
// and keeps every transport exception inside. Used on its agent's thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "JobControlFactory.h"
#include "RmtJobControl.h"
#include "common/NonCopyable.h"

namespace agent {

class OrbStuff : qv::NonCopyable {
public:
    OrbStuff();
    ~OrbStuff();

    // Replaces the transport object with a new one for the address; true
    // when one is ready. With keep, the object of the call before serves
    // again instead, renewed by its library, when the address is the same
    // and no call through it failed; a session start then follows.
    bool SetServiceURI(std::u16string_view address, bool keep = false);

    // The session ID; an empty text when the transport gave none, nothing
    // without a transport object.
    std::optional<std::u16string> StartSession();
    void EndSession();
    // Whether the object of the last session can serve another call in it:
    // it is sound and the port map still names its library.
    bool SessionUsable();
    // Length of the result (0: none); the ticket in out.
    long GetCapTicket(std::u16string_view workflowId, std::optional<std::u16string>& out);
    long SubmitJob(const char16_t* ticket, std::optional<std::u16string>* out);
    std::u16string Subscribe(std::u16string_view info, std::u16string_view filter, std::u16string_view consumer);
    // True when the transport took the request without failing.
    bool Unsubscribe(std::u16string_view subscriptionId);
    // The names; empty for none.
    std::vector<std::u16string> GetSupportedEvents();
    std::vector<std::u16string> GetEventProperties(const char* eventName);
    long GetData(const char16_t* path, std::u16string_view prefixes, BSTR* exceptionInfo, std::optional<std::u16string>& out);
    bool SetData(const char16_t* document, bool failureDetails, BSTR* result);
    long GetSettable(std::optional<std::u16string>& out);
    long GetEventCapabilities(BSTR* exceptionInfo, std::optional<std::u16string>& out);
    long SubscribeForEvents(std::u16string_view ticket, BSTR* exceptionInfo, std::optional<std::u16string>& out);
    bool Resubscribe(std::u16string_view subscriptionId, std::u16string_view duration, BSTR* exceptionInfo);
    bool UnsubscribeForEvents(std::u16string_view subscriptionId, BSTR* exceptionInfo);

private:
    void DropTransport();
    // A new, initialised transport object for address_; true when ready.
    bool MakeTransport();

    std::optional<std::string> address_;
    std::u16string wideAddress_;  // what address_ was made from
    std::unique_ptr<JobControlFactory> factory_;
    RmtJobControl* transport_ = nullptr;
    // Whether every call through the object succeeded (it may be kept), and
    // whether it was kept for the current call.
    bool sound_ = false;
    bool renewed_ = false;
};

// The capabilities request for a workflow, the ID as escaped text.
std::string CapabilitiesRequest(std::string_view workflowId);

}  // namespace agent
