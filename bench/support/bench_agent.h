// A read through the ticket agent, as the transports' benchmarks time it.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ITicketAgent.h"
#include "com/owners.h"

namespace qv::bench {

// Reads path; a failed or empty answer ends the program.
[[gnu::noinline]] inline void AgentRead(ITAXDMAccess* agent, BSTR path, BSTR prefixes) {
    qv::Bstr info, doc;
    if (agent->GetData(path, prefixes, info.put(), doc.put()) != S_OK || doc.view().empty()) abort();
    benchmark::DoNotOptimize(doc.get());
}

}  // namespace qv::bench
