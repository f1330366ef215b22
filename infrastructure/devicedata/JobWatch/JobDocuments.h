// The plain parts of job detection: the job records read from the spooler's
// change information, the documents sent to listeners, the device reads and
// the history query, and the rules that end detection.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include "spool/spool.h"

namespace jobwatch {

// One detected job.
struct JobInfo {
    DWORD id = 0;
    std::u16string machine;   // without the two backslashes in front
    std::u16string user;
    std::u16string document;  // at most 128 characters; a longer one is cut to 127
    DWORD status = 0;
    SYSTEMTIME submitted{};   // UTC
    SYSTEMTIME seenPrinting{};  // UTC; zero when never seen printing
};

// The detection state block; the times are calendar seconds.
struct JobActivity {
    bool deviceIdle = false;
    bool jobsOnHold = false;
    bool historyChanged = false;
    bool notResponding = false;
    long lastModification = 0;
    time_t lastActivity = 0;
    time_t idleChanged = 0;
    time_t holdChanged = 0;
    time_t notRespondingSince = 0;
    explicit JobActivity(time_t now = 0) { Reset(now); }
    // Clears idle, on hold and not responding; all four times become now.
    void Reset(time_t now);
};

// The job fields asked of the spooler, in the order asked.
extern const WORD kJobFields[5];

// The job the change information describes: every job entry read in order
// into one record (a later entry overwrites an earlier one), with the id of
// the last. seenPrinting is set to nowUtc when the status shows PRINTING.
JobInfo ReadJobChange(const PRINTER_NOTIFY_INFO& info, const SYSTEMTIME& nowUtc);
// A printing job of this computer that has not failed, been deleted or ended.
bool TakesJob(const JobInfo& job, std::u16string_view computerName);

// The device address of a service address "a/b/rest"; throws
// "Invalid Service Address" for fewer than two "/" or an empty rest.
std::u16string DeviceAddressOf(std::u16string_view serviceAddress);

// The built-in Prefixes document and the same namespaces as selection namespaces.
const std::u16string& PrefixMapText();
const std::u16string& PrefixNamespaces();

// The job-boundary and job Event documents.
std::u16string BoundaryEvent(bool inactive);
std::u16string JobEvent(std::u16string_view endState, std::u16string_view record);

// A UTC time as local time "YYYY-MM-DDThh:mm:ss.00"; throws "Could not get
// local time information".
std::u16string LocalTimeText(const SYSTEMTIME& utc);
// The device job-history query of a job: every descendant of the job record
// whose client user, machine and file name are the job's and whose creation
// time lies between its submission and the moment it was seen printing.
std::u16string HistoryQuery(const JobInfo& job);

// The answer of checkEndOfJobs.
enum class EndCheck { Continue, Over, OnHold };
// Decides, once per polling period, whether detection is over. isIdle and
// onHold read the device state and throw when the device does not answer.
EndCheck CheckEndOfJobs(JobActivity& activity, bool jobListEmpty, time_t now, const std::function<bool()>& isIdle,
                        const std::function<bool()>& onHold);

}  // namespace jobwatch
