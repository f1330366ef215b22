// The simulated colour printer: paper management on one loopback port,
// remote management on another (path "/RemoteManagement"), each also taking
// the control path ("POST /control").
#pragma once
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "sim_server.h"

struct soap;

namespace qvcfsim {

struct Options {
    std::string address = "127.0.0.1";  // any 127.x.y.z: tests side by side each take their own
    int paperPort = 8085;                // 0: a free one
    int remotePort = 8086;
};

// Display names keyed by language literal ("en_US").
using Names = std::map<std::string, std::string>;

struct Medium {
    std::string id, version = "1", revision = "0", category;
    Names names;
};

struct Category {
    std::string id;
    Names names;
};

struct Loaded {
    std::string source;  // the source's literal
    std::string medium;
    int widthMm = 0;
};

// One message received: the port's service, the HTTP path, the SOAPAction,
// the body element (local name and namespace) and its text as received.
struct Message {
    std::string service, path, action, element, ns, body;
};

class Simulator : public simserver::Server {
public:
    explicit Simulator(const Options& options);  // throws when it cannot listen
    ~Simulator() override;

    int paperPort() const { return ports_[0]; }
    int remotePort() const { return ports_[1]; }
    // Serves until a control "quit", Stop or *signalled turns non-zero.
    void Run(const volatile std::sig_atomic_t* signalled);
    void Stop() { stop_ = true; }

    static Simulator& Of(struct soap* soap);
    // For the operations: records the request and applies what the control
    // path set. SOAP_OK to answer, else the code to return.
    int Begin(struct soap* soap, bool remote);

    // Copies under the lock, for the operations.
    std::string listVersion();
    std::vector<Medium> media();
    std::vector<Category> categories();
    std::vector<Loaded> loaded();

private:
    void ServeSoap(Connection* conn) override;
    std::string Command(const std::string& command) override;
    void Record(struct soap* soap, Connection* conn);
    void Bump();

    Options options_;
    struct soap* masters_[2] = {nullptr, nullptr};  // paper management, remote management
    int ports_[2] = {0, 0};

    unsigned version_ = 1;
    std::vector<Medium> media_;
    std::vector<Category> categories_;
    std::vector<Loaded> loaded_;
    unsigned slowMs_ = 0;
    bool failNext_ = false, dropNext_ = false;
    std::vector<Message> messages_;
};

}  // namespace qvcfsim
