// qvcfsim: a simulated colour printer for trying the colour centre without one.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "simulator.h"

namespace {

// Turns the command line into an Options, builds one Simulator from it, prints the ports it got
// and runs it until it is told to stop. Arguments are taken from left to right, and the simulator
// is built only once all of them are understood. The stop flag is fetched before the simulator is
// built and handed to Run, which holds the main thread until the end. The exit status is 0 after
// the help text or a finished run, 1 when building or running throws, and 2 for an argument that
// is not understood. The ready line goes to stdout, complaints to stderr.
const char kHelp[] =
    "Usage: qvcfsim [--address A] [--port-base N | --paper-port N --remote-port N --device-port N]\n"
    "               [--stage-ms MS] [--reference-profile PATH]\n"
    "A simulated colour printer on 127.0.0.1: paper management (medium list\n"
    "with an ICC profile per medium, its version, the category list, profiles\n"
    "to get, set and delete, custom media to create and delete, medium\n"
    "properties to set, a medium's factory preset) on port 8085 at any path,\n"
    "and remote management (media sources, the loaded paper to change,\n"
    "printer data, job commands) on port 8086 at\n"
    "/RemoteManagement, with calibration and profiling at any path of that\n"
    "port, and device-data events on port 8090: subscriptions to the medium\n"
    "list's modification number (SubscribeForEvents with an EventSubscription\n"
    "and a DeliveryAddress, Resubscribe, UnsubscribeForEvents), each told the\n"
    "new number in an EventPayload POSTed to its address whenever the list's\n"
    "version moves. It prints \"qvcfsim listening\n"
    "on A port P remote port R device port D\" when ready and stops on SIGTERM,\n"
    "SIGINT or the control command quit.\n"    "Found as a printer is: started on its own loopback address with ports\n"
    "8085 and 8086, beside an SNMP agent there naming the model \"QV Plotara\n"
    "Colour Simulated\", with its workflow description qvcfsim.wfd (beside this\n"
    "program) installed, service discovery gives the device these services.\n"
    "  --address A        another loopback address (127.x.y.z) to listen on\n"
    "  --port-base N      paper management on N, remote management on N+1,\n"
    "                     device-data events on N+2\n"
    "                     (0: a free port for each)\n"
    "  --paper-port N     paper management's port alone (0: a free one)\n"
    "  --remote-port N    remote management's port alone (0: a free one)\n"
    "  --device-port N    device-data events' port alone (0: a free one)\n"
    "  --stage-ms MS      each stage of a calibration or profiling (2000)\n"
    "  --reference-profile PATH  writes the reference output profile there:\n"
    "                     charts are measured through it, and a profiling\n"
    "                     leaves it to its medium\n"
    "\n"
    "Control: POST /control to either port with one command as the body, e.g.\n"
    "  curl -d 'medium matte-120 photo en_US=Matte_120_g' http://127.0.0.1:8085/control\n"
    "  medium ID CATEGORY [LANG=NAME]...  adds a medium or changes it (its\n"
    "                          version goes up), \"_\" for a space in a name;\n"
    "                          the list's version goes up\n"
    "  load SOURCE MEDIUM [MM] loads a medium MM wide in a source (SOURCE-ROLL-1)\n"
    "  bump                    raises the list's version\n"
    "  fail                    answers the next request with a fault, once (on\n"
    "                          the device port: the next event request)\n"
    "  drop                    closes the next request's connection unanswered\n"
    "  garble MODE             answers the next request with bad bytes, once:\n"
    "                          truncated, crossed (end tags), deep (10,000\n"
    "                          levels), huge (100 MB, streamed), range (an\n"
    "                          outcome or result out of range), missing (none),\n"
    "                          trailing (an unknown element after the answer),\n"
    "                          fault (a server fault with a detail)\n"
    "  slow MS                 waits MS milliseconds before each answer (0: not)\n"
    "  stage MS                the length of a stage from now on\n"
    "  normal                  undoes slow, fail, drop and garble\n"
    "  measure [R,G,B]...      measures patches (device values 0-255; none: the\n"
    "                          profiling chart, 27 patches) through the reference\n"
    "                          profile, relative colorimetric: a line each of\n"
    "                          R,G,B then X Y Z (D50, white Y 1), L a b (D50)\n"
    "                          and density (-log10 Y), tab-separated\n"
    "  reference PATH          writes the reference profile to PATH\n"
    "  job ID                  queues a job for the job commands\n"
    "  jobs                    the queued jobs: id and state (queued, paused)\n"
    "  footer                  the last profiling's footer as its TIFF reads:\n"
    "                          width height samples bits photometric x-dpi\n"
    "                          y-dpi (\"none\" without one)\n"
    "  media                   the list's version, then id, version, category\n"
    "                          and English name of each medium\n"
    "  messages                the requests received, one a line, tab-separated:\n"
    "                          service (paper, remote, device), path,\n"
    "                          SOAPAction, body element, its namespace, its text\n"
    "  clear                   forgets the requests received\n"
    "  subscriptions           the event subscriptions, one a line: id, XPath,\n"
    "                          cookie, delivery address, duration\n"
    "  ports                   the paper and remote management and device ports\n"
    "  quit                    stops the simulator\n";

}  // namespace

