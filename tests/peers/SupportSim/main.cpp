// qvsupsim: a simulated support server for trying the support engine
// without one.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "simulator.h"
#include "tls.h"

namespace {

// Printed by --help on standard output. It is also the list of control commands and modes:
// Simulator::Command answers an unknown one by pointing here, so a command added there needs its
// lines in this text. ItRefusesWhatItCannotServe looks for "--make-ca DIR" in it.
const char kHelp[] =
    "Usage: qvsupsim --make-ca DIR\n"
    "       qvsupsim --ca DIR [--address A] [--port N] [--plain-port M] [--cert-for H]\n"
    "A simulated support server on 127.0.0.1: YoxlineSupportMessage requests\n"
    "posted to /yox/YoxRequestListener over HTTPS on port N, and over plain HTTP\n"
    "on port M (where the redirect mode sends clients); 0 or none: free ports.\n"
    "It prints \"qvsupsim listening on A port N plain port M\" when ready and\n"
    "stops on SIGTERM, SIGINT or the control command quit.\n"
    "  --make-ca DIR   makes DIR with a test authority (ca.pem, the file a client\n"
    "                  trusts, and ca.key), the key pair solutions are signed\n"
    "                  with (signing.key, and signing.pem, the key a client pins)\n"
    "                  and another pair (other.key, other.pem), then ends\n"
    "  --ca DIR        serves with DIR's authority, which issues a certificate\n"
    "                  for the address at each start, and DIR's keys\n"
    "  --address A     another loopback address (127.x.y.z) to listen on\n"
    "  --cert-for H    a certificate for host H (a name or an address) only, in\n"
    "                  place of the address and localhost\n"
    "\n"
    "Requests: catalogue (Models/Value and Parameters/FromDate are read; its\n"
    "solutions are those naming one of the models asked, released after the\n"
    "from-date, updated after it, or obsoleted after it; FromDate of the reply\n"
    "is the server's date), publicKey (signing.pem) and solution (the document\n"
    "signed with signing.key as it is served, with its MD5 checksum); an\n"
    "unknown solution or request type gets an error reply (404, 400). It starts\n"
    "with one solution, sample-1, for the model ALL, released 20260101000000.\n"
    "\n"
    "Control: POST /control on either port, one command on the first line of\n"
    "the body and what it carries after it, e.g.\n"
    "  curl --cacert DIR/ca.pem --data-binary @- https://127.0.0.1:N/control\n"
    "  put DATE               + a solution document (unsigned): released at DATE\n"
    "                         (YYYYMMDDHHmmSS), or updated when its id is known;\n"
    "                         id, collectionID and XMD/Models are read from it\n"
    "  obsolete ID DATE       marks a solution obsolete at DATE\n"
    "  remove ID              forgets a solution\n"
    "  solutions              id, collection, models and dates of each solution\n"
    "  date [DATE]            sets the server's date (none: the latest date of\n"
    "                         any solution, or now)\n"
    "  eventlog auto|true|false|none\n"
    "                         EventLogProcessed in replies (auto: true when the\n"
    "                         request reported events; none: no ServerSection)\n"
    "  messages               the requests received, one a line, tab-separated:\n"
    "                         type, languages, models, operating systems, targets,\n"
    "                         from-date, solution id, user name, events reported\n"
    "  body N                 the body of request N (from 0) as received\n"
    "  clear                  forgets the requests received\n"
    "  reset                  no solutions, no requests, mode normal, eventlog auto\n"
    "  quit                   stops the simulator\n"
    "  mode normal            answers as a support server would (the start)\n"
    "  mode checksum          solutions with a checksum of other text\n"
    "  mode lowercase         solutions with the checksum in lower case\n"
    "  mode otherkey          solutions (and the public key) of other.key\n"
    "  mode decoy             solutions signed with other.key that also carry\n"
    "                         signing.pem in an element named KeyInfo\n"
    "  mode wrapped           the signed solution moved below a copy of its root\n"
    "                         with a changed title and no signature\n"
    "  mode doctype           signed solutions with a DOCTYPE added\n"
    "  mode deep              solutions (other replies: the reply) 10,000 levels\n"
    "                         deep\n"
    "  mode huge              every reply with 100 MB of white space, streamed\n"
    "  mode slow MS [BYTES]   waits MS ms before the answer and, with BYTES,\n"
    "                         before each BYTES of its body\n"
    "  mode drop [BYTES]      closes the connection after BYTES of the answer\n"
    "  mode redirect [CODE] [URL]\n"
    "                         answers HTTPS requests with CODE (307) to URL (the\n"
    "                         plain HTTP port's listener)\n"
    "  mode status CODE       answers with HTTP status CODE and an HTML page\n"
    "  mode error CODE TEXT   answers an error reply\n"
    "  mode raw               + a body: answers that body as it is\n";

// Set by the handler and polled by Simulator::Run through the pointer main passes. volatile
// sig_atomic_t is a type a signal handler may write while the loop reads it.
volatile std::sig_atomic_t gSignalled = 0;
// Sets the flag and does nothing else, since stdio, locks and most of the library may not be used
// in a signal handler.
void OnSignal(int) { gSignalled = 1; }

}  // namespace

// Reads the arguments, then either makes an authority or serves until told to stop. The exit
// status is 0 for help, a made authority or an ordinary stop, 1 when making or serving fails, and
// 2 for wrong usage.
int main(int argc, char** argv) {
    qvsupsim::Options options;
    std::string makeCa;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails its test below and ends as an unknown
        // argument, so argv[++i] stays in range.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--make-ca" && hasValue) {
            makeCa = argv[++i];
        } else if (arg == "--ca" && hasValue) {
            options.authority = argv[++i];
        } else if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            // atoi gives 0 for text without a number, and port 0 lets the system pick a free port.
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--cert-for" && hasValue) {
            options.certifiedHost = argv[++i];
        } else if (arg == "--plain-port" && hasValue) {
            options.plainPort = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "qvsupsim: unknown argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    // --make-ca wins over --ca: with both given, the authority is made and the program ends
    // without serving.
    if (!makeCa.empty()) {
        std::string why;
        if (qvsupsim::MakeAuthority(makeCa, &why)) return 0;
        std::fprintf(stderr, "qvsupsim: %s\n", why.c_str());
        return 1;
    }
    if (options.authority.empty()) {
        std::fputs("qvsupsim: --ca DIR is needed (make one with --make-ca DIR; see --help)\n", stderr);
        return 2;
    }
    // The handlers are in place before the ready line is printed, so a parent that signals as soon
    // as it reads the line gets an orderly stop, with threads joined and sockets closed.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A client that hangs up in mid-answer would otherwise kill the process: plain sockets send
    // with MSG_NOSIGNAL, but SSL_write has no such flag. With the signal ignored the write fails
    // and that connection alone ends.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // The constructor throws when the authority, the keys or a port cannot be used, which ends
        // below with status 1. sim is destroyed before main returns, and its destructor joins the
        // connection threads.
        qvsupsim::Simulator sim(options);
        // Both sockets listen by now, so a client may connect as soon as it reads this. The ports
        // come from sim because options may hold 0.
        std::printf("qvsupsim listening on %s port %d plain port %d\n", options.address.c_str(), sim.port(), sim.plainPort());
        // Standard output to a pipe is buffered in full, so without the flush a waiting parent
        // would not see the line while the simulator runs.
        std::fflush(stdout);
        sim.Run(&gSignalled);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvsupsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
