/*
 * Serves one device from its workflow description: loads the XML, has the data accessors made for
 * it, and answers reads, sets and event subscriptions from the two. Init must succeed before
 * Start, and Start and Stop may then alternate; the destructor stops the job detection and the
 * accessors. Init fills description_, accessors_ and dataTypes_, which GetData, the set items and
 * the event index then share. Events come in through Deliver, and subscribing needs a session that
 * the bound authority resolves. The mutex here guards just the cached text and version number, not
 * the document.
 */
#include "FlowDescription.h"

#include <exception>
#include <iterator>
#include <string>
#include <vector>
#include "FlowSpecErrors.h"
#include "IXMLMerge.h"
#include "WFDocument.h"
#include "WFDescriptionManager.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "com/owners.h"

namespace flowspec {
namespace {

using qv::MakeBstr;

constexpr char kInit[] = "CWFDescriptionWrapper::Init";
constexpr char kGetData[] = "CWFDescriptionWrapper::GetData";

// A description that does not load answers the thrown code, any other failure E_FAIL.
constexpr qv::Boundary kInitBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    .standard = {.line = "%s - %s", .args = qv::LineArgs::NameWhatCode},
    .unknown = {.line = qv::kUnexpectedLine},
};

// COM promises one fixed pointer per object for IID_IUnknown alone, so two interface pointers can
// be compared for identity only after this step. Null gives null.
qv::ComPtr<IUnknown> Identity(IUnknown* p) {
    qv::ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.put_void());
    return id;
}

// Removes every comment node of the document.
void RemoveComments(IXMLDOMDocument2* doc) {
    while (auto comment = qv::dom::SelectSingle(doc, u"//comment()")) qv::dom::Detach(comment.get());
}

}  // namespace

FlowDescription::FlowDescription(AccessorMaker maker) : maker_(std::move(maker)) {
    EventHost host;
    // The callbacks hold this and read dataTypes_ and prefixes_ when they run, so they can be set
    // up here before Init has filled either.
    host.convert = [this](std::u16string_view data, const std::u16string& accessor, const std::u16string& type) {
        return EventIndex::ConvertEventValue(dataTypes_, data, accessor, type);
    };
    host.getData = [this](const std::u16string& path) {
        qv::Bstr answer;
        // The store sees a failed read as an empty text and cannot tell the two apart.
        if (FAILED(GetData(path, prefixes_, answer.put()))) return std::u16string();
        return answer.str();
    };
    events_ = std::make_unique<SubscriptionStore>(std::move(host));
}

FlowDescription::~FlowDescription() {
    // The order matters. Job detection goes first because its notifications run through
    // accessors_; the store goes next because its callbacks reach the accessors and data types,
    // which are released last.
    StopJobDetection();
    events_.reset();
    // The accessor modules run from Init until the object goes.
    for (auto& [name, module] : accessors_) {
        qv::ComPtr<ILoadableModule> loadable;
        if (module && SUCCEEDED(module->QueryInterface(IID_ILoadableModule, loadable.put_void()))) loadable->Stop();
    }
    accessors_.clear();
    dataTypes_.clear();
}