int main(int argc, char** argv) {
    qvcfsim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // unknown-argument one: with "qvcfsim --stage-ms", argc is 2 and i is 1, so 2 < 2 is false
        // and the program returns 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--address" && hasValue) {
            // The increment steps over the value, so the loop does not read it as the next option.
            options.address = argv[++i];
        } else if (arg == "--port-base" && hasValue) {
            options.paperPort = std::atoi(argv[++i]);
            // A base of 0 must stay 0 for all three, since 0 asks for a free port and 1 or 2 would
            // be real port numbers. A base of 9000 gives 9000, 9001 and 9002.
            options.remotePort = options.paperPort ? options.paperPort + 1 : 0;
            options.devicePort = options.paperPort ? options.paperPort + 2 : 0;
        } else if (arg == "--paper-port" && hasValue) {
            // Sets this port alone, so its place relative to --port-base matters: "--port-base
            // 9000 --paper-port 9500" gives 9500, 9001 and 9002, while the other order ends with
            // 9000 for paper, because the base overwrites all three.
            options.paperPort = std::atoi(argv[++i]);
        } else if (arg == "--remote-port" && hasValue) {
            options.remotePort = std::atoi(argv[++i]);
        } else if (arg == "--device-port" && hasValue) {
            options.devicePort = std::atoi(argv[++i]);
        } else if (arg == "--stage-ms" && hasValue) {
            // Zero is a usable length: an operation is then done by the time its status is first
            // asked for.
            options.stageMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--reference-profile" && hasValue) {
            options.referenceProfile = argv[++i];
        } else {
            std::fprintf(stderr, "qvcfsim: unknown argument %s (see --help)\n", arg.c_str());
            // Kept apart from 1, so that a caller can tell a wrong command line from a simulator
            // that failed to start or run.
            return 2;
        }
    }
    // A volatile sig_atomic_t is what a signal handler may portably write, and it makes each read
    // look at memory again. Main only passes the pointer on.
    const volatile std::sig_atomic_t* signalled = simserver::StopOnSignals();
    try {
        // Built inside the try block, so a throwing constructor is reported like a failing run.
        // The block also ends the simulator's life before main returns.
        qvcfsim::Simulator sim(options);
        // The ports come from the simulator and not from the options, because an option of 0 does
        // not say which port was picked.
        std::printf("qvcfsim listening on %s port %d remote port %d device port %d\n", options.address.c_str(),
                    sim.paperPort(), sim.remotePort(), sim.devicePort());
        // Stdout is normally block-buffered when it is a pipe. Without the flush, a program
        // waiting for the ready line might not see it while Run is busy.
        std::fflush(stdout);
        sim.Run(signalled);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvcfsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
