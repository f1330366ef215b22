// The print queues of the ticket's end-to-end tests.
#pragma once
#include "print_queues.h"

namespace tickettest {

// Two queues of one plotter ("PlotA", "PlotB"), whose paper lists the
// ticket keeps in step.
inline void StartTwinQueues(qv::test::CupsdPeer& cupsd) {
    qv::test::StartCupsQueues(cupsd, {{"PlotA", "socket://192.0.2.7:9100"}, {"PlotB", "socket://192.0.2.7:9101"}});
}

}  // namespace tickettest
