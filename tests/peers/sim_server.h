// The connections of a simulated printer: each accepted one served on a
// thread of its own, as the control path ("POST /control": one plain-text
// command in the body, its answer in the reply) or as SOAP, with the bytes
// of the request under way kept for the message table.
#pragma once
#include <atomic>
#include <csignal>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct soap;
struct _xmlNode;

namespace simserver {

// Seconds a connection's reads and writes wait.
constexpr unsigned kIoSeconds = 5;

class Server {
public:
    struct Connection {
        Server* owner = nullptr;
        struct soap* soap = nullptr;
        int listener = 0;  // which listening context accepted it
        int fd = -1;       // under the owner's lock; -1 once closed
        std::string raw;   // the bytes of the request under way
        bool closeNow = false;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    static Connection& Of(struct soap* soap);

protected:
    Server() = default;
    // A derived simulator calls EndConnections in its own destructor, while
    // what its serving reads still exists.
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds master to port (0: a free one) of address, which must be a
    // loopback address, and keeps the received bytes of the contexts copied
    // from it; the port bound. Throws std::runtime_error when it cannot.
    int Listen(struct soap* master, const std::string& address, int port);
    // Serves one connection master accepts, when one comes.
    void Accept(struct soap* master, int listener);
    // Joins the connections that ended; EndConnections ends the others first.
    void Reap() { Reap(false); }
    void EndConnections() { Reap(true); }
    // Waits ms; false when stopping.
    bool Pause(unsigned ms);

    virtual void ServeSoap(Connection* conn) = 0;
    // A control command's answer; one starting "error:" is a bad request.
    virtual std::string Command(const std::string& command) = 0;

    std::atomic<bool> stop_{false};
    std::mutex lock_;  // the connections' and the derived simulator's state

private:
    void Reap(bool all);
    void Serve(Connection* conn);
    void Control(Connection* conn);
    static size_t RecordingRecv(struct soap* soap, char* s, size_t n);

    size_t (*frecv_)(struct soap*, char*, size_t) = nullptr;
    std::list<std::unique_ptr<Connection>> connections_;
};

// The first element of a received request's SOAP body: its local name, its
// namespace and its markup (edit may change the element's children first);
// the whole body as text when it has none.
struct BodyElement {
    std::string name, ns, markup;
};
BodyElement RequestBody(const std::string& raw, void (*edit)(struct _xmlNode* children) = nullptr);

// Sends all of text, waiting up to kIoSeconds whenever the peer is not reading.
bool SendAll(int fd, const std::string& text);

// soap_begin_serve, answering a request that is no SOAP envelope (bare XML or
// none at all) with a client fault and ending the connection: SOAP_OK to
// serve the request, else the context's error.
int BeginServe(struct soap* soap);

// text as XML character data or an attribute value in double quotes.
std::string EscapeXml(const std::string& text);

// SIGTERM and SIGINT set the flag returned (for Run); SIGPIPE is ignored.
const volatile std::sig_atomic_t* StopOnSignals();

}  // namespace simserver
