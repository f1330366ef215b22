// The namespace table of the colour printer's message schema: every context
// that speaks it installs the table before its first message.
#pragma once

struct soap;
struct Namespace;

namespace qvcf {

extern const struct Namespace kColorFlowNamespaces[];

// Installs the table on soap; returns the context's status.
int UseColorFlowNamespaces(struct soap* soap);

}  // namespace qvcf