HRESULT FlowDescription::Init(std::u16string_view initString) {
    // A second Init after a successful one is refused; a failed one leaves the state at Created.
    if (state_ != State::Created) return E_FAIL;
    initString_ = std::u16string(initString);
    qv::ComPtr<ILoadableModule> manager;
    // Set as the last step of the guarded body, since the result code cannot tell success:
    // Initialize answers S_FALSE when no accessor was made, that code is thrown and returned, and
    // FAILED(S_FALSE) is false.
    bool loaded = false;
    const HRESULT failed = qv::Guard(kInitBoundary, kInit, [&] {
        qv::ComPtr<IWFDescriptionManager> catalog;
        HRESULT hr = qv::CreateByProgId(VIPROGID_WFDescriptionMgr, catalog);
        if (FAILED(hr)) throw CPException("Could not create WFDescriptionManager instance", hr);
        device_ = workflow::SplitServiceAddress(initString_);
        hr = catalog->QueryInterface(IID_ILoadableModule, manager.put_void());
        if (FAILED(hr)) throw CPException("Could not get ILoadableModule of DescriptionManager", hr);
        manager->Init(nullptr);
        // The manager is started just to answer this one query and is stopped again at the end of
        // the body.
        manager->Start();
        qv::Bstr text;
        hr = catalog->QueryEntry(MakeBstr(device_.deviceName), MakeBstr(device_.deviceAddress),
                                 MakeBstr(device_.connectionType), text.put());
        if (FAILED(hr)) throw CPException("Failed to recover description file from WFDManager", hr);

        qv::ComPtr<IXMLDOMDocument2> doc;
        hr = qv::CreateByProgId(PROGID_DOMDocument40, doc);
        if (FAILED(hr)) throw CPException("Failed to create document", hr);
        // Both settings act while the text is parsed, so they have to come before LoadXml.
        doc->put_validateOnParse(VARIANT_FALSE);
        doc->put_preserveWhiteSpace(VARIANT_FALSE);
        // The DOM's S_FALSE would read as a loaded description with no accessors.
        if (!qv::dom::LoadXml(doc.get(), text.view())) throw CPException("Failed to load XML Document", kCannotServe);
        // Done before anything is built on the document, so that neither the accessors nor the
        // text handed to callers meet a comment node.
        RemoveComments(doc.get());
        description_ = std::move(doc);

        hr = Initialize();
        if (hr != S_OK) throw CPException("WFDescription's Initialize failed", hr);
        // Comes after Initialize because the event document is built over the accessors and data
        // types made there.
        PrepareEvents();
        manager->Stop();
        loaded = true;
    });
    if (!loaded) return failed;
    state_ = State::Initialised;
    return S_OK;
}

HRESULT FlowDescription::Initialize() {
    HRESULT made = maker_(description_.get(), device_, accessors_);
    if (made == S_FALSE) {
        QV_LOG(3, "%s - No Data Accessors available for this device!", kInit);
    } else if (FAILED(made)) {
        QV_LOG(1, "%s - Error creating the Data Accessors", kInit);
        return made;
    }
    try {
        // Must follow the making of the accessors, as it compares the description with what was
        // really made, and comes before the data types and set items are built from what is left.
        RemoveUnservedAccessors();
    } catch (const CPException& e) {
        QV_LOG(1, "%s - Failed to remove unused Data Accessors: %s", kInit, e.what());
        return E_FAIL;
    }
    // Without accessors the creation's result stands.
    HRESULT result = accessors_.empty() ? made : LoadDataTypes(description_.get(), accessors_, dataTypes_);
    try {
        setItems_ = std::make_unique<IXASet::SetItemCollection>(description_.get());
        // Both maps are given by pointer, so they must stay in place for as long as the set items
        // may use them.
        setItems_->SetAccessors(&accessors_, &dataTypes_);
    } catch (const CPException& e) {
        QV_LOG(1, "Failed to create set items collection [%X]: %s", static_cast<unsigned>(e.code()), e.what());
        return E_FAIL;
    } catch (...) {
        QV_LOG(1, "Failed to create set items collection: Unknown reason");
        return E_FAIL;
    }
    return result;
}

void FlowDescription::RemoveUnservedAccessors() {
    auto section = qv::dom::SelectSingle(description_.get(), u"/WorkflowSynthesizer/Accessors");
    if (!section) return;
    // Collected first and removed afterwards: a child taken out during the walk would have no next
    // sibling, and the loop would end early.
    std::vector<qv::ComPtr<IXMLDOMNode>> unserved;
    for (auto child = qv::dom::FirstChild(section.get()); child; child = qv::dom::NextSibling(child.get())) {
        if (qv::dom::NodeType(child.get()) != NODE_ELEMENT) continue;
        if (!accessors_.count(qv::dom::GetAttribute(child.get(), u"name"))) unserved.push_back(child);
    }
    for (auto& accessor : unserved) {
        std::u16string name = qv::dom::GetAttribute(accessor.get(), u"name");
        qv::dom::RemoveChild(section.get(), accessor.get());
        // GetValue elements that name the dropped accessor go too, or the description would still
        // offer values no accessor can deliver. The literal helper quotes the name, so a quote
        // mark in it does not break the XPath.
        auto values =
            qv::dom::SelectNodes(description_.get(), u"//GetValue[@accessor=" + qv::XPathLiteral(name) + u"]");
        for (long i = 0, n = qv::dom::Length(values.get()); i < n; ++i)
            qv::dom::Detach(qv::dom::Item(values.get(), i).get());
    }
}

