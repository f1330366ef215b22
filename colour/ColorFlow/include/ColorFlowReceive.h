// The call stubs' receive half for answer headers and faults, written by hand
// (GeneratedFixes.cmake puts the calls in the stubs).
#pragma once

#include <cstdint>

struct soap;
struct soap_code_map;

namespace qvcf {

// Reads the answer's SOAP header, if any: an entry that must be understood
// fails with SOAP_MUSTUNDERSTAND (no entry is ours), others are skipped.
int RecvColorFlowHeader(struct soap* soap);

// Ends a call: when the answer guard found the answer malformed, too deep or
// too long, its code replaces the context's error and the stream is not kept.
int CloseColorFlowAnswer(struct soap* soap);

// Ends a call whose answer was not read: a fault in the answer's place gives
// the status of its code (matched by namespace, whatever the sender's
// prefix); a body without one keeps the status that stopped the read. Both
// end as CloseColorFlowAnswer does.
int RecvColorFlowFault(struct soap* soap);

// A flag set's text: tokens parted by white space, each one of the type's
// literals (a repeated one is harmless); anything else is SOAP_TYPE. A
// null text leaves mask as it was.
int ReadFlagText(struct soap* soap, const struct soap_code_map* literals, const char* text, int64_t* mask);

}  // namespace qvcf
