// The simulated printer: the base service and the device-data service of
// the job-control schema on one loopback port, told what to do through the
// control path ("POST /control") of the same port.
#pragma once
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "device_data.h"
#include "sim_events.h"
#include "sim_server.h"

struct soap;

namespace qvjcsim {

struct Options {
    std::string address = "127.0.0.1";  // any 127.x.y.z: tests side by side each take their own
    int port = 0;
    std::string device;       // device document file; empty: a built-in one
    unsigned eventsEveryMs = 0;  // 0: events only when told
};

// One message received: the HTTP path, the SOAPAction, the header's session
// id, the body element (local name and namespace) and its text as received,
// with any Password blanked.
struct Message {
    std::string path, action, session, element, ns, body;
};

struct Session {
    std::string id, user, language;
    std::vector<std::string> roles;
};

using simserver::Subscription;

enum class Mode { Normal, Slow, Fault, Broken, Endless, Drop, Expire, Answer };

// Session: an operation of the base service that the device-data path
// answers too, since a client sends it to whichever service it talks to.
enum class Service { Base, DeviceData, Session };

// Answers the device-data service's fault for an XPath it cannot evaluate.
int XPathFault(struct soap* soap, const std::string& xpath);

class Simulator : public simserver::Server {
public:
    explicit Simulator(const Options& options);  // throws when it cannot listen
    ~Simulator() override;

    int port() const { return port_; }
    // Serves until a control "quit", Stop or *signalled turns non-zero.
    void Run(const volatile std::sig_atomic_t* signalled);
    void Stop() { stop_ = true; }

    // The simulator serving a connection's context.
    static Simulator& Of(struct soap* soap);
    // For the operations. Begin records the request and applies the mode:
    // SOAP_OK to answer, else the code to return (a fault, or SOAP_STOP when
    // the answer was written here or the connection is dropped).
    int Begin(struct soap* soap, Service service, const char* answerTag, bool sessionBound, const std::string& xpath = "");
    DeviceDocument& device() { return device_; }
    Session OpenSession(const std::string& user, const std::vector<std::string>& languages,
                        const std::vector<std::string>& roles);
    bool EndSession(const std::string& id);
    std::vector<Session> Sessions();
    std::string Subscribe(const std::string& event, const std::string& cookie, const std::string& callback);
    bool Unsubscribe(const std::string& id);
    std::vector<Subscription> Subscriptions();
    static std::vector<std::string> SupportedEvents();
    static std::vector<std::string> Languages();

private:
    void ServeSoap(Connection* conn) override;
    std::string Command(const std::string& command) override;
    void Record(struct soap* soap, Connection* conn);
    // Posts count rounds of Deliver to each subscription of the event (all
    // when empty); the number posted and the number that failed.
    std::pair<unsigned, unsigned> Deliver(unsigned count, const std::string& event);
    void Timer();

    Options options_;
    DeviceDocument device_;
    struct soap* master_;
    int port_ = 0;

    Mode mode_ = Mode::Normal;
    unsigned slowMs_ = 0;
    std::string answer_;  // the body of Mode::Answer
    std::vector<Message> messages_;
    std::vector<Session> sessions_;
    simserver::Subscriptions subscriptions_;
    std::thread timer_;
};

}  // namespace qvjcsim