void FlowDescription::PrepareEvents() {
    WFDocument events(description_.get(), accessors_, dataTypes_);
    // Kept as text for the store's getData callback, which is given a path but no prefixes.
    prefixes_ = WFDescription::WritePrefixes(events.prefixes());
    events_->index().Read(description_.get());
}

HRESULT FlowDescription::Start(IUnknown* self) {
    // Starting twice is harmless and does not enable the triggers or job detection a second time.
    if (state_ == State::Started) return S_OK;
    if (state_ != State::Initialised && state_ != State::Stopped) return E_FAIL;
    events_->index().EnableTriggers(accessors_, client_);
    // A failure to start job detection is logged inside and does not change the result of Start.
    if (self && accessors_.count(u"XDMAccessor")) StartJobDetection(self);
    state_ = State::Started;
    return S_OK;
}

// Each step that fails leaves through disabled, with the members still null; SubscribeJobs then
// answers E_FAIL and StopJobDetection has nothing to do.
void FlowDescription::StartJobDetection(IUnknown* self) {
    constexpr char kStart[] = "CWFDescriptionWrapper::Start";
    // Without job detection the description still serves the device, only
    // without the faster polling while it prints.
    auto disabled = [&](const char* why, HRESULT hr) {
        QV_LOG(3, "%s - %s (result: %#x)", kStart, why, static_cast<unsigned>(hr));
        QV_LOG(3, "%s - JobDetection is disabled", kStart);
    };
    qv::ComPtr<IUnknown> made;
    HRESULT hr = qv::CreateByProgId(VIPROGID_JobDetection, made);
    if (FAILED(hr) || !made) return disabled("Could not create JobDetection instance", hr);
    qv::ComPtr<IJobLoadable> loadable;
    hr = made->QueryInterface(IID_IJobLoadable, loadable.put_void());
    if (FAILED(hr) || !loadable) return disabled("Could not get IJobLoadable interface", hr);
    hr = loadable->Init(MakeBstr(initString_), self);
    // Stricter than the checks around it: a success code other than S_OK also turns job detection
    // off.
    if (hr != S_OK) return disabled("Init failed", hr);
    qv::ComPtr<IJobDetection> detection;
    hr = made->QueryInterface(IID_IJobDetection, detection.put_void());
    if (FAILED(hr) || !detection) return disabled("Could not get JobDetection interface", hr);
    loadable->Start();
    // A failed subscription is logged and detection is kept, so other clients can still subscribe.
    // The name must be the one StopJobDetection unsubscribes with.
    if (FAILED(detection->Subscribe(MakeBstr(u"WFDescriptionWrapper"), self))) QV_LOG(1, "JobDetection Subscribe failed");
    jobLoadable_ = std::move(loadable);
    jobDetection_ = std::move(detection);
}

void FlowDescription::StopJobDetection() {
    // Unsubscribes before stopping. Both pointers are cleared below, so the destructor can call
    // this again after Stop.
    if (jobDetection_) jobDetection_->Unsubscribe(MakeBstr(u"WFDescriptionWrapper"));
    if (jobLoadable_) jobLoadable_->Stop();
    jobDetection_ = nullptr;
    jobLoadable_ = nullptr;
}

HRESULT FlowDescription::Stop() {
    if (state_ != State::Started) return S_OK;
    // Just the triggers and job detection end here. The accessors run on and the subscriptions
    // stay in the store, so a later Start can take up where this left off.
    events_->index().DisableTriggers(accessors_, client_);
    StopJobDetection();
    state_ = State::Stopped;
    return S_OK;
}

std::u16string FlowDescription::DescriptionText() const {
    if (!description_) throw CPException(kNoDescription, kCannotServe);
    qv::ComPtr<IXMLChangeCount> count;
    // Without a change count there is no way to tell whether a cached text is still right, so the
    // text is made anew on each call.
    if (FAILED(description_->QueryInterface(IID_IXMLChangeCount, count.put_void())) || !count)
        return qv::dom::Xml(description_.get());
    // The count is taken before the text is made: a change while it is made
    // leaves a text that the next call makes again.
    const uint64_t changes = count->ChangeCount();
    {
        std::lock_guard<std::mutex> hold(textLock_);
        // The document is compared as well as the count, because two documents can have the same
        // count.
        if (text_ && text_->of == description_ && text_->changes == changes) return text_->text;
    }
    // Made outside the lock, so a long text does not hold up other callers. Two threads may both
    // make it, and the later one's copy stays.
    std::u16string text = qv::dom::Xml(description_.get());
    std::lock_guard<std::mutex> hold(textLock_);
    text_ = Text{description_, changes, text};
    return text;
}

