// The simulated colour printer: paper management on one loopback port,
// remote management on another (path "/RemoteManagement", calibration at any path),
// event subscriptions of its device data on a third, each also taking the
// control path ("POST /control").
#pragma once
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "sim_events.h"
#include "sim_server.h"

struct soap;

namespace qvcfsim {

// The device-data port's listener, after paper and remote management.
inline constexpr int kDevice = 2;

struct Options {
    std::string address = "127.0.0.1";  // any 127.x.y.z: tests side by side each take their own
    int paperPort = 8085;                // 0: a free one
    int remotePort = 8086;
    int devicePort = 8090;               // device-data events
    unsigned stageMs = 2000;         // each stage of a calibration or profiling
    std::string referenceProfile;    // where to write the reference profile, if anywhere
};

// Display names keyed by language literal ("en_US").
using Names = std::map<std::string, std::string>;

// One ICC profile of a medium, keyed by its colour space's literal.
struct Profile {
    std::string colorSpace = "PRINTER_RGB", iccName, bytes;
    bool custom = false;
};

struct Medium {
    std::string id, version = "1", revision = "0", category;
    Names names;
    std::vector<Profile> profiles;
    std::string donor;  // a custom medium's
    bool changed = false;  // its properties set since its factory preset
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

// A calibration or profiling under way (or ended), moving through its
// stages on the clock.
struct Operation {
    int id = 0;
    std::string medium, colorSpace, profileName;
    bool profiling = false;
    std::chrono::steady_clock::time_point started, cancelled;
    bool isCancelled = false, applied = false;
};

struct Job {
    std::string id, state;  // "queued", "paused"
};

// What the operations read and change, under the simulator's lock.
struct State {
    unsigned version = 1;  // the medium list's
    std::vector<Medium> media;
    std::vector<Category> categories;
    std::vector<Loaded> loaded;
    std::vector<Operation> operations;
    std::vector<Job> jobs;
    // The last profiling chart's footer as its TIFF reads: "none" before any.
    std::string footer = "none";
    int nextOperation = 1;
    int nextCustom = 0;
    unsigned stageMs = 2000;
    void Bump() { ++version; }
    Medium* FindMedium(const std::string& id);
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
    int devicePort() const { return ports_[2]; }
    // Serves until a control "quit", Stop or *signalled turns non-zero.
    void Run(const volatile std::sig_atomic_t* signalled);
    void Stop() { stop_ = true; }

    static Simulator& Of(struct soap* soap);
    // For the operations: records the request and applies what the control
    // path set. SOAP_OK to answer, else the code to return. *body, when
    // given, gets the request's body element.
    int Begin(struct soap* soap, bool remote, bool anyPath = false, simserver::BodyElement* body = nullptr);

    // Runs f on the state under the lock, after the operations that ended
    // have left their results.
    template <class F>
    auto With(F&& f) {
        std::lock_guard<std::mutex> g(lock_);
        Advance();
        return f(state_);
    }

private:
    void ServeSoap(Connection* conn) override;
    std::string Command(const std::string& command) override;
    simserver::BodyElement Record(struct soap* soap, Connection* conn);
    void Advance();
    void Garble(Connection* conn, const std::string& mode, const simserver::BodyElement& request);
    // The device-data port: subscriptions to the medium list's modification
    // number, and their events when the list's version moves.
    void ServeEvents(Connection* conn);
    void Notify();
    std::string Subscribe(const std::string& request, std::string& fault);

    Options options_;
    struct soap* masters_[3] = {nullptr, nullptr, nullptr};  // paper management, remote management, device data
    int ports_[3] = {0, 0, 0};

    State state_;
    unsigned slowMs_ = 0;
    bool failNext_ = false, dropNext_ = false;
    std::string garbleNext_;
    std::vector<Message> messages_;
    simserver::Subscriptions subscriptions_;
    unsigned notified_ = 1;  // the list version the subscribers last heard of
};

}  // namespace qvcfsim
