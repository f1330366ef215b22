// The scheduler's queues and drivers as the driver actions change them: a
// driver is a PPD file on a queue, or none (driverless). Every request goes
// over one connection with short time-outs, so a dead scheduler is found
// at once instead of hanging the remedy.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "com/com.h"

namespace qv::support::drivers {

struct Queue {
    std::string name, model;  // model: the queue's printer-make-and-model
};

class Scheduler {
public:
    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    // handler::kNoSpooler when the scheduler does not answer.
    HRESULT Connect();
    HRESULT Queues(std::vector<Queue>& out);
    // Gives the queue the PPD file as its driver.
    HRESULT SetPpdFile(const std::string& queue, const std::string& ppdPath);
    // Gives the queue a driver of the scheduler's own list by its name;
    // "raw" takes its PPD away.
    HRESULT SetPpdName(const std::string& queue, const std::string& ppdName);
    // The name of a driver of the scheduler's list whose make and model is
    // model (case ignored); S_FALSE when there is none.
    HRESULT DriverNamed(const std::string& model, std::string& ppdName);
    // A copy of the queue's PPD in a temporary file (the caller removes it);
    // S_FALSE when the queue has none.
    HRESULT QueuePpd(const std::string& queue, std::string& path);

private:
    HRESULT List(int op, const char* filter, const std::string& value, const char* first, const char* second,
                 std::vector<std::pair<std::string, std::string>>& rows);
    HRESULT Modify(const std::string& queue, const char* ppdName, const char* file);
    void* http_ = nullptr;
};

// A name the scheduler takes for a queue: printable, no blanks, quotes,
// "/", "\", "#" or "?", at most 127 bytes.
bool ValidQueueName(const std::string& name);
// Whether the file starts as a PPD does ("*PPD-Adobe:").
bool IsPpd(const std::string& path);
// Models compared as the scheduler's lists write them: case ignored.
bool SameModel(const std::string& a, const std::string& b);

}  // namespace qv::support::drivers