std::optional<uint64_t> FlowDescription::DescriptionVersion() const {
    if (!description_) return std::nullopt;
    qv::ComPtr<IXMLChangeCount> count;
    if (FAILED(description_->QueryInterface(IID_IXMLChangeCount, count.put_void())) || !count) return std::nullopt;
    const uint64_t changes = count->ChangeCount();
    std::lock_guard<std::mutex> hold(textLock_);
    // The number is this object's own and goes up by one when a call finds another document or
    // count. Several edits between two calls raise it once, so it shows that something changed,
    // not how often.
    if (!version_ || version_->of != description_ || version_->changes != changes)
        version_ = Version{description_, changes, ++versions_};
    return version_->number;
}

// Reads go one of two ways: to the XDMAccessor if there is one and the path does not mention
// WorkflowSynthesizer, otherwise to the description and its accessors. Exceptions other than
// CPException pass on to the caller.
HRESULT FlowDescription::GetData(std::u16string_view xdmPath, std::u16string_view xdmPrefixes, BSTR* xdmDocument) {
    if (!description_) {
        QV_LOG(1, "%s - %s", kGetData, kNoDescription);
        return kCannotServe;
    }
    std::u16string answer;
    HRESULT hr = S_OK;
    try {
        auto xdm = accessors_.find(u"XDMAccessor");
        if (xdm != accessors_.end() && xdmPath.find(u"WorkflowSynthesizer") == std::u16string_view::npos) {
            qv::ComPtr<IXDMAccessor> accessor;
            // The map can hold a name with a null module, which is treated like one that lacks the
            // interface.
            hr = xdm->second ? xdm->second->QueryInterface(IID_IXDMAccessor, accessor.put_void()) : E_NOINTERFACE;
            if (FAILED(hr)) {
                QV_LOG(3, "Could not get IXDMAccessor interface from XDMAccessor.");
            } else {
                qv::Bstr xml;
                hr = accessor->GetData(MakeBstr(xdmPath), MakeBstr(xdmPrefixes), xml.put());
                if (SUCCEEDED(hr)) answer = xml.str();
                else QV_LOG(3, "GetData failed through XDMAccessor.");
            }
        } else {
            WFDocument request(description_.get(), accessors_, dataTypes_);
            hr = request.GetDeviceElements(xdmPath, xdmPrefixes);
            if (SUCCEEDED(hr)) {
                answer = request.GetXMLString(xdmPath);
                // A request for the whole description is answered as it stands; other requests
                // also get the alert table's ticket merged in.
                if (!request.wholeDescription()) hr = MergeAccessorTicket(xdmPath, u"XMLAlertTableAccessor", answer);
            }
        }
    } catch (const CPException& e) {
        return e.code();
    }
    // With nothing to return, the output is not touched and the code of the last step stands,
    // which may be a success.
    if (answer.empty()) return hr;
    qv::ReturnText(answer, xdmDocument);
    // A partial answer counts as success. If the description gave a text but there is no
    // XMLAlertTableAccessor, the merge answers E_FAIL, and the caller still gets the text with
    // S_OK.
    if (FAILED(hr)) {
        QV_LOG(3, "Not all XDM accessors returned a value.");
        hr = S_OK;
    }
    return hr;
}

