// qvjcsim: a simulated printer for trying the job-control client without one.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "simulator.h"

namespace {

// Printed by --help. The options listed here have to agree with the chain of comparisons in main.
const char kHelp[] =
    "Usage: qvjcsim [--address A] [--port N] [--device FILE] [--events-every MS]\n"
    "A simulated printer on 127.0.0.1: the base service at /BaseService and the\n"
    "device-data service at /xdm/ixa/IXDMAccessSet.asmx (both also at /), on one\n"
    "port (0 or none: a free one). It prints \"qvjcsim listening on A port N\" when\n"
    "ready and stops on SIGTERM, SIGINT or the control command quit.\n"
    "  --address A        another loopback address (127.x.y.z) to listen on\n"
    "  --device FILE      the device document GetData reads and SetData, AddData\n"
    "                     and RemoveData change (default: a small built-in one,\n"
    "                     with the DeviceState \"Idle\")\n"
    "  --events-every MS  posts a Deliver to every subscriber each MS milliseconds\n"
    "\n"
    "Edits (SetData, AddData, RemoveData) send a document of Item elements, each\n"
    "with a Path (an XPath; prefixes from an optional Prefixes/PrefixMap list or\n"
    "the root's namespaces) and for SetData the new text in Value, for AddData\n"
    "the elements to append in Value. The answer is <Results> with a FailedItem\n"
    "(Path, Reason NoMatch or InvalidXPath) for each path that selects nothing\n"
    "and, when ResultsDetails is true, an Item for each one applied.\n"
    "\n"
    "Control: POST /control with one command as the body, e.g.\n"
    "  curl -d 'deliver 3' http://127.0.0.1:PORT/control\n"
    "  mode normal             answers as a printer would (the start)\n"
    "  mode slow MS            waits MS milliseconds before each answer\n"
    "  mode fault              answers a fault with an XPath error detail\n"
    "  mode broken             answers a truncated envelope, then closes\n"
    "  mode endless            answers an envelope that never ends\n"
    "  mode drop               closes the connection without an answer\n"
    "  mode expire             ends the session of the next session-bound\n"
    "                          request and answers InvalidSessionID, once\n"
    "  answer [BODY]           answers the next session-bound request with an\n"
    "                          envelope whose body holds BODY as it is, once\n"
    "  deliver [N] [EVENT]     posts N rounds of Deliver to each subscriber (of\n"
    "                          EVENT only, when given); answers how many failed\n"
    "  messages                the requests received, one a line, tab-separated:\n"
    "                          path, SOAPAction, header session id, body element,\n"
    "                          its namespace, its text (passwords blanked)\n"
    "  clear                   forgets the requests received\n"
    "  subscriptions           id, event, cookie and callback of each subscription\n"
    "  sessions                id, user and language of each open session\n"
    "  device                  the device document as it is now\n"
    "  state TEXT              sets the text of the document's DeviceState\n"
    "  quit                    stops the simulator\n";

}  // namespace

// Exits with 0 after the help or a normal stop, 1 when the simulator throws, and 2 for an argument
// it does not know.
int main(int argc, char** argv) {
    qvjcsim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value matches none of the value branches, so "--port"
        // alone ends as an unknown argument instead of reading past the end of argv.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            // Text that is not a number becomes 0, which asks for a free port.
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--device" && hasValue) {
            options.device = argv[++i];
        } else if (arg == "--events-every" && hasValue) {
            // Parsed as decimal milliseconds; text that does not start with a number gives 0.
            options.eventsEveryMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "qvjcsim: unknown argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    // Obtained before the simulator is built, so the flag that Run watches exists before the ready
    // line tells anyone that the printer can be stopped.
    const volatile std::sig_atomic_t* signalled = simserver::StopOnSignals();
    try {
        // Declared inside the try block so that an exception from the constructor, as from Run, is
        // reported below and turned into exit code 1.
        qvjcsim::Simulator sim(options);
        // Prints the port from the simulator and not from the options, where 0 only stands for a
        // free one. A program that starts this one can read the real number here.
        std::printf("qvjcsim listening on %s port %d\n", options.address.c_str(), sim.port());
        // Output to a pipe is held in a buffer, so without the flush a parent waiting for the
        // ready line would not see it while Run is serving.
        std::fflush(stdout);
        sim.Run(signalled);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvjcsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
