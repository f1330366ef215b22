// The call stubs' receive half for answer headers and faults, written by hand
// (GeneratedFixes.cmake puts the calls in the stubs).
#pragma once

struct soap;

namespace qvcf {

// Reads the answer's SOAP header, if any: an entry that must be understood
// fails with SOAP_MUSTUNDERSTAND (no entry is ours), others are skipped.
int RecvColorFlowHeader(struct soap* soap);

// Ends a call whose answer was not read: a fault in the answer's place gives
// the status of its code (matched by namespace, whatever the sender's
// prefix); a body without one keeps the status that stopped the read.
int RecvColorFlowFault(struct soap* soap);

}  // namespace qvcf
