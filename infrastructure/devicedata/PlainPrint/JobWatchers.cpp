#include "JobWatchers.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/DeviceNamespaces.h"
#include "common/Logging.h"
#include "common/XmlText.h"
#include "sync/sync.h"

namespace plainprint {

const WatchedJobEvent kJobCompleted{u"JOB:COMPLETED", u"Job:Completed", u"The job completed successfully"};
const WatchedJobEvent kJobCanceled{u"JOB:CANCELED", u"Job:Canceled", u"The job was canceled"};

namespace {

constexpr const char16_t* kSchemaHost = qv::devicens::kHost;

}  // namespace

std::u16string JobTimeStamp(const std::tm& local, long offsetSeconds) {
    char text[32] = {};
    if (!std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local)) text[0] = 0;
    const long hours = offsetSeconds / 3600;  // whole hours, toward zero
    char zone[16] = {};
    std::snprintf(zone, sizeof zone, hours > 0 ? "+%.2ld:00" : "%.2ld:00", hours);
    return qv::ToUtf16(std::string(text) + zone);
}

std::u16string JobTimeStamp(time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return JobTimeStamp(std::tm{}, 0);
    return JobTimeStamp(local, local.tm_gmtoff);
}

std::u16string JobEventDocument(const WatchedJobEvent& event, std::u16string_view serviceUrn,
                                std::u16string_view serviceUri, std::u16string_view timeStamp) {
    const std::u16string host = kSchemaHost;
    std::u16string s = u"<?xml version='1.0' encoding='UTF-8'?>\n<Event>\n\t<Properties>\n";
    const std::pair<const char16_t*, std::u16string> properties[] = {
        {u"Name", event.documentName},
        {u"ServiceURN", qv::EscapeXml(serviceUrn)},
        {u"ClientCookie", u"x"},
        {u"SubscriptionID", u"x"},
        {u"Severity", u"Debug"},
        {u"Description", event.description},
        {u"Language", u"en"},
        {u"Sequence", u"x"},
        {u"ServiceURI", qv::EscapeXml(serviceUri)},
        {u"TimeStamp", u"x"},
    };
    for (const auto& [name, value] : properties)
        s += u"\t\t<" + std::u16string(name) + u">" + value + u"</" + name + u">\n";
    s += u"\t</Properties>\n\t<Payload>\n";
    s += u"\t\t<intent:Intent xmlns:intent='" + host + u"/schemas/imaging/con/intent/2003/08/21' xmlns:dd='" + host +
         u"/schemas/imaging/con/dictionaries/1.0/'>\n";
    s += u"\t\t\t<intent:PrintTask>\n\t\t\t\t<intent:Status>\n";
    s += u"\t\t\t\t\t<dd:TimeStamp>" + qv::EscapeXml(timeStamp) + u"</dd:TimeStamp>\n";
    s += u"\t\t\t\t\t<dd:Dynamic>true</dd:Dynamic>\n";
    s += u"\t\t\t\t\t<dd:Annotator>NonIntentPrintHandler</dd:Annotator>\n";
    s += u"\t\t\t\t\t<intent:PrintStatus>\n\t\t\t\t\t\t<dd:JobState>Unknown</dd:JobState>\n";
    s += u"\t\t\t\t\t\t<dd:JobStateReason>None</dd:JobStateReason>\n\t\t\t\t\t</intent:PrintStatus>\n";
    s += u"\t\t\t\t</intent:Status>\n\t\t\t\t<JobURI>legacyjob</JobURI>\n\t\t\t\t<JobOwner>unknown</JobOwner>\n";
    s += u"\t\t\t</intent:PrintTask>\n\t\t</intent:Intent>\n\t</Payload>\n</Event>";
    return s;
}

void JobEventSubscribers::Add(std::u16string_view eventName, IUnknown* subscriber) {
    std::lock_guard<std::mutex> hold(lock_);
    qv::ComPtr<IUnknown> kept(subscriber);
    auto it = subscribers_.find(eventName);
    if (it == subscribers_.end()) it = subscribers_.emplace(std::u16string(eventName), std::vector<qv::ComPtr<IUnknown>>()).first;
    it->second.push_back(std::move(kept));
}

void JobEventSubscribers::Clear() {
    std::map<std::u16string, std::vector<qv::ComPtr<IUnknown>>, std::less<>> gone;
    std::lock_guard<std::mutex> hold(lock_);
    gone.swap(subscribers_);
}

HRESULT JobEventSubscribers::Notify(std::u16string_view eventName, const std::function<std::u16string()>& document) const {
    constexpr char kName[] = "CNonIntentPrintHandlerWrapper::NotifyEvent";
    // The calls go out without the lock: a subscriber may subscribe again.
    std::vector<qv::ComPtr<IUnknown>> targets;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = subscribers_.find(eventName);
        if (it != subscribers_.end()) targets = it->second;
    }
    for (const auto& target : targets) {
        const qv::Bstr text(document());
        qv::ComPtr<IPUComBaseClient> client;
        if (!target || FAILED(target->QueryInterface(IID_IPUComBaseClient, client.put_void())) || !client) {
            QV_LOG(1, "%s - Could not get IPUComBaseEvent from TicketAgent.", kName);
            return E_FAIL;
        }
        qv::Bstr exception;
        client->Deliver(text.get(), exception.put());
    }
    return S_OK;
}

// A watch's failure is logged and the watch goes on.
constexpr qv::Boundary kWatchBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.line = qv::kCPExceptionLine, .showThrown = true},
    .standard = {.line = "%s - Exception: '%s'", .args = qv::LineArgs::NameWhatCode},
    .unknown = {.line = qv::kUnexpectedLine},
};

int32_t WatchJobEvent(CPThread& thread, const std::function<std::u16string()>& eventName,
                      const std::function<void()>& signalled) {
    using std::chrono::milliseconds;
    HANDLE event = nullptr;
    // A second's wait in steps, so that a stop request is seen at once.
    constexpr int kSteps = 10;
    constexpr DWORD kStep = 100;
    while (thread.State() != -1 && !thread.StopRequested()) {
        qv::Guard(kWatchBoundary, "CNonIntentPrintHandlerWrapper::ThreadProc", [&] {
            if (!event) {
                const std::u16string name = eventName();
                event = name.empty() ? nullptr : OpenEventW(EVENT_ALL_ACCESS, TRUE, name.c_str());
                if (!event) {
                    thread.WaitForStop(milliseconds(1000));
                    return;
                }
            }
            bool fired = false;
            for (int i = 0; i < kSteps && !fired && !thread.StopRequested(); ++i)
                fired = WaitForSingleObject(event, kStep) == WAIT_OBJECT_0;
            if (!fired) return;
            ResetEvent(event);
            signalled();
        });
    }
    if (event) CloseHandle(event);
    return 0;
}

}  // namespace plainprint
