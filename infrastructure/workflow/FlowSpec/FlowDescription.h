// The plain workflow description of one device service: its init string,
// the device's WFD document as loaded and edited for the device, the
// accessor modules that serve it, its lifecycle, and the session authority
// of its workflow service. The COM class CWFDescriptionWrapper forwards to it.
//
// Registered apartment-threaded: one thread at a time calls an object, so it
// holds no lock; the event side, which accessor threads reach, locks its own.
#pragma once
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include "DataAccessors.h"
#include "JobWatch.h"
#include "ServiceAddress.h"
#include "SettableItems.h"
#include "Subscriptions.h"
#include "WorkflowContracts.h"
#include "com/object.h"
#include "common/NonCopyable.h"
#include "xml/msxml.h"

namespace flowspec {

enum class State { Initialised = 0, Started = 1, Stopped = 2, Created = 3 };

// Creates the accessor modules that the description names for the device:
// 0 when it made them (or there were none to make), 1 when none is
// available for the device, a failure code otherwise.
using AccessorMaker = std::function<HRESULT(IXMLDOMDocument2* description, const workflow::ServiceAddress& device,
                                            AccessorMap& made)>;

class FlowDescription : qv::NonCopyable {
public:
    explicit FlowDescription(AccessorMaker maker = CreateDataAccessors);
    ~FlowDescription();

    // Loads the device's description through the description manager. S_OK
    // when loaded with accessors; 1 (S_FALSE) when loaded but no accessor
    // serves the device (the object stays created); E_FAIL after a first
    // Init; otherwise the failure, and the object stays created.
    HRESULT Init(std::u16string_view initString);
    // With an "XDMAccessor" among the accessors and self (the COM object, its
    // XDM server and job listener) given, the start also creates, starts
    // and subscribes to job detection; without one it goes on without.
    HRESULT Start(IUnknown* self);
    HRESULT Start() { return Start(nullptr); }
    HRESULT Stop();
    // The object the accessors deliver trigger changes to (not held: it owns this one).
    void SetEventClient(IUnknown* client) { client_ = client; }

    State state() const { return state_; }
    const std::u16string& initString() const { return initString_; }
    const workflow::ServiceAddress& device() const { return device_; }

    // The edited description's text; throws kCannotServe when none is loaded.
    std::u16string DescriptionText() const;
    bool HasDescription() const { return description_ != nullptr; }
    // A number that moves on whenever the text DescriptionText makes may have
    // changed: with every change of the tree, and with a tree loaded anew.
    // Nothing when no description is loaded or its tree keeps no count.
    std::optional<uint64_t> DescriptionVersion() const;

    // Device data by XDM path (the whole description's when the path begins
    // with "/WorkflowSynthesizer"), with the path's Prefixes document (empty
    // for none); the answer in xdmDocument (left alone when there is none).
    HRESULT GetData(std::u16string_view xdmPath, std::u16string_view xdmPrefixes, BSTR* xdmDocument);

    // Writes a set intent's values; the intent with its results in
    // resultTicket (when given). E_FAIL when the intent cannot be applied,
    // kCannotServe before a description is loaded.
    HRESULT SetData(std::u16string_view intent, BSTR* resultTicket);
    // The settable capability document; E_FAIL when it cannot be built,
    // kCannotServe before a description is loaded.
    HRESULT GetSettable(BSTR* resultTicket);

    // Job listeners go to the job detection; without one E_FAIL.
    HRESULT SubscribeJobs(BSTR clientName, IUnknown* client);
    HRESULT UnsubscribeJobs(BSTR clientName);
    // Hands a job notification to every accessor that listens; always S_OK.
    HRESULT ReceiveNotification(BSTR eventInfo);

    // The event side; failures are CPException. Session information comes
    // from ResolveSession, never from the caller.
    std::u16string EventCapabilities();
    void SubscribeForEvents(BSTR sessionID, std::u16string_view subscription, BSTR* response, BSTR* report);
    void Resubscribe(BSTR sessionID, const std::u16string& subscriptionID, const std::u16string& duration);
    void UnsubscribeForEvents(BSTR sessionID, const std::u16string& subscriptionID);
    // A trigger change from an accessor's polling thread.
    void Deliver(std::u16string_view eventInfo);
    const TimerBlock& timers() const { return timers_; }

    // The session authority of the workflow service (see IWFSessionBinding).
    HRESULT BindSessionAuthority(IUnknown* authority);
    HRESULT UnbindSessionAuthority(IUnknown* authority);
    // The session information that the bound service established for the
    // ticket; throws kInvalidSession when no service is bound or it does not
    // know the ticket. A caller's own text never stands for session information.
    std::u16string ResolveSession(BSTR sessionID) const;

private:
    HRESULT Initialize();
    void RemoveUnservedAccessors();
    void StartJobDetection(IUnknown* self);
    void StopJobDetection();
    void PrepareEvents();
    void UpdateAccessorTimers();
    HRESULT MergeAccessorTicket(std::u16string_view xdmPath, const std::u16string& accessorName,
                                std::u16string& answer);

    AccessorMaker maker_;
    std::u16string initString_;
    workflow::ServiceAddress device_;
    qv::ComPtr<IXMLDOMDocument2> description_;
    // The text last made of a description, kept while its tree is unchanged.
    struct Text {
        qv::ComPtr<IXMLDOMDocument2> of;
        uint64_t changes = 0;
        std::u16string text;
    };
    mutable std::mutex textLock_;
    mutable std::optional<Text> text_;
    struct Version {
        qv::ComPtr<IXMLDOMDocument2> of;
        uint64_t changes = 0;
        uint64_t number = 0;
    };
    mutable std::optional<Version> version_;
    mutable uint64_t versions_ = 0;
    AccessorMap accessors_;
    DataTypeMap dataTypes_;
    std::unique_ptr<IXASet::SetItemCollection> setItems_;
    // Job detection, as set up and started, and as the listeners' registry.
    qv::ComPtr<IJobLoadable> jobLoadable_;
    qv::ComPtr<IJobDetection> jobDetection_;
    qv::ComPtr<IWFSessionAuthority> authority_;
    State state_ = State::Created;
    // The description's namespaces as a Prefixes document, for its own requests.
    std::u16string prefixes_;
    TimerBlock timers_;
    IUnknown* client_ = nullptr;
    // Last: it goes first, so its timer stops before what it calls into.
    std::unique_ptr<SubscriptionStore> events_;
};

}  // namespace flowspec
