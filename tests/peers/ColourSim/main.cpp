// qvcfsim: a simulated colour printer for trying the colour centre without one.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "simulator.h"

namespace {

const char kHelp[] =
    "Usage: qvcfsim [--address A] [--port-base N | --paper-port N --remote-port N]\n"
    "A simulated colour printer on 127.0.0.1: paper management (medium list,\n"
    "its version, the category list) on port 8085 at any path, and remote\n"
    "management (media sources) on port 8086 at /RemoteManagement. It prints\n"
    "\"qvcfsim listening on A port P remote port R\" when ready and stops on\n"
    "SIGTERM, SIGINT or the control command quit.\n"
    "  --address A        another loopback address (127.x.y.z) to listen on\n"
    "  --port-base N      paper management on N, remote management on N+1\n"
    "                     (0: a free port for each)\n"
    "  --paper-port N     paper management's port alone (0: a free one)\n"
    "  --remote-port N    remote management's port alone (0: a free one)\n"
    "\n"
    "Control: POST /control to either port with one command as the body, e.g.\n"
    "  curl -d 'medium matte-120 photo en_US=Matte_120_g' http://127.0.0.1:8085/control\n"
    "  medium ID CATEGORY [LANG=NAME]...  adds a medium or changes it (its\n"
    "                          version goes up), \"_\" for a space in a name;\n"
    "                          the list's version goes up\n"
    "  load SOURCE MEDIUM [MM] loads a medium MM wide in a source (SOURCE-ROLL-1)\n"
    "  bump                    raises the list's version\n"
    "  fail                    answers the next request with a fault, once\n"
    "  drop                    closes the next request's connection unanswered\n"
    "  slow MS                 waits MS milliseconds before each answer (0: not)\n"
    "  normal                  undoes slow, fail and drop\n"
    "  media                   the list's version, then id, version, category\n"
    "                          and English name of each medium\n"
    "  messages                the requests received, one a line, tab-separated:\n"
    "                          service (paper, remote), path, SOAPAction, body\n"
    "                          element, its namespace, its text\n"
    "  clear                   forgets the requests received\n"
    "  ports                   the paper and remote management ports\n"
    "  quit                    stops the simulator\n";

}  // namespace

int main(int argc, char** argv) {
    qvcfsim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port-base" && hasValue) {
            options.paperPort = std::atoi(argv[++i]);
            options.remotePort = options.paperPort ? options.paperPort + 1 : 0;
        } else if (arg == "--paper-port" && hasValue) {
            options.paperPort = std::atoi(argv[++i]);
        } else if (arg == "--remote-port" && hasValue) {
            options.remotePort = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "qvcfsim: unknown argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    const volatile std::sig_atomic_t* signalled = simserver::StopOnSignals();
    try {
        qvcfsim::Simulator sim(options);
        std::printf("qvcfsim listening on %s port %d remote port %d\n", options.address.c_str(), sim.paperPort(),
                    sim.remotePort());
        std::fflush(stdout);
        sim.Run(signalled);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvcfsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
