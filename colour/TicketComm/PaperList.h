// The printer queues' copies of the printer's medium list, kept in each
// queue's printer data ("PrinterDriverData\PaperList": "PaperCount",
// "Version", and one subkey "Paper<n>" per entry with at least "Id"), and
// the queues that share one device.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace ticketcomm::paperlist {

// Every queue on the device of queue, in the spooler's order (queue itself
// among them): for a network device the queues whose port has its address,
// else the queues on its own port; and any queue whose stored hardware
// address ("PUMacAddress") is the device's.
std::vector<std::u16string> InstalledQueues(const std::u16string& queue);

// The number after the first "N_" of the list's "Version"; "-1" when the
// text has none, "" when there is no text.
std::string ListVersion(const std::u16string& queue);

// text (UTF-8) as a REG_SZ value of key: its UTF-16 and one terminator.
bool SetText(HANDLE printer, const std::u16string& key, const std::u16string& name, const std::string& text);

// Removes the entry whose "Id" is paperId: the last entry moves into its
// place and the count drops by one. True also when no entry has the id.
bool RemovePaper(const std::string& paperId, const std::u16string& queue);

// A medium as its paper-list entry holds it.
struct Paper {
    struct Profile {
        std::string uuid, iccName, date;
        std::optional<bool> gloss;  // the key's gloss enhancer, when it has one
    };
    std::string id, name, category, donor, version;
    bool cutter = false;
    std::vector<Profile> profiles;
};

// A profile date "YYYY-MM-DD" (month and day with or without a leading
// zero) as one comparable number; nullopt for anything else.
std::optional<long> DateOrdinal(const std::string& date);
// Today's local date as "YYYY-MM-DD".
std::string Today();
// The default profile's iccName: the latest date wins, a profile of the
// same date with gloss enhancer on replaces it; "" when none has a date.
std::string DefaultProfile(const std::vector<Paper::Profile>& profiles);

// Excludes other writers of one queue's list, in this and other processes,
// for as long as it lives.
class QueueLock {
public:
    explicit QueueLock(const std::u16string& queue);
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    std::shared_ptr<std::mutex> local_;
    int fd_ = -1;
};

// An entry as stored: its id, version and profile names.
struct StoredPaper {
    std::string id, version;
    std::vector<Paper::Profile> profiles;
};
struct StoredList {
    bool opened = false;  // the queue could be opened
    bool exists = false;
    std::optional<std::string> version;  // nullopt when unreadable
    bool updated = false;
    std::vector<StoredPaper> papers;
};
StoredList ReadList(const std::u16string& queue);

// papers as the queue's whole list, numbered in order, with version and
// "IsUpdated" = 1: written beside the old list and swapped in, so a failure
// leaves the old list whole. The caller holds the queue's lock.
bool ReplaceList(const std::u16string& queue, const std::string& version, const std::vector<Paper>& papers);

// The paper appended at the first free number, the count brought up to the
// entries there are, the list marked as not current, and the list copied
// to the device's other queues. False when the queue takes none of it.
bool AddPaper(const std::u16string& queue, const Paper& paper);

// The whole list of queue copied over the lists of the device's other
// queues, each written beside its old list and swapped in under its lock;
// false at the first queue that does not take it (its old list stays).
bool CopyList(const std::u16string& queue);

// Tests: the writes to staged lists fail after this many more succeed
// (-1: never).
void FailStagedWritesAfter(int writes);

// The colour centre's alert history stamp for the queue's printer: value as
// decimal text in the user's alert history (HKCU, qvcc::kHistoryKey), named
// by the printer's port address (the key's default value when the port has
// none), as the alert handlers read it. Failures are logged only.
void StoreHistory(const std::u16string& queue, int value);

}  // namespace ticketcomm::paperlist
