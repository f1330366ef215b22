// What the simulated printers share of event subscriptions: the ids they
// give, the table of subscriptions a printer holds (each with its delivery
// address and its count of events sent), and posting one event to a
// subscriber's delivery address.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simserver {

// A fresh id in the form a printer gives its sessions and subscriptions.
std::string NewId();

struct Subscription {
    std::string id, event, cookie, callback;
    std::string duration;  // as the subscriber asked, where it did
    unsigned long long sequence = 0;
};

class Subscriptions {
public:
    // Stores s under a new id, which it returns.
    std::string Add(Subscription s);
    bool Remove(const std::string& id);
    // Sets the duration of a held subscription; false when it is not held.
    bool Renew(const std::string& id, const std::string& duration);
    std::vector<Subscription> List() const;
    // The next event's sequence number of a held subscription.
    std::optional<unsigned long long> Next(const std::string& id);

private:
    mutable std::mutex lock_;
    std::vector<Subscription> list_;
};

// POSTs a SOAP envelope around body to an "http://host:port/path" delivery
// address with the SOAPAction given; true when the subscriber answered 2xx.
// Connecting, sending and the answer each wait at most seconds.
bool PostEvent(const std::string& callback, const std::string& action, const std::string& body, unsigned seconds);

}  // namespace simserver
