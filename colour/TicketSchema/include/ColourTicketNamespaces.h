// The colour ticket schema's namespace table and the context settings its
// readers and writers rely on.
#pragma once

struct soap;
struct Namespace;

namespace qvcc {

// The schema's four service prefixes in their fixed order, then "ns2"; the
// host is the build's schema host.
extern const struct Namespace kColourTicketNamespaces[];

// Installs the table on a context; the runtime's code.
int UseColourTicketNamespaces(struct soap* soap);

// A context for the ticket's documents: the table, no XML declaration,
// bounds on what a reader takes (256 levels, 8 MB) and the answer guard that
// holds them; once per context.
int PrepareColourTicketContext(struct soap* soap);

}  // namespace qvcc
