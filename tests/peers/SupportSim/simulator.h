// The simulated support server: YoxlineSupportMessage requests posted to
// "/yox/YoxRequestListener" over HTTPS (and plain HTTP on a second port, the
// target of the redirect mode), answered from a catalogue of solutions it
// signs as it serves them; "POST /control" on either port sets the
// catalogue and how it answers.
#pragma once
#include <atomic>
#include <csignal>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace qvsupsim {

struct Options {
    std::string address = "127.0.0.1";  // any 127.x.y.z: tests side by side each take their own
    int port = 0;                       // HTTPS; 0: a free one
    int plainPort = 0;                  // HTTP; 0: a free one
    std::string authority;              // the folder of MakeAuthority
    std::string certifiedHost;          // the host its certificate names when not the address
};

// A solution the server knows; dates are 14 digits (YYYYMMDDHHmmSS), empty
// when not (yet) so.
struct Solution {
    std::string id, collection, text;  // text: the document, unsigned
    std::vector<std::string> models;
    std::string released, updated, obsoleted;
};

// One request received: its type, the catalogue's settings and from-date,
// the solution asked for, the user, the number of events it reported and
// the body as received.
struct Message {
    std::string type, language, models, os, target, fromDate, solution, user;
    int events = 0;
    std::string body;
};

// How the answers go: the modes of the control command "mode".
struct Mode {
    enum Kind {
        Normal, Checksum, Lowercase, OtherKey, Decoy, Wrapped, Doctype, Huge, Deep, Slow, Drop, Redirect, Error, Status, Raw
    } kind = Normal;
    unsigned ms = 0;         // slow: the pause before each piece
    size_t bytes = 0;        // slow: the piece (0: all); drop: what is sent first
    int code = 0;            // redirect, status
    std::string text, more;  // redirect: the URL; error: code and message; raw: the body
};

class Simulator {
public:
    explicit Simulator(const Options& options);  // throws std::runtime_error
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int port() const { return port_; }
    int plainPort() const { return plainPort_; }
    // Serves until a control "quit" or *signalled turns non-zero.
    void Run(const volatile std::sig_atomic_t* signalled);

    // A control command (its first line) with its payload (the rest); an
    // answer starting "error:" is a bad request.
    std::string Command(const std::string& body);

private:
    struct Connection;
    class Output;
    void Serve(Connection* conn);
    void Answer(Output& out, const std::string& body, bool secure);
    std::string Reply(const Message& m, const Mode& mode);
    std::string SolutionText(const Solution& s, const Mode& mode);
    std::string ServerDate() const;
    bool Pause(unsigned ms);
    void Reap(bool all);

    // Held so that a constructor that throws leaves nothing open.
    struct TlsFree {
        void operator()(SSL_CTX* ctx) const;
    };
    struct Listener {
        int fd = -1;
        Listener() = default;
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        ~Listener();
    };

    Options options_;
    std::unique_ptr<SSL_CTX, TlsFree> tls_;
    Listener listener_, plainListener_;
    int port_ = 0, plainPort_ = 0;
    std::string signingKey_, signingPublic_, otherKey_, otherPublic_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;  // what follows
    std::vector<Solution> solutions_;
    std::vector<Message> messages_;
    Mode mode_;
    std::string date_, eventLog_ = "auto";
    std::list<std::unique_ptr<Connection>> connections_;
};

// The sample solution the server starts with (released for every model).
std::string SampleSolution();

}  // namespace qvsupsim
