// The non-intent print handler's job watchers: a named event that a
// printing program signals when its job has completed or been canceled,
// the job event document each signal becomes, and the subscribers it is
// delivered to.
#pragma once
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "CPThread.h"
#include "com/object.h"

namespace plainprint {

// What one watcher announces.
struct WatchedJobEvent {
    const char16_t* eventName;     // the subscribers' key
    const char16_t* documentName;  // the Name of the document
    const char16_t* description;
};
extern const WatchedJobEvent kJobCompleted;
extern const WatchedJobEvent kJobCanceled;

// Local time "YYYY-MM-DDThh:mm:ss" and the UTC offset in whole hours
// ("+01:00", "00:00", "-05:00").
std::u16string JobTimeStamp(const std::tm& local, long offsetSeconds);
// JobTimeStamp of the moment given, in the current time zone.
std::u16string JobTimeStamp(time_t when);

// The Event document of a watched job event; the service's id and address
// fill ServiceURN and ServiceURI, the time stamp the payload's task status.
std::u16string JobEventDocument(const WatchedJobEvent& event, std::u16string_view serviceUrn,
                                std::u16string_view serviceUri, std::u16string_view timeStamp);

// The subscribers of each event name; any thread may call.
class JobEventSubscribers {
public:
    void Add(std::u16string_view eventName, IUnknown* subscriber);
    void Clear();
    // Delivers document() to every subscriber of the event name in the
    // order added: S_OK, or E_FAIL at the first that is no IPUComBaseClient
    // (those after it get nothing). The subscribers' own results are theirs.
    HRESULT Notify(std::u16string_view eventName, const std::function<std::u16string()>& document) const;

private:
    mutable std::mutex lock_;
    std::map<std::u16string, std::vector<qv::ComPtr<IUnknown>>, std::less<>> subscribers_;
};

// A watcher's procedure: until the thread is asked to stop, opens the event
// named by eventName() (retrying each second while there is none), waits
// for it a second at a time, and on each signal resets it and calls
// signalled(). What signalled() throws is logged and the watch goes on.
// Returns 0.
int32_t WatchJobEvent(CPThread& thread, const std::function<std::u16string()>& eventName,
                      const std::function<void()>& signalled);

}  // namespace plainprint