// Adds one accessor's ticket to the answer. On every failure the answer is left as it was, which
// lets GetData return what it already has.
HRESULT FlowDescription::MergeAccessorTicket(std::u16string_view xdmPath, const std::u16string& accessorName,
                                             std::u16string& answer) {
    auto it = accessors_.find(accessorName);
    qv::ComPtr<IDataAccess> access;
    if (it == accessors_.end() || !it->second ||
        FAILED(it->second->QueryInterface(IID_IDataAccess, access.put_void())))
        return E_FAIL;
    qv::Bstr ticket;
    HRESULT hr = access->GetData(MakeBstr(xdmPath), ticket.put());
    // With nothing to merge into, the ticket becomes the answer and no merge object is needed.
    if (answer.empty()) {
        if (SUCCEEDED(hr)) answer = ticket.str();
        return hr;
    }
    if (FAILED(hr) || ticket.view().empty()) return hr;
    qv::ComPtr<IXMLMerge> merge;
    hr = qv::CreateByProgId(VIPROGID_merge, merge);
    if (FAILED(hr)) {
        QV_LOG(1, "Could not create XMLMerge instance! Returning only WSS ticket...");
        return hr;
    }
    qv::Bstr merged;
    hr = merge->MergeTickets(ticket.get(), MakeBstr(answer), merged.put());
    if (FAILED(hr)) QV_LOG(3, "Fail on XmlMerger! Returning only WSS ticket...");
    else answer = merged.str();
    return hr;
}

HRESULT FlowDescription::SetData(std::u16string_view intent, BSTR* resultTicket) {
    // The set items are built during Init, so a call before that is refused here.
    if (!setItems_) {
        QV_LOG(1, "Failed to set data [%x]: %s", static_cast<unsigned>(kCannotServe), kNoDescription);
        return kCannotServe;
    }
    try {
        IXASet::Node answer = setItems_->ApplySetIntent(intent);
        // The intent has been applied by now; a null output just means the caller does not want
        // the ticket.
        if (resultTicket) qv::ReturnText(qv::dom::Xml(answer.get()), resultTicket);
        return S_OK;
    } catch (const CPException& e) {
        QV_LOG(1, "Failed to set data [%x]: %s", static_cast<unsigned>(e.code()), e.what());
    } catch (...) {
        QV_LOG(1, "Failed to set data: unknown reason");
    }
    // The thrown code goes to the log, and the caller gets E_FAIL whatever it was.
    return E_FAIL;
}

HRESULT FlowDescription::GetSettable(BSTR* resultTicket) {
    if (!setItems_) {
        QV_LOG(1, "Failed to get settable info [%x]: %s", static_cast<unsigned>(kCannotServe), kNoDescription);
        return kCannotServe;
    }
    try {
        IXASet::Node capabilities = setItems_->BuildSetCapabilities();
        return qv::ReturnText(qv::dom::Xml(capabilities.get()), resultTicket);
    } catch (const CPException& e) {
        QV_LOG(1, "Failed to get settable info [%x]: %s", static_cast<unsigned>(e.code()), e.what());
    } catch (...) {
        QV_LOG(1, "Failed to get settable info: unknown reason");
    }
    return E_FAIL;
}

HRESULT FlowDescription::SubscribeJobs(BSTR clientName, IUnknown* client) {
    // The pointer is set only while job detection runs, between a Start that brought it up and the
    // next Stop.
    return jobDetection_ ? jobDetection_->Subscribe(clientName, client) : E_FAIL;
}

HRESULT FlowDescription::UnsubscribeJobs(BSTR clientName) {
    return jobDetection_ ? jobDetection_->Unsubscribe(clientName) : E_FAIL;
}

HRESULT FlowDescription::ReceiveNotification(BSTR eventInfo) {
    // Called on the job detection's threads, which carry no apartment of their own.
    HRESULT co = CoInitialize(nullptr);
    try {
        for (auto& [name, module] : accessors_) {
            // Declared inside the loop, so each listener is released before COM is left below.
            qv::ComPtr<IJobListener> listener;
            if (module && SUCCEEDED(module->QueryInterface(IID_IJobListener, listener.put_void())))
                listener->ReceiveNotification(eventInfo);
        }
    } catch (...) {
    }
    // Each successful CoInitialize needs its own CoUninitialize, S_FALSE for an already
    // initialised thread included. A failed one, such as on a thread of another threading model,
    // must not be balanced.
    if (SUCCEEDED(co)) CoUninitialize();
    return S_OK;
}

std::u16string FlowDescription::EventCapabilities() { return events_->index().GetCapabilities(); }

void FlowDescription::SubscribeForEvents(BSTR sessionID, std::u16string_view subscription, BSTR* response,
                                         BSTR* report) {
    // Comes first, so a refused session throws before the store or the timers are touched.
    const std::u16string session = ResolveSession(sessionID);
    std::u16string results, failures;
    // One call can bring results and failures at once; they go back separately and the call does
    // not throw for the failures it collected.
    events_->Subscribe(session, subscription, results, failures, timers_);
    if (response) qv::ReturnText(results, response);
    if (report) qv::ReturnText(failures, report);
    UpdateAccessorTimers();
}

