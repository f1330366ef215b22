#include "CXDMJobHandlerWrapper.h"

#include <ctime>
#include "Events.h"
#include "ServiceAddress.h"
#include "XdmEvents.h"
#include <exception>
#include <vector>
#include "base/strconv.h"
#include "common/EventConsumers.h"
#include "common/Component.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"

namespace xdmjobs {

namespace {

constexpr char16_t kClientName[] = u"IXDMJobHandlerWrapper";
constexpr char16_t kSupportedEvents[] =
    u"<SupportedEvents>\n"
    u"\t<Event>Job:Completed</Event>\n"
    u"\t<Event>Job:Aborted</Event>\n"
    u"\t<Event>Job:Canceled</Event>\n"
    u"</SupportedEvents>";

// Entry and exit lines of one method.
class Traced {
public:
    explicit Traced(const char* name) : name_(name) { QV_LOG(5, "%s - Entering", name_); }
    HRESULT operator()(HRESULT res) const {
        QV_LOG(5, "%s - Exiting (res: %#x)", name_, static_cast<unsigned>(res));
        return res;
    }
    const char* name() const { return name_; }

private:
    const char* name_;
};

// A subscription's failure text goes to the caller's ExceptionInfo.
constexpr qv::Boundary kSubscribeBoundary = qv::TracedBoundary(
    {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    {.line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode},
    {.line = qv::kUnexpectedLine, .text = "UnhandledException"}, qv::FailureTo::ExceptionInfo);
constexpr qv::FailureCase kInvalidParameter{.text = "InvalidParameter"};
constexpr qv::Boundary kUnsubscribeBoundary =
    qv::TracedBoundary(kInvalidParameter, kInvalidParameter, kInvalidParameter, qv::FailureTo::ExceptionInfo);

void SetOut(BSTR* out, std::u16string_view text) {
    if (out) *out = qv::MakeBstr(text).detach();
}

std::u16string TextOf(IXMLDOMNode* doc, std::u16string_view path) {
    auto node = qv::dom::SelectSingle(doc, path);
    return node ? qv::dom::Text(node.get()) : std::u16string();
}

}  // namespace

CXDMJobHandlerWrapper::CXDMJobHandlerWrapper() { FinalConstruct(); }

CXDMJobHandlerWrapper::~CXDMJobHandlerWrapper() { FinalRelease(); }

HRESULT CXDMJobHandlerWrapper::FinalConstruct() {
    sequence_ = 0;
    state_ = kCreated;
    return S_OK;
}

void CXDMJobHandlerWrapper::FinalRelease() {
    JobHandler::FinalRelease();
    std::lock_guard<std::mutex> hold(lock_);
    subscriptions_.clear();
}

// --- ILoadableModule -------------------------------------------------------------

HRESULT CXDMJobHandlerWrapper::Init(BSTR initString) {
    Traced trace("CXDMJobHandlerWrapper::Init");
    if (state_ != kCreated) return trace(S_OK);
    const HRESULT hr = JobHandler::Init(initString);
    if (FAILED(hr)) return trace(hr);
    state_ = kInitialised;
    return trace(S_OK);
}

HRESULT CXDMJobHandlerWrapper::Start() {
    Traced trace("CXDMJobHandlerWrapper::Start");
    if (state_ != kInitialised && state_ != kStopped) return trace(S_OK);
    if (description) {
        qv::ComPtr<IJobDetection> detection;
        HRESULT hr = description.As(detection);
        if (FAILED(hr)) return trace(hr);
        qv::ComPtr<IUnknown> self;
        hr = QueryInterface(IID_IUnknown, self.put_void());
        if (FAILED(hr)) return trace(hr);
        hr = detection->Subscribe(qv::MakeBstr(kClientName).get(), self.get());
        if (FAILED(hr)) QV_LOG(3, "%s - Could not Subscribe in JobDetection", trace.name());
    }
    state_ = kStarted;
    return trace(S_OK);
}

HRESULT CXDMJobHandlerWrapper::Stop() {
    Traced trace("CXDMJobHandlerWrapper::Stop");
    if (state_ != kStarted) return trace(S_OK);
    if (description) {
        qv::ComPtr<IJobDetection> detection;
        const HRESULT hr = description.As(detection);
        if (FAILED(hr)) return trace(hr);
        detection->Unsubscribe(qv::MakeBstr(kClientName).get());
    }
    state_ = kStopped;
    return trace(S_OK);
}

// --- IJobHandler -----------------------------------------------------------------

HRESULT CXDMJobHandlerWrapper::RetrieveJobEvents(BSTR* jobEvents) { return JobHandler::RetrieveJobEvents(jobEvents); }
HRESULT CXDMJobHandlerWrapper::GetWorkflowCapabilities(BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::SubmitJob(BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::QueryJobStatus(BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::CancelJob(BSTR) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::EndJob(BSTR) { return E_NOTIMPL; }

// --- IPUComBaseEvent ---------------------------------------------------------------

HRESULT CXDMJobHandlerWrapper::Subscribe(BSTR SubscriptionInfo, BSTR, BSTR ConsumerInterface, BSTR,
                                         BSTR* ExceptionInfo, BSTR* SubscriptionID) {
    constexpr char kName[] = "CXDMJobHandlerWrapper::Subscribe";
    return qv::Guard(kSubscribeBoundary, kName, ExceptionInfo, [&] {
        Subscription s;
        s.SubscriptionID = qv::ToUtf16(NewGuidString());
        auto doc = qv::dom::CreateDocument();
        if (!doc || !qv::dom::LoadXml(doc.get(), qv::View(SubscriptionInfo)))
            qv::Fail(E_FAIL, "InvalidSubscriptionInfo");
        s.EventName = TextOf(doc.get(), u"//SubscriptionInfo/EventName");
        s.ClientCookie = TextOf(doc.get(), u"//SubscriptionInfo/ClientCookie");
        s.ConsumerInterface = std::u16string(qv::View(ConsumerInterface));
        {
            std::lock_guard<std::mutex> hold(lock_);
            subscriptions_[s.SubscriptionID] = s;
        }
        SetOut(SubscriptionID, s.SubscriptionID);
        QV_LOG(3, "%s - SubscriptionID: %S", kName, s.SubscriptionID.c_str());
        QV_LOG(3, "%s - ConsumerInterface: %S", kName, s.ConsumerInterface.c_str());
        QV_LOG(3, "%s - SubscriptionInfo: %S", kName, s.EventName.c_str());
    });
}

HRESULT CXDMJobHandlerWrapper::Unsubscribe(BSTR SubscriptionID, BSTR, BSTR* ExceptionInfo) {
    return qv::Guard(kUnsubscribeBoundary, "CXDMJobHandlerWrapper::Unsubscribe", ExceptionInfo, [&]() -> HRESULT {
        std::lock_guard<std::mutex> hold(lock_);
        if (subscriptions_.erase(std::u16string(qv::View(SubscriptionID))) == 1) return S_OK;
        SetOut(ExceptionInfo, u"InvalidSubscriptionID");
        return E_FAIL;
    });
}

HRESULT CXDMJobHandlerWrapper::GetSupportedEvents(BSTR, BSTR* ExceptionInfo, BSTR* EventList) {
    Traced trace("CXDMJobHandlerWrapper::GetSupportedEvents");
    if (EventList) SetOut(EventList, kSupportedEvents);
    else SetOut(ExceptionInfo, u"InvalidParameter");
    return trace(S_OK);
}

HRESULT CXDMJobHandlerWrapper::GetSubscriptionIDList(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::GetSubscriptionDetails(BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::GetEventProperties(BSTR, BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CXDMJobHandlerWrapper::GetEventSystemCapabilities(BSTR, BSTR*, BSTR*) { return E_NOTIMPL; }

// --- IJobListener --------------------------------------------------------------------

HRESULT CXDMJobHandlerWrapper::ReceiveNotification(BSTR EventInfo) {
    Traced trace("CXDMJobHandlerWrapper::ReceiveNotification");
    // Job detection calls on its own threads, which carry no apartment.
    const HRESULT co = CoInitialize(nullptr);
    HRESULT result = S_FALSE;
    try {
        auto doc = qv::dom::CreateDocument();
        if (!doc || !qv::dom::LoadXml(doc.get(), qv::View(EventInfo))) {
            result = E_FAIL;
        } else {
            const std::u16string name = TextOf(doc.get(), u"//Event/Properties/Name");
            std::vector<Subscription> matching;
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (const auto& [id, s] : subscriptions_)
                    if (EventMatches(s.EventName, name)) matching.push_back(s);
            }
            for (const Subscription& s : matching)
                result = Deliver(s, BuildEventInfo(s, qv::View(EventInfo), name));
        }
    } catch (...) {
        result = E_FAIL;
    }
    if (SUCCEEDED(co)) CoUninitialize();
    return trace(result);
}

HRESULT CXDMJobHandlerWrapper::Deliver(const Subscription& s, const std::u16string& eventText) {
    constexpr const char* kName = "CXDMJobHandlerWrapper::ReceiveNotification";
    const size_t colon = s.ConsumerInterface.find(u':');
    const std::u16string progId = colon == std::u16string::npos ? s.ConsumerInterface : s.ConsumerInterface.substr(colon + 1);
    // The consumer text comes from the service's client: only the event
    // manager or a registered event consumer is created from it.
    if (progId != VIPROGID_EventMgr && qv::RegisteredConsumer(progId).empty()) {
        QV_LOG(1, "%s - %S is not a registered event consumer", kName, progId.c_str());
        return E_ACCESSDENIED;
    }
    qv::ComPtr<IUnknown> consumer;
    HRESULT hr = qv::CreateByProgId(progId.c_str(), consumer);
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Coud not create consumer instance: %S", kName, progId.c_str());
        return hr;
    }
    qv::ComPtr<IPUComBaseClient> client;
    hr = consumer.As(client);
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Coud not query consumer interface instance: %S", kName, progId.c_str());
        return hr;
    }
    QV_LOG(3, "%s - Delivering event %S to consumer %S", kName, s.EventName.c_str(), s.ConsumerInterface.c_str());
    qv::Bstr exception;
    hr = client->Deliver(qv::MakeBstr(eventText).get(), exception.put());
    if (FAILED(hr))
        QV_LOG(1, "%s - Deliver of event %S to consumer %S FAILED", kName, s.EventName.c_str(), s.ConsumerInterface.c_str());
    return hr;
}

std::u16string CXDMJobHandlerWrapper::BuildEventInfo(const Subscription& s, std::u16string_view eventInfo,
                                                     std::u16string_view name) {
    Traced trace("CXDMJobHandlerWrapper::BuildEventInfo");
    auto doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), eventInfo)) qv::Fail(E_FAIL, "Could not load the event");
    const std::u16string urn = workflow::JoinServiceUrn(Property(u"WSS_ServiceID").value_or(u"Key_Not_Found"),
                                                        Property(u"WSS_ServiceAddress").value_or(u"Key_Not_Found"));
    int32_t sequence;
    {
        std::lock_guard<std::mutex> hold(lock_);
        sequence = sequence_++;
    }
    const std::pair<const char16_t*, std::u16string> fields[] = {
        {u"/Event/Properties/ServiceURN", urn},
        {u"/Event/Properties/ClientCookie", s.ClientCookie},
        {u"/Event/Properties/SubscriptionID", s.SubscriptionID},
        {u"/Event/Properties/Severity", u"Debug"},
        {u"/Event/Properties/Description", u"The " + std::u16string(name) + u" event"},
        {u"/Event/Properties/Language", u"en"},
        {u"/Event/Properties/Sequence", qv::ToUtf16(std::to_string(sequence))},
        {u"/Event/Properties/ServiceURI", urn},
        {u"/Event/Properties/TimeStamp", LocalTimeStamp(std::time(nullptr))},
    };
    // A property the event does not carry (a job-boundary event has only its
    // name) is added, so that every delivery names its subscription.
    auto event = qv::dom::SelectSingle(doc.get(), u"/Event");
    auto properties = qv::dom::SelectSingle(doc.get(), u"/Event/Properties");
    if (event && !properties) properties = qv::dom::AppendChild(event.get(), qv::dom::CreateElement(doc.get(), u"Properties").get());
    for (const auto& [path, text] : fields) {
        auto node = qv::dom::SelectSingle(doc.get(), path);
        if (!node && properties) {
            const std::u16string_view name = std::u16string_view(path).substr(std::u16string_view(path).rfind(u'/') + 1);
            node = qv::dom::AppendChild(properties.get(), qv::dom::CreateElement(doc.get(), name).get());
        }
        if (node) qv::dom::SetText(node.get(), text);
    }
    trace(S_OK);
    return qv::dom::Xml(doc.get());
}

}  // namespace xdmjobs