void FlowDescription::Resubscribe(BSTR sessionID, const std::u16string& subscriptionID,
                                  const std::u16string& duration) {
    events_->Resubscribe(ResolveSession(sessionID), subscriptionID, duration);
}

void FlowDescription::UnsubscribeForEvents(BSTR sessionID, const std::u16string& subscriptionID) {
    // When the store answers false, the polling rates stay. On true they go back to their initial
    // values, which are then passed on to the accessors.
    if (!events_->Unsubscribe(ResolveSession(sessionID), subscriptionID)) return;
    timers_ = {};
    UpdateAccessorTimers();
}

void FlowDescription::UpdateAccessorTimers() {
    for (auto& [name, module] : accessors_) {
        qv::ComPtr<IXDMPollingTimers> timers;
        // An accessor without polling timers is passed over; the others get the two rates that
        // timers_ holds now.
        if (!module || FAILED(module->QueryInterface(IID_IXDMPollingTimers, timers.put_void()))) continue;
        timers->SelectIdleTimer(timers_.minPollingRate);
        timers->SelectActiveTimer(timers_.minJobPollingRate);
    }
}

void FlowDescription::Deliver(std::u16string_view eventInfo) {
    // Accessors call on their polling threads, which carry no apartment of their own.
    HRESULT co = CoInitialize(nullptr);
    // Declared before the XML objects below and therefore destroyed after them, so COM is left
    // once their interface pointers have been released, also when a step throws.
    struct Uninit {
        HRESULT co;
        ~Uninit() {
            if (SUCCEEDED(co)) CoUninitialize();
        }
    } uninit{co};
    // Runs before the event is handed on, so a subscription past its time does not receive it.
    events_->RemoveExpired();
    WFDescription::CPXMLDocument info = WFDescription::CPXMLDocument::LoadXML(eventInfo);
    // Either element may name the event; if both are there, the first in document order is taken.
    auto named = qv::dom::SelectSingle(info.Root().Get(), u"//Name|//oid");
    auto data = qv::dom::SelectSingle(info.Root().Get(), u"//Data");
    if (!named || !data) throw CPException("Invalid EventInfo", kCannotServe);
    events_->ProcessEvent(qv::dom::Text(named.get()), qv::dom::Text(data.get()));
}

HRESULT FlowDescription::BindSessionAuthority(IUnknown* authority) {
    if (!authority) return E_POINTER;
    qv::ComPtr<IWFSessionAuthority> offered;
    // Asked first, so an object that is no session authority gets its own failure code, whether or
    // not another is bound.
    HRESULT hr = authority->QueryInterface(IID_IWFSessionAuthority, offered.put_void());
    if (FAILED(hr)) return hr;
    // Binding the same object again is accepted and changes nothing. A different one is refused
    // until the bound one is released.
    if (authority_) return Identity(authority_.get()) == Identity(authority) ? S_OK : E_ACCESSDENIED;
    authority_ = std::move(offered);
    return S_OK;
}

HRESULT FlowDescription::UnbindSessionAuthority(IUnknown* authority) {
    if (!authority) return E_POINTER;
    // Just the object that is bound can undo the binding. Afterwards subscribing, resubscribing
    // and unsubscribing fail until an authority is bound again.
    if (!authority_ || Identity(authority_.get()) != Identity(authority)) return E_ACCESSDENIED;
    authority_ = nullptr;
    return S_OK;
}

std::u16string FlowDescription::ResolveSession(BSTR sessionID) const {
    if (!authority_) throw CPException(kInvalidSessionText, kInvalidSession);
    qv::Bstr info;
    // Anything but exactly S_OK with a non-empty text is refused, with the same error as a missing
    // authority, so the caller cannot tell the cases apart. The store is then keyed by the
    // authority's text, not by the ID the client sent.
    if (authority_->ResolveSession(sessionID, info.put()) != S_OK || info.view().empty())
        throw CPException(kInvalidSessionText, kInvalidSession);
    return info.str();
}

}  // namespace flowspec
